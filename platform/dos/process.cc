// Processes: the PSP, EXEC of registered native programs (4B00h) and of overlays (4B03h),
// terminate (00h, 4Ch, INT 20h), keep resident (31h, INT 27h), the return code (4Dh), the
// current PSP (50h, 51h, 62h) and PSP creation (26h, 55h).
#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/dos/private/kernel.h"

namespace platform::dos {

namespace {
constexpr uint32_t kMaxEnvironment = 32768;
constexpr uint16_t kMinResident = 6;  // paragraphs DOS keeps at the least on 31h
constexpr uint16_t kMaxThunkBytes = 1024;
constexpr uint16_t kExecBlock = 14;    // env seg, tail, FCB 1, FCB 2
constexpr uint16_t kOverlayBlock = 4;  // load segment, relocation factor
constexpr uint16_t kFcbBytes = 16;

std::string LastComponent(const std::string& path) {
  // Cutting at a colon as well turns "C:P.COM" into "P.COM".
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

Process::Process(Machine& m, Dos& dos, Kernel& k, uint16_t psp, uint16_t image_paragraphs,
                 std::string path)
    : m_(m), dos_(dos), k_(k), psp_(psp), path_(std::move(path)) {
  // Multiplied in 32 bits because 0x1000 paragraphs are already 65536 bytes; the cap then makes
  // the cast to 16 bits lossless.
  uint32_t bytes = std::min<uint32_t>(uint32_t{image_paragraphs} * 16, kMaxThunkBytes);
  thunks_ = ThunkArea{FarPtr{image_segment(), 0}, static_cast<uint16_t>(bytes), 0};
}

void Process::KeepAlive(std::shared_ptr<void> state) {
  // The kernel's map shares ownership under the PSP segment, so the state does not depend on this
  // Process object living on.
  k_.resident[psp_].push_back(std::move(state));
}

// Lays out a PSP with an empty command tail, blank FCBs and every handle closed. Exec and ChildPsp
// then add what the child inherits, so they must call this first: the fill would wipe anything
// written earlier.
void Kernel::BuildPsp(uint16_t seg, uint16_t top, uint16_t parent, uint16_t env) {
  FarPtr p{seg, 0};
  mem.Fill(p.Linear(), 0, psp::kSize);
  mem.Write8(p + psp::kInt20, 0xCD);
  mem.Write8(p + psp::kInt20 + 1, 0x20);
  mem.Write16(p + psp::kTop, top);
  // The three vectors are saved as they stand before the program runs; Terminate puts them back
  // from here.
  mem.WriteFar(p + psp::kInt22, m.Vector(0x22));
  mem.WriteFar(p + psp::kInt23, m.Vector(0x23));
  mem.WriteFar(p + psp::kInt24, m.Vector(0x24));
  mem.Write16(p + psp::kParent, parent);
  mem.Fill((p + psp::kJft).Linear(), kNoHandle, psp::kJftEntries);
  mem.Write16(p + psp::kEnv, env);
  mem.Write16(p + psp::kJftSize, psp::kJftEntries);
  mem.WriteFar(p + psp::kJftPtr, FarPtr{seg, psp::kJft});
  mem.WriteFar(p + psp::kPrevPsp, FarPtr{0xFFFF, 0xFFFF});
  const uint8_t dos_call[] = {0xCD, 0x21, 0xCB};
  mem.Write(p + psp::kDosCall, dos_call);
  mem.Fill((p + psp::kFcb1 + 1).Linear(), ' ', 11);
  mem.Fill((p + psp::kFcb2 + 1).Linear(), ' ', 11);
  mem.Write8(p + psp::kTail + 1, '\r');
}

// The handles of the current process that may be inherited, into the child's table.
static void InheritHandles(Kernel& k, uint16_t child) {
  for (uint16_t h = 0; h < psp::kJftEntries; ++h) {
    // HandleSft takes no PSP and looks in the current process, so callers must inherit before they
    // switch current_psp to the child.
    int sft = k.HandleSft(h);
    // Bit 7 of the open mode is the no-inherit flag.
    if (sft < 0 || (k.fs.OpenMode(static_cast<uint16_t>(sft)) & 0x80)) continue;
    // Parent and child share one SFT entry, so it needs another reference for the child's table;
    // if that fails, the child's handle stays closed.
    if (!k.fs.AddRef(static_cast<uint16_t>(sft)).ok()) continue;
    k.mem.Write8(FarPtr{child, static_cast<uint16_t>(psp::kJft + h)}, static_cast<uint8_t>(sft));
  }
}

// The strings of environment `src` (0: the current process's), then the count word and the
// program's path, as DOS 3 lays them out.
uint16_t Kernel::BuildEnvironment(uint16_t src, const std::string& prog, std::string& out) const {
  // The current process may itself have no environment; src then stays 0 and the result starts out
  // empty.
  if (src == 0) src = mem.Read16(FarPtr{current_psp, psp::kEnv});
  out.clear();
  if (src != 0) {
    uint32_t base = uint32_t{src} << 4, pos = 0;
    // Each pass steps over one string and its NUL; an empty string ends the list. For "A=1", "B=2"
    // pos goes 0, 4, 8, and 8 bytes are copied without the final NUL, which is added below.
    while (mem.Read8(base + pos) != 0) {
      while (pos < kMaxEnvironment && mem.Read8(base + pos) != 0) ++pos;
      ++pos;
      // A block with no end within the limit, or one running out of memory's range, is refused
      // before anything is copied.
      if (pos >= kMaxEnvironment || !Memory::InRange(base, pos + 1)) return kErrBadEnvironment;
    }
    out.resize(pos);
    mem.Read(base, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), pos));
  }
  out += '\0';
  if (out.size() == 1) out += '\0';  // an empty environment is still a double NUL
  // The count word 1, low byte first.
  out += '\x01';
  out += '\0';
  out += prog;
  out += '\0';
  return kOk;
}

// Checks the file, allocates the environment and the program block, fills in the PSP, runs the
// native main to its end and cleans up through Terminate. The call nests: a program may start
// another, which gets its own frame on top.
uint16_t Kernel::Exec(const std::string& path, std::string_view tail, uint16_t env_src, FarPtr fcb1,
                      FarPtr fcb2) {
  std::string canon;
  uint16_t err = Settle([&] { return fs.Canonical(path, canon); }, false);
  if (err != kOk) return err;
  if (canon.size() < 3 || canon[1] != ':') return kErrAccessDenied;  // a device
  uint8_t attr = 0;
  err = Settle([&] { return fs.GetAttr(canon, attr); }, false);
  if (err != kOk) return err;
  if (attr & (kAttrDirectory | kAttrVolume)) return kErrAccessDenied;
  // The program is found by file name alone; the file on the drive has to exist, but its contents
  // are not read here.
  auto it = programs.find(LastComponent(canon));
  if (it == programs.end() || !it->second.main) return kErrBadFormat;
  ProgramInfo info = it->second;  // the registry may change while it runs
  // Keeps need within 16 bits: 0xFFEF image paragraphs plus 0x10 for the PSP is exactly 0xFFFF.
  if (info.image_paragraphs > 0xFFFF - 0x10) return kErrNoMemory;

  std::string env;
  err = BuildEnvironment(env_src, canon, env);
  if (err != kOk) return err;
  uint16_t env_seg = 0, seg = 0, largest = 0;
  // Rounds up to whole paragraphs: 33 bytes take (33 + 15) / 16 = 3. The environment goes first,
  // so that the largest block learned below already allows for it.
  err = Allocate(static_cast<uint16_t>((env.size() + 15) / 16), current_psp, env_seg, largest);
  if (err != kOk) return err;
  Allocate(0xFFFF, current_psp, seg, largest);  // learns the largest block
  uint16_t need = static_cast<uint16_t>(0x10 + info.image_paragraphs);
  // As much as the program may use, limited by what is free: with an image of 0x20, a maximum of
  // 0x100 and 0x1000 free, need is 0x30 and want 0x130.
  uint16_t want = static_cast<uint16_t>(
      std::min<uint32_t>({largest, uint32_t{need} + info.max_paragraphs, 0xFFFF}));
  if (largest < need || Allocate(want, current_psp, seg, largest) != kOk) {
    // The environment block still belongs to the parent here and would stay allocated after the
    // failure.
    Free(env_seg);
    return kErrNoMemory;
  }
  mem.Write(FarPtr{env_seg, 0},
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(env.data()), env.size()));
  BuildPsp(seg, static_cast<uint16_t>(seg + BlockParas(seg)), current_psp, env_seg);
  // Both blocks were allocated in the parent's name. They pass to the child so that FreeOwnedBy
  // releases them together when it ends.
  mem.Write16(FarPtr{static_cast<uint16_t>(env_seg - 1), mcb::kOwner}, seg);
  mem.Write16(FarPtr{static_cast<uint16_t>(seg - 1), mcb::kOwner}, seg);
  InheritHandles(*this, seg);
  for (auto [from, to] : {std::pair{fcb1, psp::kFcb1}, std::pair{fcb2, psp::kFcb2}}) {
    uint8_t fcb[kFcbBytes];
    // A null or unreadable FCB pointer leaves the blank FCB that BuildPsp wrote.
    if (!from.IsNull() && mem.Read(from, fcb)) mem.Write(FarPtr{seg, to}, fcb);
  }
  // With 126 characters the closing CR lands at 81h + 126 = FFh, the last byte of the PSP.
  size_t len = std::min<size_t>(tail.size(), psp::kTailMax);
  mem.Write8(FarPtr{seg, psp::kTail}, static_cast<uint8_t>(len));
  mem.WriteString(FarPtr{seg, psp::kTail + 1}, tail.substr(0, len), false);
  mem.Write8(FarPtr{seg, static_cast<uint16_t>(psp::kTail + 1 + len)}, '\r');

