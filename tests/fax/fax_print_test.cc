// FAX's text printing on a simulated PC: PostScript to fax.prn read back by Ghostscript and
// psselect, plain text on LPT1, an unready printer, Esc mid-job and the network shell's
// capture flush, seen by a stand-in shell hooked on INT 21h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fax/phonebook_files.h"
#include "fax/phonebook_ops.h"
#include "fax/print_job.h"
#include "tests/fax/shell_output.h"
#include "tests/manager/qserve_rig.h"

namespace {

using manager::testing::Client;
using manager::testing::QserveRig;
using fax::testing::Output;
using platform::FarPtr;

// Builds a print job for one client and records what it reports. The hooks capture `this`, so an
// instance has to stay at one address for as long as its job is in use. `job` is declared last
// because it is built from `dos` and its hooks work on `errors`, `keys` and `key_at`.
struct Printing {
  fax::DosLibrary dos;
  std::vector<std::string> errors;
  std::vector<int> keys;  // what poll_key hands out, one per call; 0 afterwards
  size_t key_at = 0;
  fax::PrintJob job;
  // The far pointer handed to the DOS library lies 0x80 paragraphs, 2,048 bytes, above the
  // client's image segment.
  explicit Printing(Client& c)
      : dos(c.m, FarPtr{static_cast<uint16_t>(c.p.image_segment() + 0x80), 0}),
        job(dos, Hooks()) {}
  fax::PrintHooks Hooks() {
    fax::PrintHooks h;
    // Code and name are joined by one blank, so code 21 on LPT1 is recorded as "21 LPT1".
    h.report_error = [this](int16_t code, const std::string& name) {
      errors.push_back(std::to_string(code) + " " + name);
    };
    h.working = [](const std::string&) {};
    // With `keys` empty the call returns 0 and leaves `key_at` alone, so a test can fill `keys` in
    // the middle of a job and have them start at the next poll.
    h.poll_key = [this] { return key_at < keys.size() ? keys[key_at++] : 0; };
    h.discard_keys = [] {};
    h.brief = [](const std::string&) {};
    return h;
  }
};


// 120 lines at 58 to a page fill two pages and leave 4 lines (entries 116 to 119) on a third.
TEST(FaxPrint, PostScriptPagesReadBackByGhostscriptAndPsselect) {
  QserveRig rig;
  std::vector<std::string> lines;
  // Parentheses and the backslash are special inside a PostScript string, so each line fails to
  // come back intact unless the job escapes them.
  for (int i = 0; i < 120; ++i) lines.push_back("Entry " + std::to_string(i) + " (tel) a\\b");
  rig.RunClient([&](Client& c) {
    Printing x(c);
    x.job.Configure('d', '1', true);
    ASSERT_EQ(x.job.OpenPrintJob(), 0);
    for (const std::string& l : lines) ASSERT_EQ(x.job.PrintString(l + "\r\n"), 0);
    ASSERT_EQ(x.job.ClosePrintJob(), 0);
    EXPECT_TRUE(x.errors.empty());
  });
  std::string ps = rig.Read("FAX.PRN");
  ASSERT_FALSE(ps.empty());
  // The page count is known only once the last line is printed. The test wants both the third
  // page's own comment and the total of 3.
  EXPECT_NE(ps.find("%%Page: 3 3\r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Pages: 3\r\n"), std::string::npos);
  // In the file the text reads `Entry 0 \(tel\) a\\b`; the C++ literal doubles each of those
  // backslashes.
  EXPECT_NE(ps.find("Entry 0 \\(tel\\) a\\\\b"), std::string::npos);
  std::string file = rig.Host("FAX.PRN").string();
  // Ghostscript renders it and its text is the lines as typed, 58 to a page.
  std::string text = Output("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" +
                           file + "' 2>&1");
  // The text device may indent lines and put blank ones between them, so the loop strips blanks at
  // both ends and drops empty lines before comparing.
  std::vector<std::string> got;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; `start` then moves past it and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
    size_t first = l.find_first_not_of(' ');
    if (first != std::string::npos) got.push_back(l.substr(first));
    start = end + 1;
  }
  // Comparing the whole list catches a lost, repeated or reordered line as well as a wrongly
  // escaped one.
  EXPECT_EQ(got, lines) << text.substr(0, 400);
  // A DSC reader finds each page.
  std::string page2 = Output("psselect -p2 '" + file + "' 2>/dev/null | gs -q -dNOPAUSE -dBATCH "
                            "-dSAFER -sDEVICE=txtwrite -sOutputFile=- - 2>&1");
  // Page 2 holds entries 58 to 115, so 58 must be there and 57, the last line of page 1, must not.
  EXPECT_NE(page2.find("Entry 58 (tel)"), std::string::npos) << page2.substr(0, 200);
  EXPECT_EQ(page2.find("Entry 57 (tel)"), std::string::npos);
}

