/*
 * Supplies the code that boards run in tests: one firmware that hooks interrupt vectors and
 * answers host requests, and a caller and a callee that work the pump's registers directly. Each
 * of these installs its handlers, enables interrupts and then idles in WaitFor, so the handlers do
 * their work while the main loop halts. The pump helpers build on each other: PumpTone loads its
 * increments with PumpRamWrite, and both reach the registers through PumpPort.
 */
#include "platform/board/test_firmware.h"

#include <algorithm>
#include <cstring>

namespace platform::board {

namespace {
// A segment step is 16 bytes, so the extra 0x10 puts this buffer 0x100 bytes above kTestThunks,
// the same 0x100 that TestFirmware::Run gives its thunk area.
constexpr FarPtr kReply{(kFirmwareBase >> 4) + 0x10, 0};  // the firmware's reply buffer
constexpr size_t kMaxTicksKept = 1000;
constexpr uint16_t kMaxGrant = 2048;
}  // namespace

namespace {
BoardConfig Named(const char* n) {
  BoardConfig c;
  c.name = n;
  return c;
}
}  // namespace

TwoBoards::TwoBoards() : clock(sched.Add("clock")), a(sched, Named("a")), b(sched, Named("b")) {}

void TwoBoards::Run(VirtualTime until, Firmware fa, Firmware fb) {
  a.ConnectLine(&ex.AddLine("1"));
  b.ConnectLine(&ex.AddLine("2"));
  ex.Connect(*a.line(), *b.line(), 0);
  a.Load([fa](Board& bd) { fa(bd.cpu()); for (;;) WaitFor(bd.cpu(), kSecond); });
  // With the default nullptr the std::function is empty and calling it would throw, so board b
  // then gets no firmware at all.
  if (fb) b.Load([fb](Board& bd) { fb(bd.cpu()); for (;;) WaitFor(bd.cpu(), kSecond); });
  clock.SetBody([this, until] {
    while (clock.Now() < until) clock.WaitUntil(clock.Now() + kMillisecond);
  });
  sched.Run();
}

uint16_t PumpPort(uint8_t reg) { return static_cast<uint16_t>(kPumpBase + reg); }

void WaitFor(BoardMachine& cpu, VirtualTime d) {
  // The deadline is fixed once. Halt may come back early, for instance after an interrupt, and the
  // loop then halts again for the rest, so interrupts do not lengthen the wait.
  VirtualTime until = cpu.Now() + d;
  while (cpu.Now() < until) cpu.Halt(until);
}

void PumpRamWrite(BoardMachine& cpu, uint16_t addr, uint16_t v) {
  cpu.Out8(PumpPort(kPrRamCtl), static_cast<uint8_t>(kRamWrite | (addr >> 8)));
  cpu.Out8(PumpPort(kPrRamAddr), static_cast<uint8_t>(addr));
  cpu.Out8(PumpPort(kPrRamHi), static_cast<uint8_t>(v >> 8));
  cpu.Out8(PumpPort(kPrRamLo), static_cast<uint8_t>(v));
  // The go bit comes last, once address and data are in place, and is OR-ed in so that the write
  // flag and the high address bits stay set. The pump clears it when the access is done.
  cpu.Out8(PumpPort(kPrRamCtl), static_cast<uint8_t>(cpu.In8(PumpPort(kPrRamCtl)) | kRamGo));
  while (cpu.In8(PumpPort(kPrRamCtl)) & kRamGo) {
  }
}

void PumpTone(BoardMachine& cpu, uint16_t f1, uint16_t f2, VirtualTime on) {
  // Phase increment per 1/9600 s sample with 65536 as a full turn; adding 4800, half the divisor,
  // rounds to nearest. 2100 Hz gives exactly 14336; 770 Hz gives 5256.53, stored as 5257.
  auto increment = [](uint16_t hz) { return static_cast<uint16_t>((uint32_t{hz} * 65536 + 4800) / 9600); };
  cpu.Out8(PumpPort(kPrMode), 0x83);
  PumpRamWrite(cpu, kRamToneRow, increment(f1));
  PumpRamWrite(cpu, kRamToneCol, f2 ? increment(f2) : 0);
  // Started only after both increments are in RAM, so the tone never begins with those of the
  // previous digit.
  cpu.Out8(PumpPort(kPrControl), kCtlRun);
  WaitFor(cpu, on);
  cpu.Out8(PumpPort(kPrControl), 0);
}

void CallAndSendV29(BoardMachine& cpu, const std::string& number) {
  constexpr VirtualTime ms = kMillisecond;
  BoardThunkArea area{kTestThunks, 0x80, 0};
  uint8_t next = 0;
  // The handler holds references to the locals `cpu` and `next`. That works because this function
  // ends in an endless loop and its frame stays alive.
  cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [&cpu, &next](Regs&) {
    // One byte per interrupt; the uint8_t counter wraps from 255 to 0, so a receiver must compare
    // modulo 256.
    if (cpu.In8(PumpPort(kPrIrq)) & kIrqTx) cpu.Out8(PumpPort(kPrTxData), next++);
    cpu.Out16(kRegEoi, 0x8000);
  }, "caller pump"));
  cpu.Sti();
  cpu.Out8(kRelayLatch, 0x80 | kOutLineRelay);
  while (!(cpu.In8(PumpPort(kPrDetect)) & kDetEnergy)) WaitFor(cpu, 10 * ms);
  WaitFor(cpu, 300 * ms);
  // Each digit takes 140 ms, half of it silence, so that repeated digits such as "55" are heard as
  // two. Seven digits need about 980 ms.
  for (char d : number) {
    uint16_t r = 0, c = 0;
    line::DtmfPair(d, r, c);
    PumpTone(cpu, r, c, 70 * ms);
    WaitFor(cpu, 70 * ms);
  }
  while (!(cpu.In8(PumpPort(kPrDetect)) & kDetTone1)) WaitFor(cpu, 10 * ms);
  while (cpu.In8(PumpPort(kPrDetect)) & kDetTone1) WaitFor(cpu, 10 * ms);
  cpu.Out8(PumpPort(kPrMode), 0x04);  // V.29 9600
  cpu.Out8(PumpPort(kPrTransmit), kTxOn);
  cpu.Out8(PumpPort(kPrIrq), kIrqTxEnable);
  // PumpTone left the control register at 0 after the last digit, so the pump has to be started
  // again.
  cpu.Out8(PumpPort(kPrControl), kCtlRun);
  for (;;) WaitFor(cpu, kSecond);
}

