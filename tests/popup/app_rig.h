// Test support for HOTSEND's pop-up application: a drive C: with the real QSERVE (stub
// board), HOTSEND with its own application, the ASCII and DOTEMU overlays, and a console
// script that waits for a text on the screen before it types.
#pragma once

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/install.h"
#include "manager/test_fixture.h"
#include "platform/console/headless.h"
#include "popup/app.h"
#include "popup/hotsend.h"
#include "records/fax_config.h"
#include "records/memory_files.h"
#include "records/phonebook.h"
#include "records/task_control.h"
#include "tests/popup/rig.h"

namespace dotmatrix {
void dotemu_entry(platform::Machine& m, platform::Regs& r);
void ascii_entry(platform::Machine& m, platform::Regs& r);
}  // namespace dotmatrix
namespace lzr {
void LzrConvert(platform::Machine& m, platform::Regs& r);
}  // namespace lzr

namespace popup::testing {

struct AppRig : manager::testing::Rig {
  std::unique_ptr<platform::console::HeadlessConsole> con;
  explicit AppRig(std::function<void(records::FaxConfig&)> cfg = nullptr,
                  std::function<void(platform::PcConfig&)> tweak = nullptr)
      : Rig(tweak) {
    Write("FAX\\HOTSEND.EXE", "MZ");
    Write("LETTER.TXT", manager::testing::TextLines(40));
    Write("FAX\\FAX.CFG", FaxConfigBytes([&](records::FaxConfig& c) {
            c.Emulation = 0;
            c.SenderName.Assign("Office");
            if (cfg) cfg(c);
          }));
    std::filesystem::copy_file(ASCII_OVL, root / "C" / "FAX" / "ASCII.OVL");
    std::filesystem::copy_file(DOTEMU_OVL, root / "C" / "FAX" / "DOTEMU.OVL");
    pc->RegisterProgram(manager::QserveProgram(nullptr, nullptr));
    pc->RegisterProgram(HotsendProgram());
    pc->dos().RegisterOverlay("ascii.ovl", &dotmatrix::ascii_entry);
    pc->dos().RegisterOverlay("dotemu.ovl", &dotmatrix::dotemu_entry);
    con = std::make_unique<platform::console::HeadlessConsole>(pc->machine(), pc->bios());
  }
#ifdef LZR_OVL
  // The LaserJet overlay and its fonts directory in C:\FAX, before Install looks for them.
  void AddLaser() {
    namespace fs = std::filesystem;
    fs::path fax = root / "C" / "FAX";
    fs::copy_file(LZR_OVL, fax / "LZR.OVL");
    fs::create_directories(fax / "LZRFONTS");
    for (const auto& e : fs::directory_iterator(LZR_FONTS_DIR)) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      fs::copy_file(e.path(), fax / "LZRFONTS" / name);
    }
    pc->dos().RegisterOverlay("lzr.ovl", &lzr::LzrConvert);
  }
#endif
  int Install(const std::string& args = "/LPT1") {
    EXPECT_EQ(pc->Run("C:\\FAX\\QSERVE"), 0);
    return pc->Run("C:\\FAX\\HOTSEND " + args);
  }
  std::string Screen() const {
    platform::console::Screen s = con->screen();
    std::string out;
    for (int r = 0; r < s.rows; ++r) out += s.RowText(r) + "\n";
    return out;
  }
  bool Shows(const std::string& text) const { return Screen().find(text) != std::string::npos; }
  // Runs `then` once the screen shows `text` at a key wait (polls included). A text that
  // never comes fails the test with the screen, and ESC and EXIT unwind the run.
  void When(const std::string& text, std::function<void()> then, platform::VirtualTime until = 0) {
    if (!until) until = pc->machine().Now() + 120 * platform::kSecond;
    con->WhenIdle([this, text, then, until] {
      if (Shows(text)) return then();
      if (pc->machine().Now() < until) return When(text, then, until);
      ADD_FAILURE() << "never shown: " << text << "\n" << Screen();
      for (int i = 0; i < 6; ++i) con->Press("Esc");
      con->Type("EXIT\r");
    });
  }
  // The pop-up's addressing form opened with Alt+S and F4, `file` typed as the fax's file
  // when given, and the phonebook picker opened with F9; `then` runs at the picker.
  void OpenPicker(const std::string& file, std::function<void()> then) {
    con->WhenIdle([this] { con->Press("Alt+S"); });
    When("Prepare new fax=", [this, file, then] {
      con->Press("F4");
      When("HOTSEND hot key pressed", [this, file, then] {
        if (!file.empty()) {
          con->Press("Alt+I");
          con->Type(file);
        }
        con->Press("F9");
        When("Select/deselect=", then);
      });
    });
  }
  // The picker and the form left with Esc, and the shell left.
  void LeavePickerAndExit() {
    con->Press("Esc");
    When("Send fax=", [this] {
      con->Press("Esc");
      con->WhenIdle([this] { con->Type("EXIT\r"); });
    });
  }
  // The picker's choice taken to the form (its screen into `form`) and submitted; the group
  // control file QSERVE holds (or the one left for it) goes into `group_file`, and `queued`
  // runs at the completion notice before the shell is left.
  void SubmitSelection(std::string& form, std::string& group_file, std::function<void()> queued = {}) {
    con->Press("F10");
    When("NAMES SELECTED FROM PHONEBOOK", [this, &form, &group_file, queued] {
      form = Screen();
      group_file.clear();
      con->Press("F10");
      When("Fax submission is complete.", [this, &group_file, queued] {
        if (queued) queued();
        for (const std::string& n : QueueFiles(".GCF")) group_file = Read("FAX\\QUEUE\\" + n);
        if (group_file.empty()) group_file = Read("FAX\\KPGCF1.TMP");
        con->Press("Enter");
        con->WhenIdle([this] { con->Type("EXIT\r"); });
      });
    });
  }
  // The cancel question answered Yes, the notice taken, and the shell left; `program_key`
  // first answers the interrupted program's own prompt.
  void CancelFaxAndExit(bool program_key = false) {
    When("Do you really want to cancel this fax?", [this, program_key] {
      con->Press("Enter");
      When("HOTSEND has canceled your fax.", [this, program_key] {
        con->Press("Enter");
        con->WhenIdle([this, program_key] {
          if (!program_key) return con->Type("EXIT\r");
          con->Press("Enter");
          con->WhenIdle([this] { con->Type("EXIT\r"); });
        });
      });
    });
  }
  // The control files QSERVE queued or runs now, whole.
  std::vector<std::string> QueuedTasks() const {
    std::vector<std::string> out;
    for (const char* ext : {".TSK", ".CVT"})
      for (const std::string& n : QueueFiles(ext)) out.push_back(Read("FAX\\QUEUE\\" + n));
    return out;
  }
  std::vector<std::string> Faults() const {
    std::vector<std::string> out;
    for (const auto& f : pc->machine().faults()) out.push_back(f.what);
    return out;
  }
};

