/*
 * Drives a FileSystem through DOS calls and compares the answers with what host calls find in the
 * same folders, so that a result can be checked from both sides. The tests share a fixture that
 * maps C: and D: to fresh temporary folders, keeps a third folder outside both drives, and
 * supplies the DOS clock from a plain member. Small helpers write, read and list whole files,
 * either through DOS or directly on the host. Tests that run a table of cases on changing files
 * rebuild the fixture between cases. Expected values are DOS error codes, exact listings in order,
 * and packed dates and times.
 */
#include "platform/dos/filesystem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace platform::dos {
namespace {

namespace stdfs = std::filesystem;

// Packs the years since 1980 from bit 9, the month from bit 5 and the day below. 1995-06-01 gives
// 15 << 9 | 6 << 5 | 1 = 0x1EC1. Nothing is range-checked, so an oversized day would spill into
// the month.
constexpr uint16_t DosDate(int y, int m, int d) {
  return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}
// Seconds are stored halved in five bits, so an odd second is lost; the tests use even ones to get
// back what they put in. 12:30:10 gives 12 << 11 | 30 << 5 | 5 = 0x63C5.
constexpr uint16_t DosTime(int h, int m, int s) {
  return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2));
}

// A FileSystem with C: on a fresh temporary folder, and a folder beside it ("OUT") that no
// DOS path may reach.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string, and base_ can
    // take the name only after the call.
    std::string tmpl = (stdfs::temp_directory_path() / "dosfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    Reset();
  }
  void TearDown() override {
    // The file system goes before the folders it works on. The error_code overload keeps a failed
    // removal from throwing out of the teardown.
    fs_.reset();
    std::error_code ec;
    stdfs::remove_all(base_, ec);
  }
  // A new C: (and D:) folder and a new FileSystem on them.
  void Reset() {
    // Also called in the middle of tests, so the old FileSystem, with its open files, current
    // directories and planted errors, has to go before its folders are replaced.
    fs_.reset();
    std::error_code ec;
    for (const char* d : {"C", "D", "OUT"}) {
      stdfs::remove_all(base_ / d, ec);
      stdfs::create_directories(base_ / d);
    }
    // The lambda reads clock_ at the time of each call, so a test moves the time of a running
    // FileSystem just by changing the member.
    fs_ = std::make_unique<FileSystem>([this] { return clock_; });
    ASSERT_EQ(fs_->MapDrive('C', base_ / "C"), kOk);
    ASSERT_EQ(fs_->MapDrive('D', base_ / "D"), kOk);
  }
  // `rel` is a host path: forward slashes, and exact case where the host distinguishes it. It must
  // be relative, since an absolute right-hand side of "/" would replace the base.
  stdfs::path C(const std::string& rel) const { return base_ / "C" / rel; }
  // Goes round DOS, so it can plant names that DOS would not produce, such as lower-case or
  // overlong ones. The stream is a temporary, closed at the end of its statement, so the data is
  // there for the next call.
  void HostWrite(const stdfs::path& p, const std::string& data) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  // A file that cannot be opened reads as "", so comparing with non-empty text also proves that
  // the file exists.
  static std::string HostRead(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes a whole file through DOS.
  void Put(std::string_view path, const std::string& data) {
    // A failing ASSERT returns from this helper only; the calling test carries on.
    uint16_t sft, done;
    ASSERT_TRUE(fs_->Create(path, 0, false, sft).ok()) << path;
    // Empty `data` makes this a zero-length write at position 0, which leaves an empty file and a
    // count of 0.
    ASSERT_TRUE(fs_->Write(sft, {reinterpret_cast<const uint8_t*>(data.data()), data.size()},
                           done).ok());
    ASSERT_EQ(done, data.size());
    ASSERT_TRUE(fs_->Close(sft).ok());
  }
  // Reads a whole file through DOS, or the error as "#N".
  std::string Get(std::string_view path) {
    uint16_t sft, done;
    // This is mode byte 0, a read in compatibility mode, so it takes part in the sharing rules:
    // while another entry holds the file with deny write, the answer is "#32".
    Status s = fs_->Open(path, kAccessRead, sft);
    if (!s.ok()) return "#" + std::to_string(s.error);
    std::string out;
    // Files longer than the buffer take several reads, until one gives a count of 0. Only a failed
    // open is turned into "#N"; a read error just ends the loop with what was gathered.
    uint8_t buf[64];
    while (fs_->Read(sft, buf, done).ok() && done > 0) out.append(buf, buf + done);
    fs_->Close(sft);
    return out;
  }
  // Names come back in the order the search yields them, so comparing the result checks the order
  // too. `error` receives the answer of FindFirst, not the "no more files" that ends a successful
  // search.
  std::vector<std::string> Find(std::string_view pattern, uint8_t attr, uint16_t* error = nullptr) {
    std::vector<std::string> names;
    FindState st;
    FindResult r;
    Status s = fs_->FindFirst(pattern, attr, st, r);
    if (error) *error = s.error;
    while (s.ok()) {
      names.push_back(r.name);
      s = fs_->FindNext(st, r);
    }
    return names;
  }

  stdfs::path base_;
  // Date in the high word and time in the low one, here 0x1EC163C5.
  uint32_t clock_ = uint32_t{DosDate(1995, 6, 1)} << 16 | DosTime(12, 30, 10);
  std::unique_ptr<FileSystem> fs_;
};

// --- the sandbox

