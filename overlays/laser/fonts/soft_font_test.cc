/*
 * Tests the store of downloaded PCL fonts from font header to reduced dots: file names, the step
 * from 300 to 200 dots per inch, matching by attributes or id, and what stays on disk. A typical
 * test sends descriptors through DownloadFontHeader and DownloadCharacter, selects with GetFont
 * and then reads glyphs with GetChar, in that order. Destroying a SoftFont ends its job, so a
 * second store on the same fixture plays the next job. The job, menu and motion index belong to
 * the fixture and outlive the stores.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "overlays/laser/fonts/download.h"
#include "overlays/laser/fonts/fonts_fixture.h"
#include "overlays/laser/fonts/pcl_data.h"
#include "overlays/laser/fonts/soft_font.h"

namespace lzr {
namespace {

using testing::CharDescriptor;
using testing::FontDescriptor;
using testing::FontSpec;
using testing::FontsTest;

TEST(SoftFontNames, AttributeAndTemporaryNames) {
  PCLattr a{.orientation = 0, .spacing = 0, .symbol_set = 277, .pitch = 120, .height = 200,
            .style = 0, .weight = 0, .typeface = 3};
  EXPECT_EQ(BuildName(a), "300L8F86");
  // The id is padded to five digits, so the largest 16-bit id, 65535, still gives 3 + 5 = 8
  // characters, the limit for a DOS base name.
  EXPECT_EQ(BuildTmpName(12), "~ID00012");
  EXPECT_EQ(BuildTmpName(65535), "~ID65535");
  EXPECT_TRUE(IsTmpName("~ID00012"));
  EXPECT_FALSE(IsTmpName("300L8F86"));
}

TEST(SoftFontScaling, ScaleNumberRoundsPositivesAndTruncatesNegatives) {
  // The values fit (2n + 1) / 3 with division toward zero: 4 gives 9 / 3 = 3, 2 gives 5 / 3 = 1,
  // and -4 gives -7 / 3 = -2. For 32767 the doubled value 65534 no longer fits a signed 16-bit
  // number, so the sum needs a wider type.
  const std::pair<int16_t, int16_t> cases[] = {{30, 20}, {120, 80}, {4, 3}, {2, 1},
                                               {-1, 0},  {-4, -2},  {0, 0}, {32767, 21845}};
  for (auto [in, out] : cases) EXPECT_EQ(ScaleNumber(in), out) << in;
}

TEST(SoftFontScaling, DropsEveryThirdDotAndMergesEveryThirdRow) {
  struct Case {
    uint8_t bytes_per_row;
    std::vector<uint8_t> in;
    uint8_t out_bytes;
    std::vector<uint8_t> out;
  };
  // Dots 2, 5, 8 and so on of a row are dropped. Four full bytes lose 10 of 32 dots, and the 22
  // left fill FF FF FC. In the four-row case dot 3 (0x10) moves to place 2 (0x20) and dot 7 (0x01)
  // to place 5 (0x04), which together make 0x24.
  const Case cases[] = {
      {1, {0xB6}, 1, {0xA8}},                           // 1,0,1,1,0,1,1,0 -> 1,0,1,0,1,0
      {1, {0x80, 0x40, 0x20}, 1, {0x80, 0x40}},         // 3 rows keep rows 0 and 1
      {1, {0x80, 0x40, 0x10, 0x01}, 1, {0x80, 0x40, 0x24}},  // row 3 OR-ed into row 2
      {3, {0xFF, 0xFF, 0xFF}, 3, {0xFF, 0xFF, 0x00}},   // 16 kept dots in 3 bytes
      {4, {0xFF, 0xFF, 0xFF, 0xFF}, 3, {0xFF, 0xFF, 0xFC}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bits = c.in;
    KMTcharhdr h{.code = 65, .bytes_per_row = c.bytes_per_row,
                 .rows = uint16_t(c.in.size() / c.bytes_per_row), .top = 30, .left = -4,
                 .escapement = 120};
    ScaleChar(bits, h);
    EXPECT_EQ(h.bytes_per_row, c.out_bytes);
    EXPECT_EQ(h.rows, c.out.size() / c.out_bytes);
    bits.resize(c.out.size());
    EXPECT_EQ(bits, c.out);
    EXPECT_EQ(h.top, 20);
    EXPECT_EQ(h.left, -2);
    EXPECT_EQ(h.escapement, 80);
  }
}

class SoftFontTest : public FontsTest {
 protected:
  std::unique_ptr<SoftFont> Store() { return std::make_unique<SoftFont>(job, Motion()); }
  // A header for `id` and an 8x3 character `code` whose rows are `row` (300 dpi).
  void Download(SoftFont& s, uint16_t id, const FontSpec& spec, uint8_t code, uint8_t row) {
    ASSERT_EQ(DownloadFontHeader(s, id, FontDescriptor(spec)), 2);
    // Four rows are sent because they reduce to three, and the 30 is the top offset that comes
    // back as 20.
    ASSERT_EQ(DownloadCharacter(s, id, code, CharDescriptor(1, 8, 4, {row, row, row, row}, 0, 30, 120)), 1);
  }
  PCLfont Request(const FontSpec& s) {
    PCLfont r;
    r.orientation = s.orientation;
    r.spacing = s.spacing;
    r.style = uint8_t(s.style);
    r.weight = s.weight;
    r.symbol_set = s.symbol_set;
    r.typeface = s.typeface;
    // Quarter dots of 1/300 inch become characters per inch and points: pitch 120 gives 1800/180 =
    // 10 per inch, and height 200 gives 2160/180 = 12 points.
    r.pitch = {1200 * 180 / s.pitch, 180};
    r.height = {int32_t(s.height) * 72 * 180 / 1200, 180};
    return r;
  }
  std::vector<uint8_t> Bits(const PCLchar& c) {
    std::vector<uint8_t> b(size_t(c.width_bytes) * c.height);
    // The bitmap lies in simulated memory, in a buffer that later glyphs reuse, so the bytes are
    // copied out.
    m.mem().Read(c.bitmap, b);
    return b;
  }
};

TEST_F(SoftFontTest, DownloadedFontIsFoundByAttributesAndPrintsAt200Dpi) {
  auto s = Store();
  FontSpec spec;
  Download(*s, 1, spec, 'A', 0xB6);
  PCLfont r = Request(spec);
  ASSERT_EQ(s->GetFont(kByAttributes, r), 2);
  EXPECT_TRUE(s->selected());
  EXPECT_EQ(hmi.amount * 10 / hmi.unit, 200);  // 10 per inch: 20 dots
  PCLchar c;
  ASSERT_EQ(s->GetChar('A', c), 1);
  EXPECT_EQ(c.width_bytes, 1);
  EXPECT_EQ(c.height, 3);
  EXPECT_EQ(Bits(c), (std::vector<uint8_t>{0xA8, 0xA8, 0xA8}));
  EXPECT_EQ(c.top, 20);
  // An undefined code: an empty image that moves by the motion index.
  ASSERT_EQ(s->GetChar('B', c), 1);
  EXPECT_EQ(c.width_bytes, 0);
  EXPECT_EQ(c.escapement.amount * 10 / c.escapement.unit, 200);
  EXPECT_TRUE(Exists("300L8F86.SFT"));
}

TEST_F(SoftFontTest, MatchingWindowsOfHeightAndPitch) {
  auto s = Store();
  FontSpec spec{.height = 167};  // 10 points
  Download(*s, 1, spec, 'A', 0xFF);
  struct Case {
    uint16_t height, pitch;
    uint8_t spacing;
    int result;
  };
  const Case cases[] = {{163, 120, 0, 2}, {171, 124, 0, 2}, {172, 120, 0, 1},
                        {167, 125, 0, 1}, {167, 116, 0, 2}, {167, 60, 0, 1}};
  for (const Case& c : cases) {
    // The font is the request here; the stored one has height 167 and pitch 120.
    PCLfont r = Request(FontSpec{.spacing = c.spacing, .pitch = 120, .height = 167});
    // Each case is mirrored about the stored value: height 163 asks for 171 and pitch 125 asks for
    // 115, so the difference keeps its size and changes its sign. A difference of 4 still matches
    // and 5 does not.
    r.height = {int32_t(167 + (167 - c.height)) * 72 * 180 / 1200, 180};
    r.pitch = {1200 * 180 / (120 + (120 - c.pitch)), 180};
    EXPECT_EQ(s->GetFont(kByAttributes, r), c.result) << c.height << " " << c.pitch;
  }
  // A proportional request compares no pitch.
  FontSpec prop{.spacing = 1, .height = 167};
  Download(*s, 2, prop, 'A', 0xFF);
  PCLfont r = Request(prop);
  // 1/180 character per inch is far outside the pitch window, so a match proves that pitch was
  // skipped.
  r.pitch = {1, 180};
  EXPECT_EQ(s->GetFont(kByAttributes, r), 2);
}

TEST_F(SoftFontTest, FontsThatShareANameDigestNeverShareAFile) {
  // Typefaces 3 and 259 agree in the low byte the attribute name keeps.
  menu.flags |= kMenuSoftPermanent;
  {
    // The inner scope is the first job; leaving it destroys the store and, with the permanent flag
    // on, leaves both files for the second.
    auto s = Store();
    Download(*s, 1, FontSpec{.typeface = 3}, 'A', 0xF0);
    Download(*s, 2, FontSpec{.typeface = 259}, 'A', 0x0F);
    PCLfont r = Request(FontSpec{.typeface = 3});
    ASSERT_EQ(s->GetFont(kByAttributes, r), 2);
    PCLchar c;
    ASSERT_EQ(s->GetChar('A', c), 1);
    EXPECT_EQ(Bits(c)[0], 0xE0);  // dots 0, 1 and 3 of 11110000
    r = Request(FontSpec{.typeface = 259});
    ASSERT_EQ(s->GetFont(kByAttributes, r), 2);
    ASSERT_EQ(s->GetChar('A', c), 1);
    EXPECT_EQ(Bits(c)[0], 0x1C);  // dots 4, 6 and 7 of 00001111
    ASSERT_EQ(s->list().size(), 2u);
    EXPECT_NE(s->list()[0].name, s->list()[1].name);
  }
  // A later job downloading either again reuses its own file only.
  auto s = Store();
  // The id is new and the name digest ambiguous, so the file must be recognised by the font it
  // holds. The newest entry stands first in the list.
  ASSERT_EQ(DownloadFontHeader(*s, 7, FontDescriptor(FontSpec{.typeface = 259})), 2);
  EXPECT_EQ(s->list()[0].kind, kSftExisted);
  EXPECT_TRUE(s->defined('A'));
  ASSERT_EQ(DownloadFontHeader(*s, 8, FontDescriptor(FontSpec{.typeface = 3, .name = "Other name      "})), 2);
  EXPECT_EQ(s->list()[0].kind, kSftTemporary);  // same attributes, another font: a file of its own
  EXPECT_FALSE(s->defined('A'));
  EXPECT_EQ(job.exit_code, 0);
}

TEST_F(SoftFontTest, ExistingFileKeepsItsStoredCharacters) {
  menu.flags |= kMenuSoftPermanent;
  // This one statement is a complete job: the temporary store is destroyed at its end, and the
  // flag keeps the file.
  Download(*Store(), 1, FontSpec{}, 'A', 0xFF);
  auto s = Store();
  ASSERT_EQ(DownloadFontHeader(*s, 1, FontDescriptor(FontSpec{})), 2);
  EXPECT_FALSE(s->building());
  // Downloaded now but not taken: the file's character prints.
  EXPECT_EQ(DownloadCharacter(*s, 1, 'A', CharDescriptor(1, 8, 4, {0x80, 0x80, 0x80, 0x80})), 1);
  PCLfont r = Request(FontSpec{});
  ASSERT_EQ(s->GetFont(kByAttributes, r), 2);
  PCLchar c;
  ASSERT_EQ(s->GetChar('A', c), 1);
  // Eight set dots reduce to six, 0xFC; the new rows would have given 0x80.
  EXPECT_EQ(Bits(c)[0], 0xFC);  // the stored full row, not the new one
}

TEST_F(SoftFontTest, WhichFilesSurviveTheJob) {
  struct Case {
    const char* what;
    uint16_t menu_flags;
    bool permanent;
    const char* file;
    bool remains;
  };
  // Without a flag a file lasts only if ChgFont made its font permanent. The temporary flag
  // overrides that change and also makes the file take the name built from id 12.
  const Case cases[] = {
      {"P off", 0, false, "300L8F86.SFT", false},
      {"P on", kMenuSoftPermanent, false, "300L8F86.SFT", true},
      {"made permanent", 0, true, "300L8F86.SFT", true},
      {"T on", kMenuSoftTemporary, true, "~ID00012.SFT", false},
  };
  for (const Case& c : cases) {
    menu.flags = c.menu_flags;
    {
      auto s = Store();
      Download(*s, 12, FontSpec{}, 'A', 0xFF);
      EXPECT_TRUE(Exists(c.file)) << c.what;
      if (c.permanent) s->ChgFont(12, kSftPermanent);
    }
    EXPECT_EQ(Exists(c.file), c.remains) << c.what;
    // A file left by one case would be found as an existing font by the next and blur its result.
    // Removing a file that is already gone is no error.
    std::filesystem::remove(dir_ / "LZRFONTS" / c.file);
  }
}

TEST_F(SoftFontTest, BlankNamesAndSecondCopiesTakeTemporaryNames) {
  auto s = Store();
  ASSERT_EQ(DownloadFontHeader(*s, 5, FontDescriptor(FontSpec{.name = std::string(16, ' ')})), 2);
  EXPECT_EQ(s->list()[0].name, "~ID00005");
  ASSERT_EQ(DownloadFontHeader(*s, 6, FontDescriptor(FontSpec{})), 2);
  EXPECT_EQ(s->list()[0].name, "300L8F86");
  // The same header again while that font is the current one.
  ASSERT_EQ(DownloadFontHeader(*s, 9, FontDescriptor(FontSpec{})), 2);
  EXPECT_EQ(s->list()[0].name, "~ID00009");
  // A new header under an id that holds a temporary font replaces it.
  ASSERT_EQ(DownloadFontHeader(*s, 5, FontDescriptor(FontSpec{.name = std::string(16, 'X')})), 2);
  int named5 = 0;
  for (const auto& e : s->list()) named5 += e.name == "~ID00005";
  // Two would mean that the old entry stayed beside its replacement.
  EXPECT_EQ(named5, 1);
}

TEST_F(SoftFontTest, ACachedImageIsNeverTakenAfterTheBufferChanged) {
  auto s = Store();
  Download(*s, 1, FontSpec{}, 'e', 0xF0);
  PCLfont r = Request(FontSpec{});
  ASSERT_EQ(s->GetFont(kByAttributes, r), 2);
  PCLchar e1;
  ASSERT_EQ(s->GetChar('e', e1), 1);
  uint32_t stamp = s->image_stamp();
  // Kept as a copy, because the next glyph overwrites the memory that e1 points to.
  std::vector<uint8_t> first = Bits(e1);
  // Another glyph lands in the same buffer.
  ASSERT_EQ(DownloadCharacter(*s, 1, 'x', CharDescriptor(1, 8, 4, {0x0F, 0x0F, 0x0F, 0x0F})), 1);
  // A caller that cached an image can compare its stamp with the current one: a difference means
  // the buffer was filled again and the glyph must be fetched anew.
  EXPECT_NE(s->image_stamp(), stamp);
  PCLchar e2;
  ASSERT_EQ(s->GetChar('e', e2), 1);
  EXPECT_EQ(Bits(e2), first);
  // Asking twice for the same glyph does not change the buffer.
  stamp = s->image_stamp();
  ASSERT_EQ(s->GetChar('e', e2), 1);
  EXPECT_EQ(s->image_stamp(), stamp);
  // The store's buffer is its own, never the job's general buffer.
  EXPECT_NE(s->bitmap_buffer(), job.gbuffer);
  // A code the font already defines is not downloaded again.
  ASSERT_EQ(DownloadCharacter(*s, 1, 'e', CharDescriptor(1, 8, 4, {0xFF, 0xFF, 0xFF, 0xFF})), 1);
  ASSERT_EQ(s->GetChar('e', e2), 1);
  EXPECT_EQ(Bits(e2), first);
}

TEST_F(SoftFontTest, ADirectoryTooLongForThePathFieldCreatesNothing) {
  // The directory has 3 + 60 + 7 = 70 characters before a file name is added. The header must fail
  // with 0 and leave no current font for characters to join.
  menu.softfont_path = "C:\\" + std::string(60, 'D') + "\\LONGER";
  auto s = Store();
  EXPECT_EQ(DownloadFontHeader(*s, 1, FontDescriptor(FontSpec{})), 0);
  EXPECT_EQ(job.exit_code, kExitSftCreate);
  EXPECT_FALSE(s->current());
}

TEST_F(SoftFontTest, ByIdTakesTheFontsAttributesAndReportsAnotherOrientation) {
  auto s = Store();
  Download(*s, 3, FontSpec{.orientation = 1, .pitch = 100, .height = 240, .typeface = 5}, 'A', 0xFF);
  PCLfont r;
  ASSERT_EQ(s->GetFont(3, r), 2);
  EXPECT_EQ(r.typeface, 5);
  EXPECT_EQ(r.pitch.amount / r.pitch.unit, 12);
  EXPECT_EQ(r.height.amount / r.height.unit, 14);  // 240 quarter dots = 14.4 points
  // Selecting the font does not raise this feature bit; fetching the first glyph does.
  EXPECT_EQ(job.features & 0x8000, 0);
  PCLchar c;
  ASSERT_EQ(s->GetChar('A', c), 1);
  EXPECT_EQ(job.features & 0x8000, 0x8000);
  // An id that no font holds gives 1 and also drops the earlier selection.
  EXPECT_EQ(s->GetFont(4, r), 1);
  EXPECT_FALSE(s->selected());
}

TEST_F(SoftFontTest, FontsFoundAtStartSurviveDeletingAll) {
  menu.flags = kMenuSoftPermanent;
  Download(*Store(), 1, FontSpec{}, 'A', 0xFF);
  // The assignment drops the permanent flag, so this job lists the file it finds at the start but
  // does not keep the fonts it downloads.
  menu.flags = kMenuSoftFontA;
  auto s = Store();
  ASSERT_EQ(s->list().size(), 1u);
  EXPECT_EQ(s->list()[0].id, kFoundId);
  EXPECT_EQ(s->list()[0].kind, kSftFound);
  Download(*s, 2, FontSpec{.typeface = 4}, 'A', 0xFF);
  // This removes the font downloaded under id 2 but passes over the entry found at the start.
  s->DelFonts(kSftPermanent);
  ASSERT_EQ(s->list().size(), 1u);
  EXPECT_EQ(s->list()[0].id, kFoundId);
  PCLfont r = Request(FontSpec{});
  ASSERT_EQ(s->GetFont(kByAttributes, r), 2);
  PCLchar c;
  ASSERT_EQ(s->GetChar('A', c), 1);
  EXPECT_EQ(c.height, 3);
  // The store is ended by hand so that its cleanup has run before the files are checked.
  s.reset();
  EXPECT_TRUE(Exists("300L8F86.SFT"));
  EXPECT_FALSE(Exists("400L8F86.SFT"));
}

TEST_F(SoftFontTest, DamagedFilesAreDeletedAndEndTheJob) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    uint16_t exit, word7;
    bool at_select;
  };
  // Damage in the file header shows at selection. A wrong character code, at byte 36 + 384 = 420,
  // is noticed only when that character is fetched.
  const Case cases[] = {
      {"format byte", 0, 2, kExitSftGeneral, 1, true},
      {"layout", 19, 7, kExitSftRead, 0, true},
      // The first character record follows the 384-byte offset table.
      {"character code", 36 + 384, 'B', kExitSftGeneral, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    // The job is shared by the cases, so the codes of the last one are cleared first. Its file was
    // deleted, so the download below writes a new one.
    job.exit_code = 0;
    job.fax[kFaxCode] = 0;
    menu.flags = kMenuSoftPermanent | kMenuSoftFontA;
    Download(*Store(), 1, FontSpec{}, 'A', 0xFF);
    std::string f = GetFile("300L8F86.SFT");
    f[c.at] = char(c.value);
    PutFile("300L8F86.SFT", f);
    auto s = Store();
    PCLfont r = Request(FontSpec{});
    int got = s->GetFont(kByAttributes, r);
    if (!c.at_select) {
      ASSERT_EQ(got, 2) << c.what;
      PCLchar ch;
      got = s->GetChar('A', ch);
    }
    EXPECT_EQ(got, 0) << c.what;
    EXPECT_EQ(job.exit_code, c.exit) << c.what;
    EXPECT_EQ(job.fax[kFaxCode], c.word7) << c.what;
    EXPECT_EQ(menu.current_file, "C:\\LZRFONTS\\300L8F86.SFT") << c.what;
    EXPECT_FALSE(Exists("300L8F86.SFT")) << c.what;
    EXPECT_EQ(s->list().size(), 1u) << c.what;  // the entry stays
  }
}

TEST_F(SoftFontTest, ShrunkenBufferRequestIsWrittenBack) {
  menu.flags = kMenuSoftPermanent;
  {
    auto s = Store();
    // The header announces a cell of 300 by 300, but the one character sent is far smaller. The
    // scope closes the store before the file is read.
    Download(*s, 1, FontSpec{.cell_width = 300, .cell_height = 300}, 'A', 0xFF);
  }
  std::string f = GetFile("300L8F86.SFT");
  // One 1-byte x 3-row character is the largest bitmap stored.
  EXPECT_EQ(uint8_t(f[20]) | (uint8_t(f[21]) << 8), 3);
  // That is 433 bytes: file header, offset table, the 10 bytes before a character's bitmap, and 1
  // x 3 bitmap bytes.
  EXPECT_EQ(f.size(), 36u + 384 + 10 + 3);
}

}  // namespace
}  // namespace lzr
