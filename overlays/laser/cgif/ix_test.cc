// Reader tests: small libraries written with the builder's writer, corrupted where the
// fault shows, and the shipped library in fonts/.
#include "overlays/laser/cgif/ix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "overlays/laser/cgif/libfmt.h"
#include "overlays/laser/cgif/mem.h"
#include "tests/support/drive_root.h"
#include "tools/fontlib/libwriter.h"

namespace cgif {
namespace {

namespace fs = std::filesystem;
using fontlib::Bytes;

// Runs the typeface reader against real files in a scratch directory. WriteFixture builds a small
// consistent set of index, symbol and library files; a test may then damage one of them, enter the
// reader through Enter or ReadA, and compare the code or the decoded data with what was written.
// The order is IXconfig, IXinit, SYMnew, IXget_fnt_index, then lookups and DArd_char, and IXexit
// must come before the next IXinit. Reader state, memory pools and file counters are global, so
// SetUp and TearDown reset the reader, and tests that count file calls note or clear the counters
// first.
constexpr uint16_t kR8 = SymbolSetNumber('R', '8');
constexpr int32_t kFace = 1000;

alignas(8) uint8_t pool_buf[2][0xFFFF];

void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// A square with one curved side, a triangle and a hole: enough to check the decoding.
fontlib::Glyph Square(uint16_t ch, uint16_t at) {
  // The escapement depends on the character, so a lookup that returns the wrong glyph shows in the
  // width: 'A' (65) gives 1065 and 'B' (66) gives 1066. The position `at` does the same for the
  // coordinates.
  fontlib::Glyph g;
  g.ch = ch;
  g.escapement = uint16_t(1000 + ch);
  int16_t m[8] = {int16_t(at), int16_t(at), int16_t(at + 900), int16_t(at + 900), 2000, 3000, int16_t(g.escapement), 0};
  std::memcpy(g.metrics, m, sizeof m);
  fontlib::Loop outer;
  outer.pts = {{at, at, true}, {uint16_t(at + 900), at, false, true}, {uint16_t(at + 900), uint16_t(at + 900), true, false, true},
               {at, uint16_t(at + 900), true}};
  // One correction pair belongs to each point that is not marked as a line. Only the second outer
  // point is such a curve, hence a single pair; a count that differs is refused with kErrCharRead
  // when the character is decoded.
  outer.corr = {40, -7};
  fontlib::Loop hole;
  hole.direction = 1;
  // All three hole points are lines, so this loop needs no corrections.
  hole.pts = {{uint16_t(at + 300), uint16_t(at + 300), true}, {uint16_t(at + 300), uint16_t(at + 600), true},
              {uint16_t(at + 600), uint16_t(at + 300), true}};
  g.loops = {outer, hole};
  return g;
}

fontlib::Face FaceOf(std::vector<fontlib::Compound> compounds = {}) {
  fontlib::Face f;
  std::vector<int> globals(30, 0), metrics(29, 0);
  // Recognisable values in otherwise zero tables: 777 must come back as the width of a space, and
  // 8819 as the em word of the face data.
  globals[kGlobSpaceEsc] = 777;
  metrics[kMetEm] = 8819;
  f.keys = {{kKeyGlobals, fontlib::Words(globals)}, {kKeyMetrics, fontlib::Words(metrics)},
            {kKeyClass, Bytes{1, 0, '0', '0', '8'}}};
  f.compounds = std::move(compounds);
  return f;
}

struct Fixture {
  std::vector<int32_t> plugins = {5720, 5721, 5723, 5724, 5719};
  bool short_dir = false;
  // 0xC0 is built from two characters that own.lib holds. 0xC1 names 0x1234, which no library
  // holds, so its lookup must fail with kErrCompoundPart instead of returning only the 'A'.
  std::vector<fontlib::Compound> compounds = {{0xC0, 1500, {{'A', 0, 0}, {'`', 100, 1200}}},
                                              {0xC1, 1500, {{'A', 0, 0}, {0x1234, 0, 0}}}};
  // Must stay at 3 or more, because WriteFixture overwrites the entries for codes 1 and 2 without
  // a check.
  uint16_t sym_count = 256;
  uint8_t selector = 1;
};

// Writes if.fnt, if.ss and the libraries into dir: typeface 1000 (own.lib) with 'A', 'B',
// '`' and compounds; plug-in 4 with U+2500; the other plug-ins empty.
void WriteFixture(const fs::path& dir, const Fixture& fx) {
  fs::create_directories(dir);
  std::vector<fontlib::IndexEntry> index;
  // The directory form is stated twice, in the index entry's format and in the library itself, and
  // both are derived from short_dir so that they agree.
  uint8_t format = fx.short_dir ? 0x20 : 0;
  fontlib::Library own;
  own.short_dir = fx.short_dir;
  own.glyphs = {Square('A', 100), Square('B', 200), Square('`', 300)};
  own.faces = {FaceOf(fx.compounds)};
  Bytes file;
  std::vector<fontlib::FirstBlock> blocks;
  std::string error;
  // ASSERT leaves only this function, not the calling test, so after a failure here the test goes
  // on with an incomplete directory.
  ASSERT_TRUE(fontlib::WriteLibrary(own, &file, &blocks, &error)) << error;
  WriteBytes(dir / "own.lib", file);
  // The blocks vector is reused for each library, so its first block is stored in the index entry
  // before the next WriteLibrary call.
  index.push_back({kFace, "own.lib", blocks[0], fx.selector, format});
  for (int32_t p : fx.plugins) {
    fontlib::Library lib;
    lib.short_dir = fx.short_dir;
    if (p == 5719) lib.glyphs = {Square(0x2500, 400)};
    lib.faces = {FaceOf()};
    ASSERT_TRUE(fontlib::WriteLibrary(lib, &file, &blocks, &error)) << error;
    std::string name = "p" + std::to_string(p) + ".lib";
    WriteBytes(dir / name, file);
    index.push_back({p, name, blocks[0], 0, format});
  }
  WriteBytes(dir / "if.fnt", fontlib::WriteIndex(index));
  fontlib::SymbolSet set;
  set.number = kR8;
  // Codes map to the same character number except three: the space becomes kSpaceChar, code 1
  // leads to the glyph in plug-in 4, and code 2 leads nowhere. Code 0 maps to 0, which the reader
  // treats as not in the set.
  for (int c = 0; c < fx.sym_count; ++c) set.chars.push_back(c == ' ' ? kSpaceChar : uint16_t(c));
  set.chars[1] = 0x2500;
  set.chars[2] = 0x4321;  // in no library
  WriteBytes(dir / "if.ss", fontlib::WriteSymbolSets({set}));
}

uint8_t ctx_of_face[48];
// Returns a shared buffer that the next call overwrites, so the result is passed on at once and
// not kept.
const uint8_t* Ctx(int32_t typeface) {
  std::memset(ctx_of_face, 0, sizeof ctx_of_face);
  std::memcpy(ctx_of_face, &typeface, 4);
  return ctx_of_face;
}

class Ix : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = telverine_test::TestScratch("ix");
    // The reader holds the index directory in 64 bytes including the NUL, so a longer scratch path
    // is stopped here, where the cause is plain, and not later as an open error.
    ASSERT_LT(dir.string().size(), size_t(kBulletPathSize)) << "TMPDIR too long for the index path";
    MEMinit();
    // IXconfig takes the index directory only while its copy is empty. Without this reset a
    // directory set by an earlier test would stay in force.
    IXreset();
    uint16_t slot;
    ASSERT_EQ(MEMfund(kCharPool, pool_buf[0], sizeof pool_buf[0], &slot), 0);
    ASSERT_EQ(MEMfund(kBufPool, pool_buf[1], sizeof pool_buf[1], &slot), 0);
  }
  void TearDown() override {
    // Runs before the file functions are switched back, so that files still open are closed
    // through the same table that opened them. Many tests have already left the reader by then, so
    // IXexit must also accept being called twice.
    IXexit();
    IXset_file_ops(nullptr);
  }
  // Enters the files already in dir and reads 'A' of the typeface: the first error.
  uint16_t ReadA(CharDef* cd) {
    IXconfig(8, dir.c_str(), dir.c_str());
    // Each step runs only if the ones before it returned 0, so the result is the first error. The
    // reader stays entered on success; the caller must call IXexit before using this again, or
    // IXinit returns kErrIndexEntered.
    uint16_t r = IXinit();
    if (!r) r = SYMnew(kR8);
    if (!r) r = IXget_fnt_index(Ctx(kFace));
    CharParts parts;
    mhandle h;
    if (!r) r = IXsetup_chr_def('A', &parts, &h);
    FaceData face;
    return r ? r : DArd_char(parts.part[0], cd, &face);
  }
  uint16_t Enter(const Fixture& fx, uint16_t max_open = 8) {
    WriteFixture(dir, fx);
    IXconfig(max_open, dir.c_str(), dir.c_str());
    uint16_t r = IXinit();
    if (r == 0) {
      // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
      // function that returns one.
      EXPECT_EQ(SYMnew(kR8), 0);
    }
    return r;
  }
};