TEST_F(FsTest, PathsNeverLeaveTheDriveFolder) {
  HostWrite(base_ / "OUT" / "SECRET.TXT", "SECRET");
  HostWrite(C("ETC/PASSWD"), "INSIDE");
  // The links are made on the host and lead to the outside folder and the file in it, one as a
  // directory and one as a file, because the two are refused with different codes.
  ASSERT_EQ(::symlink((base_ / "OUT").c_str(), C("LINKDIR").c_str()), 0);
  ASSERT_EQ(::symlink((base_ / "OUT" / "SECRET.TXT").c_str(), C("LINK.TXT").c_str()), 0);
  const std::string abs_host = (base_ / "OUT" / "SECRET.TXT").string();

  // ".." above the root stays at the root: this is C:\ETC\PASSWD.
  EXPECT_EQ(Get("..\\..\\..\\etc\\passwd"), "INSIDE");
  // Traced: both leading ".." are dropped at the root, ETC is entered, left and entered again,
  // which ends at \ETC\PASSWD.
  EXPECT_EQ(Get("C:\\..\\..\\ETC\\..\\ETC\\PASSWD"), "INSIDE");
  EXPECT_EQ(Get("C:/../etc/passwd"), "INSIDE");

  enum Op { kOpen, kCreate, kChDir, kMkDir, kDelete, kRename, kSetAttr };
  auto apply = [&](Op op, const std::string& path) {
    uint16_t h = 0;
    Status s;
    switch (op) {
      case kOpen: s = fs_->Open(path, kAccessReadWrite, h); break;
      case kCreate: s = fs_->Create(path, 0, false, h); break;
      case kChDir: return fs_->ChDir(path);
      case kMkDir: return fs_->MkDir(path);
      case kDelete: return fs_->Delete(path);
      case kRename: return fs_->Rename(path, "X.TXT");
      case kSetAttr: return fs_->SetAttr(path, kAttrReadOnly);
    }
    // Only the open and create cases reach this point; the others return at once, as they have no
    // handle to close.
    if (s.ok()) fs_->Close(h);
    return s;
  };
  struct Case {
    Op op;
    std::string path;
    uint16_t error;
  };
  // A link in the directory part counts as a missing directory (path not found), while a link as
  // the last component is there but refused (access denied). The absolute host path is read as a
  // DOS path from the root of C:, where its first directory does not exist. All cases share one
  // file system, and as each is refused, the current directory stays at the root for the relative
  // names.
  const std::vector<Case> cases = {
      {kOpen, abs_host, kErrPathNotFound},
      {kCreate, abs_host, kErrPathNotFound},
      {kOpen, "C:\\LINKDIR\\SECRET.TXT", kErrPathNotFound},
      {kCreate, "C:\\LINKDIR\\NEW.TXT", kErrPathNotFound},
      {kChDir, "\\LINKDIR", kErrPathNotFound},
      {kMkDir, "\\LINKDIR\\NEW", kErrPathNotFound},
      {kOpen, "C:\\LINK.TXT", kErrAccessDenied},
      {kCreate, "link.txt", kErrAccessDenied},
      {kDelete, "LINK.TXT", kErrAccessDenied},
      {kRename, "LINK.TXT", kErrAccessDenied},
      {kSetAttr, "LINK.TXT", kErrAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply(c.op, c.path).error, c.error) << c.op << " " << c.path;
  }
  // "C:\..\x" is C:\X.
  uint16_t h;
  ASSERT_TRUE(fs_->Create("C:\\..\\x", 0, false, h).ok());
  fs_->Close(h);
  EXPECT_TRUE(stdfs::exists(C("X")));
  EXPECT_FALSE(stdfs::exists(base_ / "X"));

  std::filesystem::path host;
  ASSERT_TRUE(fs_->HostPath("..\\..\\etc\\passwd", host).ok());
  EXPECT_EQ(host, C("ETC") / "PASSWD");
  // Links are not DOS entries at all.
  EXPECT_EQ(Find("C:\\*.*", 0x16), (std::vector<std::string>{"ETC", "X"}));
  // Nothing outside was touched.
  EXPECT_EQ(HostRead(base_ / "OUT" / "SECRET.TXT"), "SECRET");
  // Still one entry, so neither NEW.TXT nor the directory NEW got through the link.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(base_ / "OUT"), {}), 1);
  // The link itself must survive as well: not deleted, renamed or replaced by a plain file of the
  // same name.
  EXPECT_TRUE(stdfs::is_symlink(C("LINK.TXT")));
}

// Paths built at random from the pieces that could lead out, under every call that
// changes the disk: nothing outside the drive folder ever changes.
TEST_F(FsTest, RandomPathsNeverLeaveTheDriveFolder) {
  HostWrite(base_ / "OUT" / "SECRET.TXT", "SECRET");
  ASSERT_EQ(::symlink((base_ / "OUT").c_str(), C("LINKDIR").c_str()), 0);
  ASSERT_EQ(::symlink((base_ / "OUT" / "SECRET.TXT").c_str(), C("LINK.TXT").c_str()), 0);
  std::vector<std::string> pieces = {"..", ".", "LINKDIR", "link.txt", "OUT", "SECRET.TXT",
                                     "SUB", "", "C:", "D:..", "X.DAT", "*.*"};
  // The components of the host path, without its root, join the pieces, so that a random path can
  // spell out parts of the real location.
  for (const auto& part : base_) {
    if (part != "/") pieces.push_back(part.string());
  }
  // The seed is fixed and the numbers come from a plain remainder, not from a library
  // distribution, whose results may differ between implementations. A failure thus comes back on
  // the next run.
  std::mt19937 rng(20240601);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto random_path = [&] {
    // One path in four starts with the full host path. One to six pieces follow, with a separator
    // always between them but before the first only half the time. The first piece may therefore
    // be glued to the host path, and the empty piece gives doubled or trailing separators.
    std::string p = pick(4) == 0 ? base_.string() : "";
    for (size_t i = 0, n = 1 + pick(6); i < n; ++i) {
      if (i > 0 || pick(2)) p += pick(2) ? "\\" : "/";
      p += pieces[pick(pieces.size())];
    }
    return p;
  };
  const uint8_t data[] = {'W'};
  for (int i = 0; i < 3000; ++i) {
    std::string p = random_path();
    // Most results are ignored, because any single call may rightly fail. What counts is the state
    // of the disk after the loop.
    uint16_t h, done;
    switch (pick(7)) {
      case 0:
        if (fs_->Create(p, 0, false, h).ok()) {
          fs_->Write(h, data, done);
          fs_->Close(h);
        }
        break;
      case 1:
        if (fs_->Open(p, kAccessReadWrite, h).ok()) {
          fs_->Write(h, data, done);
          // The zero-length write cuts the file off after the byte just written, so truncation is
          // tried on these paths too.
          fs_->Write(h, {}, done);
          fs_->Close(h);
        }
        break;
      case 2: fs_->Delete(p); break;
      case 3: fs_->MkDir(p); break;
      case 4: fs_->Rename(p, random_path()); break;
      // The attribute is cleared again at once, or files would pile up that refuse later writes
      // and deletes.
      case 5: fs_->SetAttr(p, kAttrReadOnly); fs_->SetAttr(p, 0); break;
      // A directory that RmDir refuses, for example because it is not empty, can then become the
      // current one, so relative paths start from changing places.
      case 6: fs_->RmDir(p); fs_->ChDir(p); break;
    }
  }
  std::vector<stdfs::path> outside;
  size_t inside = 0;
  // The iterator does not follow directory links by default, so LINKDIR counts as one entry and
  // OUT is not listed a second time through it.
  for (const auto& e : stdfs::recursive_directory_iterator(base_)) {
    stdfs::path rel = e.path().lexically_relative(base_);
    if (*rel.begin() != "C" && *rel.begin() != "D") {
      outside.push_back(rel);
    } else {
      ++inside;
    }
  }
  EXPECT_GT(inside, 20u);  // the calls did succeed inside
  // A directory is visited before its contents, so the order of these two is fixed.
  EXPECT_EQ(outside, (std::vector<stdfs::path>{"OUT", "OUT/SECRET.TXT"}));
  EXPECT_EQ(HostRead(base_ / "OUT" / "SECRET.TXT"), "SECRET");
  EXPECT_TRUE(stdfs::is_symlink(C("LINK.TXT")));
  EXPECT_TRUE(stdfs::is_symlink(C("LINKDIR")));
}

