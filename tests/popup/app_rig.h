// Test support for HOTSEND's pop-up application: a drive C: with the real QSERVE (stub
// board), HOTSEND with its own application, the ASCII and DOTEMU overlays, and a console
// script that waits for a text on the screen before it types.
#pragma once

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
#include "records/task_control.h"
#include "tests/popup/rig.h"

namespace dotmatrix {
void dotemu_entry(platform::Machine& m, platform::Regs& r);
void ascii_entry(platform::Machine& m, platform::Regs& r);
}  // namespace dotmatrix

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
  // Runs `then` once the screen shows `text` at a key wait (polls included).
  void When(const std::string& text, std::function<void()> then) {
    con->WhenIdle([this, text, then] {
      if (Shows(text)) then();
      else When(text, then);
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

}  // namespace popup::testing
