/*
 * Supplies characters from the scalable typefaces through the cgif scaler. Construction reads the
 * typeface index, funds the scaler's pools and lists each face with its posture, weight, family
 * and spacing. GetFont then picks a face and size for a PCL request and sets the motion index,
 * after which GetChar renders single characters at that setting. The scaler reads its files
 * through static functions and a shared Host pointer, so one Font at a time can be in use.
 * Failures go through Error, which turns status_ into the job's exit code.
 */
#include "overlays/laser/fonts/font.h"

#include <algorithm>
#include <cstring>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/fonts/records.h"

namespace lzr {

namespace {

using rec::Get16;
using rec::Get32;

constexpr uint16_t kKeyClass = 110;
constexpr size_t kClassBytes = 16;
constexpr uint16_t kBounceBytes = 1024;
constexpr uint16_t kMaxCharSize = 512;
constexpr uint16_t kDefaultSize = 96;  // 12 points in eighths

// The scaler's files, through the Host's DOS calls. One Font exists at a time.
Host* g_host = nullptr;
// Host reads land in this arena block first and are then copied to the scaler's own buffer.
FarPtr g_bounce;

int DosOpen(const char* path) {
  uint16_t h = 0;
  return g_host && g_host->Open(path, 0, h) == 0 ? h : -1;
}
// Leaves the file at its start, whatever its position was before.
int32_t DosSize(int fd) {
  uint32_t end = 0, at = 0;
  if (g_host->Seek(uint16_t(fd), 0, SeekFrom::kEnd, end) != 0) return -1;
  g_host->Seek(uint16_t(fd), 0, SeekFrom::kStart, at);
  return int32_t(end);
}
bool DosSeek(int fd, uint32_t pos) {
  uint32_t at = 0;
  return g_host->Seek(uint16_t(fd), int32_t(pos), SeekFrom::kStart, at) == 0 && at == pos;
}
// Reads in pieces of at most 1024 bytes: 2500 go as 1024, 1024 and 452. A short piece means the
// end of the file and returns what was got; an error returns -1 even after good pieces.
int32_t DosRead(int fd, uint8_t* buf, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    uint16_t want = uint16_t(std::min<uint32_t>(n - got, kBounceBytes)), done = 0;
    if (g_host->Read(uint16_t(fd), g_bounce, want, done) != 0) return -1;
    g_host->mem().Read(g_bounce, std::span<uint8_t>(buf + got, done));
    got += done;
    if (done < want) break;
  }
  return int32_t(got);
}
void DosClose(int fd) { g_host->Close(uint16_t(fd)); }
constexpr cgif::FileOps kDosFiles = {DosOpen, DosSize, DosSeek, DosRead, DosClose};

// A character that is not a digit counts as 0, so "1A" gives 10.
uint32_t Digits(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : 0);
  return v;
}

// Sixteenths to the nearest whole, halves upward: 24 gives 2 and -24 gives -1.
int32_t FloorSixteenth(int32_t v) { return (v + 8) >> 4; }

}  // namespace

Font::Font(Job& job, MotionIndex hmi) : job_(job), host_(job.host), hmi_(hmi) {
  Setup();
  Start();
}

