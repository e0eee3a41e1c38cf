// The page-data buffer pool: all free board RAM from the end of the image up to the top of
// RAM, a chain of blocks around a ring, each a 272-byte header followed by its data. Two
// cursors work on it: the line side (page conversion, block-transfer mode) and the host side
// (host block transfers). The direction decides which side creates blocks. Beside it, the
// transmit and receive line rings between the foreground and the pump interrupt.
// All operations run with interrupts masked. A block outside the pool is a fatal stop.
// Calls the kernel data and services (fatal stop, masking) and the pump driver (modulator).
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Where a pool operation stopped, passed to the fatal stop.
enum PoolStop : uint16_t { kStopSegment = 0x0140, kStopWriteGet = 0x0141, kStopTxRing = 0x0142,
                           kStopRxRing = 0x0143 };
// A ring piece: {offset within the paragraph, paragraph, count}.
struct RingPiece {
  uint16_t offset = 0, paragraph = 0, count = 0;
};
constexpr uint16_t kPageDataEnded = 0xFFFF;

void PoolInit(Kernel& k, uint16_t base, uint16_t top);
void PoolReset(Kernel& k);
uint16_t PoolCheckSegment(Kernel& k, uint16_t paragraph);
bool PoolBlockEmpty(Kernel& k, uint16_t block);
bool PoolBlockDrained(Kernel& k, uint16_t block);
void PoolLineNextBlock(Kernel& k);
// Returns the host block's row-count word as it was before the cursor moved.
uint16_t PoolHostNextBlock(Kernel& k);
uint16_t PoolFreeKb(Kernel& k);
uint32_t PoolHostWritable(Kernel& k);
uint32_t PoolHostReadable(Kernel& k);
void PoolReleaseConsumed(Kernel& k, PoolCursor& cursor, uint16_t first_outstanding = 0);
Addr20 PoolFrameAddress(Kernel& k, const PoolCursor& cursor, uint16_t frame);
void PoolStatusRefresh(Kernel& k);
// The host's transfer completed: advance the host cursor by the granted count.
void PoolHostTransferDone(Kernel& k, uint16_t granted);
// `CMD_MARK_LAST_BLOCK`, `CMD_SET_BLOCK_FLAG`, file name and size in the host's block.
void PoolMarkLast(Kernel& k);
// The document no longer ends where the host marked it (a rejected page comes again behind
// it): the mark leaves the blocks from the line cursor on.
void PoolClearLast(Kernel& k);
void PoolSetBlockFlag(Kernel& k, bool standard);

// Header fields of a block.
uint16_t HeaderWord(Kernel& k, uint16_t block, HeaderField f);
void SetHeaderWord(Kernel& k, uint16_t block, HeaderField f, uint16_t v);
uint8_t HeaderByte(Kernel& k, uint16_t block, HeaderField f);
void SetHeaderByte(Kernel& k, uint16_t block, HeaderField f, uint8_t v);
Addr20 DataEnd(Kernel& k, uint16_t block);

// Line-side accessors of the page conversion drivers.
RingPiece PoolWriteGet(Kernel& k, uint16_t limit);
void PoolWriteDone(Kernel& k, uint16_t n);
RingPiece PoolReadGet(Kernel& k, uint16_t limit);  // count FFFFh: page data ended
void PoolReadDone(Kernel& k, uint16_t n);
RingPiece TxRingGet(Kernel& k, uint16_t limit);
void TxRingDone(Kernel& k, uint16_t n);
RingPiece RxRingGet(Kernel& k, uint16_t limit);  // count FFFFh: nothing came for 50 ticks
void RxRingDone(Kernel& k, uint16_t n);

}  // namespace firmware::kernel
