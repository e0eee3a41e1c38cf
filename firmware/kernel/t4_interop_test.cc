// Our T.4 lines checked by independent coders: libtiff's fax2tiff and netpbm's g3topbm read
// what we write, and we read what Ghostscript's fax devices write.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_page_image.h"
#include "firmware/kernel/t4_test_pages.h"
#include "tests/support/drive_root.h"

namespace firmware {
namespace {

// The tests use the same few names again and again, so each round overwrites the files of the
// round before.
std::string WorkFile(const std::string& name) { return (telverine_test::TestScratch("t4-interop") / name).string(); }

// The stream closes on return, so a tool started afterwards finds the whole file on disk.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector and no failure here; the caller's checks on
// the content have to catch it.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The outside tools are part of the test: a missing one fails it.
void RunTool(const std::string& command) {
  // ASSERT_EQ leaves only this helper. The calling test goes on after a failed command and reports
  // what it finds in the output file as well.
  int status = std::system((command + " 2>&1").c_str());
  ASSERT_EQ(status, 0) << command;
}

// On failure the page keeps its defaults, with no rows, so a later comparison with a real page
// fails too.
PageImage ReadPbmFile(const std::string& path) {
  PageImage page;
  std::string error;
  EXPECT_TRUE(ReadPbm(ReadFile(path), page, error)) << path << ": " << error;
  return page;
}

PageImage ReadTiff(const std::string& path) {
  PageImage page;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return page;
  }
  uint32_t width = 0, length = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  page.rowBytes = static_cast<uint16_t>(width / 8);
  page.rows = static_cast<uint16_t>(length);
  page.pels.resize(size_t{page.rowBytes} * length);
  for (uint32_t r = 0; r < length; ++r) {
    if (TIFFReadScanline(tiff, page.Row(r), r, 0) < 0) ADD_FAILURE() << "row " << r;
  }
  TIFFClose(tiff);
  // Where 0 means white the pels are the inverse of the page form: a white byte arrives as 0x00
  // and has to become 0xFF.
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    for (uint8_t& byte : page.pels) byte = static_cast<uint8_t>(~byte);
  }
  return page;
}

struct InteropPage {
  const char* name;
  PageImage page;
};

// 864 is half of 1728, so a white and a black run of that length just fill a 216-byte row. The
// 320-byte page is 2560 pels wide and brings in the extended make-up codes, which T.4 starts at
// 1792; from run 1281 on, its black half is cut off at the row end.
std::vector<InteropPage> InteropPages() {
  return {{"text", testing::TextPage(216, 800, 21)},
          {"halftone", testing::HalftonePage(216, 100)},
          {"runs", testing::EveryRunPage(216, 864)},
          {"wide_runs", testing::EveryRunPage(320, 2560)}};
}

TEST(T4Interop, Fax2tiffReadsOurLines) {
  struct Mode {
    const char* flag;
    T4PageOptions options;
  };
  // The options are positional: twoD, k, eolOn, eolAlign, rtcCount, minLineBits. The flag has to
  // agree with them, as fax2tiff is told the coding; the last mode adds aligned EOLs and fill up
  // to 400 bits.
  const Mode modes[] = {{"-1", {false, 1, true, false, 7, 0}},
                        {"-2", {true, 2, true, false, 7, 0}},
                        {"-2", {true, 4, true, false, 7, 0}},
                        {"-2 -A", {true, 4, true, true, 7, 400}}};
  for (const InteropPage& p : InteropPages()) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(p.name) + " " + mode.flag + " K=" + std::to_string(mode.options.k));
      std::string raw = WorkFile("page.g3"), tif = WorkFile("page.tif");
      WriteFile(raw, EncodeT4Page(p.page, mode.options));
      // The raw stream does not carry its width, so -X passes it: 1728 for 216-byte rows, 2560 for
      // 320-byte rows.
      RunTool("fax2tiff " + std::string(mode.flag) + " -X " + std::to_string(p.page.rowBytes * 8) +
              " -o " + tif + " " + raw);
      PageImage read = ReadTiff(tif);
      // fax2tiff takes the EOLs of the RTC after the first for empty (white) lines.
      ASSERT_GE(read.rows, p.page.rows);
      // Of the 7 EOLs in the RTC the first ends the last line, which leaves at most 6 to be read
      // as rows.
      EXPECT_LE(read.rows, p.page.rows + 6);
      PageImage extra =
          BlankPage(p.page.rowBytes, static_cast<uint16_t>(read.rows - p.page.rows), false);
      EXPECT_TRUE(std::equal(extra.pels.begin(), extra.pels.end(), read.Row(p.page.rows)));
      // Page equality covers the row count as well as the pels, so both are cut back once the
      // surplus rows have proved white.
      read.rows = p.page.rows;
      read.pels.resize(p.page.pels.size());
      EXPECT_TRUE(read == p.page);
    }
  }
}

