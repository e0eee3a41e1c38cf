// SETUP on a whole PC with the board, as a user meets it: the unattended run that moves the
// board and programs its EEPROM (and what the next power-on finds), the fatal starts, the
// command-line and file messages, and the screens of its boxes against golden snapshots.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/dos/filesystem.h"
#include "setup/eeprom.h"
#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using platform::FarPtr;
using platform::console::Screen;
using platform::console::Snapshot;

constexpr std::array<uint8_t, 8> kIrqVectors = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x72, 0x73};

std::array<FarPtr, 8> Vectors(platform::Machine& m) {
  std::array<FarPtr, 8> v;
  for (size_t i = 0; i < v.size(); ++i) v[i] = m.Vector(kIrqVectors[i]);
  return v;
}

// The golden screens sit in testdata; TELVERINE_WRITE_GOLDENS=1 writes them anew.
void ExpectGolden(const Screen& s, const std::string& name) {
  fs::path file = fs::path(TELVERINE_SOURCE) / "tests" / "setup" / "testdata" / (name + ".screen");
  std::string now = Snapshot(s);
  if (std::getenv("TELVERINE_WRITE_GOLDENS")) WriteHost(file, now);
  EXPECT_EQ(now, ReadHost(file)) << "golden " << file;
}

bool ShowsText(const Screen& s, const std::string& text) {
  for (int r = 0; r < s.rows; ++r)
    if (s.RowText(r).find(text) != std::string::npos) return true;
  return false;
}

// Words 0 and 1 as SETUP means them (the chip holds them bit-reversed).
uint16_t ConfigWord(const SetupPc& f, size_t w) { return setup::Reverse16(f.StoreWord(w)); }

// An attended run of `line`: Continue at the start question, then up to `boxes` boxes, each
// taken as shown and closed by Enter, until the main menu, which is left. What was shown, in
// order.
std::vector<Screen> RunAttended(SetupPc& f, size_t boxes, const std::string& line = "A:SETUP") {
  auto shown = std::make_shared<std::vector<Screen>>();
  auto at_menu = std::make_shared<bool>(false);
  f.con->WhenIdle([&f] { f.con->Type("c"); });
  for (size_t i = 0; i < boxes; ++i)
    f.con->WhenIdle([&f, shown, at_menu] {
      Screen now = f.con->screen();
      if (*at_menu || ShowsText(now, " Main Menu ")) {
        *at_menu = true;
        f.con->Press(ShowsText(now, " Main Menu ") ? "Esc" : "y");
        return;
      }
      shown->push_back(now);
      f.con->Press("Enter");
    });
  EXPECT_EQ(f.Run(line), 0);
  return *shown;
}

