// Memory blocks: the MCB chain of conventional memory ('M'/'Z', owner PSP, size), allocation
// by strategy (58h), free and resize, and the reservation below the arena for drivers.
#include <algorithm>

#include "platform/dos/private/kernel.h"

namespace platform::dos {

namespace {
constexpr uint8_t kFirstFit = 0, kBestFit = 1, kLastFit = 2;
constexpr int kMaxBlocks = 0xA000;  // one per paragraph at the very most
}  // namespace

void Kernel::WriteMcb(uint16_t seg, uint8_t sig, uint16_t owner, uint16_t paras) {
  FarPtr p{seg, 0};
  mem.Write8(p + mcb::kSig, sig);
  mem.Write16(p + mcb::kOwner, owner);
  mem.Write16(p + mcb::kParas, paras);
}

// Makes the arena one free last block. The extra 1 is the paragraph taken by the MCB itself. Any
// chain that was there before is forgotten.
void Kernel::InitArena() {
  mem.Fill(FarPtr{arena, 0}.Linear(), 0, mcb::kSize);
  WriteMcb(arena, mcb::kLast, 0, static_cast<uint16_t>(kTopOfMemory - arena - 1));
}

// A 'Z' block may end below the top of memory (a resident program may hide what follows it),
// never above it.
bool Kernel::Walk(std::vector<Block>& out) const {
  out.clear();
  // Wider than a segment, so that the end of a block cannot wrap past FFFFh and look valid.
  uint32_t seg = arena;
  for (int i = 0; i < kMaxBlocks; ++i) {
    // A middle block that ends exactly at the top also lands here, because a chain must finish
    // with a last block.
    if (seg >= kTopOfMemory) return false;
    FarPtr p{static_cast<uint16_t>(seg), 0};
    uint8_t sig = mem.Read8(p + mcb::kSig);
    if (sig != mcb::kMid && sig != mcb::kLast) return false;
    uint16_t paras = mem.Read16(p + mcb::kParas);
    uint32_t end = seg + 1 + paras;
    if (end > kTopOfMemory) return false;
    out.push_back(
        {static_cast<uint16_t>(seg), mem.Read16(p + mcb::kOwner), paras, sig == mcb::kLast});
    if (sig == mcb::kLast) return true;
    seg = end;
  }
  return false;
}

// Free blocks that follow each other become one, as DOS does when it walks for an allocation.
void Kernel::Coalesce() {
  std::vector<Block> b;
  if (!Walk(b)) return;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i].owner != 0) continue;
    size_t j = i;
    uint32_t paras = b[i].paras;
    while (j + 1 < b.size() && b[j + 1].owner == 0 && !b[j].last) {
      ++j;
      paras += 1u + b[j].paras;
    }
    if (j != i)
      WriteMcb(b[i].mcb, b[j].last ? mcb::kLast : mcb::kMid, 0, static_cast<uint16_t>(paras));
    i = j;
  }
}

// On success seg is the paragraph after the block's MCB. When nothing fits, largest tells the
// caller how much it could ask for.
uint16_t Kernel::Allocate(uint16_t paras, uint16_t owner, uint16_t& seg, uint16_t& largest) {
  std::vector<Block> b;
  if (!Walk(b)) return kErrMcbDestroyed;
  Coalesce();
  // Coalesce works on a list of its own, so the blocks must be read again before choosing.
  Walk(b);
  largest = 0;
  const Block* pick = nullptr;
  uint8_t strategy = alloc_strategy & 0x03;
  for (const Block& blk : b) {
    if (blk.owner != 0) continue;
    // Taken before the size test, and the loop does not stop at the first fit, so it covers every
    // free block.
    largest = std::max(largest, blk.paras);
    if (blk.paras < paras) continue;
    // First fit keeps its first match, last fit replaces it with each later one, and best fit
    // changes only for a strictly smaller block, so a tie goes to the lower address.
    if (!pick || strategy == kLastFit || (strategy == kBestFit && blk.paras < pick->paras))
      pick = &blk;
  }
  if (!pick) return kErrNoMemory;
  uint8_t sig = pick->last ? mcb::kLast : mcb::kMid;
  // An exact fit needs no second MCB. One paragraph more would still be split, leaving a free
  // block of size 0.
  if (pick->paras == paras) {
    WriteMcb(pick->mcb, sig, owner, paras);
    seg = static_cast<uint16_t>(pick->mcb + 1);
  } else if (strategy == kLastFit) {
    // With the MCB at 2000h, 100h paragraphs free and 40h wanted, BFh stay free below, the new MCB
    // goes to 20C0h and the caller gets 20C1h.
    uint16_t rest = static_cast<uint16_t>(pick->paras - paras - 1);
    uint16_t at = static_cast<uint16_t>(pick->mcb + 1 + rest);
    WriteMcb(pick->mcb, mcb::kMid, 0, rest);
    WriteMcb(at, sig, owner, paras);
    seg = static_cast<uint16_t>(at + 1);
  } else {
    // With the same numbers the caller gets 2001h, and a free block of BFh paragraphs starts with
    // its MCB at 2041h. It takes over the signature, so the chain still ends where it did.
    uint16_t at = static_cast<uint16_t>(pick->mcb + 1 + paras);
    WriteMcb(at, sig, 0, static_cast<uint16_t>(pick->paras - paras - 1));
    WriteMcb(pick->mcb, mcb::kMid, owner, paras);
    seg = static_cast<uint16_t>(pick->mcb + 1);
  }
  return kOk;
}

