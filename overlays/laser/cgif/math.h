// Scaler arithmetic: a 48-bit software float for the once-per-size scaling set-up, and the
// integer helpers the per-point work uses. No host floating point anywhere, so every build
// gives the same bitmaps. Calls nothing; errors go to `fpmath_error`.
#pragma once
#include <cstdint>

namespace cgif {

// value = m * 2^(e - 30); non-zero values keep |m| in 2^30 .. 2^31-1; zero is {0, 0}.
struct fpnum {
  int32_t m = 0;
  int16_t e = 0;
};

// 16-bit fraction with shift: value = frac * 2^-shift.
struct kavor {
  int16_t frac = 0;
  int16_t shift = 0;
};

constexpr uint16_t kFpConvert = 9000;  // to word or long does not fit
constexpr uint16_t kFpAddOverflow = 9001;
constexpr uint16_t kFpMulOverflow = 9003;
constexpr uint16_t kFpDivZero = 9005;
constexpr uint16_t kFpDivOverflow = 9006;
constexpr int kFpMaxExp = 64;   // above: overflow
constexpr int kFpMinExp = -64;  // below: zero

extern uint16_t fpmath_error;

fpnum fplongexp(int32_t n, int e);  // n * 2^-e
fpnum fpneg(fpnum a);
fpnum fpabs(fpnum a);
fpnum fpadd(fpnum a, fpnum b);
fpnum fpsub(fpnum a, fpnum b);
fpnum fpmul(fpnum a, fpnum b);
fpnum fpdiv(fpnum a, fpnum b);
int fplt(fpnum a, fpnum b);
inline bool fpzero(fpnum a) { return a.m == 0; }
int16_t fp2word(fpnum a);  // rounded half up
int32_t fp2long(fpnum a);
kavor fp2kavor(fpnum a);

int16_t ifpmul(int16_t a, fpnum b);  // a * b rounded to nearest
int16_t scale_iii(int16_t a, int16_t b, int16_t c);  // a * b / c, 32-bit product
void if_long_mult(int32_t a, int16_t b, int32_t* result, int16_t* shift);
// Piecewise-linear map of v in a hint segment: design start s, mapped start t, design
// span d, mapped span D; rounded to nearest, halves away from zero.
int32_t nxy(int32_t v, int32_t s, int32_t t, int32_t d, int32_t D);

}  // namespace cgif
