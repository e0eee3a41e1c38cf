// SETUP's hardware probe against the PC and board models: machine profiles with their IRQ
// state, port-use and device tables; the board search at every base with every signature and
// past cards that are not the board; the memory test; the line test.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using platform::FarPtr;
using setup::kIrqFree;

constexpr std::array<uint8_t, 7> kIrqVectors = {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x72, 0x73};

// What start-up finds, in its order: machine type, processor, speed, the interrupt analysis
// (returning the vectors it hooked), mouse and serial ports, the board and its EEPROM, the
// board's own lines, the menu values and the port-use table.
std::set<uint8_t> Detect(Parts& p) {
  std::array<FarPtr, 7> before;
  for (size_t i = 0; i < 7; ++i) before[i] = p.m.Vector(kIrqVectors[i]);
  uint8_t config[6] = {};
  if (p.dos.SystemConfiguration(config)) p.s.hw.micro_channel = config[5] & 0x02;
  p.s.hw.cpu_type = p.probe.CpuClass();
  if (p.s.hw.cpu_type == 386 && !p.s.hw.micro_channel) p.s.hw.speed_warning = p.probe.SpeedTest();
  p.s.hw.irq_state.fill(kIrqFree);
  if ((!p.s.hw.micro_channel && p.s.hw.cpu_type == 86) || p.s.hw.speed_warning) {
    p.s.hw.irq_state[3] = 5;
    p.s.hw.irq_state[5] = 10;
    p.s.hw.irq_state[6] = 11;
  }
  p.probe.AnalyseInterrupts();
  std::set<uint8_t> hooked;
  for (size_t i = 0; i < 7; ++i)
    if (p.m.Vector(kIrqVectors[i]) != before[i]) hooked.insert(kIrqVectors[i]);
  if (p.s.hw.micro_channel) p.probe.ReadMicroChannelIds();
  p.probe.MouseIrq();
  p.probe.SerialPorts();
  if (p.probe.FindBoard()) {
    p.eeprom.Read();
    p.checks.ReleaseBoardLines();
  }
  p.checks.DeriveMenuValues();
  p.probe.FillPortUse();
  return hooked;
}

// A handler of another card on IRQ 5, unmasked: the line is in use.
void ForeignHandlerOnIrq5(Parts& p) {
  FarPtr handler{p.image, 0x0800};
  p.m.mem().Write8(handler, 0x90);  // not an IRET
  p.m.SetVector(0x0D, handler);
  p.m.Out8(0x21, static_cast<uint8_t>(p.m.In8(0x21) & ~0x20));
}

struct ProbeCase {
  const char* name;
  const char* profile;
  std::function<void(SetupPc&)> machine;  // before power-on
  std::function<void(Parts&)> before;     // inside the PC, before the probe
  std::function<void(Parts&)> after;      // after it, with the test handlers in place
  int cpu;
  bool speed_warning, micro_channel;
  std::array<uint16_t, 7> irq_state;  // IRQ 2, 3, 4, 5, 7, 10, 11
  std::set<uint8_t> hooked;
  std::array<uint16_t, 10> device_use;  // fax, modem, scanner, mouse, others
  uint16_t modem_port = 0x2F0;
};

class ProbeScenario : public ::testing::TestWithParam<ProbeCase> {};

constexpr uint16_t F = kIrqFree;
const std::set<uint8_t> kAllLines = {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x72, 0x73};

