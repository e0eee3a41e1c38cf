// Typeface library reader: font index, symbol sets, library files and their buckets.
#include "overlays/laser/cgif/ix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "overlays/laser/cgif/libfmt.h"

namespace cgif {
namespace {

using fmt::Le16;
using fmt::Le32;

// ---- Host files: the default file interface -------------------------------------------

constexpr int kHostFiles = 32;
std::FILE* host_file[kHostFiles] = {};

int HostOpen(const char* path) {
  char p[kTypePathSize + 16];
  uint32_t n = 0;
  for (; path[n] && n + 1 < sizeof p; ++n) p[n] = path[n] == '\\' ? '/' : path[n];
  if (path[n]) return -1;
  p[n] = 0;
  for (int i = 0; i < kHostFiles; ++i) {
    if (host_file[i]) continue;
    host_file[i] = std::fopen(p, "rb");
    return host_file[i] ? i : -1;
  }
  return -1;
}
std::FILE* HostFile(int fd) { return fd >= 0 && fd < kHostFiles ? host_file[fd] : nullptr; }
int32_t HostSize(int fd) {
  std::FILE* f = HostFile(fd);
  if (!f || std::fseek(f, 0, SEEK_END) != 0) return -1;
  long n = std::ftell(f);
  return n < 0 || n > 0x7FFFFFFF ? -1 : int32_t(n);
}
bool HostSeek(int fd, uint32_t pos) {
  std::FILE* f = HostFile(fd);
  return f && pos <= 0x7FFFFFFF && std::fseek(f, long(pos), SEEK_SET) == 0;
}
int32_t HostRead(int fd, uint8_t* buf, uint32_t n) {
  std::FILE* f = HostFile(fd);
  return f ? int32_t(std::fread(buf, 1, n, f)) : -1;
}
void HostClose(int fd) {
  if (std::FILE* f = HostFile(fd)) {
    std::fclose(f);
    host_file[fd] = nullptr;
  }
}
constexpr FileOps kHostOps = {HostOpen, HostSize, HostSeek, HostRead, HostClose};
const FileOps* files = &kHostOps;

bool ReadAt(int fd, uint32_t pos, uint8_t* buf, uint32_t n) {
  return files->seek(fd, pos) && files->read(fd, buf, n) == int32_t(n);
}

// ---- Block cache -----------------------------------------------------------------------------

// Character data comes through whole blocks of the open library files, kept least recently
// used first out, so a run of characters costs a seek and a read a block, not a character.
// The files never change while open; a file's blocks go when it is closed (its handle may
// name another file next).
constexpr uint32_t kBlockBytes = 4096;
constexpr int kCacheBlocks = 32;
struct CachedBlock {
  int fd = -1;
  uint32_t block = 0;
  uint32_t len = 0;   // bytes read: less than kBlockBytes at the end of the file
  uint32_t used = 0;  // stamp of the last use
  uint8_t data[kBlockBytes];
};
CachedBlock cached[kCacheBlocks];
uint32_t cache_clock = 0;

void DropBlocks(int fd) {
  for (CachedBlock& c : cached)
    if (fd < 0 || c.fd == fd) c.fd = -1;
}

void CloseFile(int fd) {
  DropBlocks(fd);
  files->close(fd);
}

const CachedBlock* Block(int fd, uint32_t block) {
  CachedBlock* victim = nullptr;  // a free one, else the least recently used
  for (CachedBlock& c : cached) {
    if (c.fd == fd && c.block == block) {
      c.used = ++cache_clock;
      return &c;
    }
    if (!victim || (victim->fd >= 0 && (c.fd < 0 || c.used < victim->used))) victim = &c;
  }
  victim->fd = -1;
  if (block > 0x7FFFFFFF / kBlockBytes || !files->seek(fd, block * kBlockBytes)) return nullptr;
  int32_t got = files->read(fd, victim->data, kBlockBytes);
  if (got < 0) return nullptr;
  victim->fd = fd;
  victim->block = block;
  victim->len = uint32_t(got);
  victim->used = ++cache_clock;
  return victim;
}

bool CachedReadAt(int fd, uint32_t pos, uint8_t* buf, uint32_t n) {
  while (n > 0) {
    const CachedBlock* c = Block(fd, pos / kBlockBytes);
    uint32_t at = pos % kBlockBytes, take = std::min(n, kBlockBytes - at);
    if (!c || c->len < at + take) return false;
    std::memcpy(buf, c->data + at, take);
    buf += take, pos += take, n -= take;
  }
  return true;
}

// ---- State -----------------------------------------------------------------------------

// Open-file bucket (90 bytes, pool 1).
namespace bk {
constexpr uint32_t kSelf = 8;         // 32
constexpr uint32_t kFile = 12;        // 16, signed
constexpr uint32_t kOpen = 14;        // 16
constexpr uint32_t kEntryFlags = 16;  // index entry bytes 12-13
constexpr uint32_t kTypeface = 18;    // 32
constexpr uint32_t kFirst = 22;       // 32, handle of the first block
constexpr uint32_t kChars = 26;       // 16
constexpr uint32_t kFace = 28;        // 32, handle of the face segment
constexpr uint32_t kFaceLen = 32;     // 16
constexpr uint32_t kKeys = 34;        // 12 x {offset 16, length 16}
constexpr uint32_t kFirstLen = 82;    // 16
constexpr uint32_t kSize = 90;
static_assert(kKeys + 4 * cgif::kKeys == kFirstLen);
static_assert(kFirstLen + 2 <= kSize);
}  // namespace bk

struct Index {
  mhandle h = 0;        // the whole file in pool 1
  uint32_t len = 0;
  uint16_t count = 0;
  int16_t plugin[kPlugins] = {-1, -1, -1, -1, -1};  // entry positions
  bool reduced = false;
};

struct State {
  bool entered = false;
  uint16_t max_open = 8;
  char bullet[kBulletPathSize] = {};
  char type[kTypePathSize] = {};
  Index ix;
  mhandle lru = 0;     // bucket list sentinel
  mhandle chbuf = 0;   // 4,096-byte character data buffer
  bool have_face = false;
  int32_t typeface = 0;
  int16_t lib[kLibraries] = {-1, -1, -1};  // entry positions of the current libraries
  // Symbol sets.
  mhandle sym = 0;     // records
  uint16_t sym_count = 0;
  mhandle sym_table = 0;
  bool sym_valid = false;
  uint16_t sym_number = 0;
  uint16_t sym_first = 1, sym_last = 0;
};
State st;

// ---- Index ------------------------------------------------------------------------------

const uint8_t* Entry(const Index& ix, int pos) {
  return MEMptr(ix.h) + fmt::kIndexHeader + uint32_t(pos) * fmt::kIndexEntry;
}
int32_t EntryTypeface(const Index& ix, int pos) {
  return int32_t(Le32(Entry(ix, pos) + fmt::kIeTypeface));
}

int FindEntry(const Index& ix, int32_t typeface) {
  for (int i = 0; i < ix.count; ++i)
    if (EntryTypeface(ix, i) == typeface) return i;
  return -1;
}

void FreeIndex(Index* ix) {
  BUFfree(ix->h);
  *ix = Index{};
}

// Reads an index file whole into pool 1 (failures 3 open, 4 read or memory).
uint16_t LoadIndex(const char* name, Index* ix) {
  char path[kTypePathSize + 16];
  buildpath(path, sizeof path, st.bullet, name);
  int fd = files->open(path);
  if (fd < 0) return kErrIndexOpen;
  int32_t size = files->size(fd);
  uint16_t err = 0;
  if (size < int32_t(fmt::kIndexHeader) || size > int32_t(kMaxBlockSize - 64)) {
    err = kErrIndexRead;
  } else {
    ix->h = BUFalloc(uint32_t(size));
    ix->len = uint32_t(size);
    if (!ix->h || !ReadAt(fd, 0, MEMptr(ix->h), ix->len)) err = kErrIndexRead;
  }
  files->close(fd);
  if (!err) {
    ix->count = Le16(MEMptr(ix->h));
    if (fmt::kIndexHeader + uint32_t(ix->count) * fmt::kIndexEntry > ix->len) err = kErrIndexRead;
  }
  if (err) FreeIndex(ix);
  return err;
}

uint16_t FindPlugins(Index* ix) {
  for (int k = 0; k < kPlugins; ++k) ix->plugin[k] = int16_t(FindEntry(*ix, kPluginTypeface[k]));
  int present = 0;
  for (int k = 0; k < kPlugins; ++k) present += ix->plugin[k] >= 0;
  if (present == kPlugins) return 0;
  if (present == 3 && ix->plugin[0] >= 0 && ix->plugin[1] >= 0 && ix->plugin[4] >= 0) {
    ix->reduced = true;
    return 0;
  }
  return kErrPlugins;
}

// File name of an index entry inside the names area; nullptr when it does not end there.
const char* EntryName(const Index& ix, int pos) {
  uint32_t names = fmt::kIndexHeader + uint32_t(ix.count) * fmt::kIndexEntry;
  uint32_t at = names + Le16(Entry(ix, pos) + fmt::kIeName);
  const uint8_t* base = MEMptr(ix.h);
  for (uint32_t i = at; i < ix.len; ++i)
    if (base[i] == 0) return reinterpret_cast<const char*>(base + at);
  return nullptr;
}

// ---- Buckets -----------------------------------------------------------------------------

uint16_t KeyOffset(mhandle b, int k) { return MEMget16(b, bk::kKeys + 4 * k); }
uint16_t KeyLen(mhandle b, int k) { return MEMget16(b, bk::kKeys + 4 * k + 2); }
uint32_t DirEntrySize(mhandle b) { return fmt::DirEntrySize(uint8_t(MEMget16(b, bk::kEntryFlags) >> 8)); }

void CloseBucketFile(mhandle b) {
  if (MEMget16(b, bk::kOpen)) CloseFile(int16_t(MEMget16(b, bk::kFile)));
  MEMset16(b, bk::kOpen, 0);
}

void FreeBucket(mhandle b) {
  CloseBucketFile(b);
  dll_remove(b);
  BUFfree(MEMget32(b, bk::kFirst));
  BUFfree(MEMget32(b, bk::kFace));
  BUFfree(b);
}

bool FreeLruBucket() {
  if (!st.lru || dll_empty(st.lru)) return false;
  FreeBucket(dll_prev(st.lru));
  return true;
}

uint16_t OpenFile(const Index& ix, int pos, mhandle b) {
  if (MEMget16(b, bk::kOpen)) return 0;
  for (;;) {
    int open = 0;
    for (mhandle n = dll_next(st.lru); n != st.lru; n = dll_next(n)) open += MEMget16(n, bk::kOpen) != 0;
    if (open < st.max_open) break;
    mhandle victim = 0;
    for (mhandle n = dll_prev(st.lru); n != st.lru; n = dll_prev(n))
      if (n != b && MEMget16(n, bk::kOpen)) {
        victim = n;
        break;
      }
    if (!victim) return kErrTooManyFiles;
    CloseBucketFile(victim);
  }
  const char* name = EntryName(ix, pos);
  if (!name) return kErrLibOpen;
  char path[kTypePathSize + 16];
  buildpath(path, sizeof path, st.type, name);
  int fd = files->open(path);
  if (fd < 0) return kErrLibOpen;
  MEMset16(b, bk::kFile, uint16_t(fd));
  MEMset16(b, bk::kOpen, 1);
  return 0;
}

// Reads a face segment's key directory into the bucket.
bool RecordKeys(mhandle b) {
  const uint8_t* face = MEMptr(MEMget32(b, bk::kFace));
  uint32_t len = MEMget16(b, bk::kFaceLen);
  for (uint32_t at = fmt::kFaceHeader;; at += fmt::kKeyEntry) {
    if (at + 2 > len) return false;
    uint16_t key = Le16(face + at);
    if (key == kDirEnd) return true;
    if (at + fmt::kKeyEntry > len) return false;
    uint32_t off = Le32(face + at + fmt::kKeOffset);
    uint32_t n = Le16(face + at + fmt::kKeLen);
    if (off > len || n > len - off) return false;
    if (key < kKeyFirst || key > kKeyLast) continue;
    if (key > kKeyFirst && key < kKeyLast) {
      if (n < kSubHeader) n = 0;
      else off += kSubHeader, n -= kSubHeader;
    }
    MEMset16(b, bk::kKeys + 4 * (key - kKeyFirst), uint16_t(n ? off : 0));
    MEMset16(b, bk::kKeys + 4 * (key - kKeyFirst) + 2, uint16_t(n));
  }
}

uint16_t LoadFont(const Index& ix, int pos, mhandle b) {
  if (uint16_t err = OpenFile(ix, pos, b)) return err;
  const uint8_t* e = Entry(ix, pos);
  uint32_t first_off = Le32(e + fmt::kIeFirstBlock), first_len = Le16(e + fmt::kIeFirstLen);
  uint32_t es = DirEntrySize(b);
  int fd = int16_t(MEMget16(b, bk::kFile));
  if (first_len < fmt::kFbDir + 2) return kErrLibDir;
  mhandle h = BUFalloc(first_len);
  if (!h) return kErrLibDir;
  MEMset32(b, bk::kFirst, h);
  if (!ReadAt(fd, first_off, MEMptr(h), first_len)) return kErrLibDir;
  const uint8_t* fb = MEMptr(h);
  uint32_t n = 0;
  for (;; ++n) {
    uint32_t at = fmt::kFbDir + n * es;
    if (at + 2 > first_len) return kErrLibDir;
    if (Le16(fb + at) == kDirEnd) break;
    if (at + es > first_len) return kErrLibDir;
  }
  // The 6-byte form takes a character's length from the next entry's offset.
  if (es == 6 && fmt::kFbDir + n * es + es > first_len) return kErrLibDir;
  MEMset16(b, bk::kChars, uint16_t(n));
  uint32_t face_off = Le32(fb + fmt::kFbFaceOffset), face_len = Le16(fb + fmt::kFbFaceLen);
  if (face_len < fmt::kFaceHeader + 2) return kErrLibFace;
  mhandle f = BUFalloc(face_len);
  if (!f) return kErrLibFace;
  MEMset32(b, bk::kFace, f);
  MEMset16(b, bk::kFaceLen, uint16_t(face_len));
  if (!ReadAt(fd, face_off, MEMptr(f), face_len) || !RecordKeys(b)) return kErrLibFace;
  return 0;
}

// Finds or makes the bucket of index entry pos (typeface numbers identify buckets).
uint16_t FindBucket(const Index& ix, int pos, mhandle* out) {
  int32_t tf = EntryTypeface(ix, pos);
  for (mhandle n = dll_next(st.lru); n != st.lru; n = dll_next(n)) {
    if (int32_t(MEMget32(n, bk::kTypeface)) != tf) continue;
    dll_remove(n);
    dll_after(st.lru, n);
    *out = n;
    return 0;
  }
  mhandle b = BUFalloc(bk::kSize);
  if (!b) return kErrNoBucket;
  std::memset(MEMptr(b), 0, bk::kSize);
  dll_null(b);
  MEMset32(b, bk::kSelf, b);
  const uint8_t* e = Entry(ix, pos);
  MEMset16(b, bk::kEntryFlags, Le16(e + fmt::kIeSelector));
  MEMset32(b, bk::kTypeface, uint32_t(tf));
  MEMset16(b, bk::kFirstLen, Le16(e + fmt::kIeFirstLen));
  if (uint16_t err = LoadFont(ix, pos, b)) {
    FreeBucket(b);
    return err;
  }
  dll_after(st.lru, b);
  *out = b;
  return 0;
}

// Directory entry i of a bucket's first block.
const uint8_t* DirEntry(mhandle b, uint32_t i) {
  return MEMptr(MEMget32(b, bk::kFirst)) + fmt::kFbDir + i * DirEntrySize(b);
}

int DirSearch(mhandle b, uint16_t ch) {
  int lo = 0, hi = int(MEMget16(b, bk::kChars)) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    uint16_t c = Le16(DirEntry(b, uint32_t(mid)));
    if (c == ch) return mid;
    if (c < ch) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

void BucketFace(mhandle b, FaceData* face) {
  const uint8_t* base = MEMptr(MEMget32(b, bk::kFace));
  for (int k = 0; k < kKeys; ++k) {
    face->len[k] = KeyLen(b, k);
    face->seg[k] = face->len[k] ? base + KeyOffset(b, k) : nullptr;
  }
}

// Width-table entry of a directory position; nullptr without one.
const uint8_t* WidthEntry(mhandle b, uint16_t dir_pos) {
  int k = kKeyWidths - kKeyFirst;
  if (uint32_t(dir_pos + 1) * fmt::kWidthEntry > KeyLen(b, k)) return nullptr;
  return MEMptr(MEMget32(b, bk::kFace)) + KeyOffset(b, k) + dir_pos * fmt::kWidthEntry;
}

uint16_t LibraryBucket(uint16_t k, mhandle* b) {
  if (!st.have_face || k >= kLibraries || st.lib[k] < 0) return kErrTypeface;
  return FindBucket(st.ix, st.lib[k], b);
}

// ---- Character lookup ----------------------------------------------------------------------

// 0 found, 69 not found here (try the next library), or 805 / 806.
uint16_t MakeCd(mhandle b, uint16_t ch, CharParts* parts, uint16_t lib) {
  int pos = DirSearch(b, ch);
  if (pos >= 0) {
    parts->count = 1;
    parts->compound = false;
    parts->part[0] = CharPart{ch, lib, uint16_t(pos), 0, 0};
    const uint8_t* w = WidthEntry(b, uint16_t(pos));
    parts->escapement = w ? Le16(w) : 0;
    parts->width_flags = w ? w[2] : 0;
    return 0;
  }
  int k = kKeyCompounds - kKeyFirst;
  uint32_t len = KeyLen(b, k);
  if (len < 2) return kErrNoCharacter;
  const uint8_t* t = MEMptr(MEMget32(b, bk::kFace)) + KeyOffset(b, k);
  uint32_t head = DirEntrySize(b) == 8 ? 8 : 6;  // char, escapement, [value], part count
  uint16_t count = Le16(t);
  uint32_t at = 2;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + head > len) return kErrNoCharacter;
    uint16_t m = Le16(t + at + head - 2);
    uint32_t next = at + head + uint32_t(m) * fmt::kCompoundPart;
    if (Le16(t + at) != ch) {
      at = next;
      continue;
    }
    if (m > kMaxParts) return kErrCompoundParts;
    if (m == 0 || next > len) return kErrCompoundPart;
    parts->count = m;
    parts->compound = true;
    parts->escapement = Le16(t + at + 2);
    for (uint16_t p = 0; p < m; ++p) {
      const uint8_t* q = t + at + head + p * fmt::kCompoundPart;
      int dp = DirSearch(b, Le16(q));
      if (dp < 0) return kErrCompoundPart;
      parts->part[p] = CharPart{Le16(q), lib, uint16_t(dp), int16_t(Le16(q + 2)), int16_t(Le16(q + 4))};
    }
    const uint8_t* w = WidthEntry(b, parts->part[0].dir_pos);
    parts->width_flags = w ? w[2] : 0;
    return 0;
  }
  return kErrNoCharacter;
}

// Decodes character data of len bytes (already in the buffer) into cd.
uint16_t DecodeChar(const uint8_t* d, uint32_t len, CharDef* cd) {
  if (len < fmt::kCdScaling) return kErrCharRead;
  cd->char_num = Le16(d + fmt::kCdChar);
  uint32_t mo = Le16(d + fmt::kCdMetrics);
  if (mo + fmt::kMetricsSize > len) return kErrCharRead;
  for (int i = 0; i < 8; ++i) cd->metrics[i] = int16_t(Le16(d + mo + 2 * i));
  uint32_t ho = Le16(d + fmt::kCdHints);
  cd->hint = nullptr;
  cd->hint_len = 0;
  if (ho != kNone16) {
    if (ho >= len) return kErrCharRead;
    cd->hint = d + ho;
    cd->hint_len = uint16_t(len - ho);
  }
  cd->nloops = cd->npoints = cd->ncorr = 0;
  cd->contour_flags = 0;
  uint32_t co = Le16(d + fmt::kCdContour);
  cd->has_outline = co != kNone16;
  if (!cd->has_outline) return 0;
  if (co + fmt::kContourHeader > len) return kErrCharRead;
  uint32_t loops = Le16(d + co);
  cd->contour_flags = Le16(d + co + 2);
  if (ContourFormat(cd->contour_flags) != kContourFormat) return kErrSecondIndex;
  if (loops > uint32_t(kMaxLoops) || co + fmt::kContourHeader + loops * fmt::kLoopEntry > len)
    return kErrCharRead;
  for (uint32_t l = 0; l < loops; ++l) {
    const uint8_t* le = d + co + fmt::kContourHeader + l * fmt::kLoopEntry;
    uint32_t at = co + Le16(le + fmt::kLeOffset);
    if (at + fmt::kLoopHeader > len) return kErrCharRead;
    uint32_t n = Le16(d + at), h = Le16(d + at + 2);
    if (n == 0 || cd->npoints + n > uint32_t(kMaxPoints) || cd->ncorr + h > uint32_t(kMaxPoints))
      return kErrCharRead;
    uint32_t xs = at + fmt::kLoopHeader, ys = xs + 2 * n, cs = ys + 2 * n;
    if (cs + 2 * h > len) return kErrCharRead;
    ChrLoop& lp = cd->loop[l];
    lp.first = cd->npoints;
    lp.count = uint16_t(n);
    lp.first_corr = cd->ncorr;
    lp.ncorr = uint16_t(h);
    lp.direction = le[fmt::kLeDirection];
    uint32_t curves = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t x = Le16(d + xs + 2 * i), y = Le16(d + ys + 2 * i);
      uint16_t p = cd->npoints++;
      cd->x[p] = x & kCoordMask;
      cd->y[p] = y & kCoordMask;
      cd->flags[p] = uint8_t(((x >> 14) & 1) | ((y >> 13) & 2) | ((x >> 13) & 4) | ((y >> 12) & 8));
      curves += (cd->flags[p] & kPtLine) == 0;
    }
    if (curves != h) return kErrCharRead;
    for (uint32_t i = 0; i < h; ++i) {
      cd->corr_x[cd->ncorr] = int8_t(d[cs + 2 * i]);
      cd->corr_y[cd->ncorr] = int8_t(d[cs + 2 * i + 1]);
      ++cd->ncorr;
    }
    ++cd->nloops;
  }
  return 0;
}