TEST_F(Ix, PluginSetsDecideTheIndexMode) {
  // Five plug-ins give the full mode and exactly 5720, 5721, 5719 the reduced one. The fourth case
  // has three plug-ins as well but the wrong ones, so counting them is not enough.
  struct Case {
    std::vector<int32_t> plugins;
    uint16_t result;
  } cases[] = {
      {{5720, 5721, 5723, 5724, 5719}, 0},
      {{5720, 5721, 5719}, 0},  // reduced
      {{5720, 5721, 5723, 5719}, kErrPlugins},
      {{5720, 5723, 5719}, kErrPlugins},
      {{}, kErrPlugins},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.plugins = c.plugins;
    // In full mode 3 picks the entry at position 3 of kPluginTypeface, 5724. In reduced mode only
    // bit 0 counts, and 3 & 1 = 1 picks 5721.
    fx.selector = 3;
    EXPECT_EQ(Enter(fx), c.result) << c.plugins.size() << " plug-ins";
    if (c.result == 0) {
      ASSERT_EQ(IXget_fnt_index(Ctx(kFace)), 0);
      // Selector 3 names plug-in 3; reduced mode has only 0 and 1 and takes bit 0.
      EXPECT_STREQ(FIpath(FIentry(1)), c.plugins.size() == 5 ? "p5724.lib" : "p5721.lib");
      EXPECT_STREQ(FIpath(FIentry(2)), "p5719.lib") << "plug-in 4 is always third";
    }
    IXexit();
    EXPECT_EQ(MEMfree_bytes(kBufPool), MEMfunded_bytes(kBufPool)) << "everything given back";
  }
}

