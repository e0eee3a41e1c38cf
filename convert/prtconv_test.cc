// The converter's command line, message wrapping, timing field and exit codes.
#include "convert/prtconv.h"

#include <gtest/gtest.h>

#include "convert/overlay_abi.h"

namespace convert {
namespace {

// Each row is a raw command tail, mostly with the leading blank DOS leaves there. The rows fix the
// default output name, the order of the option strings and which error wins when several apply:
// the empty tail lacks both input and emulation and must report the emulation.
TEST(Prtconv, ParsesCommandLines) {
  struct Case {
    const char* tail;
    uint16_t status;
    const char* output;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {" doc.prn /H /P", 0, "doc.PCX", {"-Opcx"}},
      {" doc.prn /e /p", 0, "doc.PCX", {"/P"}},
      {" a.b.c /E", 0, "a.DCX", {}},
      {" in out /E", 0, "out.DCX", {}},
      {" in out.x /E", 0, "out.x", {}},
      // The extension is that of the file name, not of a directory on the way.
      {" c:\\my.dir\\doc.prn /E", 0, "c:\\my.dir\\doc.DCX", {}},
      {" .\\doc.prn /E", 0, ".\\doc.DCX", {}},
      {" ..\\in /A", 0, "..\\in.DCX", {}},
      {" in /E /E", 0, "in.DCX", {}},
      {" in /C /S /DB /O /*-x /*y", 0, "in.DCX", {"-x", "y", "/S", "/O", "/C"}},
      {" in /h /db /P", 0, "in.PCX", {"/DB", "-Opcx"}},
      {" in /E /*", 0, "in.DCX", {""}},
      {" in /A /C", kStatusTwoEmulations, "", {}},
      {" in", kStatusNoEmulation, "", {}},
      {" /E", kStatusNoInput, "", {}},
      {"", kStatusNoEmulation, "", {}},
      {" /?", kStatusHelp, "", {}},
      {" in /help", kStatusHelp, "", {}},
      {" in /HEx", kStatusHelp, "", {}},
      {" in /E /X", kStatusSyntax, "", {}},
      {" in /E /", kStatusSyntax, "", {}},
      {" in /Ex", kStatusSyntax, "", {}},
      {" in /E /D", kStatusSyntax, "", {}},
      {" in /E /DBx", kStatusSyntax, "", {}},
      {" in /E -x", kStatusSyntax, "", {}},
      {" a b c /E", kStatusTooManyFiles, "", {}},
      // The eleventh option fails before the bad word behind it is looked at.
      {" in /E /O /O /O /O /O /O /O /O /O /O ?bad", kStatusTooManyOptions, "", {}},
      {" in /E /O /O /O /O /O /O /O /O /O", 0, "in.DCX", {"/O"}},
      {" in /E\r/X", 0, "in.DCX", {}},
  };
  for (const Case& c : cases) {
    CommandLine cl = ParseCommandLine(c.tail);
    EXPECT_EQ(cl.status, c.status) << c.tail;
    // Rows that expect an error check the status alone; their output and options columns are
    // fillers.
    if (c.status != 0) continue;
    EXPECT_EQ(cl.output, c.output) << c.tail;
    EXPECT_EQ(cl.options, c.options) << c.tail;
  }
}

// Joining the lines with single blanks must give the input back, which shows that each cut drops
// exactly one blank and loses no other character.
TEST(Prtconv, WrapsMessagesAtBlanks) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  words.pop_back();
  std::vector<std::string> lines = WrapMessage(words);
  ASSERT_GT(lines.size(), 1u);
  std::string joined;
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), 79u);
    joined += (joined.empty() ? "" : " ") + l;
  }
  EXPECT_EQ(joined, words);
  EXPECT_EQ(WrapMessage("short"), std::vector<std::string>{"short"});
  // A long word without blanks stays whole.
  std::string path(120, 'x');
  // With 120 characters and no blank, the text is over the line limit but too short for the wider
  // search, so it comes back as one line.
  EXPECT_EQ(WrapMessage(path), std::vector<std::string>{path});
}

// Covers the three shapes: a full four digits, the padded ones, where 5 needs a zero after the
// point, and five digits, where the field grows from five characters to six.
TEST(Prtconv, ShowsElapsedTime) {
  EXPECT_EQ(ElapsedField(1234), "12.34");
  EXPECT_EQ(ElapsedField(50), "  .50");
  EXPECT_EQ(ElapsedField(5), "  .05");
  EXPECT_EQ(ElapsedField(12345), "123.45");
}

// In these rows a status with bit 15 set maps to 128 plus its low byte, so A20Fh gives 128 + 15 =
// 143. From 0900h up the code is the high byte less 8, so 2200h gives 34 - 8 = 26, while 0300h
// keeps its 3.
TEST(Prtconv, MapsStatusesToExitCodes) {
  struct Case {
    uint16_t status;
    uint8_t code;
  };
  const Case cases[] = {
      {0x0000, 0},   {0x8000, 128}, {0x8008, 136}, {0x8009, 137}, {0x8011, 145},
      {0xA20F, 143}, {0x0900, 1},   {0x0902, 1},   {0x0A00, 2},   {0x0C02, 4},
      {0x1400, 12},  {0x1C00, 20},  {0x2200, 26},  {0x0300, 3},
      // No operation and no file: still a failure.
      {0x0005, 255},
  };
  // The status is streamed in hex, so a failing row can be found in the table as written.
  for (const Case& c : cases) EXPECT_EQ(ExitCodeForStatus(c.status), c.code) << std::hex << c.status;
}

}  // namespace
}  // namespace convert