// Offset and length of a directory position's character data.
uint16_t CharExtent(mhandle b, uint16_t pos, uint32_t* off, uint32_t* len) {
  if (pos >= MEMget16(b, bk::kChars)) return kErrCharRead;
  const uint8_t* e = DirEntry(b, pos);
  *off = Le32(e + fmt::kDeOffset);
  if (DirEntrySize(b) == 8) {
    *len = Le16(e + fmt::kDeLen);
  } else {
    uint32_t next = Le32(DirEntry(b, pos + 1u) + fmt::kDeOffset);
    if (next < *off) return kErrCharRead;
    *len = next - *off;
  }
  return *len > kMaxCharData ? kErrCharTooBig : 0;
}

uint16_t ReadChar(const Index& ix, int entry, mhandle b, uint16_t pos, CharDef* cd, FaceData* face) {
  if (uint16_t err = OpenFile(ix, entry, b)) return err;
  BucketFace(b, face);
  if (!face->Len(kKeyGlobals) || !face->Len(kKeyMetrics)) return kErrFaceSetup;
  uint32_t off, len;
  if (uint16_t err = CharExtent(b, pos, &off, &len)) return err;
  uint8_t* buf = MEMptr(st.chbuf);
  if (len == 0 || !CachedReadAt(int16_t(MEMget16(b, bk::kFile)), off, buf, len)) return kErrCharRead;
  return DecodeChar(buf, len, cd);
}

