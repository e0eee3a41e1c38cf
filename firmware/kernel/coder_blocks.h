// Block callbacks between the page coders (T.4 and PCX rows) and whatever feeds or drains
// them: the page buffer pool and the line rings on the board, files or memory in tools and
// tests. A coder asks for a stretch of bytes to read or space to write and reports how much
// of it it used; it never holds more than one stretch. Plain portable code: calls only the
// callbacks it is given.
#pragma once

#include <cstdint>

namespace firmware {

// A stretch handed out by get(): count 0 = nothing now (ask again), BLOCK_END = no more ever.
struct BlockStretch {
  uint8_t* data;
  uint16_t count;
};

inline constexpr uint16_t BLOCK_END = 0xFFFF;
// The coders always ask for stretches of this size.
inline constexpr uint16_t CODER_STRETCH_BYTES = 432;

struct BlockCallbacks {
  BlockStretch (*get)(void* context, uint16_t limit);
  void (*done)(void* context, uint16_t bytes);  // bytes read or written since the last report
  void* context;
};

// Reading side: the stretch in hand and how far into it the coder has read.
struct BlockReader {
  BlockCallbacks source;
  const uint8_t* next;  // first unread byte of the stretch in hand
  uint16_t left;        // unread bytes in it
  uint16_t count;       // size of the stretch in hand (0 = none)
  bool ended;           // the source said BLOCK_END
};

void BlockReaderInit(BlockReader& reader, const BlockCallbacks& source);
// Reports the stretch in hand as read and fetches the next one; false once the source ended.
bool BlockReaderNext(BlockReader& reader);
// Reports what was taken of the stretch in hand and lets it go (end of a page).
void BlockReaderRelease(BlockReader& reader);

// Copies bytes into the sink in stretches of at most CODER_STRETCH_BYTES; once the sink says
// BLOCK_END the rest (and everything later) is dropped and `ended` stays set.
void BlockWrite(const BlockCallbacks& sink, bool& ended, const uint8_t* bytes, uint32_t size);

}  // namespace firmware
