/*
 * Turns the argument vector and an optional switch file into the settings of Menu. StartUp applies
 * the file first and the arguments second, both through SetSwitch, so a later argument can
 * override the file. It then derives the output name and the input extension if they were not
 * given. A 0 from SetSwitch stops the parsing at once and becomes StartUp's own result.
 */
#include "overlays/laser/menu.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace lzr {

// Leaves one byte of the field free: the default 80 keeps 79 characters, 13 keeps 12. field_bytes
// must be at least 1.
std::string Cut(std::string s, size_t field_bytes) {
  if (s.size() > field_bytes - 1) s.resize(field_bytes - 1);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

namespace {

// Reads leading digits only; none give 0. Capping at 65535 after each digit keeps the next
// multiplication within 32 bits.
uint32_t Number(std::string_view v) {
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = std::min<uint32_t>(n * 10 + uint32_t(c - '0'), 0xFFFF);
  }
  return n;
}

// The part after the last backslash, where an extension may be.
size_t NameStart(std::string_view path) {
  size_t b = path.find_last_of('\\');
  return b == std::string_view::npos ? 0 : b + 1;
}

}  // namespace

std::string HomeDirectory(const Menu& m) {
  std::string d = m.fonts_dir;
  if (!d.empty() && d.back() == '\\') d.pop_back();
  size_t cut = d.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : d.substr(0, cut + 1);
}

Menu::Menu(Job& job) : job_(job) {}

uint16_t Menu::MemAvailKb() const {
  uint32_t kb = job_.host.MemAvail() / 1024;
  // A reserve of 0 reports the whole free heap, which switch m relies on. Otherwise the result
  // stays at 1 or more: with 2 KB reserved, 500 free gives 498 and 2 free gives 1.
  if (reserve_kb == 0) return uint16_t(std::min<uint32_t>(kb, 0xFFFF));
  return kb <= reserve_kb ? 1 : uint16_t(std::min<uint32_t>(kb - reserve_kb, 0xFFFF));
}

int Menu::StartUp(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return 0;
  fonts_dir = Cut(argv[0]);
  if (!fonts_dir.empty() && fonts_dir.back() != '\\') fonts_dir = Cut(fonts_dir + "\\");
  base_name = "KMTFAX";
  // An argument such as -@C:\MY.CFG names the switch file; the loop below passes it to SetSwitch
  // again, which ignores the letter @.
  std::string sw_file = argv[1].size() > 1 && argv[1][1] == '@'
                            ? argv[1].substr(2)
                            : fonts_dir + base_name + ".CFG";
  uint16_t h = 0;
  if (job_.host.Open(sw_file, 0, h) == 0) {
    uint16_t done = 0;
    uint16_t err = job_.host.Read(h, job_.gbuffer, kSwitchFileBytes, done);
    job_.host.Close(h);
    // A read that fills all 512 bytes is not parsed, so a usable file has at most 511. If the file
    // cannot be opened, the defaults stand.
    if (err == 0 && done < kSwitchFileBytes) {
      std::string text(done, '\0');
      for (uint16_t i = 0; i < done; ++i) text[i] = char(job_.host.mem().Read8(job_.gbuffer + i));
      text = text.substr(0, text.find('\0'));
      if (!ReadSwitches(text)) return 0;
    }
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (!a.empty() && a[0] == '-') {
      if (!SetSwitch(a.substr(1))) return 0;
    } else if (a.empty()) {
      continue;  // an option the entry emptied
    } else if (input_file.empty()) {
      input_file = Cut(a);
    } else if (output_file.empty()) {
      output_file = Cut(a);
    }
  }
  if (input_file.empty()) {
    job_.fax[kFaxCode] = 0;
    return 0;
  }
  if (output_file.empty()) {
    // Derived before .PCL is added below: input DOC gives output DOC and input DOC.PCL. A dot in a
    // directory name does not count as an extension.
    output_file = input_file;
    size_t dot = output_file.find_last_of('.');
    if (dot != std::string::npos && dot >= NameStart(output_file)) output_file.resize(dot);
  }
  size_t dot = input_file.find_last_of('.');
  if (dot == std::string::npos || dot < NameStart(input_file)) input_file = Cut(input_file + ".PCL");
  return 1;
}

int Menu::ReadSwitches(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    // A switch runs up to the next blank or control character, so a dash inside it belongs to its
    // value, as in -m-20.
    size_t end = i + 1;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20) ++end;
    if (!SetSwitch(std::string(text.substr(i + 1, end - i - 1)))) return 0;
    i = end;
  }
  return 1;
}

