// CGIF interface over the shipped library: calling order, pools, the cache, widths,
// segments and the error codes a host sees.
#include "overlays/laser/cgif/cgif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/mem.h"
#include "overlays/laser/cgif/makechar.h"
#include "overlays/laser/cgif/raster.h"
#include "overlays/laser/cgif/render.h"
#include "tests/support/drive_root.h"

namespace cgif {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kR8 = SymbolSetNumber('R', '8');
constexpr int32_t kSerif = 92500;

// Without TELVERINE_SOURCE_DIR the path becomes ./fonts, so the tests then depend on being run
// from the source root.
std::string Fonts() {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  return std::string(src ? src : ".") + "/fonts";
}

// Pool 0 holds the character cache and pool 1 the index and work buffers. The arrays are static
// because the scaler goes on using lent blocks across calls, and every test lends the same memory
// again after a fresh CGIFinit.
alignas(8) uint8_t pool0[0xFFFF], pool1[0xFFFF];

// CGIFinit and CGIFconfig for a fonts folder.
uint16_t Configure(const std::string& dir, uint16_t alignment = 1) {
  CgifConfig cfg;
  cfg.row_alignment = alignment;
  std::snprintf(cfg.bulletPath, sizeof cfg.bulletPath, "%s", dir.c_str());
  std::snprintf(cfg.typePath, sizeof cfg.typePath, "%s", dir.c_str());
  EXPECT_EQ(CGIFinit(), 0);
  EXPECT_EQ(CGIFinitstate, kStateLoaded | kStateNoIndex | kStateNoCache);
  return CGIFconfig(&cfg);
}

// Starts the scaler by hand with pools of the given sizes (0: not funded).
uint16_t Start(const std::string& dir, uint32_t size0, uint32_t size1, uint16_t alignment = 1) {
  // Each step runs only while r is 0, so the result is the code of the first step that failed. A
  // pool of size 0 is skipped without an error here; its absence shows only when CGIFenter needs
  // the memory.
  uint16_t r = Configure(dir, alignment);
  uint16_t slot;
  if (!r && size0) r = CGIFfund(0, pool0, size0, &slot);
  if (!r && size1) r = CGIFfund(1, pool1, size1, &slot);
  if (!r) r = CGIFenter();
  return r;
}

uint16_t Font(int32_t typeface, int points, uint16_t symset = kR8) {
  uint8_t ctx[48];
  // The context takes the size in eighths of a point, so 12 points become 96; 200 is the
  // resolution in dpi, and the two flags ask for neither bold nor italic.
  CGIFcontext(HostContext(typeface, points * 8, 200, symset, false, false), ctx);
  return CGIFfont(ctx);
}

// TearDown runs even when an ASSERT has left the test early, so neither an entered scaler nor
// replaced file operations reach the next test.
class Cgif : public ::testing::Test {
 protected:
  void TearDown() override {
    CGIFexit();
    IXset_file_ops(nullptr);
  }
};

TEST_F(Cgif, EnterAndExitFollowTheStateBits) {
  ASSERT_EQ(Start(Fonts(), 0xFFFF, 0xFFFF), 0);
  EXPECT_EQ(CGIFinitstate, kStateLoaded);
  EXPECT_EQ(CGIFenter(), kErrIndexEntered);
  EXPECT_EQ(CGIFexit(), 0);
  EXPECT_EQ(CGIFinitstate, kStateLoaded | kStateNoIndex | kStateNoCache);
  // Free equal to funded means that exit returned every allocation, while the blocks themselves
  // stay lent to the pools.
  EXPECT_EQ(MEMfree_bytes(kBufPool), MEMfunded_bytes(kBufPool));
  EXPECT_EQ(MEMfree_bytes(kCharPool), MEMfunded_bytes(kCharPool));
}

TEST_F(Cgif, ConfigurationAndPoolsAreChecked) {
  struct Case {
    const char* what;
    uint32_t size0, size1;
    uint16_t alignment;
    uint16_t result;
  } cases[] = {
      {"row alignment 5", 0xFFFF, 0xFFFF, 5, kErrRowAlignment},
      {"row alignment 0", 0xFFFF, 0xFFFF, 0, kErrRowAlignment},
      {"no buffer pool", 0xFFFF, 0, 1, kErrBucketHead},
      {"buffer pool without room for the work buffer", 0xFFFF, 3000, 1, kErrIndexBuffer},
      {"no cache pool", 0, 0xFFFF, 1, kErrCacheEntered},
  };
  // The index is entered before the cache, so the case without a cache pool fails with the index
  // already built; the state bit shows that CGIFenter undid that half.
  for (const Case& c : cases) {
    EXPECT_EQ(Start(Fonts(), c.size0, c.size1, c.alignment), c.result) << c.what;
    EXPECT_NE(CGIFinitstate & kStateNoIndex, 0) << c.what << ": the index is given back";
    CGIFexit();
  }
  uint16_t slot;
  ASSERT_EQ(CGIFinit(), 0);
  EXPECT_EQ(CGIFfund(2, pool0, 4096, &slot), kErrBadPool);
}

TEST_F(Cgif, FontAndCharacterErrors) {
  ASSERT_EQ(Start(Fonts(), 0xFFFF, 0xFFFF), 0);
  uint8_t* rec;
  EXPECT_EQ(CGIFchar('A', &rec, 0), kErrNoTypeface) << "no font selected";
  // An unknown typeface is accepted at selection and reported by the first CGIFchar, whereas an
  // unknown symbol set is refused by CGIFfont itself.
  ASSERT_EQ(Font(4242, 12), 0);
  EXPECT_EQ(CGIFchar('A', &rec, 0), kErrTypeface);
  EXPECT_EQ(Font(kSerif, 12, SymbolSetNumber('X', 'X')), kErrSymSet);
  ASSERT_EQ(Font(kSerif, 12), 0);
  EXPECT_EQ(CGIFchar(' ', &rec, 0), kErrSpace);
  EXPECT_EQ(CGIFchar(0x7F, &rec, 0), kErrNotInSet);
  EXPECT_EQ(CGIFchar('A', &rec, 0), 0);
}

TEST_F(Cgif, CachedCharacterIsNotMadeAgain) {
  ASSERT_EQ(Start(Fonts(), 0xFFFF, 0xFFFF), 0);
  ASSERT_EQ(Font(kSerif, 12), 0);
  uint8_t *first, *again;
  ASSERT_EQ(CGIFchar('g', &first, 0), 0);
  // With the library files gone, only the cache can answer.
  static const FileOps kNoFiles = {[](const char*) { return -1; }, [](int) { return int32_t(-1); },
                                   [](int, uint32_t) { return false; },
                                   [](int, uint8_t*, uint32_t) { return int32_t(-1); }, [](int) {}};
  // The table is static because TearDown, which replaces it, runs after this body's locals are
  // gone.
  IXset_file_ops(&kNoFiles);
  uint16_t slot;
  (void)slot;
  ASSERT_EQ(CGIFchar('g', &again, 0), 0);
  // Equal addresses show that the record was found and not rebuilt elsewhere; CACaccess then finds
  // it directly by its code in the current font.
  EXPECT_EQ(again, first);
  EXPECT_EQ(CACaccess('g'), first);
}

TEST_F(Cgif, MissingAndTruncatedLibraryFiles) {
  // The damage is done to a scratch copy, so the shipped library stays intact for other tests.
  fs::path dir = telverine_test::TestScratch("cgif-lib");
  for (const auto& e : fs::directory_iterator(Fonts())) fs::copy_file(e.path(), dir / e.path().filename());
  fs::remove(dir / "serif-r.lib");
  // At 100 bytes the file still opens but its directory is cut short, which gives kErrLibDir where
  // the removed file gives kErrLibOpen.
  fs::resize_file(dir / "sans-r.lib", 100);
  // Entering succeeds despite both damaged files, because a library's faults surface only when a
  // character is requested from it.
  ASSERT_EQ(Start(dir.string(), 0xFFFF, 0xFFFF), 0);
  uint8_t* rec;
  ASSERT_EQ(Font(kSerif, 12), 0);
  EXPECT_EQ(CGIFchar('A', &rec, 0), kErrLibOpen);
  ASSERT_EQ(Font(92700, 12), 0);
  EXPECT_EQ(CGIFchar('A', &rec, 0), kErrLibDir);
  ASSERT_EQ(Font(93950, 12), 0);
  EXPECT_EQ(CGIFchar('A', &rec, 0), 0) << "other typefaces still work";
}

TEST_F(Cgif, CharacterBeyondTheCacheGives63) {
  // The cache pool holds its list heads and a font entry, but not a 72-point W.
  ASSERT_EQ(Start(Fonts(), 3000, 0xFFFF), 0);
  // At 200 dpi a 72-point em is 200 dots, and a bitmap of that square takes 25 x 200 = 5,000
  // bytes, more than the whole pool. At 10 points the em is about 28 dots, or some 4 x 28 = 112
  // bytes.
  ASSERT_EQ(Font(kSerif, 72), 0);
  uint8_t* rec;
  EXPECT_EQ(CGIFchar('W', &rec, 0), kErrNoCacheRoom);
  ASSERT_EQ(Font(kSerif, 10), 0);
  EXPECT_EQ(CGIFchar('W', &rec, 0), 0) << "a small one still fits";
}

TEST_F(Cgif, WidthsAndSegments) {
  ASSERT_EQ(Start(Fonts(), 0xFFFF, 0xFFFF), 0);
  ASSERT_EQ(Font(93950, 12), 0);
  uint16_t w[4] = {1, 2, 3, 4};
  // The buffer size counts bytes, not entries: three widths need 6, so 4 is refused and 6 is just
  // enough.
  EXPECT_EQ(CGIFwidth('A', 3, 4, w), kErrWidthBuffer);
  EXPECT_EQ(w[0], 1) << "nothing written";
  ASSERT_EQ(CGIFwidth(' ', 3, 6, w), 0);
  EXPECT_EQ(w[0], w[1]) << "a fixed face: the space as wide as '!'";
  // An advance of 0.6 em at 12 points and 200 dpi is 20 dots; with dots = e x 96 / 25,400 that
  // makes e about 5,292.
  EXPECT_GT(w[0], 5000);
  // CGIFwidth succeeds with width 0 for a code that CGIFchar rejects with kErrNotInSet.
  ASSERT_EQ(CGIFwidth(0x7F, 1, 2, w), 0);
  EXPECT_EQ(w[0], 0) << "a code without a character";

  uint16_t size = 0;
  ASSERT_EQ(CGIFsegments(0, kKeyClass, &size, nullptr, 0), 0);
  ASSERT_EQ(size, 16);
  uint8_t cls[16];
  ASSERT_EQ(CGIFsegments(0, kKeyClass, &size, cls, sizeof cls), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cls) + 2, 9), "008040990");
  EXPECT_EQ(cls[0], 1) << "93950 is the default typeface";
  ASSERT_EQ(CGIFsegments(0, 0, &size, nullptr, 0), 0);
  EXPECT_GT(size, 1000) << "key 0: the whole face segment";
  uint8_t small[4] = {};
  // A short buffer truncates the copy and still returns 0, unlike CGIFwidth, which refuses one.
  ASSERT_EQ(CGIFsegments(0, 0, &size, small, 2), 0);
  EXPECT_EQ(small[2], 0) << "the copy stays inside the caller's buffer";
  EXPECT_EQ(CGIFsegments(0, 99, &size, nullptr, 0), kErrSegmentKey);
}