void Font::Start() {
  Menu* m = job_.mnu;
  std::string dir = m && !m->typeface_path.empty() ? m->typeface_path : kDfltFntPath;
  if (dir.back() != '\\') dir += '\\';
  uint16_t dsc = 0;
  if ((dos_error_ = host_.Open(dir + kDscFile, 0, dsc)) != 0) {
    status_ = kFontNoIndex;
    return;
  }
  uint32_t length = 0, at = 0;
  host_.Seek(dsc, 0, SeekFrom::kEnd, length);
  host_.Seek(dsc, 0, SeekFrom::kStart, at);
  // An incomplete record at the end of the index is left out by the division.
  const uint32_t records = length / kDscRecordSize;

  PoolSizes kb = SharePools(host_.MemAvail() / 1024, m ? std::min<uint16_t>(m->cache_kb, kMaxPoolKb) : 0,
                            m ? std::min<uint16_t>(m->buffer_kb, kMaxPoolKb) : 0);
  bounce_ = host_.MemAlloc(kBounceBytes);
  // These blocks take the pools' share of the arena and are not written to; the bytes the scaler
  // works in are the vectors below. All three must be had, and the destructor frees whatever was
  // taken.
  for (uint32_t bytes : {uint32_t(kb.cache_kb) * 1024, uint32_t(kb.buffer_kb) * 1024,
                         uint32_t(kWorkBufferBytes)}) {
    FarPtr p = bytes ? host_.MemAlloc(uint16_t(std::min<uint32_t>(bytes, 0xFFFF))) : FarPtr{};
    if (p.IsNull()) break;
    reserve_.push_back(p);
  }
  if (bounce_.IsNull() || reserve_.size() != 3) {
    status_ = kFontNoMemory;
    host_.Close(dsc);
    return;
  }
  cache_pool_.assign(size_t(kb.cache_kb) * 1024, 0);
  buffer_pool_.assign(size_t(kb.buffer_kb) * 1024, 0);
  work_.assign(kWorkBufferBytes, 0);
  g_host = &host_;
  g_bounce = bounce_;
  cgif::IXset_file_ops(&kDosFiles);

  cgif::CgifConfig cfg;
  cfg.max_char_size = kMaxCharSize;
  cfg.row_alignment = 1;
  cfg.cc_buf = work_.data();
  cfg.cc_size = kWorkBufferBytes;
  uint8_t files = m ? m->open_limit : 0;
  // 0 means no setting and gives 8; a setting of 1 is raised to 2.
  cfg.max_open_files = files == 0 ? 8 : std::max<uint8_t>(files, 2);
  std::string lib = dir.substr(0, dir.size() - 1);  // the scaler adds its own backslash
  std::strncpy(cfg.bulletPath, lib.c_str(), sizeof cfg.bulletPath - 1);
  std::strncpy(cfg.typePath, lib.c_str(), sizeof cfg.typePath - 1);
  // Each step runs only if the one before returned 0, so status_ holds the first failure.
  uint16_t slot = 0;
  // The scaler's pool 0 is its character cache, pool 1 its buffers.
  (status_ = cgif::CGIFinit()) || (status_ = cgif::CGIFconfig(&cfg)) ||
      (status_ = cgif::CGIFfund(cgif::kCharPool, cache_pool_.data(), uint32_t(cache_pool_.size()), &slot)) ||
      (status_ = cgif::CGIFfund(cgif::kBufPool, buffer_pool_.data(), uint32_t(buffer_pool_.size()), &slot)) ||
      (status_ = cgif::CGIFenter());
  // GetFont and GetChar refuse to work without this, and the destructor leaves the scaler only
  // when it is set.
  if (status_ == 0) entered_ = true;

  for (uint32_t k = 0; k < records && status_ == 0; ++k) {
    uint16_t done = 0;
    uint8_t rec[kDscRecordSize];
    uint16_t e = host_.Read(dsc, bounce_, kDscRecordSize, done);
    if (e != 0 || done != kDscRecordSize) {
      status_ = kFontNoIndex, dos_error_ = e;
      break;
    }
    host_.mem().Read(bounce_, rec);
    TypefaceEntry t;
    t.typeface = int32_t(Get32(rec));
    uint8_t ctx[cgif::kFontContextSize];
    BuildContext(ctx, t.typeface);
    if ((status_ = cgif::CGIFfont(ctx)) != 0) break;
    uint8_t cls[kClassBytes] = {};
    uint16_t size = 0;
    if ((status_ = cgif::CGIFsegments(t.typeface, kKeyClass, &size, cls, kClassBytes)) != 0) break;
    t.flag = Get16(cls);
    // The class string has fixed columns after its two-byte flag: posture, two digits of weight,
    // five of family and one of spacing. Weight is stored 8 too high to avoid a sign, so "11" is 3
    // and "05" is -3.
    t.posture = uint8_t(Digits(cls + 2, 1));
    t.weight = int8_t(int32_t(Digits(cls + 3, 2)) - 8);
    t.family = uint16_t(Digits(cls + 5, 5));
    t.spacing = uint8_t(Digits(cls + 10, 1));
    list_.push_back(t);
    // kTfMono wins wherever it stands in the index; kTfSerif holds the place until then. With
    // neither, the first face listed becomes the default.
    if (t.flag == 1 && t.typeface == kTfMono && default_typeface_ != kTfMono)
      default_typeface_ = kTfMono;
    else if (t.flag == 1 && t.typeface == kTfSerif && default_typeface_ != kTfMono)
      default_typeface_ = kTfSerif;
  }
  if (default_typeface_ == 0 && !list_.empty()) default_typeface_ = list_.front().typeface;
  host_.Close(dsc);
}

