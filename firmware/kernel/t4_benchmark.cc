// Pages per second of our T.4 coders and of libtiff's G3 codec, on the same A4 page at fine
// resolution (1728 x 2287, typed text), in 1D and in 2D with K = 4.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_encode.h"
#include "firmware/kernel/t4_test_pages.h"

namespace firmware {
namespace {

constexpr uint16_t ROW_BYTES = 216;
constexpr uint16_t ROWS = 2287;

// Built on the first call and then shared, so that every benchmark here codes or checks against
// the same pels.
const PageImage& Page() {
  static const PageImage page = testing::TextPage(ROW_BYTES, ROWS, 1);
  return page;
}

// A sink over one fixed buffer, so that the figures are the coder's.
struct BufferSink {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4 << 20);
  size_t used = 0;
  BlockCallbacks Callbacks() {
    // Offers what is left of the buffer, at most `limit` bytes, so the cast to 16 bits loses
    // nothing. It does not move `used`: bytes count only once `done` reports them. A full buffer
    // gives BLOCK_END with no pointer.
    auto get = [](void* c, uint16_t limit) -> BlockStretch {
      auto* s = static_cast<BufferSink*>(c);
      size_t room = std::min<size_t>(limit, s->buffer.size() - s->used);
      if (room == 0) return {nullptr, BLOCK_END};
      return {s->buffer.data() + s->used, static_cast<uint16_t>(room)};
    };
    auto done = [](void* c, uint16_t n) { static_cast<BufferSink*>(c)->used += n; };
    return {get, done, this};
  }
};

void OurEncode(T4Encoder& encoder, BufferSink& sink, bool twoD) {
  // Rewinding instead of clearing lets each iteration write over the same memory, so the sink
  // allocates nothing in the timed loop.
  sink.used = 0;
  const PageImage& page = Page();
  // Page options: EOLs written, seven of them to close the page, no minimum line length, K = 4 and
  // no EOL alignment.
  T4EncoderInit(encoder, sink.Callbacks(), page.pels.data(), ROW_BYTES, twoD, true, 7, 0, 4, false);
  for (unsigned r = 0; r < ROWS; ++r) {
    encoder.row = page.Row(r);  // the row buffer, pointed at each row in turn
    T4EncodeRow(encoder);
  }
  T4FinishPage(encoder);
}

unsigned OurDecode(T4Decoder& decoder, const std::vector<uint8_t>& stream, bool twoD,
                   std::vector<uint8_t>& out) {
  MemorySource source{stream.data(), stream.size(), 0, CODER_STRETCH_BYTES, 0};
  uint8_t row[ROW_BYTES];
  T4DecoderInit(decoder, source.Callbacks(), row, ROW_BYTES, twoD, true, 4);
  unsigned rows = 0;
  // The decode stands first in the condition: after row 2287 one more call runs and takes in the
  // page end, and the bound then stops the copy before it leaves `out`. A result other than a
  // decoded line ends the loop early.
  while (T4DecodeLine(decoder) == T4_LINE_DECODED && rows < ROWS) {
    std::memcpy(out.data() + rows++ * ROW_BYTES, row, ROW_BYTES);
  }
  return rows;
}

void BM_OurEncode(benchmark::State& state) {
  const bool twoD = state.range(0) == 2;
  auto encoder = std::make_unique<T4Encoder>();
  BufferSink sink;
  for (auto _ : state) {
    OurEncode(*encoder, sink, twoD);
    benchmark::DoNotOptimize(sink.buffer.data());
  }
  state.counters["pages/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(sink.used);
}

void BM_OurDecode(benchmark::State& state) {
  const bool twoD = state.range(0) == 2;
  auto encoder = std::make_unique<T4Encoder>();
  auto decoder = std::make_unique<T4Decoder>();
  BufferSink sink;
  OurEncode(*encoder, sink, twoD);
  // Trimmed to the bytes written, so the decoder's input ends where the encoder stopped and not
  // after the rest of the 4 MiB buffer.
  const std::vector<uint8_t> stream(sink.buffer.begin(), sink.buffer.begin() + sink.used);
  std::vector<uint8_t> out(Page().pels.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(OurDecode(*decoder, stream, twoD, out));
  }
  // Compared once after the loop, so the check costs no measured time; a mismatch marks the run as
  // failed.
  if (out != Page().pels) state.SkipWithError("our decoder lost the page");
  state.counters["pages/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// libtiff on a TIFF file in memory.
struct MemoryTiff {
  std::vector<uint8_t> data;
  toff_t at = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemoryTiff*>(h);
  // If `at` lies past the end, the unsigned difference wraps and turns negative in the cast, and
  // max() makes it a read of 0 bytes: size 10 and at 12 give -2, then 0.
  tsize_t n =
      std::max<tsize_t>(0, std::min<tsize_t>(size, static_cast<tsize_t>(f->data.size() - f->at)));
  std::memcpy(buf, f->data.data() + f->at, n);
  f->at += n;
  return n;
}
tsize_t TiffWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemoryTiff*>(h);
  // Grows the data only when the write goes past its end. libtiff returns to the header to enter
  // the directory's offset, and such a write must replace bytes in place.
  if (f->at + size > f->data.size()) f->data.resize(f->at + size);
  std::memcpy(f->data.data() + f->at, buf, size);
  f->at += size;
  return size;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryTiff*>(h);
  f->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->at + off : f->data.size() + off;
  return f->at;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenTiff(MemoryTiff& file, const char* mode) {
  file.at = 0;
  return TIFFClientOpen("page", mode, &file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                        TiffMap, TiffUnmap);
}

// libtiff's own bit order (most significant first) and 0 = white, prepared outside the loop.
std::vector<uint8_t> TiffPels() {
  std::vector<uint8_t> pels = Page().pels;
  // Our pages hold white as 1 and PHOTOMETRIC_MINISWHITE wants it as 0: a white byte 0xFF becomes
  // 0x00.
  for (uint8_t& b : pels) b = static_cast<uint8_t>(~b);
  return pels;
}

void LibtiffEncode(MemoryTiff& file, std::vector<uint8_t>& pels, bool twoD) {
  file.data.clear();
  TIFF* tiff = OpenTiff(file, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t{ROW_BYTES * 8});
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t{ROWS});
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t{ROWS});
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 196.0);  // fine: K = 4 in 2D
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // The compression has to be set before the next tag: GROUP3OPTIONS belongs to the fax codec and
  // is unknown to libtiff until that codec is chosen.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, twoD ? uint32_t{GROUP3OPT_2DENCODING} : uint32_t{0});
  TIFFWriteEncodedStrip(tiff, 0, pels.data(), static_cast<tsize_t>(pels.size()));
  // Closing writes the directory; before it the bytes in `file` are no complete TIFF.
  TIFFClose(tiff);
}

void BM_LibtiffEncode(benchmark::State& state) {
  const bool twoD = state.range(0) == 2;
  std::vector<uint8_t> pels = TiffPels();
  MemoryTiff file;
  file.data.reserve(4 << 20);
  for (auto _ : state) {
    LibtiffEncode(file, pels, twoD);
    benchmark::DoNotOptimize(file.data.data());
  }
  state.counters["pages/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  // Size of the whole TIFF, header and directory included, so it covers more than the coded data
  // that `sink.used` counts.
  state.counters["bytes"] = static_cast<double>(file.data.size());
}

void BM_LibtiffDecode(benchmark::State& state) {
  const bool twoD = state.range(0) == 2;
  std::vector<uint8_t> pels = TiffPels();
  MemoryTiff file;
  LibtiffEncode(file, pels, twoD);
  // Opened once outside the loop, so the figure covers fetching and decoding the strip but not
  // parsing the directory.
  TIFF* tiff = OpenTiff(file, "r");
  std::vector<uint8_t> out(pels.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        TIFFReadEncodedStrip(tiff, 0, out.data(), static_cast<tsize_t>(out.size())));
  }
  TIFFClose(tiff);
  if (out != pels) state.SkipWithError("libtiff lost the page");
  state.counters["pages/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// Argument: 1 = one-dimensional, 2 = two-dimensional with K = 4.
BENCHMARK(BM_OurEncode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibtiffEncode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibtiffDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace firmware
