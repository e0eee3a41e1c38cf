/*
 * Checks the scaler arithmetic against small values worked out by hand, mostly built from integers
 * and read back through fp2word or fp2long. Where exact normalisation matters, the tests look at
 * the mantissa and exponent directly. They share the global fpmath_error, which the arithmetic
 * sets but does not clear, so it is zeroed before checks that a stale code could upset.
 */
#include "overlays/laser/cgif/math.h"

#include <gtest/gtest.h>

namespace cgif {
namespace {

// Builds n * 2^-e, so F(5, 1) is 2.5 and a negative e scales up: F(1, -40) is 2^40.
fpnum F(int32_t n, int e = 0) { return fplongexp(n, e); }

TEST(ScalerMath, WordConversionRoundsHalfUp) {
  struct Case {
    fpnum v;
    int16_t want;
  } cases[] = {
      {F(5, 1), 3},   {F(-5, 1), -2}, {F(3, 2), 0},  {F(-3, 2), 0},
      {F(1), 1},      {F(32767), 32767}, {F(7, 3), 0},  // below 1 gives 0, even 0.875
  };
  for (const auto& c : cases) {
    fpmath_error = 0;
    EXPECT_EQ(fp2word(c.v), c.want) << c.v.m << " e" << c.v.e;
    EXPECT_EQ(fpmath_error, 0);
  }
  fpmath_error = 0;
  fp2word(F(40000));
  EXPECT_EQ(fpmath_error, kFpConvert);
  fpmath_error = 0;
  // Needs 27 bits, so the 31-bit mantissa holds it exactly.
  EXPECT_EQ(fp2long(F(-123456789)), -123456789);
  EXPECT_EQ(fpmath_error, 0);
}

TEST(ScalerMath, AdditionAlignsAndNormalises) {
  fpmath_error = 0;
  fpnum one = F(1);
  // 2^-40 lies 40 exponents below one, past the 31 at which fpadd returns the larger operand
  // unchanged.
  fpnum tiny = F(1, 40);
  fpnum sum = fpadd(one, tiny);
  EXPECT_EQ(sum.m, one.m);
  EXPECT_EQ(sum.e, one.e);
  EXPECT_EQ(fp2long(fpadd(F(3), F(4))), 7);
  EXPECT_EQ(fp2long(fpsub(F(3), F(10))), -7);
  // Full cancellation must give the canonical {0, 0}, not a zero mantissa with a leftover
  // exponent.
  fpnum zero = fpsub(F(12345), F(12345));
  EXPECT_EQ(zero.m, 0);
  EXPECT_EQ(zero.e, 0);
  // signs agree and the sum overflows the mantissa: exponent goes up by one
  fpnum big = F(0x7FFFFFFF);
  EXPECT_EQ(fpadd(big, big).e, big.e + 1);
  EXPECT_EQ(fpmath_error, 0);
  // Built by hand at the highest exponent, so doubling it carries to e = 65.
  fpnum top{0x40000000, 64};
  fpadd(top, top);
  EXPECT_EQ(fpmath_error, kFpAddOverflow);
}

TEST(ScalerMath, MultiplyAndDivide) {
  fpmath_error = 0;
  EXPECT_EQ(fp2long(fpmul(F(3), F(-2))), -6);
  EXPECT_EQ(fp2long(fpmul(F(1000), F(1, 3))), 125);
  EXPECT_EQ(fp2long(fpdiv(F(6), F(3))), 2);
  EXPECT_EQ(fp2long(fpdiv(F(-7), F(2))), -3);  // -3.5 rounds half up
  fpnum third = fpdiv(F(1), F(3));
  // The truncated third makes the product fall just short of 2^20, and the rounding in fp2long
  // restores it.
  EXPECT_EQ(fp2long(fpmul(third, F(3 << 20))), 1 << 20);
  EXPECT_EQ(fpmath_error, 0);
  fpnum r = fpdiv(F(1), fpnum{});
  EXPECT_EQ(fpmath_error, kFpDivZero);
  EXPECT_EQ(r.m, 0);
  fpmath_error = 0;
  fpmul(F(1, -40), F(1, -40));
  EXPECT_EQ(fpmath_error, kFpMulOverflow);
  fpmath_error = 0;
  // 2^60 / 2^-20 is 2^80, above the exponent limit of 64.
  fpdiv(F(1, -60), F(1, 20));
  EXPECT_EQ(fpmath_error, kFpDivOverflow);
  fpmath_error = 0;
  EXPECT_EQ(fpmul(F(1, 40), F(1, 40)).m, 0);  // underflow is zero, not an error
  EXPECT_EQ(fpmath_error, 0);
}

TEST(ScalerMath, Comparison) {
  // The pairs cover both orders, mixed signs, zero on either side, equality, and equal mantissas
  // with different exponents, where the result reverses for negatives.
  struct Case {
    fpnum a, b;
    int lt;
  } cases[] = {
      {F(1), F(2), 1},   {F(2), F(1), 0},    {F(-2), F(-1), 1}, {F(-1), F(-2), 0},
      {F(-1), F(0), 1},  {F(0), F(-1), 0},   {F(0), F(1), 1},   {F(3), F(3), 0},
      {F(1, 3), F(1, 2), 1}, {F(-1, 3), F(-1, 2), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fplt(c.a, c.b), c.lt) << c.a.m << "," << c.b.m;
}

TEST(ScalerMath, IntegerByFloat) {
  fpmath_error = 0;
  EXPECT_EQ(ifpmul(100, F(1, 1)), 50);
  EXPECT_EQ(ifpmul(-3, F(1, 1)), -2);  // |a| x |b| rounded, then the sign
  // 16383 / 1024 is 15.999, so truncation would give 15.
  EXPECT_EQ(ifpmul(16383, F(1, 10)), 16);
  EXPECT_EQ(ifpmul(12000, F(3, 1)), 18000);
  EXPECT_EQ(fpmath_error, 0);
  ifpmul(30000, F(2));
  EXPECT_EQ(fpmath_error, kFpMulOverflow);
  fpmath_error = 0;
  // 2^15 has exponent 15 and is refused before any multiplication, even with a = 1.
  ifpmul(1, F(1, -15));
  EXPECT_EQ(fpmath_error, kFpMulOverflow);
}

TEST(ScalerMath, FractionWithShiftDividesByTheValue) {
  kavor k = fp2kavor(F(317));  // design units per pixel at 10 pt, 200 dpi
  EXPECT_GE(k.frac, 1 << 14);
  EXPECT_EQ(k.shift, 14 - 8);
  // Dividing by the value in integers: 3170 << 6 = 202880, and 202880 / 20288 = 10.
  EXPECT_EQ((3170 << k.shift) / k.frac, 10);
}

TEST(ScalerMath, IntegerHelpers) {
  EXPECT_EQ(scale_iii(300, 200, 7), 8571);
  int32_t r;
  int16_t sh;
  if_long_mult(0x40000000, 8, &r, &sh);
  EXPECT_EQ(sh, 3);
  EXPECT_EQ(r, 0x40000000);
  if_long_mult(-5, 7, &r, &sh);
  EXPECT_EQ(r, -35);
  EXPECT_EQ(sh, 0);
  // nxy: exact start, rounding to nearest with halves away from zero
  EXPECT_EQ(nxy(100, 100, 50, 200, 300), 50);
  EXPECT_EQ(nxy(101, 100, 0, 2, 1), 1);    // 0.5 -> 1
  EXPECT_EQ(nxy(99, 100, 0, 2, 1), -1);    // -0.5 -> -1
  // p = 100 * 100 and half = 150, so 10150 / 300 = 33 before the start 10 is added.
  EXPECT_EQ(nxy(200, 100, 10, 300, 100), 43);  // 33.3 + 10
  EXPECT_EQ(nxy(200, 100, 10, -300, 100), -23);
}

}  // namespace
}  // namespace cgif