TEST(FaxPrint, PlainTextOnLpt1AndAnUnreadyPrinter) {
  QserveRig rig;
  // The reference is taken once and used for both jobs, as the printer belongs to the PC and not
  // to the client that prints.
  auto& printer = rig.pc->bios().printer(0);
  rig.RunClient([&](Client& c) {
    Printing x(c);
    x.job.Configure('p', '1', false);
    ASSERT_EQ(x.job.OpenPrintJob(), 0);
    ASSERT_EQ(x.job.PrintLabelledLine("Name", "Ann   "), 0);
    ASSERT_EQ(x.job.ClosePrintJob(), 0);
  });
  // The job's output begins with a line end and finishes with a form feed. The label is joined to
  // its value with ": ", and the three blanks after "Ann" are gone.
  EXPECT_EQ(printer.output(), "\r\nName: Ann\r\n\f");
  // Without clearing, the first job's text would still be there when the second job is checked for
  // having printed nothing.
  printer.ClearOutput();
  printer.SetState(platform::PrinterState::kOutOfPaper);
  rig.RunClient([&](Client& c) {
    Printing x(c);
    x.job.Configure('p', '1', false);
    EXPECT_EQ(x.job.OpenPrintJob(), fax::kErrDeviceNotReady);
    EXPECT_EQ(x.errors, (std::vector<std::string>{"21 LPT1"}));
    // Closing a job whose open failed returns -1 and, as the last check shows, sends no form feed
    // either.
    EXPECT_EQ(x.job.ClosePrintJob(), -1);
  });
  EXPECT_EQ(printer.output(), "");
}

TEST(FaxPrint, EscEndsThePostScriptPageBeforeTheJobCloses) {
  QserveRig rig;
  rig.RunClient([&](Client& c) {
    Printing x(c);
    x.job.Configure('d', '1', true);
    ASSERT_EQ(x.job.OpenPrintJob(), 0);
    ASSERT_EQ(x.job.PrintString("one\r\n"), 0);
    // Set after "one" is printed, so the job's earlier polls have used up none of them. The 0 lets
    // the "t" of "two" through and the 27 (Esc) stops the job before the "w".
    x.keys = {0, 27};
    EXPECT_EQ(x.job.PrintString("two"), fax::kPrintPageCancelled);
    // Cancelling a page does not close the job; the caller still has to, and the close succeeds.
    ASSERT_EQ(x.job.ClosePrintJob(), 0);
  });
  std::string ps = rig.Read("FAX.PRN");
  // The cancelled page ends in its own `showpage`. The page after it holds an empty string and is
  // ended too before the trailer, so the file stays well formed.
  EXPECT_NE(ps.find("(t) show showpage\r\n%%Page: 2 2\r\n18 774 moveto\r\n() show showpage\r\n%%Trailer"),
            std::string::npos)
      << ps.substr(ps.size() > 200 ? ps.size() - 200 : 0);
  // The null device draws nothing, so with -q and stderr joined in, output here means that
  // Ghostscript complained.
  std::string out = Output("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" +
                          rig.Host("FAX.PRN").string() + "' 2>&1");
  EXPECT_EQ(out, "");
}