// Character data in another contour format: take it from the second index's library.
uint16_t ReadFromSecondIndex(uint16_t ch, CharDef* cd, FaceData* face) {
  Index second;
  if (LoadIndex("hq3.fnt", &second)) return kErrSecondIndex;
  uint16_t err = kErrSecondIndex;
  int pos = FindEntry(second, -st.typeface);
  mhandle b;
  if (pos >= 0 && !FindBucket(second, pos, &b)) {
    int dp = DirSearch(b, ch);
    if (dp >= 0) err = ReadChar(second, pos, b, uint16_t(dp), cd, face);
  }
  FreeIndex(&second);
  return err;
}

void SymClear() {
  st.sym_valid = false;
  st.sym_first = 1;
  st.sym_last = 0;
}

uint16_t SymOpen() {
  char path[kTypePathSize + 16];
  buildpath(path, sizeof path, st.bullet, "if.ss");
  return uint16_t(files->open(path));
}

}  // namespace

// ---- Interface -----------------------------------------------------------------------------

void IXset_file_ops(const FileOps* ops) {
  DropBlocks(-1);
  files = ops ? ops : &kHostOps;
}

void IXconfig(uint16_t max_open_files, const char* bullet_path, const char* type_path) {
  st.max_open = max_open_files < 1 ? 1 : max_open_files;
  if (!st.bullet[0] && bullet_path) std::snprintf(st.bullet, sizeof st.bullet, "%s", bullet_path);
  if (type_path) std::snprintf(st.type, sizeof st.type, "%s", type_path);
}

