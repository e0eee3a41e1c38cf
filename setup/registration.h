// REGISTER.TXT, the registration record: 400 bytes, blanks where nothing is written, texts
// not terminated. Built from the registration form's answers and read back into it.
// Calls nothing outside the standard library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace setup {

constexpr size_t kRegistrationBytes = 400;

struct Registration {
  int board_model = 3;  // 1-3: "TLVA", "TLV2", "TTLV"
  std::string name, identification, company, address, city, state, zip, country, voice, fax;
  int purchase = 0;   // "with the computer", "separately"
  int installer = 0;  // "self", "dealer", "other"
  int heard = 0;      // dealer, other user, corporate info center, advertisement, article
};

std::array<uint8_t, kRegistrationBytes> BuildRegistration(const Registration& r);
// The answers of a 400-byte record (the first 'Y' of the heard-about flags); nothing for
// another size.
std::optional<Registration> ReadRegistration(std::span<const uint8_t> bytes);

}  // namespace setup
