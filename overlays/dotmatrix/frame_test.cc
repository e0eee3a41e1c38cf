// The shared frame: options, input blocks and progress, messages, the page writer and the
// PCX merge command, over files in memory.
#include <gtest/gtest.h>

#include <array>

#include "overlays/dotmatrix/test_support.h"

namespace dotmatrix {
namespace {

// Runs whole print jobs over a port whose files, disk space, console and progress calls live in
// memory, and checks what comes out of them. RunJob takes an emulation, the input text, options
// and a setup callback that can change the port before the job starts; the tests then look at the
// result's status and message, the port's records and the output. Output pages are decoded into
// pixels again, so placement is checked by dot and by ink count. Pcx and Repeat build the images
// that the merge tests put among the port's files.
constexpr const char* kLine = "Hello\r\n";

// The second character picks the option, so "/DB" counts as D, lower-case "-p" as nothing, and '-'
// or '/' may stand first. The C option adds up under kAscii, where two give 2, and is ignored
// under kDotemu.
TEST(Frame, ReadsOptionsByTheirSecondCharacter) {
  struct Case {
    std::vector<std::string> options;
    Emulation e;
    OverlayOptions want;
  };
  const Case cases[] = {
      {{"-P"}, Emulation::kDotemu, {1, 0, 0, 0, 0}},
      {{"-p"}, Emulation::kDotemu, {0, 0, 0, 0, 0}},
      {{"/DB", "/S", "/O"}, Emulation::kDotemu, {0, 1, 1, 1, 0}},
      {{"/C"}, Emulation::kDotemu, {0, 0, 0, 0, 0}},
      {{"/C", "/C"}, Emulation::kAscii, {0, 0, 0, 0, 2}},
      // An empty string (PRTCONV's "/*" alone) has no second character to read.
      {{"", "P"}, Emulation::kAscii, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    OverlayOptions o = ScanOptions(c.options, c.e);
    EXPECT_EQ(o.pcx_output, c.want.pcx_output);
    EXPECT_EQ(o.diagnostics, c.want.diagnostics);
    EXPECT_EQ(o.skip_format_check, c.want.skip_format_check);
    EXPECT_EQ(o.silent, c.want.silent);
    EXPECT_EQ(o.compressed, c.want.compressed);
  }
}

// 1000 bytes in blocks of 64 make 15 full blocks and a last one of 40 bytes, hence the block count
// of 16.
TEST(Frame, HandsSmallFilesOutInTwentyBlocksWithAProgressCallBeforeEach) {
  std::string input(1000, 'x');
  input += "\r\n";
  input.resize(1000);
  Job j = RunJob(Emulation::kAscii, input, {"/D"});
  ASSERT_EQ(j.result.status, 0) << j.result.message;
  EXPECT_NE(j.port.console.find("Input block count   16, size   64\r\n"), std::string::npos);
  // 16 blocks, the empty one that ends the input, and the last call after the end of job.
  ASSERT_EQ(j.port.progress.size(), 18u);
  // A progress word holds the percentage in its high byte and the page count in its low byte.
  // Block i reports the share done before it: block 1 gives 100 / 16 = 6, block 15 gives 93.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(j.port.progress[i] >> 8, i * 100 / 16) << i;
  EXPECT_EQ(j.port.progress[16] >> 8, 100);
  EXPECT_EQ(j.port.progress[17], (100 << 8) | 1);  // one page started
}

TEST(Frame, ReportsItsFailuresAndNeverLeavesAnOutputFile) {
  auto no_input = [](MemoryPort& p) { p.files.erase("IN.PRN"); };
  auto stop_at_once = [](MemoryPort& p) { p.stop = [](uint16_t) { return true; }; };
  auto tiny_disk = [](MemoryPort& p) { p.disk_space = 100; };
  struct Case {
    const char* what;
    Emulation e;
    std::string input;
    std::function<void(MemoryPort&)> setup;
    uint16_t status;
    std::string message;
  };
  // The low byte of a DOS failure is the DOS error code, so 0x0902 is error 2. The bad format case
  // has six BEL codes because the FX-85 interpreter puts up with five invalid codes a page and
  // fails on the sixth.
  const Case cases[] = {
      {"empty input", Emulation::kDotemu, "", {}, 0x8015,
       "No output file was generated because your print file does not contain any vertical "
       "movement control characters (such as line-feed)."},
      {"empty text", Emulation::kAscii, "", {}, 0x8015,
       "No output file was generated because your print file does not contain any data."},
      {"missing input", Emulation::kDotemu, kLine, no_input, 0x0902,
       "DOS error: 'File not found' ( 2) during open on input file 'IN.PRN'."},
      {"stopped", Emulation::kAscii, kLine, stop_at_once, 0x8008, "Program terminated by ESC."},
      {"disk full", Emulation::kAscii, kLine, tiny_disk, 0xA20F,
       "Disk full during write on output file 'OUT.DCX'."},
      {"bad format", Emulation::kDotemu, "\a\a\a\a\a\a\r\n", {}, 0x8014,
       "Input file does not appear to be in DOTEMU FX-85 format.  Please verify that correct "
       "printer driver is installed."},
  };
  for (const Case& c : cases) {
    Job j = RunJob(c.e, c.input, {}, c.setup);
    EXPECT_EQ(j.result.status, c.status) << c.what;
    EXPECT_EQ(j.result.message, c.message) << c.what;
    EXPECT_FALSE(j.output_exists) << c.what;
    EXPECT_EQ(j.port.open_handles(), 0u) << c.what;
  }
}

// A port whose opens fail with one DOS error, for the hint texts.
class FailingOpen : public MemoryPort {
 public:
  explicit FailingOpen(uint8_t code) : code_(code) {}
  // The output parameter is left unwritten, so the caller has to go by the returned error.
  uint16_t Open(std::string_view, uint8_t, uint16_t&) override { return code_; }
  uint8_t ExtendedError() override { return code_; }

 private:
  uint8_t code_;
};

TEST(Frame, AppendsTheHintOfADosErrorWholeAndTheNameCutAt81) {
  std::string name(100, 'N');
  FailingOpen port(4);
  OverlayFrame frame(port, Emulation::kDotemu, name, "OUT.DCX", {});
  // The interpreter passed in does nothing, so status and message come from the frame alone.
  JobResult r = frame.Run([](OverlayFrame&) {});
  // DOS error 4 is in the low byte again. The message pads the code to two places: "( 4)" here,
  // "(15)" and "(99)" below.
  EXPECT_EQ(r.status, 0x0904);
  EXPECT_EQ(r.message, "DOS error: 'Too many files open' ( 4) during open on input file '" +
                           name.substr(0, 81) +
                           "'.  If your CONFIG.SYS file does not contain a \"FILES=\" command, "
                           "add a line that says \"FILES=15\".  If there already is a "
                           "\"FILES=\" command, increase the number of files by 5.");
  // The dot-matrix overlays spell error 15 out.
  FailingOpen drive(15);
  OverlayFrame f1(drive, Emulation::kDotemu, "A:IN", "OUT.DCX", {});
  EXPECT_EQ(f1.Run([](OverlayFrame&) {}).message,
            "DOS error: 'Invalid drive spec.' (15) during open on input file 'A:IN'.");
  // A code without a table entry: no text, no hint.
  FailingOpen other(99);
  // The length is passed because the name holds a NUL; the message shows the name only up to it.
  OverlayFrame f2(other, Emulation::kAscii, std::string("A\0B", 3), "OUT.DCX", {});
  EXPECT_EQ(f2.Run([](OverlayFrame&) {}).message, "DOS error: (99) during open on input file 'A'.");
}

TEST(PageWriter, CodesRowsWithPcxRuns) {
  std::array<uint8_t, kRowBytes> row;
  std::array<uint8_t, kMaxCodedRow> out{};
  row.fill(0xFF);
  // A run is C0h plus a count of at most 63, then the value. The 216 equal bytes split into 3 x 63
  // + 27, which makes three FFh FFh pairs and DBh FFh: 8 bytes.
  ASSERT_EQ(PcxRunCode(row.data(), out.data()), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF}));
  // No two neighbours are equal, and a lone C0h still needs a count byte of its own, since a bare
  // value of C0h or more would read as a count. That makes 108 x 2 + 108 x 1 = 324 bytes.
  for (int i = 0; i < kRowBytes; ++i) row[static_cast<size_t>(i)] = i % 2 ? 0x00 : 0xC0;
  ASSERT_EQ(PcxRunCode(row.data(), out.data()), 324u);
  EXPECT_EQ(out[0], 0xC1);
  EXPECT_EQ(out[1], 0xC0);
  EXPECT_EQ(out[2], 0x00);
  // One single byte, then 215 equal ones: 3 x 63 + 26 makes four pairs, so 1 + 8 = 9 bytes.
  row.fill(0x12);
  row[0] = 0x34;
  ASSERT_EQ(PcxRunCode(row.data(), out.data()), 9u);  // a single byte below C0h as itself
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0xFF);
}