void V29Callee::Run(BoardMachine& cpu) {
  constexpr VirtualTime ms = kMillisecond;
  BoardThunkArea area{kTestThunks, 0x80, 0};
  cpu.SetVector(kVecInt3, cpu.AllocThunk(area, [this, &cpu](Regs&) {
    if (cpu.In8(kBoardInputs) & kInRing) ring_irqs.push_back(cpu.Now());
    cpu.Out16(kRegEoi, 0x8000);
  }, "callee ring"));
  cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [this, &cpu](Regs&) {
    while (cpu.In8(PumpPort(kPrIrq)) & kIrqRx) rx.push_back({cpu.In8(PumpPort(kPrRxData)), cpu.Now()});
    cpu.Out16(kRegEoi, 0x8000);
  }, "callee pump"));
  cpu.Out16(kRegInt3Ctl, 4);  // unmask the ring interrupt
  cpu.Sti();
  int bursts = 0;
  VirtualTime last = 0;
  // A burst is counted when a ring comes more than 1 s after the one before. Rings 50 ms apart
  // only move `last`, and the next burst, seconds later, adds one. As `last` starts at 0, the
  // first burst counts if it begins after 1 s of run time. The second condition delays the answer
  // until the line has been quiet for 1 s.
  while (bursts < 2 || cpu.Now() < last + 1 * kSecond) {
    WaitFor(cpu, 10 * ms);
    if (!ring_irqs.empty() && ring_irqs.back() != last) {
      if (ring_irqs.back() > last + 1 * kSecond) ++bursts;
      last = ring_irqs.back();
    }
  }
  cpu.Out8(kRelayLatch, 0x80 | kOutLineRelay);
  answered_at = cpu.Now();
  PumpTone(cpu, 2100, 0, 500 * ms);
  WaitFor(cpu, 75 * ms);
  cpu.Out8(PumpPort(kPrMode), 0x02);  // V.27ter 4800
  cpu.Out8(PumpPort(kPrIrq), kIrqRxEnable);
  cpu.Out8(PumpPort(kPrControl), kCtlRun);
  bool v27_seen = false;
  for (int i = 0; i < 100; ++i) {
    WaitFor(cpu, 10 * ms);
    // Sticky over the 100 polls of 10 ms: a carrier seen even once is kept.
    v27_seen |= (cpu.In8(PumpPort(kPrCarrier)) & kCarValid) != 0;
  }
  v27_carrier = v27_seen;
  // Taken before the change of mode, because `rx` goes on filling with the V.29 bytes.
  v27_bytes = static_cast<int>(rx.size());
  cpu.Out8(PumpPort(kPrMode), 0x04);  // V.29 9600
  bool up = false;
  for (;;) {
    bool now_up = cpu.In8(PumpPort(kPrCarrier)) & kCarValid;
    // Only changes are logged. `up` starts false, so the first entry is a carrier arriving and the
    // entries then alternate; their times are as coarse as the 10 ms poll.
    if (now_up != up) carrier_changes.push_back({cpu.Now(), now_up});
    up = now_up;
    WaitFor(cpu, 10 * ms);
  }
}

