// SETUP's menus on a whole PC, driven by key scripts as a user drives them: the first-time
// setup on a new PC (the EEPROM image and the records against goldens), a second run that
// shows every choice back and changes exactly the fields of the option changed, the hot-key
// chooser, the palettes, the registration form, and the exit dialog's questions and
// failures.
#include <gtest/gtest.h>

#include <map>

#include "records/fax_config.h"
#include "records/manager_config.h"
#include "setup/registration.h"
#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using platform::console::Screen;
using platform::console::Snapshot;

fs::path Testdata(const std::string& name) { return fs::path(TELVERINE_SOURCE) / "tests" / "setup" / "testdata" / name; }

// Goldens in testdata; TELVERINE_WRITE_GOLDENS=1 writes them anew.
void ExpectGoldenBytes(const std::string& now, const std::string& name) {
  if (std::getenv("TELVERINE_WRITE_GOLDENS")) WriteHost(Testdata(name), now);
  EXPECT_EQ(now, ReadHost(Testdata(name))) << "golden " << name;
}
void ExpectGoldenScreen(const Screen& s, const std::string& name) { ExpectGoldenBytes(Snapshot(s), name + ".screen"); }

bool Shows(const Screen& s, const std::string& text) {
  if (s.cells.empty()) return false;  // a step that never came
  for (int r = 0; r < s.rows; ++r)
    if (s.RowText(r).find(text) != std::string::npos) return true;
  return false;
}

// A key script: each step waits until SETUP waits for a key with nothing typed, keeps the
// screen under `name` when it has one, then types its keys (one character, or a key name).
struct Script {
  SetupPc& f;
  std::shared_ptr<std::map<std::string, Screen>> screens = std::make_shared<std::map<std::string, Screen>>();
  explicit Script(SetupPc& pc) : f(pc) { f.leave_menu = false; }
  Script& Step(std::vector<std::string> keys, const std::string& name = "") {
    SetupPc* pc = &f;
    auto shots = screens;
    f.con->WhenIdle([pc, shots, keys, name] {
      if (!name.empty()) (*shots)[name] = pc->con->screen();
      for (const std::string& k : keys)
        if (k.size() == 1 || !pc->con->Press(k)) pc->con->Type(k);
    });
    return *this;
  }
  // Last: a screen the script does not expect fails the test and resets the PC, so that the
  // run ends instead of waiting for a key.
  Script& Done() {
    SetupPc* pc = &f;
    f.con->WhenIdle([pc] {
      ADD_FAILURE() << "unexpected\n" << Snapshot(pc->con->screen());
      pc->con->Press("Ctrl+Alt+Del");
    });
    return *this;
  }
  const Screen& operator[](const std::string& name) { return (*screens)[name]; }
};

std::vector<std::string> Repeat(const std::string& key, int n) { return std::vector<std::string>(static_cast<size_t>(n), key); }
std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The software SETUP looks for in C:\FAX (the driver file, the manager, a screen font), on a
// new PC whose board is as it comes: erased, at 260h.
void Installed(SetupPc& f, bool erased = true) {
  f.board.erased = erased;
  for (const char* name : {"TELVERIN.SYS", "QSERVE.EXE", "SETUP.EXE"}) WriteHost(f.root / "C" / "FAX" / name, "MZ");
  for (const char* name : {"BIT8x8.FNT", "BIT8x14.FNT", "BIT8x16.FNT"})
    WriteHost(f.root / "C" / "FAX" / name, std::string(name) + " font");
  WriteHost(f.root / "C" / "FAX" / "PRINTERS.DAT", ReadHost(f.root / "A" / "PRINTERS.DAT"));
  WriteHost(f.root / "C" / "FAX" / "LOGO.PCX", "logo");
}

std::string Fax(const SetupPc& f) { return ReadHost(f.root / "C" / "FAX" / "FAX.CFG"); }
std::string Manager(const SetupPc& f) { return ReadHost(f.root / "C" / "FAX" / "QSERVE.CFG"); }

// Main menu: Copy, First-time setup, Register, Advanced setup, Exit SETUP.
const std::vector<std::string> kExitAndUpdate = {"Esc", "y"};