int Menu::SetSwitch(std::string sw) {
  if (sw.empty()) return 1;
  char letter = sw[0];
  std::string v = sw.substr(1);
  switch (letter) {
    case 'I':
      if (Upper(v).find("PCL") == std::string::npos) {
        job_.fax[kFaxCode] = 73;
        return 0;
      }
      input_type = 1;
      break;
    case 'O':
      if (Upper(v).find("DCX") == std::string::npos) {
        job_.fax[kFaxCode] = 79;
        return 0;
      }
      output_type = 2;
      break;
    case 'R':
      if (!v.empty() && std::isalpha(static_cast<unsigned char>(v[0]))) {
        temp_path = std::string(1, v[0]) + ":\\";
        flags |= kMenuNoEms | kMenuNoXms;
      }
      break;
    case 'T':
      temp_path = Cut(v);
      // Only the first T that has a value sets macro_path. One in the switch file therefore fixes
      // it, while a T argument still changes temp_path.
      if (macro_path.empty()) macro_path = Cut(v);
      break;
    case 'h': open_limit = uint8_t(Number(v)); break;
    case 'B': cache_kb = uint8_t(Number(v)); break;
    case 'C': buffer_kb = uint8_t(Number(v)); break;
    case 'F': typeface_path = Cut(v); break;
    case 'S':
      if ((v.size() > 1 && v[1] == ':') || (!v.empty() && (v[0] == '\\' || v[0] == '.'))) {
        softfont_path = Cut(v);
        break;
      }
      // Letters act in order: T and P replace each other, so TP ends as permanent, and N clears
      // whatever came before it.
      for (char c : Upper(v)) {
        if (c == 'A') flags |= kMenuSoftFontA;
        if (c == 'T') flags = uint16_t((flags | kMenuSoftTemporary) & ~kMenuSoftPermanent);
        if (c == 'P') flags = uint16_t((flags | kMenuSoftPermanent) & ~kMenuSoftTemporary);
        if (c == 'N') flags &= uint16_t(~(kMenuSoftFontA | kMenuSoftTemporary | kMenuSoftPermanent));
      }
      break;
    case 'W': width_file = Cut(v, 13); break;
    case 'X': output_ext = Cut(v, 4); break;
    case 'M':
      if (!v.empty() && std::toupper(static_cast<unsigned char>(v[0])) == 'S') {
        flags |= kMenuStandardRes;
        if (v.size() > 1 && v[1] == '+')
          flags |= kMenuStandardOr;
        else
          flags &= uint16_t(~kMenuStandardOr);
      } else {
        flags &= uint16_t(~(kMenuStandardRes | kMenuStandardOr));
      }
      break;
    case 'E': {
      uint32_t n = Number(v);
      pcl_threshold = uint8_t(n == 0 ? 1 : std::min<uint32_t>(n, 255));
      break;
    }
    case 'A': flags |= kMenuAppend; break;
    case 'Z':
      flags |= kMenuMergeEveryPage;
      [[fallthrough]];
    case 'z': {
      // -zlogo.pcx stores LOGO.PCX alone, -Zlogo.pcx also sets the every-page flag, and a value
      // without a PCX extension sets only the flag.
      std::string u = Cut(Upper(v));
      size_t dot = u.find_last_of('.');
      if (dot != std::string::npos && dot >= NameStart(u) && u.substr(dot + 1, 3) == "PCX")
        merge_file = u;
      else
        flags |= kMenuMergeEveryPage;
      break;
    }
    case 'c':
      control_file = v.empty() ? "CONTROL.PCL" : Cut(v, 14);
      flags |= kMenuControlFile;
      break;
    case 's':
      flags |= kMenuTrim;
      trim_rows = uint8_t(v.empty() ? kDefaultTrimRows : std::min<uint32_t>(Number(v), 255));
      break;
    case 'm':
      if (!v.empty() && v[0] == '-') {
        reserve_kb = uint16_t(Number(v.substr(1)));
      } else {
        uint32_t n = Number(v);
        // Cleared first so that MemAvailKb measures the whole heap. With 500 KB free, -m300
        // reserves 200 and leaves 300 available, whereas -m-20 reserves 20 directly.
        reserve_kb = 0;
        uint32_t free_kb = MemAvailKb();
        reserve_kb = uint16_t(free_kb > n ? free_kb - n : 0);
      }
      break;
    case 'e':
      if (v == "-") {
        flags |= kMenuNoEms;
      } else {
        flags &= uint16_t(~kMenuNoEms);
        if (v == "+") {
          flags |= kMenuNoXms;
          temp_path = "\xFF";
        }
      }
      break;
    case 'x':
      if (v == "-") {
        flags |= kMenuNoXms;
      } else {
        flags &= uint16_t(~kMenuNoXms);
        if (v == "+") {
          flags |= kMenuNoEms;
          temp_path = "\xFF";
        }
      }
      break;
    case 'V':
      job_.fax[kFaxCode] = 0x3110;
      job_.SetExit(242);
      return 0;
    default:
      break;  // H, d, f, @, a and unknown letters
  }
  return 1;
}

}  // namespace lzr
