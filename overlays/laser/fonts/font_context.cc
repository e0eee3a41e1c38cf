/*
 * Turns the interpreter's PCL and page values into what the outline scaler takes, and its widths
 * back into dots. The functions keep no state and do not call one another. A symbol-set number
 * goes into the spec that BuildContext lays out as 48 bytes, an escapement comes back through
 * CvtEscapement, and SharePools divides memory in whole KB.
 */
#include <algorithm>
#include <cstring>
#include <iterator>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/records.h"

namespace lzr {

namespace {

using rec::Put16;
using rec::Put32;

constexpr int32_t kResolution = 7874;  // dots per metre: 200 per inch
constexpr int32_t kOne = 65536, kHalfDot = 32768;
// Sine and cosine of about 15 degrees in 16.16 fixed point, where kOne is 1.0: 16961 / 65536 is
// 0.259.
constexpr int32_t kSlantSin = 16961, kSlantCos = 63302;
constexpr uint16_t kBoldX = 350, kBoldY = 300;
// Symbol sets: PCL code and the scaler's two letters.
struct SymbolSetRow {
  uint16_t pcl;
  char name[3];
};
// The first row doubles as the fallback of ScalerSymbolSet, so R8 must stay first.
constexpr SymbolSetRow kSymbolSets[] = {
    {277, "R8"}, {341, "PC"}, {21, "US"},  {14, "E1"},  {53, "LG"},  {173, "MS"}, {202, "PB"},
    {205, "VM"}, {234, "DT"}, {269, "M8"}, {300, "DV"}, {309, "WN"}, {330, "TS"}, {332, "DS"},
    {364, "D1"}, {373, "PD"}, {396, "D2"}, {405, "PM"}, {426, "VI"}, {428, "D3"}, {469, "VU"},
    {501, "PI"}, {4, "ID"},   {37, "IE"},  {6, "IF"},   {7, "IG"},   {9, "II"},   {19, "IS"},
    {51, "IP"},  {17, "Q0"},  {49, "Q1"},  {81, "Q2"},  {145, "Q4"}, {2, "B0"}};
static_assert(std::size(kSymbolSets) == 34);

// Font context offsets (the scaler's 48-byte record).
namespace fc {
constexpr size_t kTypeface = 0, kPoint = 4, kSet = 6, kSlantSin = 8, kSlantCos = 12,
                 kRotCos = 16, kRotSin = 20, kResX = 24, kResY = 28, kSpotX = 32, kSpotY = 36,
                 kBoldX = 40, kBoldY = 42, kSymbolSet = 44, kOptions = 46;
}
static_assert(fc::kOptions + 2 == cgif::kFontContextSize);

}  // namespace

uint16_t ScalerSymbolSet(uint16_t pcl) {
  if (pcl == kLatin1Alt) pcl = kLatin1;
  const SymbolSetRow* row = &kSymbolSets[0];
  for (const SymbolSetRow& r : kSymbolSets)
    if (r.pcl == pcl) row = &r;
  return cgif::SymbolSetNumber(row->name[0], row->name[1]);
}

Value CvtEscapement(uint16_t e, uint16_t size) {
  // For 5292 at size 96 this gives 12500, then 60, then r = 30 in 300ths of an inch, and 3600/180
  // is 20 dots. Even 65535 fits 32 bits here, but the product with size needs 64.
  int32_t t = int32_t(e) * 23622 / 10000;
  t = int32_t(int64_t(t) * size / 20000);
  int32_t r = (t + 1) / 2;
  return {r * 180 * 2 / 3, 180};
}

PoolSizes SharePools(uint32_t m, uint16_t cache, uint16_t buffer) {
  // Testing m > 4 first keeps the unsigned m - 4 from wrapping. The sum test then guarantees that
  // both options fit in what is left after the 6 KB come off; otherwise they are returned
  // unchanged.
  if (m > 4 && uint32_t(cache) + buffer + 2 < m - 4) {
    m -= 6;
    // The cache's floor of 20 KB never takes more than there is.
    if (cache == 0 && buffer == 0)
      cache = uint16_t(std::min<uint32_t>({kMaxPoolKb, std::max<uint32_t>(20, m * 5 / 9), m}));
    if (cache == 0) cache = uint16_t(std::min<uint32_t>(kMaxPoolKb, m - buffer));
    if (buffer == 0) buffer = uint16_t(std::min<uint32_t>(kMaxPoolKb, m - cache));
  }
  return {cache, buffer};
}

void BuildContext(uint8_t* c, const ContextSpec& k) {
  // The options field is not written below, so it stays zero from here.
  std::memset(c, 0, cgif::kFontContextSize);
  Put32(c + fc::kTypeface, uint32_t(k.typeface));
  Put16(c + fc::kPoint, k.size);
  Put16(c + fc::kSet, k.set_size);
  Put32(c + fc::kSlantSin, k.italic ? kSlantSin : 0);
  Put32(c + fc::kSlantCos, k.italic ? kSlantCos : kOne);
  // A quarter turn a step, counter-clockwise on the paper: 90, 180 and 270 degrees.
  constexpr int32_t kCos[4] = {kOne, 0, -kOne, 0}, kSin[4] = {0, kOne, 0, -kOne};
  // The mask keeps the index inside the four table entries.
  Put32(c + fc::kRotCos, uint32_t(kCos[k.orientation & 3]));
  Put32(c + fc::kRotSin, uint32_t(kSin[k.orientation & 3]));
  Put32(c + fc::kResX, kResolution);
  Put32(c + fc::kResY, kResolution);
  Put32(c + fc::kSpotX, kHalfDot);
  Put32(c + fc::kSpotY, kHalfDot);
  Put16(c + fc::kBoldX, k.bold ? kBoldX : 0);
  Put16(c + fc::kBoldY, k.bold ? kBoldY : 0);
  Put16(c + fc::kSymbolSet, k.symbol_set);
}

}  // namespace lzr