TEST_P(ProbeScenario, FindsWhatTheMachineHolds) {
  const ProbeCase& c = GetParam();
  SetupPc f;
  ASSERT_TRUE(platform::PcProfileByName(c.profile, f.config.profile));
  if (c.machine) c.machine(f);
  std::set<uint8_t> hooked;
  setup::Hardware hw;
  std::array<FarPtr, 7> vectors_before, vectors_after;
  EXPECT_EQ(f.RunParts([&](Parts& p) {
              if (c.before) c.before(p);
              for (size_t i = 0; i < 7; ++i) vectors_before[i] = p.m.Vector(kIrqVectors[i]);
              hooked = Detect(p);
              if (c.after) c.after(p);
              hw = p.s.hw;
              p.probe.Unhook();
              p.probe.RestoreBoardUart();
              for (size_t i = 0; i < 7; ++i) vectors_after[i] = p.m.Vector(kIrqVectors[i]);
            }),
            0);
  EXPECT_EQ(hw.cpu_type, c.cpu);
  EXPECT_EQ(hw.speed_warning != 0, c.speed_warning);
  EXPECT_EQ(hw.micro_channel, c.micro_channel);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(hw.irq_state[i], c.irq_state[i]) << "entry " << i;
  EXPECT_EQ(hooked, c.hooked);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(hw.device_use[i], c.device_use[i]) << "device use " << i;
  // The board at 350h, and the BIOS ports: COM1, COM2, LPT1.
  EXPECT_EQ(hw.board_base, 0x350);
  EXPECT_EQ(hw.port_use[0], 0x3F0);
  EXPECT_EQ(hw.port_use[1], 0x2F0);
  EXPECT_EQ(hw.port_use[2], 0xFFFF);
  EXPECT_EQ(hw.port_use[4], 0x370);
  EXPECT_EQ(hw.port_use[setup::kPortFax], 0x350);
  EXPECT_EQ(hw.port_use[setup::kPortModem], c.modem_port);
  EXPECT_EQ(hw.port_use[setup::kPortScanner], 0xFFFF);
  if (c.micro_channel) {
    EXPECT_EQ(hw.system_board_id, 0xFEF8);
  }
  EXPECT_EQ(vectors_after, vectors_before);
}

