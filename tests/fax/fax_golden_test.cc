// FAX beside the real QSERVE, its fixed screens as golden snapshots (text and attributes):
// the version screen, the main menu, the help window and a message box, on an 80x25 and an
// 80x50 VGA, in mode 7 on an MDA, for the fax-only board and on code page 850. Set
// TELVERINE_UPDATE_GOLDEN=1 to write the files anew after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fax/fax.h"
#include "fax/fax_state.h"
#include "platform/console/headless.h"
#include "records/fax_config.h"
#include "tests/support/golden_file.h"
#include "tests/manager/qserve_rig.h"

namespace {

namespace fs = std::filesystem;
using manager::testing::QserveRig;
using platform::console::HeadlessConsole;
using platform::console::Snapshot;

struct Setting {
  const char* name;
  platform::Adapter adapter;
  uint8_t mode, rows;
  uint16_t code_page;
  uint8_t board_model;
};

struct Shots {
  std::string version, menu, help, box;
};

Shots Take(const Setting& s) {
  QserveRig rig([&](platform::PcConfig& c) {
    c.video.adapter = s.adapter;
    c.video.initial_mode = s.mode;
    c.rows = s.rows;
    c.country.code_page = s.code_page;
  });
  records::ManagerConfig mc = records::DefaultManagerConfig();
  mc.BoardModel = s.board_model;
  rig.WriteConfig(mc);
  rig.pc->RegisterProgram(fax::FaxProgram());
  rig.Write("FAX\\FAX.EXE", "MZ");
  for (const auto& e : fs::directory_iterator(TELVERINE_FAX_FILES))
    if (e.path().extension() == ".HLP") fs::copy_file(e.path(), rig.Host("FAX\\" + e.path().filename().string()));
  auto cfg = records::SerializeRecord(records::DefaultFaxConfig());
  rig.Write("FAX\\FAX.CFG", std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rig.Install(), 0) << s.name;
  HeadlessConsole con(rig.pc->machine(), rig.pc->bios());
  Shots out;
  con.WhenIdle([&] {
    out.version = Snapshot(con.screen());
    con.Type(" ");
  });
  con.WhenIdle([&] {
    out.menu = Snapshot(con.screen());
    con.Press("F1");
  });
  con.WhenIdle([&] {
    out.help = Snapshot(con.screen());
    con.Press("Esc");
  });
  con.WhenIdle([&] { con.Type("q"); });
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\FAX"), 0) << s.name;
  // A restart file cut short is named in a message box.
  fax::SendState state;
  std::vector<uint8_t> image = fax::SaveToImage(state);
  rig.Write("MFATEMP.TMP", std::string(image.begin(), image.begin() + 10));
  con.WhenIdle([&] {
    out.box = Snapshot(con.screen());
    con.Type(" ");
  });
  con.WhenIdle([&] { con.Type("q"); });
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\FAX -r"), 0) << s.name;
  return out;
}

TEST(FaxGolden, FixedScreensOnEveryAdapterModelAndCodePage) {
  const Setting settings[] = {
      {"vga25", platform::Adapter::kVga, 3, 25, 437, 0},
      {"vga50", platform::Adapter::kVga, 3, 50, 437, 0},
      {"mda", platform::Adapter::kMda, 7, 25, 437, 0},
      {"faxonly", platform::Adapter::kVga, 3, 25, 437, 4},
      {"cp850", platform::Adapter::kVga, 3, 25, 850, 0},
  };
  for (const Setting& s : settings) {
    Shots shots = Take(s);
    telverine_test::CompareGolden(TELVERINE_FAX_GOLDEN, std::string(s.name) + "_version", shots.version);
    telverine_test::CompareGolden(TELVERINE_FAX_GOLDEN, std::string(s.name) + "_menu", shots.menu);
    telverine_test::CompareGolden(TELVERINE_FAX_GOLDEN, std::string(s.name) + "_help", shots.help);
    telverine_test::CompareGolden(TELVERINE_FAX_GOLDEN, std::string(s.name) + "_box", shots.box);
  }
}

}  // namespace
