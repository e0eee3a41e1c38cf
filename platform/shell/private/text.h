// The shell's work block layout and its small text helpers, shared by its source files.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

namespace work {
constexpr uint16_t kDta = 0x0000;
constexpr uint16_t kPathA = 0x0080;
constexpr uint16_t kPathB = 0x0100;
constexpr uint16_t kPathSize = 0x80;
constexpr uint16_t kTail = 0x0180;
constexpr uint16_t kExecBlock = 0x0200;
constexpr uint16_t kCwd = 0x0240;
constexpr uint16_t kOut = 0x0300;
constexpr uint16_t kOutSize = 0x0100;
constexpr uint16_t kIo = 0x0400;
constexpr uint16_t kIoSize = 0x2000;
constexpr uint16_t kLine = 0x2400;  // 0Ah buffer: max, count, 128 bytes
constexpr uint16_t kThunks = 0x2490;
constexpr uint16_t kThunksSize = 0x10;
static_assert(kThunks + kThunksSize <= 0x250 * 16);
}  // namespace work

inline std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

inline std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// Words as DOS splits parameters: blanks, commas, semicolons and '=' separate them.
inline std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

inline bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The directory part of a path, with its trailing backslash ("C:\FAX\" of "C:\FAX\*.PB").
inline std::string DirectoryPart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// "Tue 06-01-1993" from INT 21h 2Ah.
inline std::string DateText(uint16_t year, uint8_t month, uint8_t day, uint8_t weekday) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02u-%02u-%04u", kDays[weekday % 7], month, day, year);
  return buf;
}

// " 8:05:09.00" from INT 21h 2Ch.
inline std::string TimeText(uint8_t h, uint8_t m, uint8_t s, uint8_t hs) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2u:%02u:%02u.%02u", h, m, s, hs);
  return buf;
}

inline std::string VersionText(uint8_t major, uint8_t minor) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "DOS Version %u.%02u", major, minor);
  return buf;
}

}  // namespace platform::shell
