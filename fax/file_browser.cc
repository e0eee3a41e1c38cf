/*
 * Builds and formats the rows of a directory browser and works out the pattern that each move
 * through the directories leads to. PatternDirectory splits a pattern, and the other functions put
 * their results together from that directory part and a file name part. EnteredPattern does this
 * on text alone, while ChangedPattern searches the disk before it accepts typed text.
 * BuildFileList and ChangedPattern use dos.last_error to tell an empty directory from one that
 * cannot be searched, so they clear it before searching and reset it afterwards.
 */
#include "fax/file_browser.h"

#include <algorithm>

namespace fax {

using records::GetText;
using records::PutText;
using records::PutU16;
using records::PutU32;
namespace fe = file_entry;

namespace {

constexpr uint16_t kFindDirectories = 0x10;

// With a null f, as for ".." and "none", the size, date and attributes stay zero.
ListEntry MakeEntry(const std::string& name, const FindRecord* f) {
  ListEntry e{};
  PutText(e, fe::kName, fe::kNameWidth, name);
  if (f) {
    PutU32(e, fe::kSize, f->size());
    PutU16(e, fe::kTime, f->time());
    PutU16(e, fe::kDate, f->date());
    e[fe::kAttribute] = f->attributes();
  }
  e[fe::kOrder] = records::pb::kNotSelected;
  return e;
}

}  // namespace

// "C:*.TXT" gives "C:" and "*.TXT" gives an empty string.
std::string PatternDirectory(const std::string& pattern) {
  size_t cut = pattern.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
}

// A drive letter alone makes a path count as not relative, so "C:X" is not joined to another
// directory.
bool IsRelativePath(const std::string& text) {
  return !(text.size() >= 1 && text[0] == '\\') && !(text.size() >= 2 && text[1] == ':');
}

int BuildFileList(DosLibrary& dos, const std::string& pattern_in, int mode,
                  std::span<const uint8_t> selected_files, int selected_count,
                  std::vector<ListEntry>& out) {
  out.clear();
  std::string dir = PatternDirectory(pattern_in);
  std::string pattern = pattern_in;
  // The typed extension is replaced from the first dot on: "C:\FAX\*.*" becomes "C:\FAX\*.PB" for
  // phonebooks.
  if (mode == kBrowsePhonebooks || mode == kBrowseLogos) {
    std::string name = pattern.substr(dir.size());
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    pattern = dir + name + (mode == kBrowsePhonebooks ? ".PB" : ".PCX");
  }
  // A root is a directory whose name part follows ":\" (or a bare "\").
  bool root = dir.size() >= 2 && dir.back() == '\\' && (dir[dir.size() - 2] == ':' || dir.size() == 1);
  if (dir == "\\") root = true;
  std::vector<ListEntry> dirs, files;
  size_t total = 0;
  FindRecord f;
  dos.last_error = 0;
  if (dos.DosFindFirst(f, dir + "*.*", kFindDirectories) >= 0) {
    do {
      std::string n = f.name();
      // A search with the directory attribute also returns ordinary files, hence the test; names
      // starting with a dot drop "." and "..".
      if ((f.attributes() & fe::kDirectory) && !n.empty() && n[0] != '.') {
        if (++total > kMaxFileEntries) break;
        dirs.push_back(MakeEntry(n, &f));
      }
    } while (dos.DosFindNext(f) >= 0);
  } else if (dos.last_error != 2 && dos.last_error != 18) {
    return dos.last_error;  // the directory itself is not there
  }
  if (total <= kMaxFileEntries && dos.DosFindFirst(f, pattern, 0) >= 0) {
    do {
      // In this do-while, continue still runs DosFindNext.
      if (f.attributes() & fe::kDirectory) continue;
      if (++total > kMaxFileEntries) break;
      files.push_back(MakeEntry(f.name(), &f));
    } while (dos.DosFindNext(f) >= 0);
  }
  dos.last_error = 0;
  // The added "none" and ".." rows count towards the limit too: outside a root, 1,422 found
  // entries fit and 1,423 do not. The list is still empty at this point, so the error return
  // leaves it so.
  total += (mode == kBrowseLogos) + !root;
  if (total > kMaxFileEntries) return kErrOutOfMemory;
  auto by_name = [&](const ListEntry& a, const ListEntry& b) {
    return dos.CollateCompare(GetText(a, 0, fe::kNameWidth), GetText(b, 0, fe::kNameWidth)) < 0;
  };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  if (!root) {
    ListEntry up = MakeEntry("..", nullptr);
    up[fe::kAttribute] = fe::kDirectory;
    out.push_back(up);
  }
  out.insert(out.end(), dirs.begin(), dirs.end());
  if (mode == kBrowseLogos) out.push_back(MakeEntry("none", nullptr));
  out.insert(out.end(), files.begin(), files.end());
  // Files picked earlier from this directory are shown picked again.
  for (int i = 0; i < selected_count; ++i) {
    auto s = selected_files.subspan(static_cast<size_t>(i) * sel::kSize, sel::kSize);
    // The stored directory must equal dir exactly, final backslash included.
    if (GetText(s, sel::kDirectory, sel::kDirectoryWidth) != dir) continue;
    std::string name = GetText(s, sel::kName, sel::kFileNameWidth);
    for (ListEntry& e : out)
      if (!(e[fe::kAttribute] & fe::kDirectory) && GetText(e, 0, fe::kNameWidth) == name)
        e[fe::kOrder] = static_cast<uint8_t>(i);
  }
  return 0;
}

std::string EnteredPattern(const std::string& pattern, const std::string& directory) {
  std::string dir = PatternDirectory(pattern);
  std::string name(FileNamePart(pattern));
  if (name.empty()) name = "*.*";
  if (directory != "..") return dir + directory + "\\" + name;
  // Without its final backslash the directory can be cut at the one before: "C:\A\B\*.TXT" goes
  // through "C:\A\B" to "C:\A\*.TXT". A pattern without a directory, "*.TXT", becomes "..\*.TXT".
  if (dir.size() >= 2 && dir.back() == '\\') dir.pop_back();
  size_t cut = dir.find_last_of("\\:");
  if (cut == std::string::npos) return "..\\" + name;
  return dir.substr(0, cut + 1) + name;
}

std::string FormatFileRow(const DosLibrary& dos, const ListEntry& e, int mode) {
  std::string name = GetText(e, fe::kName, fe::kNameWidth);
  bool directory = (e[fe::kAttribute] & fe::kDirectory) != 0;
  std::string size = directory ? "<DIR> " : std::to_string(records::GetU32(e, fe::kSize));
  std::string row = " " + name;
  // Padding leaves room for the size: " README.TXT" with size 1234 is widened to 17, so the digits
  // fill columns 17 to 20, counted from 0.
  if (row.size() + size.size() < 21) row.resize(21 - size.size(), ' ');
  row += size + " ";
  if (mode != kBrowseSend) row += "  ";
  if (name == ".." || name == "none") return row;
  uint16_t date = records::GetU16(e, fe::kDate);
  auto two = [](unsigned n) {
    n %= 100;
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
  };
  // DOS packs the day in 5 bits, the month in 4 and the years since 1980 in 7: 0x1E67 is 7 March
  // 1995.
  unsigned day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  char sep = dos.country().date_separator;
  bool month_first = dos.country().date_order == 0;
  row += two(month_first ? month : day) + sep + two(month_first ? day : month) + sep + two(year);
  return row;
}

std::string ChangedPattern(DosLibrary& dos, const std::string& old_pattern, const std::string& typed,
                           int& error) {
  error = 0;
  std::string candidate = typed;
  if (IsRelativePath(typed)) {
    std::string base = PatternDirectory(old_pattern);
    AppendBackslash(base);
    if (base.size() + typed.size() < 80) candidate = base + typed;
  }
  // A directory named without a pattern lists everything in it.
  FindRecord f;
  dos.last_error = 0;
  if (!HasWildcards(FileNamePart(candidate))) {
    // Without a pattern the text must name a directory (listed whole) or an existing file.
    if (dos.DosFindFirst(f, candidate, kFindDirectories) < 0) {
      // A search that finds nothing is reported as error 3, path not found, since the text was
      // meant to name a place.
      error = dos.last_error == 2 || dos.last_error == 18 || dos.last_error == 0 ? 3 : dos.last_error;
      dos.last_error = 0;
      return old_pattern;
    }
    // Typing "SUB" under "C:\DOCS\*.TXT" ends as "C:\DOCS\SUB\*.*".
    if (f.attributes() & fe::kDirectory) {
      AppendBackslash(candidate);
      candidate += "*.*";
    }
  }
  dos.last_error = 0;
  std::string dir = PatternDirectory(candidate);
  // An empty directory is accepted here; other failures keep the old pattern.
  if (dos.DosFindFirst(f, (dir.empty() ? std::string() : dir) + "*.*", kFindDirectories) < 0 &&
      dos.last_error != 18 && dos.last_error != 2) {
    error = dos.last_error ? dos.last_error : 3;
    dos.last_error = 0;
    return old_pattern;
  }
  dos.last_error = 0;
  return candidate;
}

}  // namespace fax
