// Vectors (25h, 35h), the version (30h), InDOS (34h), verify (2Eh, 54h), and the date and
// time (2Ah-2Dh) from the virtual clock: DOS keeps the date, the BIOS the tick count of the
// day, read through INT 1Ah so that the midnight flag rolls the date.
#include "platform/dos/private/kernel.h"
#include "platform/machine/bda.h"

namespace platform::dos {

namespace {

constexpr uint64_t kHundredthsPerDay = 8640000;

// Days since 1980-01-01 and back, proleptic Gregorian.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Days since 1 March. m is unsigned, so adding -3 wraps round to m - 3: March 1 gives (0 + 2) /
  // 5 + 0 = 0.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - 3652;
}

// The inverse of DaysFromCivil. AddDays passes the same fields in and out, which works because the
// day number is computed before the call.
void CivilFromDays(int64_t days, uint16_t& y, uint8_t& m, uint8_t& d) {
  int64_t z = days + 3652 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<uint8_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<uint8_t>(mp < 10 ? mp + 3 : mp - 9);
  // Gives January and February back to the following year, so m has to be set first.
  y = static_cast<uint16_t>(yoe + era * 400 + (m <= 2));
}

bool ValidDate(unsigned y, unsigned m, unsigned d) {
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) return false;
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Divisibility by 4 is enough because the range checked above ends before 2100.
  unsigned last = kDays[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);  // 2000 was a leap year
  return d <= last;
}

uint64_t TicksToHundredths(uint32_t ticks) {
  // A count at or past a full day is held at 23:59:59.99, so the hour can't come out as 24.
  return std::min<uint64_t>(uint64_t{ticks} * kHundredthsPerDay / bda::kTicksPerDay,
                            kHundredthsPerDay - 1);
}

}  // namespace

void Kernel::AddDays(int days) {
  CivilFromDays(DaysFromCivil(year, month, day) + days, year, month, day);
}

uint32_t Kernel::ReadTicks() {
  Regs r;
  r.ax = 0x0000;
  m.Int(0x1A, r);
  // INT 1Ah hands over the midnight flag in AL and clears it, so the day must be added here or it
  // is lost.
  if (r.al()) AddDays(1);
  return uint32_t{r.cx} << 16 | r.dx;
}

uint32_t Kernel::PackedNow() const {
  uint32_t ticks = mem.Read32(FarPtr{bda::kSegment, bda::kTicks});
  uint16_t y = year;
  uint8_t mo = month, d = day;
  // Peeks at the flag without clearing it and moves local copies on by a day; the kernel's date
  // waits for the next ReadTicks.
  if (mem.Read8(FarPtr{bda::kSegment, bda::kMidnight}))
    CivilFromDays(DaysFromCivil(year, month, day) + 1, y, mo, d);
  uint64_t secs = TicksToHundredths(ticks) / 100;
  // Year from 1980 in bits 9-15, month in 5-8, day in 0-4: 1980-01-01 packs to 0x0021. Seconds are
  // stored halved below.
  uint16_t date = static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d);
  uint16_t time =
      static_cast<uint16_t>((secs / 3600) << 11 | (secs / 60 % 60) << 5 | (secs % 60) / 2);
  return uint32_t{date} << 16 | time;
}

bool Dos::SetBootDateTime(uint16_t year, uint8_t month, uint8_t day, uint32_t seconds_of_day) {
  // Checked before anything is stored, so a refused call leaves date and clock as they were.
  if (!ValidDate(year, month, day) || seconds_of_day >= 86400) return false;
  Kernel& k = *k_;
  k.year = year;
  k.month = month;
  k.day = day;
  k.date_set = true;
  // As the BIOS does at power-on: the tick count of the time of day.
  uint32_t ticks = static_cast<uint32_t>(uint64_t{seconds_of_day} * bda::kTicksPerDay / 86400);
  k.mem.Write32(FarPtr{bda::kSegment, bda::kTicks}, ticks);
  // Without this a flag left set would push the new date on by a day at the next read.
  k.mem.Write8(FarPtr{bda::kSegment, bda::kMidnight}, 0);
  return true;
}

void Kernel::GetDate(Regs& r) {
  // Called for its side effect: a midnight that has passed must roll the date before it is
  // reported.
  ReadTicks();
  r.cx = year;
  r.set_dh(month);
  r.set_dl(day);
  // 1980-01-01 was a Tuesday.
  r.set_al(static_cast<uint8_t>((DaysFromCivil(year, month, day) + 2) % 7));
}

void Kernel::SetDate(Regs& r) {
  if (!ValidDate(r.cx, r.dh(), r.dl())) return r.set_al(0xFF);
  year = r.cx;
  month = r.dh();
  day = r.dl();
  r.set_al(0);
}

void Kernel::GetTime(Regs& r) {
  uint64_t hs = TicksToHundredths(ReadTicks());
  r.set_ch(static_cast<uint8_t>(hs / 360000));
  r.set_cl(static_cast<uint8_t>(hs / 6000 % 60));
  r.set_dh(static_cast<uint8_t>(hs / 100 % 60));
  r.set_dl(static_cast<uint8_t>(hs % 100));
}

void Kernel::SetTime(Regs& r) {
  if (r.ch() > 23 || r.cl() > 59 || r.dh() > 59 || r.dl() > 99) return r.set_al(0xFF);
  uint64_t hs = uint64_t{r.ch()} * 360000 + r.cl() * 6000u + r.dh() * 100u + r.dl();
  // Rounds down to a whole tick, so the time read back can be slightly earlier than the one set.
  uint32_t ticks = static_cast<uint32_t>(hs * bda::kTicksPerDay / kHundredthsPerDay);
  Regs b;
  b.ax = 0x0100;
  b.cx = static_cast<uint16_t>(ticks >> 16);
  b.dx = static_cast<uint16_t>(ticks);
  m.Int(0x1A, b);
  r.set_al(0);
}

void Kernel::SetVector(Regs& r) { m.SetVector(r.al(), FarPtr{r.ds, r.dx}); }

void Kernel::GetVector(Regs& r) {
  FarPtr v = m.Vector(r.al());
  r.es = v.seg;
  r.bx = v.off;
}

void Kernel::Version(Regs& r) {
  // AL is both the input and the major version returned, so it is saved before being overwritten.
  uint8_t al = r.al();
  r.set_al(version_major);
  r.set_ah(version_minor);
  r.set_bh(al == 0x01 ? 0 : oem);
  r.set_bl(0);
  r.cx = 0;
}

void Kernel::SetVerify(Regs& r) {
  // Other values of AL leave the flag unchanged.
  if (r.al() <= 1) verify = r.al() == 1;
}

void Kernel::GetVerify(Regs& r) { r.set_al(verify ? 1 : 0); }

void Kernel::InDosPtr(Regs& r) {
  r.es = kKernelSegment;
  r.bx = kseg::kInDos;
}

}  // namespace platform::dos
