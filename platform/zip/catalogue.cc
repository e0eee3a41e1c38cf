// LIBRARY.FIL: the catalogue of a diskette set, a text of keyword lines closed by its check.
#include <charconv>

#include "platform/zip/private/names.h"
#include "platform/zip/zip.h"

namespace platform::zip {

namespace {

// Converts a Catalogue to its text form and back. FormatCatalogue writes the lines and closes them
// with a CRC; ParseCatalogue compares that CRC before it looks at any line, then handles each line
// by its keyword. Names pass through IsPlainName, or through InFolder where a folder may precede
// them. Order matters in the text: folders must be declared before the names that use them, and
// the diskette count before the files. MarkerName and MarkerText give the name and content that
// identify one diskette.
constexpr const char* kHeading = "TELVERINE LIBRARY 1";
constexpr size_t kMaxFiles = 1000, kMaxGroups = 50;
constexpr int kMaxDiskettes = 99;

// Blank, dot, semicolon and backslash are left out, so a name made of these characters cannot be
// confused with the catalogue's separators.
bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_-$~!#%&@^").find(c) != std::string_view::npos;
}

// Ten digits at most, so the 64-bit sum cannot overflow before the range test: 4294967295 passes
// and 4294967296 fails. On failure out is left alone.
bool ParseNumber(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The words of a line split at blanks; at most `max` words, the last one taking the rest.
std::vector<std::string_view> Words(std::string_view line, size_t max) {
  // The words are views into line, which must outlive them. With max 2, "FILE A.TXT 10 1" gives
  // "FILE" and "A.TXT 10 1".
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < line.size() && w.size() < max) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    size_t end = w.size() + 1 == max ? line.size() : line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    w.push_back(line.substr(i, end - i));
    i = end;
  }
  return w;
}

// Fills from the last digit backwards, so short values keep leading zeros: 0x1A2B gives
// "00001A2B".
std::string Hex8(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = d[v & 15];
  return s;
}

// Allows one folder level, and the folder must already be in the list, in either case of letters.
// A second backslash fails because IsPlainName does not accept it.
bool InFolder(std::string_view name, const std::vector<std::string>& folders) {
  size_t slash = name.find('\\');
  if (slash == std::string_view::npos) return IsPlainName(name);
  std::string folder = Upper(name.substr(0, slash));
  for (const std::string& f : folders)
    if (Upper(f) == folder) return IsPlainName(name.substr(slash + 1));
  return false;
}

}  // namespace

// An 8.3 name: "README.TXT" passes, while ".TXT", "README." and "A.B.C" fail, the last because the
// extension may not contain a dot.
bool IsPlainName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot), ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base)
    if (!NameChar(c)) return false;
  for (char c : ext)
    if (!NameChar(c)) return false;
  // Device names open the device, wherever the path points.
  std::string b = Upper(base);
  // Only the base is compared, so "nul.txt" is refused as well as "NUL".
  for (const char* dev : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "COM1", "COM2", "COM3", "COM4", "LPT1",
                          "LPT2", "LPT3"})
    if (b == dev) return false;
  return true;
}

std::string MarkerName(int diskette) { return "DISK" + std::to_string(diskette) + ".ID"; }

std::string MarkerText(std::string_view set, int diskette) {
  return "TELVERINE " + std::string(set) + " DISKETTE " + std::to_string(diskette);
}