TEST(SetupMachine, UnattendedRunMovesTheBoardAndTheNextPowerOnFindsItThere) {
  SetupPc f;
  f.PowerOn();
  ASSERT_EQ(f.the_board().isa().base(), 0x350);  // a new machine's board
  ASSERT_EQ(f.the_board().isa().irq(), 5);
  std::array<FarPtr, 8> before = Vectors(f.pc->machine());
  Screen start = f.con->screen();
  EXPECT_EQ(f.Run("A:SETUP PIO=310 PIRQ=10 NOREBOOT"), 0);
  EXPECT_EQ(Vectors(f.pc->machine()), before);
  EXPECT_EQ(f.con->screen().cells, start.cells);  // nothing asked, the screen as it was
  EXPECT_EQ(f.the_board().isa().base(), 0x310);
  EXPECT_EQ(f.the_board().isa().irq(), 10);
  EXPECT_FALSE(f.pc->machine().reset_requested());

  // The store file: words 0 and 1 with the codes (I/O code 1 in bits 3-6, IRQ code 5), the
  // identification repaired, the modem block defaulted twice, the check byte the sum.
  std::string nv = f.Store();
  ASSERT_EQ(nv.size(), 256u);
  EXPECT_EQ(ConfigWord(f, 1) & 0x7F, (1 << 3) | 5);
  EXPECT_EQ(ConfigWord(f, 0) & 0xFF, 0xFF);
  EXPECT_EQ(ConfigWord(f, 0) >> 8 & 0x0F, 1);  // the modem stays on COM2
  EXPECT_EQ(nv.substr(8, 22), "blankEEPROMblankEEPROM");
  EXPECT_EQ(static_cast<uint8_t>(nv[48]), 0x00);
  EXPECT_EQ(nv.substr(48, 20), nv.substr(68, 20));
  EXPECT_EQ(nv[88], '\0');
  uint8_t sum = 0;
  for (size_t n = 8; n < 0x7F; ++n) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(nv[n]));
  EXPECT_EQ(static_cast<uint8_t>(nv[0x7F]), sum);

  // The next power-on: the board only at 310h, on IRQ 10.
  f.PowerOn();
  EXPECT_EQ(f.the_board().isa().base(), 0x310);
  EXPECT_EQ(f.the_board().isa().irq(), 10);
  EXPECT_EQ(f.Run("A:SETUP DIO=310 PIRQ=11 NOREBOOT"), 0);
  EXPECT_EQ(f.the_board().isa().irq(), 11);
  EXPECT_EQ(ConfigWord(f, 1) & 0x7F, (1 << 3) | 6);

  // Looked for only at 350h, where it no longer is: the message, and nothing written.
  f.PowerOn();
  std::string kept = f.Store();
  Screen lost;
  f.con->WhenIdle([&] {
    lost = f.con->screen();
    f.con->Press("Enter");
  });
  EXPECT_EQ(f.Run("A:SETUP DIO=350 PIRQ=10 NOREBOOT"), 0);
  EXPECT_TRUE(ShowsText(lost, "ERROR: FAXMODEM NOT FOUND.")) << Snapshot(lost);
  EXPECT_EQ(f.Store(), kept);
  EXPECT_EQ(f.the_board().isa().base(), 0x310);
}

