/*
 * Builds SETUP's menu tree as linked descriptor records and turns accepted values into the fax and
 * manager records and the EEPROM image. Load copies the records into working members and list
 * highlights, the user edits those copies through MenuEngine, and a menu's accept step writes
 * changed ones back through the items' store routines. The hardware lists work the other way
 * round: the checks decide on a choice, and SyncHardware copies the shared State back into the
 * lists. The tree must stand before Load runs, and several methods reach items by position, so
 * item order matters. Run loops until SetupExit is thrown.
 */
#include "setup/menus.h"

#include <algorithm>

#include "records/setup_config.h"
#include "setup/config.h"
#include "setup/probe.h"

namespace setup {

namespace {

using records::FaxConfig;
using records::ManagerConfig;

// Indexed by keyboard scan code, 0 to 84. The literals split after an arrow character keep the hex
// escape from swallowing letters: in one piece, the B and a of "Backspace" would be read as more
// hex digits.
constexpr const char* kKeyNames[85] = {
    "",          "Esc",        "1",          "2",        "3",     "4",      "5",      "6",
    "7",         "8",          "9",          "0",        "-",     "=",      "\x1B" "Backspace", "Tab",
    "Q",         "W",          "E",          "R",        "T",     "Y",      "U",      "I",
    "O",         "P",          "[",          "]",        "\x11" "Enter", "LCtrl", "A", "S",
    "D",         "F",          "G",          "H",        "J",     "K",      "L",      ";",
    "'",         "`",          "LShift",     "\\",       "Z",     "X",      "C",      "V",
    "B",         "N",          "M",          ",",        ".",     "/",      "RShift", "*",
    "LAlt",      "Space",      "CapsLock",   "F1",       "F2",    "F3",     "F4",     "F5",
    "F6",        "F7",         "F8",         "F9",       "F10",   "NumLock", "ScrollLock", "Home",
    "\x18" "UpArrow", "PgUp",  "-",          "\x1B" "LeftArrow", "5", "\x1A" "RightArrow", "+", "End",
    "\x19" "DownArrow", "PgDn", "Ins",       "Del",      "SysReq"};
// These are positions in kKeyNames, and kLastScan must stay the index of its last entry, since
// HotKeyName and Load use it as the bound for reading the table.
constexpr uint8_t kScanEnter = 28, kScanEsc = 1, kScanF10 = 68, kLastScan = 84;

constexpr const char* kColourNames[16] = {"Black",     "Blue",       "Green",       "Cyan",
                                          "Red",       "Magenta",    "Brown",       "Light gray",
                                          "Dark gray", "Light blue", "Light green", "Light cyan",
                                          "Light red", "Light magenta", "Yellow",   "White"};
// The "Colors" items in menu order: the word of `Colours` each edits and its colour count.
constexpr int kColourWord[5] = {0, 1, 2, 4, 3};
// Items 0 and 4 are the ones EditColour shows as backgrounds. In a text-mode attribute the
// background has three colour bits, hence 8 choices there and 16 for the others.
constexpr int kColourCount[5] = {8, 16, 16, 16, 8};

// The answer-mode table: flag bits, AnswerModeCode, default ring number.
struct AnswerRow {
  uint8_t flags, code, ring;
};
// One row per entry of kModes, in the same order. StoreAnswering takes the flags and the code; the
// ring is used only by AcceptFirstTime when it changes the mode, so choosing "mostly voice calls"
// there gives ring 4.
constexpr AnswerRow kAnswerRows[4] = {{7, 2, 1}, {7, 2, 4}, {3, 2, 1}, {3, 0, 1}};
// Indexes into kModes and kAnswerRows; reordering either table means changing these too.
constexpr int kDistinctive = 2, kMostlyVoice = 1;

// Both the first-time and the answering menu show this list, which lets AcceptFirstTime copy the
// chosen index straight from one to the other.
const std::vector<std::string> kModes = {"shares phone line, mostly fax calls", "shares phone line, mostly voice calls",
                                         "shares phone line, has a distinctive ring", "has its own phone line"};
// The index is also the slot in the manager record's RingPatterns, with the standard ring in slot
// 0.
const std::vector<std::string> kPatterns = {"standard ring", "distinctive ring 1", "distinctive ring 2",
                                            "distinctive ring 3"};
// The index is stored as DisplayIndex and also selects from kDisplayKinds and kDisplayModes, so
// the three tables must keep the same order and length.
const std::vector<std::string> kDisplays = {"Hercules Monochrome (MCGA) Page 0", "Hercules Monochrome (MCGA) Page 1",
                                            "Color Graphics Adapter (CGA)", "Enhanced Graphics Adapter (EGA)",
                                            "Video Graphics Array (VGA, MCGA)"};
constexpr const char* kDisplayKinds[5] = {"AHER", "AHER", "AIBM", "AEGA", "ACN1"};
constexpr const char* kDisplayModes[5] = {"720 348 0", "720 348 1", "640 200 2", "640 350 1", "640 480 1"};

// Labels a block of 16 ports by its first and last address: 0x260 runs to 0x26F.
std::string Range(uint16_t first) { return Hex(first, 3) + " - " + Hex(first + 0x0F, 3); }

// Cuts trailing blanks and keeps leading ones, so "AB  " becomes "AB" and a value of blanks alone
// becomes empty. Text goes through here before it is compared, stored or used as a path.
std::string Padded(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

template <size_t N>
void AssignIfChanged(records::FixedText<N>& f, const std::string& text) {
  if (f.Text() != text) f.Assign(text);  // bytes behind an unchanged text stay as read
}

}  // namespace

// Modifier names are run together and one space separates them from the key: scan 31 with shift 8
// gives "Alt S", with shift 0x0C "CtrlAlt S". A scan code outside 1 to 84 gives "?". The result
// also serves as the value that AcceptSettings compares to see whether the hot key changed.
std::string HotKeyName(uint8_t scan, uint8_t shift) {
  std::string s;
  if (shift & 0x04) s += "Ctrl";
  if (shift & 0x08) s += "Alt";
  if (shift & 0x02) s += "LeftShift";
  if (shift & 0x01) s += "RightShift";
  if (!s.empty()) s += ' ';
  return s + (scan >= 1 && scan <= kLastScan ? kKeyNames[scan] : "?");
}

// Choice 0 means every speed; otherwise 15 - choice is a mask whose bit n stands for 2400 * (n +
// 1) BPS, listed from the fastest down. Choice 3 gives mask 12, bits 3 and 2, so "turn on 9600,
// 7200 BPS". Choice 14 leaves 2400 alone, and 15 would leave no speed at all.
std::string BitRateText(int choice) {
  if (choice <= 0) return "turn on all speeds";
  int mask = 15 - choice;
  std::string s;
  for (int bit = 3; bit >= 0; --bit)
    if (mask & (1 << bit)) s += (s.empty() ? "" : ", ") + std::to_string(2400 * (bit + 1));
  return "turn on " + s + " BPS";
}

Menus::Menus(Ui& ui, DosCalls& dos, State& s, Checks& checks, Eeprom& eeprom)
    : ui_(ui), dos_(dos), s_(s), checks_(checks), eeprom_(eeprom), installer_(ui, dos, s) {
  // Load writes into items that BuildMain creates, so this order is fixed. The build already reads
  // State (the diskette drive, the extended-list setting, a flag), which must therefore be filled
  // in before a Menus object is made.
  BuildMain();
  Load();
}

// --- building blocks

Menus::Item& Menus::Add(Menu& m, const std::string& label, const std::string& help) {
  // The address of this element goes into the menu's lists and into lambdas, so pool_ must be a
  // container that leaves its elements in place as it grows.
  Item& it = pool_.emplace_back();
  it.d.parent = &m.d;
  it.d.help = help;
  it.d.title = " " + Trim(label) + " ";
  m.d.labels.push_back("  " + label + " ");
  m.d.items.push_back(&it.d);
  // The parallel list of items with store routines. Convert and Snapshot walk this one, while the
  // engine walks the descriptors.
  m.items.push_back(&it);
  return it;
}

Menus::Item& Menus::AddChoice(Menu& m, const std::string& label, std::vector<std::string> choices,
                              const std::string& help) {
  Item& it = Add(m, label, help);
  // The kind stays kMenu, so the item's value is its highlight, the index of the chosen label, and
  // ValueOf reports that number.
  it.d.choice_item = true;
  it.d.labels = std::move(choices);
  return it;
}

Menus::Item& Menus::AddText(Menu& m, const std::string& label, std::string& value, int width,
                            const std::string& help, ItemKind kind) {
  Item& it = Add(m, label, help);
  it.d.kind = kind;
  // The item edits the caller's string in place, so the string has to live as long as the menu.
  // Two items may share one string, as the name does in the first-time and standard menus.
  it.d.text = &value;
  it.d.width = width;
  // Text and paths give up one character of the width to the closing NUL: a name of width 32 takes
  // 31 characters. A drive of width 1 keeps its one character.
  it.d.nul_ended = kind == ItemKind::kText || kind == ItemKind::kPath;
  it.d.filter = kind == ItemKind::kText ? FilterText : kind == ItemKind::kPath ? FilterPath : FilterDrive;
  return it;
}

Menus::Item& Menus::AddNumber(Menu& m, const std::string& label, uint16_t& value, ItemKind kind, int min, int max,
                              uint16_t def, const std::string& help) {
  Item& it = Add(m, label, help);
  it.d.kind = kind;
  // Numbers are edited as 16-bit words even where the record holds a byte; the item's maximum is
  // what makes the later cast to uint8_t lossless.
  it.d.number = &value;
  it.d.minimum = min;
  it.d.maximum = max;
  it.d.default_value = def;
  // The width follows from the maximum alone: the time-out's 600 gets 4, a byte item's 255 gets 3.
  it.d.width = max > 255 ? 4 : 3;
  it.d.filter = FilterNumber;
  return it;
}

void Menus::AddFaxFlags(Menu& m, std::initializer_list<FaxFlag> flags) {
  for (const FaxFlag& fl : flags) {
    Item& it = AddChoice(m, fl.label, fl.choices, fl.help);
    // The member pointer is copied out because the flag list is gone by the time the store routine
    // runs.
    uint8_t FaxConfig::*field = fl.field;
    // Capturing `it` by reference is sound here because it names the element in pool_, not a local
    // of this loop.
    it.store = [this, &it, field] { Both([&](FaxConfig& f, ManagerConfig&) { f.*field = static_cast<uint8_t>(it.d.highlight); }); };
  }
}

uint16_t Menus::PortsDiffer(int printer, int capture) {
  // The two lists agree only in entries 0 to 2, LPT1 to LPT3. Index 3 is COM1 in the printer list
  // but LPT4 in the capture list, so equal indexes from 3 up are no conflict. With both at 2 the
  // message names LPT3 and the choice is refused.
  if (printer < 3 && printer == capture) {
    ui_.Message("ERROR: PRINTER PORTS ARE THE SAME.\r\n\nThe printer port and the 'Fax capture pop-up port' are both "
                "LPT\xFF\x05.  Print jobs sent there would be captured as faxes.  Choose another port for one of them.",
                {printer + 1});
    return 0;
  }
  return kMenuAccepted;
}

void Menus::Sub(Menu& parent, Menu& child, const std::string& label, const std::string& help) {
  // Unlike Add, this enters the child only in the parent's descriptor, not in its item list, so
  // Convert and Snapshot pass over submenus. Load uses an index into the item list to pick a label
  // from the descriptor; in the menus it checks, that holds because submenus are added after the
  // last item.
  child.d.parent = &parent.d;
  child.d.help = help;
  child.d.title = " " + label + " ";
  parent.d.labels.push_back("  " + label + " ");
  parent.d.items.push_back(&child.d);
}

std::string Menus::ValueOf(const Descriptor& d) {
  // A choice is compared by its index and text without its trailing blanks. Items with neither
  // number nor text, such as the hot key and the colours, give an empty string whatever their
  // state, so AcceptSettings has to detect changes in them by itself.
  if (d.kind == ItemKind::kMenu) return Dec(static_cast<uint32_t>(d.highlight));
  if (d.number) return Dec(*d.number);
  if (d.text) return Padded(*d.text);
  return {};
}

void Menus::Convert(Menu& m) {
  for (Item* it : m.items)
    if (it->store && ValueOf(it->d) != it->loaded) it->store();
  // The stored values become the new baseline, and a second Convert without edits in between
  // writes nothing.
  Snapshot(m);
}

void Menus::Snapshot(Menu& m) {
  for (Item* it : m.items) it->loaded = ValueOf(it->d);
}

void Menus::Both(const std::function<void(FaxConfig&, ManagerConfig&)>& fn) {
  // The function runs twice, once on the edit copies that Load reads and once on the other pair,
  // so it must give the same result each time and may not consume or toggle anything.
  fn(s_.fax_edit, s_.manager_edit);
  fn(s_.fax, s_.manager);
}

// --- the tree

void Menus::BuildMain() {
  main_.d.title = " Main Menu ";
  main_.d.help = "Choose an entry with the arrow keys and press Enter.  Esc leaves SETUP.";
  // The order of these calls is the order of the main menu's entries. BuildFirstTime also has to
  // come before BuildStandard, which borrows store routines from the first-time items.
  BuildCopy();
  BuildFirstTime();
  BuildRegisterForm();
  advanced_.d.help = "The menus for every setting of the faxmodem and of the Telverine software.";
  Sub(main_, advanced_, "Advanced setup", advanced_.d.help);
  BuildHardware();
  BuildAnswering();
  BuildStandard();
  BuildPopup();
  BuildTechnical();
  Item& quit = Add(main_, "Exit SETUP", "Leaves SETUP.  What you accepted is written to the configuration files, "
                                        "and the faxmodem's EEPROM is updated when its settings changed.");
  quit.d.kind = ItemKind::kAction;
  // ExitDialog comes back only when SETUP is not left after all. The 0 then makes Run note Esc as
  // the last key and return to the main menu.
  quit.d.select = [this](int, Descriptor&) -> uint16_t {
    ExitDialog();
    return 0;
  };
  // Entering "Set up hardware" with the fax interrupt off chooses one first.
  advanced_.d.select = [this](int index, Descriptor&) -> uint16_t {
    if (index == 0) {
      // Index 0 is the hardware menu because BuildHardware adds its entry first. Choice 7 of the
      // interrupt list is "off", and AutomaticFaxIrq ends SETUP if it finds no line, so past this
      // point an interrupt is set.
      if (s_.fax_irq_choice >= 7) AutomaticFaxIrq();
      SyncHardware();
    }
    return kMenuAccepted;
  };
}

void Menus::BuildCopy() {
  Sub(main_, copy_, "Copy Telverine software",
      "Copies the Telverine software from its diskettes (or from a copy of them on your hard disk) into the "
      "fax directory.");
  Item& form = Add(copy_, "Copy Telverine software from drive:", "The diskette drive that holds Kavor diskette #1.");
  copy_form_ = &form;
  form.d.kind = ItemKind::kForm;
  form.d.text = &drive_;
  form.d.width = 1;
  form.d.filter = FilterDrive;
  form.d.title = " Copy Telverine software ";
  drive_ = std::string(1, s_.diskette_drive);
  // Prepares the form for the drive: diskette 1 asked for, its catalogue read.
  form.d.select = [this](int, Descriptor&) -> uint16_t {
    // An empty field is treated as a blank, which the test below refuses like any other letter
    // than A or B.
    char drive = drive_.empty() ? ' ' : drive_[0];
    if (drive != 'A' && drive != 'B') {
      ui_.Message("ERROR: INVALID SOURCE DRIVE.\r\n\nDrive '\xFF\x01' is not a floppy drive.  Specify a floppy "
                  "drive for the drive to copy from.",
                  {drive_});
      return 0;
    }
    // Run calls this routine each time the form becomes current again, for example after its file
    // list was open. Without this test the diskette would be read again every time.
    if (drive == prepared_drive_) return kMenuAccepted;
    if (!installer_.Prepare(drive, false)) return 0;
    prepared_drive_ = drive;
    copy_files_->d.labels = installer_.choices();
    // The new labels may be fewer than the old ones, so an index kept from the previous drive
    // could point outside the list.
    copy_files_->d.highlight = copy_files_->d.saved_highlight = 0;
    return kMenuAccepted;
  };
  // Like Add, but hangs the item under the form's descriptor and keeps no entry in a menu's item
  // list. Convert never sees these items, and the form's values are used directly by its accept
  // routine.
  auto add = [&](const std::string& label, const std::string& help) -> Item& {
    Item& it = pool_.emplace_back();
    it.d.parent = &form.d;
    it.d.help = help;
    it.d.title = " " + Trim(label) + " ";
    form.d.labels.push_back(label);
    form.d.items.push_back(&it.d);
    return it;
  };
  Item& target = add(" Copy software to:  ", "The directory the software is copied into; SETUP creates it when it "
                                              "does not exist.  It must end with a '\\', like C:\\FAX\\.");
  copy_target_ = &target;
  target.d.kind = ItemKind::kPath;
  target.d.text = &target_;
  target.d.width = 42;
  target.d.nul_ended = true;
  target.d.filter = FilterPath;
  target.d.select = [this](int, Descriptor&) { return CheckDirectory(target_); };
  Item& files = add(" Files to copy:     ", "ALL FILES installs the whole system.  ONLY MODEM FILES installs what the "
                                             "data modem needs.  A group copies only its own files.");
  copy_files_ = &files;
  files.d.choice_item = true;
  // Stand in until a drive has been prepared; then the installer's own choices replace them.
  files.d.labels = {"ALL FILES", "ONLY MODEM FILES (NO FAX)"};
  form.d.accept = [this](int, Descriptor&) -> uint16_t {
    std::string target = Padded(target_);
    // Checked again on accept, because the form can be accepted without the path field having been
    // touched.
    if (CheckPathRules(target, true, true) != PathProblem::kNone) {
      ui_.Message(PathProblemMessage(CheckPathRules(target, true, true), target));
      return 0;
    }
    // Not copied (cancelled, refused, failed): the form closes all the same, as the copy ended.
    if (installer_.CopyPrepared(target, copy_files_->d.highlight, false)) {
      // Menu values are filled again from the records, so edits that were not yet accepted in
      // other settings menus are replaced here.
      Load();
      copy_.d.accepted = true;
    }
    return kMenuAccepted;
  };
}

void Menus::BuildFirstTime() {
  Sub(main_, first_, "First-time setup",
      "Your name, the faxmodem's phone number, your printer and how the faxmodem shares the phone line.  Accept "
      "with F10: SETUP then chooses the best settings for everything else.");
  // This item and the next must stay at positions 0 and 1, where BuildStandard picks up their
  // store routines for its own name and number items.
  AddText(first_, "Name", name_, 32, "Your name as it is printed on the faxes you send.").store = [this] {
    Both([&](FaxConfig& f, ManagerConfig& m) {
      AssignIfChanged(f.SenderName, Padded(name_));
      AssignIfChanged(m.SenderName, Padded(name_));
    });
  };
  AddText(first_, "Faxmodem phone number", fax_id_, 21,
          "The phone number of the line the faxmodem is on.  Other fax machines show it as your station "
          "identifier.")
      .store = [this] { Both([&](FaxConfig&, ManagerConfig& m) { AssignIfChanged(m.LocalFaxId, Padded(fax_id_)); }); };
  // The labels are empty until Load fills them from State's printers. This choice and the next
  // have no store routine: AcceptFirstTime copies their indexes to the standard and answering
  // menus, which do the storing.
  first_printer_ = &AddChoice(first_, "Printer", {}, "The printer faxes are printed on.");
  first_mode_ = &AddChoice(first_, "Faxmodem", kModes,
                           "How the faxmodem shares the phone line: with a phone for mostly fax or mostly voice "
                           "calls, with a distinctive ring for fax calls, or on a line of its own.");
  first_.d.accept = [this](int, Descriptor&) { return AcceptFirstTime(); };
}

void Menus::BuildRegisterForm() {
  Sub(main_, register_, "Register your Telverine faxmodem",
      "Fill in the form and accept it with F10: SETUP writes REGISTER.TXT, which you can then fax to us with "
      "the fax application.");
  struct Text {
    const char* label;
    std::string* value;
    int width;
  } texts[] = {{"Name", &reg_name_, 36},          {"Company", &reg_company_, 36},
               {"Address", &reg_address_, 36},    {"City", &reg_city_, 21},
               {"State", &reg_state_, 3},         {"Zip code", &reg_zip_, 11},
               {"Country", &reg_country_, 19},    {"Voice phone number", &reg_voice_, 21},
               {"Faxmodem phone number", &reg_fax_, 21}};
  // The nine texts take positions 0 to 8, which makes the three choices below items 9, 10 and 11.
  // Load and AcceptRegistration use those numbers. None of the items has a store routine, since
  // the form goes to REGISTER.TXT and not into the records.
  for (const Text& t : texts)
    AddText(register_, t.label, *t.value, t.width, std::string("Your ") + t.label + ", as it goes on the registration.");
  AddChoice(register_, "When did you purchase it?", {"with the computer", "separately"},
            "Whether the faxmodem came inside a new computer or was bought on its own.");
  AddChoice(register_, "Who installed it?", {"self", "dealer", "other"}, "Who put the faxmodem into the computer.");
  AddChoice(register_, "How did you hear about it?",
            {"dealer", "other user", "corporate info center", "advertisement", "magazine/newspaper article"},
            "Where you first heard of the Telverine faxmodem.");
  register_.d.accept = [this](int, Descriptor&) { return AcceptRegistration(); };
}

// A hardware list's select routine: the check takes the choice into the image or refuses it.
MenuRoutine Menus::Checked(bool (Checks::*check)(int, bool)) {
  return [this, check](int i, Descriptor&) -> uint16_t {
    bool ok = (checks_.*check)(i, false);
    // Done after a refusal too: the list then shows the choice that State holds and not the one
    // that was turned down.
    SyncHardware();
    return ok ? kMenuAccepted : 0;
  };
}

void Menus::BuildHardware() {
  Sub(advanced_, hardware_, "Set up hardware",
      "The faxmodem's I/O address, its fax interrupt, its modem port and the scanner port.  Accepting writes "
      "them into the faxmodem's EEPROM; they take effect when the computer is turned on again.");
  Item& view = Add(hardware_, "View original setup",
                   "Shows the faxmodem's settings as SETUP found them when it started.");
  view.d.kind = ItemKind::kAction;
  view.d.select = [this](int, Descriptor&) -> uint16_t {
    ViewOriginalSetup();
    return kMenuAccepted;
  };
  std::vector<std::string> io;
  // The lists are built once from the extended-list setting, and their indexes are the choice
  // numbers kept in State, so that setting has to be known before the menus are built.
  for (int i = 0; i < FaxIoChoices(s_.extended_lists); ++i) io.push_back(Range(kSearchOrder[static_cast<size_t>(i)]));
  fax_io_ = &AddChoice(hardware_, "Fax I/O address", io,
                       "The I/O addresses the faxmodem's fax side uses.  SETUP moves the faxmodem there at once and "
                       "makes sure no other card answers at that address.");
  fax_io_->d.select = Checked(&Checks::CheckFaxIo);
  // Entry 7 must remain "off": other code takes any fax interrupt choice of 7 or more to mean that
  // no line is set.
  fax_irq_ = &AddChoice(hardware_, "Fax interrupt", {"IRQ 10", "IRQ 11", "IRQ 7", "IRQ 5", "IRQ 2", "IRQ 3", "IRQ 4", "off"},
                        "The interrupt line (IRQ) of the fax.  SETUP tests the line before it takes it.  With the "
                        "fax interrupt off only the data modem works.");
  fax_irq_->d.select = Checked(&Checks::CheckFaxIrq);
  std::vector<std::string> modem;
  static constexpr const char* kCom[4] = {"COM1, 3F8 - 3FF", "COM2, 2F8 - 2FF", "COM3, 3E8 - 3EF", "COM4, 2E8 - 2EF"};
  // In the long list the index is the port code and "off" comes at index 8. The short list leaves
  // out codes 4 and 5, so code 6 is at index 4 and "off" at index 6. AcceptFirstTime relies on
  // these two "off" positions. The low two bits of the code pick the COM port: code 6 is COM3.
  if (s_.extended_lists) {
    for (int code = 0; code < 8; ++code)
      modem.push_back(std::string(kCom[code & 3]) + ", IRQ " + std::to_string(ModemIrqOfCode(code)));
  } else {
    for (int code : {0, 1, 2, 3, 6, 7})
      modem.push_back(std::string(kCom[code & 3]) + ", IRQ " + std::to_string(ModemIrqOfCode(code)));
  }
  modem.push_back("off");
  modem_ = &AddChoice(hardware_, "Modem I/O, interrupt", modem,
                      "The serial port your communications programs use to reach the faxmodem's data modem, and "
                      "its interrupt.");
  modem_->d.select = Checked(&Checks::CheckModemPort);
  std::vector<std::string> scanner;
  // Bases are 0x20 apart from 0x200; the short list starts with number 8, 0x300. All bases come
  // first with DMA 3 and then again with DMA 1, so adding `bases` to an index changes only the DMA
  // channel.
  int bases = s_.extended_lists ? 16 : 8, first = s_.extended_lists ? 0 : 8;
  for (int dma : {3, 1})
    for (int i = 0; i < bases; ++i)
      scanner.push_back(Hex(0x200 + 0x20 * (first + i), 3) + " - " + Hex(0x200 + 0x20 * (first + i) + 3, 3) +
                        ", DMA Channel " + std::to_string(dma));
  scanner.push_back("off");
  scanner_ = &AddChoice(hardware_, "Scanner I/O, DMA", scanner,
                        "The scanner port and its DMA channel.  The scanner shares the fax interrupt.");
  scanner_->d.select = Checked(&Checks::CheckScanner);
  if (s_.flag[kPelican]) {
    Sub(hardware_, eeprom_view_, "EEPROM contents",
        "The faxmodem's 64 EEPROM registers.  Choose one to set or reset its bits.");
    // Empty rows that only fix the number of registers; SyncHardware writes their texts. When the
    // flag is off there are no rows and its loop does nothing.
    eeprom_view_.d.labels.assign(kEepromWords, "");
    eeprom_view_.d.select = [this](int reg, Descriptor&) -> uint16_t { return EditEepromRegister(reg); };
  }
  // When the scanner list opens on "off", its cursor starts on a free base.
  hardware_.d.select = [this](int index, Descriptor&) -> uint16_t {
    if (hardware_.d.items[static_cast<size_t>(index)] == &scanner_->d &&
        s_.scanner_choice == ScannerEntries(s_.extended_lists) - 1) {
      // The preferred base is 0x3A0. It counts as taken when one of the eight recorded port uses
      // lies within 0x3A0 to 0x3AF.
      bool taken = false;
      for (int i = 0; i < 8; ++i)
        if ((s_.hw.port_use[static_cast<size_t>(i)] & 0xFFF0) == 0x3A0) taken = true;
      int bases = s_.extended_lists ? 16 : 8, first = s_.extended_lists ? 0 : 8;
      // Base number 13 is 0x200 + 13 * 0x20 = 0x3A0, and 14 is 0x3C0. In the short list, which
      // starts at number 8, they become indexes 5 and 6. A CPU type of 86 moves the cursor to the
      // DMA 1 half, so index 5 becomes 13.
      int choice = (taken ? 14 : 13) - first;
      if (s_.hw.cpu_type == 86) choice += bases;
      // Only the highlight moves; State keeps "off" until the choice is made and has passed its
      // check.
      scanner_->d.highlight = choice;
    }
    // Register texts are rebuilt just before the list opens, as the hardware checks may have
    // altered the EEPROM image since.
    if (&eeprom_view_.d == hardware_.d.items[static_cast<size_t>(index)]) SyncHardware();
    return kMenuAccepted;
  };
  hardware_.d.accept = [this](int, Descriptor&) { return AcceptHardware(); };
}

void Menus::BuildAnswering() {
  Sub(advanced_, answering_, "Set up options for answering incoming calls",
      "How and when the faxmodem answers the calls that come in.");
  // The answering items have no store routines. Their record fields depend on each other, so
  // StoreAnswering writes them all together.
  mode_ = &AddChoice(answering_, "Faxmodem", kModes,
                     "How the faxmodem shares the phone line.  On a shared line it waits a few rings so that you can "
                     "answer first; with a distinctive ring it answers only the fax ring.");
  mode_->d.select = [this](int i, Descriptor&) -> uint16_t {
    if (i == kDistinctive && pattern_->d.highlight != 0) {
      ui_.Message("ERROR: INCORRECT RING PATTERN.\r\n\nYou need to set the 'Faxmodem ring pattern' field to "
                  "'standard ring' before you can select this faxmodem choice.");
      return 0;
    }
    // The highlight is set here first because SyncPatterns reads it to decide which ring patterns
    // to offer.
    mode_->d.highlight = i;
    SyncPatterns();
    return kMenuAccepted;
  };
  // Starts with the standard ring alone; SyncPatterns widens the list to four when the mode is the
  // distinctive ring.
  pattern_ = &AddChoice(answering_, "Faxmodem ring pattern", {kPatterns[0]},
                        "The ring your phone company gives the fax number.  Patterns other than the standard ring "
                        "are offered only with the distinctive-ring choice of 'Faxmodem'.");
  ring_ = &AddNumber(answering_, "Board answers on ring #", ring_number_, ItemKind::kByte, 1, 255, 1,
                     "The ring on which the faxmodem answers a call.");
  ring_->d.select = [this](int, Descriptor&) -> uint16_t {
    // Asked only for ring 1 with a mode of 0 or 1, the two that share the line with voice calls.
    // Any answer but Y refuses the field's value.
    if (ring_number_ == 1 && mode_->d.highlight <= kMostlyVoice &&
        ui_.AskYesNo("WARNING: IF YOU HAVE A SINGLE PHONE LINE...\r\n\n...shared with a telephone, answering on "
                     "the first ring leaves you no time to pick up a voice call: the faxmodem takes every call "
                     "first.\r\n\nAnswer on ring 1 anyway?\r\n\n'Y' = yes, 'N' = no\r\n\n") != 'Y')
      return 0;
    return kMenuAccepted;
  };
  auto_answer_ = &AddChoice(answering_, "Fax auto answer", {"off", "on"},
                            "Whether the faxmodem answers incoming fax calls by itself.");
  speaker_ring_ = &AddChoice(answering_, "Ring board's speaker?", {"no", "yes"},
                             "Whether the faxmodem's speaker rings when a call comes in.");
  answering_.d.accept = [this](int, Descriptor&) -> uint16_t {
    if (!installer_.CheckSoftwareDirectory()) return 0;
    if (!AcceptAnswering(true)) return 0;
    // AcceptAnswering leaves the baseline alone, so its callers renew it; otherwise the next
    // accept would see the same changes again.
    Snapshot(answering_);
    s_.config_changed = true;
    return kMenuAccepted;
  };
}

void Menus::BuildStandard() {
  Sub(advanced_, standard_, "Set up standard software options",
      "Your name and number, drives, logo, printer, display, directories, cover page, resolution, phonebook "
      "and colours.");
  // Load addresses the mouse as item 6 and the cover page, resolution and text size as items 12 to
  // 14 of this menu. An item added or moved ahead of them shifts those numbers.
  AddText(standard_, "Name", name_, 32, "Your name as it is printed on the faxes you send.").store = first_.items[0]->store;
  AddText(standard_, "Faxmodem phone #/ID", fax_id_, 21,
          "The phone number or identifier other fax machines show for your faxmodem.")
      .store = first_.items[1]->store;
  // The boot and temp drives are stored in State alone, not in the configuration records.
  AddText(standard_, "Boot drive", boot_, 1, "The drive your computer starts from: SETUP updates its CONFIG.SYS and "
                                             "AUTOEXEC.BAT.",
          ItemKind::kTargetDrive)
      .store = [this] { s_.boot_drive = boot_[0]; };
  AddText(standard_, "Temp file drive", temp_, 1, "The drive the scanner's image tool keeps its temporary files on.",
          ItemKind::kTargetDrive)
      .store = [this] { s_.temp_drive = temp_[0]; };
  logo_ = &AddChoice(standard_, "Logo file", {"none"}, "The PCX picture printed on your cover pages, or none.");
  logo_->store = [this] {
    size_t i = static_cast<size_t>(logo_->d.highlight);
    // The name is stored, not the index, since the list depends on which PCX files are in the fax
    // directory at the time.
    std::string name = i == 0 || i >= logo_->d.labels.size() ? "" : logo_->d.labels[i];  // "none" is stored empty
    Both([&](FaxConfig& f, ManagerConfig& m) {
      AssignIfChanged(f.LogoFile, name);
      AssignIfChanged(m.DefaultLogo, name);
    });
  };
  completion_ = &AddChoice(standard_, "Completion sound", {"don't make a sound", "make a sound at end of event"},
                           "Whether the computer beeps when a fax has been sent or received.");
  completion_->store = [this] {
    Both([&](FaxConfig&, ManagerConfig& m) { m.CompletionSound = static_cast<uint8_t>(completion_->d.highlight); });
  };
  Item& mouse = AddChoice(standard_, "Mouse", {"no mouse", "normal mouse", "hi-speed mouse"},
                          "The mouse the fax application uses.");
  mouse.store = [this, &mouse] {
    uint8_t i = static_cast<uint8_t>(mouse.d.highlight);
    Both([&](FaxConfig& f, ManagerConfig&) {
      f.MouseIndex = i;
      // The kind tells only the hi-speed mouse from the rest: indexes 0 and 1 both store "M". The
      // index kept beside it is what separates "no mouse" from "normal mouse".
      AssignIfChanged(f.MouseKind, i == 2 ? "E" : "M");
    });
  };
  printer_port_ = &AddChoice(standard_, "Printer port", {"LPT1", "LPT2", "LPT3", "COM1", "COM2"},
                             "The port your printer is connected to.");
  // The capture item is created later, by BuildPopup, which is fine because the pointer is read
  // when the user chooses and not when the lambda is made.
  printer_port_->d.select = [this](int i, Descriptor&) { return PortsDiffer(i, capture_->d.highlight); };
  printer_port_->store = [this] {
    Both([&](FaxConfig& f, ManagerConfig&) {
      // The stored text comes from the table at the same index, so the table and the five labels
      // above must stay in step.
      AssignIfChanged(f.PrinterPort, records::kPrinterPortTexts[static_cast<size_t>(printer_port_->d.highlight)]);
    });
  };
  printer_ = &AddChoice(standard_, "Printer", {}, "The printer faxes are printed on.");
  printer_->store = [this] {
    size_t i = static_cast<size_t>(printer_->d.highlight);
    // With no printers known the highlight 0 is already past the end of the list, and the record
    // is then left as it is.
    if (i >= s_.printers.size()) return;
    Both([&](FaxConfig& f, ManagerConfig&) {
      AssignIfChanged(f.PrinterDriver, s_.printers[i].driver);
      AssignIfChanged(f.PrinterOption, s_.printers[i].option);
      f.PrinterIndex = static_cast<uint8_t>(i);
    });
  };
  display_ = &AddChoice(standard_, "Display adapter", kDisplays,
                        "Your display adapter: the fax application draws its pages and picks its screen font for it.");
  display_->d.select = [this](int i, Descriptor&) -> uint16_t {
    // Asks only when the choice differs from the adapter recorded in State as detected. Choosing
    // that one again needs no confirmation.
    if (i != s_.display_choice &&
        ui_.AskYesNo("WARNING: INCORRECT DISPLAY ADAPTER SELECTED.\r\n\nSETUP detected a different display "
                     "adapter in your machine.\r\n\nUse your selection instead?\r\n\n'Y' = yes, 'N' = no\r\n\n") != 'Y')
      return 0;
    return kMenuAccepted;
  };
  display_->store = [this] {
    size_t i = static_cast<size_t>(display_->d.highlight);
    Both([&](FaxConfig& f, ManagerConfig&) {
      AssignIfChanged(f.DisplayKind, kDisplayKinds[i]);
      AssignIfChanged(f.DisplayMode, kDisplayModes[i]);
      f.DisplayIndex = static_cast<uint8_t>(i);
    });
  };
  for (auto [label, value, field] :
       {std::tuple{"Send directory", &send_, 0}, std::tuple{"Save directory", &save_, 1}}) {
    // The lambdas below outlive this loop, so they hold the string's address and the field number
    // as copies.
    std::string* v = value;
    Item& dir = AddText(standard_, label, *value, 42,
                        field == 0 ? "The directory the fax application offers files to send from."
                                   : "The directory received faxes are saved in.",
                        ItemKind::kPath);
    dir.d.select = [this, v](int, Descriptor&) { return CheckDirectory(Padded(*v)); };
    int which = field;
    dir.store = [this, v, which] {
      Both([&](FaxConfig& f, ManagerConfig&) {
        if (which == 0) AssignIfChanged(f.SendDirectory, Padded(*v));
        else AssignIfChanged(f.SaveDirectory, Padded(*v));
      });
    };
  }
  AddFaxFlags(standard_, {{"Cover page", {"no", "yes"}, "Whether a cover page goes with the faxes you send.", &FaxConfig::CoverPage},
               {"Fax resolution", {"fine", "standard"}, "Fine pages are sharper; standard pages are sent faster.",
                &FaxConfig::Resolution},
               {"Fax text size", {"normal", "compressed"}, "The size of the letters of text files sent as faxes.",
                &FaxConfig::TextSize}});
  phonebook_ = &AddChoice(standard_, "Current phonebook", {"DEFAULT.PB"}, "The phonebook the fax application opens.");
  // Stored by name in both records, as the fax application and the manager each keep their own
  // phonebook field.
  phonebook_->store = [this] {
    std::string name = phonebook_->d.labels[static_cast<size_t>(phonebook_->d.highlight)];
    Both([&](FaxConfig& f, ManagerConfig& m) {
      AssignIfChanged(f.PhonebookName, name);
      AssignIfChanged(m.DefaultPhonebook, name);
    });
  };
  // On a monochrome screen neither item is made and palette_ is left unset, which is why Load and
  // PaletteFromColours test it before use.
  if (!ui_.mono()) {
    std::vector<std::string> names;
    for (const records::Palette& p : records::kPalettes) names.push_back(p.name);
    palette_ = &AddChoice(standard_, "Palettes", names, "Ready-made colour sets of the fax application.");
    palette_->d.select = [this](int i, Descriptor&) -> uint16_t {
      // Entry 0 stands for the user's own colours, so it restores user_palette_ and not the
      // table's first row. Only the working copy changes here; the records follow when the
      // standard menu is accepted.
      colours_value_ = i == 0 ? user_palette_ : records::kPalettes[static_cast<size_t>(i)].colours;
      return kMenuAccepted;
    };
    Sub(standard_, colours_, "Colors", "The fax application's colours, one by one.");
    for (int c = 0; c < 5; ++c) {
      static constexpr const char* kNames[5] = {"background", "foreground", "lists", "select", "messages"};
      Item& it = Add(colours_, kNames[c], std::string("The colour of the fax application's ") + kNames[c] + ".");
      it.d.kind = ItemKind::kHotKeyAction;
      // The mask keeps the index within the 16 names whatever the record holds.
      it.d.formatter = [this, c] { return std::string(kColourNames[colours_value_[static_cast<size_t>(kColourWord[c])] & 15]); };
      it.d.select = [this, c](int, Descriptor&) { return EditColour(c); };
    }
  }
  standard_.d.accept = [this](int, Descriptor&) { return AcceptSettings(standard_); };
}

void Menus::BuildPopup() {
  Sub(advanced_, popup_, "Set up pop-up options",
      "The pop-up fax sender: the printer port it captures, its hot key, its time-out, the fax alert and how "
      "it swaps itself out.");
  capture_ = &AddChoice(popup_, "Fax capture pop-up port", {"LPT1", "LPT2", "LPT3", "LPT4", "off"},
                        "Print jobs sent to this printer port are captured and offered as faxes.");
  // The same check as at the printer port, with the new choice now on the capture side, so neither
  // of the two lists can be moved onto the other's port.
  capture_->d.select = [this](int i, Descriptor&) { return PortsDiffer(printer_port_->d.highlight, i); };
  capture_->store = [this] {
    Both([&](FaxConfig& f, ManagerConfig&) { f.CapturePort = static_cast<uint8_t>(capture_->d.highlight); });
  };
  hot_key_ = &Add(popup_, "Hotsend hot key", "The key combination that pops up the fax sender.  Press Enter, then "
                                             "the new combination.");
  hot_key_->d.kind = ItemKind::kHotKeyAction;
  hot_key_->d.formatter = [this] { return HotKeyName(hot_scan_, hot_shift_); };
  hot_key_->d.select = [this](int, Descriptor&) { return ChooseHotKey(); };
  // Convert does not reach this routine, as the item has no text or number that ValueOf could
  // compare. AcceptSettings calls it when the key's name has changed.
  hot_key_->store = [this] {
    Both([&](FaxConfig& f, ManagerConfig&) {
      f.HotKeyScan = hot_scan_;
      f.HotKeyShift = hot_shift_;
    });
  };
  AddNumber(popup_, "Time-out", timeout_, ItemKind::kWord, 1, 600, 6,
            "Seconds without printing after which a captured print job counts as ended.")
      .store = [this] { Both([&](FaxConfig& f, ManagerConfig&) { f.CaptureTimeout = timeout_; }); };
  // These three become items 3, 4 and 5, the positions at which Load sets them.
  AddFaxFlags(popup_, {{"Fax alert pop-up", {"off", "on"}, "Whether the fax sender pops up when a fax has come in.", &FaxConfig::FaxAlert},
               {"Pop-up mode", {"text mode only", "text & graphics modes"},
                "Whether the fax sender pops up over graphics screens too.", &FaxConfig::PopupMode},
               {"Swap media", {"don't use EMS or XMS", "use EMS or XMS if available"},
                "Where the fax sender keeps itself while it waits: on disk only, or in expanded or extended memory.",
                &FaxConfig::SwapMedia}});
  popup_.d.accept = [this](int, Descriptor&) { return AcceptSettings(popup_); };
}

void Menus::BuildTechnical() {
  Sub(advanced_, technical_, "Set up technical software options",
      "Dialling, timing, speaker, line and speed settings of the fax manager.");
  struct Number {
    const char* label;
    uint16_t* value;
    ItemKind kind;
    int min, max;
    uint16_t def;
    const char* help;
    uint8_t ManagerConfig::*field;
  } numbers[] = {
      {"Delay before dialing", &dial_delay_, ItemKind::kByte, 0, 255, 2, "Seconds the faxmodem waits off hook before it dials.",
       &ManagerConfig::DialDelay},
      {"Wait time for answer", &answer_wait_, ItemKind::kByte, 10, 120, 45,
       "Seconds the faxmodem waits for the called fax machine to answer.", &ManagerConfig::AnswerWait},
      {"DTMF tone duration", &dtmf_, ItemKind::kByte, 50, 255, 70, "Milliseconds each dialling tone lasts.",
       &ManagerConfig::DtmfDuration},
      {"# of dialing retries", &retries_, ItemKind::kByte, 0, 15, 5,
       "How often a busy or unanswered number is dialled again.", &ManagerConfig::DialRetries},
      {"Pause time for comma", &comma_, ItemKind::kByte, 0, 255, 2, "Seconds a comma in a phone number pauses.",
       &ManagerConfig::CommaPause},
  };
  // The table is local to this method, so the value's address and the member pointer are copied
  // for the store routines.
  for (const Number& n : numbers) {
    uint16_t* v = n.value;
    uint8_t ManagerConfig::*field = n.field;
    // All five ranges end at 255 or below, so the cast to a byte loses nothing once the range
    // check has passed.
    AddNumber(technical_, n.label, *v, n.kind, n.min, n.max, n.def, n.help).store = [this, v, field] {
      Both([&](FaxConfig&, ManagerConfig& m) { m.*field = static_cast<uint8_t>(*v); });
    };
  }
  AddNumber(technical_, "Double click speed", double_click_, ItemKind::kWord, 1, 36, 18,
            "Clock ticks (of about 1/18 second) between the two clicks of a double click.")
      .store = [this] { Both([&](FaxConfig& f, ManagerConfig&) { f.DoubleClickSpeed = double_click_; }); };
  Item& log = AddNumber(technical_, "Number of log entries", log_entries_, ItemKind::kWord, 1, 999, 100,
                        "How many sent and received faxes the log keeps.");
  log.d.select = [this](int, Descriptor&) -> uint16_t {
    // A warning only: the number is taken in either case. At exactly 100 nothing is shown.
    if (log_entries_ > 100)
      ui_.Message("WARNING:  A LARGE LOG SLOWS VIEWING.\r\nSetting 'Number of log entries' to more than 100 slows "
                  "down the viewing of pending, received, and log events.  Keep it at 100 or less unless you need "
                  "the older entries.");
    return kMenuAccepted;
  };
  log.store = [this] { Both([&](FaxConfig&, ManagerConfig& m) { m.LogEntries = log_entries_; }); };
  struct Choice {
    const char* label;
    std::vector<std::string> choices;
    const char* help;
    std::function<void(ManagerConfig&, int)> put;
  };
  std::vector<std::string> rates;
  // Fifteen entries, 0 to 14, because a sixteenth would turn off every speed.
  for (int c = 0; c < 15; ++c) rates.push_back(BitRateText(c));
  // Each `put` turns a list index into the value the record uses, which is often not the index:
  // "low" volume is stored as 1, line compensation "2" as 34, "check dial tone" as 4 and "pulse"
  // as the letter P.
  const Choice choices[] = {
      {"Call progress", {"ignore dial tone", "check dial tone"}, "Whether the faxmodem waits for a dial tone before it dials.",
       [](ManagerConfig& m, int i) { m.CallProgress = i ? 4 : 0; }},
      {"Speaker volume", {"low", "medium", "high"}, "How loud the faxmodem's speaker is.",
       [](ManagerConfig& m, int i) { m.SpeakerVolume = static_cast<uint8_t>(i + 1); }},
      {"Speaker action", {"always off", "on until carrier", "always on", "on unless dialing or carrier detected"},
       "When the faxmodem's speaker is on.", [](ManagerConfig& m, int i) { m.SpeakerAction = static_cast<uint8_t>(i); }},
      {"Line compensation", {"0", "1", "2", "3"}, "Raise it step by step when faxes over long lines fail.",
       [](ManagerConfig& m, int i) { m.LineCompensation = static_cast<uint8_t>(32 + i); }},
      {"Bit rates", rates, "The fax speeds the faxmodem may use.  Turn the higher ones off when faxes over a noisy "
                           "line fail.",
       [this](ManagerConfig& m, int i) {
         // For models other than 3 this is the same mask that BitRateText describes: index 3
         // stores 12. Model 3 uses its own table, and the model is looked up at the time of
         // storing.
         m.BitRates = s_.model() == 3 ? records::kModel3BitRates[static_cast<size_t>(i)] : static_cast<uint8_t>(15 - i);
       }},
      {"Default dial mode", {"tone", "pulse"}, "Tone or pulse dialling.",
       [](ManagerConfig& m, int i) { m.DialMode = i ? 'P' : 'T'; }},
      {"QSERVE EMS usage", {"use EMS if available", "don't use EMS"},
       "Whether the fax manager moves itself into expanded memory.",
       [](ManagerConfig& m, int i) { m.ManagerEms = static_cast<uint8_t>(i); }},
      {"History file", {"off", "on"}, "Whether every fax sent or received is recorded in HISTORY.TXT.",
       [](ManagerConfig& m, int i) { m.HistoryFile = static_cast<uint8_t>(i); }},
  };
  for (const Choice& c : choices) {
    Item& it = AddChoice(technical_, c.label, c.choices, c.help);
    // Copied because the array of choices ends with this method while the store routine stays in
    // use.
    auto put = c.put;
    it.store = [this, &it, put] { Both([&](FaxConfig&, ManagerConfig& m) { put(m, it.d.highlight); }); };
  }
  technical_.d.accept = [this](int, Descriptor&) { return AcceptSettings(technical_); };
}

// --- values from the records

void Menus::FileLists() {
  // The patterns are appended directly, so the directory has to carry its closing backslash.
  std::string dir = s_.fax_edit.FaxDirectory.Text();
  logo_files_ = {"none"};
  for (const FindRecord& f : dos_.ListFiles(dir + "*.PCX")) logo_files_.push_back(f.name);
  phonebooks_.clear();
  for (const FindRecord& f : dos_.ListFiles(dir + "*.PB")) phonebooks_.push_back(f.name);
  // Keeps the list from being empty, so that index 0, which Load falls back on, always names a
  // phonebook.
  if (phonebooks_.empty()) phonebooks_ = {"DEFAULT.PB"};
}

void Menus::Load() {
  // Values come from the edit copies, not from the files, so calling Load again brings back
  // whatever was last accepted or copied in.
  const FaxConfig& f = s_.fax_edit;
  const ManagerConfig& m = s_.manager_edit;
  records::ExistingConfiguration e;
  e.fax = f;
  e.manager = m;
  e.faxState = s_.fax_read ? records::ConfigFileState::kRead : records::ConfigFileState::kNotFound;
  records::SetupChoices c = records::ChoicesFromRecords(e, s_.model(), s_.hw.mouse_driver);
  auto set = [](Item* it, int v) { it->d.highlight = it->d.saved_highlight = v; };
  FileLists();
  name_ = f.SenderName.Text();
  fax_id_ = m.LocalFaxId.Text();
  boot_ = std::string(1, s_.boot_drive);
  temp_ = std::string(1, s_.temp_drive);
  send_ = f.SendDirectory.Text();
  save_ = f.SaveDirectory.Text();
  target_ = f.FaxDirectory.Text();
  // A directory is usable from three characters up with a colon in second place, so "C:" alone
  // fails. The fax record is tried first, then the manager record, then a fixed default.
  if (target_.size() < 3 || target_[1] != ':') target_ = m.FaxDirectory.Text();
  if (target_.size() < 3 || target_[1] != ':') target_ = "C:\\FAX\\";
  std::vector<std::string> printers;
  for (const Printer& p : s_.printers) printers.push_back(p.name);
  printer_->d.labels = first_printer_->d.labels = printers;
  set(printer_, f.PrinterIndex);
  set(first_printer_, f.PrinterIndex);
  logo_->d.labels = logo_files_;
  std::string logo = f.LogoFile.Text();
  set(logo_, 0);
  // Looked up by exact name, starting behind "none". If the file is gone the list shows "none",
  // but the record keeps its name until the user changes the item, because the Snapshot below
  // takes "none" as the value loaded.
  for (size_t i = 1; i < logo_files_.size(); ++i)
    if (logo_files_[i] == logo) set(logo_, static_cast<int>(i));
  phonebook_->d.labels = phonebooks_;
  set(phonebook_, 0);
  for (size_t i = 0; i < phonebooks_.size(); ++i)
    if (phonebooks_[i] == f.PhonebookName.Text()) set(phonebook_, static_cast<int>(i));
  set(completion_, m.CompletionSound);
  set(standard_.items[6], c.Mouse);
  set(printer_port_, c.PrinterPort);
  set(display_, c.Display);
  set(standard_.items[12], f.CoverPage);
  set(standard_.items[13], f.Resolution);
  set(standard_.items[14], f.TextSize);
  colours_value_ = f.Colours;
  user_palette_ = c.UserPalette;
  if (palette_) set(palette_, c.Palette);
  // Answering.
  set(mode_, c.AnswerMode);
  set(first_mode_, c.AnswerMode);
  // Comes after the mode and before the pattern: the list must have its four entries before a
  // pattern above 0 is set, or the index check further down would reject it.
  SyncPatterns();
  set(pattern_, c.RingPattern);
  ring_number_ = c.RingNumber;
  set(auto_answer_, m.AutoAnswer);
  set(speaker_ring_, c.SpeakerRing);
  // Pop-up.
  set(capture_, f.CapturePort);
  hot_scan_ = f.HotKeyScan;
  hot_shift_ = f.HotKeyShift;
  // Shift states above 15 fall back to 8, and a scan code without a key name falls back to 31 with
  // shift 8, which HotKeyName shows as "Alt S".
  if (hot_shift_ > 15) hot_shift_ = 8;
  if (hot_scan_ == 0 || hot_scan_ > kLastScan) hot_scan_ = 31, hot_shift_ = 8;
  timeout_ = f.CaptureTimeout;
  set(popup_.items[3], f.FaxAlert);
  set(popup_.items[4], f.PopupMode);
  set(popup_.items[5], f.SwapMedia);
  // Technical.
  dial_delay_ = m.DialDelay;
  answer_wait_ = m.AnswerWait;
  dtmf_ = m.DtmfDuration;
  retries_ = m.DialRetries;
  comma_ = m.CommaPause;
  double_click_ = f.DoubleClickSpeed;
  log_entries_ = m.LogEntries;
  // Items 0 to 6 of the technical menu are numbers; the eight choices follow in the order of the
  // values listed here, which must match the order in BuildTechnical.
  int t = 7;
  for (int v : {static_cast<int>(c.CallProgress), static_cast<int>(c.SpeakerVolume), static_cast<int>(c.SpeakerAction),
                static_cast<int>(c.LineCompensation), static_cast<int>(c.BitRates), static_cast<int>(c.DialMode),
                static_cast<int>(m.ManagerEms), static_cast<int>(m.HistoryFile)})
    set(technical_.items[static_cast<size_t>(t++)], v);
  // Registration: REGISTER.TXT from the send directory when it is there.
  std::vector<uint8_t> bytes(kRegistrationBytes + 1);
  uint16_t h, done = 0;
  std::optional<Registration> r;
  // These calls return 0 on success. The file is closed even when reading it failed, and a missing
  // or unreadable file leaves `r` empty.
  if (!dos_.Open(send_ + "REGISTER.TXT", 0, h)) {
    if (!dos_.Read(h, bytes, done)) r = ReadRegistration(std::span<const uint8_t>(bytes.data(), done));
    dos_.Close(h);
  }
  if (r) {
    reg_name_ = r->name, reg_company_ = r->company, reg_address_ = r->address, reg_city_ = r->city;
    reg_state_ = r->state, reg_zip_ = r->zip, reg_country_ = r->country, reg_voice_ = r->voice, reg_fax_ = r->fax;
    set(register_.items[9], r->purchase);
    set(register_.items[10], r->installer);
    set(register_.items[11], r->heard);
  } else {
    // Without a saved registration the form is started off with the name and number from the
    // configuration.
    reg_name_ = name_;
    reg_fax_ = fax_id_;
  }
  SyncHardware();
  // Baselines for the hot key and the colours, the two settings whose changes ValueOf cannot show.
  hot_loaded_ = HotKeyName(hot_scan_, hot_shift_);
  colours_loaded_ = Hex(colours_value_[0], 4) + Hex(colours_value_[1], 4) + Hex(colours_value_[2], 4) +
                    Hex(colours_value_[3], 4) + Hex(colours_value_[4], 4);
  // A choice read back outside its list: the message, its first choice, and the conversion.
  for (Menu* menu : {&first_, &standard_, &popup_, &technical_, &answering_, &register_}) {
    bool fixed = false;
    for (size_t i = 0; i < menu->items.size(); ++i) {
      Item* it = menu->items[i];
      // An index equal to the number of labels is already outside: a list of two accepts 0 and 1.
      if (!it->d.choice_item || it->d.highlight < static_cast<int>(it->d.labels.size())) continue;
      Snapshot(*menu);
      ui_.Message("ERROR: BAD INDEX.\r\n\nInvalid selection index for \xFF\x01.  Reverting to a minimum index.",
                  {Trim(menu->d.labels[i])});
      set(it, 0);
      // No index has "-" as its text, so against this mark the item's new value "0" counts as a
      // change.
      it->loaded = "-";
      fixed = true;
    }
    // The registration and first-time menus are left out: their choices have no store routines.
    // The printer and the mode of the first-time menu are checked again as items of the standard
    // and answering menus.
    if (fixed && menu != &register_ && menu != &first_) {
      if (menu == &answering_) StoreAnswering();
      Convert(*menu);
      s_.config_changed = true;
    }
  }
  // Everything shown now counts as unchanged, so an accept without any edit stores no item.
  for (Menu* menu : {&first_, &standard_, &popup_, &technical_, &answering_, &register_}) Snapshot(*menu);
}

void Menus::SyncPatterns() {
  // Patterns other than the standard ring exist only in distinctive-ring mode. Going from pattern
  // 2 to a line of its own leaves one label, 2 is no longer below 1, and the highlight returns to
  // 0.
  pattern_->d.labels = mode_->d.highlight == kDistinctive ? kPatterns : std::vector<std::string>{kPatterns[0]};
  if (pattern_->d.highlight >= static_cast<int>(pattern_->d.labels.size()))
    pattern_->d.highlight = pattern_->d.saved_highlight = 0;
  // Changes only the default that F1 shows, not the ring number itself.
  ring_->d.default_value = mode_->d.highlight == kMostlyVoice ? 4 : 1;
}

void Menus::SyncHardware() {
  auto set = [](Item* it, int v) { it->d.highlight = it->d.saved_highlight = v; };
  set(fax_io_, s_.fax_io_choice);
  set(fax_irq_, s_.fax_irq_choice);
  set(modem_, s_.modem_choice);
  set(scanner_, s_.scanner_choice);
  // Runs over the rows that exist, none when the EEPROM list was not built. The blank before
  // numbers below 10 keeps the columns aligned.
  for (size_t r = 0; r < eeprom_view_.d.labels.size(); ++r)
    eeprom_view_.d.labels[r] = "Register " + std::string(r < 10 ? " " : "") + Dec(static_cast<uint32_t>(r)) + ":  " +
                               Hex(s_.eeprom[r], 4);
}

// --- accept steps

// The items of a settings menu into the records.
uint16_t Menus::AcceptSettings(Menu& m) {
  if (!installer_.CheckSoftwareDirectory()) return 0;
  // Colour items are invisible to Convert, so the five words are joined into one text and compared
  // with the text made when they were loaded. Both the Colors list and a chosen palette end up in
  // these words.
  if (&m == &standard_ && colours_loaded_ != Hex(colours_value_[0], 4) + Hex(colours_value_[1], 4) +
                                                  Hex(colours_value_[2], 4) + Hex(colours_value_[3], 4) +
                                                  Hex(colours_value_[4], 4)) {
    Both([&](FaxConfig& f, ManagerConfig&) { f.Colours = colours_value_; });
  }
  // The hot key needs the same separate comparison; its store routine is called by hand because
  // Convert would pass over it.
  if (&m == &popup_ && HotKeyName(hot_scan_, hot_shift_) != hot_loaded_) hot_key_->store();
  Convert(m);
  colours_loaded_ = Hex(colours_value_[0], 4) + Hex(colours_value_[1], 4) + Hex(colours_value_[2], 4) +
                    Hex(colours_value_[3], 4) + Hex(colours_value_[4], 4);
  hot_loaded_ = HotKeyName(hot_scan_, hot_shift_);
  s_.config_changed = true;
  return kMenuAccepted;
}

bool Menus::AcceptAnswering(bool ask) {
  int mode = mode_->d.highlight;
  // Here Y means "go back and change it", so Y refuses the accept and any other answer goes on.
  // The question on the ring field itself works the other way round. AcceptFirstTime passes false
  // and is never refused.
  if (ask && ring_number_ == 1 && mode == kMostlyVoice &&
      ui_.AskYesNo("WARNING: RING # TOO LOW FOR 'MOSTLY VOICE CALLS'\r\n\nWith the faxmodem answering on the first "
                   "ring you cannot pick up a voice call before it does.\r\n\nChange the ring number?\r\n\n'Y' = "
                   "yes, 'N' = no\r\n\n") == 'Y')
    return false;
  bool changed = false;
  // One changed item is enough to rewrite the whole group, because flags, codes and ring number
  // are derived from the combination.
  for (Item* it : answering_.items) changed = changed || ValueOf(it->d) != it->loaded;
  if (changed) StoreAnswering();
  return true;
}

void Menus::StoreAnswering() {
  int mode = mode_->d.highlight;
  // Outside distinctive-ring mode slot 0 is used whatever the list shows.
  int pattern = mode == kDistinctive ? pattern_->d.highlight : 0;
  const AnswerRow& row = kAnswerRows[mode];
  Both([&](FaxConfig&, ManagerConfig& m) {
    auto& p = m.RingPatterns;
    if (mode == kDistinctive) {
      m.DistinctiveRing = 1;
      for (int i = 0; i < 4; ++i) {
        if (i == pattern) continue;
        // The slots not chosen keep just bit 0x08. If that leaves nothing, slot 0 gets flags 4 and
        // any other slot ring number 0. With pattern 1 chosen and flags 7, 0, 0, 0 before, the
        // result is 4, 3, 0, 0; a slot that had bit 0x08 keeps its ring number.
        p[static_cast<size_t>(i)].Flags &= 0x08;
        if (p[static_cast<size_t>(i)].Flags == 0) {
          if (i == 0) p[0].Flags = 4;
          else p[static_cast<size_t>(i)].RingNumber = 0;
        }
      }
      p[static_cast<size_t>(pattern)].Flags = static_cast<uint8_t>((p[static_cast<size_t>(pattern)].Flags & 0x08) | row.flags);
    } else {
      m.DistinctiveRing = 0;
      // Again bit 0x08 survives and the row supplies the rest: flags 0x08 in "mostly voice" mode
      // become 0x0F. Slots 1 to 3 are not touched in this branch.
      p[0].Flags = static_cast<uint8_t>((p[0].Flags & 0x08) | row.flags);
    }
    p[static_cast<size_t>(pattern)].RingNumber = static_cast<uint8_t>(ring_number_);
    m.AnswerModeCode = row.code;
    m.AnswerMode = static_cast<uint8_t>(mode);
    m.RingPattern = static_cast<uint8_t>(pattern);
    m.SpeakerRing = speaker_ring_->d.highlight ? 3 : 1;
    m.AutoAnswer = static_cast<uint8_t>(auto_answer_->d.highlight);
  });
  ring_->d.default_value = mode == kMostlyVoice ? 4 : 1;
}

uint16_t Menus::AcceptHardware() {
  if (!installer_.CheckSoftwareDirectory()) return 0;
  // The four checks run in a fixed order and stop at the first refusal. They are handed over as a
  // function, so Update decides when they run.
  bool ok = eeprom_.Update([this] {
    return checks_.CheckFaxIo(s_.fax_io_choice, false) && checks_.CheckFaxIrq(s_.fax_irq_choice, false) &&
           checks_.CheckModemPort(s_.modem_choice, false) && checks_.CheckScanner(s_.scanner_choice, false);
  });
  // Before the result is looked at, so that after a refusal the lists show what State holds.
  SyncHardware();
  if (!ok) return 0;
  s_.config_changed = true;  // IOADDR= and BoardIoBase follow the board
  return kMenuAccepted;
}

bool Menus::AutomaticFaxIrq() {
  // Tries the lines in the order of the menu list, from IRQ 10 to IRQ 4, and stops before entry 7,
  // "off". A line already recorded for another device is passed over without testing it. The
  // method returns true or throws; it never returns false.
  for (int choice = 0; choice < 7; ++choice) {
    uint16_t use = 0;
    int irq = kFaxIrqs[static_cast<size_t>(FaxIrqCodeOfChoice(choice))];
    // The low byte of each device entry is compared with the IRQ number; entries before kUseModem
    // are not looked at.
    for (int i = kUseModem; i < kDeviceUses; ++i)
      if ((s_.hw.device_use[static_cast<size_t>(i)] & 0xFF) == irq) use = 1;
    if (use) continue;
    if (checks_.CheckFaxIrq(choice, true)) return true;
  }
  ui_.Message("ERROR: NO INTERRUPT LINES AVAILABLE\r\n\nAll interrupt request (IRQ) lines in your machine are being "
              "used.  Since the Telverine faxmodem requires an IRQ, you will have to (1) remove another board and "
              "re-start SETUP or (2) remove the Telverine faxmodem.");
  throw SetupExit{};
}

uint16_t Menus::AcceptFirstTime() {
  if (!installer_.CheckSoftwareDirectory()) return 0;
  Window w{8, 12, 12, 68, ui_.attr().box, ui_.attr().box};
  // The notice is for show only. If its window cannot be opened, the setup goes on without it.
  if (ui_.OpenWindow(w)) {
    ui_.FormatText(w, "SETUP is now analyzing your computer to determine the best settings for your Telverine "
                      "hardware and software.");
    // The PC's timer ticks about 18 times a second, so the notice stays for roughly one second.
    dos_.WaitTicks(18);
    ui_.CloseWindow(w);
  }
  if (s_.fax_irq_choice >= 7) AutomaticFaxIrq();
  // These highlights are set directly, so the items' select routines with their questions do not
  // run. The values need none: LPT1 and LPT3 differ, and the display is the detected one.
  printer_port_->d.highlight = 0;   // LPT1
  completion_->d.highlight = 1;     // a sound at the end of an event
  capture_->d.highlight = 2;        // LPT3
  printer_->d.highlight = first_printer_->d.highlight;
  display_->d.highlight = s_.display_choice;
  Both([](FaxConfig& f, ManagerConfig&) { f.Emulation = 0x99; });
  int mode = first_mode_->d.highlight;
  // Ring number and pattern are reset only when the mode really changes, so a ring chosen earlier
  // for the same mode is kept. A change to mode 1 gives ring 4, to any other mode ring 1.
  if (mode_->d.highlight != mode) {
    mode_->d.highlight = mode;
    pattern_->d.highlight = 0;
    ring_number_ = kAnswerRows[mode].ring;
    SyncPatterns();
  }
  // The four accept steps: answering, standard, pop-up, technical (their conversions).
  Convert(first_);
  AcceptAnswering(false);
  Snapshot(answering_);
  for (Menu* m : {&standard_, &popup_, &technical_}) Convert(*m);
  for (Menu* m : {&answering_, &standard_, &popup_, &technical_}) m->d.accepted = true;
  s_.config_changed = true;
  // The board off 260h (the extended range) and the modem on the first free port.
  if (s_.fax_io_choice >= 8 || kSearchOrder[static_cast<size_t>(s_.fax_io_choice)] == 0x260) {
    for (int choice = 0; choice < 8; ++choice)
      if (checks_.CheckFaxIo(choice, true)) break;
  } else {
    checks_.CheckFaxIo(s_.fax_io_choice, true);
  }
  bool modem = false;
  // Codes 0 to 3 have the same index in both modem lists, so they can be passed as choices. If
  // none is free, the "off" entry is used: 8 in the long list, 6 in the short one.
  for (int code = 0; code < 4 && !modem; ++code) modem = checks_.CheckModemPort(code, true);
  if (!modem) checks_.CheckModemPort(s_.extended_lists ? 8 : 6, true);
  checks_.DeriveMenuValues();
  SyncHardware();
  s_.eeprom_changed = true;
  // No checks are passed along, since each part has just been checked. A failed update only
  // withholds the check mark; the first-time setup still counts as accepted.
  if (eeprom_.Update({})) hardware_.d.accepted = true;
  SyncHardware();
  // The scanner driver offer, as when the scanner is turned on.
  if (!s_.scanner_question_asked && (s_.Byte(kByteScanner) & 7) != kCodeOff) {
    s_.scanner_question_asked = true;
    s_.copy_scanner_driver =
        ui_.AskYesNo("If you have a scanner and you haven't already copied the Kavor Telverine scanner driver, "
                     "SETUP will do it for you automatically.  Do you want SETUP to copy the scanner driver "
                     "software for you?\r\n\n'Y' = yes, 'N' = no\r\n\n") == 'Y';
  }
  return kMenuAccepted;
}

uint16_t Menus::AcceptRegistration() {
  Registration r;
  r.board_model = s_.model();
  r.identification = s_.identification;
  r.name = Padded(reg_name_), r.company = Padded(reg_company_), r.address = Padded(reg_address_);
  r.city = Padded(reg_city_), r.state = Padded(reg_state_), r.zip = Padded(reg_zip_);
  r.country = Padded(reg_country_), r.voice = Padded(reg_voice_), r.fax = Padded(reg_fax_);
  r.purchase = register_.items[9]->d.highlight;
  r.installer = register_.items[10]->d.highlight;
  r.heard = register_.items[11]->d.highlight;
  auto bytes = BuildRegistration(r);
  // Taken from the record, so a send directory edited but not yet accepted is not used.
  std::string dir = s_.fax.SendDirectory.Text();
  // Removes the closing backslash for creating the directory, but leaves a root such as "C:\"
  // whole, which is three characters long. The file path below uses the unshortened text because
  // it needs that backslash.
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  if (!dos_.MakeDirectoryPath(dir)) return 0;
  std::string path = s_.fax.SendDirectory.Text() + "REGISTER.TXT";
  uint16_t h;
  if (!dos_.CreateFile(path, h)) return 0;
  bool ok = dos_.WriteFile(h, "REGISTER.TXT", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The close stands first in the condition so that it runs even after a failed write. Either
  // failure keeps the form open.
  if (!dos_.CloseFile(h, "REGISTER.TXT") || !ok) return 0;
  Snapshot(register_);
  ui_.Message("Thank you for registering your Telverine faxmodem.\r\n\nYour registration is in \xFF\x01.  Send it "
              "with the fax application, as a text file, to the registration number in your phonebook "
              "DEFAULT.PB.",
              {path});
  return kMenuAccepted;
}

// --- single items

uint16_t Menus::CheckDirectory(const std::string& path) {
  // A root such as "C:\" cannot be created and is taken without asking whether it exists.
  if (path.size() == 3 && path[1] == ':') return kMenuAccepted;  // a drive's root
  std::string dir = path;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  uint8_t attr = 0;
  // Bit 0x10 is the DOS directory attribute. A plain file of that name does not pass and leads to
  // the question below. The path is refused only when the user says Y and creating it fails.
  if (dos_.Attributes(dir, attr) == 0 && (attr & 0x10)) return kMenuAccepted;
  // N keeps the name: the directory is made when it is first needed.
  if (ui_.AskYesNo("WARNING: DIRECTORY DOESN'T EXIST.\r\n\n'\xFF\x01' doesn't exist.\r\n\nDo you want SETUP to "
                   "create it for you?\r\n\n'Y' = yes, 'N' = no\r\n\n",
                   {path}) == 'Y' &&
      !dos_.MakeDirectoryPath(dir))
    return 0;
  return kMenuAccepted;
}

void Menus::ViewOriginalSetup() {
  const EepromWords& o = s_.original;
  // Word 0 holds the modem byte in its upper half; word 1 holds the fax byte below and the scanner
  // byte above. In the fax and scanner bytes bits 0 to 2 are a code and bits 3 to 6 the address
  // number: fax byte 0x1A means interrupt code 2 and address entry 3.
  uint8_t modem = static_cast<uint8_t>(o[0] >> 8), fax = static_cast<uint8_t>(o[1]), scan = static_cast<uint8_t>(o[1] >> 8);
  int fax_code = fax & 7, modem_code = modem & 7;
  std::string irq = fax_code == kCodeOff ? "off" : "IRQ " + std::to_string(kFaxIrqs[static_cast<size_t>(fax_code)]);
  // For the modem "off" is bit 0x08 and not a code value. Bit 0x80 of this same byte gives the
  // scanner's DMA channel, used in the scanner text below.
  std::string modem_text = (modem & 0x08) ? "off"
                                          : Hex(ModemBaseOfCode(modem_code), 3) + "h, IRQ " +
                                                std::to_string(ModemIrqOfCode(modem_code));
  std::string scan_text = (scan & 7) == kCodeOff ? "off"
                                                  : Hex(0x200 + 0x20 * ((scan >> 3) & 15), 3) + "h, DMA " +
                                                        ((modem & 0x80) ? "1" : "3");
  ui_.Message("\n Serial number: \xFF\x01\r\n\n Fax I/O Address, Interrupt: \xFF\x01h, \xFF\x01\r\n Total Telverine "
              "faxmodem memory: \xFF\x05k\r\n Modem I/O Address, Interrupt: \xFF\x01\r\n Scanner I/O Address, DMA: "
              "\xFF\x01",
              {s_.identification, Hex(kIoCodeBases[static_cast<size_t>((fax >> 3) & 15)], 3), irq,
               s_.hw.board_memory_kb, modem_text, scan_text});
}

uint16_t Menus::ChooseHotKey() {
  Window w{8, 12, 15, 68, ui_.attr().box, ui_.attr().box};
  for (;;) {
    if (!ui_.OpenWindow(w, " Hotsend hot key ")) return 0;
    ui_.FormatText(w, "The current hot key combination is: \xFF\x01\r\n\nHold Ctrl, Alt or Shift and press the key "
                      "of the new combination.  Enter keeps the current one.",
                   {HotKeyName(hot_scan_, hot_shift_)});
    ui_.BottomLine("Previous = Esc  ");
    uint8_t shift = 0;
    uint16_t key = ui_.ReadKeyWithShift(shift);
    ui_.CloseWindow(w);
    shift &= 0x0F;
    uint8_t scan = KeyScan(key);
    // Enter keeps the old key whatever is held down, but Esc cancels only when pressed alone; with
    // a modifier it can be chosen as the hot key.
    if (scan == kScanEnter || (scan == kScanEsc && shift == 0)) return 0;
    // Scan code 0, F10 and codes without a name in the table are turned down, and the window opens
    // again for another try.
    if (scan == 0 || scan == kScanF10 || scan > kLastScan) {
      ui_.Message("ERROR: INVALID HOT KEY.\r\n\nThe selected hot key combination is invalid.");
      continue;
    }
    // Only the working copy changes; the records follow when the pop-up menu is accepted.
    hot_scan_ = scan;
    hot_shift_ = shift;
    return kMenuAccepted;
  }
}

uint16_t Menus::EditColour(int which) {
  size_t word = static_cast<size_t>(kColourWord[which]);
  int count = kColourCount[which];
  // Brings a stored value into the offered range: 15 in a list of 8 starts on colour 7.
  int colour = colours_value_[word] % count;
  Window w{6, 20, 8 + count, 60, ui_.attr().box, ui_.attr().box};
  if (!ui_.OpenWindow(w, " Colors ")) return 0;
  for (;;) {
    for (int i = 0; i < count; ++i) {
      int row = w.top + 1 + i;
      // Background items show the colour behind the sample text. The others show it as the text
      // colour on the currently chosen background, word 0, so the sample looks as the pair will.
      uint8_t block = static_cast<uint8_t>(which == 0 || which == 4 ? (i << 4) : (i | (colours_value_[0] << 4)));
      ui_.Fill(row, w.left + 2, row, w.left + 7, 0xDB, static_cast<uint8_t>(i & 15));
      ui_.PutText(row, w.left + 9, kColourNames[i], i == colour ? ui_.attr().highlight : w.text_attr, 20);
      ui_.PutText(row, w.left + 30, " Sample ", block, 8);
    }
    ui_.BottomLine("Select = \x18\x19  Done = Enter  Previous = Esc  ");
    uint16_t key = ui_.ReadKey();
    // Adding `count` first keeps the value from going negative: from 0 in a list of 8, up leads to
    // (0 + 8 - 1) % 8 = 7.
    if (key == kKeyUp) colour = (colour + count - 1) % count;
    else if (key == kKeyDown) colour = (colour + 1) % count;
    else if (key == kKeyHome || key == kKeyPgUp) colour = 0;
    else if (key == kKeyEnd || key == kKeyPgDn) colour = count - 1;
    else if (key == kKeyEsc) {
      ui_.CloseWindow(w);
      return 0;
    } else if (key == kKeyEnter || key == kKeyF10) {
      break;
    }
  }
  ui_.CloseWindow(w);
  colours_value_[word] = static_cast<uint16_t>(colour);
  // A single changed colour can turn a ready-made palette into a custom one or complete another,
  // so the palette item is worked out anew.
  PaletteFromColours();
  return kMenuAccepted;
}

void Menus::PaletteFromColours() {
  int p = 0;
  // Compares with the ready-made palettes 1 to 8 and stops at the first match. If none matches, p
  // stays 0 and the current colours become the user's own set, which choosing entry 0 later brings
  // back.
  for (int i = 1; i <= 8 && !p; ++i)
    if (records::kPalettes[static_cast<size_t>(i)].colours == colours_value_) p = i;
  if (!p) user_palette_ = colours_value_;
  if (palette_) palette_->d.highlight = palette_->d.saved_highlight = p;
}

uint16_t Menus::EditEepromRegister(int reg) {
  if (reg < 0 || reg >= static_cast<int>(kEepromWords)) return 0;
  Window w{8, 12, 15, 68, ui_.attr().box, ui_.attr().box};
  if (!ui_.OpenWindow(w, " EEPROM contents ")) return 0;
  ui_.FormatText(w, "\r\nSet (to 1) or reset (to 0) any of the following 16 bits from EEPROM register #\xFF\x05:",
                 {reg});
  ui_.BottomLine("Previous = Esc  ");
  // The register is edited as a text of 16 binary digits, turned back into a word only after the
  // edit is confirmed.
  std::string bits = Bits(s_.eeprom[static_cast<size_t>(reg)], 16);
  bool ok = ui_.EditLine(w.top + 4, w.left + 20, bits, 16, FilterBits);
  ui_.CloseWindow(w);
  if (!ok) return kMenuStay;  // Esc keeps the register
  // Changes the image in State only. The flag set next is what makes ExitDialog write it to the
  // faxmodem.
  s_.eeprom[static_cast<size_t>(reg)] = static_cast<uint16_t>(ParseBits(bits));
  s_.eeprom_changed = true;
  // The menu values have to be derived from the new image before SyncHardware copies them into the
  // lists.
  checks_.DeriveMenuValues();
  SyncHardware();
  return kMenuStay;
}

// --- the loop and its end

void Menus::Run() {
  // A result of 0 or more, removable or not, counts as an existing drive; a negative one as none.
  MenuEngine engine(ui_, [this](char drive) { return dos_.DriveRemovable(static_cast<uint8_t>(drive)) >= 0; });
  Descriptor* current = &main_.d;
  // There is no way out of this loop but the SetupExit exception, thrown by ExitDialog or by
  // AutomaticFaxIrq.
  for (;;) {
    if (!current) {  // Esc on the main menu
      ExitDialog();
      current = &main_.d;
      continue;
    }
    switch (current->kind) {
      case ItemKind::kAction:
      case ItemKind::kHotKeyAction:
        // An action runs once and control goes back to its parent menu. A result of 0 is passed on
        // as if Esc had been pressed.
        if (current->select && current->select(0, *current) == 0) engine.set_last_key(kKeyEsc);
        current = current->parent;
        break;
      case ItemKind::kForm:
        // The form's select routine runs before each display, since the drive must be prepared
        // before the file list can be shown. If it refuses, the form is not shown.
        if (current->select && current->select(0, *current) == 0) {
          engine.set_last_key(kKeyEsc);
          current = current->parent;
        } else {
          engine.Run(current);
        }
        break;
      case ItemKind::kMenu: engine.Run(current); break;
      // Editable items and drives have no screen of their own in this loop, so control returns to
      // the menu that holds them.
      default: current = current->parent; break;
    }
  }
}

void Menus::ExitDialog() {
  if (ui_.AskYesNo("Are you sure you want to exit?\r\n\n'Y' = yes, 'N' = no\r\n\n") != 'Y') return;
  // Reads the address from bits 3 to 6 of the fax byte in the EEPROM image. The board's present
  // address is tested as well, so the warning comes if either of them is 0x260.
  uint16_t base = kIoCodeBases[static_cast<size_t>((s_.Byte(kByteFax) >> 3) & 15)];
  if (s_.hw.board_base == 0x260 || base == 0x260) {
    // On a Micro Channel machine the text is for information and the exit goes on. Elsewhere the
    // user may turn back, and only the answer N does so.
    if (s_.hw.micro_channel) {
      ui_.Message("WARNING: FAX STILL AT I/O ADDRESS 260.\r\n\nThe faxmodem still uses the address it was shipped "
                  "with, where other cards often sit.  Run your computer's reference diskette to give it another "
                  "address.");
    } else if (ui_.AskYesNo("WARNING: TELVERINE FAX STILL AT I/O ADDRESS 260.\r\n\nThe faxmodem still uses the "
                            "address it was shipped with, where other cards often sit.  Choose 'First-time setup', "
                            "or 'Fax I/O address' under 'Set up hardware', to move it.\r\n\nExit anyway?\r\n\n'Y' = "
                            "yes, 'N' = no\r\n\n") == 'N') {
      return;
    }
  }
  if (s_.eeprom_changed) {
    bool updated = eeprom_.Update([this] {
      return checks_.CheckFaxIo(s_.fax_io_choice, false) && checks_.CheckFaxIrq(s_.fax_irq_choice, false) &&
             checks_.CheckModemPort(s_.modem_choice, false) && checks_.CheckScanner(s_.scanner_choice, false);
    });
    SyncHardware();
    // Declined (N to the fax-interrupt-off question, a refused check): back to the menus,
    // with every change kept.
    if (!updated && eeprom_.declined()) return;
    if (!updated && !s_.flag[kOverride]) throw SetupExit{};
  }
  ConfigWriter(ui_, dos_, s_).Write(false);
  throw SetupExit{};
}

}  // namespace setup