TEST_F(Ix, BrokenIndexAndSymbolFilesGiveTheirCodes) {
  struct Case {
    const char* file;
    int cut;  // bytes kept; -1 removes the file
    uint16_t result;
  } cases[] = {
      {"if.fnt", -1, kErrIndexOpen}, {"if.fnt", 1, kErrIndexRead}, {"if.fnt", 30, kErrIndexRead},
      {"if.ss", -1, kErrSymOpen},    {"if.ss", 1, kErrSymRead},    {"if.ss", 20, kErrSymRead},
  };
  for (const Case& c : cases) {
    // All files are written anew because the case before has cut or removed one. That way each
    // case has exactly one fault.
    WriteFixture(dir, Fixture{});
    fs::path p = dir / c.file;
    if (c.cut < 0) {
      fs::remove(p);
    } else {
      Bytes b = ReadBytes(p);
      b.resize(size_t(c.cut));
      WriteBytes(p, b);
    }
    IXconfig(8, dir.c_str(), dir.c_str());
    EXPECT_EQ(IXinit(), c.result) << c.file << " " << c.cut;
    EXPECT_FALSE(IXentered());
    // No IXexit comes before this check: a failing IXinit has to give back what it took by itself.
    // It must also leave the reader not entered, or the next case would get kErrIndexEntered.
    EXPECT_EQ(MEMfree_bytes(kBufPool), MEMfunded_bytes(kBufPool));
  }
}

TEST_F(Ix, EnteringTwiceIsRefused) {
  ASSERT_EQ(Enter(Fixture{}), 0);
  EXPECT_EQ(IXinit(), kErrIndexEntered);
}

