// Host block transfers and the stream ring. `CMD_POOL_FILL_START` and `CMD_POOL_DRAIN_START`
// open a transfer: the kernel answers with a transfer record {address bits 0-15, bits 16-19,
// count granted, a data word}; the host interface moves the bytes and raises its interrupt,
// on which the kernel applies the granted count. In stream mode the transfers work on the
// 16 KB stream ring below the top of RAM, and DMA channel 0 can move bytes between the ring
// and the block data port, with a message when the ring's level reaches a threshold.
// Calls the pool, the messages, the kernel services and platform/board (host interface, DMA).
#pragma once

#include <array>
#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

constexpr size_t kTransferRecordBytes = 8;
using TransferRecord = std::array<uint8_t, kTransferRecordBytes>;

// The transfer record for a host request of `want` bytes (fill: host to board).
TransferRecord TransferSetup(Kernel& k, bool fill, uint16_t want);
// Contiguous space for a fill and bytes waiting for a drain, with their ring offsets.
uint16_t StreamFillSpace(const StreamState& s, uint16_t& at);
uint16_t StreamDrainBytes(const StreamState& s, uint16_t& at);

void StreamInit(Kernel& k, uint16_t top);
void StreamClear(Kernel& k);
void StreamDmaStart(Kernel& k);
void StreamDmaStop(Kernel& k);
// `CMD_SET_STREAM_THRESHOLD`: KB, FFFFh = off.
void StreamSetThreshold(Kernel& k, uint16_t kb);

// Hooks the host-interface interrupt (0Ch, chained) and the DMA 0 interrupt (0Ah).
void HostTransferInstall(Kernel& k);

}  // namespace firmware::kernel
