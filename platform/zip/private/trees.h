// Limits of implode's Shannon-Fano trees, shared by the decoder and the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::zip {

constexpr int kMaxCodeBits = 16;        // a tree stores each length as a nibble + 1
constexpr size_t kWindowBytes = 8192;   // the larger of the two windows
constexpr int kMaxRun = 16;             // lengths a tree byte repeats

}  // namespace platform::zip