TEST_F(Ix, LookupFindsCharactersCompoundsAndPlugins) {
  ASSERT_EQ(Enter(Fixture{}), 0);
  EXPECT_EQ(IXget_fnt_index(Ctx(4242)), kErrTypeface);
  ASSERT_EQ(IXget_fnt_index(Ctx(kFace)), 0);
  CharParts parts;
  mhandle b;
  ASSERT_EQ(IXsetup_chr_def('B', &parts, &b), 0);
  EXPECT_EQ(parts.count, 1);
  EXPECT_FALSE(parts.compound);
  // The third value is the glyph's place in own.lib: 'A' is 0, 'B' is 1 and '`' is 2. The last two
  // are the offsets of the part, zero for a simple character.
  EXPECT_EQ(parts.part[0], (CharPart{'B', 0, 1, 0, 0}));
  EXPECT_EQ(parts.escapement, 1000 + 'B');

  ASSERT_EQ(IXsetup_chr_def(0xC0, &parts, &b), 0);
  EXPECT_TRUE(parts.compound);
  ASSERT_EQ(parts.count, 2);
  // The width is the compound's own 1500, not the 1065 of its base letter 'A'.
  EXPECT_EQ(parts.escapement, 1500);
  EXPECT_EQ(parts.part[1], (CharPart{'`', 0, 2, 100, 1200}));

  // The lookup passes own.lib and the empty plug-in chosen by selector 1 before it finds the glyph
  // in the third library, number 2.
  ASSERT_EQ(IXsetup_chr_def(1, &parts, &b), 0);  // U+2500 lives in plug-in 4
  EXPECT_EQ(parts.part[0].lib, 2);

  // A space succeeds with no parts, so callers must check the count before they use part[0]. Its
  // width comes from the face's global data.
  ASSERT_EQ(IXsetup_chr_def(' ', &parts, &b), 0);
  EXPECT_EQ(parts.count, 0);
  EXPECT_EQ(parts.escapement, 777);

  // Two different failures: code 2 is in the set but its character 0x4321 is in no library, while
  // codes 0 and 300 have no character number at all.
  EXPECT_EQ(IXsetup_chr_def(2, &parts, &b), kErrNoCharacter);
  EXPECT_EQ(IXsetup_chr_def(0, &parts, &b), kErrNotInSet);
  EXPECT_EQ(IXsetup_chr_def(300, &parts, &b), kErrNotInSet);  // beyond the set's codes
  EXPECT_EQ(IXsetup_chr_def(0xC1, &parts, &b), kErrCompoundPart);

  EXPECT_EQ(chwidth('A'), 1000 + 'A');
  EXPECT_EQ(chwidth(0xC0), 1500);
  EXPECT_EQ(chwidth(' '), 777);
  // chwidth has no way to report an error, so a character that cannot be found has width 0.
  EXPECT_EQ(chwidth(2), 0);
}

TEST_F(Ix, CompoundWithElevenPartsIsRefused) {
  Fixture fx;
  // Each of the eleven parts is an 'A' that exists, so the refusal can only come from their
  // number.
  fx.compounds = {{0xC0, 1, std::vector<fontlib::CompoundPart>(11, {'A', 0, 0})}};
  ASSERT_EQ(Enter(fx), 0);
  ASSERT_EQ(IXget_fnt_index(Ctx(kFace)), 0);
  CharParts parts;
  mhandle b;
  EXPECT_EQ(IXsetup_chr_def(0xC0, &parts, &b), kErrCompoundParts);
}