void IXreset() {
  IXexit();
  st = State{};
}

bool IXentered() { return st.entered; }
int32_t IXcurrent_typeface() { return st.have_face ? st.typeface : 0; }

uint16_t IXinit() {
  if (st.entered) return kErrIndexEntered;
  BUFset_evict(FreeLruBucket);
  st.lru = BUFalloc(8);
  if (!st.lru) return kErrBucketHead;
  dll_null(st.lru);
  uint16_t err = 0;
  st.chbuf = BUFalloc(kMaxCharData);
  if (!st.chbuf) err = kErrIndexBuffer;
  if (!err) err = LoadIndex("if.fnt", &st.ix);
  if (!err) err = FindPlugins(&st.ix);
  if (!err) err = SYMinit();
  if (err) {
    st.entered = true;
    IXexit();
    return err;
  }
  st.entered = true;
  return 0;
}

void IXexit() {
  if (!st.entered) return;
  while (FreeLruBucket()) {
  }
  SYMexit();
  BUFfree(st.lru);
  BUFfree(st.chbuf);
  FreeIndex(&st.ix);
  st.lru = st.chbuf = 0;
  st.have_face = false;
  st.entered = false;
}

uint16_t IXget_fnt_index(const uint8_t ctx[48]) {
  int32_t tf = int32_t(Le32(ctx));
  if (!st.entered) return kErrTypeface;
  if (tf == 0) return kErrNoTypeface;
  if (st.have_face && tf == st.typeface) return 0;
  int pos = FindEntry(st.ix, tf);
  if (pos < 0) return kErrTypeface;
  uint8_t sel = Entry(st.ix, pos)[fmt::kIeSelector] & 7;
  // In reduced mode only plug-ins 0 and 1 exist beside plug-in 4: bit 0 picks between them.
  int second = st.ix.reduced ? (sel & 1) : (sel & 3);
  st.typeface = tf;
  st.lib[0] = int16_t(pos);
  st.lib[1] = st.ix.plugin[second];
  st.lib[2] = st.ix.plugin[4];
  st.have_face = true;
  return 0;
}

