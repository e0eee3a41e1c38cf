// Pool allocator: per pool a circular free list in address order through a head node of
// size 0 in block 0, searched next-fit from a rover. Free block = {size, next handle};
// allocated block = {size} then the caller's bytes.
#include "overlays/laser/cgif/mem.h"

#include <cstring>

#include "overlays/laser/cgif/cache.h"

namespace cgif {
namespace {

// The one place that holds a block's real address. Handles and list links carry only slot number
// and offset, which is what lets MEMmove_block relocate a block.
struct BlockSlot {
  int pool = 0;
  uint32_t size = 0;  // 0: slot free
  uint8_t* addr = nullptr;
};

constexpr uint32_t kHeadArea = 16;  // two head nodes of 8 bytes
// The size word stays in front of the caller's bytes, so MEMfree can recover the length from the
// handle alone.
constexpr uint32_t kAllocHeader = 4;
// A free block must have room for its size and its next handle.
constexpr uint32_t kMinBlock = 8;

uint8_t head_area[kHeadArea];
BlockSlot slots[kBlockSlots];
// Must name a node that is in the pool's list, or the head, since both searches start by following
// its link.
mhandle rover[kPools];
uint32_t free_bytes[kPools];
uint32_t mem_fund[kPools];
bool (*evict_bucket)() = nullptr;

mhandle Head(int pool) { return MakeHandle(0, uint16_t(pool * 8)); }

// Bounds-checked view of n bytes at h + offset; nullptr outside the block.
uint8_t* At(mhandle h, uint32_t offset, uint32_t n) {
  // Slot 0 passes once MEMinit has filled it, so head nodes are read and written through the same
  // path as ordinary blocks.
  uint16_t b = HandleBlock(h);
  if (b >= kBlockSlots || slots[b].size == 0) return nullptr;
  uint32_t off = (h & 0xFFFF) + offset;
  if (off + n > slots[b].size) return nullptr;
  return slots[b].addr + off;
}

uint32_t Size(mhandle h) { return MEMget32(h, 0); }
mhandle Next(mhandle h) { return MEMget32(h, 4); }
void SetSize(mhandle h, uint32_t v) { MEMset32(h, 0, v); }
void SetNext(mhandle h, mhandle v) { MEMset32(h, 4, v); }

// Free block b directly follows free block a inside the same memory block.
bool Adjacent(mhandle a, mhandle b) {
  // Block 0 is excluded so that head nodes never merge. The block numbers must match because
  // offsets in different blocks can coincide.
  return HandleBlock(a) != 0 && HandleBlock(a) == HandleBlock(b) &&
         (a & 0xFFFF) + Size(a) == (b & 0xFFFF);
}

}  // namespace

uint32_t MEMget32(mhandle h, uint32_t offset) {
  const uint8_t* p = At(h, offset, 4);
  // A bad handle reads as 0, so Size gives 0 for it and MEMfree turns it away.
  if (!p) return 0;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void MEMset32(mhandle h, uint32_t offset, uint32_t v) {
  uint8_t* p = At(h, offset, 4);
  if (!p) return;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint16_t MEMget16(mhandle h, uint32_t offset) {
  const uint8_t* p = At(h, offset, 2);
  return p ? uint16_t(p[0] | p[1] << 8) : 0;
}

void MEMset16(mhandle h, uint32_t offset, uint16_t v) {
  uint8_t* p = At(h, offset, 2);
  if (!p) return;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void MEMinit() {
  for (auto& s : slots) s = BlockSlot{};
  // Slot 0 has to be filled before the loop, as SetSize and SetNext write nothing while its size
  // is 0.
  slots[0] = BlockSlot{0, kHeadArea, head_area};
  std::memset(head_area, 0, sizeof head_area);
  for (int p = 0; p < kPools; ++p) {
    SetSize(Head(p), 0);
    // A head linked to itself is an empty ring.
    SetNext(Head(p), Head(p));
    rover[p] = Head(p);
    free_bytes[p] = 0;
    mem_fund[p] = 0;
  }
}

mhandle MEMalloc(int pool, uint32_t size) {
  if (pool < 0 || pool >= kPools || size > kMaxBlockSize) return 0;
  uint32_t need = size + kAllocHeader;
  // Rounded up so that the block can hold a free node when it comes back: a request for 2 bytes
  // needs 6 and takes 8.
  if (need < kMinBlock) need = kMinBlock;
  mhandle head = Head(pool);
  mhandle prev = rover[pool];
  // the ring holds at most one free block per 8 funded bytes: bounds a corrupt walk
  for (uint32_t steps = 0; steps <= kBlockSlots * (kMaxBlockSize / kMinBlock); ++steps) {
    mhandle cur = Next(prev);
    uint32_t have = cur == head ? 0 : Size(cur);
    if (cur != head && have >= need) {
      mhandle got;
      // The tail is handed out, so the free node keeps its place and link and only its size
      // changes. With 100 free and 24 needed, a split leaves 76 at cur and returns the block at
      // cur + 76.
      if (have - need >= kSplitSpare) {
        SetSize(cur, have - need);
        got = cur + (have - need);
        SetSize(got, need);
      } else {
        SetNext(prev, Next(cur));
        got = cur;
        // The whole block goes out when the remainder is too small to split. Its size word already
        // says `have`, so the accounting must use the same figure for MEMfree to balance it.
        need = have;
      }
      rover[pool] = prev;
      free_bytes[pool] -= need;
      return got + kAllocHeader;
    }
    prev = cur;
    // Back at the starting node, so no free block is large enough. An empty pool ends here on its
    // first step.
    if (prev == rover[pool]) return 0;
  }
  return 0;
}

// Finds the two free neighbours by address, links the block between them and merges where they
// touch. Null, foreign and already free handles leave the pool unchanged.
void MEMfree(int pool, mhandle h) {
  if (h == 0 || pool < 0 || pool >= kPools || (h & 0xFFFF) < kAllocHeader) return;
  mhandle blk = h - kAllocHeader;
  uint32_t size = Size(blk);
  if (size < kMinBlock || !At(blk, 0, size)) return;  // not one of ours
  mhandle head = Head(pool);
  mhandle prev = rover[pool];
  for (uint32_t steps = 0;; ++steps) {
    if (steps > kBlockSlots * (kMaxBlockSize / kMinBlock)) return;
    mhandle next = Next(prev);
    if (next == blk || prev == blk) return;  // already free
    // The head counts as lying before the first node and after the last, so the test also works at
    // both ends of the ring and in an empty one.
    bool after_prev = prev == head || prev < blk;
    bool before_next = next == head || blk < next;
    if (after_prev && before_next) break;
    prev = next;
  }
  mhandle next = Next(prev);
  free_bytes[pool] += size;
  SetNext(blk, next);
  SetNext(prev, blk);
  // The following block is absorbed first, so that when the preceding one also touches, its merge
  // takes in the combined size and all three become one.
  if (next != head && Adjacent(blk, next)) {
    SetSize(blk, Size(blk) + Size(next));
    SetNext(blk, Next(next));
  }
  if (prev != head && Adjacent(prev, blk)) {
    SetSize(prev, Size(prev) + Size(blk));
    SetNext(prev, Next(blk));
  }
  // blk or next may just have been absorbed and no longer be a node, whereas prev is still in the
  // list.
  rover[pool] = prev;
}

uint8_t* MEMptr(mhandle h) { return h == 0 ? nullptr : At(h, 0, 0); }

// Adds caller-owned memory to a pool. Only the pointer is kept, so the memory must stay valid
// until MEMwithdraw or MEMmove_block gives it up. Anything beyond kMaxBlockSize is left unused.
uint16_t MEMfund(int pool, uint8_t* block, uint32_t size, uint16_t* slot) {
  if (pool < 0 || pool >= kPools || block == nullptr || size < kMinBlock) return kErrBadPool;
  if (size > kMaxBlockSize) size = kMaxBlockSize;
  // Slot 0 is taken by the head nodes.
  uint16_t s = 1;
  while (s < kBlockSlots && slots[s].size != 0) ++s;
  if (s == kBlockSlots) return kErrNoSlot;
  slots[s] = BlockSlot{pool, size, block};
  SetSize(MakeHandle(s, 0), size);
  // The new block is dressed as one allocated block and freed, which links it in address order and
  // adds it to free_bytes. The slot must be filled first, or the size could not be written.
  MEMfree(pool, MakeHandle(s, kAllocHeader));
  mem_fund[pool] += size;
  if (slot) *slot = s;
  return 0;
}

uint16_t MEMwithdraw(uint16_t slot) {
  if (slot < 1 || slot >= kBlockSlots || slots[slot].size == 0) return kErrBadSlot;
  int pool = slots[slot].pool;
  mhandle whole = MakeHandle(slot, 0);
  mhandle head = Head(pool);
  mhandle prev = head;
  do {
    mhandle cur = Next(prev);
    if (cur == whole) {
      // The free node at offset 0 must span the whole slot; a smaller one means part of the block
      // is still allocated.
      if (Size(cur) < slots[slot].size) return kErrBlockBusy;
      SetNext(prev, Next(cur));
      // The rover must not stay on a node that is leaving the list.
      if (rover[pool] == cur) rover[pool] = prev;
      free_bytes[pool] -= slots[slot].size;
      mem_fund[pool] -= slots[slot].size;
      slots[slot] = BlockSlot{};
      return 0;
    }
    if (cur != head && cur > whole) break;  // address order: it is not in the list
    prev = cur;
  } while (prev != head);
  return kErrBlockLost;
}

uint16_t MEMmove_block(uint16_t slot, uint8_t* block) {
  if (slot < 1 || slot >= kBlockSlots || slots[slot].size == 0 || block == nullptr)
    return kErrBadSlot;
  // No bytes are copied: the caller must have the contents at the new address before the next
  // access. Handles stay valid, but pointers obtained earlier from MEMptr still refer to the old
  // place.
  slots[slot].addr = block;
  return 0;
}

int MEMslot_pool(uint16_t slot) {
  if (slot < 1 || slot >= kBlockSlots || slots[slot].size == 0) return -1;
  return slots[slot].pool;
}

uint32_t MEMfree_bytes(int pool) { return pool >= 0 && pool < kPools ? free_bytes[pool] : 0; }
uint32_t MEMfunded_bytes(int pool) { return pool >= 0 && pool < kPools ? mem_fund[pool] : 0; }

// List nodes keep next at offset 0 and prev at offset 4. A node linked to itself is an empty list
// or an unlinked entry.
void dll_null(mhandle h) {
  MEMset32(h, 0, h);
  MEMset32(h, 4, h);
}

void dll_after(mhandle node, mhandle add) {
  // Read before node's link is overwritten. In an empty list next is node itself, and the four
  // writes still form a correct ring of two.
  mhandle next = dll_next(node);
  MEMset32(add, 0, next);
  MEMset32(add, 4, node);
  MEMset32(next, 4, add);
  MEMset32(node, 0, add);
}

void dll_remove(mhandle h) {
  mhandle next = dll_next(h), prev = dll_prev(h);
  MEMset32(prev, 0, next);
  MEMset32(next, 4, prev);
  // Linking the node to itself makes a second removal harmless.
  dll_null(h);
}

bool dll_empty(mhandle sentinel) { return dll_next(sentinel) == sentinel; }

void BUFset_evict(bool (*free_lru_bucket)()) { evict_bucket = free_lru_bucket; }

mhandle BUFalloc(uint32_t size) {
  for (;;) {
    mhandle h = MEMalloc(kBufPool, size);
    if (h != 0) return h;
    // One eviction may not free enough contiguous space, so the allocation is retried after each.
    // The callback must return false once it has nothing left to free, or this loop would not end.
    if (evict_bucket == nullptr || !evict_bucket()) return 0;
  }
}

void BUFfree(mhandle h) { MEMfree(kBufPool, h); }

mhandle CHARalloc(uint32_t size) {
  // Runs once, before the first attempt; the retries below rely on CACfree_lru_char alone.
  CACdrop_oversized();
  for (;;) {
    mhandle h = MEMalloc(kCharPool, size);
    if (h != 0) return h;
    if (!CACfree_lru_char()) return 0;
  }
}

void CHARfree(mhandle h) { MEMfree(kCharPool, h); }

}  // namespace cgif