TEST_F(Ix, CharacterDataDecodesAsWritten) {
  // The same glyphs are written with both directory forms and must decode alike. The IXexit at the
  // end of the pass allows the next Enter.
  for (bool short_dir : {false, true}) {
    Fixture fx;
    fx.short_dir = short_dir;
    ASSERT_EQ(Enter(fx), 0);
    ASSERT_EQ(IXget_fnt_index(Ctx(kFace)), 0);
    CharParts parts;
    mhandle b;
    ASSERT_EQ(IXsetup_chr_def('B', &parts, &b), 0);
    static CharDef cd;
    FaceData face;
    ASSERT_EQ(DArd_char(parts.part[0], &cd, &face), 0);
    fontlib::Glyph g = Square('B', 200);
    EXPECT_EQ(cd.char_num, 'B');
    EXPECT_TRUE(cd.has_outline);
    EXPECT_EQ(cd.contour_flags, 0x104);
    EXPECT_EQ(cd.hint, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cd.metrics[i], g.metrics[i]);
    ASSERT_EQ(cd.nloops, 2);
    EXPECT_EQ(cd.loop[1].direction, 1);
    // Points of all loops lie in one array. The outer loop takes places 0 to 3, so the hole starts
    // at 4.
    EXPECT_EQ(cd.loop[1].first, 4);
    ASSERT_EQ(cd.loop[0].ncorr, 1);
    EXPECT_EQ(cd.corr_x[0], 40);
    EXPECT_EQ(cd.corr_y[0], -7);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(cd.x[i], g.loops[0].pts[size_t(i)].x);
      EXPECT_EQ(cd.y[i], g.loops[0].pts[size_t(i)].y);
    }
    EXPECT_EQ(cd.flags[0], kPtLine);
    EXPECT_EQ(cd.flags[1], kPtXHint);
    EXPECT_EQ(cd.flags[2], kPtLine | kPtYHint);
    EXPECT_EQ(face.Word(kKeyGlobals, kGlobSpaceEsc), 777);
    EXPECT_EQ(face.Word(kKeyMetrics, kMetEm), 8819);
    const uint8_t* seg;
    uint16_t len;
    ASSERT_EQ(IXsegment(kKeyClass, &seg, &len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(seg[2], '0');
    EXPECT_EQ(IXsegment(99, &seg, &len), kErrSegmentKey);
    ASSERT_EQ(IXsegment(0, &seg, &len), 0);
    // Key 0 gives the segment from its start, so the first word is the version and not the data of
    // a key.
    EXPECT_EQ(fmt::Le16(seg), 1);  // the whole face segment, from its version word
    IXexit();
  }
}

// Host files with counts of opens and reads, so tests see the bucket limit and the block
// cache at work.
std::FILE* counted[16];
// Running totals that no fixture step clears; a test sets them to 0 or remembers the value before
// the part it measures.
int opens = 0, reads = 0;
int CountedOpen(const char* path) {
  // The handle is the lowest free slot, so a file opened after a close gets the old handle again.
  // Only successful opens are counted; a missing file or 16 open files give -1.
  for (int i = 0; i < 16; ++i) {
    if (counted[i]) continue;
    std::string host(path);
    for (char& c : host) c = c == '\\' ? '/' : c;
    if (!(counted[i] = std::fopen(host.c_str(), "rb"))) return -1;
    ++opens;
    return i;
  }
  return -1;
}
int32_t CountedSize(int fd) {
  // Leaves the position at the end of the file, so a read after it needs a seek first.
  std::fseek(counted[fd], 0, SEEK_END);
  return int32_t(std::ftell(counted[fd]));
}
bool CountedSeek(int fd, uint32_t pos) { return std::fseek(counted[fd], long(pos), SEEK_SET) == 0; }
int32_t CountedRead(int fd, uint8_t* b, uint32_t n) {
  // Counts calls, not bytes, so one large read costs as much as a small one. At the end of a file
  // the result is just shorter than n.
  ++reads;
  return int32_t(std::fread(b, 1, n, counted[fd]));
}
void CountedClose(int fd) {
  std::fclose(counted[fd]);
  // Clearing the slot frees the handle for reuse and takes the file out of OpenCount.
  counted[fd] = nullptr;
}
int OpenCount() {
  int n = 0;
  for (std::FILE* f : counted) n += f != nullptr;
  return n;
}
const FileOps kCounted = {CountedOpen, CountedSize, CountedSeek, CountedRead, CountedClose};

TEST_F(Ix, OpenFilesStayWithinTheLimit) {
  IXset_file_ops(&kCounted);
  // The limit of 2 is one less than the libraries this typeface needs, so a file must be closed
  // during the lookup of code 1.
  ASSERT_EQ(Enter(Fixture{}, 2), 0);
  ASSERT_EQ(IXget_fnt_index(Ctx(kFace)), 0);
  static CharDef cd;
  FaceData face;
  CharParts own, plug;
  mhandle b;
  ASSERT_EQ(IXsetup_chr_def('A', &own, &b), 0);
  ASSERT_EQ(IXsetup_chr_def(1, &plug, &b), 0);  // opens library 0, 1 and 2 on the way
  EXPECT_LE(OpenCount(), 2);
  int before = opens;
  for (int i = 0; i < 3; ++i) {
    // The parts were looked up earlier and their library may have been closed since. DArd_char has
    // to open it again from the CharPart alone, and alternating the two libraries forces this.
    ASSERT_EQ(DArd_char(own.part[0], &cd, &face), 0);
    ASSERT_EQ(DArd_char(plug.part[0], &cd, &face), 0);
    EXPECT_EQ(cd.char_num, 0x2500);
    EXPECT_LE(OpenCount(), 2);
  }
  EXPECT_GT(opens, before) << "a closed library is opened again";
  IXexit();
  EXPECT_EQ(OpenCount(), 0);
}

TEST_F(Ix, OnePoolBlockEvictsBucketsInsteadOfFailing) {
  // A small buffer pool holds the index, the buffers and only a few buckets.
  MEMinit();
  uint16_t slot;
  // Static, so the pool's memory is still valid when TearDown calls IXexit after the test body has
  // ended.
  static uint8_t small[7000];
  ASSERT_EQ(MEMfund(kBufPool, small, sizeof small, &slot), 0);
  ASSERT_EQ(Enter(Fixture{}), 0);
  ASSERT_EQ(IXget_fnt_index(Ctx(kFace)), 0);
  CharParts parts;
  mhandle b;
  // Code 1 walks through all three libraries and 'A' needs the first one again, so buckets dropped
  // for lack of room are loaded anew in each round.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(IXsetup_chr_def(1, &parts, &b), 0);
    ASSERT_EQ(IXsetup_chr_def('A', &parts, &b), 0);
  }
  IXexit();
  EXPECT_EQ(MEMfree_bytes(kBufPool), MEMfunded_bytes(kBufPool));
}

// Patches a library file and reads a character through it.
struct Patch {
  const char* what;
  uint32_t at;      // offset into own.lib; 0xFFFFFFFF: truncate at `value`
  uint16_t value;
  uint16_t result;  // of reading 'A' (lookup or data)
};