uint16_t IXsetup_chr_def(uint16_t code, CharParts* parts, mhandle* bucket) {
  uint16_t ch = SYMmap(code);
  if (ch == kNoChar) return kErrNotInSet;
  for (uint16_t k = 0; k < kLibraries; ++k) {
    mhandle b;
    if (uint16_t err = LibraryBucket(k, &b)) return err;
    if (ch == kSpaceChar) {
      FaceData face;
      BucketFace(b, &face);
      *parts = CharParts{};
      parts->escapement = uint16_t(face.Word(kKeyGlobals, kGlobSpaceEsc));
      *bucket = b;
      return 0;
    }
    uint16_t err = MakeCd(b, ch, parts, k);
    if (err == 0) {
      *bucket = b;
      return 0;
    }
    if (err != kErrNoCharacter) return err;
  }
  return kErrNoCharacter;
}

uint16_t DArd_char(const CharPart& part, CharDef* cd, FaceData* face) {
  mhandle b;
  if (uint16_t err = LibraryBucket(part.lib, &b)) return err;
  uint16_t err = ReadChar(st.ix, st.lib[part.lib], b, part.dir_pos, cd, face);
  if (err == kErrSecondIndex) err = ReadFromSecondIndex(part.char_num, cd, face);
  return err;
}

