// The file list of the send, cover-insert and view browsers and of the phonebook and logo
// pickers: the subdirectories and matching files of one pattern, ".." first unless the
// directory is a root, directories before files, each in the country's collating order, and
// the files already picked from that directory marked again.
// Calls fax/dos_library.h (find first/next, collating) and the entry layouts of
// fax/pick_list.h.
#pragma once

#include <string>
#include <vector>

#include "fax/dos_library.h"
#include "fax/pick_list.h"

namespace fax {

constexpr int kBrowseSend = 0, kBrowsePhonebooks = 1, kBrowseLogos = 2, kBrowseCover = 3,
              kBrowseView = 4;
constexpr int kMaxFileEntries = 1423;

// The pattern's directory with its final backslash ("C:\DOCS\" of "C:\DOCS\*.TXT").
std::string PatternDirectory(const std::string& pattern);
bool IsRelativePath(const std::string& text);
// The entries of `pattern` (mode 1 looks for ".PB", mode 2 for ".PCX" and adds "none").
// 0, or 256 with an empty list when there would be more than 1,423 entries; a directory
// that cannot be searched gives its DOS error and an empty list.
int BuildFileList(DosLibrary& dos, const std::string& pattern, int mode,
                  std::span<const uint8_t> selected_files, int selected_count,
                  std::vector<ListEntry>& out);
// The pattern after "Change directory": a relative text is taken from the old pattern's
// directory (alone when the two would reach 80 characters); the old pattern when the new
// one's directory cannot be searched.
// The pattern after Enter on a directory entry: ".." the parent, else the subdirectory, with
// the same file pattern.
std::string EnteredPattern(const std::string& pattern, const std::string& directory);
// The row of one entry: the name, its size (or "<DIR> ") ending at column 20, and but for
// "..", the date in the country's order with two-digit numbers (two more blanks before it in
// modes other than 0).
std::string FormatFileRow(const DosLibrary& dos, const ListEntry& e, int mode);
std::string ChangedPattern(DosLibrary& dos, const std::string& old_pattern, const std::string& typed,
                           int& error);

}  // namespace fax