TEST(PageWriter, WritesDcxPagesWithTheirHeightsAndPcxAsOneImage) {
  std::string text = "page one\f" + std::string("page two\r\n") + "\f" + "page three\r\n";
  Job dcx = RunJob(Emulation::kAscii, text);
  ASSERT_EQ(dcx.result.status, 0) << dcx.result.message;
  std::vector<PageImage> pages = DecodeDcx(dcx.output);
  ASSERT_EQ(pages.size(), 3u);
  // The first page offset is stored low byte first behind a four-byte identifier. 404 is 4 + 100 x
  // 4, which leaves room for 99 offsets and the zero that ends the table.
  EXPECT_EQ(static_cast<uint8_t>(dcx.output[4]) | (static_cast<uint8_t>(dcx.output[5]) << 8), 404);  // page 1 right behind the header
  for (const PageImage& p : pages) {
    // 1728 dots are 216 bytes a row, and 2112 rows are 11 inches at 192 rows per inch.
    EXPECT_EQ(p.width, 1728);
    EXPECT_EQ(p.height, 2112);
  }
  EXPECT_GT(pages[2].Ink(), 0);

  Job pcx = RunJob(Emulation::kAscii, text, {"/P"});
  ASSERT_EQ(pcx.result.status, 0) << pcx.result.message;
  PageImage one = DecodePcx(pcx.output);
  // With /P the pages follow one another in a single image of 3 x 2112 = 6336 rows, so its ink
  // must equal the sum over the three DCX pages.
  EXPECT_EQ(one.height, 3 * 2112);
  EXPECT_EQ(pcx.port.progress.back() & 0xFF, 1);  // one page counted
  EXPECT_EQ(one.Ink(), pages[0].Ink() + pages[1].Ink() + pages[2].Ink());
}