uint16_t IXface_data(uint16_t lib, FaceData* face) {
  mhandle b;
  if (uint16_t err = LibraryBucket(lib, &b)) return err;
  BucketFace(b, face);
  return face->Len(kKeyGlobals) && face->Len(kKeyMetrics) ? 0 : kErrFaceSetup;
}

uint16_t IXsegment(uint16_t key, const uint8_t** data, uint16_t* len) {
  if (key != 0 && (key < kKeyFirst || key > kKeyLast)) return kErrSegmentKey;
  mhandle b;
  if (uint16_t err = LibraryBucket(0, &b)) return err;
  if (key == 0) {
    *data = MEMptr(MEMget32(b, bk::kFace));
    *len = MEMget16(b, bk::kFaceLen);
    return 0;
  }
  FaceData face;
  BucketFace(b, &face);
  *data = face.Seg(key);
  *len = face.Len(key);
  return 0;
}

uint16_t SYMinit() {
  int fd = int16_t(SymOpen());
  if (fd < 0) return kErrSymOpen;
  uint8_t head[fmt::kSymHeader];
  uint16_t err = 0;
  if (!ReadAt(fd, 0, head, sizeof head)) {
    err = kErrSymRead;
  } else {
    st.sym_count = Le16(head);
    uint32_t n = (uint32_t(st.sym_count) + 1) * fmt::kSymRecord;
    st.sym = n < kMaxBlockSize - 64 ? BUFalloc(n) : 0;
    st.sym_table = BUFalloc(fmt::kSymTableMax);
    if (!st.sym || !st.sym_table || !ReadAt(fd, fmt::kSymHeader, MEMptr(st.sym), n)) err = kErrSymRead;
  }
  files->close(fd);
  SymClear();
  if (err) SYMexit();
  return err;
}

