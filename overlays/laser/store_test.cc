// The page image store over each of its media gives the same page; a swap disk that fills
// up mid-page ends the job with the disk-full code and no output.
#include <gtest/gtest.h>

#include "overlays/laser/dcx_read.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/page.h"
#include "overlays/laser/test_pc.h"

namespace lzr_test {
namespace {

// Marks on rows far apart (frames swap back and forth), across frame borders, at the last
// row of the page and in the corners.
std::string Pattern() {
  std::string pcl = "\033E\033&l3A\033&l0L";  // Legal: all 18 frames
  for (int i = 0; i < 6; ++i) {
    pcl += "\033*p" + std::to_string(30 * i) + "x" + std::to_string(150 + i) + "Y\033*c90a3b0P";
    pcl += "\033*p" + std::to_string(900 - 30 * i) + "x" + std::to_string(4040 - i) +
           "Y\033*c60a9b0P";
  }
  pcl += "\033*p0x225Y\033*c2400a6b30g2P";  // shading over the frame 0/1 border
  pcl += "\033*p0x4050Y\033*c1500a12b0P";    // down to the page's last row
  pcl += "\033*p0x0Y\033*p-60x-102Y\033*c150a150b0P";  // the top left corner
  pcl += "\033*p2400x300Y\033*c300a6b0P";                  // clipped at the right edge
  pcl += "\f";
  return pcl;
}

struct StoreCase {
  const char* name;
  std::vector<std::string> switches;
  bool ems, xms, umb, hma;
  uint16_t medium;
};

std::string Tag(const char* name) {
  std::string t = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return t + "-" + name;
}

std::string RunWith(const StoreCase& c, const std::string& pcl, lzr::JobResult& res,
                    std::optional<uint64_t> free_bytes = std::nullopt) {
  platform::PcConfig config;
  config.ems.installed = c.ems;
  config.xms.installed = c.xms;
  config.xms.hma = c.hma;
  if (c.umb) config.xms.umbs = {{0xC800, 0x1000}};
  LzrPc t(Tag(c.name), config);
  if (free_bytes) t.pc->fs().SetFreeBytes('C', free_bytes);
  t.Write("IN.PCL", pcl);
  t.RunInProgram([&](lzr::Host& host) {
    std::vector<std::string> argv = {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    res = lzr::KMTfaxProcess(host, argv, {});
  });
  EXPECT_FALSE(t.Exists("KMTFAX.SWP")) << c.name;
  return t.Exists("OUT.DCX") ? t.Read("OUT.DCX") : std::string();
}

const StoreCase kStores[] = {
    {"ems", {}, true, true, true, true, lzr::kPageEms},
    {"xms in upper memory", {"-e-"}, true, true, true, true, lzr::kPageXms | lzr::kPageUmb},
    {"xms in high memory", {"-e-"}, true, true, false, true, lzr::kPageXms | lzr::kPageHma},
    {"xms in the arena", {}, false, true, false, false, lzr::kPageXms},
    {"swap file", {"-e-", "-x-"}, true, true, true, true, 0},
    {"swap file, no drivers", {}, false, false, false, false, 0},
};

TEST(PageStore, EveryMediumGivesTheSamePage) {
  std::string reference;
  for (const StoreCase& c : kStores) {
    lzr::JobResult res;
    std::string dcx = RunWith(c, Pattern(), res);
    ASSERT_EQ(res.exit_code, 0) << c.name;
    EXPECT_EQ(res.medium, c.medium) << c.name;
    ASSERT_FALSE(dcx.empty()) << c.name;
    if (reference.empty()) {
      reference = dcx;
      std::vector<Bitmap> pages = ReadDcx(dcx);
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0].height, 2772);
      EXPECT_TRUE(pages[0].Black(0, 0));        // the clipped square
      EXPECT_TRUE(pages[0].Black(40, 2771));    // the last row
      EXPECT_TRUE(pages[0].Black(1679, 268));     // clipped, not wrapped
      EXPECT_FALSE(pages[0].Black(0, 269));
    }
    EXPECT_TRUE(dcx == reference) << c.name;
  }
}

TEST(PageStore, SwapDiskFullMidPageFailsWithoutOutput) {
  lzr::JobResult res;
  // Room for the output's start and two frames of the swap file, not for the rest.
  std::string dcx = RunWith({"full", {"-e-", "-x-"}, false, false, false, false, 0}, Pattern(), res,
                            100000);
  EXPECT_EQ(res.exit_code, 68);
  EXPECT_TRUE(dcx.empty());
}

TEST(PageStore, OnlyEmsAllowedButNoneThereFails) {
  lzr::JobResult res;
  std::string dcx = RunWith({"none", {"-e+"}, false, true, false, false, 0}, Pattern(), res);
  EXPECT_EQ(res.exit_code, 60);
  EXPECT_EQ(res.word7, 1);
  EXPECT_TRUE(dcx.empty());
}

}  // namespace
}  // namespace lzr_test

namespace lzr_test {
namespace {

// Too little arena fails with the code of the first object that cannot get its memory, and
// leaves nothing behind; a modest one converts.
TEST(PageStore, SmallArenasFailCleanly) {
  struct Case {
    uint16_t paragraphs;
    bool xms_only;
    uint16_t exit_code;
  };
  const Case cases[] = {
      {0x0004, false, 10},   // not even the Menu
      {0x0060, false, 14},   // no soft-font store
      {0x0400, true, 60},    // no window buffer for the XMS store in the arena
      {0x0400, false, 21},   // EMS needs no window buffer, but the typefaces need pools
      {0x2000, false, 0},
      {0x2800, true, 0},
  };
  for (const Case& c : cases) {
    platform::PcConfig config;
    config.ems.installed = !c.xms_only;
    config.xms.hma = false;
    LzrPc t(Tag("arena") + std::to_string(c.paragraphs), config);
    t.Write("IN.PCL", Pattern());
    lzr::JobResult res;
    t.RunInProgram(
        [&](lzr::Host& host) {
          res = lzr::KMTfaxProcess(host, {"C:\\f", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"}, {});
        },
        c.paragraphs);
    EXPECT_EQ(res.exit_code, c.exit_code) << c.paragraphs;
    EXPECT_EQ(t.Exists("OUT.DCX"), c.exit_code == 0) << c.paragraphs;
    EXPECT_FALSE(t.Exists("KMTFAX.SWP"));
  }
}

}  // namespace
}  // namespace lzr_test