// Each form feed ends a page: 98 of them and a line of text make 99 pages, the most allowed. One
// more form feed puts the text on the hundredth page, and the job fails without an output file.
TEST(PageWriter, StopsAtTheHundredthPage) {
  Job ok = RunJob(Emulation::kAscii, std::string(98, '\f') + "x\r\n");
  ASSERT_EQ(ok.result.status, 0) << ok.result.message;
  EXPECT_EQ(DecodeDcx(ok.output).size(), 99u);
  Job over = RunJob(Emulation::kAscii, std::string(99, '\f') + "x\r\n");
  EXPECT_EQ(over.result.status, 0x8009);
  EXPECT_EQ(over.result.message, "Limit of 99 pages exceeded.  Output file not created.");
  EXPECT_FALSE(over.output_exists);
}

// --- PCX merge

// A PCX file of w x h pixels (bytes per line bpl) whose rows all hold `data` runs.
std::string Pcx(int w, int h, int bpl, const std::string& rows, uint8_t version = 5) {
  // Header bytes not set below stay zero, among them the left and top edges; that is why the right
  // and bottom edges are stored as w - 1 and h - 1.
  std::string f(128, '\0');
  // Byte 2 selects run-length coding and byte 3 is the number of bits per pixel, the one byte that
  // the four_bits case changes.
  f[0] = 0x0A, f[1] = static_cast<char>(version), f[2] = 1, f[3] = 1;
  f[8] = static_cast<char>((w - 1) & 0xFF), f[9] = static_cast<char>((w - 1) >> 8);
  f[10] = static_cast<char>((h - 1) & 0xFF), f[11] = static_cast<char>((h - 1) >> 8);
  f[65] = 1;
  // Numbers of two bytes go low byte first. bpl is written as given, without a check against w, so
  // that a test can build a contradictory header.
  f[66] = static_cast<char>(bpl & 0xFF), f[67] = static_cast<char>(bpl >> 8);
  // The rows must come already run-coded, and nothing checks that they fill h rows; the short and
  // faulty images below rely on that.
  return f + rows;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PcxMerge, PlacesTheImageAtTheLineOfTheCommand) {
  // 16 pixels wide, all black: two bytes of 00h per row, 10 rows.
  std::string image = Pcx(16, 10, 2, Repeat(std::string("\xC2\x00", 2), 10));
  auto with_image = [&](MemoryPort& p) { p.files["LOGO.PCX"] = image; };
  struct Case {
    const char* command;
    int byte;  // where the image lands in the row
  };
  // The image is two bytes wide in a row of 216, so the right position is 216 - 2 = 214 and the
  // centre (216 - 2) / 2 = 107. The first command also shows that lower case is accepted.
  const Case cases[] = {{"\"+pcxl:LOGO.PCX\"", 0},
                        {"\"+PCXR:LOGO.PCX\"", 214},
                        {"\"+PCXC:LOGO.PCX\"", 107},
                        // H at the print position: after "ab" the dot is 56 + 40 = 96.
                        {"ab\"+PCXH:LOGO.PCX\"", 12}};
  for (const Case& c : cases) {
    // The leading line end moves the command to the second text line, so that a wrong vertical
    // position would show.
    Job j = RunJob(Emulation::kAscii, std::string("\r\n") + c.command + "\r\n", {}, with_image);
    ASSERT_EQ(j.result.status, 0) << c.command << j.result.message;
    PageImage p = DecodeDcx(j.output)[0];
    // The second text line begins at row 32; each emitted row takes the next image row.
    EXPECT_EQ(p.InkInRows(0, 32), 0) << c.command;
    // Rows 32 and 41 are the first and last of the ten image rows; row 42 must be white again.
    for (int y : {32, 41}) {
      EXPECT_TRUE(p.Black(c.byte * 8, y)) << c.command;
      EXPECT_TRUE(p.Black(c.byte * 8 + 15, y)) << c.command;
      // At the right position the image ends at dot 214 * 8 + 16 = 1728, the row's end, so there
      // is no dot beyond it to test.
      if (c.byte * 8 + 16 < kRowDots) {
        EXPECT_FALSE(p.Black(c.byte * 8 + 16, y)) << c.command;
      }
    }
    EXPECT_FALSE(p.Black(c.byte * 8, 42)) << c.command;
  }
}

