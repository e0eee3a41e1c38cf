// The PC's view of the board's ISA side, probed the way an installation program does it.
#include <gtest/gtest.h>

#include <functional>

#include "platform/board/board.h"

namespace platform::board {
namespace {

constexpr uint16_t kSearch[16] = {0x350, 0x310, 0x3A0, 0x3E0, 0x340, 0x360, 0x3B0, 0x300,
                                  0x200, 0x210, 0x240, 0x250, 0x2A0, 0x2B0, 0x2E0, 0x260};

// A PC and a board on one scheduler. Run attaches the board and executes the body inside the PC's
// context; the EEPROM helpers need `base` set first.
struct Probe {
  explicit Probe(BoardConfig c = {}) : board(sched, c) {}
  void Run(std::function<void()> body) {
    pc_ctx.SetBody([this, body] {
      board.AttachPc(pc);
      body();
    });
    sched.Run();
  }

  // Returns the base of the first board found and its signature word, or 0.
  uint16_t FindBoard(uint16_t& sig) {
    for (uint16_t base : kSearch) {
      uint16_t port = static_cast<uint16_t>(base + 0x0F);
      uint8_t prev = pc.In8(port);
      bool counts = true;
      // An empty port reads FFh each time, so its low nibble fails the first comparison. Seven
      // steps in a row, modulo 16, pass for a board.
      for (int i = 0; i < 7 && counts; ++i) {
        uint8_t v = pc.In8(port);
        counts = (v & 15) == ((prev + 1) & 15);
        prev = v;
      }
      if (!counts) continue;
      // The signature starts where the count is a multiple of 4, which at most three further reads
      // reach.
      int tries = 0;
      uint8_t v = pc.In8(port);
      while ((v & 3) && ++tries < 4) v = pc.In8(port);
      if (v & 3) continue;
      sig = 0;
      for (int i = 0; i < 4; ++i) {
        // The lowest nibble comes first and later ones push it down: 6, 9, 8, 9 build 6000h,
        // 9600h, 8960h, 9896h.
        sig = static_cast<uint16_t>((sig >> 4) | ((v & 0xF0) << 8));
        if (i < 3) v = pc.In8(port);
      }
      return base;
    }
    return 0;
  }

  // --- the EEPROM's serial protocol, as the installation program drives it
  uint16_t base = 0;
  uint8_t Ctl() { return pc.In8(static_cast<uint16_t>(base + 8)); }
  void SetCtl(uint8_t v) { pc.Out8(static_cast<uint16_t>(base + 8), static_cast<uint8_t>(v | 0x60)); }
  void Delay() { for (int i = 0; i < 10; ++i) Ctl(); }
  // Sends the low n bits, highest first. Chip select rises before the first clock and data is set
  // while the clock is low. Chip select stays high at the end, so consecutive calls form one
  // command.
  void ShiftOut(uint32_t bits, int n) {
    uint8_t c = (Ctl() & 0x80) | kEeCs | kEeStrobe;
    SetCtl(c);
    for (int i = n - 1; i >= 0; --i) {
      uint8_t d = ((bits >> i) & 1) ? kEeDi : 0;
      SetCtl(c | d);
      Delay();
      SetCtl(c | d | kEeClk);
      Delay();
      SetCtl(c | d);
    }
    SetCtl(kEeCs);
  }
  void CsLow() { SetCtl(Ctl() & 0x9D); }
  // 0110 is a leading zero, which the chip skips, the start bit and read opcode 10. Each rising
  // clock then brings out the next bit, D15 first, so sampling follows the edge.
  uint16_t ReadWord(int r) {
    CsLow();
    ShiftOut(0b0110, 4);
    ShiftOut(static_cast<uint32_t>(r), 6);
    uint16_t v = 0;
    for (int i = 0; i < 16; ++i) {
      SetCtl(kEeCs | kEeClk);
      Delay();
      v = static_cast<uint16_t>((v << 1) | ((Ctl() & kEeDo) ? 1 : 0));
      SetCtl(kEeCs);
      Delay();
    }
    CsLow();
    return v;
  }
  // Cycling chip select turns the data-out bit into ready/busy. The poll count bounds the wait, so
  // a chip that stays busy gives false.
  bool WaitReady() {
    CsLow();
    Delay();
    SetCtl(kEeCs);
    Delay();
    for (int i = 0; i < 65535; ++i)
      if (Ctl() & kEeDo) {
        CsLow();
        return true;
      }
    CsLow();
    return false;
  }
  // Enable, erase, write and disable each need their own chip-select cycle, because the chip
  // ignores further clocks once a command is done.
  bool WriteWord(int r, uint16_t v) {
    CsLow();
    ShiftOut(0b0100110000, 10);
    CsLow();
    Delay();
    ShiftOut(0b0111, 4);
    ShiftOut(static_cast<uint32_t>(r), 6);
    if (!WaitReady()) return false;
    ShiftOut(0b0101, 4);
    ShiftOut(static_cast<uint32_t>(r), 6);
    ShiftOut(v, 16);
    if (!WaitReady()) return false;
    ShiftOut(0b0100000000, 10);
    CsLow();
    return true;
  }

