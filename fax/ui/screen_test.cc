// The screen library on the adapters it meets: rows from the EGA/VGA BIOS, one blanking per
// write on a CGA, one FFh update per write under a multitasker, boxes and saved rectangles.
#include "fax/ui/screen.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/bios/bios.h"

namespace fax::ui {
namespace {

using namespace platform;

struct ScreenTest : ::testing::Test {
  std::unique_ptr<Scheduler> sched;
  std::unique_ptr<Machine> m;
  std::unique_ptr<Bios> bios;
  void Boot(Adapter a, bool multitasker = false, uint8_t mode = 3) {
    bios.reset();
    m.reset();
    sched = std::make_unique<Scheduler>();
    m = std::make_unique<Machine>(sched->Add("pc"));
    BiosConfig cfg;
    cfg.video.adapter = a;
    cfg.video.multitasker = multitasker;
    cfg.video.initial_mode = mode;
    bios = std::make_unique<Bios>(*m, cfg);
    bios->Install();
  }
  int CgaModeWrites() {
    int n = 0;
    for (const PortWrite& w : bios->video().port_log()) n += w.port == 0x3D8;
    return n;
  }
};

TEST_F(ScreenTest, RowsComeFromTheEgaBiosAndDefaultTo25) {
  Boot(Adapter::kVga);
  ScreenLib s(*m);
  EXPECT_EQ(s.ScrInit(1), 25);
  Regs r;
  r.ax = 0x1112;  // 8x8 font: 50 rows
  m->Int(0x10, r);
  EXPECT_EQ(s.ScrInit(1), 50);
  EXPECT_FALSE(s.snow_on());
  Boot(Adapter::kMda, false, 7);
  ScreenLib mono(*m);
  EXPECT_EQ(mono.ScrInit(1), 25);
  EXPECT_EQ(mono.description().segment, 0xB000);
}

TEST_F(ScreenTest, EveryCgaWriteIsOneBlankingPair) {
  Boot(Adapter::kCga);
  ScreenLib s(*m);
  s.ScrInit(1);
  ASSERT_TRUE(s.snow_on());
  bios->video().ClearLogs();
  s.ScrSetColor(0x1E);
  s.ScrPutString("a whole string", 3, 4);
  s.ScrDrawBox(5, 5, 4, 10, -2, ' ');
  const auto& log = bios->video().port_log();
  ASSERT_EQ(CgaModeWrites(), 4);
  EXPECT_EQ(log[0].value & 0x08, 0);  // blanked
  EXPECT_EQ(log[1].value, 0x29);      // back on
  // Clearing the flag does not stop the handling; it keeps a later target from starting it.
  s.ScrSetSnowFlag(0);
  EXPECT_TRUE(s.snow_on());
  s.ScrSnowOff();
  s.ScrSelectTarget(0);
  EXPECT_FALSE(s.snow_on());
}

TEST_F(ScreenTest, ShadowBufferGetsOneUpdatePerWriteWithItsCells) {
  Boot(Adapter::kVga, true);
  ScreenLib s(*m);
  s.ScrInit(1);
  ASSERT_GE(s.description().shadow_mode, 1);
  bios->video().ClearLogs();
  s.ScrPutString("hello", 0, 0);
  s.ScrDrawBox(2, 0, 3, 6, -1, ' ');
  const auto& log = bios->video().shadow_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cells, 5);
  // The box spans rows 2-4, columns 0-5: from its first to its last cell.
  EXPECT_EQ(log[1].cells, 2 * 80 + 6);
  // Deferred: nothing until the flush, then one update over the whole range.
  s.ScrInit(0);
  bios->video().ClearLogs();
  s.ScrPutString("a", 1, 0);
  s.ScrPutString("b", 1, 10);
  EXPECT_TRUE(bios->video().shadow_log().empty());
  s.ScrFlushShadow();
  ASSERT_EQ(bios->video().shadow_log().size(), 1u);
  EXPECT_EQ(bios->video().shadow_log()[0].cells, 11);
}

TEST_F(ScreenTest, BoxesStringsAndSavedRectangles) {
  Boot(Adapter::kVga);
  ScreenLib s(*m);
  s.ScrInit(1);
  s.ScrSetColor(0x07);
  s.ScrPutString("inside", 3, 3);
  s.ScrDrawBox(2, 2, 3, 10, -1, 0);  // fill 0 keeps the text
  EXPECT_EQ(s.CellAt(2, 2) & 0xFF, 0xDA);
  EXPECT_EQ(s.CellAt(4, 11) & 0xFF, 0xD9);
  EXPECT_EQ(s.CellAt(3, 3) & 0xFF, 'i');
  std::vector<uint8_t> saved(3 * 10 * 2);
  s.ScrSaveRect(2, 2, 3, 10, saved);
  s.ScrDrawBox(2, 2, 3, 10, -2, ' ');
  EXPECT_EQ(s.CellAt(3, 3) & 0xFF, ' ');
  s.ScrRestoreRect(2, 2, 3, 10, saved);
  EXPECT_EQ(s.CellAt(3, 3) & 0xFF, 'i');
  // The last column runs on into the next row.
  s.ScrPutString("xy", 6, 79);
  EXPECT_EQ(s.CellAt(7, 0) & 0xFF, 'y');
  s.ScrPaintAttribute(2, 6, 79, 0x4F);
  EXPECT_EQ(s.CellAt(7, 0) >> 8, 0x4F);
}

}  // namespace
}  // namespace fax::ui