TEST(SetupMachine, FaxInterruptOffAsksOnlyItsQuestion) {
  for (const char* answer : {"y", "n"}) {
    SetupPc f;
    f.PowerOn();
    std::string before = f.Store();
    std::vector<Screen> boxes;
    f.con->WhenIdle([&] {
      boxes.push_back(f.con->screen());
      f.con->Type(answer);
    });
    EXPECT_EQ(f.Run("A:SETUP PIRQ=OFF NOREBOOT"), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(ShowsText(boxes[0], "WARNING: FAX INTERRUPT IS OFF.")) << Snapshot(boxes[0]);
    if (*answer == 'y') {
      EXPECT_EQ(ConfigWord(f, 1) & 7, 7);
      EXPECT_EQ(f.the_board().isa().irq(), -1);
    } else {
      EXPECT_EQ(f.Store(), before);  // N: nothing written
      EXPECT_EQ(f.the_board().isa().irq(), 5);
    }
  }
}

TEST(SetupMachine, LineTestThatFindsTheLineDrivenKeepsTheInterrupt) {
  SetupPc f;
  f.PowerOn();
  f.the_board().isa().foreign_irqs() = 1u << 10;
  EXPECT_EQ(f.Run("A:SETUP PIRQ=10 NOREBOOT"), 0);
  // Refused silently in the unattended run; the rest of the image is still written.
  EXPECT_EQ(f.the_board().isa().irq(), 5);
  EXPECT_EQ(ConfigWord(f, 1) & 7, 3);
  EXPECT_EQ(f.Store().substr(8, 22), "blankEEPROMblankEEPROM");
}

// The fatal starts: each shows its message, then SETUP ends through its exit with every
// vector and the screen as they were.
struct FatalCase {
  const char* name;
  std::function<void(SetupPc&)> prepare;
  bool answer_question;  // the start-up question comes before the fatal test
  const char* message;
};

class FatalStart : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStart, MessageThenTheExit) {
  const FatalCase& c = GetParam();
  SetupPc f;
  c.prepare(f);
  f.PowerOn();
  std::array<FarPtr, 8> before = Vectors(f.pc->machine());
  Screen start = f.con->screen();
  Screen shown;
  if (c.answer_question) f.con->WhenIdle([&] { f.con->Type("c"); });
  f.con->WhenIdle([&] {
    shown = f.con->screen();
    f.con->Press("Enter");
  });
  EXPECT_EQ(f.Run("A:SETUP"), 0);
  EXPECT_TRUE(ShowsText(shown, c.message)) << Snapshot(shown);
  EXPECT_EQ(Vectors(f.pc->machine()), before);
  EXPECT_EQ(f.con->screen().cells, start.cells);
  ExpectGolden(shown, std::string("fatal_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Setup, FatalStart,
    ::testing::Values(
        FatalCase{"old_dos", [](SetupPc& f) { f.config.dos_major = 2, f.config.dos_minor = 11; },
                  false, "Your computer is running DOS version 2.11."},
        FatalCase{"no_board", [](SetupPc& f) { f.board.present = false; }, true,
                  "ERROR: FAXMODEM NOT FOUND."},
        FatalCase{"no_printers", [](SetupPc& f) { fs::remove(f.root / "A" / "PRINTERS.DAT"); },
                  true, "ERROR: PRINTERS.DAT FILE NOT FOUND."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupMachine, GraphicsModeEndsAtOnceWithItsLine) {
  SetupPc f;
  f.leave_menu = false;
  f.PowerOn();
  std::array<FarPtr, 8> before = Vectors(f.pc->machine());
  f.RunParts([](Parts& p) {
    platform::Regs r;
    r.ax = 0x0004;
    p.m.Int(0x10, r);
  });
  EXPECT_EQ(f.Run("A:SETUP"), 0);
  EXPECT_NE(f.pc->console_output().find("ERROR: Video mode #4 is unsupported -- exiting SETUP\r\n"),
            std::string::npos);
  // It ended after the test handlers were hooked: they are gone again.
  EXPECT_EQ(Vectors(f.pc->machine()), before);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);
}

TEST(SetupMachine, StartQuestionAndCommandLineMessages) {
  SetupPc f;
  f.PowerOn();
  std::vector<Screen> boxes;
  for (int i = 0; i < 2; ++i)
    f.con->WhenIdle([&] {
      boxes.push_back(f.con->screen());
      f.con->Press("Enter");
    });
  f.con->WhenIdle([&] {
    boxes.push_back(f.con->screen());
    f.con->Type("x");
  });
  EXPECT_EQ(f.Run("A:SETUP P=1 PIRQ=9"), 0);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(ShowsText(boxes[0], "Parameter 'P=1' is not recognized."));
  EXPECT_TRUE(ShowsText(boxes[1], "Command line parameter 'PIRQ' was ignored")) << Snapshot(boxes[1]);
  EXPECT_TRUE(ShowsText(boxes[2], " SETUP for your Telverine, Version 1.41 "));
  ExpectGolden(boxes[0], "message_unknown_parameter");
  ExpectGolden(boxes[2], "question_fax_activity");
  // X leaves before the board is touched.
  EXPECT_EQ(f.Store().substr(8, 22), std::string(22, '\xFF'));
}

TEST(SetupMachine, PrinterListOf116LinesWarnsAndMonoUsesItsAttributes) {
  SetupPc f;
  std::string dat;
  for (int i = 0; i < 116; ++i) dat += "Kind " + std::to_string(i) + ";drv;0001\r\n";
  WriteHost(f.root / "A" / "PRINTERS.DAT", dat);
  f.PowerOn();
  Screen warning;
  f.con->WhenIdle([&] { f.con->Type("c"); });
  f.con->WhenIdle([&] {
    warning = f.con->screen();
    f.con->Press("Enter");
  });
  EXPECT_EQ(f.Run("A:SETUP MONO"), 0);
  EXPECT_TRUE(ShowsText(warning, "WARNING: MORE PRINTERS AVAILABLE.")) << Snapshot(warning);
  ExpectGolden(warning, "warning_more_printers_mono");
}

TEST(SetupMachine, ConfigurationFilesOfTheWrongSizeOrReadOnly) {
  SetupPc f;
  WriteHost(f.root / "C" / "FAX" / "TELVERIN.SYS", "MZ");
  WriteHost(f.root / "C" / "FAX" / "FAX.CFG", std::string(511, 'F'));
  records::ManagerConfig manager = records::DefaultManagerConfig();
  auto raw = records::SerializeRecord(manager);
  std::string manager_bytes(raw.begin(), raw.end());
  WriteHost(f.root / "C" / "FAX" / "QSERVE.CFG", manager_bytes);
  fs::permissions(f.root / "C" / "FAX" / "QSERVE.CFG", fs::perms::owner_write, fs::perm_options::remove);
  f.PowerOn();
  std::vector<Screen> boxes = RunAttended(f, 2);
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_TRUE(ShowsText(boxes[0], "ERROR: INCORRECT FILE SIZE.")) << Snapshot(boxes[0]);
  EXPECT_TRUE(ShowsText(boxes[0], "FAX.CFG"));
  // One message only: the read-only QSERVE.CFG was read, and both files are as they were.
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ReadHost(f.root / "C" / "FAX" / "FAX.CFG"), std::string(511, 'F'));
  EXPECT_EQ(ReadHost(f.root / "C" / "FAX" / "QSERVE.CFG"), manager_bytes);
  EXPECT_EQ(fs::status(f.root / "C" / "FAX" / "QSERVE.CFG").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// A manager on INT 2Fh multiplex CBh, resident, whose external data block starts with
// `block` (the rest zero).
void InstallManager(Parts& p, std::string block) {
  block.resize(256, '\0');
  FarPtr old = p.m.Vector(0x2F);
  platform::Machine* m = &p.m;
  FarPtr h = p.m.AllocThunk(p.process.thunks(), [m, old, block](platform::Regs& r) {
    if (r.ah() != 0xCB) return m->Chain(old, r);
    if (r.al() == 0x00) r.set_al(0xFF);
    if (r.al() == 0x0E) {
      for (uint16_t i = 0; i < 150; ++i)
        m->mem().Write8(FarPtr{r.ds, static_cast<uint16_t>(r.dx + i)}, static_cast<uint8_t>(block[i]));
      r.ax = 0;
    }
  }, "test manager");
  p.m.SetVector(0x2F, h);
  platform::Regs keep;
  keep.ax = 0x3100;
  keep.dx = 0x110;
  p.m.Int(0x21, keep);
}

TEST(SetupMachine, FaxDirectoryFromTheManagerBoundedAndChecked) {
  struct Case {
    std::string block;
    const char* directory;
  } cases[] = {
      {std::string("C:\\MGRDIR\\") + '\0', "C:\\MGRDIR"},
      {std::string("C:\\MGRDIR") + '\0', "C:\\MGRDIR"},
      // A foreign manager's block without a NUL in its 68 bytes: cut there, no such directory.
      {std::string(256, 'X'), "C:\\FAX"},
      {std::string("C:\\MGR\x01DIR\\") + '\0', "C:\\FAX"},
      {std::string("C:\\NOSUCH\\") + '\0', "C:\\FAX"},
  };
  for (const Case& c : cases) {
    SetupPc f;
    fs::create_directories(f.root / "C" / "MGRDIR");
    fs::create_directories(f.root / "C" / "FAX");
    f.PowerOn();
    f.RunParts([&](Parts& p) { InstallManager(p, c.block); });
    // The EEPROM is written, so SETUP stays in the fax directory it settled on.
    EXPECT_EQ(f.Run("A:SETUP PIRQ=10 NOREBOOT"), 0);
    size_t mark = f.pc->console_output().size();
    f.Run("CD");
    std::string cd = f.pc->console_output().substr(mark);
    EXPECT_NE(cd.find(std::string(c.directory) + "\r\n"), std::string::npos) << c.block.substr(0, 20) << cd;
  }
}

TEST(SetupMachine, ImgtoolTempLineAndTheDisplayAdapter) {
  SetupPc f;
  WriteHost(f.root / "C" / "IMGTOOL.CNF", "font=C:\\FAX\n" + std::string(1000, 'a') + "temp=Q\n" +
                                              "temp=E:\\\naspect=1.0\n");
  fs::permissions(f.root / "C" / "IMGTOOL.CNF", fs::perms::owner_write, fs::perm_options::remove);
  char drive = 0;
  f.RunParts([&](Parts& p) { drive = setup::ReadImgtoolTempDrive(p.dos); });
  EXPECT_EQ(drive, 'E');

  struct Adapter {
    platform::Adapter adapter;
    int choice;
  } adapters[] = {{platform::Adapter::kVga, 4}, {platform::Adapter::kEga, 3},
                  {platform::Adapter::kCga, 2}, {platform::Adapter::kHercules, 0},
                  {platform::Adapter::kMda, 0}};
  for (const Adapter& a : adapters) {
    SetupPc g;
    g.config.video.adapter = a.adapter;
    int choice = -1;
    g.RunParts([&](Parts& p) { choice = p.probe.DisplayAdapter(); });
    EXPECT_EQ(choice, a.choice) << static_cast<int>(a.adapter);
  }
}

TEST(SetupScreens, ButtonKeysLongArgumentsAndMonochrome) {
  SetupPc f;
  f.PowerOn();
  struct Ask {
    std::vector<const char*> keys;
    char answer;
  } asks[] = {
      {{"Enter"}, 'U'},                    // the first button starts highlighted
      {{"Right", "Enter"}, 'Q'},
      {{"Space", "Space", "Enter"}, 'U'},
      {{"z", "Esc", "q"}, 'Q'},            // other keys are ignored; the letter takes its button
      {{"Left", "u"}, 'U'},
  };
  for (const Ask& a : asks)
    for (const char* k : a.keys)
      if (std::strlen(k) == 1) f.con->Type(k);
      else f.con->Press(k);
  Screen wrapped;
  f.con->WhenIdle([&] {
    wrapped = f.con->screen();
    f.con->Press("Enter");
  });
  std::vector<char> answers;
  f.RunParts([&](Parts& p) {
    for (size_t i = 0; i < std::size(asks); ++i)
      answers.push_back(p.ui.AskButtons(" @Update ", "@Quit ", "Update the EEPROM?"));
    // A long argument wraps at its blanks inside the window and stops at its last row.
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    p.ui.Message("ERROR: \xFF\x01 end.", {words});
  });
  ASSERT_EQ(answers.size(), std::size(asks));
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], asks[i].answer) << i;
  for (int row = 8; row <= 18; ++row) {
    std::string text = wrapped.RowText(row);
    EXPECT_EQ(wrapped.at(row, 13).ch, 0xBA) << row;
    EXPECT_EQ(wrapped.at(row, 68).ch, 0xBA) << row;
  }
  EXPECT_NE(wrapped.RowText(9).find("ERROR: word0 word1"), std::string::npos) << Snapshot(wrapped);
  EXPECT_EQ(wrapped.at(19, 13).ch, 0xC8);  // the frame, not text
  EXPECT_EQ(wrapped.at(19, 14).ch, 0xCD);
}

TEST(SetupScreens, MonochromeAdapterInMode7) {
  SetupPc f;
  f.config.video.adapter = platform::Adapter::kMda;
  f.PowerOn();
  Screen question;
  f.con->WhenIdle([&] {
    question = f.con->screen();
    f.con->Type("x");
  });
  EXPECT_EQ(f.Run("A:SETUP"), 0);
  EXPECT_EQ(question.mode, 7);
  EXPECT_TRUE(ShowsText(question, "If you've used SETUP before")) << Snapshot(question);
  ExpectGolden(question, "question_mode7");
}

TEST(SetupMachine, ModelOneMemoryFromTheDriverOrTheTest) {
  struct Case {
    uint16_t memory_kb, reported_kb;
    bool message;
  } cases[] = {{256, 0, false}, {640, 300, true}};
  for (const Case& c : cases) {
    SetupPc f;
    f.board.model = 1;
    f.board.memory_kb = c.memory_kb;
    f.board.reported_kb = c.reported_kb;
    WriteHost(f.root / "C" / "CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS\r\n");
    WriteHost(f.root / "C" / "FAX" / "TELVERIN.SYS", "MZ");
    f.PowerOn();
    std::vector<Screen> boxes = RunAttended(f, 1);
    ASSERT_EQ(boxes.size(), c.message ? 1u : 0u) << c.reported_kb;
    if (c.message) {
      EXPECT_TRUE(ShowsText(boxes[0], "ERROR: BAD MEMORY SIZE RETURNED BY DEVICE DRIVER."));
      std::string all;
      for (int r = 7; r <= 19; ++r) all += boxes[0].RowText(r);
      EXPECT_NE(all.find("$TELVDRV"), std::string::npos) << all;
      EXPECT_NE(all.find("300"), std::string::npos) << all;
    }
  }
}

// A resident program keeps all but `spare` paragraphs above SETUP's image: its windows and
// buffers find no memory.
TEST(SetupMachine, NoMemoryForItsBoxesEndsQuietlyWithTheVectorsBack) {
  SetupPc f;
  f.PowerOn();
  std::array<FarPtr, 8> before = Vectors(f.pc->machine());
  f.RunParts([](Parts& p) {
    platform::Regs r;
    r.set_ah(0x48);
    r.bx = 0xFFFF;
    p.m.Int(0x21, r);  // the largest block there is
    uint16_t most = r.bx;
    r = {};
    r.set_ah(0x48);
    r.bx = static_cast<uint16_t>(most - 0x110 - 0x20);
    p.m.Int(0x21, r);
    ASSERT_FALSE(r.cf());
    platform::Regs keep;
    keep.ax = 0x3100;
    keep.dx = 0x110;
    p.m.Int(0x21, keep);
  });
  size_t mark = f.pc->console_output().size();
  EXPECT_EQ(f.Run("A:SETUP"), 0);
  EXPECT_NE(f.pc->console_output().find("SETUP - unable to allocate memory for error message box.",
                                        mark),
            std::string::npos)
      << f.pc->console_output().substr(mark);
  EXPECT_EQ(Vectors(f.pc->machine()), before);
}

TEST(SetupMachine, CtrlAltDelEndsSetupThroughItsExit) {
  SetupPc f;
  f.PowerOn();
  std::array<FarPtr, 8> before = Vectors(f.pc->machine());
  Screen start = f.con->screen();
  f.con->WhenIdle([&] { EXPECT_TRUE(f.con->Press("Ctrl+Alt+Del")); });
  f.Run("A:SETUP");
  EXPECT_TRUE(f.pc->machine().reset_requested());
  EXPECT_TRUE(f.pc->machine().reset_warm());
  EXPECT_EQ(Vectors(f.pc->machine()), before);
  EXPECT_EQ(f.con->screen().cells, start.cells);
  EXPECT_EQ(f.Store().substr(8, 22), std::string(22, '\xFF'));  // nothing written
}

}  // namespace
}  // namespace setup_test
