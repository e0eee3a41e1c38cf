// The dialogs, the line editor and the menu framework driven by typed keys and clicks on a
// simulated PC, the beeps heard and what is left: the template field editor, the line
// editor's modes and kinds, the yes/no question, the key reader's status routine and hints,
// and the walk between menus with its back stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "fax/ui/line_editor.h"
#include "fax/ui/menu.h"
#include "platform/console/headless.h"
#include "platform/pc/pc.h"

namespace fax::ui {
namespace {

namespace fs = std::filesystem;

// "ab{Right}c{Esc}": characters are typed, names in braces pressed.
void Script(platform::console::HeadlessConsole& con, std::string_view keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != '{') {
      con.Type(keys.substr(i, 1));
      continue;
    }
    size_t end = keys.find('}', i);
    std::string_view name = keys.substr(i + 1, end - i - 1);
    i = end;
    if (name.rfind("click:", 0) == 0) {  // {click:row,column}
      int row = 0, col = 0;
      sscanf(std::string(name.substr(6)).c_str(), "%d,%d", &row, &col);
      con.Click(row, col);
      continue;
    }
    ASSERT_TRUE(con.Press(name)) << keys;
  }
}

struct UiPc {
  fs::path root;
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<platform::console::HeadlessConsole> con;
  UiPc() {
    root = fs::temp_directory_path() /
           ("telverine-faxkeys-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "C");
    std::ofstream(root / "C" / "T.EXE") << "MZ";
    platform::PcConfig c;
    c.root = root;
    c.run_autoexec = false;
    pc = std::make_unique<platform::Pc>(c);
    con = std::make_unique<platform::console::HeadlessConsole>(pc->machine(), pc->bios());
  }
  ~UiPc() {
    con.reset();
    pc.reset();
    fs::remove_all(root);
  }
  // Runs `body` in a program with the screen started; the keys are typed as it waits. A
  // Ctrl-Break marks the break for the key reader, as FAX's routine does.
  void Run(std::string_view keys, const std::function<void(Ui&)>& body) {
    Script(*con, keys);
    pc->RegisterProgram({"T.EXE", 0x100, [&](platform::dos::Process& p) -> uint16_t {
                           DosLibrary dos(p.machine(), FarPtr{p.image_segment(), 0});
                           dos.LoadCountrySettings();
                           Ui ui(p.machine(), dos);
                           dos.SetBreakHandler(2, p.thunks(), [&](int) {
                             ui.break_pending = true;
                             return 1;
                           }, 0);
                           EXPECT_EQ(ScreenStartup(ui), 0);
                           body(ui);
                           dos.RestoreBreakVectors();
                           return 0;
                         }});
    ASSERT_EQ(pc->Run("C:\\T"), 0);
  }
  size_t beeps() const { return con->beeps().size(); }
};

// Template codes: 3 a digit or blank, 4 "a"/"p", 2 upper-cased, 1 anything; others fixed.
TEST(Dialogs, TemplateFieldKeys) {
  const std::string date = "\3\3/\3\3/\3\3", time = "\3\3:\3\3\4m", name = "\2\2\2";
  struct Case {
    const char* what;
    std::string tmpl, start, keys;
    int result;
    std::string text;
    size_t beeps;
  } cases[] = {
      {"separators skipped", date, "        ", "123199{Enter}", 0, "12/31/99", 0},
      {"first of a group clears it", date, "12/31/99", "{Tab}{Tab}{Tab}{Tab}5{F10}", 0, "12/31/5 ", 0},
      {"P stored as p", time, " 9:05am", "{End}P{Enter}", 0, " 9:05pm", 0},
      {"x refused", time, " 9:05am", "{End}x{Enter}", 0, " 9:05am", 1},
      {"letter in a digit field", date, "01/02/03", "a{Enter}", 0, "01/02/03", 1},
      {"upper-cased", name, "   ", "abc{Enter}", 0, "ABC", 0},
      {"backspace and del", date, "12/31/99", "{End}{Backspace}{Home}{Del}{Enter}", 0,
       " 2/31/ 9", 0},
      {"shift-tab to the group start", date, "12/31/99", "{End}{Shift+Tab}7{Enter}", 0,
       "12/7 /99", 0},
      {"Esc restores exactly", date, "1x/31/99", "5555{Esc}", -1, "1x/31/99", 0},
      {"other control keys beep", date, "12/31/99", "{PgDn}{Enter}", 0, "12/31/99", 1},
  };
  for (const Case& c : cases) {
    UiPc pc;
    int result = 99;
    std::string text = c.start;
    pc.Run(c.keys, [&](Ui& ui) { result = EditField(ui, 5, 10, c.tmpl, text); });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(pc.beeps(), c.beeps) << c.what;
  }
}

TEST(Dialogs, LineEditorKeys) {
  struct Case {
    const char* what;
    std::string start;
    int width, buffer, mode, kind, cursor;
    std::string keys;
    int result;
    std::string text, carry;
    size_t beeps;
    bool insert_after = true;
  } cases[] = {
      {"first key replaces", "hello", 10, 11, 0, kKindAny, 0, "x{Enter}", key::kEnter, "x", "", 0},
      {"insert after a move", "hello", 10, 11, 0, kKindAny, 0, "{Right}x{Enter}", key::kEnter,
       "hxello", "", 0},
      {"width 1 overwrites", "a", 1, 2, 0, kKindAny, 0, "bc{Enter}", key::kEnter, "c", "", 0,
       false},
      {"kind 3 refuses letters", "", 5, 6, 0, kKindDigits, 0, "1a2{Enter}", key::kEnter, "12",
       "", 1},
      {"kind 5 takes Y and N", "", 1, 2, 0, kKindYesNo, 0, "xy{Enter}", key::kEnter, "Y", "", 1,
       false},
      {"kind 2 upper-cases", "", 5, 6, 0, kKindUpper, 0, "ab{Enter}", key::kEnter, "AB", "", 0},
      {"full field beeps", "abcd", 8, 5, 0, kKindAny, 0, "{End}e{Enter}", key::kEnter, "abcd",
       "", 1},
      {"Esc restores", "abc", 8, 9, 0, kKindAny, 0, "xyz{Esc}", key::kEsc, "abc", "", 0},
      {"mode 0 beeps on Up", "abc", 8, 9, 0, kKindAny, 0, "{Up}{Enter}", key::kEnter, "abc", "",
       1},
      {"mode 1 leaves on Tab", "abc", 8, 9, 1, kKindAny, 0, "{Tab}", key::kTab, "abc", "", 0},
      {"mode 2 wrap moves on", "aaaa bbb", 10, 10, 2, kKindAny, 0, "{End}bc", kEditNextLine,
       "aaaa", "bbbbc", 0},
      {"mode 2 wrap stays", "aaaa bbbb", 10, 10, 2, kKindAny, 0, "{Home}{Right}c", kEditWrapStay,
       "acaaa", "bbbb", 0},
      {"mode 2 split", "hello world", 20, 20, 2, kKindAny, 0,
       "{Right}{Right}{Right}{Right}{Right}{Enter}", kEditNextLine, "hello", " world", 0},
      {"mode 2 join", "abc", 20, 20, 2, kKindAny, 0, "{End}{Del}", kEditJoin, "abc", "", 0},
      {"tab stops in mode 2", "ab", 20, 20, 2, kKindAny, 0, "{End}{Tab}x{Enter}", kEditNextLine,
       "ab      x", "", 0},
  };
  for (const Case& c : cases) {
    UiPc pc;
    int result = 99;
    std::string text = c.start, carry;
    bool insert = false;
    pc.Run(c.keys, [&](Ui& ui) {
      int cursor = c.cursor;
      if (c.mode == 2) ui.editor_insert = true;
      result = EditLine(ui, text, c.width, c.buffer, 5, 10, c.mode, c.kind, cursor, 0x70);
      carry = ui.carry;
      insert = ui.editor_insert;
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(carry, c.carry) << c.what;
    EXPECT_EQ(pc.beeps(), c.beeps) << c.what;
    EXPECT_EQ(insert, c.insert_after) << c.what;
  }
}

TEST(Dialogs, YesNoAndButtons) {
  struct Case {
    const char* what;
    int default_answer;
    std::string keys;
    int answer;
  } cases[] = {
      {"Enter takes the default Yes", 'Y', "{Enter}", 'Y'},
      {"Enter takes the default No", 'N', "{Enter}", 'N'},
      {"Right moves to No", 'Y', "{Right}{F10}", 'N'},
      {"a hot key", 'N', "y", 'Y'},
      {"Esc", 'Y', "{Esc}", key::kEsc},
  };
  for (const Case& c : cases) {
    UiPc pc;
    int answer = 0;
    uint8_t bar = 0;
    std::string highlighted;
    pc.con->WhenIdle([&] {
      platform::console::Screen s = pc.con->screen();
      for (int r = 0; r < s.rows; ++r)
        for (const char* label : {"Yes", "No "}) {
          size_t col = s.RowText(r).find(std::string(" ") + label + " ");
          if (col != std::string::npos && s.at(r, static_cast<int>(col) + 1).attr == bar)
            highlighted = label;
        }
      Script(*pc.con, c.keys);
    });
    pc.Run("", [&](Ui& ui) {
      bar = ui.colours.bar;
      answer = AskYesNo(ui, "Delete the file?", c.default_answer);
    });
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(highlighted, c.default_answer == 'Y' ? "Yes" : "No ") << c.what;
  }
}

// While it waits the key reader runs the status routine every StatusTicks ticks, hands on
// its -258, and a dialog's wait shows the accept and help hints on the bottom row, which
// is given back afterwards.
TEST(Dialogs, KeyReaderStatusRoutineAndHints) {
  UiPc pc;
  int calls = 0, key = 0;
  std::string bottom_during, bottom_after;
  pc.Run("", [&](Ui& ui) {
    ui.status_ticks = 4;
    ui.status_routine = [&] { return ++calls == 5 ? key::kRefresh : 0; };
    uint16_t start = ui.dos.GetTickCount();
    key = ReadKey(ui);
    uint16_t took = static_cast<uint16_t>(ui.dos.GetTickCount() - start);
    EXPECT_GE(took, 5 * 4 - 4);
    EXPECT_LE(took, 5 * 4 + 1);
    ui.status_routine = nullptr;
    pc.con->WhenIdle([&] {
      bottom_during = pc.con->screen().RowText(ui.rows - 1);
      pc.con->Press("Enter");
    });
    std::string t = "      ";
    EditField(ui, 5, 10, "\3\3\3\3\3\3", t);
    bottom_after = pc.con->screen().RowText(ui.rows - 1);
  });
  EXPECT_EQ(key, key::kRefresh);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(bottom_during.substr(0, 9), " Help=F1 ");
  EXPECT_EQ(bottom_during.substr(80 - 12), " Accept=F10 ");
  EXPECT_EQ(bottom_after, std::string(80, ' '));
}

// F1 in an error's message box opens the error help at the code's topic, on both models.
TEST(Dialogs, HelpFromAnErrorBoxOpensItsTopic) {
  for (Variant v : {Variant::kFull, Variant::kFaxOnly}) {
    UiPc pc;
    fs::create_directories(pc.root / "C" / "FAX");
    for (const auto& e : fs::directory_iterator(TELVERINE_FAX_FILES))
      if (e.path().extension() == ".HLP") fs::copy_file(e.path(), pc.root / "C" / "FAX" / e.path().filename());
    std::string box, help;
    pc.con->WhenIdle([&] {
      for (int r = 0; r < 25; ++r) box += pc.con->screen().RowText(r) + "\n";
      pc.con->Press("F1");
    });
    pc.con->WhenIdle([&] {
      for (int r = 0; r < 25; ++r) help += pc.con->screen().RowText(r) + "\n";
      pc.con->Press("Esc");
    });
    pc.con->WhenIdle([&] { pc.con->Press("Esc"); });
    pc.Run("", [&](Ui& ui) {
      ui.variant = v;
      if (v == Variant::kFaxOnly)
        for (std::string& f : ui.help_files) f = "C1" + f;
      ui.help_directory = "C:\\FAX\\";
      ReportError(ui, kErrInvalidFileName, "A+B.TXT");
    });
    EXPECT_NE(box.find("A+B.TXT: FAX Error/Warning: Invalid file name."), std::string::npos) << box;
    EXPECT_NE(help.find("FAX ERROR 285"), std::string::npos) << help;
  }
}

// A Ctrl-Break while a field is edited hands the editor an Esc: the text is put back.
TEST(Dialogs, CtrlBreakDuringAnEditEndsItWithEsc) {
  UiPc pc;
  int result = 0;
  std::string text = "C:\\FAX";
  pc.con->WhenIdle([&] { Script(*pc.con, "xyz"); });
  pc.con->WhenIdle([&] { EXPECT_TRUE(pc.con->Press("Ctrl+Break")); });
  pc.Run("", [&](Ui& ui) {
    int cursor = 0;
    result = EditLine(ui, text, 20, 68, 5, 10, 0, kKindAny, cursor, 0x70);
  });
  EXPECT_EQ(result, key::kEsc);
  EXPECT_EQ(text, "C:\\FAX");
}

// The main loop as FAX runs it: each menu dispatched in turn until Quit; the menus entered
// and what the back stack holds at the end.
struct Walk {
  std::vector<int> dispatched;
  std::vector<std::string> titles;  // row 0 at each wait for a key
  BackStack back;
  size_t beeps = 0;
};

Walk WalkMenus(std::string_view keys, const std::function<void(Menus&)>& patch = {},
               bool mouse = false) {
  UiPc pc;
  Walk w;
  // "{pause}" lets a quarter second go by, "{wait}" a second and a half.
  std::string_view rest = keys;
  std::function<void()> next;
  std::function<void(platform::VirtualTime)> until;
  until = [&](platform::VirtualTime t) {
    pc.con->WhenIdle([&, t] {
      if (pc.pc->machine().Now() < t) until(t);
      else next();
    });
  };
  next = [&] {
    size_t at = std::min(rest.find("{pause}"), rest.find("{wait}"));
    Script(*pc.con, rest.substr(0, at));
    if (at == std::string_view::npos) return;
    platform::VirtualTime gap =
        (rest.substr(at, 3) == "{pa" ? 250 : 1500) * platform::kMillisecond;
    rest = rest.substr(rest.find('}', at) + 1);
    until(pc.pc->machine().Now() + gap);
  };
  pc.con->WhenIdle(next);  // the mouse driver is reset at the screen's start
  pc.Run("", [&](Ui& ui) {
    if (mouse) {
      ui.mouse_setting = 1;
      ScreenStartup(ui);
    }
    Menus menus(ui);
    MenuLayoutAll(menus);
    if (patch) patch(menus);
    int m = 0;
    while (m != MENU_QUIT) {
      w.dispatched.push_back(m);
      m = MenuDispatch(menus, m);
    }
    w.back = menus.back;
  });
  w.beeps = pc.beeps();
  return w;
}

TEST(MenuKeys, EscAndF10BeepInTheMainMenuHotKeysWalkAndEscReturns) {
  Walk w = WalkMenus("{Esc}{F10}el{Esc}{Esc}q");
  EXPECT_EQ(w.beeps, 2u);
  EXPECT_EQ(w.dispatched, (std::vector<int>{0, 1, 24, 1, 0}));
  EXPECT_EQ(w.back.pointer, 19);  // Quit pushed the main menu
}

TEST(MenuKeys, NestedMenuRunsInsideItsCallerWithoutTheBackStack) {
  int entered21 = 0;
  Walk w = WalkMenus("pp{Esc}{Esc}q", [&](Menus& menus) {
    menus.table[21].on_enter = [&] { ++entered21; };
  });
  EXPECT_EQ(entered21, 1);
  EXPECT_EQ(w.dispatched, (std::vector<int>{0, 20, 0}));
}

TEST(MenuKeys, HomeFromDepthAndTheTwentyFirstPush) {
  Walk home = WalkMenus("el{Enter}q", [](Menus& menus) {
    menus.table[24].items[0].handler = [] { return MENU_HOME; };
  });
  EXPECT_EQ(home.dispatched, (std::vector<int>{0, 1, 24, 0}));
  // Menus 1 and 2 lead to each other: 21 pushes, 0 first, then 1 and 2 in turn.
  std::string keys = "e";
  for (int i = 0; i < 10; ++i) keys += "cc";
  keys += "{Esc}{F10}";
  std::vector<BackStack> seen;
  Walk deep = WalkMenus(keys, [&](Menus& menus) {
    menus.table[2].items[0].handler = [] { return 1; };
    menus.table[2].items[1].handler = [] { return MENU_QUIT; };
    menus.table[1].on_enter = [&] { seen.push_back(menus.back); };
  });
  ASSERT_EQ(seen.size(), 11u);
  const BackStack& full = seen.back();
  EXPECT_EQ(full.pointer, 0);
  EXPECT_EQ(full.entries[19], 0);  // the first push stays
  EXPECT_EQ(full.entries[0], 2);   // the 21st overwrote the 20th (a 1)
  EXPECT_EQ(full.entries[1], 2);
  // Esc pops the 21st: back to menu 2.
  ASSERT_EQ(deep.dispatched.size(), 23u);
  EXPECT_EQ(deep.dispatched[21], 1);
  EXPECT_EQ(deep.dispatched[22], 2);
}

// A click makes an item current; a second click on it within the double-click interval
// chooses it, one after a pause does not.
TEST(MenuKeys, ClicksAndDoubleClicksOnTheBar) {
  // "Options" starts at column 56 of row 1.
  Walk twice = WalkMenus("{click:1,57}{pause}{click:1,57}{pause}{Esc}q", {}, true);
  EXPECT_EQ(twice.dispatched, (std::vector<int>{0, 6, 0}));
  Walk paused = WalkMenus("{click:1,57}{wait}{click:1,57}{wait}{Enter}{Esc}q", {}, true);
  EXPECT_EQ(paused.dispatched, (std::vector<int>{0, 6, 0}));
  Walk single = WalkMenus("{click:1,57}{wait}{click:1,57}{wait}q", {}, true);
  EXPECT_EQ(single.dispatched, (std::vector<int>{0}));
  // Clicks elsewhere do nothing in the main menu.
  Walk off = WalkMenus("{click:10,40}{pause}{click:10,40}{pause}q", {}, true);
  EXPECT_EQ(off.dispatched, (std::vector<int>{0}));
}

}  // namespace
}  // namespace fax::ui
