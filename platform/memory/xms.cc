/*
 * Provides extended memory, the HMA, A20 control and upper memory blocks to programs in the
 * simulated PC. A program finds the driver through INT 2Fh, then far-calls the entry point with a
 * function number in AH; Entry dispatches through a table and turns the handler's status into the
 * caller's registers. Block contents live in host buffers, while a start address in KB is kept
 * beside them just for free-space accounting and for the address a lock reports. Copies between
 * blocks and the machine's memory go through Move. Install must succeed before there is an entry
 * point to call.
 */
#include "platform/memory/xms.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr uint16_t kEntryOffset = 0x00;
constexpr uint16_t kMultiplexOffset = kEntryOffset + kThunkSize;
static_assert(kMultiplexOffset + kThunkSize <= Xms::kDriverParagraphs * 16);
constexpr uint16_t kDriverRevision = 0x0100;

// The extended memory move record at DS:SI.
constexpr uint16_t kMoveLength = 0x00;      // dword, even
constexpr uint16_t kMoveSrcHandle = 0x04;   // word; 0 = conventional memory
constexpr uint16_t kMoveSrcOffset = 0x06;   // dword; seg:off when the handle is 0
constexpr uint16_t kMoveDstHandle = 0x0A;
constexpr uint16_t kMoveDstOffset = 0x0C;
// The last field is a dword at 0Ch, which makes the record 16 bytes.
static_assert(kMoveDstOffset + 4 == Xms::kMoveRecordBytes);

}  // namespace

// Indexed by AH.
const Xms::Function Xms::kFunctions[] = {
    {kOwn, &Xms::GetVersion},        {kFlag, &Xms::RequestHma},
    {kFlag, &Xms::ReleaseHma},       {kFlag, &Xms::GlobalEnableA20},
    {kFlag, &Xms::GlobalDisableA20}, {kFlag, &Xms::LocalEnableA20},
    {kFlag, &Xms::LocalDisableA20},  {kOwn, &Xms::QueryA20},
    {kOwn, &Xms::QueryFree},         {kFlag, &Xms::Allocate},
    {kFlag, &Xms::Free},             {kFlag, &Xms::Move},
    {kFlag, &Xms::Lock},             {kFlag, &Xms::Unlock},
    {kFlag, &Xms::HandleInfo},       {kFlag, &Xms::Reallocate},
    {kFlag, &Xms::RequestUmb},       {kFlag, &Xms::ReleaseUmb},
};

Xms::Xms(Machine& m, const XmsConfig& config) : m_(m), config_(config) {}

Xms::~Xms() {
  // The thunks refer to this object: wipe them so that a late call is a recorded fault.
  if (present_) m_.mem().Fill(FarPtr{driver_segment_, 0}.Linear(), 0, 2 * kThunkSize);
}

// Checks everything before changing any member or vector, so a refused Install leaves no trace.
// With `installed` off it succeeds without hooking anything.
bool Xms::Install(uint16_t driver_segment) {
  if (!config_.installed) return true;
  // The limit of 255 handles lets HandleInfo report the free ones in the 8-bit BL.
  if (present_ || driver_segment == 0 || config_.max_handles < 1 || config_.max_handles > 255 ||
      !Memory::InRange(uint32_t{driver_segment} << 4, kDriverParagraphs * 16))
    return false;
  std::vector<Umb> umbs;
  for (const UmbArea& a : config_.umbs) {
    if (a.segment < 0xA000 || a.paragraphs == 0 ||
        !Memory::InRange(uint32_t{a.segment} << 4, uint32_t{a.paragraphs} << 4))
      return false;
    umbs.push_back({a.segment, a.paragraphs, false});
  }
  // Sorting makes it enough to compare neighbours for overlap, and ReleaseUmb relies on the same
  // order to join areas. Areas that just touch are accepted: C800h with 100h paragraphs may be
  // followed by C900h.
  std::sort(umbs.begin(), umbs.end(),
            [](const Umb& a, const Umb& b) { return a.segment < b.segment; });
  for (size_t i = 1; i < umbs.size(); ++i)
    if (uint32_t{umbs[i - 1].segment} + umbs[i - 1].paragraphs > umbs[i].segment) return false;

  umbs_ = std::move(umbs);
  blocks_.assign(config_.max_handles, Block{});
  driver_segment_ = driver_segment;
  entry_ = m_.InstallThunk(FarPtr{driver_segment, kEntryOffset},
                           [this](Regs& r) { Entry(r); }, "xms-entry");
  // Must be read before the vector is replaced, or Multiplex would chain to itself.
  previous_2f_ = m_.Vector(0x2F);
  m_.SetVector(0x2F, m_.InstallThunk(FarPtr{driver_segment, kMultiplexOffset},
                                     [this](Regs& r) { Multiplex(r); }, "xms-int2f"));
  present_ = true;
  return true;
}