  // Declaration order matters: the context comes from the scheduler, the machine takes the
  // context, and the board's constructor takes the scheduler.
  Scheduler sched;
  Context& pc_ctx = sched.Add("pc");
  Machine pc{pc_ctx};
  Board board;
};

TEST(Isa, FindsTheSignatureAndMovesAtOnce) {
  BoardConfig c;
  c.io_code = 9;  // 210h: found after the empty bases before it
  c.signature = 0x9896;
  Probe p(c);
  p.Run([&] {
    uint16_t sig = 0;
    EXPECT_EQ(p.FindBoard(sig), 0x210);
    EXPECT_EQ(sig, 0x9896);
    // Configuration register 2 bits 3-6: the I/O code, here 350h.
    uint8_t reg2 = static_cast<uint8_t>((p.board.isa().config(2) & 0x87) | (3 << 3));
    p.pc.Out8(0x210 + 0x0C, reg2);
    EXPECT_EQ(p.FindBoard(sig), 0x350);
    EXPECT_EQ(p.pc.In8(0x210 + 0x0F), 0xFF);  // the old base is empty now
  });
}

TEST(Isa, EepromReadWriteAndFaults) {
  Probe p;
  p.board.isa().set_eeprom(20, 0x1234);
  p.Run([&] {
    p.base = p.board.isa().base();
    EXPECT_EQ(p.ReadWord(20), 0x1234);
    EXPECT_TRUE(p.WriteWord(21, 0xBEEF));
    EXPECT_EQ(p.ReadWord(21), 0xBEEF);
    EXPECT_EQ(p.board.isa().eeprom(21), 0xBEEF);
    // Without the erase/write enable nothing changes.
    p.CsLow();
    p.ShiftOut(0b0101, 4);
    p.ShiftOut(21, 6);
    p.ShiftOut(0x0000, 16);
    // A refused write starts no busy time, so the chip reports ready.
    EXPECT_TRUE(p.WaitReady());
    EXPECT_EQ(p.ReadWord(21), 0xBEEF);
    // Words 0 and 1 hold the configuration registers bit-reversed.
    uint16_t w1 = p.ReadWord(1), rev = 0;
    for (int i = 0; i < 16; ++i) rev = static_cast<uint16_t>(rev | (((w1 >> i) & 1) << (15 - i)));
    EXPECT_EQ(rev & 0xFF, p.board.isa().config(2));
    p.board.isa().eeprom_knobs().writes_stick = false;
    // The busy time still runs out, so the write appears to succeed although word 22 keeps its
    // FFFFh.
    EXPECT_TRUE(p.WriteWord(22, 0x5555));
    EXPECT_EQ(p.ReadWord(22), 0xFFFF);
    p.board.isa().eeprom_knobs().never_ready = true;
    // The wait after the erase already fails, so the write command is not sent.
    EXPECT_FALSE(p.WriteWord(22, 0x5555));
  });
}

TEST(Isa, InterruptLineTestThroughTheSlaveController) {
  Probe p;
  int seen = 0;
  p.Run([&] {
    uint16_t b = p.board.isa().base();
    // IRQ 10 is input 2 of the slave controller, vector 72h, so both controllers need an
    // end-of-interrupt.
    p.pc.SetVector(0x72, p.pc.InstallThunk(FarPtr{0x0700, 0}, [&](Regs&) {
      ++seen;
      p.pc.Out8(0xA0, 0x20);
      p.pc.Out8(0x20, 0x20);
    }, "irq10 test"));
    p.pc.Cli();
    uint8_t saved = p.pc.In8(static_cast<uint16_t>(b + 0x1000));
    p.pc.Out8(static_cast<uint16_t>(b + 0x1000), 0x20);  // IRQ 10
    // This 0 to 1 step raises IRQ 10 once; the request outlasts the trigger's return to 0 and is
    // delivered after Sti.
    p.pc.Out8(static_cast<uint16_t>(b + 0x1002), 0x20);
    EXPECT_EQ(p.pc.In8(static_cast<uint16_t>(b + 0x1001)) & 0x20, 0);
    p.pc.Out8(static_cast<uint16_t>(b + 0x1002), 0);
    EXPECT_EQ(p.pc.In8(static_cast<uint16_t>(b + 0x1001)) & 0x20, 0x20);
    EXPECT_EQ(seen, 0);  // IF clear: held
    p.pc.Sti();
    for (int i = 0; i < 11 && !seen; ++i) p.pc.Yield();
    EXPECT_EQ(seen, 1);
    p.pc.Out8(static_cast<uint16_t>(b + 0x1000), saved);
    // A foreign device holding IRQ 11 makes its line test fail.
    p.board.isa().foreign_irqs() = 1u << 11;
    // Bit 6 stands for IRQ 11. The board's own trigger is 0, so the low status bit comes from the
    // foreign device alone.
    p.pc.Out8(static_cast<uint16_t>(b + 0x1000), 0x40);
    p.pc.Out8(static_cast<uint16_t>(b + 0x1002), 0);
    EXPECT_EQ(p.pc.In8(static_cast<uint16_t>(b + 0x1001)) & 0x40, 0);
  });
}

TEST(Isa, MemoryWindowBacksOnlyTheBoardsMemory) {
  // 640 KB ends at A0000h, 256 KB at 40000h and 128 KB at 20000h, so the last case probes the
  // first byte past its memory.
  struct Case {
    uint16_t kb;
    bool at_80000, at_20000;
  } cases[] = {{640, true, true}, {256, false, true}, {128, false, false}};
  for (const Case& c : cases) {
    BoardConfig cfg;
    cfg.memory_kb = c.kb;
    Probe p(cfg);
    p.Run([&] {
      uint16_t b = p.board.isa().base();
      for (uint32_t addr : {0x80000u, 0x20000u}) {
        p.pc.Out8(static_cast<uint16_t>(b + 5), static_cast<uint8_t>(addr));
        p.pc.Out8(static_cast<uint16_t>(b + 6), static_cast<uint8_t>(addr >> 8));
        p.pc.Out8(static_cast<uint16_t>(b + 7), static_cast<uint8_t>(addr >> 16));
        for (int i = 0; i < 8; ++i) p.pc.Out8(static_cast<uint16_t>(b + 9), i & 1 ? 0x5A : 0xA5);
        // Eight writes moved the address on by eight, so the latches are reloaded before reading
        // back. Unbacked addresses read FFh, which matches neither pattern byte.
        p.pc.Out8(static_cast<uint16_t>(b + 5), static_cast<uint8_t>(addr));
        p.pc.Out8(static_cast<uint16_t>(b + 6), static_cast<uint8_t>(addr >> 8));
        p.pc.Out8(static_cast<uint16_t>(b + 7), static_cast<uint8_t>(addr >> 16));
        bool same = true;
        for (int i = 0; i < 8; ++i) same &= p.pc.In8(static_cast<uint16_t>(b + 9)) == (i & 1 ? 0x5A : 0xA5);
        EXPECT_EQ(same, addr == 0x80000 ? c.at_80000 : c.at_20000) << c.kb << " " << addr;
      }
    });
  }
}

}  // namespace
}  // namespace platform::board
