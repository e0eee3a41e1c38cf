// Bit-image graphics: eight-pin columns at eight densities, collected in the GraphicsBuffer
// and spread over the band at the next step that moves it.
#include <algorithm>
#include <array>

#include "overlays/dotmatrix/fx85.h"

namespace dotmatrix {

namespace {

struct Density {
  int columns_per_8_inches;
  int threshold;          // f at or above it takes the long step
  int long_step, long_width, long_sub;
  int short_step, short_width, short_add;
};
constexpr Density kDensityTable[8] = {
    {480, 6458, 4, 4, 6458, 3, 3, 3542},  {960, 3229, 2, 2, 3229, 1, 2, 6771},
    {960, 3229, 2, 2, 3229, 1, 2, 6771},  {1920, 1615, 1, 2, 1615, 0, 2, 8385},
    {640, 4844, 3, 3, 4844, 2, 3, 5156},  {576, 2049, 3, 3, 2049, 2, 3, 7951},
    {720, 7639, 3, 3, 7639, 2, 2, 2361},  {1152, 6024, 2, 2, 6024, 1, 2, 3976},
};

// Byte p of kPinBytes[b] is FFh when b fires pin p (bit 7 the top pin).
constexpr std::array<uint64_t, 256> kPinBytes = [] {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int pin = 0; pin < 8; ++pin)
      if (b & (0x80 >> pin)) t[static_cast<size_t>(b)] |= uint64_t(0xFF) << (8 * pin);
  return t;
}();
constexpr uint64_t kEveryByte = 0x0101010101010101ull;

constexpr int kTransferStart = 5;
constexpr uint8_t kNormalPinRows[8] = {3, 3, 2, 3, 3, 2, 3, 3};
constexpr uint8_t kInterleavedStarts[8] = {0, 3, 6, 8, 11, 14, 16, 19};
constexpr int kInterleaveFeed = 21;

}  // namespace

void Fx85Interpreter::SkipBytes(uint32_t n) {
  uint8_t b = 0;
  for (uint32_t i = 0; i < n && Next(b); ++i) {
  }
}

void Fx85Interpreter::BitImage(int density, int columns) {
  const Density& d = kDensityTable[density & 7];
  int limit = right_fixed_ ? right_margin_ : 1666;
  // Past the limit nothing fits: never a negative count.
  int fit = std::max(0, (limit - x_) * d.columns_per_8_inches / 1610);
  int drawn = std::min(columns, fit);
  graphics_start_set_ = true;
  graphics_x_ = x_;
  graphics_fraction_ = fraction_;
  int x = x_, f = fraction_;
  auto column = [&](uint8_t b) {
    bool long_step = f >= d.threshold;
    int width = long_step ? d.long_width : d.short_width;
    if (b != 0) {
      graphics_pending_ = true;
      // The column's dots, a mask a byte, cleared in the row of each pin that prints.
      for (int lo = std::max(x, 0), hi = std::min(x + width, kRowDots); lo < hi;) {
        int end = std::min(hi, (lo | 7) + 1);
        uint8_t mask = static_cast<uint8_t>((0xFF >> (lo & 7)) & (0xFF00 >> (end - (lo & ~7))));
        graphics_[static_cast<size_t>(lo >> 3)] &= ~(kPinBytes[b] & (mask * kEveryByte));
        lo = end;
      }
    }
    if (long_step) x += d.long_step, f -= d.long_sub;
    else x += d.short_step, f += d.short_add;
  };
  // The columns a block at a time where the input has them at hand, else a byte at a time.
  for (int c = 0; c < drawn;) {
    std::span<const uint8_t> run = f_.TakeInput(static_cast<size_t>(drawn - c));
    if (run.empty()) {
      uint8_t b = 0;
      if (!Next(b)) break;
      column(b);
      ++c;
      continue;
    }
    for (uint8_t b : run) column(b);
    c += static_cast<int>(run.size());
    playback_ -= std::min(playback_, run.size());
  }
  SetX(x);
  fraction_ = f;
  remaining_ = limit - x_;
  SkipBytes(static_cast<uint32_t>(columns - drawn));
}

void Fx85Interpreter::TransferGraphics() {
  int a = std::max(current_feed_, previous_feed_), b = std::min(current_feed_, previous_feed_);
  bool interleaved = false;
  if (a <= 1) {
    interleaved = recorded_feed_ == kInterleaveFeed;
  } else {
    recorded_feed_ = a;
    interleaved = a == kInterleaveFeed && b == 1;
  }
  // Each pin's row bytes out of the words first, so that the rows go many bytes a step.
  std::array<std::array<uint8_t, kRowBytes>, 8> pins;
  for (int i = 0; i < kRowBytes; ++i)
    for (int pin = 0; pin < 8; ++pin)
      pins[static_cast<size_t>(pin)][static_cast<size_t>(i)] =
          static_cast<uint8_t>(graphics_[static_cast<size_t>(i)] >> (8 * pin));
  auto and_row = [&](int k, int pin) {
    uint8_t* row = Band(k);
    const uint8_t* g = pins[static_cast<size_t>(pin)].data();
    for (int i = 0; i < kRowBytes; ++i) row[i] &= g[i];
  };
  if (interleaved) {
    for (int pin = 0; pin < 8; ++pin)
      for (int r = 0; r < 2; ++r) and_row(kTransferStart + kInterleavedStarts[pin] + r, pin);
  } else {
    int k = kTransferStart;
    int pin1 = kNormalPinRows[0];
    if (Band(k)[kGraphicsEnd] == 0x00) {
      ++k;  // the last row of the band before: pin 1 starts below it
      pin1 = 2;
    }
    for (int pin = 0; pin < 8; ++pin) {
      int rows = pin == 0 ? pin1 : kNormalPinRows[pin];
      for (int r = 0; r < rows; ++r) and_row(k++, pin);
    }
    Band(k - 1)[kGraphicsEnd] = 0x00;
  }
  graphics_.fill(~uint64_t(0));
  graphics_pending_ = false;
}

}  // namespace dotmatrix