inline std::string HeaderText(const std::string& file, size_t at, size_t width) {
  std::string s = file.substr(at, width);
  return s.substr(0, s.find('\0'));
}

// A phonebook built in memory, indexed in the fax program's order, closed and put in the
// rig's FAX folder as NAME.PB and NAME.IDX.
inline void InstallPhonebook(AppRig& rig, records::testing::MemoryFiles& files, records::PhonebookStore& store,
                             const std::string& name) {
  std::vector<std::array<uint8_t, records::pb::kListEntrySize>> list;
  auto up = [](uint8_t c) { return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  ASSERT_EQ(store.BuildPhonebookList(list, false, up), 0);
  ASSERT_EQ(store.WritePhonebookIndex(list), 0);
  store.ClosePhonebook();
  for (const std::string& n : {name + ".PB", name + ".IDX"}) {
    const auto& b = files.files.at(n);
    rig.Write("FAX\\" + n, std::string(b.begin(), b.end()));
  }
}

// OFFICE.PB and its index: Brown, Jones, Smith; Sales = Smith + Jones, Staff = Jones + Brown.
inline void WritePhonebook(AppRig& rig) {
  records::testing::MemoryFiles files;
  records::PhonebookStore store(files);
  ASSERT_EQ(store.CreatePhonebook("OFFICE.PB"), 0);
  auto person = [&](const char* name, const char* phone) {
    records::PhonebookEntry e;
    store.ReadPhonebookRecord(records::pb::kNewIndividual, e);
    e.set_name(name);
    e.set_phone(phone);
    EXPECT_EQ(store.AddPhonebookRecord(e), 0);
    return e.id();
  };
  int brown = person("Brown", "555 3000"), jones = person("Jones", "555 2000"),
      smith = person("Smith", "555 1000");
  auto group = [&](const char* name, std::vector<int> members) {
    records::PhonebookEntry g;
    store.ReadPhonebookRecord(records::pb::kNewGroup, g);
    g.set_name(name);
    EXPECT_EQ(store.AddPhonebookRecord(g), 0);
    for (int m : members) EXPECT_EQ(store.SetGroupMember(g.id(), m, true), 0);
  };
  group("Sales", {smith, jones});
  group("Staff", {jones, brown});
  InstallPhonebook(rig, files, store, "OFFICE");
}

}  // namespace popup::testing
