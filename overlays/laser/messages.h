// The LZR overlay's status codes and message texts: exit code to ConversionStatus (with the
// reason of word 7 for the general codes), and the message built from the status, the
// internal code and the file concerned.
#pragma once

#include <cstdint>
#include <string>

namespace lzr {

constexpr uint16_t kMaxExitCode = 121;
constexpr uint16_t kStatusUnknown = 0x8018;

struct MessageInput {
  uint16_t exit_code = 0;
  uint16_t word7 = 0;        // reason, DOS error or internal code
  std::string input_name;    // the caller's input name
  std::string output_name;   // the output copy (the temporary path)
  std::string other_name;    // KMTfaxData words 8-9
};

struct StatusAndMessage {
  uint16_t status = 0;
  std::string message;  // empty for status 0
};

StatusAndMessage BuildStatus(const MessageInput& in);

// "^^^^^": the number right-aligned in five characters.
std::string Field5(int32_t n);

}  // namespace lzr
