// Fax frames over the pump's HDLC mode at 300 bit/s, and the training counters: the
// interrupt side (frame octets into the receive frame ring with the FCS checked against the
// kernel's CRC table, the transmit frame ring out one octet per slot, the training bytes
// counted) and the foreground side the phase engine calls (queue and send a group of frames,
// wait for and take a received frame, recognise the echo of its own last frame).
// Frames are kept as sent and received: address FFh, control 03h or 13h, FCF, information;
// the pump adds the two FCS octets on sending (CRC-16 over the frame, initial FFFFh,
// complemented, low octet first) and delivers them on receiving.
// A received frame longer than a slot, without an FCF or cut short by the end of the carrier
// is dropped: it never reaches the ring, and frames_dropped counts it.
// Calls the pump driver's register access, the kernel's waits and the frame trace.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// What the frame receiver hands out.
enum class FrameResult : uint8_t {
  kNone = 0,  // no frame has ended since the last poll
  kGood = 1,  // a frame with a good FCS
  kBad = 2,   // a bad FCS or an overrun: the peer may be asked to repeat it (CRP)
};

constexpr uint8_t kFrameAddress = 0xFF, kControlMore = 0x03, kControlFinal = 0x13;
constexpr uint8_t kControlFinalBit = 0x10;
// The information field a slot holds behind address, control and FCF.
constexpr uint8_t kFrameInfoBytes = kFrameSlotBytes - 3;

// The frame timings: flags before the first frame of a group, flags after the last one
// before the carrier goes, and how long the pump may take to start a frame.
constexpr uint16_t kPreambleTicks = 100, kClosingTicks = 10, kFrameStartTicks = 400;

// --- interrupt side (the pump interrupt calls these in the fax frame and training modes)
void FrameTxSlot(Kernel& k);                // a transmit slot is free
void FrameRxOctet(Kernel& k, uint8_t b);    // an octet from the receive FIFO
void FrameStatus(Kernel& k, uint8_t status);  // the latched pump status (14h, its three reads)
void TrainingByte(Kernel& k, uint8_t b);

// --- foreground
// Queues a frame for the next group: address, the control field (set when the group is
// sent), `fcf` and `info`. False when the three slots are taken or `info` is over
// kFrameInfoBytes (nothing is queued then).
bool FrameQueue(Kernel& k, uint8_t fcf, std::span<const uint8_t> info = {});
// Sends the queued frames as one group (control 03h, the last one 13h): V.21 carrier on, the
// preamble, the frames, the closing flags, carrier off; the queue is empty afterwards. 0 when
// sent; 93 (also the session result) when the pump did not take a frame in time. Each frame
// sent is traced (class 0).
uint8_t FramesSend(Kernel& k);
// Takes the next received frame into fax_pump.received (traced, class 0).
FrameResult FramePoll(Kernel& k);
// Waits up to `ticks` (through the board's wait: interrupts and ticks wake it) for a frame,
// the stop flag ending the wait early, and takes it as FramePoll does.
FrameResult FrameReceive(Kernel& k, uint16_t ticks);
inline bool FrameIsFinal(const FrameSlot& f) { return f.length >= 2 && (f.bytes[1] & kControlFinalBit); }
inline uint8_t FrameFcf(const FrameSlot& f) { return f.length >= 3 ? f.bytes[2] : 0; }
// Whether the frame the last poll handed out is this station's own last frame.
bool FrameIsOwnEcho(const Kernel& k);
// Empties both frame rings and forgets the frame in progress.
void FramesFlush(Kernel& k);

// Training check over the counters: more than half of the bytes in one run of zeros.
bool TrainingPassed(const FaxPumpState& f);

}  // namespace firmware::kernel
