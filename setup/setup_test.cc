// SETUP's readers and pure routines: the command line's keywords and values, PRINTERS.DAT,
// IMGTOOL.CNF's temp line, the directory path rules, the insertion marks, and the EEPROM's
// check byte and verification log.
#include <gtest/gtest.h>

#include <string>

#include "setup/eeprom.h"
#include "setup/setup.h"
#include "setup/ui.h"

namespace setup {
namespace {

constexpr const char* kUnknown = "ERROR: UNKNOWN COMMAND LINE PARAMETER.";
constexpr const char* kIgnored = "ERROR: COMMAND LINE PARAMETER IGNORED.\r\n\nCommand line parameter '";
constexpr const char* kMachine = "ERROR: COMMAND LINE PARAMETER IGNORED.\r\n\nCommand line parameter was "
                                 "ignored because it is not valid with this machine type.";

struct LineCase {
  // The text after the program's name, leading blank included. A carriage return ends it: in "
  // noreboot  Mono\r garbage" the last word draws no message.
  const char* tail;
  bool micro_channel;
  // What the line leaves set: the flags named, and whether the run is unattended.
  std::vector<Keyword> flags;
  bool unattended, extended;
  std::vector<std::string> message_starts;
};

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, FlagsValuesAndMessages) {
  const LineCase& c = GetParam();
  State s;
  std::vector<std::string> messages = ParseCommandLine(c.tail, c.micro_channel, s);
  // Walks all keywords, not just the expected ones, so a flag set by mistake fails the case as
  // well.
  for (int k = 0; k < kKeywords; ++k) {
    bool want = std::find(c.flags.begin(), c.flags.end(), k) != c.flags.end();
    EXPECT_EQ(s.flag[static_cast<size_t>(k)], want) << kKeywordNames[k];
  }
  EXPECT_EQ(s.parameters_given, c.unattended);
  EXPECT_EQ(s.extended_lists, c.extended);
  // Has to stop the test on a mismatch, because the loop below indexes message_starts by the
  // position in messages.
  ASSERT_EQ(messages.size(), c.message_starts.size());
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].substr(0, c.message_starts[i].size()), c.message_starts[i]) << messages[i];
}

// Two cases show what outlasts a refusal. After PSCAN=3A0/3 is taken, the bad PSCAN=3A1,1 clears
// the flag again, yet parameters_given and extended_lists stay set. On Micro Channel, PCOM and
// PIRQ draw one shared message while DIO is still taken.
INSTANTIATE_TEST_SUITE_P(
    Setup, CommandLine,
    ::testing::Values(
        LineCase{"", false, {}, false, false, {}},
        LineCase{" noreboot  Mono\r garbage", false, {kNoReboot, kMono}, false, false, {}},
        // Compared over the keyword's length: a longer word matches, a shorter one does not.
        LineCase{" MONOCHROME NORE", false, {kMono}, false, false, {kUnknown}},
        // A value names its keyword in full.
        LineCase{" P=1 PI=310", false, {}, false, false, {kUnknown, kUnknown}},
        LineCase{" DIO=2A0", false, {kDio}, false, true, {}},
        LineCase{" DIO=350", false, {kDio}, false, false, {}},
        LineCase{" DIO=355 DIO=", false, {}, false, false,
                 {std::string(kIgnored) + "DIO' was ignored", std::string(kIgnored) + "DIO' was ignored"}},
        LineCase{" PIRQ=9", false, {}, false, false, {std::string(kIgnored) + "PIRQ'"}},
        LineCase{" pirq=off", false, {kPirq}, true, false, {}},
        LineCase{" PIO=310 PIRQ=10 NOREBOOT", false, {kPio, kPirq, kNoReboot}, true, true, {}},
        LineCase{" PCOM=4 PSCAN=3A0,1", false, {kPcom, kPscan}, true, true, {}},
        LineCase{" PSCAN=3A0/3 PSCAN=3A1,1", false, {}, true, true, {std::string(kIgnored) + "PSCAN'"}},
        LineCase{" PSCAN=1E0,1 PCOM=5", false, {}, false, false,
                 {std::string(kIgnored) + "PSCAN'", std::string(kIgnored) + "PCOM'"}},
        // On Micro Channel the P values go with one message and the run stays attended.
        LineCase{" PCOM=2 PIRQ=5 DIO=310", true, {kDio}, false, false, {kMachine}},
        LineCase{" MARIGOLD PELICAN TEAM_CREDITS OVERRIDE", false,
                 {kMarigold, kPelican, kTeamCredits, kOverride}, false, true, {}}));