TEST_F(FsTest, NamesAreEightThreeAndCaseInsensitive) {
  HostWrite(C("readme.txt"), "lower");
  HostWrite(C("a-very-long-host-name.text"), "invisible");
  EXPECT_EQ(Get("README.TXT"), "lower");
  EXPECT_EQ(Get("c:\\ReadMe.Txt"), "lower");
  // Name and extension are cut separately, to eight and three characters: LONGFILE and TEX. The
  // read below asks for LONGFILE.TEXT and is cut to the same name.
  Put("LongFileName.Text", "cut");
  EXPECT_TRUE(stdfs::exists(C("LONGFILE.TEX")));
  EXPECT_EQ(Get("LONGFILE.TEXT"), "cut");
  EXPECT_EQ(Find("*.*", 0), (std::vector<std::string>{"LONGFILE.TEX", "README.TXT"}));

  struct Case {
    const char* path;
    uint16_t open_error, create_error;
  };
  // A malformed or missing last component is "file not found" (2) to an open, but a malformed one
  // is "path not found" (3) to a create, which has no valid name to make. Faults in the directory
  // part, the drive or a trailing backslash give 3 to both. README.TXT exists, and it is the
  // backslash after it that makes it fail. Only the last row can be created, so it alone has
  // something to close.
  for (const Case& c : std::vector<Case>{
           {"A.B.C", 2, 3}, {"A+B", 2, 3}, {"A?B", 2, 3}, {".TXT", 2, 3},
           {"FOO:", 2, 3}, {"NOSUCH\\X", 3, 3}, {"A\\\\B", 3, 3}, {"Q:\\X", 3, 3},
           {"\\", 3, 3}, {"README.TXT\\", 3, 3}, {"NOSUCH.TXT", 2, 0}}) {
    uint16_t h;
    EXPECT_EQ(fs_->Open(c.path, 0, h).error, c.open_error) << c.path;
    Status s = fs_->Create(c.path, 0, false, h);
    EXPECT_EQ(s.error, c.create_error) << c.path;
    if (s.ok()) fs_->Close(h);
  }
  std::string canon;
  // Neither FAX nor SUB exists here: the canonical form is worked out from the text alone, with
  // "." dropped and "sub\.." cancelling out.
  ASSERT_TRUE(fs_->Canonical("c:/fax/./sub/../LongFileName.Text", canon).ok());
  EXPECT_EQ(canon, "C:\\FAX\\LONGFILE.TEX");
  // A device name wins over directory and extension, and the answer then carries no drive.
  ASSERT_TRUE(fs_->Canonical("c:\\fax\\nul.txt", canon).ok());
  EXPECT_EQ(canon, "NUL");
}

TEST_F(FsTest, CurrentDirectoryIsPerDrive) {
  ASSERT_TRUE(fs_->MkDir("C:\\FAX").ok());
  ASSERT_TRUE(fs_->MkDir("FAX\\IN").ok());
  ASSERT_TRUE(fs_->ChDir("fax\\in").ok());
  EXPECT_EQ(fs_->CurrentDir('C'), "\\FAX\\IN");
  EXPECT_EQ(fs_->CurrentDir('D'), "");
  Put("X.DAT", "x");
  EXPECT_TRUE(stdfs::exists(C("FAX/IN/X.DAT")));
  // Resolved from \FAX\IN, up to \FAX and down again, so the current directory is really the
  // starting point.
  EXPECT_EQ(Get("..\\IN\\X.DAT"), "x");
  EXPECT_EQ(Get("C:X.DAT"), "x");
  EXPECT_EQ(fs_->ChDir("\\NOSUCH").error, kErrPathNotFound);
  EXPECT_EQ(fs_->ChDir("X.DAT").error, kErrPathNotFound);
  // Being the current directory is reported with its own code, even though the directory also
  // holds X.DAT and could not be removed anyway.
  EXPECT_EQ(fs_->RmDir("C:\\FAX\\IN").error, kErrRemoveCurrentDir);
  EXPECT_EQ(fs_->MkDir("\\FAX").error, kErrAccessDenied);
  // Back at the root, FAX\IN is again a valid relative path and no longer the current directory.
  // Only then can the next call show the refusal for a directory that is not empty.
  ASSERT_TRUE(fs_->ChDir("\\").ok());
  EXPECT_EQ(fs_->RmDir("FAX\\IN").error, kErrAccessDenied);  // not empty
  ASSERT_TRUE(fs_->Delete("FAX\\IN\\X.DAT").ok());
  EXPECT_TRUE(fs_->RmDir("FAX\\IN").ok());
  EXPECT_EQ(fs_->SetCurrentDrive('Q'), kErrInvalidDrive);
  EXPECT_EQ(fs_->SetCurrentDrive('d'), kOk);
  EXPECT_EQ(fs_->current_drive(), 'D');
}

// --- files