  Frame f;
  f.psp = seg;
  f.parent = current_psp;
  f.saved_dta = dta;
  f.proc.reset(new Process(m, dos, *this, seg, info.image_paragraphs, canon));
  // A reference of its own keeps the Process alive while main runs, whatever happens to the frames
  // vector, which a nested Exec can reallocate.
  std::shared_ptr<Process> proc = f.proc;
  frames.push_back(f);
  current_psp = seg;
  // The default DTA shares offset 80h with the command tail, so a program has to read its tail
  // before a find call overwrites it.
  dta = FarPtr{seg, psp::kTail};
  programs_started = true;
  uint16_t value;
  {
    // Lowers InDOS while the program runs. The scope ends before Terminate, so the cleanup again
    // counts as inside DOS.
    OutsideDos outside(*this);
    uint16_t saved_cs = m.cs();
    m.set_cs(proc->image_segment());
    value = info.main(*proc);
    m.set_cs(saved_cs);
  }
  Frame done = std::move(frames.back());
  frames.pop_back();
  // A program that simply returned gives its exit code as the low byte of main's value; after an
  // exit call the values from MarkEnded stand.
  if (!done.ended) {
    done.code = static_cast<uint8_t>(value);
    done.kind = kExitNormal;
  }
  Terminate(done);
  return kOk;
}