// The first-time setup of a user on a new PC: name, number, the second printer, a line
// shared mostly with fax calls; F10; then Exit and Update.
void FirstTime(SetupPc& f) {
  Script s(f);
  s.Step({"c"})
      .Step({"Down", "Enter"}, "main")
      .Step({"Ada Example", "Down", "555-1001", "Down", "Enter"}, "first_time")
      .Step({"Down", "Enter"})
      .Step({"Enter"})
      .Step({"PgUp", "Enter"})
      .Step({"F10"}, "first_time_filled")
      .Step(kExitAndUpdate, "after_first_time")
      .Step({"u"}, "confirmation");
  ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
  ExpectGoldenScreen(s["first_time"], "menu_first_time");
  ExpectGoldenScreen(s["confirmation"], "box_confirmation");
  EXPECT_TRUE(Shows(s["first_time_filled"], "shares phone line, mostly fax calls")) << Snapshot(s["first_time_filled"]);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);
}

TEST(SetupMenus, FirstTimeSetupOnANewPcGivesTheGoldenImageAndRecords) {
  SetupPc f;
  Installed(f);
  f.PowerOn();
  ASSERT_EQ(f.the_board().isa().base(), 0x260);
  FirstTime(f);
  // Off 260h, on a line-tested interrupt, the modem on the first free port.
  EXPECT_EQ(f.the_board().isa().base(), 0x350);
  EXPECT_EQ(f.the_board().isa().irq(), 10);
  ExpectGoldenBytes(f.Store().substr(0, 128), "first_time.nv");
  ExpectGoldenBytes(Fax(f), "first_time.FAX.CFG");
  ExpectGoldenBytes(Manager(f), "first_time.QSERVE.CFG");
  std::string bytes = Fax(f);
  ASSERT_EQ(bytes.size(), 512u);
  std::array<uint8_t, 512> raw;
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  records::FaxConfig fax = records::ParseRecord<records::FaxConfig>(raw);
  EXPECT_EQ(fax.SenderName.Text(), "Ada Example");
  EXPECT_EQ(fax.PrinterIndex, 1);
  EXPECT_EQ(fax.CapturePort, 2);
  EXPECT_EQ(ReadHost(f.root / "C" / "CONFIG.SYS"), "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=350\nBUFFERS=15\nFILES=20\n");
}

// A second run from C:\FAX: every menu shows its choices back, and an option changed changes
// exactly its own bytes of the records.
struct OneChange {
  const char* name;
  std::vector<std::string> keys;  // from the main menu, ending back on it
  std::vector<size_t> fax_bytes, manager_bytes;
};

class SecondRun : public ::testing::TestWithParam<OneChange> {};

TEST_P(SecondRun, ChangesExactlyItsFields) {
  const OneChange& c = GetParam();
  SetupPc f;
  Installed(f);
  f.PowerOn();
  FirstTime(f);
  f.PowerOn();
  std::string fax = Fax(f), manager = Manager(f);
  f.PowerOn();
  Script s(f);
  s.Step({"c"}).Step(c.keys).Step(kExitAndUpdate).Step({"u"});
  ASSERT_EQ(f.Run("C:\\FAX\\SETUP NOREBOOT"), 0);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);
  auto diff = [](const std::string& a, const std::string& b) {
    std::vector<size_t> d;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (a[i] != b[i]) d.push_back(i);
    return d;
  };
  EXPECT_EQ(diff(fax, Fax(f)), c.fax_bytes);
  EXPECT_EQ(diff(manager, Manager(f)), c.manager_bytes);
}

// Advanced setup: hardware, answering, standard, pop-up, technical.
std::vector<std::string> Advanced(int menu, int item, std::vector<std::string> in_list) {
  return Cat({Repeat("Down", 3), {"Enter"}, Repeat("Down", menu), {"Enter"}, Repeat("Down", item), {"Enter"}, in_list,
              {"Enter", "F10", "Esc"}});
}

