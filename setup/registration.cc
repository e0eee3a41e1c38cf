/*
 * Converts between a Registration and its fixed-layout record, in both directions from the same
 * offset tables, so an offset changed there moves writer and reader together. Building starts from
 * blanks and clamps each choice into its table. Reading checks the size first, then trims the
 * texts and gives unrecognised codes a default.
 */
#include "setup/registration.h"

#include <algorithm>

namespace setup {

namespace {

struct Field {
  size_t offset, width;
  std::string Registration::*text;
};
// Ranges must not overlap, since BuildRegistration copies them in turn: name fills 4 to 38 and
// identification starts at 39.
constexpr Field kFields[] = {
    {4, 35, &Registration::name},       {39, 22, &Registration::identification},
    {64, 35, &Registration::company},   {99, 35, &Registration::address},
    {134, 20, &Registration::city},     {154, 2, &Registration::state},
    {156, 10, &Registration::zip},      {166, 18, &Registration::country},
    {184, 20, &Registration::voice},    {204, 20, &Registration::fax},
};
constexpr const char* kModels[3] = {"TLVA", "TLV2", "TTLV"};
constexpr char kPurchase[2] = {'W', 'A'};
constexpr char kInstaller[3] = {'S', 'D', 'O'};
// Position in the record for each `heard` value; the last is not adjacent, so 4 maps to 344.
constexpr size_t kHeard[5] = {310, 311, 312, 313, 344};

// Trailing blanks are padding and go; leading ones stay. An all-blank field gives an empty string.
std::string Text(std::span<const uint8_t> b, size_t offset, size_t width) {
  std::string s(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + width));
  for (char& c : s)
    if (static_cast<uint8_t>(c) < 0x20) c = ' ';  // a text from a file is shown, never obeyed
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::array<uint8_t, kRegistrationBytes> BuildRegistration(const Registration& r) {
  std::array<uint8_t, kRegistrationBytes> b;
  b.fill(' ');
  auto put = [&](size_t offset, size_t width, std::string_view s) {
    std::copy_n(s.begin(), std::min(width, s.size()), b.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  // Model 2 picks index 1, "TLV2"; 0 is clamped to 1 and gives "TLVA".
  put(0, 4, kModels[std::clamp(r.board_model, 1, 3) - 1]);
  for (const Field& f : kFields) put(f.offset, f.width, r.*f.text);
  put(263, 4, "1.41");
  b[268] = static_cast<uint8_t>(kPurchase[std::clamp(r.purchase, 0, 1)]);
  b[269] = static_cast<uint8_t>(kInstaller[std::clamp(r.installer, 0, 2)]);
  b[kHeard[std::clamp(r.heard, 0, 4)]] = 'Y';
  return b;
}

std::optional<Registration> ReadRegistration(std::span<const uint8_t> b) {
  if (b.size() != kRegistrationBytes) return std::nullopt;
  Registration r;
  // With no match, board_model keeps its default of 3.
  for (int m = 0; m < 3; ++m)
    if (std::equal(kModels[m], kModels[m] + 4, b.begin())) r.board_model = m + 1;
  for (const Field& f : kFields) r.*f.text = Text(b, f.offset, f.width);
  r.purchase = b[268] == 'A' ? 1 : 0;
  r.installer = b[269] == 'D' ? 1 : b[269] == 'O' ? 2 : 0;
  for (int i = 0; i < 5; ++i)
    if (b[kHeard[i]] == 'Y') {
      r.heard = i;
      break;
    }
  return r;
}

}  // namespace setup