// Ends a frame already taken off the stack: restores the vectors, keeps or releases the memory,
// and makes the parent current again with its own DTA.
void Kernel::Terminate(Frame& f) {
  FarPtr p{f.psp, 0};
  m.SetVector(0x22, mem.ReadFar(p + psp::kInt22));
  m.SetVector(0x23, mem.ReadFar(p + psp::kInt23));
  m.SetVector(0x24, mem.ReadFar(p + psp::kInt24));
  if (f.kind == kExitResident) {
    uint16_t keep = std::max(f.keep, kMinResident), largest = 0;
    // This can shrink the block but not grow it: a request for more than the program has leaves
    // its size alone.
    if (keep < BlockParas(f.psp)) Resize(f.psp, keep, largest);
    // A resident program's handles stay open and its Process lives on, since its code may still be
    // entered later.
    resident[f.psp].push_back(f.proc);
  } else {
    // The handle table lies in the PSP, inside the memory the next call frees, so the files are
    // closed first.
    CloseAll(f.psp);
    FreeOwnedBy(f.psp);
  }
  current_psp = f.parent;
  dta = f.saved_dta;
  // The form 4Dh returns, kind in AH and code in AL: resident with code 5 gives 0x0305.
  return_code = static_cast<uint16_t>(f.kind << 8 | f.code);
  f.proc.reset();
  FlushGraveyard();
}

