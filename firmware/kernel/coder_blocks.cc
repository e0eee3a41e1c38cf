/*
 * Moves bytes between a coder and its callbacks one stretch at a time, each get() with bytes being
 * settled by a done() before the next get().
 */
#include "firmware/kernel/coder_blocks.h"

#include <cstring>

namespace firmware {

namespace {

// A count above the limit asked for, or a stretch without memory, cannot be trusted.
BlockStretch Ask(const BlockCallbacks& callbacks, uint16_t limit) {
  for (;;) {
    BlockStretch s = callbacks.get(callbacks.context, limit);
    // Tested before the clamp: BLOCK_END is 0xFFFF, above the limit, and would otherwise be cut
    // down to an ordinary stretch.
    if (s.count == BLOCK_END || (s.count != 0 && s.data == nullptr)) return {nullptr, BLOCK_END};
    if (s.count != 0) {
      if (s.count > limit) s.count = limit;
      return s;
    }
  }
}

}  // namespace

void BlockReaderInit(BlockReader& reader, const BlockCallbacks& source) {
  reader = BlockReader{source, nullptr, 0, 0, false};
}

bool BlockReaderNext(BlockReader& reader) {
  if (reader.ended) return false;
  BlockReaderRelease(reader);
  BlockStretch s = Ask(reader.source, CODER_STRETCH_BYTES);
  if (s.count == BLOCK_END) {
    reader.ended = true;
    return false;
  }
  reader.next = s.data;
  reader.left = reader.count = s.count;
  return true;
}

void BlockReaderRelease(BlockReader& reader) {
  // With 432 bytes in hand and 32 unread, done() is told 400; a second release finds count 0 and
  // reports nothing.
  if (reader.count != 0) reader.source.done(reader.source.context, reader.count - reader.left);
  reader.next = nullptr;
  reader.left = reader.count = 0;
}

void BlockWrite(const BlockCallbacks& sink, bool& ended, const uint8_t* bytes, uint32_t size) {
  while (size != 0 && !ended) {
    // If the sink grants all it is asked, 1000 bytes go as 432, 432 and 136; smaller grants only
    // add rounds.
    uint16_t want = size < CODER_STRETCH_BYTES ? static_cast<uint16_t>(size) : CODER_STRETCH_BYTES;
    BlockStretch s = Ask(sink, want);
    if (s.count == BLOCK_END) {
      ended = true;
      return;
    }
    std::memcpy(s.data, bytes, s.count);
    sink.done(sink.context, s.count);
    bytes += s.count;
    size -= s.count;
  }
}

}  // namespace firmware
