#include "firmware/kernel/stream.h"

#include <algorithm>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pool.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
constexpr uint16_t kDma0Src = pb::kRegDmaBase, kDma0Dst = pb::kRegDmaBase + 4,
                   kDma0Count = pb::kRegDmaBase + 8, kDma0Ctl = pb::kRegDmaBase + 0x0A;
constexpr uint16_t kCtlToHost = 0xF7A6, kCtlFromHost = 0xBF66, kCtlStop = 0x0004,
                   kCtlRunning = 0x0002;
constexpr uint32_t kBlockPortLinear = pb::kIoMemoryBase + pb::kHostBlockData;  // FE20Dh
constexpr uint8_t kPortDmaEnable = 0x04;
constexpr uint16_t kDma0Pending = 0x0004;
constexpr uint16_t kStreamParagraphs = kStreamSize / 16;

void Put16(TransferRecord& r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t RingLinear(const StreamState& s, uint16_t at) { return (uint32_t{s.base_seg} << 4) + at; }

uint16_t WritePos(const StreamState& s) { return static_cast<uint16_t>((s.read + s.fill) % kStreamSize); }

void OutDmaAddr(Kernel& k, uint16_t reg, uint32_t a) {
  k.cpu.Out16(reg, static_cast<uint16_t>(a));
  k.cpu.Out16(static_cast<uint16_t>(reg + 2), static_cast<uint16_t>((a >> 16) & 0x0F));
}

void HostTransferDone(Kernel& k, FarPtr previous, Regs& r) {
  if (!(k.cpu.In16(pb::kHostStatus) & pb::kStatusTransferDone)) {
    k.cpu.Chain(previous, r);
    return;
  }
  StreamState& s = k.stream;
  uint16_t granted = k.pool.last_grant;
  k.pool.last_grant = 0;  // a second completion for the same record moves nothing
  if (s.flags & kStreamMode) {
    if (s.flags & kStreamFill) {
      s.fill = static_cast<uint16_t>(std::min<uint32_t>(kStreamSize, uint32_t{s.fill} + granted));
    } else {
      granted = std::min(granted, s.fill);
      s.fill = static_cast<uint16_t>(s.fill - granted);
      s.read = static_cast<uint16_t>((s.read + granted) % kStreamSize);
    }
    Masked masked(k);
    if (!(k.cpu.In16(kDma0Ctl) & kCtlRunning) && !(k.cpu.In16(pb::kRegRequest) & kDma0Pending))
      StreamDmaStart(k);
  } else {
    PoolHostTransferDone(k, granted);
  }
  k.cpu.Out16(pb::kHostAckTransfer, 0);
  k.cpu.Out16(pb::kRegEoi, 0x8000);
}

void StreamDmaDone(Kernel& k) {
  StreamState& s = k.stream;
  if (s.flags & kStreamToHost) {
    s.fill = static_cast<uint16_t>(s.fill - std::min(s.chunk, s.fill));
    s.read = static_cast<uint16_t>((s.read + s.chunk) % kStreamSize);
  } else if (s.flags & kStreamFromHost) {
    s.fill = static_cast<uint16_t>(std::min<uint32_t>(kStreamSize, uint32_t{s.fill} + s.chunk));
  }
  s.chunk = 0;
  StreamDmaStart(k);
  k.cpu.Out16(pb::kRegEoi, 0x8000);
}
}  // namespace

// A full ring has no room even when the write position equals a read index above 0.
uint16_t StreamFillSpace(const StreamState& s, uint16_t& at) {
  at = WritePos(s);
  if (s.fill >= kStreamSize) return 0;
  if (at < s.read) return static_cast<uint16_t>(s.read - at);
  return static_cast<uint16_t>(kStreamSize - at);
}

uint16_t StreamDrainBytes(const StreamState& s, uint16_t& at) {
  at = s.read;
  return std::min<uint16_t>(s.fill, static_cast<uint16_t>(kStreamSize - s.read));
}

TransferRecord TransferSetup(Kernel& k, bool fill, uint16_t want) {
  Masked masked(k);
  TransferRecord rec{};
  uint32_t addr;
  uint16_t count;
  StreamState& s = k.stream;
  if (s.flags & kStreamMode) {
    uint16_t at;
    if (fill) {
      s.flags |= kStreamFill;
      count = std::min(want, StreamFillSpace(s, at));
    } else {
      s.flags = static_cast<uint8_t>(s.flags & ~kStreamFill);
      count = std::min(want, StreamDrainBytes(s, at));
    }
    addr = RingLinear(s, at);
    Put16(rec, 6, static_cast<uint16_t>(s.record[6] | (s.record[7] << 8)));  // not refreshed
  } else {
    k.pool.direction = fill ? PoolDirection::kSend : PoolDirection::kReceive;
    uint32_t avail = fill ? PoolHostWritable(k) : PoolHostReadable(k);
    count = avail >= 0x10000 ? want : static_cast<uint16_t>(std::min<uint32_t>(want, avail));
    addr = k.pool.host.ptr.Linear();
    Put16(rec, 6, k.mem.Read16(addr & ~1u));
  }
  Put16(rec, 0, static_cast<uint16_t>(addr));
  Put16(rec, 2, static_cast<uint16_t>((addr >> 16) & 0x0F));
  Put16(rec, 4, count);
  k.pool.last_grant = count;
  k.pool.last_was_fill = fill;
  if (s.flags & kStreamMode) s.record = rec;
  return rec;
}