TEST_F(Ix, CorruptLibrariesFailWithTheirCodes) {
  WriteFixture(dir, Fixture{});
  Bytes lib = ReadBytes(dir / "own.lib");
  // The first block starts with the 32-bit offset of the face segment and its 16-bit length. In
  // the directory the character number takes two bytes, so the data offset follows at + 2.
  uint32_t face_off = fmt::Le32(lib.data()), face_len = fmt::Le16(lib.data() + 4);
  uint32_t a_off = fmt::Le32(lib.data() + fmt::kFbDir + 2);  // first directory entry: 'A'
  const Patch cases[] = {
      {"first block cut", 0xFFFFFFFF, 10, kErrLibDir},
      {"face segment cut", 0xFFFFFFFF, uint16_t(face_off + 10), kErrLibFace},
      {"character cut", 0xFFFFFFFF, uint16_t(a_off + 12), kErrCharRead},
      {"face length beyond the file", 4, 0xFFF0, kErrLibFace},
      {"key beyond the face", face_off + fmt::kFaceHeader + fmt::kKeOffset, uint16_t(face_len), kErrLibFace},
      {"data longer than 4096", fmt::kFbDir + fmt::kDeLen, 4097, kErrCharTooBig},
      {"metrics offset beyond the data", a_off + fmt::kCdMetrics, 2000, kErrCharRead},
      {"loop offset beyond the data", a_off + 26 + 4 + fmt::kLeOffset, 3000, kErrCharRead},
      {"too many loops", a_off + 26, 600, kErrCharRead},
      {"point count beyond the data", a_off + 26 + 4 + 16, 900, kErrCharRead},
      {"corrections differ from curves", a_off + 26 + 4 + 16 + 2, 3, kErrCharRead},
  };
  for (const Patch& p : cases) {
    WriteFixture(dir, Fixture{});
    // Each case starts from a clean copy of the library. The value is written low byte first over
    // two bytes, except for the truncation cases, which only shorten the file.
    Bytes b = lib;
    if (p.at == 0xFFFFFFFF) b.resize(p.value);
    else b[p.at] = uint8_t(p.value), b[p.at + 1] = uint8_t(p.value >> 8);
    WriteBytes(dir / "own.lib", b);
    static CharDef cd;
    EXPECT_EQ(ReadA(&cd), p.result) << p.what;
    IXexit();
  }
}

TEST_F(Ix, OtherContourFormatsComeFromTheSecondIndex) {
  WriteFixture(dir, Fixture{});
  Bytes lib = ReadBytes(dir / "own.lib");
  uint32_t a_off = fmt::Le32(lib.data() + fmt::kFbDir + 2);
  lib[a_off + 26 + 2] = 6;  // contour format 3
  WriteBytes(dir / "own.lib", lib);
  static CharDef cd;
  // The character itself is intact in own.lib, but its contour format sends the reader to hq3.fnt,
  // and without that file the read ends in kErrSecondIndex.
  EXPECT_EQ(ReadA(&cd), kErrSecondIndex) << "no hq3.fnt";
  IXexit();
  // hq3.fnt names alt.lib under the negated typeface; its 'A' is another square.
  fontlib::Library alt;
  alt.glyphs = {Square('A', 1234)};
  alt.faces = {FaceOf()};
  Bytes file;
  std::vector<fontlib::FirstBlock> blocks;
  std::string error;
  ASSERT_TRUE(fontlib::WriteLibrary(alt, &file, &blocks, &error));
  WriteBytes(dir / "alt.lib", file);
  WriteBytes(dir / "hq3.fnt", fontlib::WriteIndex({{-kFace, "alt.lib", blocks[0], 0, 0}}));
  ASSERT_EQ(ReadA(&cd), 0);
  // The square in own.lib starts at 100, so 1234 proves that the outline came from alt.lib.
  EXPECT_EQ(cd.x[0], 1234);
  EXPECT_STREQ(FIpath(FIentry(0)), "own.lib") << "the first index is back";
  CharParts parts;
  mhandle h;
  // Only own.lib holds 'B', so this lookup would fail if the second index were still in use.
  EXPECT_EQ(IXsetup_chr_def('B', &parts, &h), 0);
}

TEST_F(Ix, SymbolSetsAreCheckedBeforeUse) {
  Fixture fx;
  fx.sym_count = 257;  // a table longer than the 1,024-byte buffer
  WriteFixture(dir, fx);
  IXconfig(8, dir.c_str(), dir.c_str());
  // IXinit accepts the oversized table; its length is checked only when SYMnew selects the set.
  ASSERT_EQ(IXinit(), 0);
  EXPECT_EQ(SYMnew(kR8), kErrSymSet);
  // After the failed SYMnew no set is current, so even 'A' maps to 0.
  EXPECT_EQ(SYMmap('A'), 0);
  EXPECT_EQ(SYMnew(SymbolSetNumber('P', 'C')), kErrSymSet);
}