void SYMexit() {
  BUFfree(st.sym);
  BUFfree(st.sym_table);
  st.sym = st.sym_table = 0;
  st.sym_count = 0;
  SymClear();
}

uint16_t SYMnew(uint16_t number) {
  if (st.sym_valid && st.sym_number == number) return 0;
  if (!st.sym) return kErrSymSet;
  SymClear();
  for (uint16_t i = 0; i < st.sym_count; ++i) {
    const uint8_t* r = MEMptr(st.sym) + i * fmt::kSymRecord;
    if (Le16(r + fmt::kSrNumber) != number) continue;
    uint32_t off = Le32(r + fmt::kSrTable), end = Le32(r + fmt::kSymRecord + fmt::kSrTable);
    uint32_t count = Le16(r + fmt::kSrCount), first = Le16(r + fmt::kSrFirst);
    // The table must fit the buffer and cover every code of the record.
    if (end < off || end - off > fmt::kSymTableMax || count * fmt::kSymEntry > end - off ||
        count == 0 || first + count - 1 > 0xFFFF)
      return kErrSymSet;
    int fd = int16_t(SymOpen());
    if (fd < 0) return kErrSymOpen;
    bool ok = ReadAt(fd, off, MEMptr(st.sym_table), count * fmt::kSymEntry);
    files->close(fd);
    if (!ok) return kErrSymRead;
    st.sym_valid = true;
    st.sym_number = number;
    st.sym_first = uint16_t(first);
    st.sym_last = uint16_t(first + count - 1);
    return 0;
  }
  return kErrSymSet;
}

