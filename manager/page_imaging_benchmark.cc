// The send imaging's cost per page: a full text page of 66 lines and a DCX page of 2200 rows
// of mixed ink, each produced into 2048-byte blocks as the engine's state 9 does.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "manager/page_imaging.h"

namespace {

using manager::PageImager;
using manager::Produced;

// The sink reports each block as taken whole, and `all` sends the unfinished one too, so the queue
// is empty before the next Produce.
void Drain(PageImager& im) {
  im.out.Flush([](std::span<const uint8_t> b) { return static_cast<int>(b.size()); }, true, 1 << 20);
}

void ProducePage(PageImager& im) {
  Produced p = Produced::kMore;
  while (p == Produced::kMore) {
    // The budget is four blocks, 8192 bytes, so a page whose codes exceed that is made over
    // several calls and the cost of resuming is timed too.
    im.Produce(4 * manager::kBlockBytes, p);
    Drain(im);
  }
}

void TextPage(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 66; ++i)
    text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  std::vector<uint8_t> data(text.begin(), text.end());
  for (auto _ : state) {
    manager::MemorySource src(data);
    PageImager im;
    im.StartTextPage(&src, manager::Font::kNormal, 66);
    ProducePage(im);
    benchmark::DoNotOptimize(im.out.bytes_sent);
  }
}
BENCHMARK(TextPage)->Unit(benchmark::kMillisecond);

void DcxPage(benchmark::State& state) {
  std::vector<uint8_t> dcx(4 + 8, 0);
  dcx[0] = 0xB1, dcx[1] = 0x68, dcx[2] = 0xDE, dcx[3] = 0x3A;
  // The only table entry holds 12: the 4-byte magic, this entry and the 4-byte zero that ends the
  // table come before the page.
  dcx[4] = 12;
  std::vector<uint8_t> h(128, 0);
  // xmax is 06BFh = 1727 and ymax is 0897h = 2199, which gives 1728 dots and 2200 rows of 216
  // bytes.
  h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = 1, h[8] = 0xBF, h[9] = 0x06, h[10] = 0x97, h[11] = 0x08;
  h[65] = 1, h[66] = 216;
  dcx.insert(dcx.end(), h.begin(), h.end());
  // The fixed seed gives the same ink on each run, so timings compare.
  std::mt19937 rng(5);
  for (int row = 0; row < 2200; ++row) {
    std::vector<uint8_t> line(216, 0xFF);
    for (int i = 0; i < 216; ++i)
      if (rng() % 5 == 0) line[i] = static_cast<uint8_t>(rng());
    manager::CodeLine(line, line.size(), dcx);
  }
  for (auto _ : state) {
    manager::MemorySource src(dcx);
    PageImager im;
    im.StartPcxPage(&src, 12, 0);
    ProducePage(im);
    benchmark::DoNotOptimize(im.out.bytes_sent);
  }
}
BENCHMARK(DcxPage)->Unit(benchmark::kMillisecond);

}  // namespace
