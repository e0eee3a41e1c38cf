// The time box's parsers, typed file names and the cover text's split and join, on any
// bytes: a parsed date or time formats and parses back to itself, a name that passes is a
// plain 8.3 name, and the cover text keeps to 36 lines of 78.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "popup/app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint16_t t = 0, d = 0;
  if (popup::ParseTime(text.substr(0, 7), t) == 0) {
    uint16_t again = 0;
    if (popup::ParseTime(popup::FormatTime(t), again) != 0 || again != t) __builtin_trap();
  }
  if (size > 7 && popup::ParseDate(text.substr(7, 12), d) == 0) {
    uint16_t again = 0;
    if (popup::ParseDate(popup::FormatDate(d), again) != 0 || again != d) __builtin_trap();
  }
  std::string name(text.substr(0, 16));
  if (popup::IsValidPopupFileName(name) && (name.size() > 12 || popup::IsDeviceName(name)))
    __builtin_trap();
  auto lines = popup::SplitCoverText(text);
  if (lines.size() != 36) __builtin_trap();
  for (const std::string& l : lines)
    if (l.size() > 78) __builtin_trap();
  if (popup::SplitCoverText(popup::JoinCoverText(lines)).size() != 36) __builtin_trap();
  return 0;
}
