/*
 * Opens the width-table file, keeps its headers in memory and loads the widths of one table at a
 * time when a request matches it. The constructor reads the headers and leaves the file open,
 * GetWidthTable picks a table and sets the motion index, and GetCharWidth then answers from the
 * loaded widths. File reads pass through a block in simulated memory before they reach the C++
 * buffers. If opening the file or reading its headers fails, active_ stays false and requests get
 * 1.
 */
#include "overlays/laser/fonts/width_table.h"

#include <algorithm>
#include <vector>

#include "overlays/laser/fonts/records.h"

namespace lzr {

namespace {
using rec::Get16;
using rec::Get32;
constexpr uint16_t kScratchBytes = 256;
constexpr uint16_t kHalf = 96;
}  // namespace

WidthTable::WidthTable(Job& job, MotionIndex hmi) : job_(job), host_(job.host), hmi_(hmi) {
  scratch_ = host_.MemAlloc(kScratchBytes);
  Menu* m = job_.mnu;
  if (!m || scratch_.IsNull()) return;
  bool named = !m->width_file.empty();
  std::string name = named ? m->width_file : m->base_name + ".WID";
  // A bare name lives in the fonts directory, beside the typefaces.
  std::string path = name.find_first_of("\\:") == std::string::npos ? m->fonts_dir + name : name;
  uint16_t h = 0;
  if (host_.Open(path, 0, h) != 0) {
    // Only a file the menu names must exist; the default name may be missing without an error.
    if (named) {
      job_.SetExit(kExitWidMissing);
      m->current_file = path;
    }
    return;
  }
  handle_ = h;
  uint8_t b[kWidFileHdrSize];
  if (!Read(0, b, kWidFileHdrSize)) return;
  if (Get16(b) != kWidVersion) {
    job_.SetExit(kExitWidVersion, 1);
    return;
  }
  uint16_t n = Get16(b + 2);
  if (n > kMaxWidthTables) {
    job_.SetExit(kExitWidMemory, 0);
    return;
  }
  // The headers in one read into a block that takes them all (each DOS call costs time);
  // without room for that block, a scratch buffer at a time.
  const uint16_t bytes = uint16_t(n * kWidthHdrSize);
  if (FarPtr all = n > 0 ? host_.MemAlloc(bytes) : FarPtr{}; !all.IsNull()) {
    std::vector<uint8_t> t(bytes);
    // No seek: the 20 bytes just read left the file at the first table header. The block is freed
    // before the result is tested, so a failed read does not keep it.
    bool ok = ReadVia(all, kWidFileHdrSize, t.data(), bytes, false);
    host_.MemFree(all);
    if (!ok) return;
    for (uint16_t i = 0; i < n; ++i) headers_.push_back(GetWidthHdr(t.data() + i * kWidthHdrSize));
    active_ = true;
    return;
  }
  // 256 / 20 = 12 headers per read, so 30 tables take reads of 12, 12 and 6.
  constexpr uint16_t kPerRead = kScratchBytes / kWidthHdrSize;
  for (uint16_t k = 0; k < n; k = uint16_t(k + kPerRead)) {
    uint8_t t[kPerRead * kWidthHdrSize];
    uint16_t count = std::min<uint16_t>(kPerRead, uint16_t(n - k));
    if (!Read(kWidFileHdrSize + uint32_t(k) * kWidthHdrSize, t, uint16_t(count * kWidthHdrSize),
              k == 0))
      return;
    for (uint16_t i = 0; i < count; ++i) headers_.push_back(GetWidthHdr(t + i * kWidthHdrSize));
  }
  active_ = true;
}

WidthTable::~WidthTable() {
  if (handle_ >= 0) host_.Close(uint16_t(handle_));
  host_.MemFree(scratch_);
}

bool WidthTable::ReadVia(FarPtr buffer, uint32_t pos, uint8_t* to, uint16_t n, bool seek) {
  uint32_t at = 0;
  uint16_t done = 0;
  uint16_t e = seek ? host_.Seek(uint16_t(handle_), int32_t(pos), SeekFrom::kStart, at) : 0;
  if (e == 0) e = host_.Read(uint16_t(handle_), buffer, n, done);
  if (e != 0 || done != n) {
    job_.SetExit(kExitWidRead, e);
    return false;
  }
  return host_.mem().Read(buffer, std::span<uint8_t>(to, n));
}

int WidthTable::ReadTable(size_t k) {
  // Cleared first, so a failed read leaves no table marked as loaded and the next request tries
  // again.
  widths_.fill(0);
  current_ = -1;
  const KMTwidthhdr& t = headers_[k];
  bool ok = true;
  switch (t.layout & 3) {
    case 0:
      ok = Read(t.offset, &widths_[32], kHalf);
      break;
    case 1:
      ok = Read(t.offset, &widths_[32], kHalf) && Read(t.offset + kHalf, &widths_[160], kHalf);
      break;
    default:
      ok = Read(t.offset, widths_.data(), 256);
      break;
  }
  if (!ok) return 0;
  current_ = int32_t(k);
  return 1;
}

int WidthTable::GetWidthTable(const PCLfont& req) {
  // A font the tables do not serve must not keep the widths of the last one.
  if (!active_ || req.spacing == 0 || req.typeface >= 256) return found_ = false, 1;
  uint16_t symbol_set = req.symbol_set == kLatin1Alt ? kLatin1 : req.symbol_set;
  int16_t unit = std::max<int16_t>(req.height.unit, 1);
  int64_t x = int64_t(req.height.amount) * 1200;
  int64_t den = int64_t(72) * unit;
  // 10 points as 1800/180 give 2,160,000 / 12,960 = 166.67, so h is 167.
  int32_t h = int32_t((2 * x + den) / (2 * den));  // halves up
  for (size_t k = 0; k < headers_.size(); ++k) {
    const KMTwidthhdr& t = headers_[k];
    bool same_weight = (t.weight == 0 && req.weight == 0) || (t.weight > 0 && req.weight > 0) ||
                       (t.weight < 0 && req.weight < 0);
    // The first match in file order wins, not the nearest; height 167 serves h from 163 to 171.
    if (t.symbol_set != symbol_set || t.posture != req.style || t.family != req.typeface ||
        !same_weight || std::abs(int32_t(t.height) - h) > 4)
      continue;
    if (int32_t(k) != current_ && !ReadTable(k)) return found_ = false, 0;
    // From 1/1200 inch to dots of 1/200 inch: 100 gives 20000/1200 = 16.67 dots. This runs even
    // when the table is already loaded, as the index may have changed since.
    hmi_.Set({int32_t(t.hmi) * 200, 1200});
    found_ = true;
    return 2;
  }
  found_ = false;
  return 1;
}

Value WidthTable::GetCharWidth(uint8_t code) const {
  return widths_[code] ? Value{widths_[code], 4} : hmi_.Get();
}

}  // namespace lzr
