// Country information: 38h (the DOS 3 record with its far case-map routine), 65h (the
// extended record and the upper-case, file-name and collating tables), 63h (no lead bytes).
// One country at a time, as configured (dos.h CountryConfig); code page 437 or 850, whose
// tables are generated from Unicode data (code_pages.inc).
#include "platform/dos/code_pages.inc"
#include "platform/dos/private/kernel.h"

namespace platform::dos {

namespace {

constexpr uint16_t kRecordSize = kCountryRecord;
constexpr uint16_t kExtHeader = 7;  // 65h 01h: id, size, country, code page

const uint8_t* UpperTable(uint16_t code_page) {
  return code_page == 850 ? codepages::kUpper850 : codepages::kUpper437;
}
const uint8_t* CollateTable(uint16_t code_page) {
  return code_page == 850 ? codepages::kCollate850 : codepages::kCollate437;
}

}  // namespace

void Kernel::WriteCountryTables() {
  for (uint16_t off : {kseg::kUpperTable, kseg::kFileUpperTable}) {
    mem.Write16(FarPtr{kKernelSegment, off}, 128);
    mem.Write(FarPtr{kKernelSegment, static_cast<uint16_t>(off + 2)},
              std::span<const uint8_t>(UpperTable(country.code_page), 128));
  }
  FarPtr collate{kKernelSegment, kseg::kCollateTable};
  mem.Write16(collate, 256);
  mem.Write(collate + 2, std::span<const uint8_t>(CollateTable(country.code_page), 256));
}

void Kernel::InitCountry() {
  WriteCountryTables();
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

bool Dos::SetCountry(const CountryConfig& country) {
  if (country.code_page != 437 && country.code_page != 850) return false;
  k_->country = country;
  k_->WriteCountryTables();
  return true;
}

// The configured date order, separators and clock; "$" before the amount, "," thousands,
// "." decimals, "," list separator; the case-map routine at 12h.
std::array<uint8_t, kCountryRecord> Kernel::CountryRecord() const {
  std::array<uint8_t, kCountryRecord> rec{};
  rec[0x00] = country.date_order;
  rec[0x02] = '$';
  rec[0x07] = ',';
  rec[0x09] = '.';
  rec[0x0B] = static_cast<uint8_t>(country.date_separator);
  rec[0x0D] = static_cast<uint8_t>(country.time_separator);
  rec[0x11] = country.time_format;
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
  if (code != 0 && code != country.country) return Fail(r, kErrFileNotFound);
  if (r.dx == 0xFFFF) return Succeed(r);  // set country: it is the one we have
  FarPtr p{r.ds, r.dx};
  if (!SpanOk(p, kRecordSize)) return Fail(r, kErrInvalidData);
  std::array<uint8_t, kCountryRecord> rec = CountryRecord();
  if (version_major < 3) {
    // DOS 2's record: date format, then currency, thousands and decimal as short texts.
    std::array<uint8_t, kCountryRecord> old{};
    old[0] = rec[0];
    old[2] = rec[2];
    old[4] = rec[7];
    old[6] = rec[9];
    rec = old;
  }
  mem.Write(p, rec);
  r.bx = country.country;
  r.ax = country.country;
  Succeed(r);
}

void Kernel::ExtCountryInfo(Regs& r) {
  if (version_major < 3 || (version_major == 3 && version_minor < 30))
    return Fail(r, kErrInvalidFunction);  // came with DOS 3.30
  if ((r.dx != 0xFFFF && r.dx != country.country) || (r.bx != 0xFFFF && r.bx != country.code_page))
    return Fail(r, kErrFileNotFound);
  FarPtr p{r.es, r.di};
  uint16_t table = 0;
  switch (r.al()) {
    case 0x01: {
      if (r.cx < 5 || !SpanOk(p, r.cx)) return Fail(r, kErrInvalidFunction);
      uint8_t rec[kExtHeader + kRecordSize] = {};
      rec[0] = 0x01;
      rec[1] = kRecordSize + 4;
      rec[3] = static_cast<uint8_t>(country.country);
      rec[4] = static_cast<uint8_t>(country.country >> 8);
      rec[5] = static_cast<uint8_t>(country.code_page);
      rec[6] = static_cast<uint8_t>(country.code_page >> 8);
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