TEST(PcxMerge, DotemuAdvancesOverTheCommandButDrawsNoneOfIt) {
  // The length is given because the literal would otherwise end at its NUL. A byte of 00h is below
  // C0h, so it stands for itself: eight black dots.
  std::string image = Pcx(8, 1, 1, std::string("\x00", 1));
  const std::string command = "\"+PCXL:I.PCX\"";
  Job j = RunJob(Emulation::kDotemu, command + "X\r\n", {},
                 [&](MemoryPort& p) { p.files["I.PCX"] = image; });
  ASSERT_EQ(j.result.status, 0) << j.result.message;
  PageImage p = DecodeDcx(j.output)[0];
  // The command's 13 characters take 20 dots each, 260 in all. Their fractions of 1250/10000 carry
  // two more dots from the starting 5000, so the X begins at 262 and falls on the far side of this
  // limit.
  int x_after = kLeftEdge + 20 * static_cast<int>(command.size());
  int before = 0, after = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < kRowDots; ++x)
      if (p.Black(x, y)) (x < x_after ? before : after) += 1;
  EXPECT_EQ(before, 8);  // the image row alone
  EXPECT_GT(after, 0);   // the X behind the command
  // All eight dots lie in row 0, so the image starts at the very top of the line that holds the
  // command.
  EXPECT_EQ(p.InkInRows(0, 1), 8);
}

TEST(PcxMerge, KeepsTheLastPixelColumnOfTheImage) {
  // 9 pixels: the second byte holds one real pixel; the rest of it is forced white.
  std::string image = Pcx(9, 1, 2, std::string("\xC2\x00", 2));
  Job j = RunJob(Emulation::kAscii, "\"+PCXL:I.PCX\"\r\n", {},
                 [&](MemoryPort& p) { p.files["I.PCX"] = image; });
  ASSERT_EQ(j.result.status, 0) << j.result.message;
  PageImage p = DecodeDcx(j.output)[0];
  // Dot 8 is the top bit of the second byte. The file has zeros, which mean black, for dots 9 to
  // 15 too, yet only dot 8 may show: 8 + 1 = 9 black dots.
  EXPECT_TRUE(p.Black(8, 0));
  EXPECT_FALSE(p.Black(9, 0));
  EXPECT_EQ(p.InkInRows(0, 1), 9);
  EXPECT_EQ(p.InkInRows(1, 2112), 0);  // one row high is one row
}