TEST_F(FsTest, SharingModesAnswerAsShare) {
  // `first` and `second` are open mode bytes: the high digit is the sharing mode, the low one the
  // access. 0x42, for instance, is deny none with read and write.
  struct Case {
    uint8_t first, second;
    bool read_only;
    uint16_t error;
  };
  // The check runs both ways: what the first entry denies against the access of the second, and
  // what the second denies against the access the first already has. With 0x20 then 0x41, the
  // first denies writing and the second wants to write, so it is refused; 0x42 then 0x20 fails the
  // other way round. In this table a sharing violation appears only where a compatibility open
  // meets an entry with a sharing mode; the other refusals are plain access denied.
  const std::vector<Case> cases = {
      {0x02, 0x02, false, kOk},                  // compatibility with itself
      {0x00, 0x20, false, kErrAccessDenied},     // deny write after compatibility
      {0x00, 0x20, true, kOk},                   // ... unless the file is read-only
      {0x20, 0x00, false, kErrSharingViolation}, // compatibility after deny write
      {0x20, 0x00, true, kOk},
      {0x12, 0x40, false, kErrAccessDenied},     // deny all keeps everyone out
      {0x10, 0x00, false, kErrSharingViolation},
      {0x20, 0x40, false, kOk},                  // both only read
      {0x20, 0x41, false, kErrAccessDenied},     // a writer against deny write
      {0x42, 0x20, false, kErrAccessDenied},     // deny write against a writer
      {0x40, 0x22, false, kOk},
      {0x30, 0x41, false, kOk},                  // deny read lets a writer in
      {0x30, 0x40, false, kErrAccessDenied},
      {0x42, 0x42, false, kOk},                  // deny none both ways
      {0x22, 0x12, false, kErrAccessDenied},
  };
  for (const Case& c : cases) {
    // Needed for each case: a Q.DAT left read-only by the case before would refuse the create in
    // Put.
    Reset();
    Put("Q.DAT", "queue");
    if (c.read_only) {
      ASSERT_TRUE(fs_->SetAttr("Q.DAT", kAttrReadOnly).ok());
    }
    uint16_t a, b;
    ASSERT_TRUE(fs_->Open("Q.DAT", c.first, a).ok()) << int{c.first};
    Status s = fs_->Open("Q.DAT", c.second, b);
    EXPECT_EQ(s.error, c.error) << std::hex << int{c.first} << " then " << int{c.second};
    if (s.ok()) fs_->Close(b);
    fs_->Close(a);
    // Shows that the second mode was refused only because of the first entry, and that Close gives
    // up its share.
    EXPECT_TRUE(fs_->Open("Q.DAT", c.second, b).ok()) << "alone again";
    fs_->Close(b);
  }
  uint16_t a, b;
  // Access 3 here and sharing mode 5 in the next line have no meaning, so the byte is refused
  // before any sharing rule applies.
  EXPECT_EQ(fs_->Open("Q.DAT", 0x03, a).error, kErrInvalidAccess);
  EXPECT_EQ(fs_->Open("Q.DAT", 0x50, a).error, kErrInvalidAccess);
  Reset();
  Put("Q.DAT", "queue");
  ASSERT_TRUE(fs_->Open("Q.DAT", 0x20, a).ok());
  // A create is judged like a compatibility open, hence the sharing violation against deny write,
  // and the file is not truncated.
  EXPECT_EQ(fs_->Create("Q.DAT", 0, false, b).error, kErrSharingViolation);
  EXPECT_EQ(Get("Q.DAT"), "#32");  // a compatibility open
}

TEST_F(FsTest, ReadWriteSeekAndZeroByteWriteTruncates) {
  Put("F.DAT", "HELLO WORLD");
  uint16_t h, done;
  uint32_t pos;
  ASSERT_TRUE(fs_->Open("F.DAT", kAccessReadWrite, h).ok());
  ASSERT_TRUE(fs_->Seek(h, 0, 5, pos).ok());
  ASSERT_TRUE(fs_->Write(h, {}, done).ok());
  EXPECT_EQ(stdfs::file_size(C("F.DAT")), 5u);
  // Method 2 counts from the end: 5 + 3 = 8. Seeking beyond the end is allowed; it is the empty
  // write after it that changes the size.
  ASSERT_TRUE(fs_->Seek(h, 2, 3, pos).ok());
  EXPECT_EQ(pos, 8u);
  ASSERT_TRUE(fs_->Write(h, {}, done).ok());  // extends with zeros
  // The length is given explicitly, because a plain literal would stop at the first zero byte and
  // the added zeros would go unchecked.
  EXPECT_EQ(HostRead(C("F.DAT")), std::string("HELLO\0\0\0", 8));
  ASSERT_TRUE(fs_->Seek(h, 1, -8, pos).ok());
  EXPECT_EQ(pos, 0u);
  uint8_t buf[4];
  ASSERT_TRUE(fs_->Read(h, buf, done).ok());
  EXPECT_EQ(done, 4);
  // Moving by 0 from the current position is how the position is asked for: 4 after the read of 4
  // bytes.
  ASSERT_TRUE(fs_->Seek(h, 1, 0, pos).ok());
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(fs_->Seek(h, 3, 0, pos).error, kErrInvalidFunction);
  ASSERT_TRUE(fs_->Close(h).ok());
  // The first Close dropped the only reference, so the index no longer names an open entry.
  EXPECT_EQ(fs_->Close(h).error, kErrInvalidHandle);
  EXPECT_EQ(fs_->Read(999, buf, done).error, kErrInvalidHandle);

  ASSERT_TRUE(fs_->Open("F.DAT", kAccessRead, h).ok());
  EXPECT_EQ(fs_->Write(h, buf, done).error, kErrAccessDenied);
  fs_->Close(h);
  ASSERT_TRUE(fs_->Open("F.DAT", kAccessWrite, h).ok());
  EXPECT_EQ(fs_->Read(h, buf, done).error, kErrAccessDenied);
  fs_->Close(h);
}

TEST_F(FsTest, CreateDeleteAndAttributes) {
  uint16_t h;
  ASSERT_TRUE(fs_->Create("RO.DAT", kAttrReadOnly | kAttrHidden, false, h).ok());
  uint16_t done;
  uint8_t byte = 'x';
  EXPECT_TRUE(fs_->Write(h, {&byte, 1}, done).ok());  // the creating handle may still write
  fs_->Close(h);
  uint8_t attr;
  ASSERT_TRUE(fs_->GetAttr("RO.DAT", attr).ok());
  // The archive bit was not asked for but comes with creating and writing a file: 0x01 | 0x02 |
  // 0x20.
  EXPECT_EQ(attr, kAttrReadOnly | kAttrHidden | kAttrArchive);
  EXPECT_EQ(fs_->Open("RO.DAT", kAccessWrite, h).error, kErrAccessDenied);
  EXPECT_EQ(fs_->Create("RO.DAT", 0, false, h).error, kErrAccessDenied);
  EXPECT_EQ(fs_->Delete("RO.DAT").error, kErrAccessDenied);
  // With must_not_exist the file's existence is reported, not its read-only attribute, which gave
  // access denied two calls above.
  EXPECT_EQ(fs_->Create("RO.DAT", 0, true, h).error, kErrFileExists);
  EXPECT_EQ(fs_->SetAttr("RO.DAT", kAttrDirectory).error, kErrAccessDenied);
  // The new attribute replaces the old bits, so read-only is gone. Without this the refusals below
  // could not be put down to the open handle, and the final Delete would fail.
  ASSERT_TRUE(fs_->SetAttr("RO.DAT", kAttrArchive).ok());
  ASSERT_TRUE(fs_->Open("ro.dat", kAccessRead, h).ok());  // an open file stays put
  EXPECT_EQ(fs_->Delete("RO.DAT").error, kErrAccessDenied);
  EXPECT_EQ(fs_->Rename("RO.DAT", "R2.DAT").error, kErrAccessDenied);
  fs_->Close(h);
  EXPECT_TRUE(fs_->Delete("RO.DAT").ok());
  EXPECT_EQ(fs_->Delete("RO.DAT").error, kErrFileNotFound);
  EXPECT_EQ(fs_->Delete("NOSUCH\\RO.DAT").error, kErrPathNotFound);
  ASSERT_TRUE(fs_->MkDir("SUB").ok());
  EXPECT_EQ(fs_->Open("SUB", 0, h).error, kErrAccessDenied);
  EXPECT_EQ(fs_->Create("SUB", 0, false, h).error, kErrAccessDenied);
  EXPECT_EQ(fs_->Delete("SUB").error, kErrAccessDenied);
  ASSERT_TRUE(fs_->GetAttr("SUB", attr).ok());
  EXPECT_EQ(attr, kAttrDirectory);

  std::string name1, name2;
  uint16_t h2;
  // The directory may be given with or without a trailing backslash. The first file stays open
  // while the second is made, and the two names must differ.
  ASSERT_TRUE(fs_->CreateUnique("C:\\SUB\\", 0, name1, h).ok());
  ASSERT_TRUE(fs_->CreateUnique("C:\\SUB", 0, name2, h2).ok());
  EXPECT_EQ(name1.size(), 8u);
  EXPECT_NE(name1, name2);
  EXPECT_TRUE(stdfs::exists(C("SUB") / name1));
  fs_->Close(h);
  fs_->Close(h2);
  EXPECT_EQ(fs_->CreateUnique("C:\\NOSUCH", 0, name1, h).error, kErrPathNotFound);
}