void StreamInit(Kernel& k, uint16_t top) {
  k.stream = StreamState{};
  k.stream.base_seg = static_cast<uint16_t>(top - kStreamParagraphs);
}

void StreamClear(Kernel& k) {
  Masked masked(k);
  k.stream.read = 0;
  k.stream.fill = 0;
}

void StreamDmaStart(Kernel& k) {
  Masked masked(k);
  StreamState& s = k.stream;
  bool to_host = s.flags & kStreamToHost, from_host = s.flags & kStreamFromHost;
  uint16_t at = 0, chunk = 0;
  if (to_host) chunk = StreamDrainBytes(s, at);
  else if (from_host) chunk = StreamFillSpace(s, at);
  else return;
  if (s.threshold_on) {
    uint16_t level = to_host ? s.fill : static_cast<uint16_t>(kStreamSize - s.fill);
    if (level == s.threshold) StreamThresholdPost(k, s.threshold);
    else if (s.threshold < level && level - chunk < s.threshold)
      chunk = static_cast<uint16_t>(level - s.threshold);
  }
  if (chunk == 0) {
    StreamDmaStop(k);
    return;
  }
  s.chunk = chunk;
  uint32_t ring = RingLinear(s, at);
  OutDmaAddr(k, kDma0Src, to_host ? ring : kBlockPortLinear);
  OutDmaAddr(k, kDma0Dst, to_host ? kBlockPortLinear : ring);
  k.cpu.Out16(kDma0Count, chunk);
  k.cpu.Out16(kDma0Ctl, to_host ? kCtlToHost : kCtlFromHost);
  k.cpu.Out16(pb::kRegDma0Ctl, static_cast<uint16_t>(k.cpu.In16(pb::kRegDma0Ctl) & ~pb::kIntCtlMask));
  k.cpu.Out8(pb::kHostPortCtl, static_cast<uint8_t>(k.cpu.In8(pb::kHostPortCtl) | kPortDmaEnable));
}

void StreamDmaStop(Kernel& k) {
  Masked masked(k);
  StreamState& s = k.stream;
  k.cpu.Out16(pb::kRegDma0Ctl, static_cast<uint16_t>(k.cpu.In16(pb::kRegDma0Ctl) | pb::kIntCtlMask));
  k.cpu.Out16(kDma0Ctl, kCtlStop);
  k.cpu.Out8(pb::kHostPortCtl, static_cast<uint8_t>(k.cpu.In8(pb::kHostPortCtl) & ~kPortDmaEnable));
  if ((s.flags & kStreamFromHost) && s.chunk) {
    uint16_t left = k.cpu.In16(kDma0Count);
    uint16_t moved = static_cast<uint16_t>(s.chunk - std::min(left, s.chunk));
    s.fill = static_cast<uint16_t>(std::min<uint32_t>(kStreamSize, uint32_t{s.fill} + moved));
  }
  s.chunk = 0;
}

void StreamSetThreshold(Kernel& k, uint16_t kb) {
  StreamState& s = k.stream;
  s.threshold_on = kb != 0xFFFF;
  if (!s.threshold_on) return;
  s.threshold = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{kb} * 1024, 0xFFFF));
  uint16_t free = static_cast<uint16_t>(kStreamSize - s.fill);
  if ((s.flags & kStreamToHost) && s.fill <= s.threshold) StreamThresholdPost(k, s.fill);
  else if ((s.flags & kStreamFromHost) && free <= s.threshold) StreamThresholdPost(k, free);
}

void HostTransferInstall(Kernel& k) {
  Masked masked(k);
  FarPtr previous = k.cpu.Vector(pb::kVecInt0);
  k.cpu.SetVector(pb::kVecInt0, k.cpu.AllocThunk(k.thunks, [&k, previous](Regs& r) {
    HostTransferDone(k, previous, r);
  }, "kernel host transfer"));
  k.cpu.SetVector(pb::kVecDma0, k.cpu.AllocThunk(k.thunks, [&k](Regs&) { StreamDmaDone(k); },
                                                 "kernel stream dma"));
}

}  // namespace firmware::kernel