TEST_F(Cgif, WithdrawnBufferBlockRebuildsTheIndex) {
  ASSERT_EQ(Configure(Fonts()), 0);
  uint16_t s0, s1, s2;
  ASSERT_EQ(CGIFfund(0, pool0, 0xFFFF, &s0), 0);
  ASSERT_EQ(CGIFfund(1, pool1, 0x8000, &s1), 0);
  // 0x8000 + 0x7FFF = 0xFFFF, so the two blocks fill pool1 exactly without overlapping.
  ASSERT_EQ(CGIFfund(1, pool1 + 0x8000, 0x7FFF, &s2), 0);
  ASSERT_EQ(CGIFenter(), 0);
  ASSERT_EQ(Font(kSerif, 12), 0);
  uint8_t* rec;
  ASSERT_EQ(CGIFchar('A', &rec, 0), 0);
  EXPECT_EQ(CGIFdefund(s1), 0);
  EXPECT_EQ(CGIFinitstate & kStateNoIndex, 0) << "entered again";
  ASSERT_EQ(Font(kSerif, 12), 0);
  // A new letter is used because 'A' could still be answered from the cache; 'B' has to be read
  // through the rebuilt index.
  EXPECT_EQ(CGIFchar('B', &rec, 0), 0);
  EXPECT_EQ(CGIFdefund(9), kErrBadSlot);
}

