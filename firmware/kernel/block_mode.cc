#include "firmware/kernel/block_mode.h"

#include <algorithm>
#include <array>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/pump_ops.h"

namespace firmware::kernel {

namespace {

constexpr uint8_t kTypeDescriptor = 0x81, kTypeData = 0x83, kTypeOther = 0x85;
constexpr uint16_t kHeaderBytes8 = 8, kCheckBytes = 4;
constexpr uint16_t kDescriptorCopies = 3 * kDescriptorBytes;  // read before the majority test
constexpr uint16_t kDescriptorFill = kBlockFrameBytes - 4 * kDescriptorBytes;
constexpr uint16_t kFrameParagraphs = kBlockFrameBytes / 16;
constexpr uint8_t kPreamble = 25, kPreambleFast = 50, kPostamble = 25;
constexpr uint16_t kOnesToHunt = 80, kOnesToHuntFast = 144;
constexpr uint8_t kHunts = 4;
// A hunt that has taken this many bits without the burst start fails too: a peer that keeps
// its carrier up with anything else cannot hold the receiver.
constexpr uint32_t kHuntBits = 65536;
constexpr uint8_t kScoreDamaged = 3, kScoreDescriptor = 40;
constexpr uint16_t kTxDrainTicks = 512, kTxEndTicks = 100, kCarrierEndTicks = 670,
                   kResponseTicks = 600, kRingStallTicks = 1000, kHeldWait = 500;
constexpr uint8_t kResultPoolFull = 92, kResultBurstLost = 93;
constexpr uint32_t kLastAllowed = kFrameSpecial - 1;  // the highest frame number a size may need

constexpr std::array<uint16_t, 256> kCrcTable = [] {
  std::array<uint16_t, 256> t{};
  for (uint16_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}();

uint16_t Op(Kernel& k, PumpOp op, uint16_t a = 0, uint16_t b = 0) { return PumpOpCall(k, op, a, b); }

uint32_t Lin(uint16_t paragraph) { return uint32_t{paragraph} << 4; }

// A board address inside the pool, past the top continuing at the base.
uint32_t PoolWrap(const Kernel& k, uint32_t a) {
  return a >= Lin(k.pool.top) ? a - Lin(k.pool.top) + Lin(k.pool.base) : a;
}

// Paragraphs from `from` forward around the pool to `to`.
int32_t Ahead(const Kernel& k, uint16_t from, uint16_t to) {
  int32_t d = int32_t{to} - int32_t{from};
  if (d < 0) d += k.pool.top - k.pool.base;
  return d;
}

bool FastRate(const Kernel& k) {
  const uint8_t field = k.session.dcs[1] & 0x3C;
  return field == 0x20 || field == 0x24 || field == 0x28 || field == 0x2C;  // V.17 and V.33
}

void SetFrames(Kernel& k, uint16_t v) {
  k.pool.page_rows = v;
  k.status[kStFrames] = static_cast<uint8_t>(v);
  k.status[kStFrames + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t TransferSize(Kernel& k, uint16_t block) { return k.mem.Read32(Lin(block) + kHdSize); }

// --- the window

void MarkBeyondNeeded(BlockState& b) {
  for (uint16_t& n : b.window)
    if (!FrameSpecial(n) && int32_t{n} > b.needed) n = kFrameNone;
}

void RemoveSlot(BlockState& b, int i) {
  for (size_t j = static_cast<size_t>(i); j + 1 < kWindowSlots; ++j) {
    b.window[j] = b.window[j + 1];
    b.sends[j] = b.sends[j + 1];
  }
  b.window[kWindowSlots - 1] = FrameSpecial(b.next) ? kFrameNone : b.next;
  b.sends[kWindowSlots - 1] = b.next_sends;
  b.next_sends = 0;
}

void NextNumber(BlockState& b) {
  if (!FrameSpecial(b.next)) ++b.next;
}

// The lowest data frame the receiver still waits for; L + 1 when none.
int32_t FirstOutstanding(const BlockState& b) {
  int32_t low = std::min<int32_t>(b.next, b.last + 1);
  for (uint16_t n : b.window)
    if (!FrameSpecial(n)) low = std::min<int32_t>(low, n);
  return low;
}

// The receiver's data end after the frames up to `first` - 1 are all in: the host may read
// them. The last frame's pad is taken off, so the block ends at the exact size.
void ReceiverDataEnd(Kernel& k, int32_t first) {
  BlockState& b = k.block;
  PoolState& p = k.pool;
  const int32_t held = HeaderWord(k, p.line.block, kHdRows);
  if (first <= held || first > b.last + 1) return;
  uint32_t end = PoolWrap(k, PoolFrameAddress(k, p.line, static_cast<uint16_t>(first - 1)).Linear() +
                                 kBlockFrameBytes);
  if (first - 1 == b.last) {
    // Pulled back to the exact size; below the base it continues at the top.
    end = end - b.pad < Lin(p.base) ? end - b.pad + Lin(p.top) - Lin(p.base) : end - b.pad;
    b.pad = 0;
    SetFrames(k, 0);
  }
  const Addr20 e = Addr20::FromLinear(end);
  SetHeaderWord(k, p.line.block, kHdEndLo, e.lo);
  SetHeaderWord(k, p.line.block, kHdEndHi, e.hi);
}

// --- bytes on the line

// One byte into the transmit ring; a full ring starts the modulator and waits for the pump.
bool PutByte(Kernel& k, uint8_t v) {
  for (;;) {
    {
      Masked masked(k);
      if (((k.tx_read - k.tx_write - 1) & (kTxRingSize - 1)) != 0) {
        k.mem.Write8(kTxRingAt + k.tx_write, v);
        k.tx_write = static_cast<uint16_t>((k.tx_write + 1) & (kTxRingSize - 1));
        return true;
      }
    }
    if (k.page_step == 2) {
      k.page_step = 3;
      PumpStartModulator(k);
    }
    const uint16_t read = k.tx_read;
    if (!WaitUntil(k, kRingStallTicks, [&] { return k.tx_read != read || k.stop; }, Recheck::kEvent) || k.stop)
      return false;
  }
}

bool PutCrc(Kernel& k, uint8_t v) {
  k.block.crc = BlockCrc(k.block.crc, v);
  return PutByte(k, v);
}

bool GetBit(Kernel& k, uint8_t& bit) {
  BlockState& b = k.block;
  if (b.bit_count == 0) {
    RingPiece p = RxRingGet(k, 1);
    if (p.count == kPageDataEnded || p.count == 0) {
      b.timed_out = true;
      return false;
    }
    b.bits = k.mem.Read8(Lin(p.paragraph) + p.offset);
    RxRingDone(k, 1);
    b.bit_count = 8;
  }
  bit = b.bits & 1;
  b.bits = static_cast<uint8_t>(b.bits >> 1);
  --b.bit_count;
  return true;
}

// Bytes are put together least significant bit first from consecutive bits, wherever the
// ring's bytes begin.
bool GetByte(Kernel& k, uint8_t& v) {
  v = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = 0;
    if (!GetBit(k, bit)) return false;
    v = static_cast<uint8_t>(v | (bit << i));
  }
  return true;
}

bool GetCrc(Kernel& k, uint8_t& v) {
  if (!GetByte(k, v)) return false;
  k.block.crc = BlockCrc(k.block.crc, v);
  return true;
}

bool Skip(Kernel& k, uint16_t n) {
  uint8_t v = 0;
  for (uint16_t i = 0; i < n; ++i)
    if (!GetByte(k, v)) return false;
  return true;
}

// Reads `n` bytes into board memory at `at` (in the pool, wrapping at its top).
bool GetInto(Kernel& k, uint32_t at, uint16_t n, bool crc) {
  uint8_t v = 0;
  for (uint16_t i = 0; i < n; ++i) {
    if (!(crc ? GetCrc(k, v) : GetByte(k, v))) return false;
    k.mem.Write8(PoolWrap(k, at + i), v);
  }
  return true;
}

// 4 check bytes against the CRC: the number of mismatches (4 when the ring ran dry).
int CheckMismatches(Kernel& k) {
  const uint16_t c = k.block.crc;
  const uint8_t want[kCheckBytes] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                     static_cast<uint8_t>(~c), static_cast<uint8_t>(~c >> 8)};
  int bad = 0;
  for (uint8_t w : want) {
    uint8_t v = 0;
    if (!GetByte(k, v)) return kCheckBytes;
    bad += v != w;
  }
  return bad;
}

// --- sending

// Whether the host has written frame n's bytes: it has moved on, or the block holds them.
bool FrameHeld(Kernel& k, uint16_t n) {
  const PoolState& p = k.pool;
  if (FrameSpecial(n)) return true;
  const uint16_t blk = p.line.block;
  const uint32_t first = HeaderWord(k, blk, kHdRows);
  if (n < first) return false;  // its bytes were given back to the host
  if (p.line.block != p.host.block) return true;
  const uint32_t size = TransferSize(k, blk);
  const uint32_t want = std::min<uint32_t>(size, (uint32_t{n} + 1) * kBlockFrameBytes) - first * kBlockFrameBytes;
  const uint32_t start = Lin(HeaderWord(k, blk, kHdDataStart)), end = DataEnd(k, blk).Linear();
  const uint32_t have = end >= start ? end - start : end + Lin(p.top) - start - Lin(p.base);
  return have >= want;
}

bool SendFrame(Kernel& k, uint16_t n) {
  const uint8_t type = n == kFrameDescriptor ? kTypeDescriptor : FrameSpecial(n) ? kTypeOther : kTypeData;
  const uint8_t head[4] = {type, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  k.block.crc = 0;
  for (uint8_t v : head)
    if (!PutCrc(k, v)) return false;
  for (uint8_t v : head)
    if (!PutCrc(k, static_cast<uint8_t>(~v))) return false;
  if (type == kTypeData) {
    const uint32_t at = PoolFrameAddress(k, k.pool.line, n).Linear();
    for (uint16_t i = 0; i < kBlockFrameBytes; ++i)
      if (!PutCrc(k, k.mem.Read8(PoolWrap(k, at + i)))) return false;
  } else if (type == kTypeDescriptor) {
    const uint32_t at = Lin(k.pool.line.block) + kHdName;
    for (int copy = 0; copy < 4; ++copy)
      for (uint16_t i = 0; i < kDescriptorBytes; ++i)
        if (!PutCrc(k, k.mem.Read8(at + i))) return false;
    for (uint16_t i = 0; i < kDescriptorFill; ++i)
      if (!PutCrc(k, 0)) return false;
  }
  const uint16_t c = k.block.crc;
  const uint8_t check[kCheckBytes] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                      static_cast<uint8_t>(~c), static_cast<uint8_t>(~c >> 8)};
  for (uint8_t v : check)
    if (!PutByte(k, v)) return false;
  return true;
}

bool SendBurst(Kernel& k) {
  BlockState& b = k.block;
  if (!PutByte(k, 0)) return false;
  for (int i = 0; i < (FastRate(k) ? kPreambleFast : kPreamble); ++i)
    if (!PutByte(k, 0xFF)) return false;
  if (!PutByte(k, 0)) return false;
  for (size_t i = 0; i < kBurstFrames; ++i) {
    uint16_t n = b.window[i];
    // A frame the host has not written yet goes next time; its slot carries nothing now.
    if (!FrameHeld(k, n)) n = kFrameNone;
    else if (++b.sends[i] > 1) BlockCountRetransmission(k);
    if (!SendFrame(k, n)) return false;
    if (FrameSpecial(n)) SetFrames(k, 0);
    SetFrames(k, static_cast<uint16_t>(k.pool.page_rows + 1));
  }
  for (int i = 0; i < kPostamble; ++i)
    if (!PutByte(k, 0xFF)) return false;
  return true;
}

// --- receiving

bool HuntBurstStart(Kernel& k) {
  const uint16_t ones_needed = FastRate(k) ? kOnesToHuntFast : kOnesToHunt;
  for (uint8_t hunt = 0; hunt < kHunts; ++hunt) {
    uint16_t ones = 0, zeros = 0;
    bool preamble = false;
    uint8_t bit = 0;
    for (uint32_t taken = 0; taken < kHuntBits && GetBit(k, bit); ++taken) {
      if (!preamble) {
        ones = bit ? static_cast<uint16_t>(ones + 1) : 0;
        preamble = ones >= ones_needed;
      } else if (bit) {
        zeros = 0;
      } else if (++zeros == 8) {
        k.block.timed_out = false;
        return true;
      }
    }
    if (k.stop) return false;
  }
  return false;
}

// Whether data frame n lies wholly in the room the receiver may write: from its block's
// data start up to the host's block header.
bool FrameFits(Kernel& k, uint16_t n) {
  const PoolState& p = k.pool;
  const int32_t held = HeaderWord(k, p.line.block, kHdRows);
  if (n < held) return false;
  const uint16_t start = HeaderWord(k, p.line.block, kHdDataStart);
  const int32_t room = p.host.block == p.line.block ? (p.top - p.base) - kHeaderParagraphs
                                                    : Ahead(k, start, p.host.block);
  return (int32_t{n} - held + 1) * kFrameParagraphs <= room;
}

uint16_t Damaged(Kernel& k) {
  BlockCountRetransmission(k);
  return kFrameDamaged;
}

// The majority of the descriptor's copies (copies 1-3 read into the header at +16, +84,
// +152); the fourth settles a split. True when accepted; `left` = payload bytes still to come.
bool DescriptorMajority(Kernel& k, uint16_t& left) {
  const uint32_t c1 = Lin(k.pool.line.block) + kHdName, c2 = c1 + kDescriptorBytes,
                 c3 = c2 + kDescriptorBytes;
  auto equal = [&](uint32_t a, uint32_t b) {
    for (uint16_t i = 0; i < kDescriptorBytes; ++i)
      if (k.mem.Read8(a + i) != k.mem.Read8(b + i)) return false;
    return true;
  };
  const bool e12 = equal(c1, c2), e13 = equal(c1, c3), e23 = equal(c2, c3);
  left = kDescriptorBytes + kDescriptorFill;
  if (e12 && e13) return true;
  uint32_t over = 0, against = 0;
  if (e12 || e13) over = c2, against = c1;
  else if (e23) over = c1, against = c2;
  else return false;
  if (!GetInto(k, over, kDescriptorBytes, true)) return false;
  left = kDescriptorFill;
  return equal(c1, c2) && equal(over, against);
}

uint16_t ReceiveDescriptor(Kernel& k) {
  BlockState& b = k.block;
  PoolState& p = k.pool;
  // Taken once: a later copy cannot change a transfer whose frames have begun to land.
  if (BlockWindowFind(k, kFrameDescriptor) < 0) return Skip(k, kBlockFrameBytes + kCheckBytes) ? kFrameDescriptor : kFrameDamaged;
  const uint32_t at = Lin(p.line.block) + kHdName;
  uint16_t left = 0;
  if (!GetInto(k, at, kDescriptorCopies, true)) return kFrameDamaged;
  if (!DescriptorMajority(k, left)) {
    if (b.timed_out) return kFrameDamaged;
    b.descriptor_missing = true;
    Skip(k, static_cast<uint16_t>(left + kCheckBytes));
    b.error_score = static_cast<uint16_t>(b.error_score + kScoreDescriptor);
    return Damaged(k);
  }
  if (!Skip(k, static_cast<uint16_t>(left + kCheckBytes))) return kFrameDamaged;
  k.mem.Write8(at + kNameBytes - 1, 0);  // the peer's name is at most 63 characters
  const uint32_t size = k.mem.Read32(at + kNameBytes);
  if (size && (size - 1) / kBlockFrameBytes > kLastAllowed) {
    // Its frames would need the special numbers: no such transfer is taken.
    k.result_code = kResultPoolFull;
    k.session.phase = 0x71;
    return kFrameDamaged;
  }
  BlockSetSize(k, size);
  if (p.line.block == p.host.block) p.host_size = size;
  return kFrameDescriptor;
}

// One frame; the result is its number, FFFEh for an accepted descriptor, or FFFFh.
uint16_t ReceiveFrame(Kernel& k, uint16_t expected) {
  BlockState& b = k.block;
  PoolState& p = k.pool;
  if (k.stop) return expected;
  if (Ahead(k, p.line.ptr.Paragraph(), p.host.block) < kBlockRoomParagraphs) {
    k.session.phase = 0x71;
    k.result_code = kResultPoolFull;
    return kFrameDamaged;
  }
  b.crc = 0;
  uint8_t h[kHeaderBytes8];
  for (uint8_t& v : h)
    if (!GetCrc(k, v)) return kFrameDamaged;
  for (int i = 0; i < 4; ++i) {
    if (h[4 + i] == static_cast<uint8_t>(~h[i])) continue;
    if (b.window[0] == kFrameDescriptor) b.descriptor_missing = true;
    BlockCountRetransmission(k);
    Skip(k, expected == kFrameNone ? kCheckBytes : kBlockFrameBytes + kCheckBytes);
    return kFrameDamaged;
  }
  const uint16_t n = static_cast<uint16_t>(h[2] | (h[3] << 8));
  switch (h[0]) {
    case kTypeData: {
      if (FrameSpecial(n) || BlockWindowFind(k, n) < 0 || !FrameFits(k, n)) {
        if (!Skip(k, kBlockFrameBytes + kCheckBytes)) return kFrameDamaged;
        // A frame that is already in counts as received again; one not wanted yet, or with
        // no room for it yet, stays with the sender until it is.
        const bool done = !FrameSpecial(n) && n < b.next && BlockWindowFind(k, n) < 0;
        return done ? n : Damaged(k);
      }
      if (!GetInto(k, PoolFrameAddress(k, p.line, n).Linear(), kBlockFrameBytes, true)) return kFrameDamaged;
      if (CheckMismatches(k) || b.descriptor_missing) return b.timed_out ? kFrameDamaged : Damaged(k);
      if (b.highest == kFrameDamaged || n > b.highest) {
        b.highest = n;
        p.line.ptr = Addr20::FromLinear(
            PoolWrap(k, PoolFrameAddress(k, p.line, n).Linear() + kBlockFrameBytes));
      }
      return n;
    }
    case kTypeDescriptor: return ReceiveDescriptor(k);
    default:
      if (!Skip(k, kCheckBytes)) return kFrameDamaged;
      // Only the special numbers come without a payload.
      return FrameSpecial(n) ? n : kFrameDamaged;
  }
}

}  // namespace

uint16_t BlockCrc(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
}

void BlockCountRetransmission(Kernel& k) {
  const uint16_t v = static_cast<uint16_t>(BlockRetransmissions(k) + 1);
  k.status[kStRetransmissions] = static_cast<uint8_t>(v);
  k.status[kStRetransmissions + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t BlockRetransmissions(const Kernel& k) {
  return static_cast<uint16_t>(k.status[kStRetransmissions] | (k.status[kStRetransmissions + 1] << 8));
}

void BlockWindowReset(Kernel& k) {
  BlockState& b = k.block;
  b.window[0] = kFrameDescriptor;
  for (size_t i = 1; i < kWindowSlots; ++i) b.window[i] = static_cast<uint16_t>(i - 1);
  b.sends.fill(0);
  b.next = kWindowSlots - 1;
  b.next_sends = 0;
  b.needed = b.last = kUnknownLast;
  b.pad = 0;
  b.received.fill(kFrameDamaged);
  b.highest = kFrameDamaged;
  b.descriptor_missing = false;
  if (k.status[0] & kModeBlockTransfer) b.error_score = 0;
  if (k.pool.direction == PoolDirection::kSend) BlockSetSize(k, TransferSize(k, k.pool.line.block));
}

void BlockSetSize(Kernel& k, uint32_t size) {
  BlockState& b = k.block;
  // A transfer of no bytes is its descriptor alone.
  b.last = size ? static_cast<int32_t>((size - 1) / kBlockFrameBytes) : -1;
  b.pad = static_cast<uint16_t>(uint32_t(b.last + 1) * kBlockFrameBytes - size);
  b.needed = b.last;
  MarkBeyondNeeded(b);
}

int BlockWindowFind(const Kernel& k, uint16_t n) {
  for (size_t i = 0; i < kWindowSlots; ++i)
    if (k.block.window[i] == n) return static_cast<int>(i);
  return -1;
}

void BlockFrameDone(Kernel& k, uint16_t n, bool receiving) {
  BlockState& b = k.block;
  const int i = n == kFrameNone ? -1 : BlockWindowFind(k, n);
  if (i >= 0) {
    RemoveSlot(b, i);
    if (receiving) SetFrames(k, static_cast<uint16_t>(k.pool.page_rows + 1));
    if (i == 0) {
      const uint16_t first = b.window[0];
      if (!receiving) {
        PoolReleaseConsumed(k, k.pool.line, first);
        if (!FrameSpecial(first)) k.pool.line.ptr = PoolFrameAddress(k, k.pool.line, first);
      } else if (BlockWindowFind(k, kFrameDescriptor) < 0) {
        ReceiverDataEnd(k, FirstOutstanding(b));
      }
    }
    if (int32_t{n} == b.needed && !FrameSpecial(b.window[0])) {
      while (b.needed >= 0 && BlockWindowFind(k, static_cast<uint16_t>(b.needed)) < 0) --b.needed;
      NextNumber(b);
    } else if (int32_t{n} != b.needed) {
      NextNumber(b);
    }
  }
  MarkBeyondNeeded(b);
}

void BlockAckReceived(Kernel& k, std::span<const uint16_t, kBurstFrames> received) {
  for (uint16_t n : received) BlockFrameDone(k, n, false);
}

void BlockAckNeeded(Kernel& k, std::span<const uint16_t, kBurstFrames> needed) {
  BlockState& b = k.block;
  for (uint16_t n : needed) {
    if (BlockWindowFind(k, n) >= 0) continue;
    if (n != kFrameDescriptor && (FrameSpecial(n) || int32_t{n} > b.last)) continue;
    // A frame below the block's first is no longer held: the peer cannot want it; nor one
    // above the highest still needed, which the peer's earlier lists already acknowledged. One
    // at or past the next number comes in its turn; taken now it would stand twice in the
    // window.
    if (n != kFrameDescriptor &&
        (n < HeaderWord(k, k.pool.line.block, kHdRows) || int32_t{n} > b.needed || n >= b.next))
      continue;
    BlockCountRetransmission(k);
    for (size_t j = kWindowSlots - 1; j > 0; --j) {
      b.window[j] = b.window[j - 1];
      b.sends[j] = b.sends[j - 1];
    }
    b.window[0] = n;
    b.sends[0] = 2;
  }
}

void BlockStatus(const Kernel& k, std::span<uint8_t, kBlockStatusBytes> out) {
  for (size_t i = 0; i < kBurstFrames; ++i) {
    out[2 * i] = static_cast<uint8_t>(k.block.received[i]);
    out[2 * i + 1] = static_cast<uint8_t>(k.block.received[i] >> 8);
    out[2 * kBurstFrames + 2 * i] = static_cast<uint8_t>(k.block.window[i]);
    out[2 * kBurstFrames + 2 * i + 1] = static_cast<uint8_t>(k.block.window[i] >> 8);
  }
}

bool BlockHoldsTransfer(Kernel& k, uint16_t block) {
  if (!PoolBlockEmpty(k, block)) return true;
  return (k.status[0] & kModeBlockTransfer) && k.mem.Read8(Lin(block) + kHdName) != 0;
}

void BlockModeSend(Kernel& k) {
  FaxSession& s = k.session;
  k.page_step = 1;
  if (BlockHoldsTransfer(k, k.pool.line.block)) {
    k.redial_left = 0;
    k.redial_pending = false;
    // Before its first burst the transfer's size is read again: the host may have set it
    // after the window was reset.
    if (k.block.window[0] == kFrameDescriptor && k.block.sends[0] == 0) BlockWindowReset(k);
    // The host may still be writing the transfer: the burst waits a little for its frames.
    WaitUntil(
        k, kHeldWait,
        [&] {
          for (size_t i = 0; i < kBurstFrames; ++i)
            if (!FrameHeld(k, k.block.window[i])) return k.stop;
          return true;
        },
        Recheck::kEvent);
    k.pool.line.ptr = Addr20::FromLinear(Lin(HeaderWord(k, k.pool.line.block, kHdDataStart)));
    {
      Masked masked(k);
      k.tx_read = k.tx_write = 0;
      k.rx_read = k.rx_write = 0;
    }
    Op(k, PumpOp::kSetup, kSetupPageTransmit);
    k.page_step = 2;
    const bool sent = SendBurst(k);
    if (k.page_step == 2) {
      k.page_step = 3;
      PumpStartModulator(k);
    }
    k.page_step = static_cast<uint8_t>((k.page_step & 0xF0) | 4);
    WaitUntil(k, kTxDrainTicks, [&] { return k.tx_read == k.tx_write; }, Recheck::kEvent);
    KernelDelay(k, 400);
    Op(k, PumpOp::kTransmitterOff, kTxEndTicks);
    if (!sent && !k.stop) {
      // The pump stopped taking bytes: the burst cannot be finished.
      k.result_code = kResultTxUnderrun;
      s.phase = 0x71;
      return;
    }
  }
  s.phase = 0x60;
}

void BlockReceiveBurst(Kernel& k) {
  BlockState& b = k.block;
  FaxSession& s = k.session;
  auto lost = [&] {
    if (b.window[0] == kFrameDescriptor) return;  // nothing of the transfer came yet
    k.result_code = kResultBurstLost;
    s.phase = 0x71;
  };
  if (b.timed_out) return lost();
  b.received.fill(kFrameDamaged);
  for (size_t i = 0; i < kBurstFrames; ++i) {
    const uint16_t r = ReceiveFrame(k, b.window[i]);
    if (b.timed_out) return lost();
    if (k.result_code == kResultPoolFull) {
      PoolReset(k);
      return;
    }
    b.error_score = r == kFrameDamaged ? static_cast<uint16_t>(b.error_score + kScoreDamaged)
                                       : static_cast<uint16_t>(b.error_score ? b.error_score - 1 : 0);
    b.received[i] = r;
    if (r != kFrameDamaged) BlockFrameDone(k, r, true);
  }
}

void BlockModeReceive(Kernel& k) {
  FaxSession& s = k.session;
  BlockState& b = k.block;
  Op(k, PumpOp::kLineQuality, 0);
  {
    Masked masked(k);
    k.tx_read = k.tx_write = 0;
  }
  k.page_step = 1;
  b.descriptor_missing = false;
  b.bit_count = 0;
  b.timed_out = false;
  Op(k, PumpOp::kReceivePath, 1);
  if (!HuntBurstStart(k)) {
    if (!k.stop) {
      k.result_code = kResultBurstLost;
      s.phase = 0x71;
    }
  } else {
    k.page_step = 2;
    s.phase = 0x53;
    BlockReceiveBurst(k);
  }
  Op(k, PumpOp::kLineQuality, 0);
  if (!Op(k, PumpOp::kCarrierDrop, kCarrierEndTicks)) Op(k, PumpOp::kReceivePath, 0);
  if (BlockComplete(k)) {
    s.options |= kOptBlock40;
    SetFrames(k, 0);
  }
  Op(k, PumpOp::kSetup, kSetupFrameReceive);
  if (s.phase == 0x53) {
    SetTimer(k, kTmPhase, kResponseTicks);
    s.options |= kOptLowSpeedFirst;
  }
}

}  // namespace firmware::kernel