// Answers the installation check and the entry point query; every other AX value goes to the
// handler that was there before, or returns unchanged if there was none.
void Xms::Multiplex(Regs& r) {
  if (r.ax == 0x4300) {
    r.set_al(0x80);
  } else if (r.ax == 0x4310) {
    r.es = entry_.seg;
    r.bx = entry_.off;
  } else if (!previous_2f_.IsNull()) {
    m_.Chain(previous_2f_, r);
  }
}

// On failure AX becomes 0 and BL the status, but DX keeps what the handler put there, which
// RequestUmb uses to report the largest block. On success a kFlag function gets AX = 1, while a
// kOwn function has set AX itself.
void Xms::Entry(Regs& r) {
  uint8_t status = kXmsNotImplemented;
  Answer answer = kFlag;
  if (r.ah() < std::size(kFunctions)) {
    answer = kFunctions[r.ah()].answer;
    status = (this->*kFunctions[r.ah()].fn)(r);
  }
  if (status != kXmsOk) {
    r.ax = 0;
    r.set_bl(status);
  } else if (answer == kFlag) {
    r.ax = 1;
  }
}

// Handle n is blocks_[n - 1]; 0 is never a block because a move record uses it for conventional
// memory. The pointer stays good because the table is sized once, in Install.
Xms::Block* Xms::Find(uint16_t handle) {
  if (handle == 0 || handle > blocks_.size() || !blocks_[handle - 1].open) return nullptr;
  return &blocks_[handle - 1];
}

uint8_t Xms::GetVersion(Regs& r) {
  r.ax = kVersion;
  r.bx = kDriverRevision;
  // Tells whether the HMA exists, not whether it is free.
  r.dx = config_.hma ? 1 : 0;
  return kXmsOk;
}

uint8_t Xms::RequestHma(Regs&) {
  if (!config_.hma) return kXmsNoHma;
  if (hma_used_) return kXmsHmaInUse;
  hma_used_ = true;
  return kXmsOk;
}

uint8_t Xms::ReleaseHma(Regs&) {
  if (!config_.hma) return kXmsNoHma;
  if (!hma_used_) return kXmsHmaNotAllocated;
  hma_used_ = false;
  return kXmsOk;
}

// The callers record their enable only after this succeeds; a failed one must not keep the line
// held on.
uint8_t Xms::EnableA20() {
  if (config_.a20_fails) return kXmsA20Error;
  m_.mem().SetA20(true);
  return kXmsOk;
}

// The line stays on while a global or a local enable is still in force.
uint8_t Xms::DisableA20() {
  // The caller's own enable is already withdrawn at this point; the status reports that another
  // one keeps the line on.
  if (global_a20_ || local_a20_ > 0) return kXmsA20StillEnabled;
  m_.mem().SetA20(false);
  return kXmsOk;
}

uint8_t Xms::GlobalEnableA20(Regs&) {
  uint8_t status = EnableA20();
  if (status == kXmsOk) global_a20_ = true;
  return status;
}

uint8_t Xms::GlobalDisableA20(Regs&) {
  // Cleared first, since DisableA20 would otherwise refuse because of this very flag.
  global_a20_ = false;
  return DisableA20();
}

uint8_t Xms::LocalEnableA20(Regs&) {
  uint8_t status = EnableA20();
  if (status == kXmsOk) ++local_a20_;
  return status;
}

uint8_t Xms::LocalDisableA20(Regs&) {
  // The count stops at 0, so a disable without an enable cannot wrap it and hold the line on.
  if (local_a20_ > 0) --local_a20_;
  return DisableA20();
}

uint8_t Xms::QueryA20(Regs& r) {
  r.ax = m_.mem().A20() ? 1 : 0;
  // AX = 0 is a valid answer here, so BL = 0 is what tells it from a failure.
  r.set_bl(kXmsOk);
  return kXmsOk;
}

// Lists the free ranges in address order, including empty ones and the tail. With 256 KB and
// blocks at 0 (64 KB) and 100 (32 KB) the gaps are {0, 0}, {64, 36} and {132, 124}. Open blocks of
// size 0 take no room and are skipped; `except` counts one block's own range as free.
std::vector<Xms::Gap> Xms::Gaps(const Block* except) const {
  std::vector<const Block*> placed;
  for (const Block& b : blocks_)
    if (b.open && &b != except && b.size_kb() > 0) placed.push_back(&b);
  std::sort(placed.begin(), placed.end(),
            [](const Block* a, const Block* b) { return a->start_kb < b->start_kb; });
  std::vector<Gap> gaps;
  uint32_t at = 0;
  for (const Block* b : placed) {
    gaps.push_back({at, b->start_kb - at});
    at = b->start_kb + b->size_kb();
  }
  gaps.push_back({at, config_.extended_kb - at});
  return gaps;
}

