/*
 * Lays out a record's named fields as padded text lines and turns numbers and NUL-terminated text
 * into the strings shown there.
 */
#include "records/record_dump.h"

#include <cstdio>

namespace records {

void DumpLine(std::string& out, size_t offset, std::string_view name, std::string_view value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "+%-5zu %-27.*s ", offset, static_cast<int>(name.size()),
                name.data());
  // The value is appended outside `buf`, so a long text is not cut to the buffer's 64 bytes.
  out += buf;
  out += value;
  out += '\n';
}

// Two hex digits per byte of `width`: 203 with width 1 gives "203 (CBh)".
std::string DumpNumber(uint32_t value, size_t width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u (%0*Xh)", value, static_cast<int>(width * 2), value);
  return buf;
}

// Quoted; bytes outside printable ASCII, and the quote itself, as \xNN.
std::string DumpText(std::span<const uint8_t> bytes, bool trailing) {
  std::string out = "\"";
  for (uint8_t c : bytes) {
    if (c == 0) break;
    if (c < 0x20 || c >= 0x7F || c == '"') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"";
  if (trailing) out += " (bytes after the NUL are not zero)";
  return out;
}

}  // namespace records
