/*
 * Builds the messages for the host in fixed buffers in board memory and hands them to the monitor.
 * The routines here all end in PostHostMessage, which writes a length word, a type word and the
 * payload, low bytes first. Replies, events and traces use different buffers, and the trace
 * routines do nothing unless their flag is set.
 */
#include "firmware/kernel/messages.h"

#include "firmware/kernel/kernel_services.h"

namespace firmware::kernel {

namespace {
constexpr size_t kHeader = 4;

bool RedialKept(uint8_t code) { return code == 10 || code == 12 || code == 99; }

bool PostWord(Kernel& k, FarPtr buffer, uint16_t type, uint16_t w) {
  const uint8_t p[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  return PostHostMessage(k, buffer, type, p);
}
}  // namespace

bool PostHostMessage(Kernel& k, FarPtr buffer, uint16_t type, std::span<const uint8_t> payload) {
  // Refuses a payload that would run past the buffer, before anything is written.
  if (payload.size() > kBufferBytes - kHeader) return false;
  // Held through the post, so that no interrupt handler can refill the same buffer between the
  // writes and the monitor's copy.
  Masked masked(k);
  // The length counts the header: one DTMF digit makes a message of 5 bytes.
  k.mem.Write16(buffer, static_cast<uint16_t>(kHeader + payload.size()));
  k.mem.Write16(buffer + 2, type);
  k.mem.Write(buffer.Linear() + kHeader, payload);
  return MonitorPost(k, buffer);
}

bool PostReply(Kernel& k, uint16_t command, std::span<const uint8_t> payload) {
  return PostHostMessage(k, kReplyBuffer, command, payload);
}

// Posts the pending result once and clears it. With no code pending nothing is posted, but 0 is
// not among the codes that keep a redial, so `redial_pending` is cleared all the same.
void PostResultCode(Kernel& k) {
  uint8_t code = k.result_code;
  if (code) {
    PostWord(k, kBuildBuffer, kMsgResult, code);
    k.result_code = 0;
  }
  if (!RedialKept(code)) k.redial_pending = false;
}

void PostLineEvent(Kernel& k) {
  const uint8_t p[4] = {0x00, 0x31, 0x00, 0x00};
  PostHostMessage(k, kEventBuffer, kMsgLineEvent, p);
}

void PostDtmfDigit(Kernel& k, char digit) {
  const uint8_t p[1] = {static_cast<uint8_t>(digit)};
  PostHostMessage(k, kEventBuffer, kMsgDtmf, p);
}

void PostHookState(Kernel& k, bool off_hook) {
  PostWord(k, kEventBuffer, kMsgHook, off_hook ? kHookOffHook : kHookOnHook);
}

// The host gets whole units of 1024 bytes, rounded down: 5000 bytes are reported as 4.
void StreamThresholdPost(Kernel& k, uint16_t bytes) {
  PostWord(k, kEventBuffer, kMsgThreshold, static_cast<uint16_t>(bytes / 1024));
}

void PostStopCode(Kernel& k, uint16_t code) { PostWord(k, kReplyBuffer, kMsgStopCode, code); }

void TraceFrame(Kernel& k, bool sent, std::span<const uint8_t> frame) {
  // A frame over the limit is left out whole, not cut, which also keeps the copy below inside `p`.
  if (!(k.trace.flags & kTraceFrames) || frame.size() > kMaxTracedFrame) return;
  uint8_t p[4 + kMaxTracedFrame] = {0, static_cast<uint8_t>(k.ticks),
                                    static_cast<uint8_t>(k.ticks >> 8), sent ? uint8_t{1} : uint8_t{0}};
  for (size_t i = 0; i < frame.size(); ++i) p[4 + i] = frame[i];
  PostHostMessage(k, sent ? kBuildBuffer : kRxTraceBuffer, kMsgTrace,
                  std::span<const uint8_t>(p, 4 + frame.size()));
}

void TracePhase(Kernel& k, uint8_t phase, uint8_t control) {
  if (!(k.trace.flags & kTracePhase)) return;
  const uint8_t p[5] = {1, static_cast<uint8_t>(k.ticks), static_cast<uint8_t>(k.ticks >> 8), phase,
                        static_cast<uint8_t>(control & 0xFE)};
  PostHostMessage(k, kBuildBuffer, kMsgTrace, p);
}

void TracePump(Kernel& k, int trace_class, uint8_t value) {
  uint16_t flag = trace_class == 2 ? kTracePump2 : kTracePump3;
  // Classes other than 2 and 3 are dropped here, as the line above gives them the flag of class 3.
  if ((trace_class != 2 && trace_class != 3) || !(k.trace.flags & flag)) return;
  const uint8_t p[2] = {static_cast<uint8_t>(trace_class), value};
  PostHostMessage(k, kBuildBuffer, kMsgTrace, p);
}

void TraceStep(Kernel& k, uint16_t step) {
  // A step equal to the last one traced is not repeated, so a loop that stays in one step posts it
  // once.
  if (!(k.trace.flags & kTraceSteps) || step == k.trace.last_step) return;
  k.trace.last_step = step;
  const uint8_t p[3] = {6, static_cast<uint8_t>(step), static_cast<uint8_t>(step >> 8)};
  PostHostMessage(k, kBuildBuffer, kMsgTrace, p);
}

}  // namespace firmware::kernel