TEST(T4Interop, G3topbmReadsOurOneDimensionalLines) {
  for (const InteropPage& p : InteropPages()) {
    SCOPED_TRACE(p.name);
    std::string raw = WorkFile("page.g3"), pbm = WorkFile("page.pbm");
    WriteFile(raw, EncodeT4Page(p.page, {false, 1, true, false, 7, 0}));
    // The stream has its first bit in bit 0 of each byte, hence -reversebits. With -stop_error a
    // coding error makes the command fail, and not just the picture differ.
    RunTool("g3topbm -reversebits -stop_error " + raw + " > " + pbm);
    EXPECT_TRUE(ReadPbmFile(pbm) == p.page);
  }
}

// The page size of 1728 x 2200 pels gives the 216-byte rows that the tests below pass to the
// decoder.
const std::string GS = "gs -q -dSAFER -dBATCH -dNOPAUSE -r204x196 -g1728x2200 ";
const std::string POSTSCRIPT_PAGE = std::string(T4_TESTDATA_DIR) + "/t4_page.ps";

// A real page: type and shapes as Ghostscript renders them at fine resolution.
PageImage RenderedPage() {
  const std::string render = WorkFile("page.pbm");
  RunTool(GS + "-sDEVICE=pbmraw -sOutputFile=" + render + " " + POSTSCRIPT_PAGE);
  PageImage page = ReadPbmFile(render);
  EXPECT_EQ(page.rows, 2200);
  return page;
}

TEST(T4Interop, ARealPageComesBackThroughOurCodersAndFax2tiff) {
  const PageImage page = RenderedPage();
  for (uint16_t k : {uint16_t{1}, uint16_t{2}, uint16_t{4}}) {
    SCOPED_TRACE("K=" + std::to_string(k));
    const T4PageOptions options{k > 1, k, true, false, 7, 0};
    const std::vector<uint8_t> stream = EncodeT4Page(page, options);
    EXPECT_TRUE(DecodeT4Page(stream, 216, k > 1).page == page);
    const std::string raw = WorkFile("page.g3"), tif = WorkFile("page.tif");
    WriteFile(raw, stream);
    // No -X is needed, since 1728 pels is the width fax2tiff takes by default.
    RunTool("fax2tiff " + std::string(k > 1 ? "-2" : "-1") + " -o " + tif + " " + raw);
    PageImage read = ReadTiff(tif);
    ASSERT_GE(read.rows, page.rows);
    // Only the real rows are compared; rows made from the RTC may follow. The row check above has
    // to come first, because std::equal reads as many bytes from the second range as the first one
    // holds.
    EXPECT_TRUE(std::equal(page.pels.begin(), page.pels.end(), read.pels.begin()));
  }
}

TEST(T4Interop, GhostscriptFaxOutputDecodesToItsOwnRender) {
  const PageImage expected = RenderedPage();
  for (bool twoD : {false, true}) {
    SCOPED_TRACE(twoD ? "faxg32d" : "faxg3");
    const std::string fax = WorkFile("page.g3");
    // FillOrder 2: the bits in line order, least significant first.
    RunTool(GS + "-sDEVICE=" + (twoD ? "faxg32d" : "faxg3") + " -dFillOrder=2 -sOutputFile=" + fax +
            " " + POSTSCRIPT_PAGE);
    DecodedPage decoded = DecodeT4Page(ReadFile(fax), 216, twoD);
    ASSERT_FALSE(decoded.results.empty());
    // The last result is the one that ended decoding and is judged separately; every result before
    // it must be a good line, so a repeated row cannot pass unnoticed.
    for (size_t i = 0; i + 1 < decoded.results.size(); ++i) {
      ASSERT_EQ(decoded.results[i], T4_LINE_DECODED) << "line " << i;
    }
    EXPECT_TRUE(decoded.results.back() == T4_PAGE_END || decoded.results.back() == T4_NO_MORE_DATA);
    EXPECT_TRUE(decoded.page == expected);
  }
}

}  // namespace
}  // namespace firmware