Font::~Font() {
  if (entered_) cgif::CGIFexit();
  // The file functions use g_host, so they are detached together with it, after the scaler has
  // been left.
  if (g_host == &host_) {
    cgif::IXset_file_ops(nullptr);
    g_host = nullptr;
  }
  for (FarPtr p : reserve_) host_.MemFree(p);
  host_.MemFree(bounce_);
  host_.MemFree(glyph_);
}

// Must run before Start, which builds a context from these members for each typeface it lists.
void Font::Setup() {
  size_ = set_size_ = kDefaultSize;
  orientation_ = 0;
  ctx_bold_ = ctx_italic_ = false;
  symbol_set_ = ScalerSymbolSet(kRoman8);
}

void Font::BuildContext(uint8_t* c, int32_t typeface) const {
  lzr::BuildContext(c, {typeface, size_, set_size_, symbol_set_, orientation_, ctx_bold_, ctx_italic_});
}

bool Font::InList(int32_t tf) const {
  return std::any_of(list_.begin(), list_.end(),
                     [tf](const TypefaceEntry& t) { return t.typeface == tf; });
}

// Families also match on the low byte alone: a request for 4101 (0x1005) takes a face of family 5.
// The first match in index order wins, and 0 means none.
int32_t Font::Match(uint8_t posture, int8_t weight, uint16_t family) const {
  for (const TypefaceEntry& t : list_)
    if (t.posture == posture && t.weight == weight &&
        (t.family == family || (t.family & 0xFF) == (family & 0xFF)))
      return t.typeface;
  return 0;
}

int Font::GetFont(const PCLfont& req) {
  if (!entered_) return Error();
  // Posture is the low two bits of the PCL style; the rest is width and structure.
  uint8_t posture = req.style & 3;
  int8_t weight = req.weight;
  uint16_t family = req.typeface;
  const bool bold = req.weight > 0, italic = posture != 0;
  bool substituted = false, condensed = false;
  int32_t tf = Match(posture, weight, family);
  // Each pass gives up one wish and tries again: posture, then weight, then family. Posture 2,
  // weight 1, family 4 goes on to 1/1/4, 1/3/4 and 1/3/52. The substituted flag lets the family
  // change once, so the loop ends.
  while (tf == 0) {
    if (posture > 1) {
      posture = 1;
    } else if (weight != 0 && weight != 3) {
      weight = bold ? 3 : 0;
    } else if (!substituted && (family == 11 || family == 4 || family == 0)) {
      substituted = true;
      condensed = family == 0;
      family = family == 4 ? 52 : 6;
    } else {
      break;
    }
    tf = Match(posture, weight, family);
  }
  ctx_bold_ = ctx_italic_ = false;
  // No face has the wanted attributes, so one is chosen by family or spacing, and bold and italic
  // are passed on in the context instead.
  if (tf == 0) {
    tf = family == 6 ? kTfFamily6 : family == 8 ? kTfFamily8 : family == 3 ? kTfMono
         : (req.spacing != 0 || family > 255) ? kTfSerif : default_typeface_;
    ctx_bold_ = bold;
    ctx_italic_ = italic;
  }
  if (!InList(tf)) tf = family == 1 && InList(kTfFamily1) ? kTfFamily1 : default_typeface_;
  matched_ = tf;
  const TypefaceEntry* face = nullptr;
  for (const TypefaceEntry& t : list_)
    if (t.typeface == tf) face = &t;

  // A fixed-pitch face is sized by the pitch, as PCL does: 10 per inch is 12 points.
  int64_t eighths;
  // Sizes are in eighths of a point, rounded by adding half the divisor: 12 per inch gives (1920 +
  // 12) / 24 = 80, or 10 points. A height of 7.5, as {75, 10}, gives 60.
  if (req.spacing == 0 && face && face->spacing == 0 && req.pitch.amount > 0)
    eighths = (int64_t(960) * 2 * req.pitch.unit + req.pitch.amount) / (2 * int64_t(req.pitch.amount));
  else
    eighths = (int64_t(req.height.amount) * 16 + std::max<int16_t>(req.height.unit, 1)) /
              (2 * int64_t(std::max<int16_t>(req.height.unit, 1)));
  size_ = eighths <= 0 ? kDefaultSize : uint16_t(std::min<int64_t>(eighths, 0xFFFF));
  set_size_ = size_;
  // Only the set width changes, not the height: 96 becomes 87, or 105 when the orientation is odd.
  if (condensed) set_size_ = uint16_t((req.orientation & 1) ? size_ * 68 / 62 : size_ * 62 / 68);
  // A value above 3 keeps the orientation of the font before.
  if (req.orientation <= 3) orientation_ = req.orientation;
  symbol_set_ = ScalerSymbolSet(req.symbol_set);

  uint8_t ctx[cgif::kFontContextSize];
  BuildContext(ctx, tf);
  if ((status_ = cgif::CGIFfont(ctx)) != 0) return Error();
  // A proportional font moves by the width of its space. A fixed one moves by its pitch: 10 per
  // inch is 3600 / 180 = 20.
  if (req.spacing != 0) {
    uint16_t w = 0;
    if ((status_ = cgif::CGIFwidth(' ', 1, 2, &w)) != 0) return Error();
    hmi_.Set(CvtEscapement(w, size_));
  } else if (req.pitch.amount > 0) {
    hmi_.Set({int32_t(int64_t(36000) * req.pitch.unit / req.pitch.amount), 180});
  }
  return 1;
}

