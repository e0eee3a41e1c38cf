/*
 * Runs the T4conv program through the shell and checks its exit code, its output files and, in
 * some tests, its error text. Expected bytes come from calling the page functions in-process, or
 * from Ghostscript and g3topbm as independent judges. Each test writes its inputs to the scratch
 * folder first, then runs the tool and reads the results back, so the files on disk are what links
 * one step to the next.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/kernel/t4_page_image.h"
#include "firmware/kernel/t4_test_pages.h"
#include "tests/support/drive_root.h"

namespace firmware {
namespace {

std::string WorkFile(const std::string& name) { return (telverine_test::TestScratch("t4conv") / name).string(); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed when this statement ends, before a
  // command can open the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators take each byte as it is, whitespace included. A file that does not
  // open gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int T4conv(const std::string& arguments) {
  int status = std::system((std::string(T4CONV) + " " + arguments + " 2>/dev/null").c_str());
  // An exit code lies between 0 and 255, so -1 cannot be mistaken for an expected failure of 1 or
  // 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(T4conv, ConvertsPbmToT4ToRowsAndBack) {
  PageImage page = testing::TextPage(216, 300, 3);
  const std::string pbm = WorkFile("in.pbm"), mr = WorkFile("page.mr"),
                    rows = WorkFile("page.rows"), mh = WorkFile("page.mh"),
                    out = WorkFile("out.pbm");
  WriteFile(pbm, PbmOf(page));
  ASSERT_EQ(T4conv("encode -2 -k 4 " + pbm + " " + mr), 0);
  // The streams are compared byte for byte, so these options must agree with what the tool uses
  // for -2 -k 4.
  EXPECT_EQ(ReadFile(mr), EncodeT4Page(page, {true, 4, true, false, 7, 0}));
  ASSERT_EQ(T4conv("decode -2 -r " + mr + " " + rows), 0);
  EXPECT_EQ(ReadFile(rows), EncodePcxRows(page));
  // The tool's own rows output is the input here, so the final comparison with the first page
  // covers all four conversions.
  ASSERT_EQ(T4conv("encode -r -a -m 300 " + rows + " " + mh), 0);
  ASSERT_EQ(T4conv("decode " + mh + " " + out), 0);
  EXPECT_EQ(ReadFile(out), PbmOf(page));
}

TEST(T4conv, ReportsDamagedInputAndRefusesWhatItCannotRead) {
  const std::string pbm = WorkFile("in.pbm"), mh = WorkFile("page.mh"), out = WorkFile("out");
  std::vector<uint8_t> stream = EncodeT4Page(testing::TextPage(216, 100, 8), {});
  // Inverting every bit is sure to change each of the three bytes, and the first half of the
  // stream stays intact.
  for (size_t i = stream.size() / 2; i < stream.size() / 2 + 3; ++i) stream[i] ^= 0xFF;
  WriteFile(mh, stream);
  EXPECT_EQ(T4conv("decode " + mh + " " + out), 2) << "bad lines";
  // In PCX coding 0xC5 is a run of 0xC5 - 0xC0 = 5 bytes, but a row of 16 pixels holds only 2.
  WriteFile(mh, {0xC5, 0x00});
  EXPECT_EQ(T4conv("encode -r -w 16 " + mh + " " + out), 2) << "a run past the row end";
  // Nine pixels need two bytes and both are present, so the width is the only reason to refuse the
  // file.
  WriteFile(pbm, {'P', '4', ' ', '9', ' ', '1', '\n', 0, 0});
  EXPECT_EQ(T4conv("encode " + pbm + " " + out), 1) << "width not a multiple of 8";
  EXPECT_EQ(T4conv("encode " + WorkFile("missing") + " " + out), 1);
  // The file still holds the two bytes written above. Exit 1, not the 2 given for bad data, shows
  // the width itself is refused.
  EXPECT_EQ(T4conv("decode -w 1000000 " + mh + " " + out), 1);
  EXPECT_EQ(T4conv("convert " + mh + " " + out), 1);
}

// What the tool cannot read or make sense of ends with a reason and a failing exit.
TEST(T4conv, SaysWhyNothingCameOut) {
  const std::string dir = WorkFile("folder"), empty = WorkFile("empty"), noise = WorkFile("noise"),
                    good = WorkFile("good.mh"), out = WorkFile("out"), err = WorkFile("err");
  std::filesystem::create_directories(dir);
  WriteFile(empty, {});
  // Every T.4 code word, end of line included, contains a 1 bit, so zero bytes hold no line with
  // or without -2.
  WriteFile(noise, std::vector<uint8_t>(500, 0x00));
  WriteFile(good, EncodeT4Page(testing::TextPage(216, 20, 8), {}));
  struct Case {
    std::string args;
    int exit;
    std::string message;
  } cases[] = {
      {"decode " + dir + " " + out, 1, "t4conv: cannot read " + dir + ": Is a directory"},
      {"encode " + dir + " " + out, 1, "t4conv: cannot read " + dir + ": Is a directory"},
      {"decode " + good + " " + dir, 1, "t4conv: cannot write " + dir + ": Is a directory"},
      {"decode " + empty + " " + out, 2, "t4conv: " + empty + ": no decodable T.4 lines"},
      {"decode " + noise + " " + out, 2, "t4conv: " + noise + ": no decodable T.4 lines"},
      {"decode -2 " + noise + " " + out, 2, "t4conv: " + noise + ": no decodable T.4 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = std::system((std::string(T4CONV) + " " + c.args + " 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit);
    std::vector<uint8_t> text = ReadFile(err);
    // Only the start of the text is compared. Shorter or empty output gives a shorter string and
    // fails as a mismatch.
    EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, c.message.size()), c.message);
  }
  // One check after the loop covers all the cases, so `out` must not exist when the test starts.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Runs a command; its standard error goes to `err` when given.
int Shell(const std::string& command, const std::string& err = "/dev/null") {
  // The redirection is appended last, so a command may carry its own "> file". A program that is
  // not installed gives 127, which fails the caller's check.
  int status = std::system((command + " 2>" + err).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

PageImage ReadPbmFile(const std::string& path) {
  PageImage page;
  std::string error;
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns a page, so a
  // failure is recorded and the caller goes on.
  EXPECT_TRUE(ReadPbm(ReadFile(path), page, error)) << path << ": " << error;
  return page;
}

// Ghostscript's fax devices write the most significant bit first: read with -b msb, the page
// is Ghostscript's own render of it; read in the board's order, the file is refused with the
// option that reads it.
TEST(T4conv, ReadsGhostscriptsFaxOutputInItsBitOrder) {
  // Every device gets the same resolution and page size, without which the pages could not match
  // pixel for pixel.
  const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r204x196 -g1728x2200 ";
  const std::string render = WorkFile("render.pbm"), fax = WorkFile("page.g3"),
                    out = WorkFile("out.pbm"), err = WorkFile("err");
  ASSERT_EQ(Shell(gs + "-sDEVICE=pbmraw -sOutputFile=" + render + " " + POSTSCRIPT_PAGE), 0);
  const PageImage expected = ReadPbmFile(render);
  ASSERT_EQ(expected.rows, 2200);
  for (const char* device : {"faxg3", "faxg32d"}) {
    SCOPED_TRACE(device);
    const std::string dim = std::string(device) == "faxg32d" ? "-2 " : "";
    ASSERT_EQ(Shell(gs + "-sDEVICE=" + device + " -sOutputFile=" + fax + " " + POSTSCRIPT_PAGE), 0);

    ASSERT_EQ(Shell(std::string(T4CONV) + " decode " + dim + "-b msb " + fax + " " + out), 0);
    EXPECT_TRUE(ReadPbmFile(out) == expected);

    // The successful run left this file behind; it has to go before its absence can prove that the
    // refused run wrote nothing.
    std::filesystem::remove(out);
    EXPECT_EQ(Shell(std::string(T4CONV) + " decode " + dim + fax + " " + out, err), 1);
    EXPECT_EQ(Text(err), "t4conv: " + fax +
                             ": does not decode least significant bit first; it does with -b msb\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Written with -b msb, a page is what g3topbm reads by default; the board's order read as
// the other one is refused the same way, naming -b lsb.
TEST(T4conv, WritesTheOtherBitOrderAndNamesTheBoardsOrderWhenAskedWrong) {
  const PageImage page = testing::TextPage(216, 120, 6);
  const std::string pbm = WorkFile("in.pbm"), msb = WorkFile("msb.g3"), lsb = WorkFile("lsb.g3"),
                    out = WorkFile("out.pbm"), err = WorkFile("err");
  WriteFile(pbm, PbmOf(page));
  ASSERT_EQ(T4conv("encode -b msb " + pbm + " " + msb), 0);
  ASSERT_EQ(T4conv("encode -b lsb " + pbm + " " + lsb), 0);
  // g3topbm checks the stream independently of the firmware's decoder, and -stop_error makes it
  // fail on damaged input.
  ASSERT_EQ(Shell("g3topbm -stop_error " + msb + " > " + out), 0);
  EXPECT_TRUE(ReadPbmFile(out) == page);
  ASSERT_EQ(T4conv("decode -b lsb " + lsb + " " + out), 0);
  EXPECT_TRUE(ReadPbmFile(out) == page);

  std::filesystem::remove(out);
  EXPECT_EQ(Shell(std::string(T4CONV) + " decode -b msb " + lsb + " " + out, err), 1);
  EXPECT_EQ(Text(err), "t4conv: " + lsb +
                           ": does not decode most significant bit first; it does with -b lsb\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(Shell(std::string(T4CONV) + " decode -b high " + lsb + " " + out, err), 1);
  EXPECT_EQ(Text(err), "t4conv: bad bit order high (lsb or msb)\n");
}

}  // namespace
}  // namespace firmware
