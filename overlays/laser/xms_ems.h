// The expanded (INT 67h) and extended (XMS driver entry from INT 2Fh 4310h) memory calls
// the page image store needs, as free functions over one register block each. They report
// failure only by their result. They call platform/machine (INT 21h 35h, INT 67h, INT 2Fh,
// the XMS entry) and nothing else.
#pragma once

#include <cstdint>

#include "overlays/laser/host.h"

namespace lzr {

constexpr char kEmsDevice[] = "EMMXXXX0";

bool EMSpresent(Machine& m);
uint16_t EMSavailable(Machine& m);
uint16_t EMSallocate(Machine& m, uint16_t pages);
FarPtr EMSaddress(Machine& m);
bool EMSmap(Machine& m, uint16_t handle, uint16_t logical, uint8_t physical);
bool EMSmapset(Machine& m, uint16_t handle, uint16_t first_frame, uint16_t frames,
               uint16_t pages_per_frame);
void EMSfree(Machine& m, uint16_t handle);
void EMSsave(Machine& m, uint16_t handle);
void EMSrestore(Machine& m, uint16_t handle);

// The move descriptor lives in simulated memory (16 bytes) that the caller provides.
struct Xms {
  FarPtr entry;
  FarPtr descriptor;
};
bool XMSpresent(Machine& m, Xms& x);
uint16_t XMSavailable(Machine& m, const Xms& x);
uint16_t XMSallocateEMB(Machine& m, const Xms& x, uint16_t kb);
void XMSfreeEMB(Machine& m, const Xms& x, uint16_t handle);
FarPtr XMSallocateUMB(Machine& m, const Xms& x, uint16_t paragraphs);
void XMSfreeUMB(Machine& m, const Xms& x, FarPtr umb);
FarPtr XMSallocateHMA(Machine& m, const Xms& x);
void XMSfreeHMA(Machine& m, const Xms& x);
bool XMScopyFrom(Machine& m, const Xms& x, uint16_t handle, uint32_t offset, FarPtr to,
                 uint32_t length);
bool XMScopyTo(Machine& m, const Xms& x, uint16_t handle, FarPtr from, uint32_t offset,
               uint32_t length);

constexpr uint16_t kXmsDescriptorBytes = 16;

}  // namespace lzr
