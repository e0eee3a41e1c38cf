// Going resident: the swap region and medium, the critical-error flag, the hooks, and DOS 31h.
#include "platform/dos/process.h"
#include "platform/machine/bda.h"
#include "popup/kernel.h"

namespace popup {

namespace {

// The pattern sought is CMP BYTE PTR [addr], imm8 (80 3E, address, immediate), two more bytes,
// then MOV SP (BC). Bytes 80 3E 20 03 00 75 37 BC give 0x0320. Even offsets are tried before odd
// ones, and the bound keeps all eight bytes inside the segment. On false, offset is left as it
// was.
bool FindCriticalFlag(Kernel& k, uint16_t dos_seg, uint16_t& offset) {
  Memory& mem = k.m.mem();
  for (int parity = 0; parity < 2; ++parity) {
    for (uint32_t off = static_cast<uint32_t>(parity); off + 8 <= 0x10000; off += 2) {
      FarPtr p{dos_seg, static_cast<uint16_t>(off)};
      if (mem.Read8(p) == 0x80 && mem.Read8(p + 1) == 0x3E && mem.Read8(p + 7) == 0xBC) {
        offset = mem.Read16(p + 2);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool Kernel::StartResident(platform::dos::Process& p, uint16_t total, uint16_t state_word) {
  Memory& mem = m.mem();
  uint16_t psp = Psp();
  // PrepareResident.
  Regs r;
  r.ax = 0x4A00;
  r.es = psp;
  r.bx = total;
  if (DosError(r)) return false;
  // The memory control block sits one paragraph below the PSP. It is copied after the resize, so
  // the image records the new block size.
  mem.Move(At(k::kMcbImage).Linear(), uint32_t(psp - 1) << 4, 16);
  Set16(k::kTotal, total);
  std::string dir = Text(k::kWorkDir, 68);
  std::string path = dir.empty() ? "C:\\HOTSENDX.SW1"
                                 : dir + (dir.back() == '\\' ? "" : "\\") + "HOTSENDX.SW1";
  // The path must name a drive and start at its root; one relative to the current directory would
  // change meaning with the program in the foreground.
  if (path.size() > 79 || path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  mem.WriteString(At(k::kSwapPath), path);
  auto create = [&](char digit, uint32_t size) {
    std::string name = SwapFile(digit);
    mem.WriteString(At(k::kSwapPath), name);
    Regs c;
    c.ax = 0x3C00;
    c.cx = 0;
    c.ds = seg;
    c.dx = k::kSwapPath;
    if (DosError(c)) return false;
    uint16_t h = c.ax;
    bool ok = true;
    // Seeking to size and writing zero bytes makes DOS set the file's length there, so the disk
    // space is claimed now. For 4096, CX is 0 and DX is 0x1000.
    if (size) {
      Regs s;
      s.ax = 0x4200;
      s.bx = h;
      s.cx = static_cast<uint16_t>(size >> 16);
      s.dx = static_cast<uint16_t>(size);
      Regs w;
      w.ax = 0x4000;
      w.bx = h;
      w.cx = 0;
      w.ds = seg;
      w.dx = 0;
      ok = DosError(s) == 0 && DosError(w) == 0;
    }
    Regs cl;
    cl.ax = 0x3E00;
    cl.bx = h;
    Dos(cl);
    return ok;
  };
  auto remove = [&](char digit) {
    mem.WriteString(At(k::kSwapPath), SwapFile(digit));
    Regs d;
    d.ax = 0x4100;
    d.ds = seg;
    d.dx = k::kSwapPath;
    Dos(d);
  };
  if (!create('1', 0)) return false;
  for (char d : {'1', '2', '4'}) remove(d);
  if (!create('3', 4096)) return false;
  FarPtr ems = m.Vector(0x67);
  Set16(k::kEmsFrame, 0);
  // An expanded memory driver has its device name at offset 0x0A of the INT 67h segment. Without
  // that name the interrupt is not called, and the frame stays 0.
  if (!ems.IsNull() && mem.ReadString(FarPtr{ems.seg, 0x0A}, 8) == "EMMXXXX0") {
    Regs e;
    e.ax = 0x4100;
    m.Int(0x67, e);
    if (e.ah() == 0) Set16(k::kEmsFrame, e.bx);
    e = Regs{};
    e.ax = 0x4600;
    m.Int(0x67, e);
    Set8(k::kEmsVersion, e.ah() == 0 ? static_cast<uint8_t>(e.al() >> 4) : 0);
  }
  DetectPointingDevice();
  // DetectPointingDevice has to run first, because it sets the mouse state size added here. The
  // 0x100 is the PSP. Bytes round up to paragraphs, plus one spare: 4096 bytes give 257.
  uint32_t resident_bytes = 0x100 + k::kResidentEnd + U16(k::kMouseStateSize);
  uint16_t resident = static_cast<uint16_t>((resident_bytes + 15) / 16 + 1);
  Set16(k::kResident, resident);
  Set16(k::kRegion, static_cast<uint16_t>(total - resident));
  Set16(k::kSwapSegment, static_cast<uint16_t>(psp + resident));
  Set16(k::kEmsPages, static_cast<uint16_t>((total - resident) / 1024 + 1));
  InstallSavePointer(true);
  auto fail = [&] {
    ReleaseSwap();
    return false;
  };
  if (!ChooseSwapMedium(U8(k::kSwapMedium))) return fail();

  // GoResident.
  r = Regs{};
  r.ax = 0x3000;
  Dos(r);
  uint8_t major = r.al();
  // DOS 3.00 is recorded as 2, so RunPopup leaves out the extended-error calls for it.
  if (major == 3 && r.ah() == 0) major = 2;
  Set8(k::kDosMajor, major);
  r = Regs{};
  r.ax = 0x3400;
  Dos(r);
  SetFar(k::kInDosPtr, FarPtr{r.es, r.bx});
  if (major > 8) {
    SetFar(k::kCritPtr, At(k::kZeroByte));
  } else {
    uint16_t off = 0;
    if (!FindCriticalFlag(*this, r.es, off)) return fail();
    SetFar(k::kCritPtr, FarPtr{r.es, off});
  }
  Set8(k::kMainKeyScan, 0xFF);
  Set8(k::kMainKeyShift, 0xFF);
  SetState(0);
  r = Regs{};
  r.ax = 0x2F00;
  Dos(r);
  SetFar(k::kOwnDta, FarPtr{r.es, r.bx});
  r = Regs{};
  r.ax = 0x5100;
  Dos(r);
  Set16(k::kOwnPsp, r.bx);
  SetState(state_word);
  FarPtr jft{psp, 0x18};
  // Read before the closes below, which mark the handle table entries free.
  Set8(k::kHandle4Sft, mem.Read8(jft + 4));
  uint8_t kept[6];
  mem.Read(jft, kept);
  for (uint16_t h : {4, 3, 2, 1, 0}) {
    Regs c;
    c.ax = 0x3E00;
    c.bx = h;
    Dos(c);
  }
  // Standard input and output now name the same open file entry as standard error, so entries 5,
  // 6, 1 become 1, 1, 1. The table is written directly after the closes, without DOS opening
  // anything.
  kept[0] = kept[1] = kept[2];
  mem.Write(jft, kept);
  // A timer handler that marks itself "SKBI" gets its conditional jump made unconditional.
  FarPtr timer = m.Vector(0x08);
  if (timer.off >= 4 && mem.ReadString(FarPtr{timer.seg, uint16_t(timer.off - 4)}, 4) == "SKBI") {
    for (uint16_t i = 0; i + 5 < 100; ++i) {
      if (mem.Read8(timer + i) == 0x1F && mem.Read8(timer + uint16_t(i + 5)) == 0x74) {
        mem.Write8(timer + uint16_t(i + 5), 0xEB);
        break;
      }
    }
  }
  // A zero start means the BIOS has not filled in the buffer's bounds. They get the usual 0x1E to
  // 0x3E, with head equal to tail, which is an empty buffer.
  if (mem.Read16(FarPtr{0x40, platform::bda::kKbdStart}) == 0) {
    mem.Write16(FarPtr{0x40, platform::bda::kKbdStart}, 0x1E);
    mem.Write16(FarPtr{0x40, platform::bda::kKbdEnd}, 0x3E);
    mem.Write16(FarPtr{0x40, platform::bda::kKbdHead}, 0x1E);
    mem.Write16(FarPtr{0x40, platform::bda::kKbdTail}, 0x1E);
  }
  HookTable(k::kMainTable, vt::kMainEntries);
  Regs en;
  en.ax = 0x5453;
  en.bx = 0x10;
  en.cx = U16(k::kInstance);
  m.Int(0x2F, en);
  r = Regs{};
  r.ax = 0x4A00;
  r.es = psp;
  r.bx = resident;
  Dos(r);
  r = Regs{};
  r.ax = 0x4900;
  r.es = mem.Read16(FarPtr{psp, 0x2C});
  if (r.es) Dos(r);
  // The environment block has been freed, so the PSP must stop pointing at it.
  mem.Write16(FarPtr{psp, 0x2C}, 0);
  InitCapture();
  Set8(k::kPopupMask, m.In8(0x21));
  HookTable(k::kPopupTable, vt::kPopupEntries);
  // The pop-up hooks are in place just around these two calls; RunPopup puts them in again when it
  // calls the application.
  SaveVectorSlot(0);
  SaveVectorSlot(2);
  UnhookTable(k::kPopupTable, vt::kPopupEntries, true);
  Regs hk;
  hk.ax = 0x5453;
  hk.bx = 0x05;
  hk.cx = U16(k::kInstance);
  hk.ds = seg;
  hk.si = k::kHotKeyEntry;
  hk.dx = 1;
  m.Int(0x2F, hk);
  (void)p;
  Regs tsr;
  tsr.ax = 0x3100;
  tsr.dx = resident;
  Dos(tsr);
  return true;
}

}  // namespace popup
