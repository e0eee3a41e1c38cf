/*
 * Builds the text of a result code from the message file. QsErrorIndexLoad keeps just the offsets
 * and lengths in the Qserve state, and QsErrorText opens the file again to fetch a single text, so
 * the index must be loaded first. With no index loaded, a code that belongs to a table gives its
 * class prefix alone.
 */
#include "manager/messages.h"

#include <array>
#include <cstdio>

#include "manager/qserve.h"
#include "records/field.h"

namespace manager {

void QsErrorIndexLoad(Qserve& q) {
  q.messages = MessageIndex{};
  DosFiles& f = q.files;
  int h = f.Open(q.settings.errors_path, f.modes.read_only);
  if (h < 0) return;
  std::array<uint8_t, kMessageHeadSize> head{};
  int n = f.Read(h, head);
  f.Close(h);
  if (n != kMessageHeadSize) return;
  // Each table stores all its offsets, then all its lengths. The first, with 8 entries, has
  // offsets at 12 and lengths at 28, and the next table starts at 44.
  size_t at = kMessageHeadBlock;
  for (int t = 0; t < kMessageTables; ++t) {
    int size = kMessageTableSizes[t];
    for (int i = 0; i < size; ++i) {
      q.messages.offsets[t][i] = records::GetU16(head, at + 2 * i);
      q.messages.lengths[t][i] = records::GetU16(head, at + 2 * (size + i));
    }
    at += 4 * size;
  }
}

void QsErrorText(Qserve& q, std::string& out, uint16_t code) {
  int16_t signed_code = static_cast<int16_t>(code);
  if (signed_code >= 0) {
    if (signed_code > 36) out.clear();
    return;
  }
  // The negated code holds the class in its high byte and the index in its low byte: 0xFCFE gives
  // 0x0302, class 3 with DOS text 2.
  uint16_t n = static_cast<uint16_t>(-signed_code);
  int cls = n >> 8, index = n & 0xFF;
  static constexpr const char* kPrefix[] = {"QSERVE Warning: ", "QSERVE DOS Warning: ",
                                            "QSERVE Error: ",   "QSERVE DOS Error: ",
                                            "Protocol Error: ", ""};
  out = cls <= 5 ? kPrefix[cls] : cls == 8 ? "QSERVE not installed" : "Error: ";
  int table = -1, pos = index;
  switch (cls) {
    case 0: table = 0; break;
    case 1: case 3: table = 1; break;
    case 2:
      if (index >= 128) { table = 3; pos = index - 128; } else { table = 2; }
      break;
    case 4:
      if (index >= 91) { table = 5; pos = index - 91; } else { table = 4; }
      break;
    case 5: table = 6; break;
  }
  // An index past its table falls through to the hexadecimal form: 0x02FB gives "QSERVE Error:
  // 2fbh".
  if (table >= 0 && pos < kMessageTableSizes[table]) {
    uint16_t off = q.messages.offsets[table][pos], len = q.messages.lengths[table][pos];
    if (len == 0 || off >= 32768) return;
    DosFiles& f = q.files;
    int h = f.Open(q.settings.errors_path, f.modes.read_only);
    if (h < 0) return;
    std::string text(len, '\0');
    std::span<uint8_t> buf(reinterpret_cast<uint8_t*>(text.data()), text.size());
    int got = f.Seek(h, off, 0) < 0 ? -1 : f.Read(h, buf);
    f.Close(h);
    if (got > 0) out.append(text, 0, static_cast<size_t>(got));
    return;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%xh", n);
  out += hex;
}

}  // namespace manager