TEST_F(FsTest, RenameAnswersWithDosCodes) {
  struct Case {
    const char* from;
    const char* to;
    uint16_t error;
    const char* host_after;  // where the file is then, inside C
  };
  // A file may move to another directory of its drive, but a directory may only change its name
  // within its parent. A target that exists is refused, and since case does not count, A.TXT to
  // a.txt is such a target.
  const std::vector<Case> cases = {
      {"A.TXT", "D:\\B.TXT", kErrNotSameDevice, "A.TXT"},
      {"NOSUCH\\A.TXT", "B.TXT", kErrPathNotFound, "A.TXT"},
      {"A.TXT", "NOSUCH\\B.TXT", kErrPathNotFound, "A.TXT"},
      {"A.TXT", "EXIST.TXT", kErrAccessDenied, "A.TXT"},
      {"A.TXT", "a.txt", kErrAccessDenied, "A.TXT"},
      {"NONE.TXT", "B.TXT", kErrFileNotFound, "A.TXT"},
      {"A.TXT", "NUL", kErrAccessDenied, "A.TXT"},
      {"A.TXT", "B*.TXT", kErrPathNotFound, "A.TXT"},
      {"a.txt", "sub\\moved.txt", kOk, "SUB/MOVED.TXT"},
      {"SUB", "SUB2", kOk, "SUB2/KEEP.TXT"},
      {"SUB", "OTHER\\SUB", kErrAccessDenied, "SUB/KEEP.TXT"},
  };
  for (const Case& c : cases) {
    Reset();
    Put("A.TXT", "a");
    Put("EXIST.TXT", "e");
    ASSERT_TRUE(fs_->MkDir("SUB").ok());
    ASSERT_TRUE(fs_->MkDir("OTHER").ok());
    Put("SUB\\KEEP.TXT", "k");
    EXPECT_EQ(fs_->Rename(c.from, c.to).error, c.error) << c.from << " -> " << c.to;
    EXPECT_TRUE(stdfs::exists(C(c.host_after))) << c.from << " -> " << c.to;
    // Checked in every case, so no rename has overwritten a file that was there before.
    EXPECT_EQ(HostRead(C("EXIST.TXT")), "e");
  }
}

