// Block-transfer mode: one transfer of any bytes (with its name and size) per pool block,
// carried between two boards of this system in place of a fax call's pages. The sender sends
// bursts of 8 numbered 1 KB frames (each with complemented headers and an XMODEM-form CRC)
// from a window of 16; the receiver puts every good payload straight into its place in the
// pool and answers each burst, in the post-page exchange, with the frames it got and the
// frames it still needs. The descriptor frame carries the name and size four times.
// Calls the kernel data and waits, the pool and its line rings, and the pump driver.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Bytes of the MCF's block status: the received list, then the first 8 window slots.
constexpr size_t kBlockStatusBytes = 4 * kBurstFrames;
// The receiver answers RTN once the error score reaches this.
constexpr uint16_t kErrorScoreRtn = 30;
// A receiver with less room than this before the host's block takes no more frames.
constexpr uint16_t kBlockRoomParagraphs = 204;

// The CRC of the frames: CRC-16, polynomial 1021h, initial 0, most significant bit first.
uint16_t BlockCrc(uint16_t crc, uint8_t byte);

// Whether a number is one of the special ones (descriptor, none, damaged).
constexpr bool FrameSpecial(uint16_t n) { return n >= kFrameSpecial; }

// `BlockWindowReset`: FFFEh, 0..14, next 15, counts 0; the received list FFFFh; the error
// score 0 in block mode. On the sending side the line block's size gives L and pad.
void BlockWindowReset(Kernel& k);
// L and pad from a transfer size; slots above L become FFF9h. A size of 0 has no data frame.
void BlockSetSize(Kernel& k, uint32_t size);
// The window slot of a number; -1 when it is not in the window.
int BlockWindowFind(const Kernel& k, uint16_t n);
// `BlockFrameDone`: frame n is through (acknowledged, or received whole).
void BlockFrameDone(Kernel& k, uint16_t n, bool receiving);
// The sender's handling of an MCF's block status (received list, then needed list).
void BlockAckReceived(Kernel& k, std::span<const uint16_t, kBurstFrames> received);
void BlockAckNeeded(Kernel& k, std::span<const uint16_t, kBurstFrames> needed);
// The receiver's block status for its MCF, each word low byte first.
void BlockStatus(const Kernel& k, std::span<uint8_t, kBlockStatusBytes> out);
// The transfer is through at the receiver: every frame and the descriptor done.
inline bool BlockComplete(const Kernel& k) { return k.block.window[0] == kFrameNone; }
// Whether a block holds a transfer to send: data, or (for one of no bytes) a name.
bool BlockHoldsTransfer(Kernel& k, uint16_t block);

// The page phases of block mode. `BlockModeSend` sends one burst and sets phase 60h;
// `BlockModeReceive` receives one, leaving 53h (or 71h with a result code).
void BlockModeSend(Kernel& k);
void BlockModeReceive(Kernel& k);
// One burst from the receive ring, the burst start already found (the fuzzer feeds it).
void BlockReceiveBurst(Kernel& k);

// The retransmission count (status word 8) and the frame count (status word 10).
void BlockCountRetransmission(Kernel& k);
uint16_t BlockRetransmissions(const Kernel& k);

}  // namespace firmware::kernel
