// Software float and integer helpers. Rounding: conversions round half up, products and
// quotients truncate, as the scaler's results are defined by these rules.
#include "overlays/laser/cgif/math.h"

namespace cgif {

// Sticky: functions here write it only on an error and never clear it, so a caller zeroes it
// before a sequence and reads it afterwards. A later error replaces an earlier one.
uint16_t fpmath_error = 0;

namespace {

constexpr uint64_t kMantLow = uint64_t{1} << 30;
constexpr uint64_t kMantHigh = uint64_t{1} << 31;

fpnum FpSaturate(bool neg, uint16_t code) {
  fpmath_error = code;
  return fpnum{neg ? -int32_t{0x7FFFFFFF} : int32_t{0x7FFFFFFF}, int16_t(kFpMaxExp)};
}

// Normalises a magnitude with exponent e (value = mag * 2^(e-30)); truncates.
fpnum FpPack(uint64_t mag, bool neg, int e, uint16_t overflow_code) {
  // Zero has to leave here, as the doubling loop below would never bring it up to kMantLow.
  if (mag == 0) return fpnum{};
  while (mag >= kMantHigh) {
    mag >>= 1;
    ++e;
  }
  while (mag < kMantLow) {
    mag <<= 1;
    --e;
  }
  // Tested only after normalising, because the loops move e: a sum of 2^31 at e = 64 becomes 2^30
  // at e = 65 and saturates. Underflow gives zero and sets no error.
  if (e > kFpMaxExp) return FpSaturate(neg, overflow_code);
  if (e < kFpMinExp) return fpnum{};
  int32_t m = int32_t(mag);
  return fpnum{neg ? -m : m, int16_t(e)};
}

uint64_t Mag(fpnum a) { return a.m < 0 ? uint64_t(-int64_t(a.m)) : uint64_t(a.m); }

// Rounds half up to an integer; nullopt-free: sets *ok false when beyond `limit`.
int64_t FpRound(fpnum a, int64_t limit, bool* ok) {
  *ok = true;
  if (a.m == 0 || a.e < 0) return 0;
  int64_t v;
  if (a.e >= 30) {
    // A 31-bit mantissa shifted by at most 32 still fits int64_t.
    if (a.e - 30 > 32) {
      *ok = false;
      return 0;
    }
    v = int64_t(a.m) * (int64_t{1} << (a.e - 30));
  } else {
    int sh = 30 - a.e;
    // Adding half and shifting down floors the sum, so halves go up for either sign: -2.5 is m =
    // -5 * 2^28, e = 1, sh = 29, giving -4 * 2^28 >> 29 = -2.
    v = (int64_t(a.m) + (int64_t{1} << (sh - 1))) >> sh;
  }
  if (v > limit || v < -limit - 1) *ok = false;
  return v;
}

}  // namespace

// Starts from e = 30 - e and lets FpPack normalise: n = 5, e = 1 enters as 5 at exponent 29 and
// leaves as 5 * 2^28 at exponent 1, which is 2.5.
fpnum fplongexp(int32_t n, int e) {
  if (n == 0) return fpnum{};
  bool neg = n < 0;
  uint64_t mag = neg ? uint64_t(-int64_t(n)) : uint64_t(n);
  return FpPack(mag, neg, 30 - e, kFpAddOverflow);
}

fpnum fpneg(fpnum a) { return fpnum{-a.m, a.e}; }
fpnum fpabs(fpnum a) { return a.m < 0 ? fpneg(a) : a; }

fpnum fpadd(fpnum a, fpnum b) {
  // Zero carries exponent 0, which says nothing about its size, so it must not take part in the
  // alignment.
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  if (a.e < b.e) {
    fpnum t = a;
    a = b;
    b = t;
  }
  int diff = a.e - b.e;
  // The smaller mantissa is below 2^31, so none of its bits would survive this shift.
  if (diff >= 31) return a;
  int64_t sum = int64_t(a.m) + (int64_t(b.m) >> diff);
  bool neg = sum < 0;
  return FpPack(neg ? uint64_t(-sum) : uint64_t(sum), neg, a.e, kFpAddOverflow);
}

fpnum fpsub(fpnum a, fpnum b) { return fpadd(a, fpneg(b)); }

fpnum fpmul(fpnum a, fpnum b) {
  if (a.m == 0 || b.m == 0) return fpnum{};
  bool neg = (a.m < 0) != (b.m < 0);
  uint64_t hi = (Mag(a) * Mag(b)) >> 32;  // 2^28 .. 2^30
  int e = a.e + b.e;
  uint64_t mag;
  // Both branches bring hi back to 30 fraction bits. For 3 * 2, hi is 1.5 * 2^28, so mag = 1.5 *
  // 2^30 with e = 2, which is 6.
  if (hi >= (uint64_t{1} << 29)) {
    mag = hi << 1;
    e += 1;
  } else {
    mag = hi << 2;
  }
  return FpPack(mag, neg, e, kFpMulOverflow);
}

fpnum fpdiv(fpnum a, fpnum b) {
  if (b.m == 0) {
    fpmath_error = kFpDivZero;
    return b;
  }
  if (a.m == 0) return fpnum{};
  bool neg = (a.m < 0) != (b.m < 0);
  uint64_t q = (Mag(a) << 30) / Mag(b);
  int e = a.e - b.e;
  // A quotient below 2^30 is divided again with one more bit instead of being doubled, which keeps
  // its lowest bit. 1 / 3 first gives 715827882, then 1431655765 with e = -2.
  if (q < kMantLow) {
    q = (Mag(a) << 31) / Mag(b);
    e -= 1;
  }
  return FpPack(q, neg, e, kFpDivOverflow);
}

int fplt(fpnum a, fpnum b) {
  bool an = a.m < 0, bn = b.m < 0;
  if (a.m == 0 || b.m == 0 || an != bn) return a.m < b.m ? 1 : 0;
  // same sign, both non-zero: compare magnitudes by exponent, then mantissa
  bool mag_less = a.e != b.e ? a.e < b.e : Mag(a) < Mag(b);
  // Equality needs its own exit, since negating mag_less for two equal negatives would report
  // less.
  bool mag_equal = a.e == b.e && a.m == b.m;
  if (mag_equal) return 0;
  return (an ? !mag_less : mag_less) ? 1 : 0;
}

int16_t fp2word(fpnum a) {
  bool ok;
  int64_t v = FpRound(a, 32767, &ok);
  if (!ok) {
    fpmath_error = kFpConvert;
    return a.m < 0 ? -32768 : 32767;
  }
  return int16_t(v);
}

int32_t fp2long(fpnum a) {
  bool ok;
  int64_t v = FpRound(a, 0x7FFFFFFF, &ok);
  if (!ok) {
    fpmath_error = kFpConvert;
    return a.m < 0 ? INT32_MIN : INT32_MAX;
  }
  return int32_t(v);
}

// Keeps the top 16 bits of the mantissa: 317 has e = 8, so frac = 20288 and shift = 6.
kavor fp2kavor(fpnum a) { return kavor{int16_t(a.m >> 16), int16_t(14 - a.e)}; }

int16_t ifpmul(int16_t a, fpnum b) {
  if (a == 0 || b.m == 0) return 0;
  if (b.e > 14) {
    fpmath_error = kFpMulOverflow;
    return 0;
  }
  bool neg = (a < 0) != (b.m < 0);
  uint64_t ua = a < 0 ? uint64_t(-int32_t(a)) : uint64_t(a);
  uint64_t p = (ua * Mag(b)) >> 16;
  int sh = 14 - b.e;
  // For -3 * 0.5, p = 49152 and sh = 15, so v = (49152 + 16384) >> 15 = 2 and the result is -2.
  // The test against 48 keeps the shift count below 64 for very small b.
  uint64_t v = sh >= 48 ? 0 : (p + (sh > 0 ? uint64_t{1} << (sh - 1) : 0)) >> sh;
  if (v > 32767) {
    fpmath_error = kFpMulOverflow;
    return neg ? -32767 : 32767;
  }
  return neg ? int16_t(-int32_t(v)) : int16_t(v);
}

int16_t scale_iii(int16_t a, int16_t b, int16_t c) {
  if (c == 0) return 0;
  int32_t v = int32_t(a) * int32_t(b) / c;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return int16_t(v);
}

// Gives a * b as about *result * 2^*shift, dropping low bits until it fits: 2^30 * 8 = 2^33
// becomes 2^30 with shift 3.
void if_long_mult(int32_t a, int16_t b, int32_t* result, int16_t* shift) {
  int64_t p = int64_t(a) * b;
  int16_t s = 0;
  while (p > INT32_MAX || p < INT32_MIN) {
    p >>= 1;
    ++s;
  }
  *result = int32_t(p);
  *shift = s;
}

int32_t nxy(int32_t v, int32_t s, int32_t t, int32_t d, int32_t D) {
  if (v == s || d == 0) return t;
  int64_t p = int64_t(v - s) * D;
  // Half the span takes the sign of p, so the truncating division rounds to nearest: (10000 + 150)
  // / 300 = 33.
  int64_t half = (d < 0 ? -int64_t(d) : int64_t(d)) / 2;
  // halves away from zero, whatever the sign of the span
  return int32_t((p + (p < 0 ? -half : half)) / d + t);
}

}  // namespace cgif
