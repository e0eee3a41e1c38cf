/*
 * Checks the archive writer, the explode decoder, the catalogue calls and the installation of
 * diskettes against each other and, where installed, against the zip and unzip tools. The codec
 * and catalogue tests work on bytes in memory, with a scratch folder for what the tools must read.
 * The installation tests build two diskettes and a target as host folders, mount them as drives,
 * run the extraction and compare the resulting files with the data they were made from. Fixed
 * random seeds keep the data the same on every run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/zip/private/host_files.h"
#include "platform/zip/zip.h"
#include "tests/support/drive_root.h"

namespace platform::zip {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A file that cannot be opened reads as empty, so a missing file shows up as a mismatch in the
// comparison and not as an error here.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Returns what the command writes to standard output; a caller who wants the error text too adds
// 2>&1. The status is the raw value of pclose, of which the tests use only that 0 means success.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

fs::path TempFolder(const char* what) { return telverine_test::TestScratch(std::string("zipkit-") + what); }

// The corpus every flag combination is tried on.
std::vector<std::pair<std::string, Bytes>> Corpus() {
  // The entries cover no bytes, one byte, repetitive text, random bytes, a single long run, and
  // 23000 bytes that exceed both the 4K and the 8K window.
  std::mt19937 rng(7);
  Bytes binary(3000), big;
  for (uint8_t& b : binary) b = static_cast<uint8_t>(rng());
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Line " + std::to_string(i) + ": the quick fax jumps over the lazy modem.\r\n";
  for (int i = 0; i < 20000; ++i) big.push_back(static_cast<uint8_t>((i % 251) ^ (i / 700)));
  // The last 3000 bytes take just the values 0 to 3 in random order, so the end of the file looks
  // unlike the pattern before it.
  for (int i = 0; i < 3000; ++i) big.push_back(static_cast<uint8_t>(rng() & 3));
  return {{"EMPTY.DAT", {}},
          {"ONE.DAT", {0x41}},
          {"TEXT.TXT", ToBytes(text)},
          {"BINARY.BIN", binary},
          {"RUNS.DAT", Bytes(5000, 0xAA)},
          {"BIG.DAT", big}};
}

// Both tools are needed: zip makes archives for the tests and unzip judges the kit's own. Tests
// that use them are skipped without them.
bool HaveUnzip() { return fs::exists("/usr/bin/unzip") && fs::exists("/usr/bin/zip"); }

TEST(Implode, EveryFlagCombinationDecodesInUnzipAndInTheKit) {
  if (!HaveUnzip()) GTEST_SKIP() << "zip and unzip are not installed";
  fs::path dir = TempFolder("codec");
  // Bit 1 chooses the 8K window over 4K and bit 2 three trees over two, so these four values are
  // all the combinations. Flags 6, for example, must be reported as 8K and 3 trees.
  for (int flags : {0, 2, 4, 6}) {
    std::vector<NewMember> members;
    for (auto& [name, data] : Corpus()) members.push_back({name, data, flags});
    Bytes archive = WriteArchive(members, true);
    fs::path zip = dir / ("F" + std::to_string(flags) + ".ZIP");
    WriteFile(zip, archive);
    int status = 0;
    std::string test = Shell("unzip -t " + zip.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << test;
    std::string info = Shell("zipinfo -v " + zip.string());
    // zipinfo pads its labels with blanks; taking all blanks out lets the searches below ignore
    // the column layout.
    std::erase(info, ' ');
    // The search covers the listing of the whole archive, so one imploded member satisfies it.
    // Small members may well be stored.
    EXPECT_NE(info.find("compressionmethod:imploded"), std::string::npos);
    EXPECT_NE(info.find(flags & 2 ? "dictionary(implosion):8K" : "dictionary(implosion):4K"), std::string::npos);
    EXPECT_NE(info.find(flags & 4 ? "trees(implosion):3" : "trees(implosion):2"), std::string::npos);
    std::vector<Member> dirents;
    ASSERT_EQ(ReadDirectory(archive, dirents), 0);
    ASSERT_EQ(dirents.size(), members.size());
    // Directory entries are matched to members by index, so this also checks that the writer keeps
    // their order.
    for (size_t i = 0; i < members.size(); ++i) {
      // unzip -p writes only the member's bytes to standard output, so the output can be compared
      // byte for byte.
      Bytes theirs = ToBytes(Shell("unzip -p " + zip.string() + " " + members[i].name));
      EXPECT_EQ(theirs, members[i].data) << members[i].name << " flags " << flags;
      Bytes ours;
      EXPECT_EQ(ExtractMember(archive, dirents[i], ours), 0);
      EXPECT_EQ(ours, theirs) << members[i].name << " flags " << flags;
    }
  }
}

// Random bytes do not shrink, so that member must stay stored, while 4000 zeros must be imploded
// to under 200 bytes.
TEST(Implode, TheWriterKeepsTheSmallerOfStoredAndImploded) {
  std::mt19937 rng(3);
  Bytes noise(2000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  Bytes archive = WriteArchive({{"NOISE.BIN", noise}, {"ZERO.BIN", Bytes(4000, 0)}}, true);
  std::vector<Member> m;
  ASSERT_EQ(ReadDirectory(archive, m), 0);
  EXPECT_EQ(m[0].method, kMethodStored);
  EXPECT_EQ(m[1].method, kMethodImploded);
  EXPECT_LT(m[1].packed, 200u);
}

// A literal-only entry built by hand, independent of our encoder: 4K window, two trees of
// 64 codes of 6 bits, each literal a 1 bit and 8 raw bits.
TEST(Implode, AHandBuiltLiteralStreamDecodes) {
  std::string text = "HELLO SETUP KIT\r\n";
  // The right side is built first, so this triples the 17 characters to 51.
  text += text + text;
  // Each tree starts with its byte count less one, so 3 means four bytes follow. In 0xF5 the high
  // nibble gives 16 codes and the low one a length of 6 bits, and 4 times 16 gives the 64 codes,
  // which fill a 6-bit code space exactly.
  Bytes packed = {3, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5, 0xF5, 0xF5, 0xF5};
  uint32_t acc = 0;
  int n = 0;
  // Bits fill each byte from the lowest upward. For 'H' (0x48) the literal flag 1 comes first and
  // then the character's low seven bits, giving 0x91; its top bit starts the next byte.
  auto bit = [&](int b) {
    acc |= static_cast<uint32_t>(b) << n;
    if (++n == 8) {
      packed.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  };
  for (unsigned char c : text) {
    bit(1);
    for (int i = 0; i < 8; ++i) bit((c >> i) & 1);
  }
  // 51 literals of 9 bits make 459 bits, which is 57 whole bytes and 3 bits over. Without this
  // flush the last character would be cut short.
  if (n) packed.push_back(static_cast<uint8_t>(acc));
  Bytes out;
  ASSERT_EQ(Explode(packed, 0, static_cast<uint32_t>(text.size()), out), 0);
  EXPECT_EQ(out, ToBytes(text));
}

TEST(Implode, TreesThatDoNotMakeACompleteCodeAreRefused) {
  // 64 codes of 7 bits: only half the code space.
  Bytes packed = {3, 0xF6, 0xF6, 0xF6, 0xF6, 3, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF};
  Bytes out;
  EXPECT_EQ(Explode(packed, 0, 10, out), kKitBadCrc);
  // Runs that give more lengths than the tree has.
  Bytes over = {4, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5};
  // Five runs of 16 make 80 lengths where the tree takes 64.
  EXPECT_EQ(Explode(over, 0, 10, out), kKitBadCrc);
}

TEST(Archive, ZipToolArchivesStoredExtractAndDeflatedAreRefused) {
  if (!HaveUnzip()) GTEST_SKIP() << "zip and unzip are not installed";
  fs::path dir = TempFolder("ziptool");
  auto corpus = Corpus();
  for (auto& [name, data] : corpus) WriteFile(dir / name, data);
  // Level 0 stores every file and level 9 deflates the text, which gives one archive the kit must
  // read and one it must refuse.
  Shell("cd " + dir.string() + " && zip -q -0 -X STORED.ZIP *.DAT *.TXT *.BIN && zip -q -9 -X DEFL.ZIP TEXT.TXT");
  Bytes stored = ReadFile(dir / "STORED.ZIP");
  std::vector<Member> members;
  ASSERT_EQ(ReadDirectory(stored, members), 0);
  ASSERT_EQ(members.size(), corpus.size());
  for (const Member& m : members) {
    Bytes out;
    EXPECT_EQ(ExtractMember(stored, m, out), 0) << m.name;
    // The comparison is with the file on disk under the member's own name, so it does not depend
    // on the order in which zip added the files.
    EXPECT_EQ(out, ReadFile(dir / m.name)) << m.name;
  }
  Bytes deflated = ReadFile(dir / "DEFL.ZIP");
  ASSERT_EQ(ReadDirectory(deflated, members), 0);
  Bytes out;
  EXPECT_EQ(ExtractMember(deflated, members[0], out), kKitBadMethod);
}

// The file list is left empty; the caller fills in c.files with diskette numbers 1 and 2.
Catalogue TwoDiskettes(CatalogueGroup group) {
  Catalogue c;
  c.set = "FAX";
  c.diskettes = 2;
  c.folders = {"LZRFONTS"};
  c.archives = {"FAX1.ZIP", "FAX2.ZIP"};
  c.groups = {std::move(group)};
  return c;
}

TEST(Catalogue, RoundTripsAndADamagedOneIsRefused) {
  Catalogue c = TwoDiskettes({"Fax program", "FAX.EXE", {"FAX.EXE", "FAX.HLP"}});
  c.files = {{"FAX.EXE", 1000, 1}, {"FAX.HLP", 1, 2}, {"LZRFONTS\\W.SFT", 5000, 2}};
  std::string text = FormatCatalogue(c);
  Catalogue back;
  ASSERT_EQ(ParseCatalogue(text, back), 0);
  // Formatting the parsed catalogue again must give the same text, which compares every field the
  // text carries without listing them.
  EXPECT_EQ(FormatCatalogue(back), text);
  // Any flipped byte is caught by the check, whether in a line or in the check itself.
  for (size_t i = 0; i < text.size(); i += 7) {
    std::string bad = text;
    bad[i] = static_cast<char>(bad[i] ^ 0x04);
    EXPECT_EQ(ParseCatalogue(bad, back), kKitBadCatalogue) << i;
  }
  // Sizes round up to whole clusters; a group takes only its files.
  std::vector<uint8_t> buf(text.begin(), text.end());
  // The calls below take the catalogue as a buffer with a closing NUL, in the same form as the
  // fixture's catalogue_.
  buf.push_back(0);
  uint32_t sum = 0;
  ASSERT_EQ(SumSizes(MakeSelection(0, "MDB"), buf, 512, sum), 0);
  // With 512-byte clusters, 1000 becomes 1024, 1 becomes 512 and 5000 becomes 5120.
  EXPECT_EQ(sum, 1024u + 512u + 5120u);
  ASSERT_EQ(SumSizes(MakeSelection(2, "MDB", "Fax program"), buf, 2048, sum), 0);
  // The group holds FAX.EXE and FAX.HLP, each rounded up to one 2048-byte cluster; the font file
  // is left out.
  EXPECT_EQ(sum, 4096u);
  CatalogueFile found;
  // The lookup ignores case but needs the folder part, so the bare W.SFT further down is not
  // found.
  EXPECT_EQ(FindInCatalogue("lzrfonts\\w.sft", buf, found), 1);
  EXPECT_EQ(found.diskette, 2);
  EXPECT_EQ(FindInCatalogue("W.SFT", buf, found), 0);
}

TEST(Catalogue, NamesOutsideTheTargetAreRefused) {
  // The names cover a parent folder, a drive letter, a leading backslash, a folder the catalogue
  // does not list, device names with and without an extension, parts too long for 8.3, a wildcard
  // and a trailing dot.
  for (const char* name : {"..\\X.EXE", "C:X.EXE", "\\X.EXE", "OTHER\\X.EXE", "LZRFONTS\\..\\X", "CON",
                           "AUX.TXT", "TOOLONGNAME.EXE", "X.EXEC", "A*.EXE", "X."}) {
    Catalogue c;
    c.set = "FAX";
    c.folders = {"LZRFONTS"};
    c.archives = {"FAX1.ZIP"};
    c.files = {{name, 1, 1}};
    Catalogue back;
    EXPECT_EQ(ParseCatalogue(FormatCatalogue(c), back), kKitBadCatalogue) << name;
  }
}

// A set of two diskettes in A: and B:'s folders, the target on C:.
class KitTest : public testing::Test {
 public:
  // BadDiskettesAndDisks calls this again for each case, so it must rebuild everything a case may
  // have changed. That is why it resets space_left and read_only, writes every diskette file anew
  // and assigns catalogue_ instead of appending to it.
  void SetUp() override {
    root_ = TempFolder("set");
    for (const char* d : {"D1", "D2", "C"}) fs::create_directories(root_ / d);
    fs::create_directories(root_ / "C" / "FAX");
    files_.space_left = UINT64_MAX;
    files_.read_only = false;
    files_.Mount('A', root_ / "D1");
    files_.Mount('B', root_ / "D2");
    files_.Mount('C', root_ / "C");
    std::mt19937 rng(11);
    for (int i = 0; i < 3; ++i) {
      Bytes b(9000 + i * 1000);
      // Values 0 to 6 keep the programs compressible, and the sizes are 9000, 10000 and 11000
      // bytes.
      for (uint8_t& x : b) x = static_cast<uint8_t>(rng() % 7);
      data_["PROG" + std::to_string(i) + ".EXE"] = b;
    }
    data_["LZRFONTS\\W.SFT"] = Bytes(3000, 'W');
    data_["README.TXT"] = ToBytes("read me\r\n");
    Catalogue c = TwoDiskettes({"Programs", "PROG0.EXE", {"PROG0.EXE", "PROG2.EXE"}});
    std::vector<NewMember> d1, d2;
    for (auto& [name, b] : data_) {
      // The three programs go on diskette 1, the font and README.TXT on diskette 2. The number in
      // the catalogue must match the archive the file is put in.
      int disk = name.starts_with("PROG") ? 1 : 2;
      c.files.push_back({name, static_cast<uint32_t>(b.size()), disk});
      std::string zipname = name;
      // Archive members use a slash where the catalogue and DOS paths use a backslash, so the two
      // names differ for files in a folder.
      std::replace(zipname.begin(), zipname.end(), '\\', '/');
      (disk == 1 ? d1 : d2).push_back({zipname, b});
    }
    catalogue_text_ = FormatCatalogue(c);
    WriteFile(root_ / "D1" / "LIBRARY.FIL", ToBytes(catalogue_text_));
    WriteFile(root_ / "D1" / "FAX1.ZIP", WriteArchive(d1, true));
    WriteFile(root_ / "D2" / "FAX2.ZIP", WriteArchive(d2, true));
    WriteFile(root_ / "D1" / "DISK1.ID", ToBytes(MarkerText("FAX", 1) + "\r\n"));
    WriteFile(root_ / "D2" / "DISK2.ID", ToBytes(MarkerText("FAX", 2) + "\r\n"));
    catalogue_.assign(catalogue_text_.begin(), catalogue_text_.end());
    catalogue_.push_back(0);
  }

  // The same size serves for the input and the output buffer, and last_ receives whether this was
  // the set's last diskette.
  uint16_t Extract(int n, const std::string& source, Selection sel = MakeSelection(0, "MDB"), size_t buffers = 10000,
                   Progress progress = nullptr) {
    std::vector<uint8_t> in(buffers), out(buffers);
    return ExtractDiskette(files_, n, source, sel, "C:\\FAX\\", 0, catalogue_, in, out, progress, last_);
  }
  fs::path Target(const std::string& name) const { return files_.Host("C:\\FAX\\" + name); }
  // Nothing half-written stays: every file in the target is whole.
  void ExpectNoPartialFile() {
    for (const auto& e : fs::recursive_directory_iterator(root_ / "C" / "FAX")) {
      if (e.is_directory()) continue;
      std::string rel = fs::relative(e.path(), root_ / "C" / "FAX").string();
      std::replace(rel.begin(), rel.end(), '/', '\\');
      // This must come before data_[rel], which would add an empty entry for an unknown name and
      // so change the expected set.
      ASSERT_TRUE(data_.count(rel)) << "left behind: " << rel;
      EXPECT_EQ(ReadFile(e.path()), data_[rel]) << rel;
    }
  }

  fs::path root_;
  HostFiles files_;
  std::map<std::string, Bytes> data_;
  std::string catalogue_text_;
  Bytes catalogue_;
  bool last_ = false;
};

TEST_F(KitTest, TheWholeSetInstallsWithEveryBufferSize) {
  for (size_t size : {10000u, 5000u, 2500u, 500u}) {
    // The target is emptied for each size, so files from the round before cannot pass for this
    // round's.
    fs::remove_all(root_ / "C" / "FAX");
    fs::create_directories(root_ / "C" / "FAX");
    std::vector<int> percents;
    // A progress callback that returns 0 lets the extraction go on. Percentages are gathered for
    // diskette 1 alone and must rise without falling back and end at 100.
    ASSERT_EQ(Extract(1, "A:\\", MakeSelection(0, "MDB"), size, [&](int p) { percents.push_back(p); return 0; }), 0);
    EXPECT_FALSE(last_);
    ASSERT_EQ(Extract(2, "B:\\", MakeSelection(0, "MDB"), size), 0);
    EXPECT_TRUE(last_);
    for (auto& [name, b] : data_) EXPECT_EQ(ReadFile(Target(name)), b) << name << " buffers " << size;
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
  }
}

TEST_F(KitTest, CatalogueCallsCountGroupsAndFallBack) {
  uint16_t groups = 0;
  uint32_t needed = 0;
  std::vector<uint8_t> buf(100);
  ASSERT_EQ(OpenCatalogue(files_, "A:\\", buf, groups, needed), 0);
  EXPECT_EQ(groups, 1);
  // The extra byte is for the closing NUL. OpenCatalogue reports this size even though buf is too
  // small for the text, so a caller can learn it first and then resize.
  EXPECT_EQ(needed, catalogue_text_.size() + 1);
  EXPECT_EQ(ReadCatalogue(files_, "A:\\", buf), 8);  // too small a buffer
  buf.resize(needed);
  ASSERT_EQ(ReadCatalogue(files_, "A:\\", buf), 0);
  EXPECT_EQ(buf, catalogue_);
  // SetUp puts LIBRARY.FIL on diskette 1 only, so B: has none until the folder of that name is
  // made below.
  EXPECT_EQ(OpenCatalogue(files_, "B:\\", buf, groups, needed), kKitNoCatalogue);
  fs::create_directories(root_ / "D2" / "LIBRARY.FIL");
  EXPECT_EQ(OpenCatalogue(files_, "B:\\", buf, groups, needed), kKitCatalogueIsDir);
  std::string bad = catalogue_text_;
  bad[30] ^= 1;
  WriteFile(root_ / "D1" / "LIBRARY.FIL", ToBytes(bad));
  EXPECT_EQ(OpenCatalogue(files_, "A:\\", buf, groups, needed), kKitBadCatalogue);
}

TEST_F(KitTest, AGroupTakesOnlyItsFiles) {
  ASSERT_EQ(Extract(1, "A:\\", MakeSelection(2, "MDB", "Programs")), 0);
  // No file of the group is on diskette 2, and extracting from it must still succeed.
  ASSERT_EQ(Extract(2, "B:\\", MakeSelection(2, "MDB", "Programs")), 0);
  EXPECT_TRUE(fs::exists(Target("PROG0.EXE")));
  EXPECT_TRUE(fs::exists(Target("PROG2.EXE")));
  // PROG1.EXE sits in the same archive as the two chosen files, so it shows that members are
  // filtered one by one.
  EXPECT_FALSE(fs::exists(Target("PROG1.EXE")));
  EXPECT_FALSE(fs::exists(Target("README.TXT")));
}

// Damage to diskettes and disks: each gives its code, leaves no partial file, and an earlier
// installation of the same file stays whole.
TEST_F(KitTest, BadDiskettesAndDisks) {
  struct Case {
    const char* what;
    std::function<void(KitTest&)> damage;
    uint16_t code;
  };
  auto edit_archive = [](KitTest& t, const std::function<void(Bytes&)>& edit) {
    Bytes a = ReadFile(t.root_ / "D1" / "FAX1.ZIP");
    edit(a);
    WriteFile(t.root_ / "D1" / "FAX1.ZIP", a);
  };
  // The full disk offers 12000 bytes against the 30000 of the three programs. Both archives with a
  // bad member name are written by the kit's own writer, so the refusal has to come from the
  // extraction.
  const Case cases[] = {
      {"a flipped byte in a member", [&](KitTest& t) { edit_archive(t, [](Bytes& a) { a[200] ^= 0x10; }); }, kKitBadCrc},
      {"a truncated archive", [&](KitTest& t) { edit_archive(t, [](Bytes& a) { a.resize(a.size() / 2); }); }, kKitBadCrc},
      {"the wrong diskette", [](KitTest& t) { WriteFile(t.root_ / "D1" / "DISK1.ID", ToBytes(MarkerText("FAX", 2))); },
       kKitWrongDiskette},
      {"no marker", [](KitTest& t) { fs::remove(t.root_ / "D1" / "DISK1.ID"); }, kKitWrongDiskette},
      {"no archive", [](KitTest& t) { fs::remove(t.root_ / "D1" / "FAX1.ZIP"); }, kKitNoFiles},
      {"a member named outside the target",
       [](KitTest& t) { WriteFile(t.root_ / "D1" / "FAX1.ZIP", WriteArchive({{"PROG0.EXE", t.data_["PROG0.EXE"]}, {"../EVIL.EXE", {1}}}, false)); },
       kKitBadTarget},
      {"a member in an unnamed folder",
       [](KitTest& t) { WriteFile(t.root_ / "D1" / "FAX1.ZIP", WriteArchive({{"DOS/PROG0.EXE", {1}}}, false)); }, kKitBadTarget},
      {"a full disk", [](KitTest& t) { t.files_.space_left = 12000; }, kKitDiskFull},
      {"a read-only target", [](KitTest& t) { t.files_.read_only = true; }, kKitAccessDenied},
  };
  for (const Case& c : cases) {
    SetUp();
    // This first run must succeed, so that the damaged second run has whole files to replace and
    // any harm to them would show.
    ASSERT_EQ(Extract(1, "A:\\"), 0);  // an installation already there
    c.damage(*this);
    EXPECT_EQ(Extract(1, "A:\\"), c.code) << c.what;
    EXPECT_FALSE(last_);
    files_.read_only = false;
    // Files of the first installation may remain, but each must still equal its source.
    ExpectNoPartialFile();
    EXPECT_FALSE(fs::exists(Target("KIT$$$.TMP"))) << c.what;
  }
}

TEST_F(KitTest, EscInTheProgressStopsWithNothingHalfWritten) {
  int calls = 0;
  // Buffers of 500 bytes spread PROG0.EXE's 9000 bytes over many steps. The fifth progress call
  // returns 1, and this must stop the extraction before even the first file appears under its
  // name.
  EXPECT_EQ(Extract(1, "A:\\", MakeSelection(0, "MDB"), 500, [&](int) { return ++calls == 5 ? 1 : 0; }), kKitAborted);
  ExpectNoPartialFile();
  EXPECT_FALSE(fs::exists(Target("PROG0.EXE")));
}

TEST_F(KitTest, AnArchiveOfUnknownMethodWritesNothing) {
  if (!HaveUnzip()) GTEST_SKIP() << "zip is not installed";
  WriteFile(root_ / "PROG0.EXE", data_["PROG0.EXE"]);
  // FAX1.ZIP already exists, so zip updates it and puts a deflated PROG0.EXE in place of the
  // earlier entry. The marker is untouched, so the diskette itself is still accepted.
  Shell("cd " + root_.string() + " && zip -q -9 -X D1/FAX1.ZIP PROG0.EXE");
  EXPECT_EQ(Extract(1, "A:\\"), kKitBadMethod);
  EXPECT_FALSE(fs::exists(Target("PROG0.EXE")));
}

}  // namespace
}  // namespace platform::zip
