// INT 1Ah: time of day. 00h/01h read and set the tick count (00h also reports and clears the
// midnight flag); 02h-05h the real-time clock in BCD, kept as an offset from virtual time so
// that it runs with the ticks.
#include "platform/bios/bios.h"
#include "platform/bios/private/calendar.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
// Valid for 0 to 99: 59 gives 59h, but 100 would give A0h, which is not BCD.
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
// A nibble above 9 is refused and *v is left unset, so callers must test the result before using
// it.
bool FromBcd(uint8_t b, unsigned* v) {
  if ((b >> 4) > 9 || (b & 15) > 9) return false;
  *v = (b >> 4) * 10 + (b & 15);
  return true;
}

}  // namespace

namespace calendar {

// Counts from 1 March of year 0, so a leap day falls at the end of its year and one formula fits
// the month lengths. Day 0 becomes z = 723120: era 4, year of era 379, day of year 306, mp 10,
// hence 1 January; the year is then raised to 1980 because January belongs to the March-based year
// before.
Date FromDays1980(int64_t days) {
  int64_t z = days + 3652 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<unsigned>(yoe + era * 400 + (m <= 2)), m, d};
}
// The inverse of FromDays1980. The day is not checked against the month: 30 February 1981 gives
// the number of 2 March.
int64_t DaysSince1980(unsigned y, unsigned m, unsigned d) {
  int64_t yy = static_cast<int64_t>(y) - (m <= 2);
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 - 3652;
}

}  // namespace calendar

void Bios::Int1A(Regs& r) {
  Memory& mem = m_.mem();
  FarPtr ticks{bda::kSegment, bda::kTicks};
  FarPtr midnight{bda::kSegment, bda::kMidnight};
  uint64_t now = RtcSeconds(m_.Now());
  int64_t day = static_cast<int64_t>(now / 86400);
  unsigned secs = static_cast<unsigned>(now % 86400);
  switch (r.ah()) {
    case 0x00: {
      uint32_t t = mem.Read32(ticks);
      r.cx = static_cast<uint16_t>(t >> 16);
      r.dx = static_cast<uint16_t>(t);
      r.set_al(mem.Read8(midnight));
      mem.Write8(midnight, 0);
      return;
    }
    case 0x01:
      mem.Write32(ticks, uint32_t{r.cx} << 16 | r.dx);
      mem.Write8(midnight, 0);
      return;
    case 0x02:
      r.set_ch(Bcd(secs / 3600));
      r.set_cl(Bcd(secs / 60 % 60));
      r.set_dh(Bcd(secs % 60));
      r.set_dl(0);
      r.set_cf(false);
      return;
    case 0x03: {
      unsigned h, m, s;
      if (!FromBcd(r.ch(), &h) || !FromBcd(r.cl(), &m) || !FromBcd(r.dh(), &s) || h > 23 ||
          m > 59 || s > 59) {
        r.set_cf(true);
        return;
      }
      // Only the difference is added, so the date stays: at 10:00:00, setting 09:30:00 adds 34200
      // - 36000 = -1800 seconds.
      rtc_offset_ += static_cast<int64_t>(h * 3600 + m * 60 + s) - secs;
      r.set_cf(false);
      return;
    }
    case 0x04: {
      calendar::Date c = calendar::FromDays1980(day);
      r.set_ch(Bcd(c.year / 100));
      r.set_cl(Bcd(c.year % 100));
      r.set_dh(Bcd(c.month));
      r.set_dl(Bcd(c.day));
      r.set_cf(false);
      return;
    }
    case 0x05: {
      unsigned cent, yr, mo, dd;
      // The month is checked before the conversion; the round trip then catches days the month
      // lacks, as 30 February 1981 comes back as day 2.
      if (!FromBcd(r.ch(), &cent) || !FromBcd(r.cl(), &yr) || !FromBcd(r.dh(), &mo) ||
          !FromBcd(r.dl(), &dd) || mo < 1 || mo > 12 || dd < 1 ||
          calendar::FromDays1980(calendar::DaysSince1980(cent * 100 + yr, mo, dd)).day != dd) {
        r.set_cf(true);
        return;
      }
      // Whole days are added, so the time of day is kept.
      rtc_offset_ += (calendar::DaysSince1980(cent * 100 + yr, mo, dd) - day) * 86400;
      r.set_cf(false);
      return;
    }
    default:
      r.set_cf(true);
      return;
  }
}

}  // namespace platform