std::string FormatCatalogue(const Catalogue& c) {
  std::string t = std::string(kHeading) + "\n";
  t += "SET " + c.set + "\n";
  t += "DISKETTES " + std::to_string(c.diskettes) + "\n";
  for (const std::string& f : c.folders) t += "FOLDER " + f + "\n";
  // Numbered from 1 without gaps, as ParseCatalogue demands.
  for (size_t i = 0; i < c.archives.size(); ++i) t += "ARCHIVE " + std::to_string(i + 1) + " " + c.archives[i] + "\n";
  for (const CatalogueGroup& g : c.groups) {
    t += "GROUP " + g.name + ";" + g.display_file + ";";
    for (size_t i = 0; i < g.files.size(); ++i) t += (i ? " " : "") + g.files[i];
    t += "\n";
  }
  for (const CatalogueFile& f : c.files)
    t += "FILE " + f.name + " " + std::to_string(f.size) + " " + std::to_string(f.diskette) + "\n";
  // Covers everything up to and including the newline before CHECK.
  uint32_t crc = Crc32({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
  return t + "CHECK " + Hex8(crc) + "\n";
}

// Clears out first and fills it as it goes, so after an error it may hold part of the catalogue.
uint16_t ParseCatalogue(std::string_view text, Catalogue& out) {
  out = {};
  size_t check = text.rfind("\nCHECK ");
  if (text.size() > kMaxCatalogueBytes || check == std::string_view::npos) return kKitBadCatalogue;
  // The + 1 keeps the newline before CHECK in the body. That matches the bytes FormatCatalogue
  // summed, and it ends the last line, so the search for eol below finds a newline each time.
  std::string_view body = text.substr(0, check + 1);
  std::string_view tail = text.substr(check + 7);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == 0x1A)) tail.remove_suffix(1);
  // Compared as text, so the check needs eight upper-case digits.
  if (tail != Hex8(Crc32({reinterpret_cast<const uint8_t*>(body.data()), body.size()}))) return kKitBadCatalogue;
  bool first = true, have_set = false;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find('\n', pos);
    std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeading) return kKitBadCatalogue;
      first = false;
      continue;
    }
    std::vector<std::string_view> w = Words(line, 2);
    // A blank line or a keyword without a value ends the parse with an error.
    if (w.size() != 2) return kKitBadCatalogue;
    std::string_view key = w[0], rest = w[1];
    uint32_t n = 0;
    if (key == "SET") {
      if (rest.size() > 8 || !IsPlainName(rest) || have_set) return kKitBadCatalogue;
      out.set = rest;
      have_set = true;
    } else if (key == "DISKETTES") {
      if (!ParseNumber(rest, n) || n < 1 || n > kMaxDiskettes) return kKitBadCatalogue;
      out.diskettes = static_cast<int>(n);
    } else if (key == "FOLDER") {
      if (rest.find('.') != std::string_view::npos || !IsPlainName(rest)) return kKitBadCatalogue;
      out.folders.emplace_back(rest);
    } else if (key == "ARCHIVE") {
      std::vector<std::string_view> a = Words(rest, 2);
      // The numbers must run in sequence: the second ARCHIVE line has to say 2.
      if (a.size() != 2 || !ParseNumber(a[0], n) || n != out.archives.size() + 1 || !IsPlainName(a[1]))
        return kKitBadCatalogue;
      out.archives.emplace_back(a[1]);
    } else if (key == "GROUP") {
      // Without a first semicolon s2 becomes npos too, so the next test covers both. Searching
      // from s1 + 1 would otherwise wrap to 0.
      size_t s1 = rest.find(';'), s2 = s1 == std::string_view::npos ? s1 : rest.find(';', s1 + 1);
      if (s2 == std::string_view::npos || out.groups.size() >= kMaxGroups) return kKitBadCatalogue;
      CatalogueGroup g;
      g.name = rest.substr(0, s1);
      g.display_file = rest.substr(s1 + 1, s2 - s1 - 1);
      if (g.name.empty() || g.name.size() > kGroupNameWidth || !InFolder(g.display_file, out.folders))
        return kKitBadCatalogue;
      // One word more than the limit is asked for, so that an overlong list is seen and refused.
      // An empty list is accepted.
      for (std::string_view f : Words(rest.substr(s2 + 1), kMaxFiles + 1)) {
        if (!InFolder(f, out.folders) || g.files.size() >= kMaxFiles) return kKitBadCatalogue;
        g.files.emplace_back(f);
      }
      out.groups.push_back(std::move(g));
    } else if (key == "FILE") {
      std::vector<std::string_view> f = Words(rest, 3);
      uint32_t d = 0;
      // Folders and the diskette count are taken as read so far, which is why their lines come
      // before FILE.
      if (f.size() != 3 || !InFolder(f[0], out.folders) || !ParseNumber(f[1], n) || !ParseNumber(f[2], d) ||
          d < 1 || static_cast<int>(d) > out.diskettes || out.files.size() >= kMaxFiles)
        return kKitBadCatalogue;
      out.files.push_back({std::string(f[0]), n, static_cast<int>(d)});
    } else {
      return kKitBadCatalogue;
    }
  }
  // There must be exactly one archive for each diskette.
  if (first || !have_set || out.archives.size() != static_cast<size_t>(out.diskettes)) return kKitBadCatalogue;
  return 0;
}

}  // namespace platform::zip