uint16_t SYMmap(uint16_t code) {
  if (!st.sym_valid || code < st.sym_first || code > st.sym_last) return kNoChar;
  return Le16(MEMptr(st.sym_table) + (code - st.sym_first) * fmt::kSymEntry);
}

int FIentry(uint16_t k) { return st.have_face && k < kLibraries ? st.lib[k] : -1; }

const char* FIpath(int entry) {
  return entry >= 0 && entry < st.ix.count ? EntryName(st.ix, entry) : nullptr;
}

uint16_t BUCKfind(uint16_t k, mhandle* bucket) { return LibraryBucket(k, bucket); }

uint16_t IXopen_file(int entry, mhandle bucket) {
  if (entry < 0 || entry >= st.ix.count) return kErrLibOpen;
  return OpenFile(st.ix, entry, bucket);
}

uint16_t LIBload_font(mhandle bucket, int entry) {
  if (entry < 0 || entry >= st.ix.count) return kErrLibOpen;
  return LoadFont(st.ix, entry, bucket);
}

uint16_t LIBmake_cd(mhandle bucket, uint16_t ch, CharParts* parts, uint16_t lib) {
  return MakeCd(bucket, ch, parts, lib);
}

bool IXbucket_open(mhandle bucket) { return MEMget16(bucket, bk::kOpen) != 0; }

uint16_t chwidth(uint16_t code) {
  CharParts parts;
  mhandle b;
  if (IXsetup_chr_def(code, &parts, &b)) return 0;
  return parts.escapement;
}

void buildpath(char* dest, uint32_t dest_size, const char* dir, const char* name) {
  if (dest_size == 0) return;
  int n;
  if (std::strchr(name, '\\')) {
    bool drive = name[0] && name[1] == ':';
    if (!drive && dir[0] && dir[1] == ':') n = std::snprintf(dest, dest_size, "%c:%s", dir[0], name);
    else n = std::snprintf(dest, dest_size, "%s", name);
  } else if (dir[0]) {
    size_t dl = std::strlen(dir);
    bool sep = dir[dl - 1] == '\\';
    n = std::snprintf(dest, dest_size, "%s%s%s", dir, sep ? "" : "\\", name);
  } else {
    n = std::snprintf(dest, dest_size, "%s", name);
  }
  if (n < 0 || uint32_t(n) >= dest_size) dest[0] = 0;  // too long: names nothing
}

}  // namespace cgif