TEST_F(Cgif, WithdrawnCacheBlockTakesItsCharactersAlong) {
  ASSERT_EQ(Configure(Fonts()), 0);
  uint16_t s0, s1, s2;
  ASSERT_EQ(CGIFfund(0, pool0, 0x4000, &s0), 0);
  ASSERT_EQ(CGIFfund(0, pool0 + 0x4000, 0x4000, &s1), 0);
  ASSERT_EQ(CGIFfund(1, pool1, 0xFFFF, &s2), 0);
  ASSERT_EQ(CGIFenter(), 0);
  ASSERT_EQ(Font(kSerif, 24), 0);
  uint8_t* rec;
  for (uint16_t c = 'A'; c <= 'Z'; ++c) ASSERT_EQ(CGIFchar(c, &rec, 0), 0);
  EXPECT_EQ(CGIFdefund(s0), 0);
  EXPECT_EQ(CGIFinitstate & kStateNoCache, 0) << "the cache is entered again";
  ASSERT_EQ(Font(kSerif, 24), 0);
  for (uint16_t c = 'A'; c <= 'Z'; ++c) ASSERT_EQ(CGIFchar(c, &rec, 0), 0);
  // rec is the record of 'Z', the last one made; any address in the withdrawn block would lie
  // below this bound.
  EXPECT_GE(rec, pool0 + 0x4000) << "characters now live in the remaining block";
}

