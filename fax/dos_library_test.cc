// FAX's DOS layer inside a program on the simulated PC: country settings by DOS version,
// dates and times against Python's datetime, directories and typed paths, pick-list arrays,
// the reader and the failure rule on full and write-protected disks.
#include "fax/dos_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "platform/pc/pc.h"

namespace fax {
namespace {

namespace fs = std::filesystem;

// The directory name is built from the process id and the running test's name, so two DosPc
// objects in one test share a path: the first must be destroyed before the second is built, as the
// loops below do by declaring it inside the loop body.
struct DosPc {
  fs::path root;
  std::unique_ptr<platform::Pc> pc;
  explicit DosPc(const std::function<void(platform::PcConfig&)>& edit = {}) {
    root = fs::temp_directory_path() /
           ("telverine-faxdos-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A tree left by an earlier run that ended before its destructor would otherwise show up in
    // directory counts such as the pick-list test's.
    fs::remove_all(root);
    fs::create_directories(root / "C" / "FAX" / "IN");
    std::ofstream(root / "C" / "FAX" / "NOTE.TXT") << "note";
    std::ofstream(root / "C" / "T.EXE") << "MZ";
    platform::PcConfig c;
    c.root = root;
    c.run_autoexec = false;
    if (edit) edit(c);
    pc = std::make_unique<platform::Pc>(c);
  }
  ~DosPc() {
    // Members are destroyed after this body, so without the reset the PC would still exist while
    // its root directory is deleted.
    pc.reset();
    fs::remove_all(root);
  }
  // Runs `body` inside a program, with the DOS layer over the program's own memory.
  platform::ThunkArea thunks;
  // Starts C:\T and calls `body` from within it through the lambda registered as T.EXE. The lambda
  // holds `body` by reference, so it is valid for the length of this call. A fatal assertion
  // inside `body` leaves just `body`, and the steps after it still run.
  void Run(const std::function<void(DosLibrary&)>& body) {
    pc->RegisterProgram({"T.EXE", 0x100, [&](platform::dos::Process& p) -> uint16_t {
                           DosLibrary dos(p.machine(), FarPtr{p.image_segment(), 0});
                           // Set here because the segment is known once the program is loaded; a
                           // test that passes `thunks` to the library must read it inside its
                           // body.
                           thunks = {FarPtr{p.image_segment(), 0xC00}, 0x400, 0};
                           body(dos);
                           dos.RestoreBreakVectors();
                           return 0;
                         }});
    ASSERT_EQ(pc->Run("C:\\T"), 0);
  }
};

std::string PythonReference() {
  std::string out;
  FILE* p = popen("/usr/bin/python3 " TELVERINE_FAX_SOURCE "/dates_reference.py", "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The reference text uses underscores for blanks so that `>>` reads a whole date as one word;
// "Feb__9,_1996" becomes "Feb  9, 1996".
std::string Blanks(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// The DOS version decides where the settings come from: 65h on 3.30, 38h with the time
// format on 3.10, and on DOS 2 only the date order, from which the rest follows.
TEST(DosLibrary, CountrySettingsByDosVersion) {
  // The first six fields configure the PC and the want_ fields are what the library must report.
  // In the 2.11 rows the two can disagree: order 0 with time format 1 and '.' separators still
  // expects clock 0, '/' and ':'.
  struct Case {
    uint8_t major, minor, order, time_format;
    char date_sep, time_sep;
    uint8_t want_clock;
    char want_date_sep, want_time_sep;
  } cases[] = {
      {3, 30, 1, 1, '.', '.', 1, '.', '.'}, {3, 30, 2, 0, '-', ':', 0, '-', ':'},
      {3, 10, 0, 1, '/', ':', 1, '/', ':'}, {3, 10, 1, 0, '.', ':', 0, '.', ':'},
      {2, 11, 0, 1, '.', '.', 0, '/', ':'}, {2, 11, 1, 0, '-', '.', 1, '/', ':'},
      {2, 11, 2, 0, '-', '.', 1, ':', ':'},
  };
  for (const Case& c : cases) {
    DosPc pc([&](platform::PcConfig& cfg) {
      cfg.dos_major = c.major;
      cfg.dos_minor = c.minor;
      cfg.country.date_order = c.order;
      cfg.country.time_format = c.time_format;
      cfg.country.date_separator = c.date_sep;
      cfg.country.time_separator = c.time_sep;
    });
    pc.Run([&](DosLibrary& dos) {
      dos.SetDosVersion(c.major, c.minor);
      dos.LoadCountrySettings();
      std::string where = std::to_string(c.major) + "." + std::to_string(c.minor) + " order " +
                          std::to_string(c.order);
      EXPECT_EQ(dos.country().date_order, c.order) << where;
      EXPECT_EQ(dos.country().clock, c.want_clock) << where;
      EXPECT_EQ(dos.country().date_separator, c.want_date_sep) << where;
      EXPECT_EQ(dos.country().time_separator, c.want_time_sep) << where;
      // Accented letters go through DOS's table (3.30) or its case-map routine (3.10).
      EXPECT_EQ(dos.UpperChar(0x81), c.major >= 3 ? 0x9A : 0x81) << where;
      EXPECT_EQ(dos.UpperChar('q'), 'Q');
    });
  }
}

// Every order and clock, on each DOS version, formats as Python's datetime does, parses its
// own text back, and accepts exactly the days datetime accepts from 1980 to 2099.
TEST(DosLibrary, DatesAndTimesAgreeWithPythonDatetime) {
  std::string ref = PythonReference();
  // An empty reference would end the read loop at once, with nothing compared.
  ASSERT_FALSE(ref.empty());
  struct Version {
    uint8_t major, minor;
  } versions[] = {{2, 11}, {3, 10}, {3, 30}};
  // Together the versions reach all six pairs of order and clock: DOS 3.x runs (0,1), (1,0) and
  // (2,0), and DOS 2.11 runs (0,0), (1,1) and (2,1).
  for (Version v : versions)
    for (uint8_t order = 0; order < 3; ++order) {
      // On DOS 2 the clock follows the order; elsewhere it is set to the other one.
      uint8_t format = order == 0 ? 1 : 0;
      DosPc pc([&](platform::PcConfig& cfg) {
        cfg.dos_major = v.major;
        cfg.dos_minor = v.minor;
        cfg.country.date_order = order;
        cfg.country.time_format = format;
      });
      pc.Run([&](DosLibrary& dos) {
        dos.SetDosVersion(v.major, v.minor);
        dos.LoadCountrySettings();
        std::string where = std::to_string(v.major) + "." + std::to_string(v.minor) +
                            " order " + std::to_string(order);
        int clock = dos.country().clock;
        std::istringstream in(ref);
        std::string kind;
        int dates = 0, times = 0;
        // Three kinds of line arrive: "D" and "T" carry an order or clock number, the packed word
        // and the text, and the rest carry a year and a string of day flags. Lines for another
        // order or clock are still read to their end, which keeps the stream in step.
        while (in >> kind) {
          if (kind == "D" || kind == "T") {
            int which;
            unsigned word;
            std::string text;
            in >> which >> word >> text;
            text = Blanks(text);
            if (kind == "D" && which == order) {
              DosDateTime dt{0, static_cast<uint16_t>(word)};
              EXPECT_EQ(dos.FormatDate(dt), text) << where;
              DosDateTime back;
              std::string t = text;
              ASSERT_EQ(dos.ParseDate(back, t), 0) << where << " " << text;
              EXPECT_EQ(back.date, word) << where << " " << text;
              ++dates;
            } else if (kind == "T" && which == clock) {
              DosDateTime dt{static_cast<uint16_t>(word), 0};
              EXPECT_EQ(dos.FormatTime(dt), text) << where;
              uint16_t back = 0;
              std::string t = text;
              ASSERT_EQ(dos.ParseTime(back, t), 0) << where << " " << text;
              EXPECT_EQ(back, word) << where << " " << text;
              ++times;
            }
          } else {
            int year;
            std::string bits;
            in >> year >> bits;
            for (int month = 1; month <= 12; ++month)
              for (int day = 1; day <= 31; ++day) {
                // Word 33 is day 1, month 1, year 1980. It is built afresh for each day because
                // ParseDate below writes its result into it.
                DosDateTime probe{0, static_cast<uint16_t>((1 << 5) | 1)};
                std::string t = dos.FormatDate(probe);
                // The probe's text with this day, month number and year.
                std::string tmpl = dos.DateTemplate();
                // The three replacements put in exactly as many characters as they take out (4, 3
                // and 2), so offsets found in the template stay valid whatever the field order.
                // February 9, 1996 in order 0 becomes " 02  9, 1996".
                size_t d = tmpl.find("dd"), m = tmpl.find("mmm"), y = tmpl.find("yyyy");
                t.replace(y, 4, std::to_string(year));
                t.replace(m, 3, (month < 10 ? " 0" : " ") + std::to_string(month));
                t.replace(d, 2, (day < 10 ? " " : "") + std::to_string(day));
                bool ok = dos.ParseDate(probe, t) == 0;
                // Each month has 31 flags, also for days it lacks: February 30 is flag 1 * 31 + 29
                // = 60 and must be refused.
                EXPECT_EQ(ok, bits[(month - 1) * 31 + day - 1] == '1')
                    << where << " " << year << "-" << month << "-" << day;
              }
          }
        }
        // A reference without lines for this order or clock would otherwise pass unnoticed.
        EXPECT_GT(dates, 0);
        EXPECT_GT(times, 0);
      });
    }
}

// Fields have fixed widths, so a short year is typed right-aligned in its four columns. 79 goes to
// 2079 because DOS date words begin at 1980.
TEST(DosLibrary, TemplateFieldsAsTyped) {
  DosPc pc;
  pc.Run([](DosLibrary& dos) {
    dos.LoadCountrySettings();
    struct Case {
      const char* text;
      int result;
      const char* rewritten;
    } dates[] = {
        {"Feb 29, 1996", 0, "Feb 29, 1996"}, {"Feb 29, 1997", -1, nullptr},
        {" 02  9,   79", 0, "Feb  9,   79"},  // a month number becomes its name; 79 is 2079
        {"jan  1,   80", 0, "jan  1,   80"}, {"Jan 32, 1990", -1, nullptr},
        {"Jan  1, 2100", -1, nullptr},        {"Xyz  1, 1990", -1, nullptr},
    };
    for (const Case& c : dates) {
      DosDateTime dt;
      std::string t = c.text;
      EXPECT_EQ(dos.ParseDate(dt, t), c.result) << c.text;
      if (c.rewritten) {
        EXPECT_EQ(t, c.rewritten);
      }
    }
    DosDateTime dt;
    std::string y79 = "Jan  1,   79";
    ASSERT_EQ(dos.ParseDate(dt, y79), 0);
    // The top seven bits count years from 1980, so 2079 is stored as 99.
    EXPECT_EQ(1980 + (dt.date >> 9), 2079);
    struct TimeCase {
      const char* text;
      int result;
      int hour, minute;
    } times[] = {{"12:00am", 0, 0, 0}, {"12:30pm", 0, 12, 30}, {"00:10am", -1, 0, 0},
                 {" 9:05AM", 0, 9, 5},  {" 9:60am", -1, 0, 0},  {" 9:05xm", -1, 0, 0}};
    for (const TimeCase& c : times) {
      uint16_t w = 0;
      std::string t = c.text;
      EXPECT_EQ(dos.ParseTime(w, t), c.result) << c.text;
      if (c.result == 0) {
        // The hour goes in from bit 11 and the minute from bit 5, seconds being zero: 12:30pm
        // gives 24576 + 960 = 25536, while 12:00am gives 0.
        EXPECT_EQ(w, c.hour << 11 | c.minute << 5) << c.text;
      }
    }
  });
}

TEST(DosLibrary, CodePage850SwitchesFramesAndTables) {
  for (uint16_t cp : {437, 850}) {
    DosPc pc([&](platform::PcConfig& c) { c.country.code_page = cp; });
    pc.Run([&](DosLibrary& dos) {
      dos.LoadCountrySettings();
      EXPECT_EQ(dos.country().code_page, cp);
      EXPECT_EQ(dos.Frame(1), cp == 437 ? 0xCD : 0xC4);  // double line, or single
      EXPECT_EQ(dos.version_style(), cp == 437 ? kStyleDouble : kStyleSingle);
      // a-acute has its capital on 850 (B5h); 437 has none and drops the accent.
      EXPECT_EQ(dos.UpperChar(0xA0), cp == 437 ? 'A' : 0xB5);
      EXPECT_EQ(dos.UpperChar(0x82), 0x90);  // e-acute to E-acute on both
      // The text reads as e-acute, t, a-acute and collates as ETA, below EZ. By raw bytes 0x82
      // would come after 'E' and give the opposite result. The escape \x82 ends at the 't' because
      // that is no hex digit.
      EXPECT_LT(dos.CollateCompare("\x82t\xA0", "EZ"), 0);
      EXPECT_EQ(dos.CollateCompare("\x82t\xA0", "eta"), 0);
    });
  }
}

// The calls share one current directory, so their order matters: the first sets C:\FAX, the
// refused ones and the empty string leave it there, and later results are relative to it.
TEST(DosLibrary, DirectoriesAndTypedPaths) {
  DosPc pc;
  pc.Run([](DosLibrary& dos) {
    std::string p = "C:\\FAX\\";
    EXPECT_EQ(dos.ChangeDirectory(p), 0);
    EXPECT_EQ(p, "C:\\FAX\\");
    std::string missing = "C:\\NOWHERE";
    EXPECT_EQ(dos.ChangeDirectory(missing), 3);
    std::string drive = "Q:\\";
    EXPECT_EQ(dos.ChangeDirectory(drive), 15);
    std::string bad = "1:\\";
    EXPECT_EQ(dos.ChangeDirectory(bad), 15);
    std::string empty;
    EXPECT_EQ(dos.ChangeDirectory(empty), 0);
    // The current directory is C:\FAX now; normalising leaves it so.
    std::string in = "IN";
    EXPECT_EQ(dos.NormaliseDirectory(in), 0);
    EXPECT_EQ(in, "C:\\FAX\\IN");
    std::string up = "..";
    EXPECT_EQ(dos.NormaliseDirectory(up), 0);
    EXPECT_EQ(up, "C:\\");
    std::string here = ".";
    EXPECT_EQ(dos.NormaliseDirectory(here), 0);
    EXPECT_EQ(here, "C:\\FAX");

    // On success the typed text is replaced by the full path, with *.* added where it names a
    // directory; on failure it is emptied. A file missing from an existing directory gives the
    // same 3 as a missing directory.
    struct Case {
      const char* typed;
      int result;
      const char* full;
    } cases[] = {
        {"", 0, "C:\\FAX\\*.*"},
        {"*.TXT", 0, "C:\\FAX\\*.TXT"},
        {"NOTE.TXT", 0, "C:\\FAX\\NOTE.TXT"},
        {"IN", 0, "C:\\FAX\\IN\\*.*"},
        {"C:", 0, "C:\\FAX\\*.*"},
        {"C:\\", 0, "C:\\*.*"},
        {"IN\\", 0, "C:\\FAX\\IN\\*.*"},
        {"..\\FAX\\NOTE.TXT", 0, "C:\\FAX\\NOTE.TXT"},
        {"GONE.TXT", 3, ""},
        {"NOWHERE\\A.TXT", 3, ""},
        {"Q:\\A.TXT", 15, ""},
        {"\\\\SERVER\\A.TXT", kErrInvalidFileName, ""},
        {"I*\\A.TXT", kErrInvalidFileName, ""},
        {"TOOLONGNAME.TXT", kErrInvalidFileName, ""},
        {"A+B.TXT", kErrInvalidFileName, ""},
        {".PROFILE", kErrInvalidFileName, ""},
    };
    for (const Case& c : cases) {
      std::string t = c.typed;
      EXPECT_EQ(dos.CheckPathName(t), c.result) << c.typed;
      EXPECT_EQ(t, c.full) << c.typed;
    }
    std::string long_path(80, 'A');
    EXPECT_EQ(dos.CheckPathName(long_path), kErrInvalidFileName);
  });
}

TEST(DosLibrary, PickListArraysFromTheDirectory) {
  DosPc pc;
  fs::path many = pc.root / "C" / "MANY";
  fs::create_directories(many);
  for (int i = 0; i < 1422; ++i) std::ofstream(many / ("F" + std::to_string(i) + ".TXT"));
  pc.Run([](DosLibrary& dos) {
    std::vector<std::array<uint8_t, kListEntrySize>> list;
    // Joins the names in list order, so one comparison checks both content and order. The first 43
    // bytes of an entry are DOS's find record; a '?' marks an entry whose byte 45 is not 0xFF.
    auto names = [&] {
      std::string all;
      for (const auto& e : list) {
        FindRecord f;
        std::copy(e.begin(), e.begin() + 43, f.raw.begin());
        all += f.name() + (e[45] == 0xFF ? " " : "? ");
      }
      return all;
    };
    ASSERT_EQ(dos.BuildDirectoryList(list, "C:\\FAX\\*.*", kListKindFiles, "NOTE.TXT"), 3);
    EXPECT_EQ(names(), ". .. IN ");
    // The four entries of C:\FAX plus an unnamed one in front make 5; its empty name is why the
    // joined text starts with a blank.
    ASSERT_EQ(dos.BuildDirectoryList(list, "C:\\FAX\\*.*", kListKindDirectories), 5);
    EXPECT_EQ(names(), " . .. IN NOTE.TXT ");
    EXPECT_EQ(list[0][30], 0);  // the reserved first entry
    EXPECT_EQ(list[0][45], 0xFF);
    EXPECT_EQ(dos.BuildDirectoryList(list, "C:\\FAX\\*.Q", kListKindFiles), -1);
    // 1,422 files with "." and ".." fill 64 KB; the reserved entry does not fit.
    EXPECT_EQ(dos.BuildDirectoryList(list, "C:\\MANY\\*.*", kListKindFiles), 1424);
    // At 46 bytes an entry, 1,424 entries take 65,504 bytes and one more would take 65,550, past
    // 65,536.
    EXPECT_EQ(dos.BuildDirectoryList(list, "C:\\MANY\\*.*", kListKindDirectories), -1);
    EXPECT_EQ(dos.last_error, kErrOutOfMemory);
  });
}

TEST(DosLibrary, ReaderAcrossBlocksAndFileCalls) {
  DosPc pc;
  std::string data(5000, 0);
  // Seven is odd, so 256 successive bytes are all different and a read that starts a few bytes off
  // is caught.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::ofstream(pc.root / "C" / "DATA.BIN", std::ios::binary) << data;
  pc.Run([&](DosLibrary& dos) {
    int h = dos.DosOpen("C:\\NEW.TXT", 0x8301);
    ASSERT_GE(h, 0);
    uint8_t x = 'x';
    EXPECT_EQ(dos.DosWrite(h, std::span<const uint8_t>(&x, 1)), 1);
    // Gives handle 5 back before the reader opens its file, which the handle numbers checked
    // further down depend on.
    dos.DosClose(h);
    int s = dos.BufOpen("C:\\DATA.BIN", kOpenRead);
    ASSERT_GE(s, 0);
    std::vector<uint8_t> got(10);
    EXPECT_EQ(dos.BufRead(s, got), 10);
    // Origin 1 counts from what the caller has read, not from the block DOS gave.
    EXPECT_EQ(dos.BufSeek(s, 0, 1), 10);
    got.resize(3000);
    EXPECT_EQ(dos.BufRead(s, got), 3000);
    // The second read began at offset 10, so got[2037] is byte 2,047 of the file and got[2038]
    // byte 2,048, the two sides of a 2,048-byte block edge.
    EXPECT_EQ(static_cast<char>(got[2037]), data[2047]);
    EXPECT_EQ(static_cast<char>(got[2038]), data[2048]);
    // 10 + 3,000 bytes are gone, so a request for 3,000 gets the remaining 1,990, and the next
    // byte read reports the end with -1.
    EXPECT_EQ(dos.BufRead(s, got), 5000 - 3010);
    EXPECT_EQ(dos.BufGetc(s), -1);
    EXPECT_EQ(dos.BufClose(s), 0);
    EXPECT_EQ(dos.BufRead(s, got), -1);
    EXPECT_EQ(dos.last_error, 6);
    // Four slots: a fifth open is refused and its file closed again.
    int slots[4];
    for (int& k : slots) {
      k = dos.BufOpen("C:\\DATA.BIN", kOpenRead);
      EXPECT_GE(k, 0);
    }
    EXPECT_EQ(dos.BufOpen("C:\\DATA.BIN", kOpenRead), -1);
    for (int k : slots) EXPECT_EQ(dos.BufClose(k), 0);
    int again = dos.BufOpen("C:\\DATA.BIN", kOpenRead);
    EXPECT_EQ(again, 0);
    // Handles 5-8 were the slots', 9 the refused one's: it is free again.
    std::vector<int> handles;
    // DOS gives out the lowest free handle. Slot 0 holds 5 again, so the next are 6 to 9; had the
    // refused open kept its file, the last would be 10.
    for (int i = 0; i < 4; ++i) handles.push_back(dos.DosOpen("C:\\DATA.BIN", kOpenRead));
    EXPECT_EQ(handles, (std::vector<int>{6, 7, 8, 9}));
    for (int h : handles) dos.DosClose(h);
    dos.BufClose(again);
    EXPECT_EQ(dos.FileExists("C:\\NEW.TXT"), 1);
    EXPECT_EQ(dos.FileExists("C:\\GONE.TXT"), 0);
    EXPECT_EQ(dos.FileExists("C:\\NOWHERE\\GONE.TXT"), -3);
  });
  EXPECT_EQ(fs::file_size(pc.root / "C" / "NEW.TXT"), 1u);
}

TEST(DosLibrary, FileNamesAndTheHeapSort) {
  struct Name {
    const char* name;
    bool valid;
  } names[] = {{"A", true},          {"LETTER.TXT", true}, {"12345678.ABC", true},
               {"*.*", true},        {".TXT", false},      {"A.B.C", false},
               {"A+B", false},       {"NINECHARS", false}, {"A.", false},
               {"A.ABCD", false},    {"", false},          {"SP ACE", false}};
  for (const Name& n : names) EXPECT_EQ(IsValidFileName(n.name), n.valid) << n.name;
  EXPECT_EQ(RightAlignField("ab  "), "  ab");
  // Records of 3 bytes ordered by their middle byte; the others ride along.
  for (size_t count : {0u, 1u, 2u, 7u, 100u}) {
    std::vector<uint8_t> records(count * 3);
    // Values repeat 251 bytes apart, and 251 is not a multiple of 3, so no two middle bytes are
    // equal within 100 records and just one sorted order is possible.
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 37 % 251);
    std::vector<std::array<uint8_t, 3>> want(count);
    for (size_t i = 0; i < count; ++i) std::copy_n(&records[i * 3], 3, want[i].begin());
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a[1] < b[1]; });
    HeapSort(records, count, 3, [](const uint8_t* a, const uint8_t* b) { return a[1] - b[1]; });
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(records[i * 3 + 1], want[i][1]) << count << " at " << i;
      // Each record stays whole: its first byte still belongs to its middle one.
      bool whole = false;
      for (const auto& w : want) whole |= w[0] == records[i * 3] && w[1] == records[i * 3 + 1];
      EXPECT_TRUE(whole) << count << " at " << i;
    }
  }
}

// The letter p in either case reads the printer's own state; s and d give 3 even when printer 0 is
// out of paper.
TEST(DosLibrary, PrinterStatusOfTheConfiguredPort) {
  struct Case {
    platform::PrinterState state;
    char letter;
    int status;
  } cases[] = {
      {platform::PrinterState::kReady, 'p', 3},     {platform::PrinterState::kOutOfPaper, 'p', 2},
      {platform::PrinterState::kError, 'P', 1},     {platform::PrinterState::kOutOfPaper, 's', 3},
      {platform::PrinterState::kOutOfPaper, 'd', 3},
  };
  for (const Case& c : cases) {
    DosPc pc;
    pc.pc->bios().printer(0).SetState(c.state);
    pc.Run([&](DosLibrary& dos) { EXPECT_EQ(dos.PrinterStatus(c.letter, '1'), c.status); });
  }
}

// A critical error answered "fail" reports the critical error's own code (13h + the driver
// code), on DOS 3 through 59h and on DOS 2 through the flag; a full disk is a short write.
TEST(DosLibrary, FailureRuleOnWriteProtectAndFullDisk) {
  for (uint8_t major : {2, 3}) {
    DosPc pc([&](platform::PcConfig& c) {
      c.dos_major = major;
      c.dos_minor = major == 2 ? 11 : 30;
    });
    std::ofstream(pc.root / "C" / "OLD.TXT") << "old";
    platform::dos::MediaError protect;
    protect.critical_code = 0;  // write-protect
    // Open and read stay allowed, so DosOpen succeeds and the write is the first call to fail.
    protect.on_read = false;
    protect.on_open = false;
    pc.pc->fs().InjectMediaError("C:\\OLD.TXT", protect);
    pc.Run([&](DosLibrary& dos) {
      dos.SetDosVersion(major, major == 2 ? 11 : 30);
      ASSERT_TRUE(dos.SetBreakHandler(4, pc.thunks, nullptr, 4));  // "fail"
      int h = dos.DosOpen("C:\\OLD.TXT", kOpenWrite);
      ASSERT_GE(h, 0);
      uint8_t b[4] = {'n', 'e', 'w', '!'};
      EXPECT_EQ(dos.DosWrite(h, b), -1);
      EXPECT_EQ(dos.last_error, 0x13) << int(major);
      dos.DosClose(h);
    });
    // Read from the host once the program has ended: the first letter is still that of "old", so
    // the refused "new!" did not overwrite it.
    EXPECT_EQ(std::ifstream(pc.root / "C" / "OLD.TXT").rdbuf()->sgetc(), 'o');
  }
  DosPc pc;
  pc.pc->fs().SetFreeBytes('C', 3);
  pc.Run([](DosLibrary& dos) {
    int h = dos.DosOpen("C:\\FULL.TXT", 0x8301);
    ASSERT_GE(h, 0);
    uint8_t b[10] = {};
    // Three of the ten bytes fit; the count comes back as it is, not as -1, and last_error tells
    // the caller the write was cut short.
    EXPECT_EQ(dos.DosWrite(h, b), 3);
    EXPECT_EQ(dos.last_error, 8);
    dos.DosClose(h);
  });
}

}  // namespace
}  // namespace fax