TEST_F(FsTest, FindPatternsAndAttributeRules) {
  // README is created before HID.SYS, yet the lists below expect HID.SYS first: the names are in
  // alphabetical order, not in order of creation.
  for (const char* n : {"A.TXT", "AB.TXT", "ABC.DOC", "README", "HID.SYS", "RO.TXT"}) Put(n, n);
  ASSERT_TRUE(fs_->SetAttr("HID.SYS", kAttrHidden | kAttrSystem).ok());
  ASSERT_TRUE(fs_->SetAttr("RO.TXT", kAttrReadOnly).ok());
  ASSERT_TRUE(fs_->MkDir("SUB").ok());
  Put("SUB\\IN.DAT", "in");
  fs_->SetVolumeLabel('C', "Disk1");
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    uint8_t attr;
    V names;
    uint16_t first_error;
  };
  // Hidden, system and directory entries show only if all such bits they carry are asked for.
  // HID.SYS has 0x06, so asking for 0x02 alone leaves 0x04 uncovered and hides it, while asking
  // for 0x06 shows it. Read-only never hides an entry, as RO.TXT shows. The volume bit alone
  // yields just the label, and only in the root. A pattern without matches gives "no more files",
  // a missing directory "path not found".
  const std::vector<Case> cases = {
      {"*.*", 0, {"A.TXT", "AB.TXT", "ABC.DOC", "README", "RO.TXT"}, kOk},
      {"*.*", kAttrDirectory, {"A.TXT", "AB.TXT", "ABC.DOC", "README", "RO.TXT", "SUB"}, kOk},
      {"*.*", kAttrHidden, {"A.TXT", "AB.TXT", "ABC.DOC", "README", "RO.TXT"}, kOk},
      {"*.*", kAttrHidden | kAttrSystem,
       {"A.TXT", "AB.TXT", "ABC.DOC", "HID.SYS", "README", "RO.TXT"}, kOk},
      {"*", 0, {"README"}, kOk},                 // no extension only
      {"A?.TXT", 0, {"A.TXT", "AB.TXT"}, kOk},   // '?' also matches the blank
      {"?.TXT", 0, {"A.TXT"}, kOk},
      {"*.T*", 0, {"A.TXT", "AB.TXT", "RO.TXT"}, kOk},
      {"a*x.doc", 0, {"ABC.DOC"}, kOk},          // what follows '*' is ignored
      {"ABC.DOC", 0, {"ABC.DOC"}, kOk},
      {"*.*", kAttrVolume, {"DISK1"}, kOk},
      {"SUB\\*.*", kAttrVolume, {}, kErrNoMoreFiles},
      {"NOPE.*", 0, {}, kErrNoMoreFiles},
      {"SUB", 0, {}, kErrNoMoreFiles},
      {"SUB\\*.*", kAttrDirectory, {".", "..", "IN.DAT"}, kOk},
      {"C:\\SUB\\*.*", 0, {"IN.DAT"}, kOk},
      {"C:\\NOSUCH\\*.*", 0, {}, kErrPathNotFound},
      {"SUB\\NUL", 0, {"NUL"}, kOk},
      {"NOSUCH\\NUL", 0, {}, kErrPathNotFound},
  };
  for (const Case& c : cases) {
    uint16_t err;
    EXPECT_EQ(Find(c.pattern, c.attr, &err), c.names) << c.pattern << " attr " << int{c.attr};
    EXPECT_EQ(err, c.first_error) << c.pattern;
  }
  FindState st;
  FindResult r;
  ASSERT_TRUE(fs_->FindFirst("SUB\\IN.DAT", 0, st, r).ok());
  EXPECT_EQ(r.size, 2u);
  EXPECT_EQ(r.attr, kAttrArchive);
  EXPECT_EQ(r.date, DosDate(1995, 6, 1));
  EXPECT_EQ(r.time, DosTime(12, 30, 10));
  // Deleting what was found while searching, as DEL *.* does, passes over nothing.
  std::vector<std::string> deleted;
  ASSERT_TRUE(fs_->FindFirst("*.TXT", 0, st, r).ok());
  // FindFirst has already filled `r`, so the loop starts with a default status, which is ok, and
  // calls FindNext only after handling that entry.
  for (Status fst = Status{}; fst.ok(); fst = fs_->FindNext(st, r)) {
    deleted.push_back(r.name);
    // RO.TXT is read-only and would refuse the delete; it stays as the one match for the later
    // search.
    if (r.name != "RO.TXT") {
      EXPECT_TRUE(fs_->Delete(r.name).ok()) << r.name;
    }
    // Searches in between, more than are kept, do not disturb this one.
    for (int i = 0; i < 40; ++i) Find("SUB\\*.*", 0);
  }
  EXPECT_EQ(deleted, (V{"A.TXT", "AB.TXT", "RO.TXT"}));
  EXPECT_EQ(Find("*.TXT", 0), V{"RO.TXT"});
  // New names take the free places first, as in a FAT directory; the host's own new files
  // are seen by the next search.
  Put("NEW.TXT", "n");
  HostWrite(C("HOST.TXT"), "h");
  EXPECT_EQ(Find("*.TXT", 0), (V{"HOST.TXT", "NEW.TXT", "RO.TXT"}));
  Put("ZZ.TXT", "z");
  // Deleting A.TXT and AB.TXT freed two places ahead of ABC.DOC, which HOST.TXT and NEW.TXT now
  // fill. No free place is left for ZZ.TXT, so it comes at the end.
  EXPECT_EQ(Find("*.*", 0), (V{"HOST.TXT", "NEW.TXT", "ABC.DOC", "README", "RO.TXT", "ZZ.TXT"}));
  // A state the caller scribbled on ends the search.
  ASSERT_TRUE(fs_->FindFirst("*.*", 0, st, r).ok());
  // An exclusive-or with a non-zero value changes the byte whatever it held, so the state is
  // certain to differ from the one handed out.
  st[14] ^= 0x55;
  EXPECT_EQ(fs_->FindNext(st, r).error, kErrNoMoreFiles);
  st.fill(0xFF);
  EXPECT_EQ(fs_->FindNext(st, r).error, kErrNoMoreFiles);
}

TEST_F(FsTest, InjectedMediaErrorsAreCritical) {
  Put("DATA.BIN", "data");
  MediaError once;
  once.critical_code = 2;  // not ready
  // Strikes once. on_open keeps its default of false, so the open below succeeds and the first
  // read takes the error.
  once.count = 1;
  fs_->InjectMediaError("c:\\data.bin", once);
  uint16_t h, done;
  uint8_t buf[8];
  ASSERT_TRUE(fs_->Open("DATA.BIN", kAccessReadWrite, h).ok());
  Status s = fs_->Read(h, buf, done);
  EXPECT_TRUE(s.critical);
  EXPECT_EQ(s.critical_code, 2);
  EXPECT_EQ(s.error, kErrNotReady);
  EXPECT_FALSE(s.writing);
  EXPECT_EQ(s.drive, 'C');
  EXPECT_EQ(done, 0);
  s = fs_->Read(h, buf, done);  // a retry finds it gone
  EXPECT_TRUE(s.ok());
  // The failed read did not move the position, so the retry gets all four bytes from the start.
  EXPECT_EQ(done, 4);

  MediaError wp;
  wp.critical_code = 0;  // write-protect, for ever
  // The next read is at the end of the file: it succeeds with nothing to read, while writes fail.
  wp.on_read = false;
  fs_->InjectMediaError("C:\\DATA.BIN", wp);
  EXPECT_TRUE(fs_->Read(h, buf, done).ok());
  s = fs_->Write(h, {buf, 1}, done);
  EXPECT_TRUE(s.critical);
  EXPECT_TRUE(s.writing);
  EXPECT_EQ(s.error, kErrWriteProtect);
  EXPECT_TRUE(fs_->Write(h, {buf, 1}, done).critical);
  fs_->Close(h);
  EXPECT_EQ(HostRead(C("DATA.BIN")), "data");
  fs_->ClearMediaErrors();

  MediaError dir;  // a directory: everything below it too
  dir.on_open = true;
  ASSERT_TRUE(fs_->MkDir("FAX").ok());
  Put("FAX\\IN.DAT", "in");
  // The name begins with the same letters as the directory FAX, to show that the planted path is
  // matched by whole components and not as a text prefix.
  Put("FAXES.DAT", "x");
  // Planted only after the files are made, because on_write is true by default and would strike
  // the creates as well.
  fs_->InjectMediaError("C:\\FAX", dir);
  EXPECT_TRUE(fs_->Open("C:\\FAX\\IN.DAT", 0, h).critical);
  EXPECT_TRUE(fs_->ChDir("C:\\FAX").critical);
  ASSERT_TRUE(fs_->Open("C:\\FAXES.DAT", 0, h).ok());
  fs_->Close(h);
  fs_->ClearMediaErrors();

  MediaError drive;
  drive.on_open = true;
  fs_->InjectMediaError("A:", drive);  // a drive that is not even mapped
  s = fs_->Open("A:\\SETUP.EXE", 0, h);
  EXPECT_TRUE(s.critical);
  EXPECT_EQ(s.drive, 'A');
  FindState st;
  FindResult r;
  EXPECT_TRUE(fs_->FindFirst("a:*.*", 0, st, r).critical);
  EXPECT_TRUE(fs_->Open("C:\\DATA.BIN", 0, h).ok());
  fs_->Close(h);
}