TEST(PcxMerge, BadImagesEndTheJobWithTheirStatus) {
  std::string rows = Repeat(std::string("\xC2\x00", 2), 4);
  std::string good = Pcx(16, 4, 2, rows);
  // 1729 is one dot more than a row holds.
  std::string wide = Pcx(1729, 4, 2, rows);
  std::string bpl0 = Pcx(16, 4, 0, rows);
  std::string four_bits = good;
  four_bits[3] = 4;
  std::string old = Pcx(16, 4, 2, rows, 1);
  // C0h is a run with a count of zero.
  std::string run0 = Pcx(16, 4, 2, std::string("\xC0\x00", 2));
  // C3h repeats its value three times, one byte past the two-byte line.
  std::string long_run = Pcx(16, 4, 2, std::string("\xC3\x00", 2));
  struct Case {
    std::string file;  // empty: no file
    uint16_t status;
    std::string text;
  };
  // The short file in the last case keeps the header, one whole row and a single byte of the next.
  // An open failure has 0Bh in the high byte here, where the job's own input file has 09h.
  const Case cases[] = {
      {"", 0x0B02, "DOS error: 'File not found' ( 2) during open on PCX input file 'M.PCX'."},
      {good.substr(0, 100), 0x830A, "Invalid PCX header in PCX input file 'M.PCX'."},
      {old, 0x830A, "Invalid PCX header in PCX input file 'M.PCX'."},
      {wide, 0x830C, "Invalid line width in PCX input file 'M.PCX'."},
      {bpl0, 0x830C, "Invalid line width in PCX input file 'M.PCX'."},
      {four_bits, 0x830B, "Invalid PCX file type in PCX input file 'M.PCX'."},
      {run0, 0x830D, "Image data format error in PCX input file 'M.PCX'."},
      {long_run, 0x830D, "Image data format error in PCX input file 'M.PCX'."},
      {good.substr(0, 128 + 3), 0x830E, "Premature end-of-file in PCX input file 'M.PCX'."},
  };
  for (Emulation e : {Emulation::kAscii, Emulation::kDotemu}) {
    for (const Case& c : cases) {
      // The line ends behind the command make the job emit the rows into which the image data
      // would go.
      Job j = RunJob(e, "\"+PCXL:M.PCX\"\r\n\r\n\r\n", {}, [&](MemoryPort& p) {
        if (!c.file.empty()) p.files["M.PCX"] = c.file;
      });
      EXPECT_EQ(j.result.status, c.status) << c.text;
      EXPECT_EQ(j.result.message, c.text);
      EXPECT_FALSE(j.output_exists) << c.text;
      EXPECT_EQ(j.port.open_handles(), 0u) << c.text;
    }
  }
}

// The four texts have an unknown position letter, a path of 80 characters, no closing quote and an
// empty path. No such file is put into the port, so a command taken as valid would not leave
// status 0.
TEST(PcxMerge, MalformedCommandsPrintAsText) {
  std::string path80(80, 'p');
  for (const std::string& text :
       {std::string("\"+PCXQ:A\""), "\"+PCXL:" + path80 + "\"", std::string("\"+PCXL:"),
        std::string("\"+PCXL:\"")}) {
    Job merged = RunJob(Emulation::kAscii, text + "\r\n");
    ASSERT_EQ(merged.result.status, 0) << text;
    std::string plain = text;
    for (char& ch : plain) ch = ch == '"' ? '\'' : ch;
    // The quote prints as a glyph: the ink differs from the same text with apostrophes.
    Job other = RunJob(Emulation::kAscii, plain + "\r\n");
    EXPECT_NE(DecodeDcx(merged.output)[0].Ink(), DecodeDcx(other.output)[0].Ink()) << text;
    EXPECT_GT(DecodeDcx(merged.output)[0].Ink(), 0) << text;
  }
}

TEST(PcxMerge, UsesTheLookupServiceAndSaysSo) {
  std::string image = Pcx(8, 2, 1, std::string("\x00\x00", 2));
  Job j = RunJob(Emulation::kAscii, "\"+PCXL:LOGO\"\r\n", {"/D", "/S"}, [&](MemoryPort& p) {
    // The image exists only under the translated name, so status 0 shows that the name from the
    // lookup was the one opened. The translation line appears even with /S, and nothing else does.
    p.files["C:\\FAX\\LOGO.PCX"] = image;
    p.lookup = [](std::string_view path) { return "C:\\FAX\\" + std::string(path) + ".PCX"; };
  });
  ASSERT_EQ(j.result.status, 0) << j.result.message;
  EXPECT_EQ(j.port.console, "Translated merge pathname: 'C:\\FAX\\LOGO.PCX'\r\n");
  // No lookup is set up here: the console notes that, and the name is opened as typed.
  Job absent = RunJob(Emulation::kAscii, "\"+PCXL:LOGO\"\r\n", {"/D"},
                      [&](MemoryPort& p) { p.files["LOGO"] = image; });
  EXPECT_NE(absent.port.console.find("Opening pcx file: LOGO (left)\r\n"
                                     "Look up filename process not found\r\n"),
            std::string::npos)
      << absent.port.console;
}

}  // namespace
}  // namespace dotmatrix
