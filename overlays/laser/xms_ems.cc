/*
 * Wraps the expanded and extended memory drivers: each function loads a register block, calls INT
 * 67h or the XMS entry point, and turns the driver's status into a plain result. No state is kept
 * here. XMSpresent must fill in the entry point before the other XMS calls can succeed, and the
 * copies also need the caller's descriptor block.
 */
#include "overlays/laser/xms_ems.h"

#include <cstring>

namespace lzr {

namespace {

// The EMS driver reports success as AH = 0.
bool Ems(Machine& m, Regs& r) {
  m.Int(0x67, r);
  return r.ah() == 0;
}

// XMS has the opposite convention: AX = 1 is success. A null entry counts as failure, so the calls
// work without a driver too.
bool XmsCall(Machine& m, const Xms& x, Regs& r) {
  if (x.entry.IsNull()) return false;
  m.FarCall(x.entry, r);
  return r.ax == 1;
}

// Move descriptor offsets.
constexpr uint16_t kMoveLength = 0, kMoveSrcHandle = 4, kMoveSrcOffset = 6, kMoveDstHandle = 10,
                   kMoveDstOffset = 12;
static_assert(kMoveDstOffset + 4 == kXmsDescriptorBytes);

// Fills the descriptor and passes it in DS:SI to function 0Bh. Handle 0 means that the offset
// beside it is a real-mode segment:offset address. The XMS standard requires an even length.
bool Move(Machine& m, const Xms& x, uint32_t length, uint16_t src_handle, uint32_t src,
          uint16_t dst_handle, uint32_t dst) {
  Memory& mem = m.mem();
  mem.Write32(x.descriptor + kMoveLength, length);
  mem.Write16(x.descriptor + kMoveSrcHandle, src_handle);
  mem.Write32(x.descriptor + kMoveSrcOffset, src);
  mem.Write16(x.descriptor + kMoveDstHandle, dst_handle);
  mem.Write32(x.descriptor + kMoveDstOffset, dst);
  Regs r;
  r.ax = 0x0B00;
  r.ds = x.descriptor.seg;
  r.si = x.descriptor.off;
  return XmsCall(m, x, r);
}

}  // namespace

bool EMSpresent(Machine& m) {
  Regs v;
  v.ax = 0x3567;
  m.Int(0x21, v);
  char name[8];
  // An EMS driver is a DOS device whose name stands at offset 10 of the segment that the INT 67h
  // vector points to. Checking it first avoids calling a vector that belongs to no EMS driver.
  for (int i = 0; i < 8; ++i) name[i] = char(m.mem().Read8(FarPtr{v.es, uint16_t(10 + i)}));
  if (std::memcmp(name, kEmsDevice, 8) != 0) return false;
  Regs r;
  r.ax = 0x4000;
  if (!Ems(m, r)) return false;
  r = {};
  r.ax = 0x4600;
  // AL holds the version as two decimal digits, so 20h asks for at least 2.0.
  if (!Ems(m, r) || r.al() < 0x20) return false;
  r = {};
  r.ax = 0x4100;
  return Ems(m, r) && r.bx != 0;
}

uint16_t EMSavailable(Machine& m) {
  Regs r;
  r.ax = 0x4200;
  return Ems(m, r) ? r.bx : 0;
}

uint16_t EMSallocate(Machine& m, uint16_t pages) {
  Regs r;
  r.ax = 0x4300;
  r.bx = pages;
  return Ems(m, r) ? r.dx : 0;
}

FarPtr EMSaddress(Machine& m) {
  Regs r;
  r.ax = 0x4100;
  return Ems(m, r) ? FarPtr{r.bx, 0} : FarPtr{};
}

bool EMSmap(Machine& m, uint16_t handle, uint16_t logical, uint8_t physical) {
  Regs r;
  r.ax = uint16_t(0x4400 | physical);
  r.bx = logical;
  r.dx = handle;
  return Ems(m, r);
}

bool EMSmapset(Machine& m, uint16_t handle, uint16_t first_frame, uint16_t frames,
               uint16_t pages_per_frame) {
  // Pages are numbered straight through the frames: with first_frame 3, two frames and 2 pages per
  // frame, logical pages 6 to 9 go to physical pages 0 to 3. A failure leaves the pages already
  // mapped in place.
  for (uint16_t i = 0; i < frames * pages_per_frame; ++i)
    if (!EMSmap(m, handle, uint16_t(first_frame * pages_per_frame + i), uint8_t(i))) return false;
  return true;
}

void EMSfree(Machine& m, uint16_t handle) {
  Regs r;
  r.ax = 0x4500;
  r.dx = handle;
  Ems(m, r);
}

// The driver stores the page map under this handle, so EMSrestore needs the same one.
void EMSsave(Machine& m, uint16_t handle) {
  Regs r;
  r.ax = 0x4700;
  r.dx = handle;
  Ems(m, r);
}

void EMSrestore(Machine& m, uint16_t handle) {
  Regs r;
  r.ax = 0x4800;
  r.dx = handle;
  Ems(m, r);
}

bool XMSpresent(Machine& m, Xms& x) {
  Regs r;
  r.ax = 0x4300;
  m.Int(0x2F, r);
  // 80h is the installed answer; only then does 4310h return an entry point in ES:BX.
  if (r.al() != 0x80) return false;
  r = {};
  r.ax = 0x4310;
  m.Int(0x2F, r);
  x.entry = FarPtr{r.es, r.bx};
  return !x.entry.IsNull();
}

uint16_t XMSavailable(Machine& m, const Xms& x) {
  Regs r;
  r.ax = 0x0800;
  if (x.entry.IsNull()) return 0;
  // AX is the size of the largest free block in KB here, not a status, so XmsCall's test for 1
  // does not fit.
  m.FarCall(x.entry, r);
  return r.ax;
}

uint16_t XMSallocateEMB(Machine& m, const Xms& x, uint16_t kb) {
  Regs r;
  r.ax = 0x0900;
  r.dx = kb;
  return XmsCall(m, x, r) ? r.dx : 0;
}

void XMSfreeEMB(Machine& m, const Xms& x, uint16_t handle) {
  Regs r;
  r.ax = 0x0A00;
  r.dx = handle;
  XmsCall(m, x, r);
}

FarPtr XMSallocateUMB(Machine& m, const Xms& x, uint16_t paragraphs) {
  Regs r;
  r.ax = 0x1000;
  r.dx = paragraphs;
  // The driver returns the block's segment in BX; XMSfreeUMB needs that segment back.
  return XmsCall(m, x, r) ? FarPtr{r.bx, 0} : FarPtr{};
}

void XMSfreeUMB(Machine& m, const Xms& x, FarPtr umb) {
  Regs r;
  r.ax = 0x1100;
  r.dx = umb.seg;
  XmsCall(m, x, r);
}

FarPtr XMSallocateHMA(Machine& m, const Xms& x) {
  Regs r;
  r.ax = 0x0100;
  // FFFFh is the size an application, as opposed to a resident program, asks for.
  r.dx = 0xFFFF;
  if (!XmsCall(m, x, r)) return {};
  r = {};
  r.ax = 0x0300;
  if (!XmsCall(m, x, r)) {
    // The HMA is of no use without A20: give it back.
    r = {};
    r.ax = 0x0200;
    XmsCall(m, x, r);
    return {};
  }
  // FFFF:0010 is linear address 100000h, the first byte above 1 MB, which is reachable only with
  // A20 on.
  return FarPtr{0xFFFF, 0x0010};
}

void XMSfreeHMA(Machine& m, const Xms& x) {
  Regs r;
  r.ax = 0x0200;
  XmsCall(m, x, r);
  r = {};
  // Function 04h undoes the A20 enable (03h) made by XMSallocateHMA.
  r.ax = 0x0400;
  XmsCall(m, x, r);
}

bool XMScopyFrom(Machine& m, const Xms& x, uint16_t handle, uint32_t offset, FarPtr to,
                 uint32_t length) {
  return Move(m, x, length, handle, offset, 0, to.Packed());
}

bool XMScopyTo(Machine& m, const Xms& x, uint16_t handle, FarPtr from, uint32_t offset,
               uint32_t length) {
  return Move(m, x, length, 0, from.Packed(), handle, offset);
}

}  // namespace lzr
