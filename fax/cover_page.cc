/*
 * Converts cover page text between 36 editor lines, a NUL-terminated buffer and the bytes of a
 * text file. SplitCoverText and StoreCoverText go between lines and buffer; LoadCoverFile fills
 * the buffer through CoverTextFromFile, and SaveCoverFile writes what CoverSaveBytes builds from
 * the lines. The editing functions change the line vector in place and bring it back to 36 entries
 * after an insertion or removal, which their indexing by row relies on.
 */
#include "fax/cover_page.h"

#include <algorithm>
#include <array>

namespace fax {

namespace {

// The leading blanks of a line (none for a line of blanks only).
std::string Indent(const std::string& line) {
  size_t n = line.find_first_not_of(' ');
  return std::string(n == std::string::npos ? 0 : n, ' ');
}

std::string WithoutLeadingBlanks(const std::string& s) {
  size_t at = s.find_first_not_of(' ');
  return at == std::string::npos ? std::string() : s.substr(at);
}

void InsertLine(std::vector<std::string>& lines, int row, std::string text) {
  lines.insert(lines.begin() + row, std::move(text));
  lines.resize(kCoverLines);  // the last line falls off
}

}  // namespace

std::vector<std::string> SplitCoverText(std::span<const uint8_t> text) {
  std::vector<std::string> lines(1);
  for (uint8_t c : text) {
    if (c == 0) break;
    if (c == '\r') continue;
    // An LF is used up by the break, but a character that meets a full line still goes onto the
    // new one: 130 characters without LF become lines of 128 and 2.
    if (c == '\n' || lines.back().size() >= kCoverLineMax) {
      // A break on the 36th line ends the scan, and the rest of the text is dropped.
      if (static_cast<int>(lines.size()) == kCoverLines) break;
      lines.emplace_back();
      if (c == '\n') continue;
    }
    lines.back().push_back(static_cast<char>(c));
  }
  // Pads a short text with empty lines, which also brings back the trailing ones StoreCoverText
  // leaves out.
  lines.resize(kCoverLines);
  return lines;
}

bool StoreCoverText(const std::vector<std::string>& lines, std::span<uint8_t> buffer) {
  std::string all;
  for (int i = 0; i < kCoverLines && i < static_cast<int>(lines.size()); ++i) all += lines[i] + "\r\n";
  while (!all.empty() && (all.back() == '\r' || all.back() == '\n')) all.pop_back();
  bool whole = true;
  if (buffer.empty()) return false;
  if (all.size() + 1 > buffer.size()) {
    whole = false;
    all.resize(buffer.size() - 1);
    // With a 10-byte buffer, "abcd", "efgh", "ij" is first cut to 9 characters inside "efgh", then
    // back to "abcd". A first line longer than the buffer has no CR LF to find and keeps the plain
    // cut.
    size_t cut = all.rfind("\r\n");  // keep whole lines
    if (cut != std::string::npos) all.resize(cut);
    while (!all.empty() && (all.back() == '\r' || all.back() == '\n')) all.pop_back();
  }
  std::copy(all.begin(), all.end(), buffer.begin());
  buffer[all.size()] = 0;
  return whole;
}

std::string CoverTextFromFile(std::span<const uint8_t> file, int width, bool& more) {
  more = false;
  // A piece of at least 1 is needed for `done` to advance; with 0 the inner loop would not end.
  size_t piece = width > 0 ? static_cast<size_t>(width) : 1;
  std::string out;
  int filled = 0;
  size_t at = 0;
  while (at < file.size()) {
    // One line of the file: up to LF, CR dropped, tabs expanded, at most 512 characters.
    std::string line;
    while (at < file.size()) {
      uint8_t c = file[at++];
      if (c == '\n') break;
      if (c == '\r') continue;
      if (c == '\t') {
        // At least one blank is added even on a multiple of 8: a tab after 1 character fills to 8,
        // a tab after 8 fills to 16.
        do line.push_back(' ');
        while (line.size() % 8 && line.size() < 512);
      } else {
        line.push_back(static_cast<char>(c));
      }
      // A line that reaches 512 characters ends here without its LF; what follows is taken as a
      // new line on the next pass.
      if (line.size() >= 512) break;
    }
    size_t done = 0;
    // The body runs once even for an empty line, so blank lines of the file survive. At width 78,
    // 100 characters give pieces of 78 and 22.
    do {
      // Tested when another piece is waiting, so a text of exactly 36 pieces leaves `more` false.
      if (filled == kCoverLines) {
        more = true;
        return out;
      }
      out += line.substr(done, piece) + "\n";
      ++filled;
      done += piece;
    } while (done < line.size());
  }
  return out;
}

bool CoverHasText(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
}

std::string CoverSaveBytes(const std::vector<std::string>& lines) {
  // -1 stands for "no line with text" and makes the second loop write nothing.
  int last = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find_first_not_of(' ') != std::string::npos) last = i;
  std::string out;
  for (int i = 0; i <= last; ++i) out += lines[i] + "\r\n";
  return out;
}