TEST_F(FsTest, DiskFullGivesShortWrites) {
  fs_->SetFreeBytes('C', 100);
  uint16_t spc, free_clusters, bps, total;
  ASSERT_TRUE(fs_->FreeSpace('C', spc, free_clusters, bps, total).ok());
  // 100 bytes are less than one cluster, so 36h-style figures show no room although a write can
  // still use those bytes.
  EXPECT_EQ(free_clusters, 0);
  uint16_t h, done;
  std::vector<uint8_t> data(150, 'z');
  ASSERT_TRUE(fs_->Create("BIG.DAT", 0, false, h).ok());
  ASSERT_TRUE(fs_->Write(h, data, done).ok());
  EXPECT_EQ(done, 100);
  ASSERT_TRUE(fs_->Write(h, data, done).ok());
  EXPECT_EQ(done, 0);
  uint32_t pos;
  ASSERT_TRUE(fs_->Seek(h, 0, 50, pos).ok());
  ASSERT_TRUE(fs_->Write(h, data, done).ok());  // overwriting needs no room
  // From position 50 of a 100-byte file, 50 bytes replace old ones and cost no space; the
  // remaining 100 would extend the file and find no room.
  EXPECT_EQ(done, 50);
  fs_->Close(h);
  EXPECT_EQ(stdfs::file_size(C("BIG.DAT")), 100u);
  ASSERT_TRUE(fs_->Delete("BIG.DAT").ok());
  fs_->SetFreeBytes('C', 3 * 4096 + 10);
  ASSERT_TRUE(fs_->FreeSpace('C', spc, free_clusters, bps, total).ok());
  // Free space is rounded down to whole clusters, so the 10 extra bytes disappear from the figure.
  EXPECT_EQ(uint32_t{free_clusters} * spc * bps, 3u * 4096);
  EXPECT_EQ(fs_->FreeSpace('Q', spc, free_clusters, bps, total).error, kErrInvalidDrive);
}

