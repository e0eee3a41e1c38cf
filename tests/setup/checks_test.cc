// SETUP's hardware checks as a decision table: a row per rule of the fax I/O address, fax
// interrupt, modem port and interrupt and scanner checks, answered by keys where they ask,
// refusing silently in automatic mode, the image and the board unchanged when refused.
#include <gtest/gtest.h>

#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using platform::console::Screen;

// Rows are filled by position, so a new member belongs at the end with a default, or the values in
// the existing rows shift. The four defaults let a row stop after the box text: it then expects
// image bytes 1-3 as they were and the board still at 350h.
struct CheckCase {
  const char* name;
  // Changes the configuration or presets the EEPROM store, both of which have to be in place when
  // PowerOn runs. Null leaves the rig's default machine.
  std::function<void(SetupPc&)> machine;  // before power-on
  std::function<void(Parts&)> prepare;    // the findings, after the board and EEPROM are read
  std::function<bool(setup::Checks&)> check;
  // Each string serves one box. A name that Press accepts, such as "Enter", is a key press; a
  // string it turns down, such as "y", is typed instead.
  std::vector<std::string> keys;  // the answer to each box in turn
  bool taken;
  const char* first_box;  // a line of the first box; "" when none may show
  // The image bytes 1-3 after it (modem, fax, scanner), or -1: as before.
  int modem = -1, fax = -1, scanner = -1;
  // 350h is where the board starts, so only a row that moves it gives another base. 0 is a marker,
  // not an address: it selects the branch for a lost board.
  uint16_t board_base = 0x350;
};

// A board as a new machine has it (350h, IRQ 5, COM2, scanner off) on an AT 386 whose BIOS
// has UARTs at 3F8h and 2F8h.
class CheckTable : public ::testing::TestWithParam<CheckCase> {};

// The answers are queued first because RunParts carries the whole check through before it returns.
// The image is copied on both sides of the check and judged afterwards together with the board's
// own base, so a row covers both what SETUP holds in memory and what the hardware was told.
TEST_P(CheckTable, Decides) {
  const CheckCase& c = GetParam();
  SetupPc f;
  if (c.machine) c.machine(f);
  f.PowerOn();
  std::vector<Screen> boxes;
  for (const std::string& key : c.keys)
    f.con->WhenIdle([&f, &boxes, key] {
      // The copy has to come before the key, while the box is still on the screen; the key may
      // close it.
      boxes.push_back(f.con->screen());
      if (!f.con->Press(key)) f.con->Type(key);
    });
  // An ASSERT inside the lambda returns from the lambda only, and the test body carries on.
  // Starting from the opposite of the expected answer makes such an early exit fail at the
  // comparison below too.
  bool taken = !c.taken;
  setup::EepromWords before{}, after{};
  int rc = f.RunParts([&](Parts& p) {
    p.s.hw.cpu_type = p.probe.CpuClass();
    // The slots follow the board's IRQ code, not the line number: code 3 is IRQ 5, 5 is IRQ 10 and
    // 6 is IRQ 11, the same codes the fax byte keeps in its low three bits. The fill must precede
    // the 8086 entries, or it would wipe them.
    p.s.hw.irq_state.fill(setup::kIrqFree);
    if (p.s.hw.cpu_type == 86) p.s.hw.irq_state[3] = 5, p.s.hw.irq_state[5] = 10, p.s.hw.irq_state[6] = 11;
    p.probe.AnalyseInterrupts();
    p.probe.SerialPorts();
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    p.eeprom.Read();
    p.checks.ReleaseBoardLines();
    p.checks.DeriveMenuValues();
    p.probe.FillPortUse();
    // Runs after the probes and FillPortUse, so that a planted finding, such as port_use[5] =
    // 0x310, is laid over the finished tables and is what the check sees.
    if (c.prepare) c.prepare(p);
    // Copied after prepare, so a scanner byte that a row sets there counts as the starting state
    // and not as a change made by the check.
    before = p.s.eeprom;
    taken = c.check(p.checks);
    after = p.s.eeprom;
  });
  EXPECT_EQ(f.con->idle_steps_left(), 0u) << "fewer boxes than answers";
  // In this branch neither the answer nor the image copies are looked at, since the run ends
  // inside the check; the exit code and the box text decide the row.
  if (c.board_base == 0) {  // the board was lost: SETUP's fatal end
    EXPECT_EQ(rc, 1);
  } else {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(taken, c.taken);
    // Even bytes are the low half of a word and odd ones the high half: byte 1 is the top of word
    // 0, byte 2 the bottom of word 1 and byte 3 the top of word 1.
    auto byte = [](const setup::EepromWords& w, int n) { return (n & 1) ? w[n / 2] >> 8 : w[n / 2] & 0xFF; };
    // The index is the image byte number; slot 0 is a filler because the loop starts at 1. A -1
    // compares the byte with its value before the check, so an accepted change must also leave its
    // neighbours alone.
    const int want[4] = {-1, c.modem, c.fax, c.scanner};
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(byte(after, n), want[n] < 0 ? byte(before, n) : want[n]) << "image byte " << n;
    // A refusal is held to the whole image, not just to the three bytes compared above.
    if (!c.taken) {
      EXPECT_EQ(after, before);
    }
    // Read from the board and not from the image. An accepted I/O move to choice 1 must show 310h
    // here, while a refused one must show 350h again.
    EXPECT_EQ(f.the_board().isa().base(), c.board_base);
  }
  if (*c.first_box) {
    // Stops the test when no box came up, as the search below reads boxes[0].
    ASSERT_FALSE(boxes.empty());
    bool found = false;
    // The text must stand within a single screen row; a phrase that the box wraps onto two rows
    // would not be found.
    for (int r = 0; r < 25; ++r) found |= boxes[0].RowText(r).find(c.first_box) != std::string::npos;
    EXPECT_TRUE(found) << platform::console::Snapshot(boxes[0]);
  } else {
    EXPECT_TRUE(boxes.empty());
  }
}

