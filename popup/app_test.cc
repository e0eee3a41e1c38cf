// The pop-up application's pieces without a machine: the time box's parsers and formats,
// typed file names, the task control file's bytes, the Fax Alert's lines and the work-file
// prefixes.
#include "popup/app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "records/task_control.h"

namespace popup {
namespace {

namespace tcf = records::tcf;

// Expected values are the DOS packed time: hour in the top five bits, minute in the next six,
// two-second units in the low five. Results are 0 for accepted and -1 for refused. A blank minute
// digit reads as zero in its place, so "01:5 AM" gives 1:50, not 1:05. 12am is hour 0 and 12pm
// stays 12.
TEST(TimeBox, ParsesTimesAsTheLayoutSays) {
  struct Case {
    const char* text;
    int result, hour, minute;
  } cases[] = {
      {"12:00am", 0, 0, 0},  {"12:30pm", 0, 12, 30}, {" 1:05pm", 0, 13, 5}, {"01:5 AM", 0, 1, 50},
      {"11:59Pm", 0, 23, 59}, {"13:00pm", -1, 0, 0}, {" 0:10am", -1, 0, 0}, {"10:60am", -1, 0, 0},
      {"10:15xm", -1, 0, 0}, {"31:00am", -1, 0, 0},
  };
  for (const Case& c : cases) {
    // All ones unpack to hour 31 and minute 63, so a parse that returned 0 without storing a time
    // would fail the field checks below.
    uint16_t t = 0xFFFF;
    EXPECT_EQ(ParseTime(c.text, t), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(t >> 11, c.hour) << c.text;
      EXPECT_EQ((t >> 5) & 63, c.minute) << c.text;
      EXPECT_EQ(t & 31, 0) << c.text;
    }
  }
}

TEST(TimeBox, FormatsTimesWithTheLayoutsLetterCase) {
  EXPECT_EQ(FormatTime(0), "12:00am");
  // Hour 13 and minute 5 pack to 0x68A0. The hour prints as 1 with a leading blank, keeping the
  // text at seven characters.
  EXPECT_EQ(FormatTime(static_cast<uint16_t>(13 << 11 | 5 << 5)), " 1:05pm");
  EXPECT_EQ(FormatTime(static_cast<uint16_t>(23 << 11 | 59 << 5), 'A'), "11:59PM");
}

// Every day from 1980 to 2099 formats and parses back; the day after each month's last day
// does not parse. Python's datetime is the independent check of the calendar.
TEST(TimeBox, DatesAgreeWithPythonsCalendar) {
  FILE* p = popen("/usr/bin/python3 -c \"import datetime as d\n"
                  "x=d.date(1980,1,1)\n"
                  "while x.year<2100:\n"
                  "  print(x.strftime('%b %d, %Y'))\n"
                  "  x+=d.timedelta(days=1)\"",
                  "r");
  // A non-null pipe only shows that the shell started. If the interpreter were absent, the loop
  // would read nothing and the day count after it would fail.
  ASSERT_NE(p, nullptr);
  char line[64];
  int days = 0;
  uint16_t last = 0;
  std::string prev;
  while (fgets(line, sizeof line, p)) {
    std::string text(line, 12);
    // strftime pads the day with a zero but FormatDate pads with a blank, so "Jan 01, 1980"
    // becomes "Jan  1, 1980" before the two are compared.
    if (text[4] == '0') text[4] = ' ';
    uint16_t d = 0;
    ASSERT_EQ(ParseDate(text, d), 0) << text;
    EXPECT_EQ(FormatDate(d), text);
    // The packed date holds year, month and day from high bits to low, so successive days must
    // give strictly rising numbers. The first day packs to 0x0021, already above the initial 0.
    EXPECT_GT(d, last) << text;
    last = d;
    ++days;
    // The day after the one before is a date exactly when the month goes on.
    if (!prev.empty()) {
      // Bumps only the day digits, leaving month and year. After "Jan 31, 1980" this builds "Jan
      // 32, 1980", which must be refused because the calendar has moved to Feb; after "Jan  9" it
      // builds "Jan 10", which must parse.
      std::string next = prev;
      int day = (next[4] == ' ' ? 0 : next[4] - '0') * 10 + (next[5] - '0') + 1;
      next[4] = day >= 10 ? static_cast<char>('0' + day / 10) : ' ';
      next[5] = static_cast<char>('0' + day % 10);
      uint16_t n = 0;
      EXPECT_EQ(ParseDate(next, n) == 0, text.substr(0, 3) == prev.substr(0, 3)) << next;
    }
    prev = text;
  }
  pclose(p);
  // 120 years of 365 days make 43800, plus 30 leap days from 1980 to 2096, with 2000 counted as a
  // leap year.
  EXPECT_EQ(days, 43830);
  // The month may be a name in any letter case or a number. February 29 is accepted in 2000, which
  // 400 divides, and refused in 2100. 1979 lies before the first year a DOS date can hold.
  struct Case {
    const char* text;
    int result;
  } cases[] = {{"Feb 29, 2000", 0}, {"Feb 29, 2100", -1}, {"Feb 29, 1981", -1},
               {"jan  1, '' 85", 0}, {"Dec 31, 1979", -1}, {"12  31, 2099", 0},
               {"13  01, 2000", -1}, {"Jun 31, 1990", -1}, {"Jun  0, 1990", -1},
               {"Xyz  1, 1990", -1}};
  for (const Case& c : cases) {
    uint16_t d = 0;
    EXPECT_EQ(ParseDate(c.text, d), c.result) << c.text;
  }
  uint16_t d = 0;
  // Two-digit years are placed in a century by value: 85 becomes 1985 and 05 becomes 2005.
  ASSERT_EQ(ParseDate("jan  1,   85", d), 0);
  EXPECT_EQ(FormatDate(d), "Jan  1, 1985");
  ASSERT_EQ(ParseDate("Jan  1,   05", d), 0);
  EXPECT_EQ(FormatDate(d), "Jan  1, 2005");
}

// Names must fit the 8.3 shape with a non-empty base. A device name is refused in either letter
// case and even with an extension, as in PRN.TXT, but only when it is the whole base: CONFIG
// passes although it starts with CON.
TEST(FileNames, DevicesAndBadShapesAreRefused) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"LETTER.TXT", true}, {"A", true}, {"ABCDEFGH.XYZ", true},
               {"ABCDEFGHI.TXT", false}, {"LETTER.TEXT", false}, {".TXT", false},
               {"A.B.C", false}, {"", false}, {"CON", false}, {"PRN.TXT", false},
               {"lpt1", false}, {"AUX", false}, {"NUL", false}, {"COM2.DAT", false},
               {"A+B", false}, {"A B", false}, {"CONFIG", true}};
  for (const Case& c : cases) EXPECT_EQ(IsValidPopupFileName(c.name), c.ok) << c.name;
}