TEST(FaxPrint, DeviceNamesAndTheCaptureFlush) {
  struct Name {
    char letter, digit;
    const char* device;
  };
  // The letter picks the kind of device and the digit its port number; 'd' gives the file name,
  // and the unknown letter 'x' falls back to PRN.
  for (const Name& n : {Name{'d', '1', "fax.prn"}, Name{'p', '1', "LPT1"}, Name{'s', '2', "COM2"},
                        Name{'x', '1', "PRN"}})
    EXPECT_EQ(fax::PrinterDeviceName(n.letter, n.digit), n.device);
  // Mixed case is accepted, but beginning with "PSCRIPT" is not enough.
  EXPECT_TRUE(fax::IsPostScriptDriver("pScriptU"));
  EXPECT_FALSE(fax::IsPostScriptDriver("PSCRIPT2"));

  QserveRig rig;
  std::vector<int> flushed;
  rig.RunClient([&](Client& c) {
    // A network shell stand-in: present, every port captured, flushes recorded.
    FarPtr old = c.m.Vector(0x21);
    FarPtr thunk = c.m.InstallThunk(FarPtr{static_cast<uint16_t>(c.p.image_segment() + 0x1C0), 0},
                                    [&](platform::Regs& r) {
                                      // The query for the shell is answered with BX = 1, which
                                      // makes the job see one.
                                      if (r.ax == 0xEA01) {
                                        r.bx = 1;
                                      } else if (r.ax == 0xB802) {
                                        // The reply is 63 bytes, zero except for bytes 42 and 54,
                                        // and goes to the buffer the caller passed in ES:BX.
                                        std::vector<uint8_t> reply(63, 0);
                                        reply[42] = reply[54] = 1;
                                        c.m.mem().Write(FarPtr{r.es, r.bx}, reply);
                                        r.set_al(0);
                                      } else if (r.ah() == 0xDF && r.dl() == 7) {
                                        // DH counts ports from 0; adding 1 records LPT1 as 1.
                                        flushed.push_back(r.dh() + 1);
                                      } else {
                                        // Every other call goes on to the previous handler, so DOS
                                        // keeps working for the client while the hook is in place.
                                        c.m.Chain(old, r);
                                      }
                                    },
                                    "network shell");
    c.m.SetVector(0x21, thunk);
    Printing x(c);
    // The first three names are flushed, in either case and with or without the colon. LPT4, a
    // serial port, PRN and a name with an extra character are not.
    for (const char* d : {"LPT1", "lpt2:", "LPT3", "LPT4", "COM1", "PRN", "LPT1X"}) x.job.FlushNetworkCapture(d);
    // The handler refers to locals of this lambda, so the old vector has to be back before the
    // lambda returns.
    c.m.SetVector(0x21, old);
  });
  EXPECT_EQ(flushed, (std::vector<int>{1, 2, 3}));
}

}  // namespace

namespace {

// Phonebooks, Print on a PostScript printer: every entry's labelled lines, 58 to a page.
TEST(FaxPrint, APhonebookPrintedAsPostScript) {
  QserveRig rig;
  rig.RunClient([&](Client& c) {
    Printing x(c);
    fax::DosPhonebookFiles files(x.dos);
    records::PhonebookStore book(files);
    ASSERT_EQ(book.CreatePhonebook("C:\\FAX\\DEFAULT.PB"), 0);
    for (int i = 0; i < 12; ++i) {
      records::PhonebookEntry e;
      ASSERT_EQ(book.ReadPhonebookRecord(records::pb::kNewIndividual, e), 0);
      // Names run from "Person 10" to "Person 21"; with two digits throughout, alphabetical order
      // is also the order of creation.
      e.set_name("Person " + std::to_string(10 + i) + " (x)");
      e.set_phone("555-01" + std::to_string(10 + i));
      // Hardware alternates between 0 and 1, which index "Fax machine" and "File transfer" in
      // `kNames` below.
      e.set_hardware(uint8_t(i % 2));
      e.fields[0] = "a\\b";
      ASSERT_EQ(book.AddPhonebookRecord(e), 0);
    }
    std::vector<fax::ListEntry> list;
    ASSERT_EQ(book.BuildPhonebookList(list, false, [](uint8_t ch) { return ch; }), 0);
    x.job.Configure('d', '1', true);
    constexpr std::string_view kNames[3] = {"Fax machine", "File transfer", "Modem"};
    ASSERT_EQ(fax::PrintPhonebook(x.job, book, "DEFAULT.PB", list, kNames), 0);
    EXPECT_EQ(x.job.page(), 2);  // 3 heading lines and 12 x 6 entry lines: 75 lines
    EXPECT_TRUE(x.errors.empty());
  });
  std::string file = rig.Host("FAX.PRN").string();
  std::string text = Output("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + file + "' 2>&1");
  EXPECT_NE(text.find("Phonebook: DEFAULT.PB"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("Name: Person 10 (x)"), std::string::npos);
  EXPECT_NE(text.find("Phonebook note: a\\b"), std::string::npos);
  EXPECT_NE(text.find("Hardware type: File transfer"), std::string::npos);
  std::string page2 = Output("psselect -p2 '" + file + "' 2>/dev/null | gs -q -dNOPAUSE -dBATCH -dSAFER "
                             "-sDEVICE=txtwrite -sOutputFile=- - 2>&1");
  EXPECT_NE(page2.find("Person 21"), std::string::npos) << page2.substr(0, 200);
  EXPECT_EQ(page2.find("Person 10"), std::string::npos);
}

}  // namespace