TEST(Buildpath, JoinsDirectoryAndName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"C:\\TD\\TYPE", "if.fnt", "C:\\TD\\TYPE\\if.fnt"},
      {"C:\\TD\\TYPE\\", "if.fnt", "C:\\TD\\TYPE\\if.fnt"},
      {"", "if.fnt", "if.fnt"},
      {"C:\\TD", "\\FONTS\\a.lib", "C:\\FONTS\\a.lib"},
      {"C:\\TD", "D:\\FONTS\\a.lib", "D:\\FONTS\\a.lib"},
      {"\\TD", "\\FONTS\\a.lib", "\\FONTS\\a.lib"},
  };
  for (const Case& c : cases) {
    char out[64];
    buildpath(out, sizeof out, c.dir, c.name);
    EXPECT_STREQ(out, c.path);
  }
  char tiny[8];
  // The joined path has 19 characters and needs 20 bytes with the NUL, against 8 here. The result
  // is the empty string and not a shortened path, which could name another file.
  buildpath(tiny, sizeof tiny, "C:\\LONGDIR", "name.lib");
  EXPECT_STREQ(tiny, "") << "a path that does not fit names nothing";
}

fs::path ShippedFonts() {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  // Without the variable the fonts are looked for under the current directory.
  return fs::path(src ? src : ".") / "fonts";
}

// Reads every character of the symbol set E1 in 32..126 of a typeface; 0 or the first error.
struct Decoded {
  uint16_t npoints = 0;
  std::vector<uint16_t> xy;
};
uint16_t ReadAscii(int32_t typeface, std::vector<Decoded>* out) {
  if (uint16_t r = IXget_fnt_index(Ctx(typeface))) return r;
  if (uint16_t r = SYMnew(SymbolSetNumber('E', '1'))) return r;
  static CharDef cd;
  out->clear();
  // Codes 33 to 126, 94 in all. The space is left out because it has no part to read.
  for (uint16_t code = 33; code < 127; ++code) {
    CharParts parts;
    mhandle b;
    FaceData face;
    if (uint16_t r = IXsetup_chr_def(code, &parts, &b)) return r;
    if (uint16_t r = DArd_char(parts.part[0], &cd, &face)) return r;
    Decoded d{cd.npoints, {}};
    for (int i = 0; i < cd.npoints; ++i) d.xy.insert(d.xy.end(), {cd.x[i], cd.y[i]});
    out->push_back(std::move(d));
  }
  return 0;
}

TEST_F(Ix, CharacterDataIsReadABlockAtATime) {
  IXset_file_ops(&kCounted);
  IXconfig(8, ShippedFonts().c_str(), ShippedFonts().c_str());
  ASSERT_EQ(IXinit(), 0);
  std::vector<Decoded> chars;
  ASSERT_EQ(ReadAscii(92500, &chars), 0);  // loads the library's directory and face too
  reads = 0;
  // The run selects typeface and symbol set again, so this also shows that neither step goes back
  // to the files.
  ASSERT_EQ(ReadAscii(92500, &chars), 0);
  EXPECT_EQ(reads, 0) << "a second run is served from the blocks already read";
  IXexit();
  ASSERT_EQ(IXinit(), 0);
  ASSERT_EQ(IXget_fnt_index(Ctx(92500)), 0);
  ASSERT_EQ(SYMnew(SymbolSetNumber('E', '1')), 0);
  CharParts parts;
  mhandle b;
  // Loads the library's directory and face before the counter is cleared, so that the limit below
  // covers the character data only.
  ASSERT_EQ(IXsetup_chr_def('A', &parts, &b), 0);
  reads = 0;
  ASSERT_EQ(ReadAscii(92500, &chars), 0);
  // File size divided by 4096, rounded up: 10,000 bytes would allow 3 reads. Reading each
  // character on its own would take 94.
  uintmax_t blocks = (fs::file_size(ShippedFonts() / "serif-r.lib") + 4095) / 4096;
  EXPECT_LE(uintmax_t(reads), blocks) << "94 characters";
}

