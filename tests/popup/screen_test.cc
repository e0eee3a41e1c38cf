// HOTSEND's screen state around a pop-up, per adapter and video mode: the foreground draws
// in its mode, sets its palette, cursor and page, and after one pop-up (which runs in text
// mode) finds them as they were. The mouse driver's state and a PS/2 handler the foreground
// registered come through too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;
using platform::Adapter;

struct ScreenCase {
  const char* name;
  Adapter adapter;
  uint8_t mode;      // FFh: Hercules graphics
  uint8_t page = 0;  // Hercules graphics page
};

void Int10(platform::Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx;
  m.Int(0x10, r);
}

// The foreground's screen: its mode, a pattern over every plane or the whole video buffer,
// its palette and cursor.
void DrawScreen(Process& p, const ScreenCase& c) {
  platform::Machine& m = p.machine();
  auto pattern = [](uint32_t i, int plane) { return static_cast<uint8_t>(i * 13 + plane * 71 + (i >> 8)); };
  if (c.mode == 0xFF) {
    m.Out8(0x3BF, 0x03);
    m.Out8(0x3B8, c.page ? 0x8A : 0x0A);
    m.mem().Write8(FarPtr{0x40, 0x65}, c.page ? 0x8A : 0x0A);
    for (uint32_t i = 0; i < 0x10000; ++i) m.mem().Write8(0xB0000 + i, pattern(i, 0));
    return;
  }
  Int10(m, c.mode);
  bool planar = c.mode >= 0x0D && c.mode != 0x13;
  if (planar) {
    for (int plane = 0; plane < 4; ++plane) {
      m.Out8(0x3C4, 2);
      m.Out8(0x3C5, static_cast<uint8_t>(1 << plane));
      for (uint32_t i = 0; i < 0x10000; ++i) m.mem().Write8(0xA0000 + i, pattern(i, plane));
    }
    m.Out8(0x3C5, 0x0F);
  } else if (c.mode == 0x13) {
    for (uint32_t i = 0; i < 0x10000; ++i) m.mem().Write8(0xA0000 + i, pattern(i, 0));
  } else {
    uint32_t base = c.mode == 7 ? 0xB0000 : 0xB8000;
    for (uint32_t i = 0; i < 0x4000; ++i) m.mem().Write8(base + i, pattern(i, 0));
  }
  if (c.adapter >= Adapter::kEga && c.mode != 7) {
    uint8_t pal[17];
    for (int i = 0; i < 16; ++i) pal[i] = static_cast<uint8_t>(63 - i * 3);
    pal[16] = 5;
    m.mem().Write(FarPtr{p.image_segment(), 0x380}, pal);
    Regs r;
    r.ax = 0x1002;
    r.es = p.image_segment();
    r.dx = 0x380;
    m.Int(0x10, r);
    Int10(m, 0x1000, 0x2A07);  // register 7 := 2Ah
  } else if (c.mode == 4 || c.mode == 6) {
    Int10(m, 0x0B00, 0x0009);  // background (foreground colour in mode 6) blue
    if (c.mode == 4) Int10(m, 0x0B00, 0x0100);  // palette 0
  }
  if (c.mode <= 3 || c.mode == 7) {
    Int10(m, 0x0200, 0, 0, 0x0C21);
    Int10(m, 0x0100, 0, 0x0507);
  }
}

class ScreenTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTest, ThePopupGivesTheScreenBack) {
  const ScreenCase& c = GetParam();
  HotsendRig rig([&c](platform::PcConfig& pc) {
    pc.video.adapter = c.adapter;
    pc.video.initial_mode = c.adapter <= Adapter::kHercules ? 7 : 3;
  });
  rig.fg.setup = [&c](Process& p) { DrawScreen(p, c); };
  ASSERT_EQ(rig.Install(), 0);
  platform::console::HeadlessConsole con(rig.pc->machine(), rig.pc->bios());
  HotKeyScript script{con, rig.pc->machine(), rig.calls, 1};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  ASSERT_EQ(rig.calls.modes.size(), 1u);
  EXPECT_TRUE(rig.calls.modes[0] == 3 || rig.calls.modes[0] == 7) << int(rig.calls.modes[0]);
  if (c.adapter >= Adapter::kEga && c.mode >= 0x0D && c.mode != 0x13) {
    // The adapter's text buffer is planes 0 and 1, compared as planes; the model keeps a
    // separate B800h buffer that no program sees in these modes.
    for (Snapshot* s : {&rig.fg.before, &rig.fg.after})
      std::fill(s->video_memory.begin() + 0x18000, s->video_memory.end(), 0);
  }
  EXPECT_EQ(Diff(rig.fg.before, rig.fg.after), std::vector<std::string>{});
  if (c.mode == 0xFF) {
    // The card shows the program's graphics page again.
    uint8_t last = 0;
    for (const auto& w : rig.pc->bios().video().port_log())
      if (w.port == 0x3B8) last = w.value;
    EXPECT_EQ(last, c.page ? 0x8A : 0x0A);
  }
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScreenTest,
    ::testing::Values(ScreenCase{"Vga3", Adapter::kVga, 0x03}, ScreenCase{"Vga4", Adapter::kVga, 0x04},
                      ScreenCase{"Vga6", Adapter::kVga, 0x06}, ScreenCase{"Vga0D", Adapter::kVga, 0x0D},
                      ScreenCase{"Vga0E", Adapter::kVga, 0x0E}, ScreenCase{"Vga10", Adapter::kVga, 0x10},
                      ScreenCase{"Vga12", Adapter::kVga, 0x12}, ScreenCase{"Vga13", Adapter::kVga, 0x13},
                      ScreenCase{"Ega3", Adapter::kEga, 0x03}, ScreenCase{"Ega10", Adapter::kEga, 0x10},
                      ScreenCase{"Ega0E", Adapter::kEga, 0x0E}, ScreenCase{"Cga4", Adapter::kCga, 0x04},
                      ScreenCase{"Cga6", Adapter::kCga, 0x06}, ScreenCase{"Cga3", Adapter::kCga, 0x03},
                      ScreenCase{"Mda7", Adapter::kMda, 0x07}, ScreenCase{"Hercules7", Adapter::kHercules, 0x07},
                      ScreenCase{"HerculesPage0", Adapter::kHercules, 0xFF, 0},
                      ScreenCase{"HerculesPage1", Adapter::kHercules, 0xFF, 1}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

// Mouse moves during the pop-up reach neither the foreground's PS/2 handler nor its driver
// state; after the pop-up both are the foreground's again.
TEST(Screen, MouseStateAndPs2HandlerAreTheForegrounds) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  int handler_calls = 0;
  bool called_in_popup = false;
  rig.fg.setup = [&](Process& p) {
    platform::ThunkArea area{FarPtr{p.image_segment(), 0x100}, 0x100, 0};
    FarPtr h = m.AllocThunk(area, [&](Regs&) { ++handler_calls; }, "foreground ps2 handler");
    Regs r;
    r.ax = 0xC207;
    r.es = h.seg;
    r.bx = h.off;
    m.Int(0x15, r);
    r = {};
    r.ax = 0xC200;
    r.bx = 0x0100;
    m.Int(0x15, r);
    r = {};
    r.ax = 0x0000;
    m.Int(0x33, r);
    r = {};
    r.ax = 0x0004;  // the pointer at (120, 64)
    r.cx = 120;
    r.dx = 64;
    m.Int(0x33, r);
  };
  int handler_after_popup = -1;
  Regs mouse_after;
  rig.fg.after_wait = [&](Process&) {
    mouse_after.ax = 0x0003;
    m.Int(0x33, mouse_after);
    int before = handler_calls;
    rig.pc->bios().mouse().Report(130, 70, 0x00);
    platform::VirtualTime end = m.Now() + 50 * platform::kMillisecond;
    while (m.Now() < end) m.Yield(platform::kMillisecond);
    handler_after_popup = handler_calls - before;
    Regs r;
    r.ax = 0xC200;  // off, and the handler unregistered, before the program's memory goes
    m.Int(0x15, r);
    r = {};
    r.ax = 0xC207;
    m.Int(0x15, r);
  };
  rig.calls.during = [&](platform::Machine& mm) {
    int before = handler_calls;
    rig.pc->bios().mouse().Report(300, 150, 0x01);
    platform::VirtualTime end = mm.Now() + 50 * platform::kMillisecond;
    while (mm.Now() < end) mm.Yield(platform::kMillisecond);
    rig.pc->bios().mouse().Report(300, 150, 0x00);
    end = mm.Now() + 50 * platform::kMillisecond;
    while (mm.Now() < end) mm.Yield(platform::kMillisecond);
    called_in_popup = handler_calls != before;
  };
  ASSERT_EQ(rig.Install(), 0);
  platform::console::HeadlessConsole con(m, rig.pc->bios());
  HotKeyScript script{con, m, rig.calls, 1};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  ASSERT_EQ(rig.calls.codes.size(), 1u);
  EXPECT_FALSE(called_in_popup);
  EXPECT_EQ(mouse_after.cx, 120);
  EXPECT_EQ(mouse_after.dx, 64);
  EXPECT_EQ(mouse_after.bx, 0);
  EXPECT_EQ(handler_after_popup, 1);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