// Reads a little-endian word; the caller must keep both bytes inside the buffer.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Cuts a fixed-width field at its first NUL. When there is none, find returns npos and the full
// width is kept. The whole field must lie inside the buffer.
std::string Text(const std::vector<uint8_t>& b, size_t at, size_t width) {
  std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + width));
  return s.substr(0, s.find('\0'));
}

TEST(TaskFile, HeaderAndRecordBytes) {
  TaskFields t;
  t.resolution = 1;
  t.time = 0x6000;
  t.date = 0x2A21;
  t.phone = "555 1234";
  t.to = "Smith";
  t.from = "Office";
  t.cover = true;
  t.cover_text = "Hello\r\nWorld";
  t.logo_path = "C:\\FAX\\LOGO.pcx";
  t.has_file = true;
  t.file_type = 2;
  t.file_path = "C:\\FAX\\NDABC123";
  t.keep_copy = 2;
  std::vector<uint8_t> b = TaskFileBytes(t);
  // A 383-byte header, then 12 characters of cover text with their NUL, then one 128-byte file
  // record. The record therefore starts at 383 + 13 = 396, the base for the record fields checked
  // below.
  ASSERT_EQ(b.size(), 383u + 13u + 128u);
  struct Field {
    size_t at;
    unsigned value;
  } bytes[] = {{tcf::kEventType, 0}, {tcf::kTransferType, 1}, {tcf::kCoverFlag, 1},
               {tcf::kDeleteAfterSend, 1}, {383 + 12, 0}};
  for (const Field& f : bytes) EXPECT_EQ(b[f.at], f.value) << f.at;
  EXPECT_EQ(U16(b, tcf::kTime), 0x6000);
  EXPECT_EQ(U16(b, tcf::kDate), 0x2A21);
  EXPECT_EQ(U16(b, tcf::kFileCount), 1);
  EXPECT_EQ(U16(b, tcf::kRecordOffset), 396);
  EXPECT_EQ(U16(b, tcf::kStatus), 0);
  EXPECT_EQ(Text(b, tcf::kPhone, 47), "555 1234");
  EXPECT_EQ(Text(b, tcf::kAppTag, 64), "Kavor Telverine HOTSEND, Version 1.41");
  EXPECT_EQ(Text(b, tcf::kDestName, 32), "Smith");
  EXPECT_EQ(Text(b, tcf::kSenderName, 32), "Office");
  EXPECT_EQ(Text(b, tcf::kLogoPath, 80), "C:\\FAX\\LOGO.pcx");
  EXPECT_EQ(Text(b, 383, 13), "Hello\r\nWorld");
  EXPECT_EQ(b[396 + tcf::kFileType], 2);
  EXPECT_EQ(b[396 + tcf::kPageInches], 0xFF);
  EXPECT_EQ(Text(b, 396 + tcf::kPath, 80), "C:\\FAX\\NDABC123");

  // Keep-copy index to the delete byte; a printed screen keeps the page length 0.
  for (auto [keep, del] : {std::pair{0, 2}, {1, 0}, {2, 1}}) {
    t.keep_copy = static_cast<uint8_t>(keep);
    EXPECT_EQ(TaskFileBytes(t)[tcf::kDeleteAfterSend], del);
  }
  t.printed_screen = true;
  EXPECT_EQ(TaskFileBytes(t)[396 + tcf::kPageInches], 0);
}