int Font::GetChar(uint8_t code, PCLchar& out, const Value* escapement) {
  out = PCLchar{};
  out.code = code;
  if (!entered_) return Error();
  uint16_t wv = 0;
  if (escapement && escapement->unit > 0 && size_ > 0) {
    // Turns the caller's escapement into a width relative to the size, rounded: 20 at size 96
    // gives 5292. Without an escapement wv stays 0.
    int64_t den = int64_t(escapement->unit) * size_;
    int64_t v = (int64_t(escapement->amount) * 25400 * 2 + den) / (2 * den);
    wv = uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF));
  }
  uint8_t* r = nullptr;
  status_ = cgif::CGIFchar(code, &r, wv);
  if (status_ == 0) {
    uint16_t row = Get16(r + cgif::chr::kRowBytes), rows = Get16(r + cgif::chr::kRows);
    uint32_t bytes = uint32_t(row) * rows;
    if (bytes > 0xFFFF) return status_ = kFontNoMemory, Error();
    // The block is reused and grows when a glyph needs more. out.bitmap points into it, so the
    // next GetChar may overwrite or free it.
    if (bytes > glyph_size_) {
      host_.MemFree(glyph_);
      glyph_ = host_.MemAlloc(uint16_t(bytes));
      glyph_size_ = glyph_.IsNull() ? 0 : uint16_t(bytes);
      if (glyph_.IsNull()) return dos_error_ = 0, status_ = kFontNoMemory, Error();
    }
    host_.mem().Write(glyph_, std::span<const uint8_t>(r + cgif::chr::kBits, bytes));
    out.width_bytes = row;
    out.height = rows;
    out.left = int16_t(FloorSixteenth(int32_t(Get32(r + cgif::chr::kLeft))));
    out.top = int16_t(FloorSixteenth(int32_t(Get32(r + cgif::chr::kTop))));
    out.bitmap = glyph_;
    out.escapement = escapement ? *escapement : CvtEscapement(Get16(r + cgif::chr::kEscapement), size_);
    return 1;
  }
  // These statuses do not end the job: the character comes back without a bitmap but still moves
  // the position, by the motion index or, for 701, by its own width.
  switch (status_) {
    case 61: case 64: case 69: case 607:
      out.escapement = hmi_.Get();
      return 1;
    case 701: {
      uint16_t w = 0;
      if ((status_ = cgif::CGIFwidth(code, 1, 2, &w)) != 0) return Error();
      out.escapement = CvtEscapement(w, size_);
      return 1;
    }
    default:
      return Error();
  }
}

int Font::Error() {
  uint16_t s = status_;
  uint16_t code = 20;
  if (s == kFontNoMemory) code = 21;
  else if (s == kFontNoIndex || (s >= 3 && s <= 7)) code = 22;
  else if (s == 65 || s == 66) code = 23;
  else if (s == 68 || s == 602) code = 24;
  else if (s == 32 || s == 63 || s == 600 || s == 613) code = 25;
  // Statuses from kFontNoMemory up are this class's own and pass on the DOS error; lower ones pass
  // the scaler's status. The 0 returned lets callers write `return Error()`.
  job_.SetExit(code, s >= kFontNoMemory ? dos_error_ : s);
  return 0;
}

}  // namespace lzr
