// QSERVE.ERR, the message file: its layout (shared with the build-time tool that writes it),
// loading its index tables at install, and building the text of a result code.
// Calls the DOS file layer only.
#pragma once

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

struct Qserve;

// Tables in file order: warnings, DOS texts, QSERVE errors 0-12, QSERVE errors 128-139,
// protocol errors 0-31, protocol errors 91-100, class 5 texts.
inline constexpr int kMessageTables = 7;
inline constexpr int kMessageTableSizes[kMessageTables] = {8, 37, 13, 12, 32, 10, 3};
inline constexpr int kMessageHeadBlock = 12;
inline constexpr int kMessageHeadSize = 472;
static_assert(kMessageHeadBlock + 4 * (8 + 37 + 13 + 12 + 32 + 10 + 3) == kMessageHeadSize);

// The table of a name in the text source ("warnings", "dos", ...), or -1.
inline int MessageTableByName(std::string_view name) {
  constexpr std::string_view kNames[kMessageTables] = {"warnings", "dos",      "errors", "events",
                                                       "protocol", "transfer", "other"};
  for (int i = 0; i < kMessageTables; ++i)
    if (kNames[i] == name) return i;
  return -1;
}

// Reads the text source (lines "<table> <position> <text>", # comments) into one vector of
// texts per table; the number of the first bad line, or 0.
inline int ReadMessageSource(std::istream& in, std::vector<std::vector<std::string>>& texts) {
  texts.clear();
  for (int size : kMessageTableSizes) texts.emplace_back(size);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string table;
    int pos = -1;
    words >> table >> pos;
    std::string text;
    std::getline(words, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    int t = MessageTableByName(table);
    if (t < 0 || pos < 0 || pos >= kMessageTableSizes[t] || text.empty()) return line_no;
    texts[t][pos] = text;
  }
  return 0;
}

// Reads the index tables; a missing file leaves them zero.
void QsErrorIndexLoad(Qserve& q);
// The text of a code. Codes 0 to 36 leave `out` as it was; other non-negative codes empty it.
void QsErrorText(Qserve& q, std::string& out, uint16_t code);

}  // namespace manager
