/*
 * Turns one launcher option and its text value into fields of platform::PcConfig, by finding the
 * value in a small table or by parsing a number and comparing it with a fixed list. A refused
 * value leaves the configuration as it was and puts the good values into problem. IsPcOption and
 * ApplyPcOption each spell out the option names, so a new option has to be added to both.
 */
#include "launcher/pc_options.h"

#include <cstdlib>

namespace launcher {

namespace {

// Names are compared exactly, so upper case is refused. The rows vga and vga132 share an adapter
// and differ in the initial mode alone.
struct VideoChoice {
  const char* name;
  platform::Adapter adapter;
  uint8_t mode;
};
constexpr VideoChoice kVideo[] = {
    {"mda", platform::Adapter::kMda, 7},       {"hercules", platform::Adapter::kHercules, 7},
    {"cga", platform::Adapter::kCga, 3},       {"ega", platform::Adapter::kEga, 3},
    {"vga", platform::Adapter::kVga, 3},       {"vga132", platform::Adapter::kVga, platform::kMode132x25},
};

// The settings DOS gives these country codes.
struct CountryChoice {
  uint16_t code;
  uint8_t date_order;  // 0 m-d-y, 1 d-m-y, 2 y-m-d
  char date_separator, time_separator;
  uint8_t time_format;  // bit 0: 24-hour clock
};
// For code 46 the row gives year-month-day order, '-' and '.', and a 24-hour clock: 1993-06-01 and
// 14.30.
constexpr CountryChoice kCountries[] = {
    {1, 0, '-', ':', 0},  {2, 2, '-', ':', 1},  {31, 1, '-', ':', 1}, {33, 1, '/', ':', 1},
    {39, 1, '/', '.', 1}, {41, 1, '.', '.', 1}, {44, 1, '/', ':', 1}, {45, 1, '/', '.', 1},
    {46, 2, '-', '.', 1}, {49, 1, '.', ':', 1}, {61, 1, '/', ':', 0}, {81, 2, '-', ':', 1},
};

// Accepts plain decimal digits. The test of s[0] is needed because strtoul itself skips leading
// spaces and takes a sign, and the test of *end refuses trailing text such as "50x". out is
// written even when the result is false.
bool Number(const std::string& s, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(s.c_str(), &end, 10);
  return !s.empty() && s[0] >= '0' && s[0] <= '9' && end && *end == 0;
}

}  // namespace

bool IsPcOption(const std::string& o) {
  return o == "--video" || o == "--rows" || o == "--mouse" || o == "--country" || o == "--code-page";
}

bool ApplyPcOption(const std::string& o, const std::string& v, platform::PcConfig& c, std::string& problem) {
  unsigned long n = 0;
  if (o == "--video") {
    for (const VideoChoice& choice : kVideo)
      if (v == choice.name) {
        c.video.adapter = choice.adapter;
        c.video.initial_mode = choice.mode;
        return true;
      }
    problem = "not mda, hercules, cga, ega, vga or vga132";
    return false;
  }
  if (o == "--rows") {
    if (Number(v, n) && (n == 25 || n == 43 || n == 50)) {
      c.rows = static_cast<uint8_t>(n);
      return true;
    }
    problem = "not 25, 43 (EGA) or 50 (VGA)";
    return false;
  }
  if (o == "--mouse") {
    if (v == "none") c.mouse = platform::MouseKind::kNone;
    else if (v == "serial") c.mouse = platform::MouseKind::kSerial;
    else if (v == "ps2") c.mouse = platform::MouseKind::kPs2;
    else {
      problem = "not none, serial or ps2";
      return false;
    }
    return true;
  }
  if (o == "--country") {
    // The comparison is made on the full unsigned long, so 65537 is refused and not cut down to
    // country 1.
    if (Number(v, n))
      for (const CountryChoice& k : kCountries)
        if (k.code == n) {
          c.country.country = k.code;
          c.country.date_order = k.date_order;
          c.country.date_separator = k.date_separator;
          c.country.time_separator = k.time_separator;
          c.country.time_format = k.time_format;
          return true;
        }
    problem = "not a country code 1, 2, 31, 33, 39, 41, 44, 45, 46, 49, 61 or 81";
    return false;
  }
  if (o == "--code-page") {
    if (Number(v, n) && (n == 437 || n == 850)) {
      c.country.code_page = static_cast<uint16_t>(n);
      return true;
    }
    problem = "not 437 or 850";
    return false;
  }
  problem = "not an option of the PC";
  return false;
}

// The values are listed here by hand, so a new row in kVideo or kCountries also needs this text
// and the matching problem message changed.
const char* PcOptionsUsage() {
  return "  --video ADAPTER   mda, hercules, cga, ega, vga (default) or vga132 (a VGA in its\n"
         "                    132-column text mode)\n"
         "  --rows N          text rows at start: 25 (default), 43 on an EGA, 50 on a VGA\n"
         "  --mouse KIND      none, serial or ps2 (default)\n"
         "  --country CODE    DOS country code for dates and times: 1 (default), 2, 31, 33, 39,\n"
         "                    41, 44, 45, 46, 49, 61 or 81\n"
         "  --code-page N     437 (default) or 850\n";
}

}  // namespace launcher
