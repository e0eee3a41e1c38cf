// The kernel segment: what DOS plants in memory at start (its thunks and default handlers,
// the InDOS and critical-error bytes with the code fragment scanners look for, the device
// headers, the system PSP and root environment), and its removal.
#include "platform/dos/private/kernel.h"

namespace platform::dos {

Kernel::Kernel(Dos& d, Machine& machine, FileSystem& f)
    : dos(d), m(machine), mem(machine.mem()), fs(f) {
  mem.Fill(FarPtr{kKernelSegment, 0}.Linear(), 0, (kArenaStart - kKernelSegment) * 16u);
  // CMP BYTE PTR [crit],0 / JNZ +0Ch / MOV SP,...: the fragment TSRs scan the InDOS segment
  // for to find the critical-error flag.
  const uint8_t pattern[] = {
      0x80, 0x3E, uint8_t(kseg::kCritFlag), uint8_t(kseg::kCritFlag >> 8), 0x00, 0x75, 0x0C, 0xBC,
      0x00, 0x00};
  mem.Write(FarPtr{kKernelSegment, kseg::kCritPattern}, pattern);
  // The block device header of the drives: no next, block device, 26 units.
  FarPtr disk{kKernelSegment, kseg::kDiskHeader};
  mem.WriteFar(disk, FarPtr{0xFFFF, 0xFFFF});
  mem.Write16(disk + 4, 0x0000);
  mem.Write8(disk + 10, 26);

  BuildPsp(kSystemPsp, kTopOfMemory, kSystemPsp, kRootEnv);
  mem.Write16(FarPtr{kRootEnv, 0}, 0);  // an empty environment: the double NUL

  auto install = [&](uint8_t vec, Handler h, const char* name) {
    m.SetVector(vec, m.AllocThunk(thunks, std::move(h), name));
  };
  install(
      0x20, [this](Regs& r) { Int20(r); }, "DOS INT 20h");
  install(
      0x21, [this](Regs& r) { Int21(r); }, "DOS INT 21h");
  install(
      0x22, [](Regs&) {}, "DOS INT 22h");
  install(
      0x23, [](Regs& r) { r.set_cf(true); }, "DOS INT 23h");  // abort the program
  install(
      0x24, [](Regs& r) { r.set_al(kFail); }, "DOS INT 24h");
  install(
      0x27, [this](Regs& r) { Int27(r); }, "DOS INT 27h");
  install(
      0x28, [](Regs&) {}, "DOS INT 28h");
  install(
      0x29,
      [this](Regs& r) {
        Regs v;
        v.ax = static_cast<uint16_t>(0x0E00 | r.al());
        v.bx = 0x0007;
        m.Int(0x10, v);
      },
      "DOS INT 29h");
  install(
      0x2F, [](Regs&) {}, "DOS INT 2Fh");  // nothing installed: AL unchanged
  // The system PSP's saved vectors are the defaults just installed.
  mem.WriteFar(FarPtr{kSystemPsp, psp::kInt22}, m.Vector(0x22));
  mem.WriteFar(FarPtr{kSystemPsp, psp::kInt23}, m.Vector(0x23));
  mem.WriteFar(FarPtr{kSystemPsp, psp::kInt24}, m.Vector(0x24));

  InitArena();
  InstallDevices();
  InitCountry();
  SetInDos(0);
  SetCritFlag(0);
  fs.SetDiskHook([this](char drive, bool writing) { DiskActivity(drive, writing); });
}

Kernel::~Kernel() {
  fs.SetDiskHook(nullptr);
  if (link) *link = nullptr;
  // The thunks call into this object: make them faults rather than dangling calls.
  mem.Fill(thunks.base.Linear(), 0, thunks.size);
  for (const auto& [seg, state] : resident) ScrubThunks(seg, BlockParas(seg));
  FlushGraveyard();
  resident.clear();
}

}  // namespace platform::dos