// Hexadecimal addresses are read in either case, and PSCAN's two parts may be separated by a slash
// as well as a comma. PIRQ and PCOM are stored as codes, not as typed: PIRQ=2 and PCOM=OFF both
// give 4.
TEST(CommandLine, ValuesTakenIntoTheState) {
  State s;
  EXPECT_TRUE(ParseCommandLine(" DIO=3e0 PIO=2b0 PIRQ=2 PCOM=OFF PSCAN=240/1", false, s).empty());
  EXPECT_EQ(s.dio, 0x3E0);
  EXPECT_EQ(s.pio, 0x2B0);
  EXPECT_EQ(s.pirq, 4);  // the list order: IRQ 10, 11, 7, 5, 2 ...
  EXPECT_EQ(s.pcom, 4);
  EXPECT_EQ(s.pscan_base, 0x240);
  EXPECT_EQ(s.pscan_dma, 1);
  std::vector<std::string> m = ParseCommandLine(" BOGUS", false, s);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], "ERROR: UNKNOWN COMMAND LINE PARAMETER.\r\n\nParameter 'BOGUS' is not recognized.");
}

// The widths are 40, 8 and 4, and the excess is dropped, not carried into the next field: 123456
// gives option 1234. Blanks around a field are trimmed, and missing fields come back empty without
// costing the line its entry.
TEST(Printers, FieldsCutAtTheirWidths) {
  std::string name(60, 'N');
  std::vector<Printer> p = ParsePrinters(
      name + ";DRIVERTOOLONG;123456\r\n  Spaced kind  ; pcl5 ;0003\r\nOnly a name\r\nTwo;fields\r\n");
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].name, std::string(40, 'N'));
  EXPECT_EQ(p[0].driver, "DRIVERTO");
  EXPECT_EQ(p[0].option, "1234");
  EXPECT_EQ(p[1].name, "Spaced kind");
  EXPECT_EQ(p[1].driver, "pcl5");
  EXPECT_EQ(p[1].option, "0003");
  EXPECT_EQ(p[2].name, "Only a name");
  EXPECT_EQ(p[2].driver, "");
  EXPECT_EQ(p[3].driver, "fields");
  EXPECT_EQ(p[3].option, "");
}

TEST(Printers, LongLinesAndBinaryBytesStayInsideTheirLine) {
  // The fields sit past column 99 of the first line: they are not read, and the next line is
  // read whole.
  const char second[] = "A\x01\x1A\x00" "B;dr\x07v;\xB0\n";
  // The length is passed because second holds a zero byte that would end a plain C string; the -1
  // leaves out the literal's own terminator.
  std::string bytes = std::string(150, 'x') + ";late;0001\n" + std::string(second, sizeof second - 1);
  std::vector<Printer> p = ParsePrinters(bytes);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, std::string(40, 'x'));
  EXPECT_EQ(p[0].driver, "");
  // The bytes 01h, 1Ah and 00h each become a blank, so three stand between A and B. Unlike in
  // SystemFileLines, 1Ah does not end the text here.
  EXPECT_EQ(p[1].name, "A   B");
  EXPECT_EQ(p[1].driver, "dr v");
  EXPECT_EQ(p[1].option, "\xB0");
}

TEST(Printers, AtMost116LinesAreRead) {
  for (int lines : {115, 116, 200}) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) bytes += "Kind " + std::to_string(i) + ";drv;0001\r\n";
    bool full = false;
    std::vector<Printer> p = ParsePrinters(bytes, &full);
    EXPECT_EQ(p.size(), static_cast<size_t>(std::min(lines, 116))) << lines;
    // full is already set at exactly 116 lines, when nothing was left out: it says the limit was
    // reached, not that lines remain.
    EXPECT_EQ(full, lines >= 116) << lines;
    EXPECT_EQ(p.back().name, "Kind " + std::to_string(std::min(lines, 116) - 1));
  }
}