// With one open file the libraries take turns on the same handle: a block read from one
// must never answer for the next.
TEST_F(Ix, ClosedLibraryLeavesNoBlocksBehind) {
  IXset_file_ops(&kCounted);
  IXconfig(8, ShippedFonts().c_str(), ShippedFonts().c_str());
  ASSERT_EQ(IXinit(), 0);
  const int32_t faces[] = {92500, 92700, 93950};
  std::vector<Decoded> want[3], got;
  for (int f = 0; f < 3; ++f) ASSERT_EQ(ReadAscii(faces[f], &want[f]), 0);
  IXexit();
  IXreset();
  // The first pass with room for 8 files gives the expected outlines. Now each typeface forces the
  // previous library to close, and CountedOpen hands its handle to the next one.
  IXconfig(1, ShippedFonts().c_str(), ShippedFonts().c_str());
  ASSERT_EQ(IXinit(), 0);
  // The second round returns to libraries that were closed in the first, so stale data from either
  // direction would show.
  for (int round = 0; round < 2; ++round) {
    for (int f = 0; f < 3; ++f) {
      ASSERT_EQ(ReadAscii(faces[f], &got), 0) << faces[f];
      // ASSERT, because the loop below indexes both vectors with the same counter.
      ASSERT_EQ(got.size(), want[f].size());
      for (size_t c = 0; c < got.size(); ++c) {
        EXPECT_EQ(got[c].npoints, want[f][c].npoints) << faces[f] << " code " << c + 33;
        EXPECT_EQ(got[c].xy, want[f][c].xy) << faces[f] << " code " << c + 33;
      }
      EXPECT_LE(OpenCount(), 1);
    }
  }
}

// The shipped library: every code of every symbol set resolves in every typeface of the
// index, and every character decodes.
TEST_F(Ix, ShippedLibraryIsComplete) {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  fs::path fonts = fs::path(src) / "fonts";
  IXconfig(8, fonts.c_str(), fonts.c_str());
  ASSERT_EQ(IXinit(), 0);
  Bytes dsc = ReadBytes(fonts / "IF.DSC");
  ASSERT_EQ(dsc.size() % fmt::kDscRecord, 0u);
  ASSERT_GE(dsc.size() / fmt::kDscRecord, 15u);
  static CharDef cd;
  Bytes ss = ReadBytes(fonts / "if.ss");
  ASSERT_GE(ss.size(), 2u);
  std::vector<uint16_t> sets;
  for (uint32_t i = 0; i < fmt::Le16(ss.data()); ++i)
    sets.push_back(fmt::Le16(ss.data() + fmt::kSymHeader + i * fmt::kSymRecord));
  for (const char* name : {"R8", "PC", "E1"})
    EXPECT_NE(std::find(sets.begin(), sets.end(), SymbolSetNumber(name[0], name[1])), sets.end()) << name;
  for (uint16_t set : sets) {
    // The symbol set stays current while the typefaces change below, so one call per set is
    // enough.
    ASSERT_EQ(SYMnew(set), 0) << set;
    for (size_t r = 0; r < dsc.size(); r += fmt::kDscRecord) {
      int32_t tf = int32_t(fmt::Le32(dsc.data() + r));
      ASSERT_EQ(IXget_fnt_index(Ctx(tf)), 0) << tf;
      const uint8_t* cls;
      uint16_t len;
      ASSERT_EQ(IXsegment(kKeyClass, &cls, &len), 0);
      // The length is checked before bytes 5 to 9 are read as the decimal family number, which
      // must equal the binary one in the record.
      ASSERT_EQ(len, fmt::kClassSize);
      EXPECT_EQ(fmt::Le16(dsc.data() + r + fmt::kDscFamily),
                std::stoi(std::string(reinterpret_cast<const char*>(cls) + 5, 5)));
      for (int code = 0; code < 256; ++code) {
        // Codes without a character in this set are skipped; the lookup would refuse them with
        // kErrNotInSet.
        if (!SYMmap(uint16_t(code))) continue;
        CharParts parts;
        mhandle b;
        ASSERT_EQ(IXsetup_chr_def(uint16_t(code), &parts, &b), 0) << set << " " << tf << " " << code;
        // A space has no parts and skips this loop, but its width is still checked below.
        for (int p = 0; p < parts.count; ++p) {
          FaceData face;
          ASSERT_EQ(DArd_char(parts.part[p], &cd, &face), 0) << tf << " " << code;
          // Compares the number stored with the data to the one looked up, which catches a
          // directory entry that points to another character.
          EXPECT_EQ(cd.char_num, parts.part[p].char_num);
          EXPECT_TRUE(cd.has_outline);
          EXPECT_EQ(face.Word(kKeyMetrics, kMetEm), 8819);
        }
        EXPECT_GT(chwidth(uint16_t(code)), 0);
      }
    }
  }
}

}  // namespace
}  // namespace cgif