bool SplitCoverLine(std::vector<std::string>& lines, int row, size_t column) {
  if (row < 0 || row + 1 >= kCoverLines) return false;
  std::string& line = lines[row];
  std::string rest = column < line.size() ? line.substr(column) : std::string();
  // Taken before the line is shortened: a split inside the leading blanks would otherwise lose
  // part of the indentation.
  std::string indent = Indent(line);
  line.resize(std::min(column, line.size()));
  InsertLine(lines, row + 1, indent + WithoutLeadingBlanks(rest));
  return true;
}

bool WrapCoverLine(std::vector<std::string>& lines, int row, const std::string& carried) {
  if (row < 0 || row + 1 >= kCoverLines) return false;
  InsertLine(lines, row + 1, Indent(lines[row]) + WithoutLeadingBlanks(carried));
  return true;
}

void JoinCoverLines(std::vector<std::string>& lines, int row, size_t width) {
  if (row < 0 || row + 1 >= kCoverLines) return;
  std::string next = WithoutLeadingBlanks(lines[row + 1]);
  // The separating blank is added when both parts have text, so joining to an empty line does not
  // indent it.
  std::string joined = lines[row] + (next.empty() || lines[row].empty() ? "" : " ") + next;
  if (joined.size() <= width) {
    lines[row] = joined;
    lines.erase(lines.begin() + row + 1);
    lines.resize(kCoverLines);
    return;
  }
  // The search starts at `width` itself, since a blank there is dropped and the text before it
  // just fits. "aaaa bbbb" and "cccc dddd" at width 15 are cut at index 14, leaving "dddd" below.
  size_t cut = joined.rfind(' ', width);
  if (cut == std::string::npos || cut < lines[row].size()) return;  // nothing of it fits
  lines[row] = joined.substr(0, cut);
  lines[row + 1] = Indent(lines[row + 1]) + joined.substr(cut + 1);
}

int SaveCoverFile(DosLibrary& dos, const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes = CoverSaveBytes(lines);
  dos.last_error = 0;
  int h = dos.DosOpen(path, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) return dos.last_error ? dos.last_error : 5;
  int put = dos.DosWrite(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // A short write without a DOS code counts as a full disk, 8.
  int r = put == static_cast<int>(bytes.size()) ? 0 : (dos.last_error ? dos.last_error : 8);
  // A close error is reported if nothing failed before it; the first failure keeps its code.
  if (dos.DosClose(h) < 0 && r == 0) r = dos.last_error ? dos.last_error : 5;
  if (r) dos.DosDelete(path);  // a cut copy of the text is no copy
  dos.last_error = 0;
  return r;
}

int LoadCoverFile(DosLibrary& dos, const std::string& path, int width, std::span<uint8_t> buffer,
                  bool& more) {
  more = false;
  if (buffer.empty()) return 0;
  // Emptied before the file is opened, so any failure further down leaves an empty cover text.
  buffer[0] = 0;
  dos.last_error = 0;
  int h = dos.DosOpen(path, kOpenRead);
  if (h < 0) return dos.last_error ? dos.last_error : 2;
  std::vector<uint8_t> file;
  std::array<uint8_t, 512> block{};
  int r = 0;
  for (;;) {
    dos.last_error = 0;
    int n = dos.DosRead(h, block);
    if (n < 0) {
      r = dos.last_error ? dos.last_error : 5;
      break;
    }
    file.insert(file.end(), block.begin(), block.begin() + n);
    // 36 lines of 512 characters at most are ever used.
    if (n < static_cast<int>(block.size()) || file.size() > 40u * 513) break;
  }
  dos.DosClose(h);
  dos.last_error = 0;
  if (r) return r;
  std::string text = CoverTextFromFile(file, width, more);
  // The NUL needs the last byte, so a line end may sit at index size - 2 at the latest, where the
  // search starts. Text without a line end that early is cut at size - 1 characters.
  if (text.size() + 1 > buffer.size()) {
    // Whole lines only: the cut falls after the last line end that fits.
    size_t end = text.rfind('\n', buffer.size() - 2);
    text.resize(end == std::string::npos ? buffer.size() - 1 : end + 1);
    more = true;
  }
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = 0;
  return 0;
}

}  // namespace fax
