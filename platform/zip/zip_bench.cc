// The kit's explode over a whole diskette set's worth of files, and the encoder's sizes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "platform/zip/zip.h"

namespace {

namespace fs = std::filesystem;

// The build's C:\FAX files (TELVERINE_FAX_FILES), else a generated stand-in.
std::vector<std::vector<uint8_t>> SetFiles() {
  // With the variable unset, or naming a folder with no regular files, the list stays empty and
  // the generated set is used.
  std::vector<std::vector<uint8_t>> files;
  if (const char* dir = std::getenv("TELVERINE_FAX_FILES"))
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
  if (files.empty())
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> b(60000);
      // Each value is a 13-step pattern plus an offset of 0 to 4 that changes every 97 bytes, so
      // values run from 0 to 16 and the data has repeats to pack. The generated set is 20 files of
      // 60000 bytes, 1200000 in all.
      for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>((k * 7 + i) % 13 + (k / 97) % 5);
      files.push_back(b);
    }
  return files;
}

// Packing is done before the timed loop, so the measured time is that of Explode and its output
// buffers.
void BM_ExplodeSet(benchmark::State& state) {
  auto files = SetFiles();
  std::vector<std::vector<uint8_t>> packed;
  uint64_t bytes = 0;
  for (const auto& f : files) {
    packed.push_back(platform::zip::Implode(f, platform::zip::kImplode8K | platform::zip::kImplode3Trees));
    bytes += f.size();
  }
  for (auto _ : state) {
    for (size_t i = 0; i < files.size(); ++i) {
      std::vector<uint8_t> out;
      platform::zip::Explode(packed[i], platform::zip::kImplode8K | platform::zip::kImplode3Trees,
                             static_cast<uint32_t>(files[i].size()), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Throughput counts unpacked bytes, since bytes sums the original sizes.
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ExplodeSet)->Unit(benchmark::kMillisecond);

}  // namespace
