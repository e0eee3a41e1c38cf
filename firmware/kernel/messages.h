// Messages the kernel posts to the host through the monitor: command replies, session result
// codes, line events, DTMF digits, stream thresholds, the local telephone's hook state, the
// stop code and traces. Each is built in its own buffer with interrupts masked, so that a
// poster in an interrupt cannot overwrite a block half built in the main loop.
// Calls the kernel services (monitor post) and the kernel data.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Message types.
constexpr uint16_t kMsgResult = 0xFFFE, kMsgLineEvent = 0xFFFD, kMsgDtmf = 0xFFFC,
                   kMsgThreshold = 0xFFFB, kMsgHook = 0xFFFA, kMsgStopCode = 0xFFF8,
                   kMsgTrace = 0xFFFF;
constexpr uint16_t kHookOffHook = 0x0100, kHookOnHook = 0x0200;
// Session result codes the kernel names.
constexpr uint8_t kResultAborted = 100, kResultTxUnderrun = 91, kResultPumpNotReady = 93;
// Trace flag bits and classes.
constexpr uint16_t kTracePhase = 0x01, kTraceFrames = 0x02, kTracePump3 = 0x04,
                   kTracePump2 = 0x08, kTraceSteps = 0x10;
constexpr size_t kMaxTracedFrame = 120;

// Builds {4 + payload, type, payload} in `buffer` and posts it; false when it was not posted.
bool PostHostMessage(Kernel& k, FarPtr buffer, uint16_t type, std::span<const uint8_t> payload);
// A command's reply in the reply buffer; the type is the command number.
bool PostReply(Kernel& k, uint16_t command, std::span<const uint8_t> payload);

// FFFEh when the session result code is non-zero, then clears it; redial stays pending only
// after 10, 12 and 99.
void PostResultCode(Kernel& k);
void PostLineEvent(Kernel& k);
void PostDtmfDigit(Kernel& k, char digit);
void PostHookState(Kernel& k, bool off_hook);
void StreamThresholdPost(Kernel& k, uint16_t bytes);
void PostStopCode(Kernel& k, uint16_t code);

// Traces, each only when its flag is on.
void TraceFrame(Kernel& k, bool sent, std::span<const uint8_t> frame);
void TracePhase(Kernel& k, uint8_t phase, uint8_t control);
void TracePump(Kernel& k, int trace_class, uint8_t value);
void TraceStep(Kernel& k, uint16_t step);

}  // namespace firmware::kernel
