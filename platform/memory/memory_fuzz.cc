// Feeds both memory managers register frames and buffers from the input: whatever a caller
// hands them, they must answer with an error code and keep their page accounting whole
// (the sanitizer build catches any touch of freed backing store through the page frame).
#include <cstdint>
#include <cstdlib>

#include "platform/memory/ems.h"
#include "platform/memory/xms.h"

namespace {

using platform::FarPtr;
using platform::Regs;

constexpr size_t kStepBytes = 18;
constexpr uint16_t kEmsSeg = 0x0C00, kXmsSeg = 0x0C10, kTotalPages = 16;
constexpr FarPtr kOracleBuffer{0x3000, 0};
// Buffer segments the input picks from: mostly a scratch area, sometimes the edges.
constexpr uint16_t kEdgeSegments[8] = {0xFFFF, 0xD000, 0x0000, 0x1000,
                                       0xFFF0, 0xDC00, 0x9FFF, 0xC000};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Free pages plus the pages of every handle must make up the total.
bool PagesAddUp(platform::Machine& m, FarPtr int67) {
  Regs counts;
  counts.ax = 0x4200;
  m.FarCall(int67, counts);
  Regs all;
  all.ax = 0x4D00;
  all.es = kOracleBuffer.seg;
  all.di = kOracleBuffer.off;
  m.FarCall(int67, all);
  if (counts.ah() != 0 || all.ah() != 0) return false;
  uint32_t used = 0;
  for (uint16_t i = 0; i < all.bx; ++i) used += m.mem().Read16(kOracleBuffer + uint16_t(i * 4 + 2));
  return counts.bx + used == kTotalPages && counts.dx == kTotalPages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Scheduler sched;
  platform::Machine m(sched.Add("pc"));
  platform::ThunkArea bios{FarPtr{0xF000, 0x0100}, 16, 0};
  m.SetVector(0x2F, m.AllocThunk(bios, [](Regs&) {}, "int2f"));
  platform::EmsConfig ec;
  ec.total_pages = kTotalPages;
  ec.max_handles = 6;
  ec.save_slots = 3;
  ec.refuse_duplicate_names = size % 2 == 0;
  platform::XmsConfig xc;
  xc.extended_kb = 256;
  xc.max_handles = 6;
  xc.umbs = {{0xC800, 0x100}};
  platform::Ems ems(m, ec);
  platform::Xms xms(m, xc);
  if (!ems.Install(kEmsSeg) || !xms.Install(kXmsSeg)) std::abort();
  const FarPtr int67 = m.Vector(0x67), entry = xms.entry();

  for (size_t at = 0; at + kStepBytes <= size; at += kStepBytes) {
    const uint8_t* s = data + at;
    // A move may overwrite the drivers' own code; from then on there is nothing to call.
    if (!m.IsThunk(int67) || !m.IsThunk(entry)) break;
    Regs r;
    bool to_ems = s[0] % 2 == 0;
    uint8_t fn = s[1] >= 0xF0 ? s[1] : uint8_t(to_ems ? 0x40 + s[1] % 0x1C : s[1] % 0x14);
    r.ax = static_cast<uint16_t>((fn << 8) | s[2]);
    r.bx = Word(s + 3);
    r.cx = Word(s + 5);
    r.dx = Word(s + 7);
    r.si = Word(s + 9);
    r.di = Word(s + 11);
    r.ds = r.es = s[13] >= 0xF8 ? kEdgeSegments[s[13] - 0xF8] : uint16_t(0x2000 + s[13]);
    m.mem().Write(FarPtr{r.ds, r.si}, std::span<const uint8_t>(s + 14, 4));
    m.FarCall(to_ems ? int67 : entry, r);
    // Touch every physical page: a mapping onto freed store shows up here.
    for (uint16_t p = 0; p < 4; ++p) {
      FarPtr cell{uint16_t(0xD000 + p * 0x400), r.di};
      m.mem().Write8(cell, static_cast<uint8_t>(m.mem().Read8(cell) + 1));
    }
    if (to_ems && !PagesAddUp(m, int67)) std::abort();
  }
  return 0;
}