INSTANTIATE_TEST_SUITE_P(
    Setup, SecondRun,
    ::testing::Values(OneChange{"speaker_volume", Advanced(4, 8, {"Down"}), {}, {539}},
                      OneChange{"cover_page", Advanced(2, 12, {"Up"}), {194}, {}},
                      OneChange{"fax_alert", Advanced(3, 3, {"Down"}), {464}, {}},
                      OneChange{"mouse", Advanced(2, 6, {"Down", "Down"}), {80, 200}, {}},
                      OneChange{"bit_rates", Advanced(4, 11, {"Down"}), {}, {542}},
                      // Nothing changed, F10 all the same: nothing written differently.
                      OneChange{"accept_only", Advanced(2, 0, {}), {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupMenus, ASecondRunShowsEveryChoiceBack) {
  SetupPc f;
  Installed(f);
  f.PowerOn();
  FirstTime(f);
  f.PowerOn();
  Script s(f);
  std::vector<std::string> into_advanced = Cat({Repeat("Down", 2), {"Enter"}});  // from First-time setup
  s.Step({"c"})
      .Step({"Down", "Enter"})
      .Step({"Esc"}, "first_time")
      .Step(Cat({into_advanced, {"Enter"}}))
      .Step({"Esc", "Down", "Enter"}, "hardware")
      .Step({"Esc", "Down", "Enter"}, "answering")
      .Step({"Esc", "Down", "Enter"}, "standard")
      .Step({"Esc", "Down", "Enter"}, "popup")
      .Step({"Esc", "Esc", "Esc", "n"}, "technical")
      .Step({"Esc", "y"});
  ASSERT_EQ(f.Run("C:\\FAX\\SETUP NOREBOOT"), 0);
  EXPECT_TRUE(Shows(s["first_time"], "Ada Example")) << Snapshot(s["first_time"]);
  for (const char* menu : {"hardware", "answering", "standard", "popup", "technical"})
    ExpectGoldenScreen(s[menu], std::string("menu_") + menu);
}

TEST(SetupMenus, HotKeyChooser) {
  struct Case {
    std::vector<std::string> keys;  // in the chooser
    uint8_t scan, shift;
    bool invalid;
  } cases[] = {
      {{"Esc"}, 0x1F, 0x08, false},          // Esc keeps the key
      {{"Enter"}, 0x1F, 0x08, false},        // so does Enter
      {{"Shift+Esc"}, 0x01, 0x02, false},    // Shift+Esc is a key of its own
      {{"Ctrl+Alt+F"}, 0x21, 0x0C, false},
      {{"Alt+F10", "Enter", "Alt+Q"}, 0x10, 0x08, true},  // F10 refused, then another
  };
  for (const Case& c : cases) {
    SetupPc f;
    Installed(f, false);
    f.PowerOn();
    Script s(f);
    s.Step({"c"}).Step(Cat({Repeat("Down", 3), {"Enter"}, Repeat("Down", 3), {"Enter", "Down", "Enter"}}));
    for (size_t i = 0; i < c.keys.size(); ++i) s.Step({c.keys[i]}, "chooser" + std::to_string(i));
    s.Step({"F10", "Esc"}, "popup").Step(kExitAndUpdate).Step({"u"});
    ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
    EXPECT_EQ(f.con->idle_steps_left(), 0u);
    EXPECT_TRUE(Shows(s["chooser0"], "The current hot key combination is: Alt S")) << Snapshot(s["chooser0"]);
    if (c.invalid) {
      EXPECT_TRUE(Shows(s["chooser1"], "ERROR: INVALID HOT KEY.")) << Snapshot(s["chooser1"]);
    }
    std::string fax = Fax(f);
    ASSERT_EQ(fax.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(fax[467]), c.scan) << c.keys[0];
    EXPECT_EQ(static_cast<uint8_t>(fax[468]), c.shift) << c.keys[0];
  }
}

TEST(SetupMenus, EarthReadsBackAsUserDefinedAndMonoHidesTheColours) {
  records::FaxConfig fax = records::DefaultFaxConfig();
  fax.Colours = {2, 15, 15, 4, 14};
  auto raw = records::SerializeRecord(fax);
  for (bool mono : {false, true}) {
    SetupPc f;
    Installed(f, false);
    WriteHost(f.root / "C" / "FAX" / "FAX.CFG", std::string(raw.begin(), raw.end()));
    f.PowerOn();
    Script s(f);
    s.Step({"c"})
        .Step(Cat({Repeat("Down", 3), {"Enter"}, Repeat("Down", 2), {"Enter"}, Repeat("Up", 2)}))
        .Step({"Esc", "Esc", "Esc", "y"}, "standard");
    ASSERT_EQ(f.Run(mono ? "A:SETUP MONO NOREBOOT" : "A:SETUP NOREBOOT"), 0);
    const Screen& shown = s["standard"];
    if (mono) {
      EXPECT_FALSE(Shows(shown, "Palettes")) << Snapshot(shown);
      EXPECT_FALSE(Shows(shown, "Colors")) << Snapshot(shown);
    } else {
      EXPECT_TRUE(Shows(shown, "Palettes")) << Snapshot(shown);
      EXPECT_TRUE(Shows(shown, "User-defined")) << Snapshot(shown);
      EXPECT_FALSE(Shows(shown, "Earth")) << Snapshot(shown);
    }
    ExpectGoldenScreen(shown, mono ? "menu_standard_mono_end" : "menu_standard_earth_end");
  }
}

TEST(SetupMenus, RegistrationFormWritesItsRecordAndReadsItBack) {
  SetupPc f;
  Installed(f, false);
  f.PowerOn();
  Script s(f);
  std::vector<std::string> form = {"Down", "Down", "Enter"};
  s.Step({"c"})
      .Step(form)
      .Step({"Ada Example", "Down", "Harbour Supplies", "Down", "1 Quay Road", "Down", "Port Town", "Down", "NS",
             "Down", "12345", "Down", "Freedonia", "Down", "555-2000", "Down", "555-1001", "Down", "Enter"})
      .Step({"Down", "Enter"})
      .Step({"Enter"})
      .Step({"Down", "Enter"})
      .Step({"Enter"})
      .Step({"PgDn", "Enter"})
      .Step({"F10"}, "filled")
      .Step({"Enter"}, "thanks")
      .Step({"Esc", "y"});
  ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
  EXPECT_TRUE(Shows(s["thanks"], "Thank you for registering")) << Snapshot(s["thanks"]);
  std::string record = ReadHost(f.root / "C" / "FAX" / "OUTBOX" / "REGISTER.TXT");
  ExpectGoldenBytes(record, "REGISTER.TXT");
  // The next run reads it back into the form.
  f.PowerOn();
  Script again(f);
  again.Step({"c"}).Step(form).Step({"Esc", "Esc", "y"}, "form");
  ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
  ExpectGoldenScreen(again["form"], "menu_registration");
  EXPECT_TRUE(Shows(again["form"], "magazine/newspaper article")) << Snapshot(again["form"]);
}

// The hardware menu: a new address moves the board at once and the accept writes the EEPROM;
// an interrupt whose line test finds it driven is asked about, and N keeps the old one.
TEST(SetupMenus, HardwareMenuMovesTheBoardAndLineTestsTheInterrupt) {
  SetupPc f;
  Installed(f, false);
  f.PowerOn();
  f.the_board().isa().foreign_irqs() = 1u << 11;
  Script s(f);
  // Set up hardware: Fax I/O address 310 (the second), Fax interrupt IRQ 11 (refused), F10.
  s.Step({"c"})
      .Step(Cat({Repeat("Down", 3), {"Enter", "Enter", "Down", "Enter"}}))
      .Step({"PgUp", "Down", "Enter"}, "list")
      .Step({"Enter", "PgUp", "Down", "Enter"}, "moved")
      .Step({"n"}, "driven")
      .Step({"F10"}, "refused")
      .Step({"Esc", "Esc", "y"}, "accepted")
      .Step({"u"});
  ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);
  EXPECT_TRUE(Shows(s["moved"], "310 - 31F")) << Snapshot(s["moved"]);
  EXPECT_TRUE(Shows(s["driven"], "WARNING: PROBABLE FAX INTERRUPT CONFLICT.")) << Snapshot(s["driven"]);
  EXPECT_TRUE(Shows(s["refused"], "IRQ 5")) << Snapshot(s["refused"]);
  EXPECT_EQ(f.the_board().isa().base(), 0x310);
  EXPECT_EQ(f.the_board().isa().irq(), 5);
  EXPECT_EQ(setup::Reverse16(f.StoreWord(1)) & 0x7F, (1 << 3) | 3);  // 310h, IRQ 5
  EXPECT_EQ(ReadHost(f.root / "C" / "CONFIG.SYS"), "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=310\nBUFFERS=15\nFILES=20\n");
}

// The answering accept: a ring number of 1 for mostly voice calls is asked about (Y goes back
// to the menu, nothing taken); the distinctive-ring mode sets the ring patterns' table.
TEST(SetupMenus, AnsweringModesAndTheRingNumberWarning) {
  SetupPc f;
  Installed(f);
  f.PowerOn();
  FirstTime(f);
  std::string before = Manager(f);
  f.PowerOn();
  Script s(f);
  std::vector<std::string> answering = Cat({Repeat("Down", 3), {"Enter", "Down", "Enter"}});
  s.Step({"c"})
      .Step(Cat({answering, {"Enter", "Down", "Enter", "F10"}}))  // mostly voice, ring 1
      .Step({"y"}, "warning")
      .Step({"Down", "4", "F10", "Esc"}, "still_open")           // ring 4: taken
      .Step(kExitAndUpdate)
      .Step({"u"})
      .Done();
  ASSERT_EQ(f.Run("C:\\FAX\\SETUP NOREBOOT"), 0);
  EXPECT_TRUE(Shows(s["warning"], "WARNING: RING # TOO LOW FOR 'MOSTLY VOICE CALLS'")) << Snapshot(s["warning"]);
  EXPECT_TRUE(Shows(s["still_open"], " Set up options for answering incoming calls ")) << Snapshot(s["still_open"]);
  std::string after = Manager(f);
  EXPECT_EQ(after[716], 1);  // mostly voice
  EXPECT_EQ(after[707], 4);  // answered on ring 4
  EXPECT_EQ(after.substr(0, 707), before.substr(0, 707));

  // Distinctive ring with the third pattern: the other patterns keep only their bit 3, pattern
  // 0 then answers with flags 4, the others on no ring.
  f.PowerOn();
  Script d(f);
  d.Step({"c"})
      .Step(Cat({answering, {"Enter", "Down", "Enter", "Enter", "Down", "Down", "Enter", "F10", "Esc"}}))
      .Step(kExitAndUpdate)
      .Step({"u"})
      .Done();
  ASSERT_EQ(f.Run("C:\\FAX\\SETUP NOREBOOT"), 0);
  EXPECT_EQ(f.con->idle_steps_left(), 1u);  // the safety step only
  after = Manager(f);
  EXPECT_EQ(after.substr(705, 13), std::string("\x01\x01\x04\x04\x00\x00\x04\x03\x00\x00\x02\x02\x02", 13));
}

// The exit dialog on a board still at 260h: N returns to the menus.
TEST(SetupMenus, StillAt260AsksAndNReturnsToTheMenus) {
  SetupPc f;
  Installed(f);
  f.PowerOn();
  Script s(f);
  s.Step({"c"}).Step({"Esc", "y"}).Step({"n"}, "warning").Step({"Esc", "y"}, "menu").Step({"y"}).Step({"y"}, "irq_off");
  ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
  EXPECT_TRUE(Shows(s["warning"], "WARNING: TELVERINE FAX STILL AT I/O ADDRESS 260.")) << Snapshot(s["warning"]);
  ExpectGoldenScreen(s["warning"], "box_still_at_260");
  EXPECT_TRUE(Shows(s["menu"], " Main Menu ")) << Snapshot(s["menu"]);
  // Y the second time: the exit goes on (the interrupt is still off, which it asks about).
  EXPECT_TRUE(Shows(s["irq_off"], "WARNING: FAX INTERRUPT IS OFF.")) << Snapshot(s["irq_off"]);
  EXPECT_EQ(f.con->idle_steps_left(), 0u);
}

// N to the fax-interrupt-off question at exit goes back to the menus with the change kept: a
// second exit asks again, and Y writes it.
TEST(SetupMenus, FaxInterruptOffQuestionAtExitKeepsTheChanges) {
  SetupPc f;
  Installed(f, false);
  f.PowerOn();
  Script s(f);
  // Hardware: Fax interrupt, "off" (the last choice), back to the main menu.
  s.Step({"c"})
      .Step(Cat({Repeat("Down", 3), {"Enter", "Enter", "Down", "Down", "Enter", "PgDn", "Enter", "Esc", "Esc"}}))
      .Step({"Esc", "y"})
      .Step({"n"}, "question")
      .Step({"Esc", "y"}, "back")
      .Step({"y"}, "again")
      .Step({"u"});
  ASSERT_EQ(f.Run("A:SETUP NOREBOOT"), 0);
  EXPECT_TRUE(Shows(s["question"], "WARNING: FAX INTERRUPT IS OFF.")) << Snapshot(s["question"]);
  EXPECT_TRUE(Shows(s["back"], " Main Menu ")) << Snapshot(s["back"]);
  EXPECT_TRUE(Shows(s["again"], "WARNING: FAX INTERRUPT IS OFF.")) << Snapshot(s["again"]);
  EXPECT_EQ(setup::Reverse16(f.StoreWord(1)) & 7, 7);
  EXPECT_EQ(f.the_board().isa().irq(), -1);
}

// An EEPROM that never gets ready at exit: no configuration is written, unless OVERRIDE.
TEST(SetupMenus, EepromTimeOutAtExitWritesNoConfigurationUnlessOverride) {
  for (bool override_given : {false, true}) {
    SetupPc f;
    Installed(f, false);
    f.PowerOn();
    Script s(f);
    // Technical options: Speaker volume high, accepted; hardware: Fax interrupt IRQ 11.
    s.Step({"c"})
        .Step(Advanced(4, 8, {"Down"}))
        .Step(Cat({Repeat("Down", 3), {"Enter", "Enter", "Down", "Down", "Enter", "PgUp", "Down", "Enter", "Esc", "Esc"}}),
              "")
        .Step({"Esc", "y"}, "before")
        .Step({"Enter"}, "timeout")
        .Step({"u"});
    f.the_board().isa().eeprom_knobs().never_ready = true;
    ASSERT_EQ(f.Run(override_given ? "A:SETUP OVERRIDE NOREBOOT" : "A:SETUP NOREBOOT"), 0);
    EXPECT_TRUE(Shows(s["timeout"], "ERROR: EEPROM TIME-OUT.")) << Snapshot(s["timeout"]);
    EXPECT_EQ(fs::exists(f.root / "C" / "FAX" / "QSERVE.CFG"), override_given);
  }
}

// The screen font cannot be copied: nothing is written and no reboot is announced.
TEST(SetupMenus, NoScreenFontWritesNothingAndAnnouncesNoReboot) {
  SetupPc f;
  Installed(f, false);
  for (const char* name : {"BIT8x8.FNT", "BIT8x14.FNT", "BIT8x16.FNT"}) fs::remove(f.root / "C" / "FAX" / name);
  f.PowerOn();
  ASSERT_EQ(f.Run("A:SETUP PIRQ=10 NOREBOOT"), 0);  // the EEPROM as it should be: nothing to write there
  f.PowerOn();
  Script s(f);
  s.Step({"c"}).Step(Advanced(4, 8, {"Down"})).Step(kExitAndUpdate).Step({"Enter"}, "font").Step({"Enter"}, "end");
  ASSERT_EQ(f.Run("A:SETUP"), 0);
  EXPECT_TRUE(Shows(s["font"], "Nothing was written")) << Snapshot(s["font"]);
  EXPECT_FALSE(fs::exists(f.root / "C" / "FAX" / "FAX.CFG"));
  EXPECT_FALSE(Shows(s["end"], "You need to reboot"));
  EXPECT_EQ(f.con->idle_steps_left(), 1u);  // nothing more was shown
}

}  // namespace
}  // namespace setup_test