// Finds the block whose MCB sits at seg - 1: 7 for a broken chain, 9 when it is no block.
static uint16_t FindBlock(const std::vector<Block>& b, bool ok, uint16_t seg, size_t& index) {
  if (!ok) return kErrMcbDestroyed;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i].mcb + 1 == seg) {
      index = i;
      return kOk;
    }
  }
  return kErrBadMemoryBlock;
}

uint16_t Kernel::Free(uint16_t seg) {
  std::vector<Block> b;
  size_t i = 0;
  bool ok = Walk(b);
  if (uint16_t err = FindBlock(b, ok, seg, i); err != kOk) return err;
  // Only the owner is cleared; merging with free neighbours waits for the next Allocate or Resize.
  mem.Write16(FarPtr{b[i].mcb, mcb::kOwner}, 0);
  // Native resident state goes with the PSP's block, once the foreground program is done.
  if (auto it = resident.find(seg); it != resident.end()) {
    for (auto& s : it->second) graveyard.push_back(std::move(s));
    resident.erase(it);
    graveyard_blocks.push_back(seg);
  }
  return kOk;
}

uint16_t Kernel::Resize(uint16_t seg, uint16_t paras, uint16_t& largest) {
  std::vector<Block> b;
  size_t i = 0;
  bool ok = Walk(b);
  if (uint16_t err = FindBlock(b, ok, seg, i); err != kOk) return err;
  Coalesce();
  Walk(b);
  Block blk = b[i];
  uint32_t avail = blk.paras;
  bool last = blk.last;
  if (!blk.last && i + 1 < b.size() && b[i + 1].owner == 0) {
    // Taking in the free neighbour also gains the paragraph of its MCB.
    avail += 1u + b[i + 1].paras;
    last = b[i + 1].last;
  }
  if (paras > avail) {
    largest = static_cast<uint16_t>(avail);
    return kErrNoMemory;
  }
  uint8_t sig = last ? mcb::kLast : mcb::kMid;
  if (paras == avail) {
    WriteMcb(blk.mcb, sig, blk.owner, paras);
  } else {
    WriteMcb(blk.mcb, mcb::kMid, blk.owner, paras);
    WriteMcb(static_cast<uint16_t>(blk.mcb + 1 + paras), sig, 0,
             static_cast<uint16_t>(avail - paras - 1));
  }
  return kOk;
}

void Kernel::FreeOwnedBy(uint16_t owner) {
  std::vector<Block> b;
  Walk(b);  // a broken chain: free what can still be reached
  for (const Block& blk : b) {
    if (blk.owner != owner) continue;
    ScrubThunks(static_cast<uint16_t>(blk.mcb + 1), blk.paras);
    Free(static_cast<uint16_t>(blk.mcb + 1));
  }
}

// Reads the MCB one paragraph below seg without checking it, so seg must be the start of a real
// block.
uint16_t Kernel::BlockParas(uint16_t seg) const {
  return mem.Read16(FarPtr{static_cast<uint16_t>(seg - 1), mcb::kParas});
}

void Kernel::AllocateFn(Regs& r) {
  uint16_t seg = 0, largest = 0;
  uint16_t err = Allocate(r.bx, current_psp, seg, largest);
  // BX gets the largest free size, so a program can ask for FFFFh paragraphs just to learn it.
  if (err == kErrNoMemory) r.bx = largest;
  if (err != kOk) return Fail(r, err);
  r.ax = seg;
  Succeed(r);
}

void Kernel::FreeFn(Regs& r) {
  uint16_t err = Free(r.es);
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::ResizeFn(Regs& r) {
  uint16_t largest = 0;
  uint16_t err = Resize(r.es, r.bx, largest);
  if (err == kErrNoMemory) r.bx = largest;
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::Strategy(Regs& r) {
  if (r.al() == 0) {
    r.ax = alloc_strategy;
    return Succeed(r);
  }
  // Only 0 to 2 are accepted; a BX of 7 fails and the strategy in force stays.
  if (r.al() == 1 && r.bx <= kLastFit) {
    alloc_strategy = static_cast<uint8_t>(r.bx);
    return Succeed(r);
  }
  Fail(r, kErrInvalidFunction);
}

// Takes paragraphs from the bottom of the arena and returns their segment, or 0 if refused. This
// works only before any program has started and while the arena is one free block, because the
// chain is rebuilt from scratch.
uint16_t Dos::ReserveLowMemory(uint16_t paragraphs) {
  Kernel& k = *k_;
  std::vector<Block> b;
  if (k.programs_started || !k.Walk(b) || b.size() != 1 || b[0].owner != 0) return 0;
  // At least one paragraph must remain: from 100 free, 40 leaves 60, while 100 is refused.
  if (paragraphs == 0 || paragraphs >= b[0].paras) return 0;
  uint16_t seg = k.arena;
  k.arena = static_cast<uint16_t>(k.arena + paragraphs);
  k.InitArena();
  return seg;
}

}  // namespace platform::dos
