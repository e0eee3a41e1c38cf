/*
 * Keeps the manager working in the background of DOS: it hooks the timer, disk, DOS, idle and
 * multiplex interrupts and starts the engine from them when DOS can be entered. The timer hook
 * asks Gate; a refusal leaves the run pending for a later INT 28h, INT 21h or CAS call. Engine
 * runs and CAS calls work between EnterContext and LeaveContext, which swap the interrupted
 * program's PSP, DTA and vectors for the manager's own. There is one set of save fields, so
 * contexts must not nest; the busy, in_cas and disk_busy flags guard against that.
 */
#include "manager/resident.h"

#include <algorithm>
#include <array>

#include "manager/cas.h"
#include "manager/result_codes.h"
#include "platform/dos/process.h"

namespace manager {

namespace {

uint16_t Dos(Qserve& q, Regs& r) {
  q.machine.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

// Restores the interrupt state it found instead of always enabling, so it can be used where
// interrupts are already off.
void WithInterruptsOff(Qserve& q, auto&& fn) {
  bool was = q.machine.IF();
  q.machine.Cli();
  fn();
  if (was) q.machine.Sti();
}

uint8_t Ems(Qserve& q, Regs& r) {
  q.machine.Int(0x67, r);
  return r.ah();
}

// Functions during which a run may start from the INT 21h hook.
bool SafeFunction(uint8_t ah) {
  // Leaves out 25h, 26h, 31h to 37h and everything from 44h up, so for example a program start
  // (4Bh) or exit (4Ch) does not set off a run.
  return ah <= 0x17 || (ah >= 0x21 && ah <= 0x24) || (ah >= 0x27 && ah <= 0x30) ||
         (ah >= 0x38 && ah <= 0x43);
}

bool Idle(const Resident& res) { return !res.busy && !res.in_cas && !res.disk_busy; }

// Runs postponed work from a hook that may (INT 28h, INT 21h, CAS entry).
void RunPending(Qserve& q) {
  // Set before interrupts come on, or a timer tick could start a second run inside this one;
  // cleared only after they are off again.
  q.res.busy = 1;
  q.res.pending = 0;
  q.machine.Sti();
  RunEngine(q);
  q.machine.Cli();
  q.res.busy = 0;
}

// Chains to an old vector; a null one is an interrupt return.
void ChainTo(Qserve& q, VectorSlot slot, Regs& r) {
  FarPtr old = q.res.old_vectors[slot];
  if (!old.IsNull()) q.machine.Chain(old, r);
}

}  // namespace

bool Gate(Qserve& q) {
  // Asks the interrupt controller for its in-service register. Bit 0 is the timer tick itself, so
  // 01h passes, while 03h means a keyboard interrupt was cut short and the run must wait.
  q.machine.Out8(0x20, 0x0B);
  uint8_t isr = q.machine.In8(0x20);
  bool allow = true;
  if (isr & ~uint8_t{1}) allow = false;
  else if (q.res.in_cas || q.machine.mem().Read8(q.res.indos)) allow = false;
  else if (q.machine.mem().Read8(q.res.dos_critical)) {
    // A set critical-error flag blocks for 180 ticks, about ten seconds. Int1C counts them down,
    // and each INT 21h call resets the count to -1, so only a flag that stays set with no DOS
    // calls in between is finally ignored at 0.
    if (q.res.critical_countdown > 0) allow = false;
    else if (q.res.critical_countdown < 0) {
      q.res.critical_countdown = 180;
      allow = false;
    }
  }
  WithInterruptsOff(q, [&] {
    if (allow) {
      q.res.pending = 0;
      q.res.countdown = 7;
    } else {
      // Makes a zero count nonzero, which is what the other hooks test for. Int1C acts when the
      // countdown falls below 0, so 2 means a retry on the third tick, against the eighth after 7.
      --q.res.pending;
      q.res.countdown = 2;
    }
  });
  return allow;
}

void RunEngine(Qserve& q) {
  WithInterruptsOff(q, [&] {
    q.res.pending = 0;
    q.res.countdown = 7;
  });
  if (EnterContext(q)) {
    uint16_t delay = EngineRun(q);
    // A nonzero result from the engine replaces the default wait of 7.
    if (delay) WithInterruptsOff(q, [&] { q.res.countdown = delay; });
  }
  // Called even when entering failed: the flags tell it how much there is to undo.
  LeaveContext(q);
}

bool EnterContext(Qserve& q) {
  Machine& m = q.machine;
  Resident& res = q.res;
  if (res.flags & kInEms) {
    Regs s;
    s.ax = 0x4700;
    s.dx = res.ems_handle;
    if (Ems(q, s)) return false;
    // Both flags are set before the pages are mapped. If a page fails, only kPagesMapped is
    // cleared, so LeaveContext restores the page map but leaves alone the vectors, PSP and DTA
    // that were never changed.
    res.flags |= kMapSaved | kPagesMapped;
    for (int page = 3; page >= 0; --page) {
      Regs p;
      p.ax = static_cast<uint16_t>(0x4400 | page);
      p.bx = static_cast<uint16_t>(page);
      p.dx = res.ems_handle;
      if (Ems(q, p)) {
        res.flags &= static_cast<uint8_t>(~kPagesMapped);
        return false;
      }
    }
  }
  res.break_seen = 0;
  WithInterruptsOff(q, [&] {
    res.saved_int21 = m.Vector(0x21);
    // Points INT 21h straight at this module's hook, so the run's DOS calls bypass anything hooked
    // in later. The previous vector is put back on leaving.
    m.SetVector(0x21, res.handlers[kV21]);
    res.caller_int23 = m.Vector(0x23);
    res.caller_int24 = m.Vector(0x24);
    m.SetVector(0x23, res.int23_working);
    m.SetVector(0x24, res.int24_handler);
  });
  Regs r;
  // DOS 2 has only the undocumented 51h for reading the current PSP; 62h came with DOS 3.
  r.ax = q.dos_major < 3 ? 0x5100 : 0x6200;
  Dos(q, r);
  res.caller_psp = r.bx;
  r = Regs{};
  r.ax = 0x2F00;
  Dos(q, r);
  res.caller_dta = FarPtr{r.es, r.bx};
  r = Regs{};
  r.ax = 0x5000;
  // DOS looks up file handles in the current PSP, so ours must be set for our handles to work. The
  // caller's has to be read first.
  r.bx = res.psp;
  Dos(q, r);
  r = Regs{};
  r.ax = 0x1A00;
  r.ds = res.psp;
  r.dx = 0x80;
  Dos(q, r);
  return true;
}

void LeaveContext(Qserve& q) {
  Machine& m = q.machine;
  Resident& res = q.res;
  bool mapped = (res.flags & (kMapSaved | kPagesMapped)) == (kMapSaved | kPagesMapped);
  if (!(res.flags & kInEms) || mapped) {
    Regs r;
    r.ax = 0x5000;
    r.bx = res.caller_psp;
    Dos(q, r);
    r = Regs{};
    r.ax = 0x1A00;
    r.ds = res.caller_dta.seg;
    r.dx = res.caller_dta.off;
    Dos(q, r);
    // The caller's vectors return only after the DOS calls above, so a critical error or break
    // during those still reaches our handlers.
    WithInterruptsOff(q, [&] {
      m.SetVector(0x23, res.caller_int23);
      m.SetVector(0x24, res.caller_int24);
      m.SetVector(0x21, res.saved_int21);
    });
    // A Ctrl-Break caught during the run is raised again now that the caller's own handlers are
    // back.
    if (res.break_seen) {
      res.break_seen = 0;
      Regs b;
      m.Int(0x1B, b);
    }
  }
  if ((res.flags & (kInEms | kMapSaved)) == (kInEms | kMapSaved)) {
    Regs r;
    r.ax = 0x4800;
    r.dx = res.ems_handle;
    Ems(q, r);
  }
  res.flags &= static_cast<uint8_t>(~(kMapSaved | kPagesMapped));
}

void Int1C(Qserve& q, Regs& r) {
  Resident& res = q.res;
  if (res.critical_countdown > 0) --res.critical_countdown;
  --res.countdown;
  q.machine.Sti();
  if (res.countdown < 0 && !res.busy && !res.disk_busy) {
    // Interrupts are already on, so the flag has to be set before Gate is asked, or the next tick
    // could get in as well.
    res.busy = 1;
    if (Gate(q)) {
      // Ends the timer interrupt early. The run happens inside it, and without this no further
      // ticks or other lower-priority interrupts would arrive until it finished.
      q.machine.Out8(0x20, 0x20);
      RunEngine(q);
    }
    q.machine.Cli();
    res.busy = 0;
  }
  ChainTo(q, kV1C, r);
}

// DOS issues INT 28h from its own console wait (InDOS 1), where the file calls are safe; not
// from a deeper DOS call, and never while a critical error is being handled.
bool DosIdleSafe(Qserve& q) {
  auto& mem = q.machine.mem();
  return mem.Read8(q.res.indos) <= 1 && mem.Read8(q.res.dos_critical) == 0;
}

void Int28(Qserve& q, Regs& r) {
  if (q.res.pending && Idle(q.res) && DosIdleSafe(q)) RunPending(q);
  ChainTo(q, kV28, r);
}

void Int21(Qserve& q, Regs& r) {
  Machine& m = q.machine;
  Resident& res = q.res;
  m.Cli();
  // Restarts the critical-error wait that Gate keeps.
  res.critical_countdown = -1;
  uint8_t ah = r.ah();
  if (res.keyboard_idling && (ah == 0x01 || ah == 0x07 || ah == 0x08 || ah == 0x0A)) {
    // These functions wait for a key inside DOS. Polling the input status (0Bh) first and issuing
    // INT 28h in between lets pending work run while the user is idle.
    for (int guard = 0; guard < 1 << 30; ++guard) {
      Regs s;
      s.ax = 0x0B00;
      ChainTo(q, kV21, s);
      if (s.al()) break;
      Regs idle;
      m.Int(0x28, idle);
    }
  }
  if (ah == 0x3F && Idle(res)) {
    Regs info;
    info.ax = 0x4400;
    info.bx = r.bx;
    ChainTo(q, kV21, info);
    // Bit 7 marks a device and bit 0 the console input, so reads from files and other devices skip
    // this branch.
    if (!info.cf() && (info.dx & 0x81) == 0x81) {
      // The rest of a line longer than the caller asked for is kept for the next read.
      ConsoleLine& line = q.console;
      if (line.taken >= line.size) {
        FarPtr buf = q.Data(data::kConsoleLine);
        m.mem().Write8(buf, 128);
        Regs rd;
        rd.ax = 0x0A00;
        rd.ds = buf.seg;
        rd.dx = buf.off;
        ChainTo(q, kV21, rd);
        Regs lf;
        lf.ax = 0x0200;
        lf.dx = 0x0A;
        ChainTo(q, kV21, lf);
        uint8_t count = std::min<uint8_t>(m.mem().Read8(buf + 1), 128);
        m.mem().Read(buf + 2, std::span<uint8_t>(line.bytes).first(count));
        // A typed AB becomes four bytes with CR and LF. A read of 3 returns AB and CR, and the
        // next read gets the LF without asking for a new line.
        line.bytes[count] = '\r';
        line.bytes[count + 1] = '\n';
        line.size = static_cast<uint16_t>(count + 2);
        line.taken = 0;
      }
      uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(line.size - line.taken), r.cx);
      if (!m.mem().Write(FarPtr{r.ds, r.dx},
                         std::span<const uint8_t>(line.bytes).subspan(line.taken, n))) {
        // The taken count has not moved yet, so the line is still there for the next read.
        r.ax = 5;
        r.set_cf(true);
        return;
      }
      line.taken = static_cast<uint16_t>(line.taken + n);
      r.ax = n;
      r.set_cf(false);
      return;
    }
  }
  if (res.pending && Idle(res) && r.cs >= res.code_segment &&
      r.cs != m.mem().Read16(FarPtr{0, 0x40}) && SafeFunction(ah)) {
    Regs caller = r;
    RunPending(q);
    r = caller;
  }
  ChainTo(q, kV21, r);
}

void Int13(Qserve& q, Regs& r) {
  // Its own flag, saved and restored: a disk call must never clear the guard of a run.
  uint8_t before = q.res.disk_busy;
  q.res.disk_busy = 1;
  ChainTo(q, kV13, r);
  q.res.disk_busy = before;
}

void CasEntry(Qserve& q, Regs& r) {
  Machine& m = q.machine;
  Resident& res = q.res;
  if (r.ah() != res.multiplex) return ChainTo(q, kV2F, r);
  // These requests only touch flags and counters, so they are answered even while a run or call is
  // in progress. 80h sets the countdown to 0 so that the next tick tries a run.
  switch (r.al()) {
    case 0x80:
      ++res.wake_counter;
      WithInterruptsOff(q, [&] { res.countdown = 0; });
      r.set_al(0);
      return;
    case 0x81: res.trace = 1; return;
    case 0x82: res.trace = 0; return;
    case 0x00: r.set_al(0xFF); return;
    default: break;
  }
  if (res.busy || res.in_cas || res.disk_busy) {
    r.ax = kCasBusy;
    return;
  }
  res.in_cas = 1;
  // Must finish before EnterContext below, because the run uses the same fields to save the
  // caller's state.
  if (res.pending) RunPending(q);
  m.Sti();
  uint8_t function = r.al();
  uint16_t result = kCasNotDispatched;
  Regs frame = r;
  if (EnterContext(q)) result = CasDispatch(q, frame);
  LeaveContext(q);
  if (result != kCasNotDispatched || (res.flags & kInEms) == 0) {
    uint16_t flags = r.flags;
    r.bx = frame.bx; r.cx = frame.cx; r.dx = frame.dx; r.si = frame.si;
    r.di = frame.di; r.bp = frame.bp; r.ds = frame.ds; r.es = frame.es;
    r.flags = flags;
  }
  r.ax = result;
  // After a successful function 16h the memory is released. This follows LeaveContext, which still
  // needs the EMS handle to restore the page map.
  if (result == 0 && function == 0x16) {
    if (res.flags & kInEms) {
      Regs e;
      e.ax = 0x4500;
      e.dx = res.ems_handle;
      Ems(q, e);
      res.flags = 0;
    }
    Regs f;
    f.ax = 0x4900;
    f.es = res.psp;
    Dos(q, f);
    r.ax = 0;
  }
  res.in_cas = 0;
}

namespace {

void CriticalError(Qserve& q, Regs& r) {
  // The layer sees the failure through the flag, whichever answer DOS accepts.
  q.files.critical_number = static_cast<uint8_t>((r.di & 0xFF) + 0x13);
  q.files.critical_flag = 1;
  // Bit 3 of AH tells whether DOS accepts Fail (3); if not, the answer is Ignore (0).
  r.set_al((r.ah() & 0x08) ? 3 : 0);
}

}  // namespace

bool CreateHandlers(Qserve& q, platform::dos::Process& p) {
  Machine& m = q.machine;
  Qserve* qp = &q;
  auto& area = p.thunks();
  Resident& res = q.res;
  res.handlers[kV13] = m.AllocThunk(area, [qp](Regs& r) { Int13(*qp, r); }, "qserve 13");
  res.handlers[kV1C] = m.AllocThunk(area, [qp](Regs& r) { Int1C(*qp, r); }, "qserve 1c");
  res.handlers[kV21] = m.AllocThunk(area, [qp](Regs& r) { Int21(*qp, r); }, "qserve 21");
  res.handlers[kV2F] = m.AllocThunk(area, [qp](Regs& r) { CasEntry(*qp, r); }, "qserve 2f");
  res.handlers[kV28] = m.AllocThunk(area, [qp](Regs& r) { Int28(*qp, r); }, "qserve 28");
  res.int24_handler = m.AllocThunk(area, [qp](Regs& r) { CriticalError(*qp, r); }, "qserve 24");
  res.int23_working = m.AllocThunk(area, [qp](Regs& r) {
    qp->res.break_seen = 1;
    // Returning with carry clear makes DOS carry on instead of ending the program; the break is
    // only noted for LeaveContext.
    r.set_cf(false);
  }, "qserve 23");
  for (FarPtr h : res.handlers)
    if (h.IsNull()) return false;
  // One segment stands for all the handlers, and VectorsStillOurs compares against it.
  res.code_segment = res.handlers[kV13].seg;
  return !res.int24_handler.IsNull() && !res.int23_working.IsNull();
}

void InstallFileLayerHandlers(Qserve& q) {
  Regs r;
  r.ax = 0x2524;
  r.ds = q.res.int24_handler.seg;
  r.dx = q.res.int24_handler.off;
  Dos(q, r);
  r = Regs{};
  r.ax = 0x2523;
  r.ds = q.res.int23_working.seg;
  r.dx = q.res.int23_working.off;
  Dos(q, r);
}

void HookVectors(Qserve& q) {
  Machine& m = q.machine;
  for (VectorSlot slot : {kV1C, kV21, kV28, kV13, kV2F}) {
    if (slot == kV28 && !q.res.int28_hooked) continue;
    uint8_t n = kVectorNumbers[slot];
    // No interrupt may come between saving the old vector and setting the new one, since the hook
    // chains through the saved value.
    WithInterruptsOff(q, [&] {
      q.res.old_vectors[slot] = m.Vector(n);
      m.SetVector(n, q.res.handlers[slot]);
    });
  }
}

bool VectorsStillOurs(const Qserve& q) {
  const Machine& m = q.machine;
  for (VectorSlot slot : {kV13, kV1C, kV21, kV2F, kV28}) {
    if (slot == kV28 && !q.res.int28_hooked) continue;
    // During a CAS call INT 21h points at our hook anyway, so the vector found on entry is the one
    // that shows whether another program has hooked it since.
    FarPtr v = slot == kV21 && q.res.in_cas ? q.res.saved_int21 : m.Vector(kVectorNumbers[slot]);
    if (v.seg != q.res.code_segment) return false;
  }
  return true;
}

// Writes the saved vectors back unconditionally, which cuts off any program that hooked in later;
// VectorsStillOurs detects that case.
void UnhookVectors(Qserve& q) {
  Machine& m = q.machine;
  WithInterruptsOff(q, [&] {
    for (VectorSlot slot : {kV13, kV1C, kV2F, kV28}) {
      if (slot == kV28 && !q.res.int28_hooked) continue;
      m.SetVector(kVectorNumbers[slot], q.res.old_vectors[slot]);
    }
    // During a call INT 21h points at our own hook; the leave step writes this back.
    if (q.res.in_cas) q.res.saved_int21 = q.res.old_vectors[kV21];
    else m.SetVector(0x21, q.res.old_vectors[kV21]);
  });
}

}  // namespace manager
