// Fax frames over the pump's HDLC mode at 300 bit/s, and the training counters: the
// interrupt side (frame octets into the receive frame ring with the FCS checked against the
// kernel's CRC table, the transmit frame ring out one octet per slot, the training bytes
// counted) and the foreground side the phase engine calls (send the group in the transmit
// frame ring, poll the frame receiver, recognise the echo of its own last frame).
// Frames are kept as sent and received: address FFh, control 03h or 13h, FCF, information;
// the pump adds the two FCS octets on sending and delivers them on receiving.
// Calls the pump driver's register access, the kernel's waits and the frame trace.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// What the frame receiver hands out.
enum class FrameResult : uint8_t {
  kNone = 0,  // no frame has ended since the last poll
  kGood = 1,  // a frame with a good FCS (perhaps cut to a slot: kFrameCut in its status)
  kBad = 2,   // a bad FCS, a frame without FCF, one the carrier cut short or an overrun
};

// The frame timings: flags before the first frame of a group, flags after the last one
// before the carrier goes, and how long the pump may take to start a frame.
constexpr uint16_t kPreambleTicks = 100, kClosingTicks = 10, kFrameStartTicks = 400;

// --- interrupt side (the pump interrupt calls these in the fax frame and training modes)
void FrameTxSlot(Kernel& k);                // a transmit slot is free
void FrameRxOctet(Kernel& k, uint8_t b);    // an octet from the receive FIFO
void FrameStatus(Kernel& k, uint8_t status);  // the latched pump status (14h, its three reads)
void TrainingByte(Kernel& k, uint8_t b);

// --- foreground
// Puts `frame` (at most a slot; longer is cut) into transmit slot `slot`.
void FrameLoad(Kernel& k, uint8_t slot, std::span<const uint8_t> frame);
// Sends tx[0..tx_count) as one group: V.21 carrier on, the preamble, the frames, the closing
// flags, carrier off. 0 when sent; 93 (also the session result) when the pump did not take
// a frame in time. Each frame sent is traced (class 0).
uint8_t FramesSend(Kernel& k);
// The next received frame into fax_pump.received (traced, class 0). A frame the carrier cut
// short is handed out as kBad once the V.21 carrier has gone.
FrameResult FramePoll(Kernel& k);
// Whether the frame the last poll handed out is this station's own last frame.
bool FrameIsOwnEcho(const Kernel& k);
// Empties both frame rings and forgets the frame in progress.
void FramesFlush(Kernel& k);

// Training check over the counters: more than half of the bytes in one run of zeros.
bool TrainingPassed(const FaxPumpState& f);

}  // namespace firmware::kernel