uint32_t Xms::LargestFree() const {
  uint32_t largest = 0;
  for (const Gap& g : Gaps(nullptr)) largest = std::max(largest, g.size_kb);
  return largest;
}

// Counts fragmented space too: in the example at Gaps it gives 160 KB, while the largest single
// gap is 124 KB.
uint32_t Xms::TotalFree() const {
  uint32_t used = 0;
  for (const Block& b : blocks_)
    if (b.open) used += b.size_kb();
  return config_.extended_kb - used;
}

uint8_t Xms::QueryFree(Regs& r) {
  r.ax = static_cast<uint16_t>(LargestFree());
  r.dx = static_cast<uint16_t>(TotalFree());
  if (r.dx == 0) return kXmsNoMemory;
  r.set_bl(kXmsOk);
  return kXmsOk;
}

// Changes nothing until both a free slot and a gap are found. DX is the size in KB until the last
// step replaces it with the handle.
uint8_t Xms::Allocate(Regs& r) {
  auto slot = std::find_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return !b.open; });
  if (slot == blocks_.end()) return kXmsNoHandles;
  std::vector<Gap> gaps = Gaps(nullptr);
  const Gap* gap = FirstFit(gaps, r.dx);
  if (!gap) return kXmsNoMemory;
  slot->open = true;
  slot->locks = 0;
  slot->start_kb = gap->start_kb;
  slot->data.assign(size_t{r.dx} * 1024, 0);
  r.dx = static_cast<uint16_t>(slot - blocks_.begin() + 1);
  return kXmsOk;
}

uint8_t Xms::Free(Regs& r) {
  Block* b = Find(r.dx);
  if (!b) return kXmsInvalidHandle;
  // A lock has given the program an address, so the block must stay until it is unlocked.
  if (b->locks > 0) return kXmsLocked;
  *b = Block{};
  return kXmsOk;
}

// Turns one end of a move into either a linear address or a host pointer into a block. `source`
// only selects which error code is returned.
uint8_t Xms::Resolve(uint16_t handle, uint32_t offset, uint32_t length, bool source,
                     MoveEnd& end) {
  if (handle == 0) {
    end.linear = FarPtr::FromPacked(offset).Linear();
    return Memory::InRange(end.linear, length) ? kXmsOk : kXmsInvalidLength;
  }
  Block* b = Find(handle);
  if (!b) return source ? kXmsInvalidSourceHandle : kXmsInvalidDestHandle;
  if (offset > b->data.size()) return source ? kXmsInvalidSourceOffset : kXmsInvalidDestOffset;
  // The offset check above keeps this subtraction from wrapping. In a 1024-byte block, offset 1000
  // allows a length of 24 but not 26.
  if (length > b->data.size() - offset) return kXmsInvalidLength;
  end.in_block = true;
  end.native = b->data.data() + offset;
  return kXmsOk;
}

uint8_t Xms::Move(Regs& r) {
  // Counts down to an injected failure; a count of 0 means none is pending and is not decremented.
  if (fail_move_in_ && --fail_move_in_ == 0) return fail_move_error_;
  FarPtr rec{r.ds, r.si};
  Memory& mem = m_.mem();
  // The record must not wrap within its segment: offset FFF0h still fits, FFF1h does not.
  if (uint32_t{rec.off} + kMoveRecordBytes > 0x10000 ||
      !Memory::InRange(rec.Linear(), kMoveRecordBytes))
    return kXmsDriverError;
  uint32_t length = mem.Read32(rec + kMoveLength);
  if (length % 2 != 0) return kXmsInvalidLength;
  MoveEnd src, dst;
  uint8_t status =
      Resolve(mem.Read16(rec + kMoveSrcHandle), mem.Read32(rec + kMoveSrcOffset), length, true,
              src);
  if (status == kXmsOk)
    status = Resolve(mem.Read16(rec + kMoveDstHandle), mem.Read32(rec + kMoveDstOffset), length,
                     false, dst);
  // A zero length succeeds, but only after both ends have been checked.
  if (status != kXmsOk || length == 0) return status;
  // The driver reaches the HMA whatever the A20 line says, as a protected-mode copy does.
  bool a20 = mem.A20();
  mem.SetA20(true);
  bool ok = true;
  // Both ends may lie in the same block and overlap, which memmove allows.
  if (src.in_block && dst.in_block)
    std::memmove(dst.native, src.native, length);
  else if (src.in_block)
    ok = mem.Write(dst.linear, std::span<const uint8_t>(src.native, length));
  else if (dst.in_block)
    ok = mem.Read(src.linear, std::span<uint8_t>(dst.native, length));
  else
    ok = mem.Move(dst.linear, src.linear, length);
  // Reached on success and failure alike; a return placed between the two SetA20 calls would leave
  // the line changed.
  mem.SetA20(a20);
  return ok ? kXmsOk : kXmsDriverError;
}