// Records the end without unwinding anything: native code goes on until main returns to Exec,
// which then calls Terminate.
void Kernel::MarkEnded(uint8_t code, ExitKind kind, uint16_t keep) {
  // The first end counts. A later exit call from the same program does not change its code, and
  // with no program running there is nothing to end.
  if (frames.empty() || frames.back().ended) return;
  Frame& f = frames.back();
  f.ended = true;
  f.code = code;
  f.kind = kind;
  f.keep = keep;
  f.proc->ended_ = true;
}

// Thunks left in memory a program no longer owns would call into native state that is gone:
// they become faults instead.
void Kernel::ScrubThunks(uint16_t seg, uint32_t paras) {
  uint32_t start = uint32_t{seg} << 4;
  std::vector<uint8_t> bytes(paras * 16);
  if (!mem.Read(start, bytes)) return;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    // The two bytes 0F FF make a candidate; IsThunk decides, so ordinary data with the same bytes
    // is left alone.
    if (bytes[i] != 0x0F || bytes[i + 1] != 0xFF) continue;
    uint32_t lin = start + static_cast<uint32_t>(i);
    // Turns the linear address into segment and offset: 0x12345 becomes 1234:0005.
    if (m.IsThunk(FarPtr{static_cast<uint16_t>(lin >> 4), static_cast<uint16_t>(lin & 15)}))
      mem.Write16(lin, 0);
  }
}

// Thunks are cleared out of freed memory before the native state is released, so that none left
// there can lead to a destroyed object.
void Kernel::FlushGraveyard() {
  if (graveyard.empty() && graveyard_blocks.empty()) return;
  std::vector<Block> b;
  Walk(b);
  // A block is scrubbed while it still starts at this segment and has owner 0. One allocated again
  // since then holds another program's data.
  for (uint16_t seg : graveyard_blocks)
    for (const Block& blk : b)
      if (blk.mcb + 1 == seg && blk.owner == 0) ScrubThunks(seg, blk.paras);
  graveyard_blocks.clear();
  std::vector<std::shared_ptr<void>> dead;
  // After the swap the objects die with the local vector, so a destructor that adds to graveyard
  // does not touch the list being destroyed.
  dead.swap(graveyard);
}

void Kernel::ExecFn(Regs& r) {
  std::string path;
  if (r.al() != 0x00 && r.al() != 0x03) return Fail(r, kErrInvalidFunction);
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, path)) return;
  FarPtr block{r.es, r.bx};
  uint16_t err;
  if (r.al() == 0x03) {
    if (!SpanOk(block, kOverlayBlock)) return Fail(r, kErrInvalidData);
    err = LoadOverlay(path, mem.Read16(block));
  } else {
    // Environment segment at 0, then far pointers to the tail at 2 and the FCBs at 6 and 10. The
    // whole block is checked before any of it is read.
    if (!SpanOk(block, kExecBlock)) return Fail(r, kErrInvalidData);
    FarPtr tail_ptr = mem.ReadFar(block + 2);
    std::string tail;
    if (!tail_ptr.IsNull()) {
      // The first byte of the tail is its length; the text starts one byte further on.
      uint8_t len = std::min<uint8_t>(mem.Read8(tail_ptr), psp::kTailMax);
      tail.resize(len);
      if (!mem.Read(tail_ptr.Linear() + 1,
                    std::span<uint8_t>(reinterpret_cast<uint8_t*>(tail.data()), len)))
        return Fail(r, kErrInvalidData);
    }
    err = Exec(path, tail, mem.Read16(block), mem.ReadFar(block + 6), mem.ReadFar(block + 10));
  }
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