TEST(TaskFile, CoverOnlyAndNoCover) {
  TaskFields cover_only;
  cover_only.cover = true;
  std::vector<uint8_t> b = TaskFileBytes(cover_only);
  EXPECT_EQ(b.size(), 384u);  // the header and the empty text's NUL
  // With no file the record offset equals the file's size, so it points just past the end; the
  // zero file count is what tells a reader that no record follows.
  EXPECT_EQ(U16(b, tcf::kRecordOffset), 384);
  EXPECT_EQ(U16(b, tcf::kFileCount), 0);
  TaskFields plain;
  plain.has_file = true;
  plain.logo_path = "C:\\FAX\\LOGO.pcx";  // only with a cover page
  b = TaskFileBytes(plain);
  EXPECT_EQ(b.size(), 383u + 128u);
  // Without a cover page not even the text's NUL is written, so the record follows the header
  // directly.
  EXPECT_EQ(U16(b, tcf::kRecordOffset), 383);
  EXPECT_EQ(Text(b, tcf::kLogoPath, 80), "");
}

// The flag has opposite senses in the two functions: true means a file transfer to FailedSendLines
// but a fax to ReceiveLines. A destination of blanks counts as no name, and counts above one use
// the plural wording.
TEST(FaxAlert, LinesOfTheWorkedExamples) {
  AlertLines one = FailedSendLines(1, false, "Smith");
  EXPECT_EQ(one.line1, "Your fax to Smith failed.  For specific information");
  EXPECT_EQ(one.line2, "on why it failed, use the FAX.EXE program to check the Log.");
  AlertLines three = FailedSendLines(3, false, "");
  EXPECT_EQ(three.line1, "3 sends have failed.  For specific information on why ");
  EXPECT_EQ(three.line2, "they failed, use the FAX.EXE program to check the Log.");
  AlertLines blank = FailedSendLines(1, true, "    ");
  EXPECT_EQ(blank.line1, "Your file transfer failed.  For specific information");
  // A long destination pushes "information" onto the second line.
  AlertLines longer = FailedSendLines(1, false, "Harbour Road Office Supplies");
  EXPECT_EQ(longer.line1, "Your fax to Harbour Road Office Supplies failed.  For specific");
  EXPECT_EQ(longer.line2, "information on why it failed, use the FAX.EXE program to check the Log.");
  EXPECT_EQ(ReceiveLines(2, true, "").line1, "You've received 2 new faxes or file transfers.");
  EXPECT_EQ(ReceiveLines(2, true, "").line2, "Use the FAX.EXE program to view, save, or print them.");
  EXPECT_EQ(ReceiveLines(1, true, "Jones").line1, "You've received a new fax from Jones.");
  EXPECT_EQ(ReceiveLines(1, false, "").line1, "You've received a new file transfer.");
  EXPECT_EQ(ReceiveLines(1, false, "").line2, "Use the FAX.EXE program to view, save, or print it.");
  EXPECT_EQ(GenericAlertLines().line1, "A send or receive failed.  For specific information");
}

// The second character runs from A to Z, then returns to A and carries into the first, as in AZ to
// BA. An empty result after ZZ means that no prefix is left.
TEST(WorkFiles, PrefixesStepToZZ) {
  EXPECT_EQ(NextWorkPrefix("AD"), "AE");
  EXPECT_EQ(NextWorkPrefix("AZ"), "BA");
  EXPECT_EQ(NextWorkPrefix("&A"), "&B");
  EXPECT_EQ(NextWorkPrefix("&Z"), "'A");
  EXPECT_EQ(NextWorkPrefix(")Z"), "AA");  // from '*' to '@' the first character jumps to 'A'
  EXPECT_EQ(NextWorkPrefix("ZZ"), "");
}

}  // namespace
}  // namespace popup
