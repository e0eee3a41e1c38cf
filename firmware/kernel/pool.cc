/*
 * Keeps the page data between host and line in a ring of memory from base to top, as a chain of
 * blocks with a header in front of their data. Each side has a cursor; the direction decides which
 * of them creates blocks and which follows, and the follower frees space by moving its block's
 * header up behind what it has used. The line side works in pairs: a Get call offers one unbroken
 * piece, and the matching Done call moves the pointer on. The transmit and receive line rings at
 * the end use the same pairs. Changes to the shared state run under Masked.
 */
#include "firmware/kernel/pool.h"

#include <algorithm>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/pump_driver.h"

namespace firmware::kernel {

namespace {
constexpr uint16_t kLineCreateGuard = 0x100, kHostCreateGuard = 0x40;  // paragraphs below top
constexpr uint32_t kBaseHoldBack = 2048;
constexpr uint16_t kFramesParagraphs = 64;  // one 1 KB frame
constexpr uint16_t kRxWaitTicks = 50;
constexpr uint16_t kBlockUnitKb = 2;  // the host counts free space in its 2048-byte blocks

uint32_t Lin(uint16_t paragraph) { return uint32_t{paragraph} << 4; }
uint32_t Header(uint16_t block, HeaderField f) { return Lin(block) + f; }

// A pointer moved on by n bytes; past the top it continues at the base.
Addr20 Advance(const Kernel& k, Addr20 p, uint32_t n) {
  // Wraps once, so n must be smaller than the pool. An address exactly at the top already becomes
  // the base.
  uint32_t a = p.Linear() + n;
  if (a >= Lin(k.pool.top)) a = a - Lin(k.pool.top) + Lin(k.pool.base);
  return Addr20::FromLinear(a);
}

uint16_t Size(const Kernel& k) { return static_cast<uint16_t>(k.pool.top - k.pool.base); }

// The zero fill leaves the block without a successor and with a row count of 0. Data end equal to
// data start marks it as empty.
void InitHeader(Kernel& k, uint16_t block, uint16_t prev, uint8_t sequence) {
  k.mem.Fill(Lin(block), 0, kHeaderBytes);
  uint16_t start = static_cast<uint16_t>(block + kHeaderParagraphs);
  SetHeaderWord(k, block, kHdPrev, prev);
  // Only the resolution flag is carried; the reset count and the last mark never are.
  SetHeaderByte(k, block, kHdFlags, k.pool.block_flag ? kFlagStandard : 0);
  SetHeaderByte(k, block, kHdSequence, sequence);
  SetHeaderWord(k, block, kHdDataStart, start);
  Addr20 end = Addr20::FromLinear(Lin(start));
  SetHeaderWord(k, block, kHdEndLo, end.lo);
  SetHeaderWord(k, block, kHdEndHi, end.hi);
}

// A new block after `after`, for the creating side; returns its paragraph.
uint16_t CreateAfter(Kernel& k, uint16_t after, uint16_t guard) {
  uint32_t end = DataEnd(k, after).Linear();
  // Headers start on a paragraph, so the end is rounded up: 12345h gives paragraph 1235h. A block
  // that would start within the guard below the top goes to the base instead.
  uint32_t par = (end + 15) >> 4;
  if (par >= static_cast<uint32_t>(k.pool.top - guard)) par = k.pool.base;
  uint16_t block = PoolCheckSegment(k, static_cast<uint16_t>(par));
  SetHeaderWord(k, after, kHdNext, block);
  // The sequence number is one byte and runs from 255 on to 0.
  InitHeader(k, block, after, static_cast<uint8_t>(HeaderByte(k, after, kHdSequence) + 1));
  return block;
}

// Moves a following cursor on to the next block; no next block resets the pool.
void Follow(Kernel& k, PoolCursor& c) {
  uint16_t next = HeaderWord(k, c.block, kHdNext);
  if (!next) {
    PoolReset(k);
    return;
  }
  next = PoolCheckSegment(k, next);
  // The block left behind drops out of the chain, so its space counts as free.
  SetHeaderWord(k, next, kHdPrev, 0);
  c.block = next;
  c.ptr = Addr20::FromLinear(Lin(HeaderWord(k, next, kHdDataStart)));
}

// Bytes from `from` up to `limit`, or up to the top when `limit` lies below `from`.
uint32_t BytesUpTo(const Kernel& k, uint32_t from, uint32_t limit) {
  return limit < from ? Lin(k.pool.top) - from : limit - from;
}

// Splits a linear address into an offset of 0 to 15 and a paragraph.
RingPiece Piece(uint32_t linear, uint16_t count) {
  return {static_cast<uint16_t>(linear & 15), static_cast<uint16_t>(linear >> 4), count};
}
}  // namespace

uint16_t HeaderWord(Kernel& k, uint16_t block, HeaderField f) { return k.mem.Read16(Header(block, f)); }
void SetHeaderWord(Kernel& k, uint16_t block, HeaderField f, uint16_t v) {
  k.mem.Write16(Header(block, f), v);
}
uint8_t HeaderByte(Kernel& k, uint16_t block, HeaderField f) { return k.mem.Read8(Header(block, f)); }
void SetHeaderByte(Kernel& k, uint16_t block, HeaderField f, uint8_t v) {
  k.mem.Write8(Header(block, f), v);
}
Addr20 DataEnd(Kernel& k, uint16_t block) {
  return {HeaderWord(k, block, kHdEndLo), HeaderWord(k, block, kHdEndHi)};
}

void PoolInit(Kernel& k, uint16_t base, uint16_t top) {
  k.pool.base = base;
  k.pool.top = top;
  PoolReset(k);
}

// Leaves one empty block at the base with both cursors on it; the direction and the page's row
// count are not touched.
void PoolReset(Kernel& k) {
  Masked masked(k);
  PoolState& p = k.pool;
  // The count keeps to seven bits and goes from 127 back to 0.
  p.reset_count = static_cast<uint8_t>((p.reset_count + 1) & 0x7F);
  InitHeader(k, p.base, 0, 1);
  Addr20 start = Addr20::FromLinear(Lin(static_cast<uint16_t>(p.base + kHeaderParagraphs)));
  p.line = {p.base, start};
  p.host = {p.base, start};
  p.host_size = 0;
}

uint16_t PoolCheckSegment(Kernel& k, uint16_t paragraph) {
  // The top itself passes the check; one paragraph further stops the kernel.
  if (paragraph < k.pool.base || paragraph > k.pool.top) FatalStop(k, kStopSegment);
  return paragraph;
}

bool PoolBlockEmpty(Kernel& k, uint16_t block) {
  return DataEnd(k, block).Linear() == Lin(HeaderWord(k, block, kHdDataStart));
}

// When receiving, the host's own block is drained once the host pointer has reached the data end,
// even though the block still spans data.
bool PoolBlockDrained(Kernel& k, uint16_t block) {
  if (k.pool.direction == PoolDirection::kReceive && block == k.pool.host.block)
    return k.pool.host.ptr.Linear() == DataEnd(k, block).Linear();
  return PoolBlockEmpty(k, block);
}

void PoolLineNextBlock(Kernel& k) {
  Masked masked(k);
  PoolState& p = k.pool;
  if (p.direction == PoolDirection::kReceive) {
    // The row count belongs to the block being closed, so it is stored before the cursor moves on.
    SetHeaderWord(k, p.line.block, kHdRows, p.page_rows);
    uint16_t block = CreateAfter(k, p.line.block, kLineCreateGuard);
    p.line = {block, Addr20::FromLinear(Lin(HeaderWord(k, block, kHdDataStart)))};
  } else {
    Follow(k, p.line);
  }
  if (k.fax.block_window_reset) k.fax.block_window_reset();
}

uint16_t PoolHostNextBlock(Kernel& k) {
  Masked masked(k);
  PoolState& p = k.pool;
  // Read before the cursor leaves the block, or the count returned would be that of the next one.
  uint16_t rows = HeaderWord(k, p.host.block, kHdRows);
  if (p.direction == PoolDirection::kReceive) {
    // Has to be asked before Follow: without a next block the pool is reset, and the host then
    // stands on a fresh block with no size to read.
    bool had_next = HeaderWord(k, p.host.block, kHdNext) != 0;
    Follow(k, p.host);
    p.host_size = had_next ? k.mem.Read32(Header(p.host.block, kHdSize)) : 0;
  } else {
    uint16_t block = CreateAfter(k, p.host.block, kHostCreateGuard);
    p.host = {block, Addr20::FromLinear(Lin(HeaderWord(k, block, kHdDataStart)))};
  }
  return rows;
}

uint16_t PoolFreeKb(Kernel& k) {
  const PoolState& p = k.pool;
  bool send = p.direction == PoolDirection::kSend;
  const PoolCursor& creator = send ? p.host : p.line;
  const PoolCursor& follower = send ? p.line : p.host;
  // From the creator's pointer round to the follower's header. With a pool of 4096 paragraphs and
  // the creator 64 above the follower, d is -64, then 4032, which is 63 KB.
  int32_t d = int32_t{follower.block} - int32_t{creator.ptr.Paragraph()};
  if (d < 0) d += Size(k);
  return static_cast<uint16_t>(d / 64);
}

uint32_t PoolHostWritable(Kernel& k) {
  const PoolState& p = k.pool;
  uint32_t n = BytesUpTo(k, p.host.ptr.Linear(), Lin(p.line.block));
  // With the line block at the base, data up to the top would carry the host pointer round onto
  // that block. The hold-back stops it short of the top.
  if (p.line.block < p.base + kHeaderParagraphs) n = n < kBaseHoldBack ? 0 : n - kBaseHoldBack;
  return n;
}

uint32_t PoolHostReadable(Kernel& k) {
  const PoolState& p = k.pool;
  return BytesUpTo(k, p.host.ptr.Linear(), DataEnd(k, p.host.block).Linear());
}

Addr20 PoolFrameAddress(Kernel& k, const PoolCursor& c, uint16_t frame) {
  // The header's row field serves as the number of the frame at the data start. With data at 2000h
  // and first frame 3, frame 5 lies two frames on, at 2080h.
  int32_t par = int32_t{HeaderWord(k, c.block, kHdDataStart)} +
                (int32_t{frame} - int32_t{HeaderWord(k, c.block, kHdRows)}) * kFramesParagraphs;
  if (par >= k.pool.top) par -= Size(k);
  return Addr20::FromLinear(Lin(static_cast<uint16_t>(par)));
}

// Frees what the cursor has used by writing the header again further up, closer to the remaining
// data.
void PoolReleaseConsumed(Kernel& k, PoolCursor& c, uint16_t first_outstanding) {
  Masked masked(k);
  PoolState& p = k.pool;
  uint16_t old = c.block;
  // Noted before c.block changes: if both cursors stand on this block, both must follow the
  // header.
  bool shared = p.line.block == p.host.block;
  uint16_t fresh;
  uint32_t copy;
  if (!(k.status[0] & kModeBlockTransfer)) {
    SetHeaderWord(k, old, kHdPrev, 0);
    SetHeaderWord(k, old, kHdReleased, 0);
    // Outside block transfer the header goes two paragraphs below the pointer's, and only its
    // first 16 bytes move. Below the base it takes the pool's last paragraph.
    int32_t par = int32_t{c.ptr.Paragraph()} - 2;
    fresh = PoolCheckSegment(k, static_cast<uint16_t>(par < p.base ? p.top - 1 : par));
    copy = 16;
  } else {
    uint16_t n = first_outstanding;
    if (p.direction == PoolDirection::kReceive && &c == &p.host) {
      // For the host the first frame still needed follows from its pointer: whole frames passed
      // since the data start, added to the number of the first one.
      int32_t d = int32_t{c.ptr.Paragraph()} - int32_t{HeaderWord(k, old, kHdDataStart)};
      if (d < 0) d += Size(k);
      n = static_cast<uint16_t>(d / kFramesParagraphs + HeaderWord(k, old, kHdRows));
    }
    // Numbers from FFF0h up release nothing and leave the header where it is.
    if (n >= 0xFFF0) return;
    uint16_t data = PoolCheckSegment(k, PoolFrameAddress(k, c, n).Paragraph());
    SetHeaderWord(k, old, kHdRows, n);
    SetHeaderWord(k, old, kHdDataStart, data);
    // Data that starts too close to the base leaves no room for a header in front, so the header
    // goes to the end of the pool.
    fresh = data < p.base + kHeaderParagraphs ? static_cast<uint16_t>(p.top - kHeaderParagraphs)
                                              : static_cast<uint16_t>(data - kHeaderParagraphs);
    SetHeaderWord(k, old, kHdPrev, 0);
    copy = kHeaderBytes;
  }
  if (fresh != old) {
    uint8_t head[kHeaderBytes];
    // Old and new place can overlap, so the header is read out in full before it is written.
    k.mem.Read(Lin(old), std::span<uint8_t>(head, copy));
    k.mem.Write(Lin(fresh), std::span<const uint8_t>(head, copy));
  }
  c.block = fresh;
  if (shared) p.line.block = p.host.block = fresh;
  // The next block's back link still names the old place and has to be set to the new one.
  if (uint16_t next = HeaderWord(k, fresh, kHdNext)) SetHeaderWord(k, next, kHdPrev, fresh);
}

void PoolStatusRefresh(Kernel& k) {
  Masked masked(k);
  const PoolState& p = k.pool;
  uint16_t host = p.host.block;
  uint8_t& mode = k.status[0];
  mode = static_cast<uint8_t>(mode & ~(kModeDrained | kModeBlockFlag));
  if (PoolBlockDrained(k, host)) mode |= kModeDrained;
  if (HeaderByte(k, host, kHdFlags) & kFlagStandard) mode |= kModeBlockFlag;
  k.status[kStSequence] = HeaderByte(k, host, kHdSequence);
  // The status byte holds whole 2 KB units and stops at 255.
  k.status[kStFree] = static_cast<uint8_t>(std::min(PoolFreeKb(k) / kBlockUnitKb, 255));
  // Blocks in use: those behind the host block, the host block and those after it.
  const int kMaxBlocks = Size(k) / kHeaderParagraphs + 1;
  int count = 0;
  for (uint16_t b = host; b && count < kMaxBlocks; b = HeaderWord(k, b, kHdPrev)) ++count;
  // Both walks count the host block, so one is taken off. With two blocks behind and one after, 3
  // - 1 + 2 = 4, or 3 if the last is drained.
  --count;
  uint16_t last = host;
  for (uint16_t b = host, n = 0; b && n < kMaxBlocks; b = HeaderWord(k, b, kHdNext), ++n) {
    ++count;
    last = b;
  }
  if (PoolBlockDrained(k, last)) --count;
  k.status[kStBlocks] = static_cast<uint8_t>(std::clamp(count, 0, 255));
}

void PoolHostTransferDone(Kernel& k, uint16_t granted) {
  Masked masked(k);
  PoolState& p = k.pool;
  p.host.ptr = Advance(k, p.host.ptr, granted);
  if (p.direction == PoolDirection::kReceive) {
    PoolReleaseConsumed(k, p.host);
  } else {
    // When sending, the data end moves with the host pointer; this is what lets the line see the
    // new bytes.
    SetHeaderWord(k, p.host.block, kHdEndLo, p.host.ptr.lo);
    SetHeaderWord(k, p.host.block, kHdEndHi, p.host.ptr.hi);
  }
}

void PoolMarkLast(Kernel& k) {
  Masked masked(k);
  uint16_t b = k.pool.host.block;
  SetHeaderByte(k, b, kHdFlags, static_cast<uint8_t>(HeaderByte(k, b, kHdFlags) | kFlagLast));
  uint16_t prev = HeaderWord(k, b, kHdPrev);
  // If the host has already moved on to an empty block, the page's last data is in the one before,
  // and the line must find the mark there.
  if (PoolBlockEmpty(k, b) && prev) {
    prev = PoolCheckSegment(k, prev);
    SetHeaderByte(k, prev, kHdFlags, static_cast<uint8_t>(HeaderByte(k, prev, kHdFlags) | kFlagLast));
  }
}

void PoolClearLast(Kernel& k) {
  Masked masked(k);
  const int most = Size(k) / kHeaderParagraphs + 1;  // a damaged chain cannot loop
  for (uint16_t b = k.pool.line.block, n = 0; b && n < most; b = HeaderWord(k, b, kHdNext), ++n)
    SetHeaderByte(k, b, kHdFlags, static_cast<uint8_t>(HeaderByte(k, b, kHdFlags) & ~kFlagLast));
}

void PoolSetBlockFlag(Kernel& k, bool standard) {
  Masked masked(k);
  // Kept in the pool state as well, so that blocks created later take it over.
  k.pool.block_flag = standard;
  uint16_t b = k.pool.host.block;
  uint8_t f = HeaderByte(k, b, kHdFlags);
  SetHeaderByte(k, b, kHdFlags, static_cast<uint8_t>(standard ? f | kFlagStandard : f & ~kFlagStandard));
}

// --- line side

RingPiece PoolWriteGet(Kernel& k, uint16_t limit) {
  Masked masked(k);
  const PoolState& p = k.pool;
  uint32_t ptr = p.line.ptr.Linear(), hdr = Lin(p.host.block);
  // A pointer inside the host header means received data has run over it. Exactly at the header is
  // allowed and gives a count of 0.
  if (ptr > hdr && ptr < hdr + 16) FatalStop(k, kStopWriteGet);
  uint32_t n = std::min<uint32_t>(limit, BytesUpTo(k, ptr, hdr));
  return Piece(ptr, static_cast<uint16_t>(n));
}

void PoolWriteDone(Kernel& k, uint16_t n) {
  Masked masked(k);
  PoolState& p = k.pool;
  p.line.ptr = Advance(k, p.line.ptr, n);
  SetHeaderWord(k, p.line.block, kHdEndLo, p.line.ptr.lo);
  SetHeaderWord(k, p.line.block, kHdEndHi, p.line.ptr.hi);
}

RingPiece PoolReadGet(Kernel& k, uint16_t limit) {
  Masked masked(k);
  const PoolState& p = k.pool;
  uint32_t ptr = p.line.ptr.Linear();
  uint32_t n = std::min<uint32_t>(limit, BytesUpTo(k, ptr, DataEnd(k, p.line.block).Linear()));
  // Nothing to read has two meanings: with a next block or the last mark no more can come, and the
  // end value is returned; otherwise 0 tells the caller to wait.
  if (n == 0 && (HeaderWord(k, p.line.block, kHdNext) ||
                 (HeaderByte(k, p.line.block, kHdFlags) & kFlagLast)))
    n = kPageDataEnded;
  return Piece(ptr, static_cast<uint16_t>(n));
}

void PoolReadDone(Kernel& k, uint16_t n) {
  Masked masked(k);
  PoolState& p = k.pool;
  p.line.ptr = Advance(k, p.line.ptr, n);
  // The header moves up only when the row count is a multiple of 8, so the space is given back in
  // steps.
  if (p.page_rows % 8 == 0) PoolReleaseConsumed(k, p.line);
}

RingPiece TxRingGet(Kernel& k, uint16_t limit) {
  uint16_t n;
  {
    Masked masked(k);
    // One byte stays free, so that a full ring does not look empty: with equal indexes the free
    // count is the ring size less one.
    uint16_t free = static_cast<uint16_t>((k.tx_read - k.tx_write - 1) & (kTxRingSize - 1));
    n = std::min<uint16_t>({limit, free, static_cast<uint16_t>(kTxRingSize - k.tx_write)});
  }
  // A full ring is the sign to start sending. Moving the step to 3 first keeps the start from
  // happening again on the next full ring.
  if (n == 0 && k.page_step == 2) {
    k.page_step = 3;
    PumpStartModulator(k);
  }
  return Piece(kTxRingAt + k.tx_write, n);
}

void TxRingDone(Kernel& k, uint16_t n) {
  Masked masked(k);
  uint32_t w = uint32_t{k.tx_write} + n;
  // Landing exactly on the ring's end is right and wraps to 0; going past it means more was
  // written than the Get call offered.
  if (w > kTxRingSize) FatalStop(k, kStopTxRing);
  k.tx_write = static_cast<uint16_t>(w & (kTxRingSize - 1));
}

RingPiece RxRingGet(Kernel& k, uint16_t limit) {
  auto waiting = [&k] {
    Masked masked(k);
    uint16_t w = static_cast<uint16_t>((k.rx_write - k.rx_read) & (kRxRingSize - 1));
    // Bytes beyond the wrap are left for the next call.
    return std::min<uint16_t>(w, static_cast<uint16_t>(kRxRingSize - k.rx_read));
  };
  uint16_t n = waiting();
  // An empty ring gets 50 ticks to bring something. If the wait fails or the ring is still empty
  // after it, the caller gets the end of the page data, which is how a page without an RTC ends.
  if (n == 0) {
    SetTimer(k, kTmRxRing, kRxWaitTicks);
    // The ring fills in the pump's interrupt handler; the timer runs down on the tick.
    if (!WaitUntil(k, 0xFFFF, [&] { return waiting() != 0 || !TimerRunning(k, kTmRxRing); },
                   Recheck::kEvent) ||
        (n = waiting()) == 0)
      return Piece(kRxRingAt + k.rx_read, kPageDataEnded);
  }
  return Piece(kRxRingAt + k.rx_read, std::min(n, limit));
}

void RxRingDone(Kernel& k, uint16_t n) {
  Masked masked(k);
  uint32_t r = uint32_t{k.rx_read} + n;
  if (r > kRxRingSize) FatalStop(k, kStopRxRing);
  k.rx_read = static_cast<uint16_t>(r & (kRxRingSize - 1));
}

}  // namespace firmware::kernel