TEST_F(Cgif, StringsRenderIntoPbm) {
  ASSERT_EQ(StartScaler(Fonts()), 0);
  ASSERT_EQ(Font(93950, 12), 0);
  Page narrow, wide;
  ASSERT_EQ(RenderString("iii", 96, 200, &narrow), 0);
  ASSERT_EQ(RenderString("W W", 96, 200, &wide), 0);
  EXPECT_EQ(narrow.width, wide.width) << "a fixed face advances the same for every code";
  // Three characters of 0.6 em at 12 points, 200 dpi: 60 dots, plus the page margins.
  EXPECT_NEAR(narrow.width, 60 + 16, 1);
  std::string pbm = Pbm(wide);
  std::string head = "P4\n" + std::to_string(wide.width) + " " + std::to_string(wide.height) + "\n";
  ASSERT_EQ(pbm.compare(0, head.size(), head), 0);
  // P4 packs eight pixels to a byte and pads each row to a whole byte: a width of 76 takes (76 +
  // 7) / 8 = 10 bytes.
  EXPECT_EQ(pbm.size(), head.size() + size_t((wide.width + 7) / 8 * wide.height));
  size_t ink = 0;
  for (uint8_t v : wide.ink) ink += v;
  EXPECT_GT(ink, 100u);
}

TEST(CgifErrors, EveryCodeHasAMeaning) {
  for (uint16_t code : {1, 3, 54, 69, 701, 803, 9006}) EXPECT_STRNE(CGIFerror_text(code), "unknown error code");
  // Code 2 stands for one absent from the table, so giving it a meaning makes this check fail.
  EXPECT_STREQ(CGIFerror_text(2), "unknown error code");
}

}  // namespace
}  // namespace cgif
