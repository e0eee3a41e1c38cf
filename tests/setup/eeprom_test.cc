// SETUP's EEPROM code against the board's 93C46-style chip: an erased chip repaired and
// written back for each model, Micro Channel's words 0 and 1 left alone, a chip that never
// gets ready, and writes that do not stick with their VERIFY.DAT.
#include <gtest/gtest.h>

#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using platform::console::Screen;

// Lays words out as the store file does, low byte first. from and n count bytes, not words: from 4
// with n 124 gives words 2-63. The range has to stay within the image, as nothing here checks it.
std::string ImageBytes(const setup::EepromWords& w, size_t from, size_t n) {
  std::string out;
  for (size_t i = from; i < from + n; ++i)
    out.push_back(static_cast<char>((i & 1) ? w[i / 2] >> 8 : w[i / 2] & 0xFF));
  return out;
}

// What the repair must produce for one board model: block is the length in bytes of the default
// modem block, and block_second_byte the value expected at store byte 49.
struct ErasedCase {
  int model;
  std::string identification;
  size_t block;
  uint8_t block_second_byte;
};

class ErasedChip : public ::testing::TestWithParam<ErasedCase> {};

TEST_P(ErasedChip, IsRepairedAndWrittenBack) {
  const ErasedCase& c = GetParam();
  SetupPc f;
  f.board.model = c.model;
  setup::EepromWords image{};
  bool changed = false, updated = false, written = false;
  EXPECT_EQ(f.RunParts([&](Parts& p) {
              // These findings are set by hand because they come back in the model 1 image: the
              // date as word 12 = 1994 and word 13 = (3 << 8) | 15, the machine word as word 14.
              p.s.year = 1994, p.s.month = 3, p.s.day = 15;
              p.s.hw.machine_word = 0xFC01;
              p.s.hw.board_memory_kb = 256;
              ASSERT_EQ(p.probe.FindBoard(), 0x350);
              p.eeprom.Read();
              // Has to be saved between Read and Update, since a successful Update clears the
              // flag.
              changed = p.s.eeprom_changed;
              EXPECT_EQ(p.s.identification, c.identification);
              updated = p.eeprom.Update(nullptr);
              written = p.s.eeprom_written;
              image = p.s.eeprom;
              EXPECT_FALSE(p.s.eeprom_changed);
            }),
            0);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(updated);
  EXPECT_TRUE(written);
  std::string nv = f.Store();
  EXPECT_EQ(nv.substr(8, c.identification.size()), c.identification);
  // The default block twice, then the zero byte.
  EXPECT_EQ(static_cast<uint8_t>(nv[48]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(nv[49]), c.block_second_byte);
  // With a block of 15 bytes the copies sit at 48-62 and 63-77 and the zero byte at 78; with 20
  // they sit at 48-67 and 68-87, and the zero is at 88.
  EXPECT_EQ(nv.substr(48, c.block), nv.substr(48 + c.block, c.block));
  EXPECT_EQ(nv[48 + 2 * c.block], '\0');
  // The chip holds the image: words 0 and 1 bit-reversed, the others as they are.
  EXPECT_EQ(f.StoreWord(0), setup::Reverse16(image[0]));
  EXPECT_EQ(f.StoreWord(1), setup::Reverse16(image[1]));
  // Byte 4 is the start of word 2, so this comparison leaves out the two reversed words checked
  // above.
  EXPECT_EQ(nv.substr(4, 124), ImageBytes(image, 4, 124));
  EXPECT_EQ(image[0] & 0xFF, 0xFF);
  EXPECT_EQ(bool(image[1] & 0x80), c.model == 1);  // bit 7 of word 1's low byte: model 1
  if (c.model == 1) {
    EXPECT_EQ(image[12], 1994);
    EXPECT_EQ(image[13], (3 << 8) | 15);
    EXPECT_EQ(image[14], 0xFC01);
    for (size_t w = 15; w <= 22; ++w) EXPECT_EQ(image[w], 0xFFFF);
    EXPECT_TRUE(image[1] & 0x8000);  // not 640 KB
  }
  // The check byte is the last byte of the 128, the high half of word 63.
  if (c.model == 3) {
    EXPECT_EQ(static_cast<uint8_t>(nv[0x7F]), setup::CheckByte(image));
  }
  // The power-on after: the registers from the words SETUP wrote.
  f.PowerOn();
  EXPECT_EQ(f.the_board().isa().base(), 0x350);
  EXPECT_EQ(f.the_board().isa().irq(), 5);
}

INSTANTIATE_TEST_SUITE_P(Setup, ErasedChip,
                         ::testing::Values(ErasedCase{1, "blankEEPROM", 15, 0x64},
                                           ErasedCase{2, "blankEEPROMblankEEPROM", 15, 0x64},
                                           ErasedCase{3, "blankEEPROMblankEEPROM", 20, 0x46}));

TEST(Eeprom, KeptIdentificationAndDateNeedNoRepair) {
  SetupPc f;
  f.board.model = 1;
  f.PowerOn();
  auto& isa = f.the_board().isa();
  const char id[] = "SN 4711-AB ";
  // Packs two characters into a word from word 4 on, the first in the low byte: "SN" becomes
  // 0x4E53. The eleventh character has no partner, so its word gets a blank as the high byte.
  for (size_t i = 0; i < 11; i += 2)
    isa.set_eeprom(4 + i / 2, static_cast<uint16_t>(id[i] | (i + 1 < 11 ? id[i + 1] << 8 : 0x2000)));
  // Earlier than the 1994 set below, so Read has to keep it.
  isa.set_eeprom(12, 1992);
  for (size_t w = 24; w < 34; ++w) isa.set_eeprom(w, 0x1111);  // a modem block
  f.RunParts([&](Parts& p) {
    p.s.year = 1994;
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    p.eeprom.Read();
    EXPECT_EQ(p.s.identification, "SN 4711-AB ");
    EXPECT_EQ(p.s.eeprom[12], 1992);
    EXPECT_FALSE(p.s.eeprom_changed);
    // A year later than today's is set back.
    p.s.year = 1991;
    // Nothing was written in between, so the chip still says 1992 and Read has to correct it in
    // the image, which marks the image as changed.
    p.eeprom.Read();
    EXPECT_EQ(p.s.eeprom[12], 1991);
    EXPECT_TRUE(p.s.eeprom_changed);
  });
}

TEST(Eeprom, MicroChannelWordsZeroAndOneAreNeitherWrittenNorCompared) {
  SetupPc f;
  ASSERT_TRUE(platform::PcProfileByName("mca", f.config.profile));
  f.PowerOn();
  // The raw chip words, taken before the run, for the comparison with the store at the end.
  uint16_t w0 = f.the_board().isa().eeprom(0), w1 = f.the_board().isa().eeprom(1);
  bool updated = false;
  f.RunParts([&](Parts& p) {
    p.s.hw.micro_channel = true;
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    p.eeprom.Read();
    // Words 0 and 1 come from the configuration registers.
    EXPECT_EQ(p.s.eeprom[1] & 0x7F, (3 << 3) | 3);
    // Values the chip does not hold: writing them would alter the store, and comparing them would
    // make Update fail. Word 40 shows that the other words are still written.
    p.s.eeprom[0] = 0x1234;
    p.s.eeprom[1] = 0x5678;
    p.s.eeprom[40] = 0xBEEF;
    updated = p.eeprom.Update(nullptr);
    EXPECT_TRUE(p.s.eeprom_written);  // words 2-63 were written
  });
  EXPECT_TRUE(updated);
  EXPECT_EQ(f.StoreWord(0), w0);
  EXPECT_EQ(f.StoreWord(1), w1);
  EXPECT_EQ(f.StoreWord(40), 0xBEEF);
  EXPECT_EQ(f.the_board().isa().base(), 0x350);
}

TEST(Eeprom, NeverReadyIsATimeOutNamingTheRegister) {
  SetupPc f;
  f.PowerOn();
  // Set after power-on, so only SETUP's own accesses meet the chip that stays busy.
  f.the_board().isa().eeprom_knobs().never_ready = true;
  std::string before = f.Store();
  Screen shown;
  f.con->WhenIdle([&] {
    shown = f.con->screen();
    f.con->Press("Enter");
  });
  // Each starts at a value the test does not expect, so a lambda that stops early cannot pass.
  bool updated = true, changed = false;
  int failed = -2;
  EXPECT_EQ(f.RunParts([&](Parts& p) {
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    p.eeprom.Read();
    updated = p.eeprom.Update(nullptr);
    // A failed Update must leave the flag set, as the image is still unwritten.
    changed = p.s.eeprom_changed;
    failed = p.eeprom.failed_register();
  }), 0);
  EXPECT_FALSE(updated);
  EXPECT_TRUE(changed);
  EXPECT_EQ(failed, 0);
  std::string text;
  for (int r = 7; r <= 19; ++r) text += shown.RowText(r) + "\n";
  EXPECT_NE(text.find("ERROR: EEPROM TIME-OUT."), std::string::npos) << text;
  EXPECT_NE(text.find("EEPROM register: 0"), std::string::npos) << text;
  EXPECT_EQ(f.Store().substr(4), before.substr(4));  // nothing past the failing word
}

TEST(Eeprom, WritesThatDoNotStickGiveTheVerificationLog) {
  SetupPc f;
  f.PowerOn();
  f.the_board().isa().eeprom_knobs().writes_stick = false;
  // Closes the one message box; the check for leftover steps below proves that it appeared.
  f.con->WhenIdle([&] { f.con->Press("Enter"); });
  bool updated = true;
  EXPECT_EQ(f.RunParts([&](Parts& p) {
    ASSERT_EQ(p.probe.FindBoard(), 0x350);
    p.eeprom.Read();
    updated = p.eeprom.Update(nullptr);
  }), 0);
  EXPECT_FALSE(updated);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);  // the message was shown
  std::string log = ReadHost(f.root / "C" / "VERIFY.DAT");
  fs::path golden = fs::path(TELVERINE_SOURCE) / "tests" / "setup" / "testdata" / "VERIFY.DAT";
  // With the variable set, the comparison below reads back what was just written, so such a run
  // accepts whatever log came out.
  if (std::getenv("TELVERINE_WRITE_GOLDENS")) WriteHost(golden, log);
  EXPECT_EQ(log, ReadHost(golden));
}

}  // namespace
}  // namespace setup_test
