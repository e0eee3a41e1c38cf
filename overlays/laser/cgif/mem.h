// Scaler memory: two pools over blocks the host lends (at most 8, each at most 64 KB), with
// handles {block, offset} that survive the host moving a block; the doubly linked rings the
// cache and the open-file buckets use; and the pool front ends BUFalloc (pool 1, evicts
// open-file buckets) and CHARalloc (pool 0, evicts cached characters). Calls nothing but
// the eviction hook the library readers register and the character cache.
#pragma once
#include <cstdint>

namespace cgif {

using mhandle = uint32_t;  // high 16 bits block number 0..8, low 16 bits offset

constexpr int kPools = 2;
constexpr int kCharPool = 0;  // character cache: font entries and bitmaps
constexpr int kBufPool = 1;   // buffers: index, symbol sets, buckets, library data
constexpr int kBlockSlots = 9;  // slot 0 is the scaler's own head area
constexpr uint32_t kMaxBlockSize = 0x10000;  // every byte offset fits 16 bits
constexpr uint32_t kSplitSpare = 64;  // a free block is split only with this much to spare

constexpr uint16_t kErrBadPool = 21;
constexpr uint16_t kErrNoSlot = 800;
constexpr uint16_t kErrBadSlot = 801;
constexpr uint16_t kErrBlockBusy = 802;
constexpr uint16_t kErrBlockLost = 807;

inline mhandle MakeHandle(uint16_t block, uint16_t offset) {
  return (uint32_t(block) << 16) | offset;
}
inline uint16_t HandleBlock(mhandle h) { return uint16_t(h >> 16); }

void MEMinit();
mhandle MEMalloc(int pool, uint32_t size);  // 0 when nothing fits
void MEMfree(int pool, mhandle h);          // 0 is ignored
uint8_t* MEMptr(mhandle h);                 // nullptr for a handle outside the funded blocks

// The pool side of CGIFfund / CGIFdefund / CGIFmove_block.
uint16_t MEMfund(int pool, uint8_t* block, uint32_t size, uint16_t* slot);
uint16_t MEMwithdraw(uint16_t slot);  // block must be wholly free: 801, 807, 802
uint16_t MEMmove_block(uint16_t slot, uint8_t* block);
int MEMslot_pool(uint16_t slot);  // -1 when the slot is not funded
uint32_t MEMfree_bytes(int pool);
uint32_t MEMfunded_bytes(int pool);

// 32-bit little-endian words inside pool memory (list links, size words, handles).
uint32_t MEMget32(mhandle h, uint32_t offset);
void MEMset32(mhandle h, uint32_t offset, uint32_t v);
uint16_t MEMget16(mhandle h, uint32_t offset);
void MEMset16(mhandle h, uint32_t offset, uint16_t v);

// Rings of list nodes {next handle, previous handle} at the start of an object.
void dll_null(mhandle h);
void dll_after(mhandle node, mhandle add);
void dll_remove(mhandle h);
bool dll_empty(mhandle sentinel);
inline mhandle dll_next(mhandle h) { return MEMget32(h, 0); }
inline mhandle dll_prev(mhandle h) { return MEMget32(h, 4); }

// Pool 1: when full, BUFalloc frees least recently used open-file buckets through this hook
// (it returns false when no bucket was left to free) and tries again.
void BUFset_evict(bool (*free_lru_bucket)());
mhandle BUFalloc(uint32_t size);
void BUFfree(mhandle h);

// Pool 0: CHARalloc drops the oversized character first, then evicts least recently used
// characters until the request fits or the character list is empty.
mhandle CHARalloc(uint32_t size);
void CHARfree(mhandle h);

}  // namespace cgif
