/*
 * Keeps each downloaded bitmap font in a DOS file of header, offset table and appended characters,
 * and serves the characters for printing. A font header starts a new file or reopens a matching
 * one; characters are scaled and appended, while their offsets stay in memory until CloseFont
 * writes the table. The font selected for printing is tracked apart from the open file, and
 * GetChar reopens it when the two differ. Headers and tables pass through a scratch buffer,
 * bitmaps through a second one. Failures set an exit code, and a current file that cannot be read
 * or written is deleted.
 */
#include "overlays/laser/fonts/soft_font.h"

#include <algorithm>
#include <cstring>

#include "overlays/laser/fonts/download.h"
#include "overlays/laser/fonts/records.h"
#include "overlays/laser/temp_files.h"

namespace lzr {

namespace {

using rec::Get32;
using rec::Put16;
using rec::Put32;

// Transfers use the first 1024 bytes, exactly the largest offset table. The search pattern then
// has 76 bytes up to the DTA, which ends at 1143, so a header read does not disturb a search in
// progress.
constexpr uint16_t kScratchBytes = 1200;
constexpr uint16_t kDtaAt = 1100;      // 43-byte DTA in the scratch buffer
constexpr uint16_t kPatternAt = 1024;  // "dir*.SFT" for find first
constexpr uint16_t kDtaName = 30;
constexpr size_t kMaxDirectory = 67;  // the path is dir + 8 + ".SFT" in 80 bytes
// One name from BuildName and seven from AltName, before a font falls back to a "~ID" name.
constexpr int kNameProbes = 8;
constexpr uint16_t kFeatureOtherOrientation = 0x8000;
constexpr uint16_t kWord7Format = 1, kWord7Code = 0xFFFF;

// Offset-table bytes of a layout, 0 for an unknown layout.
uint16_t TableBytes(uint8_t layout) {
  // Four bytes per code: 96, 192 or 256 codes.
  return layout == 0 ? 384 : layout == 1 ? 768 : layout == 2 ? 1024 : 0;
}
// Codes of table entry i of a layout.
uint8_t TableCode(uint8_t layout, uint16_t i) {
  if (layout == 2) return uint8_t(i);
  // Layout 1 skips codes 128 to 159: entry 95 is code 127 and entry 96 is code 160.
  return uint8_t(i < 96 ? 32 + i : 160 + (i - 96));
}

bool NameIs(const std::array<char, 16>& n, char c) {
  return std::all_of(n.begin(), n.end(), [c](char x) { return x == c; });
}

}  // namespace

// ---------------------------------------------------------------------------------------

SoftFont::SoftFont(Job& job, MotionIndex hmi) : job_(job), host_(job.host), hmi_(hmi) {
  scratch_ = host_.MemAlloc(kScratchBytes);
  Menu* m = job_.mnu;
  dir_ = m && !m->softfont_path.empty() ? m->softfont_path : m ? m->fonts_dir : std::string();
  // PathOf only joins the strings, so the separator has to be there already.
  if (!dir_.empty() && dir_.back() != '\\') dir_ += '\\';
  if (m && (m->flags & kMenuSoftFontA) && !scratch_.IsNull()) FindFonts();
}

SoftFont::~SoftFont() {
  // Closing comes first because it may still write the header and offset table through the scratch
  // buffer, which is therefore freed last.
  CloseFont();
  host_.MemFree(buffer_);
  // Oldest first, so that a shared file goes with the last entry naming it.
  while (!list_.empty()) DelFromList(list_.size() - 1);
  host_.MemFree(scratch_);
}

// Returns false so that a caller can return the call itself; in the int methods this becomes 0. A
// full disk has no DOS error code, so word 7 then keeps its earlier value.
bool SoftFont::Fail(uint16_t exit_code, uint16_t dos) {
  job_.SetExit(exit_code);
  if (exit_code != kExitSftFull) job_.fax[kFaxCode] = dos;
  if (job_.mnu) job_.mnu->current_file = path_;
  return false;
}

void SoftFont::FindFonts() {
  Machine& m = host_.machine();
  Memory& mem = host_.mem();
  Regs r;
  // DOS has a single current DTA, and find next continues from its contents. The old address is
  // put back after the search.
  r.ax = 0x2F00;  // keep the caller's DTA
  m.Int(0x21, r);
  FarPtr old_dta{r.es, r.bx};
  FarPtr dta = scratch_ + kDtaAt;
  r = Regs{};
  r.ax = 0x1A00;
  r.ds = dta.seg, r.dx = dta.off;
  m.Int(0x21, r);
  std::string pattern = dir_ + "*.SFT";
  // The strict comparison leaves one byte for the terminating zero. With a longer directory the
  // search is skipped and the list stays empty.
  if (pattern.size() < kDtaAt - kPatternAt && mem.WriteString(scratch_ + kPatternAt, pattern)) {
    r = Regs{};
    r.ax = 0x4E00, r.cx = 0;
    r.ds = scratch_.seg, r.dx = uint16_t(scratch_.off + kPatternAt);
    m.Int(0x21, r);
    while (!r.cf()) {
      std::string file = mem.ReadString(dta + kDtaName, 13);
      std::string name = file.substr(0, std::min(file.find('.'), size_t(8)));
      uint16_t h = 0, done = 0;
      // A failure here ends the search, but the fonts already listed stay.
      if (name.empty() || host_.Open(PathOf(name), 0, h) != 0) break;
      uint16_t e = host_.Read(h, scratch_, kFontHdrSize, done);
      uint8_t b[kFontHdrSize];
      mem.Read(scratch_, b);
      if (host_.Close(h) != 0 || e != 0 || done != kFontHdrSize) break;
      // Fonts found on disk share one id, so their attributes are what tells them apart.
      if (!AddToList(GetAttr(b + sfh::kAttr), name, kFoundId, kSftFound)) break;
      r = Regs{};
      r.ax = 0x4F00;
      m.Int(0x21, r);
    }
  }
  r = Regs{};
  r.ax = 0x1A00;
  r.ds = old_dta.seg, r.dx = old_dta.off;
  m.Int(0x21, r);
}

int SoftFont::AddToList(const PCLattr& a, const std::string& name, uint16_t id, uint8_t kind) {
  if (list_.size() >= kMaxSoftFonts) {
    job_.SetExit(kExitSftList);
    return 0;
  }
  // Searches run from the front, so the newest of several entries with one id or one set of
  // attributes wins. Inserting moves the other entries, so indexes and pointers into the list do
  // not survive this call.
  list_.insert(list_.begin(), Entry{id, name, kind, a});
  return 1;
}

// ----- file access of the current font

bool SoftFont::SeekTo(uint32_t pos, uint16_t fail_code) {
  uint32_t at = 0;
  uint16_t e = host_.Seek(uint16_t(handle_), int32_t(pos), SeekFrom::kStart, at);
  return e == 0 ? true : Fail(fail_code, e);
}

bool SoftFont::FarRead(FarPtr to, uint16_t n) {
  uint16_t done = 0;
  uint16_t e = host_.Read(uint16_t(handle_), to, n, done);
  // A short read is a failure too, with 0 as its DOS code.
  if (e != 0 || done != n) return Fail(kExitSftRead, e);
  return true;
}

bool SoftFont::FarWrite(FarPtr from, uint16_t n) {
  uint16_t done = 0;
  uint16_t e = host_.Write(uint16_t(handle_), from, n, done);
  if (e != 0) return Fail(kExitSftWrite, e);
  // DOS reports a full disk as a short count without an error.
  if (done != n) return Fail(kExitSftFull, 0);
  return true;
}

// Leaves the file positioned just after the n bytes; GetChar depends on this to read the bitmap
// that follows a character header.
bool SoftFont::ReadAt(uint32_t pos, uint8_t* to, uint16_t n) {
  if (!SeekTo(pos, kExitSftRead) || !FarRead(scratch_, n)) return false;
  return host_.mem().Read(scratch_, std::span<uint8_t>(to, n));
}

bool SoftFont::WriteAt(uint32_t pos, const uint8_t* from, uint16_t n) {
  host_.mem().Write(scratch_, std::span<const uint8_t>(from, n));
  return SeekTo(pos, kExitSftWrite) && FarWrite(scratch_, n);
}

// `pos` receives the old end of the file, where these bytes begin. The position is left behind
// them, so AddChar can write the bitmap next.
bool SoftFont::WriteEnd(uint32_t& pos, const uint8_t* from, uint16_t n) {
  uint16_t e = host_.Seek(uint16_t(handle_), 0, SeekFrom::kEnd, pos);
  if (e != 0) return Fail(kExitSftSeek, e);
  host_.mem().Write(scratch_, std::span<const uint8_t>(from, n));
  return FarWrite(scratch_, n);
}

int SoftFont::CreateFont(const std::string& name) {
  if (!CloseFont()) return 0;
  SetCurrentName(name);
  path_ = PathOf(name);
  uint16_t h = 0;
  // A "~ID" font goes at the end of the job whatever its kind.
  if (IsTmpName(name) && dir_.size() <= kMaxDirectory) NoteTemporary(host_, path_);
  // A path that is too long is reported as a DOS path error without calling DOS.
  uint16_t e = dir_.size() > kMaxDirectory ? kDosPathNotFound : host_.Create(path_, h);
  if (e != 0) {
    // An empty name keeps GetFont and TargetFont from taking this font for the open one.
    SetCurrentName("");
    return Fail(kExitSftCreate, e);
  }
  handle_ = h;
  return 1;
}

int SoftFont::OpenFont(const std::string& name) {
  if (!CloseFont()) return 0;
  SetCurrentName(name);
  path_ = PathOf(name);
  uint16_t h = 0;
  uint16_t e = dir_.size() > kMaxDirectory ? kDosPathNotFound : host_.Open(path_, 2, h);
  if (e != 0) {
    SetCurrentName("");
    return Fail(kExitSftOpen, e);
  }
  handle_ = h;
  // The code alone does not identify an image: without this, an 'A' left from the previous font
  // would pass for this font's 'A'.
  image_code_ = -1;
  uint8_t b[kFontHdrSize];
  if (!ReadAt(0, b, kFontHdrSize)) return RemoveBadFont(), 0;
  if (b[sfh::kFormat] != kSftFormat) {
    Fail(kExitSftGeneral, kWord7Format);
    return RemoveBadFont(), 0;
  }
  KMTfonthdr hdr = GetFontHdr(b);
  layout_ = hdr.layout;
  // Starting from the stored size lets AddChar only raise it.
  buffer_request_ = largest_ = hdr.buffer_request;
  if (!GetCharOffsets()) return RemoveBadFont(), 0;
  return 1;
}

int SoftFont::GetCharOffsets() {
  // Codes outside the layout keep 0, which means undefined.
  offsets_.fill(0);
  uint16_t n = TableBytes(layout_);
  if (n == 0) return Fail(kExitSftRead, 0);
  uint8_t b[1024];
  if (!ReadAt(kFontHdrSize, b, n)) return 0;
  for (uint16_t i = 0; i < n / 4; ++i) offsets_[TableCode(layout_, i)] = Get32(b + 4 * i);
  return 1;
}

int SoftFont::PutCharOffsets() {
  uint16_t n = TableBytes(layout_);
  if (n == 0) return Fail(kExitSftWrite, 0);
  uint8_t b[1024];
  for (uint16_t i = 0; i < n / 4; ++i) Put32(b + 4 * i, offsets_[TableCode(layout_, i)]);
  return WriteAt(kFontHdrSize, b, n);
}

int SoftFont::PutNewBufReq() {
  uint8_t b[kFontHdrSize];
  // Reads the header back first so that only the buffer request changes.
  if (!ReadAt(0, b, kFontHdrSize)) return 0;
  buffer_request_ = largest_;
  Put16(b + sfh::kBufReq, buffer_request_);
  return WriteAt(0, b, kFontHdrSize);
}

// Writes what is pending before it gives up the handle, so the offsets of added characters reach
// the disk only here. For a new font the request from the download is replaced by the largest
// scaled bitmap: with characters of 60 and 90 bytes the header gets 90. If a write fails, the file
// is deleted and 0 returned.
int SoftFont::CloseFont() {
  if (handle_ < 0) {
    SetCurrentName("");
    return 1;
  }
  if (flags_ & kNew) {
    if (!PutNewBufReq()) return RemoveBadFont(), 0;
    flags_ &= uint8_t(~kNew);
  }
  if (flags_ & kOffsetsChanged) {
    if (!PutCharOffsets()) return RemoveBadFont(), 0;
    if (largest_ > buffer_request_ && !PutNewBufReq()) return RemoveBadFont(), 0;
    flags_ &= uint8_t(~kOffsetsChanged);
  }
  host_.Close(uint16_t(handle_));
  handle_ = -1;
  SetCurrentName("");
  return 1;
}

void SoftFont::RemoveBadFont() {
  if (job_.mnu) job_.mnu->current_file = path_;
  if (handle_ >= 0) host_.Close(uint16_t(handle_));
  host_.Delete(path_);
  handle_ = -1;
  // The pending flags must go with the file, or they would apply to the next font opened.
  flags_ &= uint8_t(~(kNew | kOffsetsChanged));
  SetCurrentName("");
  selected_ = false;
  printing_.clear();
  image_code_ = -1;
}

// ----- downloads

int SoftFont::Probe(const std::string& name, const KMTfonthdr& want) {
  uint16_t h = 0, done = 0;
  uint16_t e = host_.Open(PathOf(name), 2, h);
  if (e == kDosFileNotFound || e == kDosPathNotFound) return 0;
  if (e != 0) return 2;  // there, but not ours to use
  e = host_.Read(h, scratch_, kFontHdrSize, done);
  host_.Close(h);
  uint8_t b[kFontHdrSize];
  host_.mem().Read(scratch_, b);
  if (e != 0 || done != kFontHdrSize || b[sfh::kFormat] != kSftFormat) return 2;
  KMTfonthdr got = GetFontHdr(b);
  // The buffer request is left out of the comparison because closing a font rewrites it.
  return got.name == want.name && got.layout == want.layout && got.attr == want.attr ? 1 : 2;
}

int SoftFont::AddFont(uint16_t id, const KMTfonthdr& header) {
  if (!usable()) {
    job_.SetExit(kExitSftList);
    return 0;
  }
  // CloseFont clears slot_, and the probe loop still needs the name.
  const std::string was_current = slot_;
  if (!CloseFont()) return 0;
  std::string name;
  bool reuse = false, tmp = false;
  for (int k = 0; k < kNameProbes && name.empty() && !tmp; ++k) {
    std::string n = k == 0 ? BuildName(header.attr) : AltName(header.attr, k);
    int p = Probe(n, header);
    if (p == 2) continue;  // another font's file
    if (p == 1 && (n == was_current || n == printing_)) {
      tmp = true;  // a second copy of the font just being built or printed with
    } else {
      name = n;
      reuse = p == 1;
    }
  }
  if (name.empty()) tmp = true;
  bool letter_t = job_.mnu && (job_.mnu->flags & kMenuSoftTemporary);
  // A name made up of only X or only blanks does not identify a font, so a new file for it gets a
  // temporary name.
  if (!reuse && (letter_t || NameIs(header.name, 'X') || NameIs(header.name, ' '))) tmp = true;
  if (tmp) {
    name = BuildTmpName(id);
    reuse = false;
    // An older font of this id holds that file: the new header replaces it.
    for (size_t i = list_.size(); i-- > 0;)
      if (list_[i].name == name) DelFromList(i);
  }
  if (reuse) {
    // A file made earlier in this job keeps that font's kind, so it goes when they both go.
    uint8_t kind = kSftExisted;
    for (const Entry& e : list_)
      if (e.name == name) kind = e.kind;
    if (!AddToList(header.attr, name, id, kind)) return 0;
    return OpenFont(name) ? 2 : 0;
  }
  if (!AddToList(header.attr, name, id, kSftTemporary)) return 0;
  // CreateFont calls CloseFont, but no file is open at this point, so that call returns early and
  // leaves kNew set.
  flags_ |= kNew;
  if (!CreateFont(name)) {
    flags_ &= uint8_t(~kNew);
    return 0;
  }
  largest_ = 0;
  buffer_request_ = header.buffer_request;
  layout_ = header.layout;
  offsets_.fill(0);
  image_code_ = -1;
  uint8_t b[kFontHdrSize];
  PutFontHdr(b, header);
  // Writing the empty table now reserves its place, and characters are appended behind it. In
  // layout 0 the first one lands at 36 + 384 = 420, so a real offset is never 0.
  if (!WriteAt(0, b, kFontHdrSize) || !PutCharOffsets()) return RemoveBadFont(), 0;
  return 2;
}

// The buffer only grows, and growing loses its contents. A first request for 300 bytes allocates
// 512, which a later one for 500 reuses. On failure the size becomes 0 and the exit code is set.
void SoftFont::GetCharBitmapBuffer(uint16_t size) {
  size = std::max(size, kMinBitmapBuffer);
  if (size <= buffer_size_) return;
  host_.MemFree(buffer_);
  buffer_ = host_.MemAlloc(size);
  buffer_size_ = buffer_.IsNull() ? 0 : size;
  BufferWritten();
  if (buffer_.IsNull()) job_.SetExit(kExitSftBuffer);
}

bool SoftFont::WriteBuffer(std::span<const uint8_t> bits) {
  if (bits.size() > buffer_size_) return false;
  BufferWritten();
  return host_.mem().Write(buffer_, bits);
}

int SoftFont::AddChar(uint8_t code, KMTcharhdr h) {
  if (handle_ < 0) return 1;
  uint32_t size300 = uint32_t(h.bytes_per_row) * h.rows;
  if (size300 > buffer_size_) return 1;  // the caller never filled it
  std::vector<uint8_t> bits(size300);
  Memory& mem = host_.mem();
  mem.Read(buffer_, bits);
  // Scaling never enlarges the bitmap: 3 bytes by 30 rows, 90 bytes, become 3 by 20, 60 bytes. The
  // result therefore fits the same buffer and a 16-bit size.
  ScaleChar(bits, h);
  uint16_t size = uint16_t(h.bytes_per_row * h.rows);
  mem.Write(buffer_, std::span<const uint8_t>(bits.data(), size));
  BufferWritten();
  if (offsets_[code] != 0) return 1;
  h.code = code;
  uint8_t b[kCharHdrSize];
  PutCharHdr(b, h);
  uint32_t pos = 0;
  if (!WriteEnd(pos, b, kCharHdrSize) || (size && !FarWrite(buffer_, size)))
    return RemoveBadFont(), 0;
  // Set only after header and bitmap are both written, so the table never points at an incomplete
  // character.
  offsets_[code] = pos;
  largest_ = std::max(largest_, size);
  flags_ |= kOffsetsChanged;
  return 1;
}

// ----- selection and printing

int SoftFont::GetFont(uint16_t id, PCLfont& req) {
  flags_ &= uint8_t(~kOtherOrient);
  const Entry* found = nullptr;
  int16_t u = 180;
  if (id == kByAttributes) {
    uint32_t p = 0;
    if (req.pitch.amount > 0) {
      // Characters per inch become quarter dots, rounded: 10 over 1 gives 21600, and 21600 / 180 =
      // 120.
      uint32_t x = uint32_t(216000 * int64_t(req.pitch.unit) / req.pitch.amount);
      p = x / 180 + (x % 180 >= 90 ? 1 : 0);
    }
    // Points become quarter dots: 12 points give 12 x 1200 / 72 = 200.
    int32_t x = int32_t(int64_t(req.height.amount) * 1200 / 72);
    int32_t hu = std::max<int16_t>(req.height.unit, 1);
    int32_t h = x / hu;
    if (hu > 1 && x % hu >= (hu + 1) / 2) ++h;
    // Either value of the pair brings in the other, and the request itself is changed.
    if (req.symbol_set == 15 || req.typeface == 104) req.symbol_set = 15, req.typeface = 104;
    if (req.symbol_set == 47 || req.typeface == 110) req.symbol_set = 47, req.typeface = 110;
    for (const Entry& e : list_) {
      const PCLattr& a = e.attr;
      bool same_weight = (a.weight == 0 && req.weight == 0) || (a.weight > 0 && req.weight > 0) ||
                         (a.weight < 0 && req.weight < 0);
      // Height and pitch may differ by one dot, 4 quarter dots: a font of height 200 accepts 196
      // to 204. Weights need only agree in sign, and pitch counts only for fixed spacing.
      uint16_t lo = uint16_t(a.height - 4), hi = uint16_t(a.height + 4);
      bool height_ok = lo <= uint16_t(h) && uint16_t(h) <= hi;
      uint16_t plo = uint16_t(a.pitch - 4), phi = uint16_t(a.pitch + 4);
      bool pitch_ok = req.spacing != 0 || (plo <= uint16_t(p) && uint16_t(p) <= phi);
      if (a.orientation == req.orientation && a.symbol_set == req.symbol_set &&
          a.spacing == req.spacing && a.style == req.style && a.typeface == req.typeface &&
          same_weight && height_ok && pitch_ok) {
        found = &e;
        break;
      }
    }
    u = int16_t(std::max<int16_t>(req.height.unit, 1));
  } else {
    for (const Entry& e : list_)
      if (e.id == id) {
        found = &e;
        break;
      }
    if (found) {
      const PCLattr& a = found->attr;
      // A different orientation does not prevent selection by id; it is only noted for the next
      // GetChar.
      if (a.orientation != req.orientation) flags_ |= kOtherOrient;
      req.spacing = a.spacing;
      req.style = uint8_t(a.style);
      req.weight = int8_t(a.weight);
      req.symbol_set = a.symbol_set;
      req.typeface = a.typeface;
      // The request takes over the font's own values: pitch 120 becomes 1800/180, or 10 per inch,
      // and height 200 becomes 2160/180, or 12 points.
      req.pitch = {a.pitch ? int32_t(216000 / a.pitch) : 0, 180};
      req.height = {int32_t(uint32_t(a.height) * 180 * 72 / 1200), 180};
    }
  }
  if (!found) {
    selected_ = false;
    printing_.clear();
    return 1;
  }
  Entry chosen = *found;
  if (chosen.name != slot_ && !OpenFont(chosen.name)) return 0;
  Value hmi;
  if (req.spacing == 0) {
    // The advance is in 1/200 inch over the denominator u: for 1800/180 per inch and u = 180 it is
    // 3600/180, or 20 dots.
    int32_t amount = req.pitch.amount > 0
                         ? int32_t(int64_t(u) * 200 * req.pitch.unit / req.pitch.amount)
                         : 0;
    hmi = {amount, u};
    flags_ &= uint8_t(~kProportional);
  } else {
    hmi = {int32_t(int64_t(u) * 200 * chosen.attr.pitch / 1200), u};
    flags_ |= kProportional;
  }
  // A zero advance leaves the motion index as it was.
  if (hmi.amount > 0) hmi_.Set(hmi);
  selected_ = true;
  printing_ = chosen.name;
  return 2;
}

int SoftFont::TargetFont(uint16_t id) {
  for (const Entry& e : list_)
    if (e.id == id) {
      // Returning here keeps the open font's pending changes and its kNew state; opening it again
      // would write them out first.
      if (e.name == slot_ && handle_ >= 0) return 2;
      std::string name = e.name;
      return OpenFont(name) ? 2 : 0;
    }
  return 1;
}

int SoftFont::GetChar(uint8_t code, PCLchar& out) {
  if (flags_ & kOtherOrient) {
    job_.features |= kFeatureOtherOrientation;
    // Cleared once reported, so the feature bit is raised once per selection.
    flags_ &= uint8_t(~kOtherOrient);
  }
  out = PCLchar{};
  out.code = code;
  // A download into another id may have made a different file current since the selection.
  if (selected_ && printing_ != slot_) {
    std::string name = printing_;
    if (!OpenFont(name)) return 0;
  }
  if (offsets_[code] == 0 || handle_ < 0) {
    // An undefined code still advances by the motion index, but has no bitmap.
    out.escapement = hmi_.Get();
    return 1;
  }
  uint8_t b[kCharHdrSize];
  if (!ReadAt(offsets_[code], b, kCharHdrSize)) return RemoveBadFont(), 0;
  KMTcharhdr h = GetCharHdr(b);
  // The header repeats the code, which exposes an offset that points at the wrong place.
  if (h.code != code) {
    Fail(kExitSftGeneral, kWord7Code);
    return RemoveBadFont(), 0;
  }
  uint16_t size = uint16_t(h.bytes_per_row * h.rows);
  if (size > buffer_size_) {
    // Asking for the font's largest bitmap at once avoids growing again for later characters.
    // Growing also resets image_code_, so the bitmap is read below.
    GetCharBitmapBuffer(std::max(size, buffer_request_));
    if (buffer_.IsNull()) return 0;
  }
  if (image_code_ != code) {
    // Continues where ReadAt stopped, directly behind the character header.
    if (size && !FarRead(buffer_, size)) return RemoveBadFont(), 0;
    BufferWritten();
    image_code_ = code;
  }
  out.width_bytes = h.bytes_per_row;
  out.height = h.rows;
  out.left = h.left;
  out.top = h.top;
  // The stored escapement is in quarter dots at 200 dpi: a downloaded 120 was scaled to 80, and 80
  // x 45 / 180 is 20 dots.
  out.escapement = (flags_ & kProportional) ? Value{int32_t(h.escapement) * 45, 180} : hmi_.Get();
  out.bitmap = buffer_;
  return 1;
}

// ----- font control

bool SoftFont::Erasable(const Entry& e) const {
  bool letter_p = job_.mnu && (job_.mnu->flags & kMenuSoftPermanent);
  // A reused file that was there before carries the kSftExisted bit, so its kind does not equal
  // kSftTemporary and the file stays.
  return IsTmpName(e.name) || (e.kind == kSftTemporary && !letter_p);
}

void SoftFont::ChgFont(uint16_t id, uint8_t kind) {
  for (Entry& e : list_)
    if (e.id == id) {
      // The kSftExisted bit survives the change: 0x80 made permanent becomes 0x81.
      e.kind = uint8_t((e.kind & kSftExisted) | (kind & 0x7F));
      return;
    }
}

void SoftFont::DelFont(uint16_t id) {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i].id == id) return DelFromList(i);
}

