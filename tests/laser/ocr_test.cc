// A letter as a LaserJet III-era word processor prints it comes out legible: PRTCONV /H
// converts testdata/letter.pcl with LZR, and tesseract reads the page back. The letter is
// hand-written PCL 5: ESC E, Letter portrait with top margin 0, fonts chosen by attributes
// in Roman-8 and PC-8 (the serif, sans and mono faces, by new and old family numbers, 10 to
// 18 points, bold, italic and underlined runs), lines placed in decipoints and 300-dpi dots,
// words of justified lines set apart by moves, accented letters, FF. The character error
// rate against the known text stays within a bound, block by block and over the page.
// The fixture is a plain PCL file: each printed line stands on a line of its own, placed
// by an absolute move and followed by the CR LF a word processor leaves between lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "overlays/laser/dcx_read.h"
#include "tests/laser/lzr_machine.h"

namespace lzr_test {
namespace {

namespace fs = std::filesystem;

// A word tesseract read, with the page row of its middle.
struct Word {
  int y;
  std::string text;
};

// tesseract on a whole page: automatic page segmentation, one thread, the English model;
// its words in reading order from the TSV listing (level 5 rows: left, top, width, height,
// confidence, text in columns 7 to 12).
std::vector<Word> Ocr(const fs::path& image) {
  std::string tsv = Shell("OMP_THREAD_LIMIT=1 tesseract '" + image.string() +
                          "' stdout -l eng --psm 3 --dpi 200 tsv 2>/dev/null");
  std::vector<Word> words;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() == 12 && f[0] == "5" && !f[11].empty())
      words.push_back({std::stoi(f[7]) + std::stoi(f[9]) / 2, f[11]});
  }
  return words;
}

// Code points of UTF-8 text, white space folded to single blanks, typographic quotes,
// dashes and ligatures as the plain characters they stand for.
std::u32string Normalise(const std::string& utf8) {
  std::u32string cps;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    switch (cp) {
      case U'\u2018': case U'\u2019': cps += U'\''; break;
      case U'\u201C': case U'\u201D': cps += U'"'; break;
      case U'\u2013': case U'\u2014': cps += U'-'; break;
      case U'\uFB01': cps += U"fi"; break;
      case U'\uFB02': cps += U"fl"; break;
      default: cps += cp;
    }
  }
  std::u32string out;
  for (char32_t cp : cps) {
    bool blank = cp == U' ' || cp == U'\n' || cp == U'\t' || cp == U'\r' || cp == U'\f';
    if (blank) {
      if (!out.empty() && out.back() != U' ') out += U' ';
    } else {
      out += cp;
    }
  }
  if (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

size_t Levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The blocks of the letter: the first and last baselines (300-dpi rows as the job places
// them; the top margin is 0), the largest point size, and the text.
struct Block {
  const char* what;
  int first, last, points;
  const char* text;
};
const Block kBlocks[] = {
    {"sans bold 18 pt", 300, 300, 18, "Harbour Street Community Library"},
    {"serif italic 14 pt", 420, 420, 14, "Notes from the autumn meeting of the reading group"},
    {"serif 12 pt, bold and italic runs", 525, 725, 12,
     "Thank you all for coming to the meeting on Tuesday evening. We talked "
     "for nearly two hours about the novel we had chosen, and most of us "
     "agreed that the opening chapters were slow but that the ending was well "
     "worth the wait. The next book will be chosen at the December meeting, "
     "so please bring your suggestions with you to the caf\u00e9 next door."},
    {"serif 12 pt, words set apart by moves", 800, 900, 12,
     "Several members asked whether the group could meet in the "
     "afternoon instead, since the bus service in the evening has become "
     "less reliable. We will put the question to a vote."},
    {"sans 10 pt, bold and underlined runs", 1000, 1126, 10,
     "The library will be closed on the first Monday of November while the heating system "
     "is repaired. Books that are due back on that day may be returned on the following "
     "morning without any fine. The children's corner has new shelves, and the volunteers "
     "who built them deserve our warm thanks."},
    {"mono 10 and 12 pitch, a bold run", 1225, 1425, 12,
     "Meeting room: upstairs, second door on the left "
     "Start time: seven o'clock, Thursday evening "
     "Guest: Ren\u00e9e Dubois, the author "
     "Refreshments: tea, coffee and biscuits "
     "Please telephone 555 0142 if you cannot come."},
    {"serif 12 and 14 pt, bold, bold italic", 1525, 1700, 14,
     "With best wishes, Margaret Ellis Secretary of the reading group"},
};

// The page rows of a block: a point is 200 / 72 dots; ascenders reach about an em above
// the baseline, descenders a third of one below.
int Top(const Block& b) { return b.first * 2 / 3 - b.points * 200 / 72; }
int Bottom(const Block& b) { return b.last * 2 / 3 + b.points * 200 / 72 / 3 + 2; }

TEST(LzrOcr, WordProcessorLetterReadsBack) {
  const fs::path fixture =
      fs::path(std::getenv("TELVERINE_SOURCE_DIR")) / "tests/laser/testdata/letter.pcl";
  const std::string pcl = ReadHostFile(fixture);
  ASSERT_FALSE(pcl.empty()) << fixture;

  Machine t;
  t.Write("LETTER.PCL", pcl);
  ASSERT_EQ(t.pc->Run("PRTCONV LETTER.PCL /H"), 0) << t.pc->console_output();
  std::vector<Bitmap> pages = ReadDcx(ReadHostFile(t.C("LETTER.DCX")));
  ASSERT_EQ(pages.size(), 1u);
  std::ofstream(t.C("LETTER.PBM"), std::ios::binary) << PbmBytes(pages[0]);
  const std::vector<Word> words = Ocr(t.C("LETTER.PBM"));
  ASSERT_FALSE(words.empty()) << "tesseract (tesseract-ocr, tesseract-ocr-eng) read nothing";

  std::string all_read, all_want;
  for (const Word& w : words) all_read += w.text + " ";
  for (const Block& b : kBlocks) {
    std::string read;
    for (const Word& w : words)
      if (w.y >= Top(b) && w.y < Bottom(b)) read += w.text + " ";
    std::u32string want = Normalise(b.text);
    double cer = double(Levenshtein(want, Normalise(read))) / double(want.size());
    std::printf("%-40s CER %5.2f%%\n", b.what, 100 * cer);
    EXPECT_LT(cer, 0.04) << b.what << ": tesseract read \"" << read << "\"";
    all_want += std::string(b.text) + " ";
  }
  std::u32string want = Normalise(all_want);
  double cer = double(Levenshtein(want, Normalise(all_read))) / double(want.size());
  std::printf("%-40s CER %5.2f%%\n", "the whole page", 100 * cer);
  EXPECT_LT(cer, 0.01) << "tesseract read \"" << all_read << "\"";
}

}  // namespace
}  // namespace lzr_test