// A new board: fax IRQ 5, modem COM2 (IRQ 3), scanner off; the BIOS has UARTs at 3F8h and
// 2F8h. The mouse is PS/2 (IRQ 12, no fax line) unless the case gives a serial one.
INSTANTIATE_TEST_SUITE_P(
    Setup, ProbeScenario,
    ::testing::Values(
        ProbeCase{"xt", "xt", nullptr, nullptr, nullptr, 86, false, false,
                  {F, F, 0xFC04, F, F, 10, 11}, {0x0A, 0x0B, 0x0C, 0x0F}, {5, 3, 0, 0, 4}},
        ProbeCase{"at286", "at286", nullptr, nullptr, nullptr, 286, false, false,
                  {F, F, 0xFC04, F, F, F, F}, kAllLines, {5, 3, 0, 0, 4}},
        ProbeCase{"at386", "at386", nullptr, nullptr, nullptr, 386, false, false,
                  {F, F, 0xFC04, F, F, F, F}, kAllLines, {5, 3, 0, 0, 4}},
        ProbeCase{"at386slow", "at386slow", nullptr, nullptr, nullptr, 386, true, false,
                  {F, F, 0xFC04, F, F, 10, 11}, {0x0A, 0x0B, 0x0C, 0x0F}, {5, 3, 0, 0, 4}},
        ProbeCase{"mca", "mca", nullptr, nullptr, nullptr, 386, false, true,
                  {F, F, 0xFC04, F, F, F, F}, kAllLines, {5, 3, 0, 0, 4}},
        // The board's modem on COM4: what answers at 2F8h is another card, and IRQ 3 is its.
        ProbeCase{"serial_card_not_the_boards", "at386",
                  [](SetupPc& f) { f.PresetStore(3, 3, 3); }, nullptr, nullptr, 386, false, false,
                  {F, 0xFC03, 0xFC04, F, F, F, F}, kAllLines, {5, 3, 0, 0, 3, 4}, 0x2E0},
        ProbeCase{"serial_mouse", "at286",
                  [](SetupPc& f) { f.config.mouse = platform::MouseKind::kSerial; }, nullptr,
                  nullptr, 286, false, false, {F, F, 0xFC04, F, F, F, F}, kAllLines,
                  {5, 3, 0, 4, 4}},
        // Another card's handler on IRQ 5 (the board on IRQ 10 here): in use, not hooked.
        ProbeCase{"foreign_device_irq5", "at386", [](SetupPc& f) { f.PresetStore(3, 5, 1); },
                  ForeignHandlerOnIrq5, nullptr, 386, false, false,
                  {F, F, 0xFC04, 0xF005, F, F, F}, {0x0A, 0x0B, 0x0C, 0x0F, 0x72, 0x73},
                  {10, 3, 0, 0, 4, 5}},
        ProbeCase{"spurious_irq7", "at386", nullptr, nullptr,
                  [](Parts& p) {
                    uint8_t mask = p.m.In8(0x21);
                    p.m.Out8(0x21, static_cast<uint8_t>(mask & ~0x80));
                    p.m.pic().Raise(7);
                    p.m.Yield();
                    p.m.Out8(0x21, mask);
                  },
                  386, false, false, {F, F, 0xFC04, F, 0xFF07, F, F}, kAllLines, {5, 3, 0, 0, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every signature, with the board moved through every base (register 2's I/O code) and
// found there, after the bases searched before it came up empty.
TEST(BoardSearch, EverySignatureAtEveryBase) {
  for (const setup::Signature& sig : setup::kSignatures) {
    SetupPc f;
    f.board.signature = sig.word;
    f.RunParts([&](Parts& p) {
      uint16_t at = 0x350;
      for (int code = 0; code < 16; ++code) {
        p.m.Out8(static_cast<uint16_t>(at + 0x0C), static_cast<uint8_t>(code << 3 | 3));
        at = setup::kIoCodeBases[static_cast<size_t>(code)];
        p.s.hw.other_devices = 0;
        EXPECT_EQ(p.probe.FindBoard(), at) << std::hex << sig.word;
        EXPECT_EQ(p.s.hw.board_model, sig.model);
        EXPECT_EQ(p.s.hw.other_devices, 0);
        EXPECT_EQ(p.probe.FindBoard(static_cast<uint16_t>(at ^ 0x10)), 0);  // only there
      }
    });
  }
}

TEST(BoardSearch, CardsThatAreNotTheBoard) {
  SetupPc f;
  f.board.signature = 0x1234;  // counts, but no signature of ours
  f.RunParts([&](Parts& p) {
    // A card answering a constant byte at 310h, one counting without a byte that has bits 0
    // and 1 clear at 3A0h, a board-like card of another signature at 350h.
    p.m.ports().Claim(0x310, 16, [](uint16_t) -> uint8_t { return 0x5A; }, nullptr);
    auto count = std::make_shared<uint8_t>(0);
    p.m.ports().Claim(0x3A0, 16, [count](uint16_t port) -> uint8_t {
      if (port != 0x3AF) return 0xFF;
      // Eight reads that count, then bytes with bits 0-1 set: twelve reads a search.
      uint8_t n = (*count)++;
      if (*count == 12) *count = 0;
      return static_cast<uint8_t>(n < 8 ? 0x30 | (n + 5) : 0x33);
    }, nullptr);
    EXPECT_EQ(p.probe.FindBoard(), 0);
    uint16_t marked = p.s.hw.other_devices;
    EXPECT_EQ(marked, (1u << 0) | (1u << 2));  // 350h and 3A0h; 310h skipped silently
  });
}

TEST(BoardSearch, MemoryTestAndTheLineTest) {
  for (uint16_t kb : {128, 256, 640}) {
    SetupPc f;
    f.board.model = 1;
    f.board.memory_kb = kb;
    f.RunParts([&](Parts& p) {
      ASSERT_EQ(p.probe.FindBoard(), 0x350);
      EXPECT_EQ(p.probe.BoardMemoryTest(0x07), kb);
    });
  }
  SetupPc f;
  f.PowerOn();
  f.the_board().isa().foreign_irqs() = 1u << 7;
  f.RunParts([&](Parts& p) {
    p.s.hw.cpu_type = 386;
    p.s.hw.irq_state.fill(kIrqFree);
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    // Without the test handler on IRQ 11 the interrupt is not seen: a possible conflict.
    EXPECT_EQ(p.probe.LineTest(6), 1);
    EXPECT_EQ(p.s.hw.irq_state[6], 0xFE0B);
    p.probe.AnalyseInterrupts();
    uint8_t slave_mask = p.m.In8(0xA1);
    EXPECT_EQ(p.probe.LineTest(5), 0);  // IRQ 10 through the second controller
    EXPECT_EQ(p.s.hw.irq_state[5], kIrqFree);
    EXPECT_EQ(p.m.In8(0xA1), slave_mask);
    EXPECT_EQ(p.probe.LineTest(4), -1);  // IRQ 7 driven by another device
    EXPECT_EQ(p.s.hw.irq_state[4], 0xFD07);
    EXPECT_TRUE(p.m.IF());
  });
}

}  // namespace
}  // namespace setup_test