uint16_t PumpRamRead(BoardMachine& cpu, uint16_t addr) {
  // Writing the high address bits alone also drops a write flag left by PumpRamWrite, which makes
  // this access a read. The data registers are read only after the go bit has cleared.
  cpu.Out8(PumpPort(kPrRamCtl), static_cast<uint8_t>(addr >> 8));
  cpu.Out8(PumpPort(kPrRamAddr), static_cast<uint8_t>(addr));
  cpu.Out8(PumpPort(kPrRamCtl), static_cast<uint8_t>(cpu.In8(PumpPort(kPrRamCtl)) | kRamGo));
  while (cpu.In8(PumpPort(kPrRamCtl)) & kRamGo) {
  }
  return static_cast<uint16_t>(cpu.In8(PumpPort(kPrRamLo)) | (cpu.In8(PumpPort(kPrRamHi)) << 8));
}

void TestFirmware::Run(Board& b) {
  BoardMachine& cpu = b.cpu();
  Memory& m = cpu.mem();
  BoardThunkArea area{kTestThunks, 0x100, 0};

  auto post = [&cpu, &m](uint16_t type, std::vector<uint8_t> payload) {
    // The length counts its own 4-byte header: the 18 bytes of the 0Ah reply make 22. Every
    // message is built in this one buffer, over the one before.
    m.Write16(kReply, static_cast<uint16_t>(4 + payload.size()));
    m.Write16(kReply + 2, type);
    m.Write(kReply.Linear() + 4, payload);
    Regs r;
    r.set_ah(kSvcPost);
    r.es = kReply.seg;
    r.di = kReply.off;
    cpu.Int(0x20, r);
  };

  Regs q;
  q.set_ah(kSvcNvRead);
  q.bx = 5;
  q.di = 5;
  cpu.Int(0x20, q);
  nv_at_boot = q.cl();

  // Interrupts stay off until the Sti at the end, so none can arrive while the vectors are only
  // partly replaced.
  cpu.Cli();
  FarPtr old_tick = cpu.Vector(kVecTimer0);
  cpu.SetVector(kVecTimer0, cpu.AllocThunk(area, [this, &cpu, old_tick](Regs& r) {
    if (ticks.size() < kMaxTicksKept) ticks.push_back(cpu.Now());
    cpu.Chain(old_tick, r);
  }, "test tick"));

  FarPtr old_host = cpu.Vector(kVecInt0);
  cpu.SetVector(kVecInt0, cpu.AllocThunk(area, [this, &cpu, old_host](Regs& r) {
    // Read once and kept: the echo loop below empties the port, so a fresh read could no longer
    // tell that this interrupt was for serial data.
    uint16_t st = cpu.In16(kHostStatus);
    if (st & kStatusHostWrote) {  // serial echo
      while (cpu.In16(kHostStatus) & kStatusHostWrote) cpu.Out8(kHostData, cpu.In8(kHostData));
    }
    if (st & kStatusTransferDone) {
      ++transfers_done;
      cpu.Out16(kHostAckTransfer, 0);
      cpu.Out16(kRegEoi, 0x8000);
      return;
    }
    if (st & kStatusHostWrote) {
      cpu.Out16(kRegEoi, 0x8000);
      return;
    }
    // Neither cause was ours, so the old handler gets the interrupt, with no end-of-interrupt
    // written here.
    cpu.Chain(old_host, r);
  }, "test host"));

  cpu.SetVector(0x21, cpu.AllocThunk(area, [this, &cpu, &m, post](Regs& r) {
    ++requests;
    FarPtr req{r.es, r.di};
    uint16_t len = m.Read16(req), cmd = m.Read16(req + 2);
    auto word = [&](uint16_t off) { return m.Read16(req + off); };
    // A `return` inside the switch leaves this 0 as the answer, while a `break` falls through to
    // FFFFh. A known command with the wrong length is therefore refused like an unknown one.
    r.ax = 0;
    switch (cmd) {
      case 0x0A: {
        std::vector<uint8_t> id(18, 0);
        std::memcpy(id.data(), "TESTFW.MDB", 10);
        std::memcpy(id.data() + 13, "0.1", 3);
        post(cmd, id);
        return;
      }
      case 0x21:
      case 0x22: {
        // The length includes the 4 header bytes, so 6 means exactly one payload word.
        if (len != 6) break;
        uint16_t grant = std::min(word(4), kMaxGrant);
        // Little-endian address, then the grant, then the buffer's first two bytes as they are
        // now. A request for 4096 is cut to 2048 and sent as 00 08.
        post(cmd, {uint8_t(kTestBuffer), uint8_t(kTestBuffer >> 8), uint8_t(kTestBuffer >> 16), 0,
                   uint8_t(grant), uint8_t(grant >> 8), m.Read8(kTestBuffer), m.Read8(kTestBuffer + 1)});
        return;
      }
      case 0x30:
        if (len != 6) break;
        post(0xFFFE, {m.Read8(req + 4), m.Read8(req + 5)});
        return;
      case 0x31: {
        if (len != 6) break;
        Regs n;
        n.set_ah(kSvcNvWrite);
        n.bx = m.Read8(req + 4);
        n.di = n.bx;
        n.set_cl(m.Read8(req + 5));
        cpu.Int(0x20, n);
        return;
      }
      case 0x0D:
        // The test keeps `len - 4u` from wrapping to a huge count when len is below 4; such a
        // request adds just the '|'.
        originate += m.ReadString(req + 4, len > 4 ? len - 4u : 0u) + "|";
        return;
      case 0x34: {
        size_t before = ticks.size();
        // An INT handler is entered with interrupts off, so without this no tick could be taken
        // during the wait.
        cpu.Sti();
        WaitFor(cpu, 500 * kMillisecond);
        cpu.Cli();
        ticks_in_request = static_cast<int>(ticks.size() - before);
        return;
      }
      case 0x33: {
        Regs f;
        f.ax = (kSvcFatal << 8) | 3;
        f.dx = 0x1234;
        cpu.Int(0x20, f);
        return;
      }
      default: break;
    }
    r.ax = 0xFFFF;
  }, "test request"));
  cpu.Out8(kHostIrqEnable, 0x07);
  cpu.Out8(kHostMsr, kMsrCts | kMsrDsr);  // ready, no carrier
  cpu.Sti();
  for (;;) WaitFor(cpu, kSecond);
}

}  // namespace platform::board