void SoftFont::DelFonts(uint8_t kind) {
  // Kind 0 removes temporary fonts, 1 permanent ones as well, and 2 also those found on disk.
  // Counting down keeps the remaining indexes valid while entries are erased.
  for (size_t i = list_.size(); i-- > 0;)
    if ((list_[i].kind & 0x7F) <= kind) DelFromList(i);
}

void SoftFont::DelFromList(size_t i) {
  // Copied because the entry is gone after the erase, while its name and kind are still needed.
  Entry e = list_[i];
  list_.erase(list_.begin() + std::ptrdiff_t(i));
  if (e.name == printing_) selected_ = false, printing_.clear();
  // Fonts of one identity share a file: it goes with the last entry that names it.
  bool shared = std::any_of(list_.begin(), list_.end(),
                            [&](const Entry& o) { return o.name == e.name; });
  if (!shared && Erasable(e)) EraseTmpSft(e.name);
}

void SoftFont::EraseTmpSft(const std::string& name) {
  // Closes whichever font is open, even another one; GetChar reopens the printing font when it
  // needs it.
  CloseFont();
  SetCurrentName(name);
  path_ = PathOf(name);
  host_.Delete(path_);
  SetCurrentName("");
}

// ----- downloads as the interpreter hands them over

int DownloadFontHeader(SoftFont& sft, uint16_t id, std::span<const uint8_t> data) {
  KMTfonthdr h;
  if (!ParseFontHeader(data, h)) {
    sft.DeSelect();
    return 1;
  }
  return sft.AddFont(id, h);
}

int DownloadCharacter(SoftFont& sft, uint16_t id, uint8_t code, std::span<const uint8_t> data) {
  int target = sft.TargetFont(id);
  if (target != 2) return target;
  // Checked before decoding, so the first definition of a code stays.
  if (sft.defined(code)) return 1;
  KMTcharhdr h;
  std::vector<uint8_t> bits;
  if (!DecodeCharacter(data, h, bits)) return 1;
  // The buffer must be large enough before WriteBuffer fills it, and AddChar then takes the bitmap
  // from there.
  sft.GetCharBitmapBuffer(uint16_t(std::max<size_t>(bits.size(), sft.buffer_request())));
  if (sft.bitmap_buffer().IsNull()) return 0;
  if (!sft.WriteBuffer(bits)) return 0;
  return sft.AddChar(code, h);
}

}  // namespace lzr