TEST_F(FsTest, FileTimesComeFromTheVirtualClock) {
  Put("T.DAT", "t");
  const uint16_t date = DosDate(1995, 6, 1), time = DosTime(12, 30, 10);
  struct stat st;
  ASSERT_EQ(::stat(C("T.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 802009810);  // 1995-06-01 12:30:10 UTC, whatever the host zone
  uint16_t h, t, d;
  // Adds one to the date word in the high half, which turns June 1 into June 2. The time stays the
  // same.
  clock_ += 0x10000;  // a day later
  ASSERT_TRUE(fs_->Open("T.DAT", kAccessRead, h).ok());
  ASSERT_TRUE(fs_->GetTime(h, t, d).ok());
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  fs_->Close(h);  // nothing written: the date stays
  ASSERT_EQ(::stat(C("T.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 802009810);

  ASSERT_TRUE(fs_->Open("T.DAT", kAccessReadWrite, h).ok());
  uint16_t done;
  ASSERT_TRUE(fs_->Write(h, {reinterpret_cast<const uint8_t*>("u"), 1}, done).ok());
  // Set after the write on purpose: without it the file would carry June 2 from the clock. The
  // time comes first in this call, then the date.
  ASSERT_TRUE(fs_->SetTime(h, DosTime(8, 0, 0), DosDate(1991, 2, 3)).ok());
  fs_->Close(h);  // the time set wins over the write
  FindState fst;
  FindResult r;
  ASSERT_TRUE(fs_->FindFirst("T.DAT", 0, fst, r).ok());
  EXPECT_EQ(r.date, DosDate(1991, 2, 3));
  EXPECT_EQ(r.time, DosTime(8, 0, 0));

  // Two machines running the same steps see the same directory.
  auto run = [&](const std::string& folder) {
    stdfs::create_directories(base_ / folder);
    FileSystem f([] { return uint32_t{DosDate(2001, 12, 31)} << 16 | DosTime(23, 59, 58); });
    EXPECT_EQ(f.MapDrive('E', base_ / folder), kOk);
    EXPECT_TRUE(f.MkDir("E:\\Q").ok());
    uint16_t fh, n;
    EXPECT_TRUE(f.Create("E:\\Q\\JOB.DAT", 0, false, fh).ok());
    f.Write(fh, {reinterpret_cast<const uint8_t*>("job"), 3}, n);
    f.Close(fh);
    // The host's own clock moves the directory's time when an entry changes in it; play
    // that here, differently for each run.
    struct timespec ts[2] = {{1000000000 + static_cast<time_t>(folder.size() * 7777), 0},
                             {1000000000 + static_cast<time_t>(folder.back() * 7777), 0}};
    // ts[0] is the access time and ts[1] the modification time. The folder names are equally long
    // but end in different digits, so the modification times of Q lie 7777 seconds apart. A
    // listing that took them from the host would differ between the runs.
    EXPECT_EQ(::utimensat(AT_FDCWD, (base_ / folder / "Q").c_str(), ts, 0), 0);
    std::string out;
    for (const char* pat : {"E:\\*.*", "E:\\Q\\*.*"}) {
      FindState s;
      FindResult fr;
      for (Status fs = f.FindFirst(pat, kAttrDirectory, s, fr); fs.ok(); fs = f.FindNext(s, fr)) {
        out += fr.name + " " + std::to_string(fr.attr) + " " + std::to_string(fr.date) + " " +
               std::to_string(fr.time) + " " + std::to_string(fr.size) + "\n";
      }
    }
    return out;
  };
  std::string first = run("RUN1");
  EXPECT_EQ(run("RUN2"), first);
  const std::string stamp = std::to_string(DosDate(2001, 12, 31)) + " " +
                            std::to_string(DosTime(23, 59, 58));
  // 16 is the directory attribute and 32 the archive one. The packed stamp is "11167 49021", so Q
  // must show the virtual clock and not the time set by utimensat.
  EXPECT_NE(first.find("Q 16 " + stamp), std::string::npos) << first;
  EXPECT_NE(first.find("JOB.DAT 32 " + stamp), std::string::npos) << first;
}

TEST_F(FsTest, SystemFileTableIsBounded) {
  // Put needs an entry for itself but closes it, so all three are free when the loop starts.
  fs_->SetFilesLimit(3);
  Put("F.DAT", "f");
  std::vector<uint16_t> open;
  for (int i = 0; i < 3; ++i) {
    uint16_t h;
    ASSERT_TRUE(fs_->Open("F.DAT", 0, h).ok());
    open.push_back(h);
  }
  uint16_t h;
  EXPECT_EQ(fs_->Open("F.DAT", 0, h).error, kErrTooManyOpenFiles);
  // Devices take an entry of the same table, so even NUL cannot be opened now.
  EXPECT_EQ(fs_->Open("NUL", 0, h).error, kErrTooManyOpenFiles);
  ASSERT_TRUE(fs_->AddRef(open[0]).ok());
  ASSERT_TRUE(fs_->Close(open[0]).ok());  // one reference left: still open
  EXPECT_EQ(fs_->Open("F.DAT", 0, h).error, kErrTooManyOpenFiles);
  uint8_t buf[2];
  uint16_t done;
  EXPECT_TRUE(fs_->Read(open[0], buf, done).ok());
  ASSERT_TRUE(fs_->Close(open[0]).ok());
  EXPECT_TRUE(fs_->Open("F.DAT", 0, h).ok());
  // Only the entry just released was free, so the new open must get the same index.
  EXPECT_EQ(h, open[0]);
}

// A resident program's INT 13h hook may itself make file calls while one is under way.
TEST_F(FsTest, DiskHookMayMakeFileCalls) {
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) Put(n, n);
  int reads = 0, writes = 0, depth = 0, dirs = 0;
  fs_->SetDiskHook([&](char drive, bool writing) {
    EXPECT_EQ(drive, 'C');
    ++(writing ? writes : reads);
    // The calls made in here run the hook again. Only the outermost one makes calls of its own,
    // otherwise this would recurse without end; nested runs are still counted.
    if (depth++ == 0) {
      std::string d = "D" + std::to_string(dirs++);
      fs_->MkDir(d);  // each a new search directory
      Find(d + "\\*.*", kAttrDirectory);
      EXPECT_EQ(Get("A.TXT"), "A.TXT");
    }
    --depth;
  });
  EXPECT_EQ(Find("?.TXT", 0), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  uint16_t h, done;
  ASSERT_TRUE(fs_->Open("B.TXT", kAccessReadWrite, h).ok());
  ASSERT_TRUE(fs_->Write(h, {reinterpret_cast<const uint8_t*>("bb"), 2}, done).ok());
  EXPECT_EQ(done, 2);
  fs_->Close(h);
  // The hook refers to locals of this test, so it is taken out before they go, and the check that
  // follows runs without it.
  fs_->SetDiskHook(nullptr);
  // Two bytes were written over the start of "B.TXT", which leaves "bb" followed by the old "TXT".
  EXPECT_EQ(Get("B.TXT"), "bbTXT");
  EXPECT_GT(reads, 4);
  EXPECT_GT(writes, 1);
}

// An installable device, as the board driver registers one.
class Recorder : public CharDevice {
 public:
  explicit Recorder(std::string n) : n_(std::move(n)) {}
  std::string name() const override { return n_; }
  Status Write(std::span<const uint8_t> buf, uint16_t& done) override {
    got.append(buf.begin(), buf.end());
    done = static_cast<uint16_t>(buf.size());
    return {};
  }
  // Gathers the bytes of all writes, across separate opens, since the entries share the one device
  // object.
  std::string got;

 private:
  std::string n_;
};

TEST_F(FsTest, DevicesAreFoundInAnyDirectoryWithAnyExtension) {
  ASSERT_TRUE(fs_->MkDir("DEV").ok());
  // The test keeps its own reference beside the registered one, so it can read what arrived.
  auto lpt = std::make_shared<Recorder>("LPT1");
  fs_->AddDevice(lpt);
  EXPECT_EQ(fs_->FindDevice("lpt1:"), lpt.get());
  EXPECT_EQ(fs_->FindDevice("LPT2"), nullptr);
  EXPECT_EQ(fs_->FindDevice("C:\\DEV\\LPT1.OUT"), lpt.get());
  EXPECT_EQ(fs_->FindDevice("C:LPT1"), lpt.get());
  // LPT1 is only a directory component here; the last component is X, which is no device.
  EXPECT_EQ(fs_->FindDevice("C:\\LPT1\\X"), nullptr);
  for (const char* path : {"LPT1", "lpt1:", "C:\\DEV\\LPT1.OUT", "\\DEV\\..\\Lpt1.x"}) {
    uint16_t h, done;
    ASSERT_TRUE(fs_->Open(path, kAccessWrite, h).ok()) << path;
    EXPECT_EQ(fs_->Device(h), lpt.get());
    uint16_t info;
    ASSERT_TRUE(fs_->DeviceInfo(h, info).ok());
    EXPECT_TRUE(info & kDevIsDevice);
    ASSERT_TRUE(fs_->Write(h, {reinterpret_cast<const uint8_t*>("p"), 1}, done).ok());
    fs_->Close(h);
  }
  // One byte from each of the four spellings above, so all of them reached the same device.
  EXPECT_EQ(lpt->got, "pppp");
  EXPECT_FALSE(stdfs::exists(C("DEV/LPT1.OUT")));
  uint16_t h;
  // FindDevice looks at the name alone, but Open also needs the directory to exist, even for a
  // device.
  EXPECT_EQ(fs_->Open("\\NOSUCH\\LPT1", 0, h).error, kErrPathNotFound);
  // NUL: everything written vanishes, reads end at once.
  ASSERT_TRUE(fs_->Create("C:\\DEV\\NUL.TXT", 0, false, h).ok());
  uint16_t info, done;
  ASSERT_TRUE(fs_->DeviceInfo(h, info).ok());
  EXPECT_EQ(info & (kDevIsDevice | kDevNul), kDevIsDevice | kDevNul);
  uint8_t buf[4] = {1, 2, 3, 4};
  ASSERT_TRUE(fs_->Write(h, buf, done).ok());
  EXPECT_EQ(done, 4);
  ASSERT_TRUE(fs_->Read(h, buf, done).ok());
  EXPECT_EQ(done, 0);
  fs_->Close(h);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(C("DEV")), {}), 0);
  // A disk file's information word: the drive, and "not written yet".
  Put("D:\\F.DAT", "");
  ASSERT_TRUE(fs_->Open("D:\\F.DAT", 0, h).ok());
  ASSERT_TRUE(fs_->DeviceInfo(h, info).ok());
  // The low bits hold the drive counted from A = 0, so D is 3. Bit 0x40 is still set because
  // nothing has been written through this entry.
  EXPECT_EQ(info, 0x40 | 3);
  fs_->Close(h);
  ASSERT_TRUE(fs_->Create("D:\\G.DAT", 0, false, h).ok());
  ASSERT_TRUE(fs_->DeviceInfo(h, info).ok());
  EXPECT_EQ(info, 0x40 | 3);
  ASSERT_TRUE(fs_->Write(h, buf, done).ok());
  ASSERT_TRUE(fs_->DeviceInfo(h, info).ok());
  // Writing four bytes clears bit 0x40 and leaves just the drive number.
  EXPECT_EQ(info, 3);
  fs_->Close(h);
}

}  // namespace
}  // namespace platform::dos