// Names for the second argument of the checks: true answers without asking, false may put up a
// box.
constexpr bool kAuto = true, kAsk = false;
// Byte 2 of the new board: I/O code 3 (350h), IRQ code 3 (IRQ 5), bit 7 as model 3 leaves it.
constexpr int kFax350Irq5 = (3 << 3) | 3;

// Choices in list order: fax interrupt 0 = IRQ 10, 1 = 11, 2 = 7, 3 = 5, 4 = 2, 5 = 3, 6 = 4,
// 7 = off; fax I/O in search order (1 = 310h); standard modem list 0-3 COM1-COM4, 4-5 the
// alternate IRQs of COM3 and COM4, 6 off; standard scanner list 0-7 300h-3E0h on DMA 3,
// 8-15 on DMA 1, 16 off.
INSTANTIATE_TEST_SUITE_P(
    Setup, CheckTable,
    ::testing::Values(
        // --- fax I/O address
        CheckCase{"fax_io_port_conflict", nullptr,
                  [](Parts& p) { p.s.hw.port_use[5] = 0x310; },
                  [](setup::Checks& c) { return c.CheckFaxIo(1, kAsk); }, {"Enter"}, false,
                  "ERROR: FAX I/O ADDRESS CONFLICT."},
        CheckCase{"fax_io_port_conflict_automatic", nullptr,
                  [](Parts& p) { p.s.hw.port_use[5] = 0x310; },
                  [](setup::Checks& c) { return c.CheckFaxIo(1, kAuto); }, {}, false, ""},
        CheckCase{"fax_io_moves_and_is_found_again", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckFaxIo(1, kAsk); }, {}, true, "", -1,
                  (1 << 3) | 3, -1, 0x310},
        CheckCase{"fax_io_foreign_card_at_new_base", nullptr,
                  [](Parts& p) { p.board->isa().foreign_bases() = 1u << 1; },
                  [](setup::Checks& c) { return c.CheckFaxIo(1, kAsk); }, {"Enter"}, false,
                  "ERROR: FAXMODEM NOT MOVABLE."},
        CheckCase{"fax_io_board_lost",
                  nullptr, [](Parts& p) { p.board->isa().lost_on_move() = true; },
                  [](setup::Checks& c) { return c.CheckFaxIo(1, kAuto); }, {"Enter"}, false,
                  "ERROR: FAXMODEM LOST.", -1, -1, -1, 0},
        // --- fax interrupt
        CheckCase{"fax_irq_off_takes_the_scanner_with_it", nullptr,
                  [](Parts& p) { p.s.SetByte(3, static_cast<uint8_t>((12 << 3) | 3)); },
                  [](setup::Checks& c) { return c.CheckFaxIrq(7, kAsk); }, {}, true, "", -1,
                  (3 << 3) | 7, (12 << 3) | 7},
        CheckCase{"fax_irq_scanner_follows", nullptr,
                  [](Parts& p) { p.s.SetByte(3, static_cast<uint8_t>((12 << 3) | 3)); },
                  [](setup::Checks& c) { return c.CheckFaxIrq(0, kAsk); }, {}, true, "", -1,
                  (3 << 3) | 5, (12 << 3) | 5},
        CheckCase{"fax_irq_the_modems_line", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckFaxIrq(5, kAsk); }, {"Enter"}, false,
                  "IRQ 3 is used by the modem"},
        CheckCase{"fax_irq_possible_conflict_no", nullptr,
                  [](Parts& p) { p.s.hw.device_use[4] = 0xFE07; },
                  [](setup::Checks& c) { return c.CheckFaxIrq(2, kAsk); }, {"n"}, false,
                  "WARNING: POSSIBLE FAX INTERRUPT CONFLICT."},
        CheckCase{"fax_irq_probable_conflict_yes", nullptr,
                  [](Parts& p) { p.s.hw.device_use[4] = 7; },
                  [](setup::Checks& c) { return c.CheckFaxIrq(2, kAsk); }, {"y"}, true,
                  "WARNING: PROBABLE FAX INTERRUPT CONFLICT.", -1, (3 << 3) | 4},
        CheckCase{"fax_irq_probable_conflict_automatic", nullptr,
                  [](Parts& p) { p.s.hw.device_use[4] = 7; },
                  [](setup::Checks& c) { return c.CheckFaxIrq(2, kAuto); }, {}, false, ""},
        CheckCase{"fax_irq_line_driven", nullptr,
                  [](Parts& p) { p.board->isa().foreign_irqs() = 1u << 10; },
                  [](setup::Checks& c) { return c.CheckFaxIrq(0, kAsk); }, {"n"}, false,
                  "SETUP has determined that IRQ 10 is driven by"},
        // Without SETUP's test handler on the line the test interrupt goes unseen.
        CheckCase{"fax_irq_line_test_unseen", nullptr, [](Parts& p) { p.probe.Unhook(); },
                  [](setup::Checks& c) { return c.CheckFaxIrq(1, kAsk); }, {"y"}, true,
                  "WARNING: POSSIBLE FAX INTERRUPT CONFLICT.", -1, (3 << 3) | 6},
        CheckCase{"fax_irq_current_line_needs_no_test", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckFaxIrq(3, kAuto); }, {}, true, "", -1,
                  kFax350Irq5},
        // --- on an 8086
        CheckCase{"xt_fax_irq10_automatic", [](SetupPc& f) { platform::PcProfileByName("xt", f.config.profile); },
                  nullptr, [](setup::Checks& c) { return c.CheckFaxIrq(0, kAuto); }, {}, false, ""},
        CheckCase{"xt_fax_irq10_asked", [](SetupPc& f) { platform::PcProfileByName("xt", f.config.profile); },
                  nullptr, [](setup::Checks& c) { return c.CheckFaxIrq(0, kAsk); }, {"n"}, false,
                  "WARNING: FAX IRQ 10 OR IRQ 11 SELECTED."},
        CheckCase{"xt_fax_irq5_modem_there",
                  [](SetupPc& f) {
                    // The profile has to be chosen before power-on. The body then reads the
                    // processor class, and only class 86 gets the extra irq_state entries.
                    platform::PcProfileByName("xt", f.config.profile);
                    // The fax starts on IRQ 7 so that choice 3, IRQ 5, is a real change. With the
                    // modem already on IRQ 5 the check ends in an error box that only takes Enter,
                    // not in a yes/no question.
                    f.PresetStore(3, 4, 4);  // fax IRQ 7, modem COM1 on IRQ 5
                  },
                  nullptr, [](setup::Checks& c) { return c.CheckFaxIrq(3, kAsk); }, {"Enter"},
                  false, "ERROR: FAX INTERRUPT CONFLICT."},
        CheckCase{"xt_fax_irq5_hard_disk_warning_yes",
                  [](SetupPc& f) {
                    platform::PcProfileByName("xt", f.config.profile);
                    // Differs from the row above in the modem setting alone: IRQ 5 is not the
                    // modem's here, so the check gets as far as the warning, and "y" turns the fax
                    // byte from (3 << 3) | 4 into (3 << 3) | 3.
                    f.PresetStore(3, 4, 1);  // fax IRQ 7
                  },
                  nullptr, [](setup::Checks& c) { return c.CheckFaxIrq(3, kAsk); }, {"y"}, true,
                  "WARNING: IRQ 5 IS NOT RECOMMENDED.", -1, (3 << 3) | 3},
        CheckCase{"xt_fax_irq5_automatic", [](SetupPc& f) {
                    platform::PcProfileByName("xt", f.config.profile);
                    // The same start as the row before. In automatic mode there is nobody to
                    // accept the warning, so the choice is refused.
                    f.PresetStore(3, 4, 1);
                  },
                  nullptr, [](setup::Checks& c) { return c.CheckFaxIrq(3, kAuto); }, {}, false, ""},
        // --- modem port and interrupt
        CheckCase{"modem_off", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckModemPort(6, kAsk); }, {}, true, "", 0x09},
        CheckCase{"modem_com1_port_taken", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckModemPort(0, kAsk); }, {"Enter"}, false,
                  "ERROR: MODEM PORT I/O ADDRESS CONFLICT."},
        CheckCase{"modem_com2_the_boards_own_port", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckModemPort(1, kAsk); }, {}, true, "", 0x01},
        CheckCase{"modem_com3_serial_line_accepted", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckModemPort(2, kAsk); }, {}, true, "", 0x02},
        CheckCase{"modem_irq_the_faxs_line", [](SetupPc& f) { f.PresetStore(3, 1, 0); },
                  nullptr, [](setup::Checks& c) { return c.CheckModemPort(3, kAsk); }, {"Enter"},
                  false, "ERROR: MODEM INTERRUPT CONFLICT."},
        CheckCase{"modem_irq_used_elsewhere_no", nullptr,
                  [](Parts& p) { p.s.hw.irq_state[1] = 0xF003; },
                  [](setup::Checks& c) { return c.CheckModemPort(3, kAsk); }, {"n"}, false,
                  "WARNING: POSSIBLE MODEM INTERRUPT CONFLICT."},
        CheckCase{"modem_irq_used_elsewhere_automatic", nullptr,
                  [](Parts& p) { p.s.hw.irq_state[1] = 0xF003; },
                  [](setup::Checks& c) { return c.CheckModemPort(3, kAuto); }, {}, false, ""},
        // --- scanner
        CheckCase{"scanner_needs_the_fax_interrupt", [](SetupPc& f) { f.PresetStore(3, 7, 1); },
                  nullptr, [](setup::Checks& c) { return c.CheckScanner(4, kAsk); }, {"Enter"},
                  false, "ERROR: TELVERINE FAX INTERRUPT IS OFF."},
        CheckCase{"scanner_port_taken", nullptr, [](Parts& p) { p.s.hw.port_use[5] = 0x380; },
                  [](setup::Checks& c) { return c.CheckScanner(4, kAsk); }, {"Enter"}, false,
                  "ERROR: SCANNER PORT I/O ADDRESS CONFLICT."},
        CheckCase{"scanner_on_dma1", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckScanner(8 + 5, kAsk); }, {"y"}, true,
                  "If you have a scanner and", 0x81, -1, (13 << 3) | 3},
        CheckCase{"scanner_on_dma3", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckScanner(5, kAsk); }, {"n"}, true,
                  "If you have a scanner and", 0x01, -1, (13 << 3) | 3},
        CheckCase{"scanner_on_automatic_asks_nothing", nullptr, nullptr,
                  [](setup::Checks& c) { return c.CheckScanner(5, kAuto); }, {}, true, "", 0x01,
                  -1, (13 << 3) | 3},
        CheckCase{"xt_scanner_dma3", [](SetupPc& f) { platform::PcProfileByName("xt", f.config.profile); },
                  nullptr, [](setup::Checks& c) { return c.CheckScanner(5, kAsk); }, {"Enter"},
                  false, "WARNING: DMA CHANNEL IN USE."}),
    [](const auto& info) { return std::string(info.param.name); });

// Three scanner changes in a single run, because the answer to the driver question is remembered
// in the state that the checks share.
TEST(Checks, ScannerDriverOfferedOnceAndKept) {
  SetupPc f;
  f.PowerOn();
  // One answer for three calls: the first CheckScanner uses it up, and the later ones must get by
  // without a box.
  f.con->WhenIdle([&] { f.con->Type("y"); });
  bool wanted = false;
  f.RunParts([&](Parts& p) {
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    p.eeprom.Read();
    p.checks.DeriveMenuValues();
    // Choice 5 is 3A0h on DMA 3, counting from 300h in steps of 20h; choice 6 below is 3C0h.
    ASSERT_TRUE(p.checks.CheckScanner(5, false));
    ASSERT_TRUE(p.checks.CheckScanner(16, false));  // off again
    ASSERT_TRUE(p.checks.CheckScanner(6, false));   // on again: not asked a second time
    // Read after the scanner went off and on again, so a "y" that was dropped on the way would
    // show as false.
    wanted = p.s.copy_scanner_driver;
  });
  EXPECT_TRUE(wanted);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);
}

}  // namespace
}  // namespace setup_test