// The overlay is taken from the linked-in registry by file name, else from the build's
// shared object of that name when the drive's file is a byte-for-byte copy of it: the code
// mapped is always the build's own file, never one a link or a swap on the drive leads to.
uint16_t Kernel::LoadOverlay(const std::string& path, uint16_t load_seg) {
  std::string canon;
  uint16_t err = Settle([&] { return fs.Canonical(path, canon); }, false);
  if (err != kOk) return err;
  if (canon.size() < 3 || canon[1] != ':') return kErrAccessDenied;
  uint8_t attr = 0;
  err = Settle([&] { return fs.GetAttr(canon, attr); }, false);
  if (err != kOk) return err;
  if (attr & (kAttrDirectory | kAttrVolume)) return kErrAccessDenied;
  // Segment 0 would put the thunk over the interrupt vectors, and the upper bound keeps all its
  // bytes in conventional memory.
  if (load_seg == 0 || uint32_t{load_seg} * 16 + kThunkSize > Memory::kConventionalEnd)
    return kErrNoMemory;
  std::string name = LastComponent(canon);
  OverlayEntry entry = nullptr;
  // A linked-in overlay wins, and the contents of the drive's file are then not compared.
  if (auto it = overlays.find(name); it != overlays.end()) {
    entry = it->second;
  } else {
    auto built = overlay_files.find(name);
    if (built == overlay_files.end()) return kErrBadFormat;
    std::string on_drive;
    err = Settle([&] { return fs.ReadWholeFile(canon, on_drive); }, false);
    if (err != kOk) return err;
    std::ifstream in(built->second, std::ios::binary);
    std::string own((std::istreambuf_iterator<char>(in)), {});
    // Reading to the end sets eof, so a stream that is neither good nor at its end failed to open
    // or read.
    if (!in.good() && !in.eof()) return kErrBadFormat;
    if (own.empty() || own != on_drive) return kErrBadFormat;
    // A reference into the map, so the handle opened below is remembered and a later load reuses
    // it. After a failed dlopen it stays null and the next load tries again.
    void*& handle = dl_handles[built->second.string()];
    if (!handle) handle = dlopen(built->second.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return kErrBadFormat;
    entry = reinterpret_cast<OverlayEntry>(dlsym(handle, kOverlaySymbol));
    if (!entry) return kErrBadFormat;
  }
  Machine& machine = m;
  // The thunk sits at offset 0 of the load segment, where the program calls its overlay. It
  // outlives this call, so entry is captured by value.
  m.InstallThunk(
      FarPtr{load_seg, 0}, [&machine, entry](Regs& r) { entry(machine, r); }, name);
  return kOk;
}

void Kernel::ExitFn(Regs& r) { MarkEnded(r.al(), kExitNormal, 0); }
void Kernel::OldExit(Regs&) { MarkEnded(0, kExitNormal, 0); }
void Kernel::Int20(Regs&) { MarkEnded(0, kExitNormal, 0); }
void Kernel::KeepFn(Regs& r) { MarkEnded(r.al(), kExitResident, r.dx); }
void Kernel::Int27(Regs& r) {
  // DX counts bytes here, not paragraphs as for 31h, and is rounded up: 0x101 gives 0x11. The
  // 32-bit sum keeps 0xFFFF from wrapping.
  MarkEnded(0, kExitResident, static_cast<uint16_t>((uint32_t{r.dx} + 15) / 16));
}

void Kernel::ReturnCode(Regs& r) {
  r.ax = return_code;
  // The code can be fetched once; a second call gets 0.
  return_code = 0;
  Succeed(r);
}

void Kernel::SetPsp(Regs& r) { current_psp = r.bx; }
void Kernel::GetPsp(Regs& r) { r.bx = current_psp; }

void Kernel::CopyPsp(Regs& r) {
  FarPtr to{r.dx, 0};
  uint8_t copy[psp::kSize];
  mem.Read(FarPtr{current_psp, 0}, copy);
  mem.Write(to, copy);
  // The copy takes the vectors in force now, not those saved when the current program started.
  mem.WriteFar(to + psp::kInt22, m.Vector(0x22));
  mem.WriteFar(to + psp::kInt23, m.Vector(0x23));
  mem.WriteFar(to + psp::kInt24, m.Vector(0x24));
  // The copied pointer would still lead to the table of the current PSP.
  mem.WriteFar(to + psp::kJftPtr, FarPtr{r.dx, psp::kJft});
}

void Kernel::ChildPsp(Regs& r) {
  BuildPsp(r.dx, r.si, current_psp, mem.Read16(FarPtr{current_psp, psp::kEnv}));
  // Must come before the switch below, while the parent's handles are still the current ones.
  InheritHandles(*this, r.dx);
  current_psp = r.dx;
  r.set_al(0xF0);
}

}  // namespace platform::dos
