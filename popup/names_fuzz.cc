// The device-name matcher and the command line, on any bytes: every answer is a port 0-3 or
// -1, and parsing never reads past its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "popup/hotsend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  int port = popup::MatchPrinterDevice(text, data[0]);
  if (port < -1 || port > 3) __builtin_trap();
  popup::Options o = popup::ParseOptions(text);
  if (o.port < -1 || o.port > 3) __builtin_trap();
  return 0;
}
