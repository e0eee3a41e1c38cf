// Fuzzes the fax path of the firmware with what reaches it from outside. An input's first
// byte picks the feed and the rest is that feed's own input; a feed is a row of `kFeeds`, and
// its seeds in testdata/fax_path_corpus carry its name.
//   'D' (DialFeed): a dial string, as the host stores it, dialled by `CMD_DIAL_NOW`.
//   'F' (FrameFeed): frame sequences from a far end, received by the T.30 steps of a call.
//   'B' (BurstFeed): the bytes of a page carrier, taken as a burst by the block receiver.
//   'W' (WindowFeed): block status lists from a far end, taken by the block sender's window.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "firmware/kernel/block_mode.h"
#include "firmware/kernel/dialer.h"
#include "firmware/kernel/fax_phases.h"
#include "firmware/kernel/host_request.h"
#include "firmware/kernel/kernel_image.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_ops.h"
#include "platform/board/board.h"
#include "platform/board/pump.h"
#include "platform/line/line.h"
#include "platform/line/tap.h"

namespace {

namespace fk = firmware::kernel;
namespace pb = platform::board;
namespace pl = platform::line;
using platform::kMillisecond;
using platform::kSecond;
using platform::VirtualTime;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether `part` appears in `whole` in order.
bool Subsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

// One request through the monitor's host interface, answered within `limit`.
std::vector<uint8_t> Request(platform::Context& host, pb::Monitor& mon, std::span<const uint8_t> packet,
                             VirtualTime limit) {
  while (!mon.SubmitRequest(packet)) host.WaitUntil(host.Now() + kMillisecond);
  VirtualTime deadline = host.Now() + limit;
  while (mon.request_busy() && host.Now() < deadline) host.WaitUntil(host.Now() + kMillisecond);
  Check(!mon.request_busy() && mon.request_result() == fk::kRequestDone);
  return mon.TakeReply();
}

// --- 'D': four set-up bytes, then the dial string.
//   0: bits 0-1 the dial-tone mode (4, 2, 0, 1), 04h pulse default, 08h no dial tone on the
//      line, bits 4-7 a stop flag raised that many half seconds after the request (0: none)
//   1: the line standard
//   2: the pause (low nibble) and the connect wait (high nibble), 0-2 s each
//   3: the tone length, 30-129 ms (long enough for the exchange to decode)
// Whatever the string, the dialler answers 0, 10, 96 or (only after the stop) 100, leaves the
// loop closed, no tone on and the speaker idle, puts on the line only digits that the barred
// check saw (all of them, in order, when nothing but digits and P/T is in the string), and
// touches nothing when the number is barred.
constexpr size_t kDialSetupBytes = 4;
constexpr uint8_t kDialToneModes[4] = {4, 2, 0, 1};
constexpr VirtualTime kStopStep = 500 * kMillisecond;
constexpr VirtualTime kLongestCharacter = 31 * kSecond;  // "@" at most 30 s
constexpr uint8_t kOffHook[] = {5, 0, 0x30, 0, 0x8D};    // CMD_LINE_CONTROL: the line relay on
constexpr uint8_t kDialNow[] = {4, 0, 0x41, 0};

void DialFeed(std::span<const uint8_t> in) {
  if (in.size() < kDialSetupBytes || in.size() > kDialSetupBytes + fk::kDialStringChars) return;
  uint8_t flags = in[0], standard = in[1];
  uint8_t pause = (in[2] & 0x0F) % 3, connect = (in[2] >> 4) % 3;
  uint8_t tone_ms = static_cast<uint8_t>(30 + in[3] % 100);
  VirtualTime stop_after = (flags >> 4) * kStopStep;
  std::vector<uint8_t> payload(in.begin() + kDialSetupBytes, in.end());
  payload.push_back(0);
  std::array<char, 65> text{};
  fk::StoreDialString(payload, text);
  std::string_view dial(text.data());
  uint8_t options = (flags & 4) ? fk::kDialPulseDefault : 0;
  std::string digits = fk::DialledDigits(dial, options, standard);
  bool barred = fk::DialBarred(dial, options, standard);

  platform::Scheduler sched;
  platform::Context& host = sched.Add("host");
  pb::Board board(sched, pb::BoardConfig{});
  pl::Exchange exchange;
  pl::Line& line = exchange.AddLine("own");  // no digits reach it
  board.ConnectLine(&line);
  std::string first_number;
  for (char c : digits.substr(0, digits.find('!')))
    if (c >= '0' && c <= '9') first_number += c;
  exchange.AddNumber(first_number + "0", pl::PlanKind::kNoAnswer);  // keeps decoding
  line.faults().no_dial_tone = flags & 8;
  fk::Kernel* kernel = nullptr;
  fk::StageDownload(board, [&](fk::Kernel& k) {
    kernel = &k;
    k.dial_string = text;
    k.dial_options = options;
    k.line_standard = standard;
    k.params.dialtone_mode = kDialToneModes[flags & 3];
    k.params.blind_wait_s = 1;
    k.params.pause_s = pause;
    k.params.connect_wait_s = connect;
    k.params.tone_ms = tone_ms;
  });
  board.LoadStaged();
  uint8_t result = 0xFF;
  size_t breaks = 0;
  bool stop_raised = false;
  host.SetBody([&] {
    pb::Monitor& mon = board.monitor();
    Request(host, mon, kOffHook, kSecond);
    size_t log_from = board.relay_log().size();
    if (stop_after) {
      board.cpu().ctx().At(host.Now() + stop_after, [&] {
        kernel->stop = true;
        stop_raised = true;
      });
    }
    VirtualTime limit = 10 * kSecond + dial.size() * kLongestCharacter;
    std::vector<uint8_t> reply = Request(host, mon, kDialNow, limit);
    Check(reply.size() == 5);
    result = reply[4];
    for (size_t i = log_from; i < board.relay_log().size(); ++i)
      if (board.relay_log()[i].value == (0x80 | pb::kOutLoopBreak)) ++breaks;
    host.WaitUntil(host.Now() + 400 * kMillisecond);  // the last pulse train ends
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  Check(result == fk::kDialDone || result == fk::kDialNoDialTone || result == fk::kDialBarred ||
        (result == fk::kDialStopped && stop_raised));
  Check((result == fk::kDialBarred) == barred);
  Check(!board.relay(pb::kOutLoopBreak));
  Check(board.relay(pb::kOutSpeaker1) && !board.relay(pb::kOutSpeaker0));
  Check(board.pump().ram(pb::kRamToneRow) == 0);
  std::string on_line;
  for (char c : digits)
    if (c != '!') on_line += c;
  if (result == fk::kDialBarred || result == fk::kDialNoDialTone) Check(line.decoded().empty() && breaks == 0);
  std::string decoded = line.decoded();
  // A stop in the middle of a pulse train leaves the pulses so far, which the exchange counts.
  if (result == fk::kDialStopped && !line.decoded_log().empty() && line.decoded_log().back().pulse)
    decoded.pop_back();
  Check(Subsequence(decoded, on_line));
  bool plain = dial.find_first_of(",!W&@") == std::string_view::npos;
  if (result == fk::kDialDone && plain) Check(line.decoded() == on_line);
}

// --- 'F': one set-up byte, then records of what the far end sends.
//   set-up: bit 0 the board calls (the engine starts by waiting for DIS) or is called (it
//   starts by sending DIS); bit 1 a page waits in the pool; bits 2-5 the capability mask.
//   record: a header byte, then its octets. Header bits 0-5 the frame's length (0: a second
//   of silence), bit 6 the FCS spoilt, bit 7 a high-speed carrier of that many octets (page
//   data) in place of a frame.
// Whatever comes, the call ends (within its timers) with one of the engine's result codes,
// the line owner's session bits clear, no fatal stop and no fault.
constexpr uint8_t kRecordLength = 0x3F, kRecordBadFcs = 0x40, kRecordCarrier = 0x80;
constexpr uint8_t kResults[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 21, 31, 91, 93, 100};
constexpr VirtualTime kCallLimit = 20 * 60 * kSecond;

void SendRecord(platform::Context& ctx, pl::Line& line, uint8_t header, std::span<const uint8_t> octets) {
  auto wait = [&](VirtualTime d) { ctx.WaitUntil(ctx.Now() + d); };
  const size_t n = header & kRecordLength;
  if (n == 0) {
    wait(kSecond);
    return;
  }
  if (header & kRecordCarrier) {
    const pl::Signal v29 = pl::Carrier(pl::Modulation::kV29, 9600);
    line.Transmit(v29, ctx.Now());
    wait(253 * kMillisecond);
    for (size_t i = 0; i < n * 32; ++i) {
      line.SendOctet(octets.empty() ? 0 : octets[i % octets.size()], 0, ctx.Now());
      wait(8 * kSecond / 9600);
    }
  } else {
    std::vector<uint8_t> f(octets.begin(), octets.end());
    uint16_t fcs = static_cast<uint16_t>(~pl::HdlcCrc(f.data(), f.size()));
    if (header & kRecordBadFcs) fcs ^= 0x0001;
    f.push_back(static_cast<uint8_t>(fcs));
    f.push_back(static_cast<uint8_t>(fcs >> 8));
    line.Transmit(pl::Carrier(pl::Modulation::kV21Ch2, 300), ctx.Now());
    wait(kSecond);
    for (size_t i = 0; i < f.size(); ++i) {
      line.SendOctet(f[i], i + 1 == f.size() ? pl::kOctetHdlc | pl::kOctetFrameEnd : pl::kOctetHdlc, ctx.Now());
      wait(8 * kSecond / 300);
    }
  }
  line.Transmit(pl::Silence(), ctx.Now());
  wait(100 * kMillisecond);
}

void FrameFeed(std::span<const uint8_t> in) {
  if (in.empty() || in.size() > 1024) return;
  const uint8_t setup = in[0];
  platform::Scheduler sched;
  platform::Context& far_ctx = sched.Add("far");
  pb::Board board(sched, pb::BoardConfig{});
  pl::Exchange exchange;
  pl::Line& own = exchange.AddLine("5551001");
  pl::Line& far = exchange.AddLine("5551002");
  board.ConnectLine(&own);
  fk::Kernel* kernel = nullptr;
  bool ended = false;
  uint8_t result = 0xFF, phase = 0xFF, owner = 0xFF;
  fk::StageDownload(board, [&](fk::Kernel& k) {
    kernel = &k;
    k.params.capability_mask = static_cast<uint8_t>((setup >> 2) & 0x0F);
    if (setup & 2) {
      // A small white page in the pool, as the host would have written it (PCX runs).
      fk::PoolReset(k);
      k.pool.direction = fk::PoolDirection::kReceive;
      const uint8_t row[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF};
      for (int r = 0; r < 20; ++r) {
        fk::RingPiece piece = fk::PoolWriteGet(k, sizeof row);
        Check(piece.count >= sizeof row);
        k.mem.Write(platform::FarPtr{piece.paragraph, piece.offset}, row);
        fk::PoolWriteDone(k, sizeof row);
      }
      k.pool.direction = fk::PoolDirection::kSend;
    }
    k.fax.answer = [&k, &ended, &result, setup] {
      k.session.phase = (setup & 1) ? 0x50 : 0x51;
      k.session.flags = 0;
      fk::SessionReset(k);
      fk::RunPhases(k);
      result = k.result_code;
      ended = true;
    };
  });
  board.LoadStaged();
  far_ctx.SetBody([&] {
    far.SetHook(true, far_ctx.Now());
    exchange.Connect(own, far, far_ctx.Now());
    far_ctx.WaitUntil(far_ctx.Now() + 200 * kMillisecond);
    kernel->pending_request = fk::kOwnFaxRequest;  // the session the line supervision would ask for
    for (size_t at = 1; at < in.size() && !ended;) {
      uint8_t header = in[at++];
      size_t n = std::min<size_t>((header & kRecordLength) && !(header & kRecordCarrier) ? header & kRecordLength : 4,
                                  in.size() - at);
      SendRecord(far_ctx, far, header, in.subspan(at, n));
      at += n;
    }
    while (!ended && far_ctx.Now() < kCallLimit) far_ctx.WaitUntil(far_ctx.Now() + kSecond);
    far_ctx.WaitUntil(far_ctx.Now() + kSecond);
    phase = kernel->session.phase;
    owner = kernel->line_owner;
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  Check(ended);
  Check(std::find(std::begin(kResults), std::end(kResults), result) != std::end(kResults));
  Check(phase == 0);
  Check(!(owner & (fk::kOwnFaxRequest | fk::kOwnFaxSession)));
}

// The window holds no ordinary number twice, none above the highest still needed, and none
// at or beyond the next to enter.
void CheckWindow(const fk::BlockState& b) {
  for (size_t i = 0; i < fk::kWindowSlots; ++i) {
    const uint16_t n = b.window[i];
    if (fk::FrameSpecial(n)) continue;
    Check(int32_t{n} <= b.needed && n < b.next);
    for (size_t j = i + 1; j < fk::kWindowSlots; ++j) Check(b.window[j] != n);
  }
}

// A board with its pool above a guard area that nothing may write; `run` runs on the board.
struct BlockRig {
  platform::Scheduler sched;
  platform::Context& far_ctx = sched.Add("far");
  pb::Board board{sched, pb::BoardConfig{}};
  pl::Exchange exchange;
  pl::Line& own = exchange.AddLine("5551001");
  pl::Line& far = exchange.AddLine("5551002");
  fk::Kernel* kernel = nullptr;
  bool ended = false;
  uint32_t guard_from = 0;
  static constexpr uint16_t kGuard = 0x100;  // paragraphs below the pool
  static constexpr uint8_t kGuardByte = 0xA5;

  BlockRig(uint16_t pool_paragraphs, std::function<void(fk::Kernel&)> run) {
    board.ConnectLine(&own);
    fk::StageDownload(board, [this, pool_paragraphs, run](fk::Kernel& k) {
      kernel = &k;
      const uint16_t base = static_cast<uint16_t>(std::max<int>(k.pool.base + kGuard, k.pool.top - pool_paragraphs));
      guard_from = uint32_t{k.pool.base} << 4;
      k.mem.Fill(uint32_t{k.pool.base} << 4, kGuardByte, uint32_t(base - k.pool.base) << 4);
      fk::PoolInit(k, base, k.pool.top);
      k.status[0] |= fk::kModeBlockTransfer;
      k.fax.answer = [this, &k, run] {
        k.session.flags = 0;
        fk::SessionReset(k);
        run(k);
        ended = true;
      };
    });
    board.LoadStaged();
  }
  void CheckGuard() {
    for (uint32_t a = guard_from; a < (uint32_t{kernel->pool.base} << 4); ++a) Check(kernel->mem.Read8(a) == kGuardByte);
  }
};

// --- 'B': one set-up byte, then the carrier's bytes.
//   set-up: bit 0 the descriptor is already in (the size in the next 4 bytes); bit 1 a pool
//   of 8 KB (else 64 KB).
// Whatever comes, the receiver ends with no fatal stop and no fault, writes nothing below its
// pool, and leaves a consistent window and a data end inside the pool.
void BurstFeed(std::span<const uint8_t> in) {
  if (in.empty() || in.size() > 12000) return;
  const uint8_t setup = in[0];
  in = in.subspan(1);
  uint32_t size = 0;
  if (setup & 1) {
    if (in.size() < 4) return;
    size = in[0] | (in[1] << 8) | (in[2] << 16) | (uint32_t{in[3]} << 24);
    in = in.subspan(4);
  }
  BlockRig* self = nullptr;
  BlockRig rig((setup & 2) ? 0x200 : 0x1000, [&](fk::Kernel& k) {
    BlockRig& rig = *self;
    k.pool.direction = fk::PoolDirection::kReceive;
    fk::PoolReset(k);
    fk::BlockWindowReset(k);
    if (setup & 1) {
      k.mem.Write32((uint32_t{k.pool.line.block} << 4) + fk::kHdSize, size);
      if (size / 1024 < 0xFFF0) {
        fk::BlockSetSize(k, size);
        fk::BlockFrameDone(k, fk::kFrameDescriptor, true);
      }
    }
    fk::PumpOpCall(k, fk::PumpOp::kSetup, fk::kSetupPageReceive);
    k.session.phase = 0x40;
    fk::BlockModeReceive(k);
    if (in.empty()) Check(k.result_code == 93);
    rig.CheckGuard();
    CheckWindow(k.block);
    const uint32_t end = fk::DataEnd(k, k.pool.line.block).Linear();
    Check(end >= (uint32_t{k.pool.base} << 4) && end <= (uint32_t{k.pool.top} << 4));
  });
  self = &rig;
  rig.far_ctx.SetBody([&] {
    rig.far.SetHook(true, rig.far_ctx.Now());
    rig.exchange.Connect(rig.own, rig.far, rig.far_ctx.Now());
    rig.far_ctx.WaitUntil(rig.far_ctx.Now() + 200 * kMillisecond);
    rig.kernel->pending_request = fk::kOwnFaxRequest;
    rig.far.Transmit(pl::Carrier(pl::Modulation::kV29, 9600), rig.far_ctx.Now());
    rig.far_ctx.WaitUntil(rig.far_ctx.Now() + 300 * kMillisecond);
    for (uint8_t b : in) {
      rig.far.SendOctet(b, 0, rig.far_ctx.Now());
      rig.far_ctx.WaitUntil(rig.far_ctx.Now() + 8 * kSecond / 9600);
    }
    rig.far.Transmit(pl::Silence(), rig.far_ctx.Now());
    while (!rig.ended && rig.far_ctx.Now() < 120 * kSecond) rig.far_ctx.WaitUntil(rig.far_ctx.Now() + kSecond);
  });
  rig.sched.Run();
  Check(!rig.board.monitor().fatal().has_value());
  Check(rig.board.cpu().faults().empty());
  Check(rig.ended);
}

// --- 'W': two set-up bytes (the transfer size in KB, then its remainder in bytes x 4), then
// records of 32 bytes: an MCF's received list and needed list.
// Whatever the lists say, the window stays consistent, the line block stays in the pool, and
// nothing below the pool is written.
void WindowFeed(std::span<const uint8_t> in) {
  if (in.size() < 2 || in.size() > 2 + 64 * fk::kBlockStatusBytes) return;
  const uint32_t size = in[0] * 1024u + in[1] * 4u;
  BlockRig* self = nullptr;
  BlockRig rig(0x1000, [&](fk::Kernel& k) {
    BlockRig& rig = *self;
    k.pool.direction = fk::PoolDirection::kSend;
    fk::PoolReset(k);
    // The host's transfer: its size and its bytes.
    k.mem.Write32((uint32_t{k.pool.host.block} << 4) + fk::kHdSize, size);
    k.mem.Write8((uint32_t{k.pool.host.block} << 4) + fk::kHdName, 'F');
    fk::PoolHostTransferDone(k, static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF)));
    fk::BlockWindowReset(k);
    for (size_t at = 2; at + fk::kBlockStatusBytes <= in.size(); at += fk::kBlockStatusBytes) {
      std::array<uint16_t, fk::kBurstFrames> got{}, needed{};
      for (size_t i = 0; i < fk::kBurstFrames; ++i) {
        got[i] = static_cast<uint16_t>(in[at + 2 * i] | (in[at + 2 * i + 1] << 8));
        needed[i] = static_cast<uint16_t>(in[at + 16 + 2 * i] | (in[at + 17 + 2 * i] << 8));
      }
      fk::BlockAckReceived(k, got);
      fk::BlockAckNeeded(k, needed);
      CheckWindow(k.block);
      Check(k.pool.line.block >= k.pool.base && k.pool.line.block < k.pool.top);
    }
    rig.CheckGuard();
  });
  self = &rig;
  rig.far_ctx.SetBody([&] {
    rig.far_ctx.WaitUntil(rig.far_ctx.Now() + 200 * kMillisecond);
    rig.kernel->pending_request = fk::kOwnFaxRequest;
    while (!rig.ended && rig.far_ctx.Now() < 60 * kSecond) rig.far_ctx.WaitUntil(rig.far_ctx.Now() + kSecond);
  });
  rig.sched.Run();
  Check(!rig.board.monitor().fatal().has_value());
  Check(rig.board.cpu().faults().empty());
  Check(rig.ended);
}

struct Feed {
  uint8_t tag;
  void (*run)(std::span<const uint8_t>);
};
constexpr Feed kFeeds[] = {
    {'D', DialFeed},
    {'F', FrameFeed},
    {'B', BurstFeed},
    {'W', WindowFeed},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  for (const Feed& f : kFeeds)
    if (f.tag == data[0]) f.run(std::span<const uint8_t>(data + 1, size - 1));
  return 0;
}