uint8_t Xms::Lock(Regs& r) {
  Block* b = Find(r.dx);
  if (!b) return kXmsInvalidHandle;
  // The count is kept within the 8 bits that HandleInfo returns in BH.
  if (b->locks == 0xFF) return kXmsLockOverflow;
  ++b->locks;
  // The address follows from the accounting position: a block at 64 KB lies 10000h above the base.
  // DX gets the high word and BX the low one.
  uint32_t linear = kExtendedBase + b->start_kb * 1024;
  r.dx = static_cast<uint16_t>(linear >> 16);
  r.bx = static_cast<uint16_t>(linear);
  return kXmsOk;
}

uint8_t Xms::Unlock(Regs& r) {
  Block* b = Find(r.dx);
  if (!b) return kXmsInvalidHandle;
  if (b->locks == 0) return kXmsNotLocked;
  --b->locks;
  return kXmsOk;
}

uint8_t Xms::HandleInfo(Regs& r) {
  Block* b = Find(r.dx);
  if (!b) return kXmsInvalidHandle;
  r.set_bh(b->locks);
  r.set_bl(static_cast<uint8_t>(
      std::count_if(blocks_.begin(), blocks_.end(), [](const Block& x) { return !x.open; })));
  r.dx = static_cast<uint16_t>(b->size_kb());
  return kXmsOk;
}

uint8_t Xms::Reallocate(Regs& r) {
  Block* b = Find(r.dx);
  if (!b) return kXmsInvalidHandle;
  if (b->locks > 0) return kXmsLocked;
  // The block's own range counts as free, so one at 0 whose neighbour starts at 100 can grow to
  // 100 KB in place. If no gap fits, the block is left as it was.
  if (r.bx > b->size_kb()) {
    std::vector<Gap> gaps = Gaps(b);  // the block may move; its bytes come along
    const Gap* gap = FirstFit(gaps, r.bx);
    if (!gap) return kXmsNoMemory;
    b->start_kb = gap->start_kb;
  }
  // The bytes belong to the block and not to its address, so a new start needs no copy. Growth is
  // zero-filled, and shrinking cuts the end off.
  b->data.resize(size_t{r.bx} * 1024, 0);
  return kXmsOk;
}

uint8_t Xms::RequestUmb(Regs& r) {
  uint16_t largest = 0;
  for (size_t i = 0; i < umbs_.size(); ++i) {
    Umb& u = umbs_[i];
    if (u.used) continue;
    // A request for 0 paragraphs matches nothing and ends as a query for the largest free block.
    if (r.dx > 0 && u.paragraphs >= r.dx) {
      // Splits off the rest: asking for 40h of 100h paragraphs at C800h returns C800h and leaves
      // C0h free at C840h.
      if (u.paragraphs > r.dx)
        umbs_.insert(umbs_.begin() + i + 1,
                     Umb{uint16_t(u.segment + r.dx), uint16_t(u.paragraphs - r.dx), false});
      // Indexes the list again because the insertion may have moved its elements, leaving `u`
      // dangling.
      umbs_[i].paragraphs = r.dx;
      umbs_[i].used = true;
      r.bx = umbs_[i].segment;
      return kXmsOk;
    }
    largest = std::max(largest, u.paragraphs);
  }
  r.dx = largest;
  return largest > 0 ? kXmsSmallerUmb : kXmsNoUmbs;
}

// Only the exact start segment of a block in use is accepted.
uint8_t Xms::ReleaseUmb(Regs& r) {
  auto it = std::find_if(umbs_.begin(), umbs_.end(),
                         [&](const Umb& u) { return u.used && u.segment == r.dx; });
  if (it == umbs_.end()) return kXmsInvalidUmb;
  it->used = false;
  // Join free neighbours again so that a later request can have the whole area.
  for (size_t i = 0; i + 1 < umbs_.size();) {
    Umb& a = umbs_[i];
    const Umb& b = umbs_[i + 1];
    if (!a.used && !b.used && uint32_t{a.segment} + a.paragraphs == b.segment) {
      a.paragraphs = static_cast<uint16_t>(a.paragraphs + b.paragraphs);
      umbs_.erase(umbs_.begin() + i + 1);
    } else {
      ++i;
    }
  }
  return kXmsOk;
}

}  // namespace platform
