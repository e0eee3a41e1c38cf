#include "firmware/kernel/t4_changes.h"

#include <bit>

namespace firmware {

namespace {

// Sixty-four pels, the leftmost in the top bit; past the row end the last pel repeats, so
// no change is seen there.
uint64_t LoadPels(const uint8_t* row, uint16_t rowBytes, uint16_t at) {
  uint64_t pels = 0;
  if (at + 8 <= rowBytes) {
    for (int i = 0; i < 8; ++i) pels = (pels << 8) | row[at + i];
    return pels;
  }
  int have = rowBytes - at;
  for (int i = 0; i < have; ++i) pels = (pels << 8) | row[at + i];
  uint64_t pad = (row[rowBytes - 1] & 1) ? ~uint64_t{0} : 0;
  int padBits = (8 - have) * 8;
  return (pels << padBits) | (pad >> (64 - padBits));
}

// Written out in full so that the compiler makes one byte-swapped store of it.
inline void StorePels(uint8_t* out, uint64_t pels) {
  out[0] = static_cast<uint8_t>(pels >> 56);
  out[1] = static_cast<uint8_t>(pels >> 48);
  out[2] = static_cast<uint8_t>(pels >> 40);
  out[3] = static_cast<uint8_t>(pels >> 32);
  out[4] = static_cast<uint8_t>(pels >> 24);
  out[5] = static_cast<uint8_t>(pels >> 16);
  out[6] = static_cast<uint8_t>(pels >> 8);
  out[7] = static_cast<uint8_t>(pels);
}

}  // namespace

uint16_t T4RowToChanges(const uint8_t* row, uint16_t rowBytes, uint16_t* list) {
  const uint16_t width = static_cast<uint16_t>(rowBytes * 8);
  uint16_t count = 0;
  uint64_t previous = 1;  // the pel before the line counts as white
  for (uint16_t at = 0; at < rowBytes; at += 8) {
    uint64_t pels = LoadPels(row, rowBytes, at);
    uint64_t changes = pels ^ ((pels >> 1) | (previous << 63));
    previous = pels & 1;
    // Whole words of one colour (most of a page) are passed in one step.
    while (changes != 0) {
      int lead = std::countl_zero(changes);
      list[count++] = static_cast<uint16_t>(at * 8 + lead);
      changes ^= (uint64_t{1} << 63) >> lead;
    }
  }
  list[count++] = width;
  T4CloseChanges(list, count, width);
  return count;
}

void T4CloseChanges(uint16_t* list, uint16_t count, uint16_t width) {
  for (uint16_t i = 0; i < T4_LIST_STOPS; ++i) list[count + i] = width;
}

void T4WhiteLine(uint16_t* list, uint16_t width) {
  list[0] = width;
  T4CloseChanges(list, 1, width);
}

void T4ChangesToRow(const uint16_t* list, uint8_t* row, uint16_t rowBytes) {
  const unsigned width = rowBytes * 8u;
  const unsigned wordCount = (rowBytes + 7) / 8;
  // The row is built sixty-four pels at a time, the leftmost in the top bit, each word in a
  // register until the runs have passed it: most black runs lie inside one word.
  constexpr uint64_t WHITE = ~uint64_t{0};
  unsigned word = 0;
  uint64_t pels = WHITE;
  auto store = [&](uint64_t value) {
    if (word * 8 + 8 <= rowBytes) {
      StorePels(row + word * 8, value);
    } else {
      for (unsigned at = word * 8, b = 56; at < rowBytes; ++at, b -= 8) {
        row[at] = static_cast<uint8_t>(value >> b);
      }
    }
    ++word;
  };
  // Entries 2i and 2i+1 bound the i-th black run.
  for (unsigned i = 0; list[i] < width; i += 2) {
    const unsigned start = list[i];
    const unsigned end = list[i + 1];
    if (start >= end) continue;
    const unsigned first = start / 64, last = (end - 1) / 64;
    const uint64_t from = WHITE >> (start % 64);            // pels from start on
    const uint64_t after = WHITE >> ((end - 1) % 64) >> 1;  // pels after the run
    if (first != word) {
      store(pels);
      while (word < first) store(WHITE);
      pels = WHITE;
    }
    if (first == last) {
      pels &= ~from | after;
      continue;
    }
    store(pels & ~from);
    while (word < last) store(0);
    pels = after;
  }
  store(pels);
  while (word < wordCount) store(WHITE);
}

}  // namespace firmware
