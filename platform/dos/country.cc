// Country information: 38h (the DOS 3 record with its far case-map routine), 65h (the
// extended record and the upper-case, file-name and collating tables), 63h (no lead bytes).
// One country: 001, code page 437.
#include "platform/dos/private/kernel.h"

namespace platform::dos {

namespace {

constexpr uint16_t kCountry = 1, kCodePage = 437;
constexpr uint16_t kRecordSize = kCountryRecord;
constexpr uint16_t kExtHeader = 7;  // 65h 01h: id, size, country, code page

// Code page 437, characters 80h-FFh in upper case.
constexpr uint8_t kUpper437[128] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

uint8_t Upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  return c >= 0x80 ? kUpper437[c - 0x80] : c;
}

}  // namespace

void Kernel::InitCountry() {
  for (uint16_t off : {kseg::kUpperTable, kseg::kFileUpperTable}) {
    mem.Write16(FarPtr{kKernelSegment, off}, 128);
    mem.Write(FarPtr{kKernelSegment, static_cast<uint16_t>(off + 2)}, kUpper437);
  }
  FarPtr collate{kKernelSegment, kseg::kCollateTable};
  mem.Write16(collate, 256);
  for (unsigned c = 0; c < 256; ++c)
    mem.Write8(collate + static_cast<uint16_t>(2 + c), Upper(static_cast<uint8_t>(c)));
  // The far routine of the 38h record: AL in upper case for 80h-FFh.
  case_map = m.AllocThunk(
      thunks,
      [this](Regs& r) {
        if (r.al() >= 0x80)
          r.set_al(mem.Read8(FarPtr{kKernelSegment,
                                    static_cast<uint16_t>(kseg::kUpperTable + 2 + r.al() - 0x80)}));
      },
      "DOS case map");
}

// Date format USA, "$" before the amount, "," thousands, "." decimals, "-" date, ":" time,
// 12-hour clock, "," list separator; the case-map routine at 12h.
std::array<uint8_t, kCountryRecord> Kernel::CountryRecord() const {
  std::array<uint8_t, kCountryRecord> rec{};
  rec[0x02] = '$';
  rec[0x07] = ',';
  rec[0x09] = '.';
  rec[0x0B] = '-';
  rec[0x0D] = ':';
  rec[0x10] = 2;  // digits after the decimal point
  rec[0x12] = static_cast<uint8_t>(case_map.off);
  rec[0x13] = static_cast<uint8_t>(case_map.off >> 8);
  rec[0x14] = static_cast<uint8_t>(case_map.seg);
  rec[0x15] = static_cast<uint8_t>(case_map.seg >> 8);
  rec[0x16] = ',';
  return rec;
}

void Kernel::CountryInfo(Regs& r) {
  uint16_t code = r.al() == 0xFF ? r.bx : r.al();
  if (code != 0 && code != kCountry) return Fail(r, kErrFileNotFound);
  if (r.dx == 0xFFFF) return Succeed(r);  // set country: it is the one we have
  FarPtr p{r.ds, r.dx};
  if (!SpanOk(p, kRecordSize)) return Fail(r, kErrInvalidData);
  mem.Write(p, CountryRecord());
  r.bx = kCountry;
  r.ax = kCountry;
  Succeed(r);
}

void Kernel::ExtCountryInfo(Regs& r) {
  if ((r.dx != 0xFFFF && r.dx != kCountry) || (r.bx != 0xFFFF && r.bx != kCodePage))
    return Fail(r, kErrFileNotFound);
  FarPtr p{r.es, r.di};
  uint16_t table = 0;
  switch (r.al()) {
    case 0x01: {
      if (r.cx < 5 || !SpanOk(p, r.cx)) return Fail(r, kErrInvalidFunction);
      uint8_t rec[kExtHeader + kRecordSize] = {};
      rec[0] = 0x01;
      rec[1] = kRecordSize + 4;
      rec[3] = kCountry;
      rec[5] = kCodePage & 0xFF;
      rec[6] = kCodePage >> 8;
      uint16_t n = std::min<uint16_t>(r.cx, sizeof rec);
      mem.Write(p, std::span<const uint8_t>(rec, std::min<size_t>(n, kExtHeader)));
      if (n > kExtHeader)
        mem.Write(p + kExtHeader, std::span<const uint8_t>(CountryRecord().data(), n - kExtHeader));
      r.cx = n;
      return Succeed(r);
    }
    case 0x02:
      table = kseg::kUpperTable;
      break;
    case 0x04:
      table = kseg::kFileUpperTable;
      break;
    case 0x06:
      table = kseg::kCollateTable;
      break;
    default:
      return Fail(r, kErrInvalidFunction);
  }
  if (r.cx < 5 || !SpanOk(p, 5)) return Fail(r, kErrInvalidFunction);
  mem.Write8(p, r.al());
  mem.WriteFar(p + 1, FarPtr{kKernelSegment, table});
  r.cx = 5;
  Succeed(r);
}

void Kernel::LeadByteTable(Regs& r) {
  if (r.al() != 0) return r.set_al(0xFF);
  r.ds = kKernelSegment;
  r.si = kseg::kDbcsTable;
  r.set_al(0);
}

}  // namespace platform::dos
