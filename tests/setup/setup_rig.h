// A PC with the board for SETUP's tests: a machine folder with A: (SETUP.EXE, PRINTERS.DAT)
// and C:, the board's store file beside them, a headless console, and power cycles that keep
// the store. `RunParts` runs a body with SETUP's modules (screen, DOS calls, probe, EEPROM,
// checks) on one State inside the PC, as SETUP itself would.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/console/headless.h"
#include "platform/pc/board_setup.h"
#include "platform/pc/pc.h"
#include "setup/checks.h"
#include "setup/dos.h"
#include "setup/eeprom.h"
#include "setup/probe.h"
#include "setup/setup.h"
#include "setup/state.h"
#include "setup/ui.h"

namespace setup_test {

namespace fs = std::filesystem;

inline std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteHost(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// SETUP's modules as the program builds them, for one body.
struct Parts {
  explicit Parts(platform::dos::Process& p)
      : m(p.machine()),
        process(p),
        image(p.image_segment()),
        ui(m),
        dos(m, ui, platform::FarPtr{p.image_segment(), 0x0400}),
        probe(m, dos, p.thunks(), s.hw),
        eeprom(m, ui, dos, s),
        checks(m, ui, probe, s) {
    // As SETUP does: the memory beyond the image goes back to DOS, for the windows.
    platform::Regs r;
    r.set_ah(0x4A);
    r.es = p.psp();
    r.bx = 0x110;
    m.Int(0x21, r);
  }
  platform::Machine& m;
  platform::dos::Process& process;
  uint16_t image;  // the program's image: scratch at 400h, free from 800h
  platform::board::Board* board = nullptr;  // the PC's board, for its test controls
  setup::State s;
  setup::Ui ui;
  setup::DosCalls dos;
  setup::Probe probe;
  setup::Eeprom eeprom;
  setup::Checks checks;
};

struct SetupPc {
  fs::path root;
  platform::PcConfig config;
  platform::BoardSetupConfig board;
  // Declared so that the console goes first, then the board, then the PC.
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<platform::BoardSetup> board_setup;
  std::unique_ptr<platform::console::HeadlessConsole> con;

  SetupPc() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    root = fs::temp_directory_path() / ("telverine-setup-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root);
    WriteHost(root / "A" / "SETUP.EXE", "MZ");
    WriteHost(root / "C" / "T.EXE", "MZ");
    WriteHost(root / "A" / "PRINTERS.DAT", ReadHost(fs::path(TELVERINE_SOURCE) / "setup" / "PRINTERS.DAT"));
    fs::create_directories(root / "C");
    config.root = root;
    config.run_autoexec = false;
    config.date = {1994, 3, 15};
    board.store_path = (root / "board.nv").string();
  }
  ~SetupPc() {
    PowerOff();
    fs::remove_all(root);
  }

  // Power-on: a new PC, its board loaded from the store file.
  void PowerOn() {
    PowerOff();
    pc = std::make_unique<platform::Pc>(config);
    pc->RegisterProgram(setup::SetupProgram());
    pc->RegisterProgram({"T.EXE", 0x100, [this](platform::dos::Process& p) -> uint16_t {
                           Parts parts(p);
                           parts.board = board_setup->board();
                           uint16_t rc = 0;
                           try {
                             if (parts_body) parts_body(parts);
                           } catch (const setup::SetupExit&) {
                             rc = 1;
                           }
                           parts.probe.Unhook();
                           return rc;
                         }});
    board_setup = std::make_unique<platform::BoardSetup>(board);
    board_setup->Register(*pc);
    con = std::make_unique<platform::console::HeadlessConsole>(pc->machine(), pc->bios());
  }
  void PowerOff() {
    con.reset();
    board_setup.reset();
    pc.reset();
  }
  platform::board::Board& the_board() { return *board_setup->board(); }

  int Run(const std::string& line) {
    if (!pc) PowerOn();
    // After the test's own keys, an attended run that reached the main menu is left: Esc,
    // then Y to the exit question and to whatever the exit asks (the 260h warning, the
    // EEPROM update's questions) and Q to the system-file update.
    bool attended = leave_menu && line.starts_with("A:SETUP");
    for (const char* k : {"PIO=", "PIRQ=", "PCOM=", "PSCAN=", "INSTALL"})
      if (line.find(k) != std::string::npos) attended = false;
    leave_steps = 0;
    if (attended) {
      leave_steps = 10;
      con->WhenIdle([this] { con->Press("Esc"); });
      for (const char* k : {"y", "y", "y", "y", "y", "y", "q", "y", "y"})
        con->WhenIdle([this, k] { con->Type(k); });  // Quit leaves the system files alone
    }
    return pc->Run(line);
  }
  // Runs `body` with SETUP's modules as the program T.EXE on C:; 1 when it left through
  // SETUP's fatal end.
  int RunParts(std::function<void(Parts&)> body) {
    parts_body = std::move(body);
    return Run("C:\\T");
  }
  std::function<void(Parts&)> parts_body;
  bool leave_menu = true;  // a test that must see every key asked for turns it off
  size_t leave_steps = 0;  // the steps Run queued to leave the main menu

  // A store file as a board left it: words 0 and 1 with these codes (fax I/O code, fax IRQ
  // code, modem code; scanner off), the rest erased.
  void PresetStore(int io_code, int irq_code, int modem_code) {
    std::string nv(256, '\xFF');
    uint16_t w0 = setup::Reverse16(static_cast<uint16_t>(0xFF | (modem_code << 8)));
    uint16_t w1 = setup::Reverse16(static_cast<uint16_t>((io_code << 3) | irq_code | 0x0700));
    nv[0] = static_cast<char>(w0), nv[1] = static_cast<char>(w0 >> 8);
    nv[2] = static_cast<char>(w1), nv[3] = static_cast<char>(w1 >> 8);
    WriteHost(root / "board.nv", nv);
  }

  std::string Store() const { return ReadHost(root / "board.nv"); }
  // EEPROM word w of the store file as the chip holds it.
  uint16_t StoreWord(size_t w) const {
    std::string s = Store();
    return static_cast<uint16_t>(static_cast<uint8_t>(s.at(2 * w)) |
                                 static_cast<uint8_t>(s.at(2 * w + 1)) << 8);
  }
};

}  // namespace setup_test