TEST(Printers, OurListStartsWithTheDotMatrixDriver) {
  std::string dir = std::getenv("TELVERINE_SOURCE_DIR") ? std::getenv("TELVERINE_SOURCE_DIR") : ".";
  FILE* f = std::fopen((dir + "/setup/PRINTERS.DAT").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes(8192, '\0');
  // fread fills the buffer before resize shrinks it to the count read, so no padding zeros reach
  // the parser. Only the first 8,192 bytes of the file are looked at.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  std::vector<Printer> p = ParsePrinters(bytes);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0].driver, "dotemufx");
  EXPECT_EQ(p[0].option, "0001");
  bool ps = false, psu = false;
  for (const Printer& k : p) {
    EXPECT_FALSE(k.name.empty());
    EXPECT_FALSE(k.driver.empty()) << k.name;
    ps |= k.driver == "PSCRIPT";
    psu |= k.driver == "PSCRIPTU";
  }
  EXPECT_TRUE(ps && psu);
}

TEST(Imgtool, TempDriveFromItsLine) {
  struct Case {
    std::string bytes;
    char drive;
  } cases[] = {
      {"", 0},
      {"scanner=1\r\ntemp=D:\\TMP\r\n", 'D'},
      {"   TEMP  =   e:\\\r\n", 'e'},
      {"temp=\r\n", 0},
      {"tem=D\r\n", 0},
      {"temporary stuff = X\r\n", 'X'},  // the first four characters decide
      // A line of 1,000 characters: its end is skipped, not read as a line of its own.
      {std::string(1000, 'a') + "temp=Q\r\ntemp=R\r\n", 'R'},
      {"temp" + std::string(300, ' ') + "=Z\r\n", 0},
      {"temp=", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ImgtoolTempDrive(c.bytes), c.drive) << c.bytes.substr(0, 40);
}

// Each path yields one problem, the first in the order of the checks: "C" also lacks its backslash
// but is reported as blank or invalid. Names follow the 8.3 limit, so TELVERIN passes and
// TELVERINE with 9 letters does not. Drives A and B are refused only when target is set.
TEST(PathRules, EachRuleInItsOrder) {
  using P = PathProblem;
  struct Case {
    const char* path;
    bool target, drive_exists;
    PathProblem want;
  } cases[] = {
      {"", true, true, P::kBlankOrInvalid},
      {"C", true, true, P::kBlankOrInvalid},
      {"C:\\FAX", true, true, P::kNoBackslash},
      {"C:", true, true, P::kNoBackslash},
      {"\\\\", true, true, P::kBlankOrInvalid},
      {"1:\\FAX\\", true, true, P::kBlankOrInvalid},
      {"CC\\FAX\\", true, true, P::kBlankOrInvalid},
      {"C:FAX\\", true, true, P::kBlankOrInvalid},
      {"C:\\MY FAX\\", true, true, P::kInvalidChars},
      {"C:\\FAX*\\", true, true, P::kInvalidChars},
      {"C:\\A;B\\", true, true, P::kInvalidChars},
      {"C:\\\"Q\"\\", true, true, P::kInvalidChars},
      {"C:\\FAX:\\", true, true, P::kColon},
      {"C:\\FAX\\\\IN\\", true, true, P::kRepeated},
      {"C:\\TELVERINE\\", true, true, P::kTooLong},
      {"C:\\TELVERIN\\", true, true, P::kNone},
      {"C:\\FAX.DIRECTORY\\", true, true, P::kTooLong},
      {"C:\\FAXFILES.DIR\\", true, true, P::kNone},
      {"A:\\FAX\\", true, true, P::kTargetDrive},
      {"b:\\", true, true, P::kTargetDrive},
      {"A:\\FAX\\", false, true, P::kNone},
      {"Q:\\FAX\\", true, false, P::kNoDrive},
      {"C:\\", true, true, P::kNone},
      {"D:\\FAX\\INBOX\\", true, true, P::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckPathRules(c.path, c.target, c.drive_exists), c.want) << c.path;
  EXPECT_EQ(PathProblemMessage(P::kRepeated, "C:\\A\\\\"),
            "ERROR: SPECIAL CHARACTERS REPEATED.\r\n\n'C:\\A\\\\' contains multiple '\\' characters.");
  EXPECT_EQ(PathProblemMessage(P::kTargetDrive, "B:\\"),
            "ERROR: INVALID TARGET DRIVE.\r\n\nDrive letter 'B' is invalid.  Specify drive 'C' or "
            "higher.  Select another drive letter.");
}

TEST(Insertions, EveryMarkTakesTheNextArgument) {
  std::string text = "a\xFF\x01|\xFF\x02|\xFF\x03|\xFF\x04|\xFF\x05|\xFF\x06|\xFF\x08|\xFF\x09|\xFF\x0A|\xFF\x07z";
  // Arguments are used up in order, whatever the mark's code. 02h and 03h take the low byte, so
  // 1ABh prints AB and 1FFh prints 255; 06h prints the high and low words with a colon between.
  // Mark 07h is not turned into text: it stays, with its argument put behind it as a raw byte.
  std::string out = ExpandText(text, {"txt", 0x1AB, 0x1FF, 0x2B0, 65535, 0xB8000010u, 0xDEADu,
                                      4000000000u, "   padded  ", 0x4F});
  EXPECT_EQ(out, "atxt|AB|255|02B0|65535|B800:0010|0000DEAD|4000000000|padded|\xFF\x07\x4Fz");
  // Missing arguments insert zero; a mark at the very end is kept as it is.
  EXPECT_EQ(ExpandText("x\xFF\x05y\xFF", {}), "x0y\xFF");
  EXPECT_EQ(ExpandText("\xFF\x0A", {std::string(200, 'w')}), std::string(80, 'w'));
}

TEST(Eeprom, CheckByteIsThePlainSumOfBytes8To7E) {
  EepromWords w{};
  // The two bytes of a word differ by 22h, so taking the wrong half of word 63 (7250h) would
  // change the sum.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(i * 0x0101 + 0x3311);
  uint32_t sum = 0;
  // Even byte numbers are the low half of a word, as in State::Byte. The loop ends at 7Eh, the low
  // byte of word 63.
  for (size_t n = 8; n < 0x7F; ++n) sum += (n & 1) ? w[n / 2] >> 8 : w[n / 2] & 0xFF;
  EXPECT_EQ(CheckByte(w), static_cast<uint8_t>(sum));
  w[63] = static_cast<uint16_t>(w[63] ^ 0xFF00);  // the check byte itself is not summed
  w[0] = w[1] = w[2] = w[3] = 0;                  // nor bytes 0-7
  EXPECT_EQ(CheckByte(w), static_cast<uint8_t>(sum));
  EXPECT_EQ(Reverse16(0x0001), 0x8000);
  // The bits are reversed, not the bytes: 0011 0101 0000 1101 becomes 1011 0000 1010 1100, where a
  // byte swap would give 0D35h.
  EXPECT_EQ(Reverse16(0x350D), 0xB0AC);
}

TEST(Eeprom, VerificationLogLayout) {
  EepromWords written{}, read{};
  for (size_t i = 0; i < written.size(); ++i) {
    written[i] = static_cast<uint16_t>(0xA000 + i);
    read[i] = i == 7 ? 0xFFFF : written[i];
  }
  std::string log = VerifyLog(written, read);
  const std::string header =
      "Telverine faxmodem EEPROM Verification Log\n\n Reg#   data written  data read\n"
      "-------------------------------\n";
  // Has to stop the test on failure: the substr below throws if the log is shorter than the
  // header.
  ASSERT_EQ(log.substr(0, header.size()), header);
  std::string body = log.substr(header.size());
  // Every row is 30 characters with its line feed, so row n starts at n * 30. Register numbers are
  // decimal and values hexadecimal: 00063 stands beside A03F.
  ASSERT_EQ(body.size(), 64u * 30u);
  EXPECT_EQ(body.substr(0, 30), "00000       A000        A000 \n");
  EXPECT_EQ(body.substr(7 * 30, 30), "00007       A007        FFFF \n");
  EXPECT_EQ(body.substr(63 * 30, 30), "00063       A03F        A03F \n");
}

}  // namespace
}  // namespace setup
