// FAX's send and phonebook screens driven by keys on a simulated PC beside the real QSERVE:
// a phonebook made through its forms and a group send composed on the destination, file,
// options and cover screens, read back from the manager's queue by an independent reader;
// the current connection standing alone; the cover editor's limits, its logo picker and the
// file-transfer editor without a logo; the viewer's restart codes on the file screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "fax/fax.h"
#include "fax/fax_state.h"
#include "platform/console/headless.h"
#include "records/field.h"
#include "records/memory_files.h"
#include "records/phonebook.h"
#include "records/task_control.h"
#include "tests/fax/screens_pc.h"
#include "tests/support/golden_file.h"
#include "tests/fax/shell_output.h"
#include "tests/manager/qserve_rig.h"

namespace {

namespace fs = std::filesystem;
using fax::testing::Output;
using manager::testing::Bytes;
using fax::testing::ScreensPc;
using fax::testing::ScreenText;
using manager::testing::QserveRig;

constexpr const char* kMain = " Main Menu ";
constexpr const char* kEntries = " Phonebook Entry Menu ";

// Ann (fax machine), Bob (file transfer) and the group Team of both, through the forms.
void MakeTeam(ScreensPc& f) {
  f.Keys(kMain, {"p"});
  f.Keys(kEntries, {"a"}, "Ann\t555-0101");
  f.Keys("Add Individual Entry", {"F10"});
  f.Keys(" Ann ", {"a"}, "Bob\t555-0102\t");
  f.Keys("Add Individual Entry", {"Enter"});
  f.Keys("File transfer", {"Down", "Enter"});
  f.Keys("Hardware type           File transfer", {"F10"});
  f.Keys(" Bob ", {"m"}, "Team\r");
  f.Keys("Group Name: Team", {"Enter", "Down", "Enter"});
  f.Keys("2. Bob", {"F10"});
  f.Keys(" Team ", {"Esc"});
}

std::string Pcx(const std::string& colour, int height) {
  return Output("pbmmake -" + colour + " 1728 " + std::to_string(height) + " | ppmtopcx 2>/dev/null");
}

TEST(FaxScreens, ANewUsersGroupSendReachesTheQueue) {
  ScreensPc f;
  QserveRig& rig = *f.rig;
  rig.Write("DOCS\\NETPBM.PCX", Pcx("white", 200));
  Bytes dcx(4 + 4096, 0);
  records::PutU32(dcx, 0, 0x3ADE68B1u);
  for (int page = 0; page < 3; ++page) {
    std::string pcx = Pcx(page == 1 ? "black" : "white", 300);
    ASSERT_GE(pcx.size(), 128u);
    records::PutU32(dcx, 4 + 4 * size_t(page), uint32_t(dcx.size()));
    dcx.insert(dcx.end(), pcx.begin(), pcx.end());
  }
  rig.Write("DOCS\\PAGES.DCX", dcx);
  MakeTeam(f);
  // Destinations: Team and Ann from the phonebook, a number typed in.
  f.Keys(kMain, {"s"});
  f.Keys(" Select Destinations ", {"Enter", "Down", "Enter"});
  f.Keys("2. Ann", {"p"}, "Typed\t555-0199");
  f.Keys("Hardware type", {"F10"});
  f.Keys("Add this person to phonebook?", {"n"});
  f.Keys("3. Typed", {"F10"});
  // Files from C:\DOCS.
  f.Keys(" Select Files to Send ", {"c"}, "C:\\DOCS\r");
  // .., LETTER.TXT, LOGO.PCX, NETPBM.PCX, PAGES.DCX
  f.Keys("LETTER.TXT", {"Down", "Enter", "Down", "Down", "Enter", "Down", "Enter"});
  f.Keys("3. C:\\DOCS\\PAGES.DCX", {"F10"});
  // Options: later today, so the task waits in the queue; five lines of cover and a new From.
  std::string when_field;
  f.Keys(" Select Send Options ", {"w"});
  f.When("am   ", [&] {  // the field under edit shows the date and time as they read
    when_field = f.con->screen().RowText(5);
    f.con->Type("1159p\r");
  });
  f.Keys("11:59pm", {"e"});
  f.Keys(" Edit Cover Page ", {"e"}, "Dear all,\rfive\rlines\rof\rcover");
  f.Keys("cover", {"F10"});
  f.Keys(" Edit Cover Page ", {"f"}, "Zed Sender\r");
  f.Keys("From: Zed Sender", {"F10"});
  f.Keys(" Select Send Options ", {"s"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);

  EXPECT_NE(when_field.find("When:   8:00am   "), std::string::npos) << when_field;
  EXPECT_NE(when_field.find(", 19"), std::string::npos) << when_field;
  EXPECT_FALSE(fs::exists(rig.Host("TASK.TCF")));
  EXPECT_FALSE(fs::exists(rig.Host("TASK.GCF")));
  auto tsk = rig.QueueFiles("TSK");
  auto gcf = rig.QueueFiles("GCF");
  ASSERT_EQ(tsk.size(), 1u);
  ASSERT_EQ(gcf.size(), 1u);
  fs::path queue = rig.Host("FAX\\QUEUE");
  std::string task = fax::testing::ReadFaxFiles("task", (queue / tsk[0]).string(), (queue / gcf[0]).string());
  EXPECT_NE(task.find("\"sender\": \"Zed Sender\""), std::string::npos) << task;
  for (const std::string& want : fax::testing::TeamTaskLines())
    EXPECT_NE(task.find(want), std::string::npos) << want << "\n" << task;
  std::string book = fax::testing::ReadFaxFiles("phonebook", rig.Host("FAX\\DEFAULT.PB").string());
  for (const std::string& want : {std::string("\"count\": 3"), std::string("\"links\": [0, 1], \"name\": \"Team\"")})
    EXPECT_NE(book.find(want), std::string::npos) << want << "\n" << book;
}

// "Current connection" stands alone: it unselects the others (once asked), takes the send to
// the file screen, refuses a typed number or a pick after it (295), and hides "When".
TEST(FaxScreens, TheCurrentConnectionStandsAlone) {
  ScreensPc f;
  MakeTeam(f);
  f.Keys(kMain, {"s"});
  f.Keys(" Select Destinations ", {"Down", "Enter"});
  f.Keys("1. Ann", {"c"});
  f.Keys("Continue anyway?", {"y"});
  f.Keys("Remote hardware:", {"Enter"});
  f.Keys(" Select Files to Send ", {"Esc"});
  f.Keys("1. Current connection", {"p"});
  f.Keys("any other key", {" "});
  f.Keys("1. Current connection", {"Down", "Enter"});
  f.Keys("any other key", {" "});
  f.Keys("1. Current connection", {"F10"});
  f.Keys(" Select Files to Send ", {"c"}, "C:\\DOCS\r");
  f.Keys("LETTER.TXT", {"Down", "Enter", "F10"});
  f.Keys(" Select Send Options ", {"Esc"});
  f.Keys(" Select Files to Send ", {"Esc"});
  f.Keys(" Select Destinations ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  // The refusals name the current connection; the options bar has no "When".
  std::string refusals;
  for (const std::string& s : f.seen)
    if (s.find("any other key") != std::string::npos) refusals += s;
  size_t first = refusals.find("when using the");
  ASSERT_NE(first, std::string::npos) << refusals;
  EXPECT_NE(refusals.find("when using the", first + 1), std::string::npos) << refusals;
  bool options_seen = false;
  for (const std::string& s : f.seen)
    if (s.find(" Select Send Options ") != std::string::npos) {
      options_seen = true;
      EXPECT_EQ(s.substr(s.find('\n') + 1, 8), "  Includ") << s;
    }
  EXPECT_TRUE(options_seen);
  // Ann went when the connection came; nothing joined it.
  for (const std::string& s : f.seen)
    if (s.find("1. Current connection") != std::string::npos) {
      EXPECT_EQ(s.find("2. "), std::string::npos) << s;
    }
}

// One destination that takes only file transfers: the options and the cover editor of a
// file-transfer send, without "Logo" and with nothing under a click where it would be.
void ToCoverEditor(ScreensPc& f, const std::string& destination_keys_down) {
  MakeTeam(f);
  f.Keys(kMain, {"s"});
  std::vector<std::string> keys;
  for (char c : destination_keys_down) keys.push_back(c == 'd' ? "Down" : "Enter");
  keys.push_back("F10");
  f.Keys(" Select Destinations ", keys);
  f.Keys(" Select Files to Send ", {"F10"});
  f.Keys(" Select Send Options ", {"e"});
}

void LeaveCoverEditor(ScreensPc& f) {
  for (const char* screen : {" Edit Cover Page ", " Select Send Options ", " Select Files to Send ", " Select Destinations "})
    f.Keys(screen, {"Esc"});
  f.Keys(kMain, {"q"});
}

TEST(FaxScreens, CoverEditorLimitsLogoAndFileTransfer) {
  // A file of 40 lines keeps 36 with the notice; Enter on the 36th line stays on it.
  {
    ScreensPc f;
    std::string forty;
    for (int i = 1; i <= 40; ++i) forty += "line " + std::to_string(i) + "\r\n";
    f.rig->Write("DOCS\\FORTY.TXT", forty);
    f.rig->Write("FAX\\NOTPIC.PCX", "this is text, not a picture\r\n");
    ToCoverEditor(f, "de");  // Ann: a fax send, menu 12
    f.Keys(" Edit Cover Page ", {"i"});
    f.Keys(" Insert Cover Page File ", {"c"}, "C:\\DOCS\r");
    f.Keys("FORTY.TXT", {"Down", "Enter"});
    f.Keys("There was more text", {" "});
    // Ctrl-End shows the last lines with the cursor on the same screen row; then down to 36.
    f.Keys("line 1 ", {"e", "Ctrl+End", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                       "Down", "Down", "Down", "Down", "Down", "End", "Enter", "Enter"}, "!");
    f.Keys("!line 36", {"F10"});
    f.Keys(" Edit Cover Page ", {"s"});
    f.Keys("Enter file name:", {}, "C:\\DOCS\\KEPT.TXT\r");
    // The logo picker offers "none"; a .PCX that is no picture is refused.
    f.Keys(" Edit Cover Page ", {"l"});
    f.Keys("none", {"End", "Enter"});
    f.Keys("This file isn't a .PCX file.", {" "});
    LeaveCoverEditor(f);
    EXPECT_EQ(f.Run(), 0);
    std::string kept = f.rig->Read("DOCS\\KEPT.TXT");
    std::string want;
    for (int i = 1; i <= 35; ++i) want += "line " + std::to_string(i) + "\r\n";
    want += "!line 36\r\n";
    EXPECT_EQ(kept, want);
  }
  // The file-transfer editor (Bob alone) has no logo field and ignores a click there.
  {
    ScreensPc f;
    ToCoverEditor(f, "dde");  // Bob
    f.When(" Edit Cover Page ", [&f] { f.con->Click(5, 50); });
    LeaveCoverEditor(f);
    EXPECT_EQ(f.Run(), 0);
    bool editor_seen = false;
    for (const std::string& s : f.seen)
      if (s.find(" Edit Cover Page ") != std::string::npos) {
        editor_seen = true;
        EXPECT_EQ(s.find("Logo"), std::string::npos) << s;
        EXPECT_NE(s.find("From:"), std::string::npos) << s;
      }
    EXPECT_TRUE(editor_seen);
  }
}

}  // namespace

namespace {

// The viewer starts FAX again with -R on the file screen of a polled send: the file of its
// hand-over joins the selection for the restart codes 130 and 133 only, once.
TEST(FaxScreens, RestartCodesThatAddTheViewersFile) {
  for (uint16_t code : {129, 130, 133, 134}) {
    ScreensPc f;
    f.steps.clear();  // no version screen after a restart
    fax::SendState s;
    s.current_menu = 3;
    s.send_kind = 2;
    s.exit_code = code;
    s.back_pointer = 19;
    s.back_stack[19] = 0;
    records::PutText(s.received_path, 0, s.received_path.size(), "C:\\DOCS\\LETTER.TXT");
    std::vector<uint8_t> image = fax::SaveToImage(s);
    f.rig->Write("MFATEMP.TMP", std::string(image.begin(), image.end()));
    f.Keys(" Select Files ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run(" -R"), 0) << code;
    ASSERT_FALSE(f.seen.empty()) << code;
    bool added = f.seen[0].find("1. C:\\DOCS\\LETTER.TXT") != std::string::npos;
    EXPECT_EQ(added, code == 130 || code == 133) << code << "\n" << f.seen[0];
    EXPECT_EQ(f.seen[0].find("2. "), std::string::npos) << code;
  }
}

// On a 132-column screen a cover text of 36 wide lines stays inside its 2,880 bytes: cut at
// a line end when it is read and when it is stored, and so in the task (the sanitizer build
// watches the buffer).
TEST(FaxScreens, WideScreenCoverTextStaysInsideItsBuffer) {
  ScreensPc f([](platform::PcConfig& c) { c.video.initial_mode = platform::kMode132x25; });
  std::string wide;
  // FAX takes 128 of the 132 columns: lines of 126 characters fill the editor's width.
  for (int i = 0; i < 36; ++i) wide += std::string(122, static_cast<char>('a' + i % 26)) + " end\r\n";
  f.rig->Write("DOCS\\WIDE.TXT", wide);
  MakeTeam(f);
  f.Keys(kMain, {"s"});
  f.Keys(" Select Destinations ", {"Down", "Enter", "F10"});
  f.Keys(" Select Files to Send ", {"F10"});
  f.Keys(" Select Send Options ", {"w"}, "1159p\r");
  f.Keys("11:59pm", {"e"});
  f.Keys(" Edit Cover Page ", {"i"});
  f.Keys(" Insert Cover Page File ", {"c"}, "C:\\DOCS\r");
  f.Keys("WIDE.TXT", {"End", "Enter"});
  f.Keys("There was more text", {" "});
  // A line typed below the text read: the whole no longer fits, the store cuts at a line end.
  f.Keys(" Edit Cover Page ", {"e", "Ctrl+End", "PgDn", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                                "Down", "Down", "Down", "Down", "Down", "Down"}, "typed " + std::string(100, 'x'));
  f.Keys("typed xxxxxxxxxx", {"F10"});
  f.Keys(" Edit Cover Page ", {"F10"});
  f.Keys(" Select Send Options ", {"s"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  auto tsk = f.rig->QueueFiles("TSK");
  ASSERT_EQ(tsk.size(), 1u);
  std::string task = f.rig->Read("FAX\\QUEUE\\" + tsk[0]);
  ASSERT_GE(task.size(), 383u);
  size_t offset = static_cast<uint8_t>(task[10]) | static_cast<uint8_t>(task[11]) << 8;
  ASSERT_GT(offset, 383u);
  std::string cover = task.substr(383, offset - 383 - 1);
  EXPECT_LE(cover.size() + 1, 2880u);
  EXPECT_EQ(task[offset - 1], '\0');
  // Whole lines of the file, each of the editor's width; the typed one no longer fits.
  size_t lines = 0;
  for (size_t at = 0; at <= cover.size(); ++lines) {
    size_t end = cover.find("\r\n", at);
    if (end == std::string::npos) end = cover.size();
    EXPECT_EQ(end - at, 126u) << lines;
    at = end + 2;
  }
  EXPECT_EQ(cover.find("typed"), std::string::npos);
  EXPECT_EQ(lines, 22u);
}

}  // namespace

namespace {

// The two send screens whose frames are fixed: the options of a fax send and the cover
// editor with its From and Logo fields, as golden snapshots (text and attributes).
TEST(FaxScreens, GoldenSendOptionsAndCoverEditor) {
  ScreensPc f;
  MakeTeam(f);
  f.Keys(kMain, {"s"});
  f.Keys(" Select Destinations ", {"Down", "Enter", "Up", "Enter", "F10"});
  f.Keys(" Select Files to Send ", {"c"}, "C:\\DOCS\r");
  f.Keys("LETTER.TXT", {"Down", "Enter", "F10"});
  std::string options, editor;
  f.When(" Select Send Options ", [&] {
    options = platform::console::Snapshot(f.con->screen());
    f.con->Type("e");
  });
  f.Keys(" Edit Cover Page ", {"e"}, "Dear all,\r  indented");
  f.Keys("indented", {"F10"});
  f.When(" Edit Cover Page ", [&] {
    editor = platform::console::Snapshot(f.con->screen());
    f.con->Press("Esc");
  });
  f.Keys(" Select Send Options ", {"Esc"});
  f.Keys(" Select Files to Send ", {"Esc"});
  f.Keys(" Select Destinations ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  telverine_test::CompareGolden(TELVERINE_FAX_GOLDEN, "vga25_send_options", options);
  telverine_test::CompareGolden(TELVERINE_FAX_GOLDEN, "vga25_cover_editor", editor);
}

}  // namespace

namespace {

// Each bad field of the phonebook forms is refused with its message and the form stays; a
// name longer than its field is cut at the field's length.
TEST(FaxScreens, PhonebookFormsRefuseBadFields) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    const char* typed;
    const char* message;
  } cases[] = {
      {"empty name", {"a"}, "\t555-0199", "Name field can't be blank."},
      {"no digit", {"a"}, "Zed\tcall me", "Phone number must have at least 1 digit."},
      {"duplicate", {"a"}, "ANN\t555-0199", "Duplicate phonebook name."},
      {"group named as Ann", {"m"}, "Ann\r", "Duplicate phonebook name."},
  };
  for (const Case& c : cases) {
    ScreensPc f;
    f.Keys(kMain, {"p"});
    f.Keys(kEntries, {"a"}, "Ann\t555-0101");
    f.Keys("Add Individual Entry", {"F10"});
    f.Keys(" Ann ", c.keys, c.typed);
    if (c.keys[0] == "a") f.When("Hardware type", [&f] { f.con->Press("F10"); });
    f.Keys("any other key", {" "});
    f.Keys(c.keys[0] == "m" ? "Group Name:" : "Add Individual Entry", {"Esc"});
    if (c.keys[0] == "m") f.Keys("Make Group Entry", {"Esc"});
    f.Keys(kEntries, {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run(), 0) << c.what;
    std::string boxes;
    for (const std::string& s : f.seen)
      if (s.find("any other key") != std::string::npos) boxes += s;
    EXPECT_NE(boxes.find(c.message), std::string::npos) << c.what << "\n" << boxes;
    std::string book = fax::testing::ReadFaxFiles("phonebook", f.rig->Host("FAX\\DEFAULT.PB").string());
    EXPECT_NE(book.find("\"count\": 1"), std::string::npos) << c.what << "\n" << book;
  }
  // 31 characters at most in a name: the 32nd is refused.
  ScreensPc f;
  f.Keys(kMain, {"p"});
  f.Keys(kEntries, {"a"}, std::string(40, 'N') + "\t555-0101");
  f.Keys("Add Individual Entry", {"F10"});
  f.Keys(" NNNN", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  std::string book = fax::testing::ReadFaxFiles("phonebook", f.rig->Host("FAX\\DEFAULT.PB").string());
  EXPECT_NE(book.find("\"name\": \"" + std::string(31, 'N') + "\""), std::string::npos) << book;
}

// The Phonebooks menu: Make refuses a name with a drive and makes SALES.PB current; Switch
// goes back to DEFAULT.PB through the picker; Print sends its entries to LPT1; Erase removes
// SALES.PB.
TEST(FaxScreens, PhonebooksMenuMakeSwitchPrintErase) {
  ScreensPc f;
  f.Keys(kMain, {"p"});
  f.Keys(kEntries, {"a"}, "Ann\t555-0101");
  f.Keys("Add Individual Entry", {"F10"});
  f.Keys(" Ann ", {"p"});
  f.Keys(" Phonebooks Menu ", {"m"}, "A:X\r");
  f.Keys("any other key", {" "});
  f.Keys(" Phonebooks Menu ", {"m"}, "sales\r");
  f.Keys("Phonebook: SALES.PB", {"s"});
  f.Keys("SALES.PB", {"Home"});
  f.When("DEFAULT.PB", [&f] {
    // .., then the subdirectories of C:\FAX, then the phonebooks: DEFAULT.PB comes first.
    for (int i = 0; i < 30; ++i) f.con->Press("Up");
    f.con->Press("End");
    f.con->Press("Up");
    f.con->Press("Enter");
  });
  f.Keys("Phonebook: DEFAULT.PB", {"p"});
  // Keys typed while a job prints are dropped when it closes: the next waits for its form feed.
  f.When(" Ann ", [&f] { f.con->Type("e"); }, [&f] {
    const std::string& out = f.con->printer(0);
    return !out.empty() && out.back() == '\f';
  });
  f.When("SALES.PB", [&f] {
    f.con->Press("End");
    f.con->Press("Enter");
  });
  f.Keys("Are you sure?", {"y"});
  f.Keys(" Phonebooks Menu ", {"Esc"});
  f.Keys(kEntries, {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  std::string printed = f.con->printer(0);
  EXPECT_NE(printed.find("Phonebook: DEFAULT.PB"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Name: Ann"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Fax phone #: 555-0101"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(f.rig->Host("FAX\\SALES.PB")));
  EXPECT_FALSE(fs::exists(f.rig->Host("FAX\\A")));
  std::string refusals;
  for (const std::string& s : f.seen)
    if (s.find("any other key") != std::string::npos) refusals += s;
  EXPECT_NE(refusals.find("You can make phonebooks only in the"), std::string::npos) << refusals;
}

}  // namespace
