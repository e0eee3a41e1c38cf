// Replays a fuzz target's seed corpus, plus a fixed run of seeded random inputs, in builds
// without libFuzzer, so that every test run exercises the target.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  for (int i = 1; i < argc; ++i) {
    if (!fs::is_directory(argv[i])) continue;
    for (const auto& entry : fs::recursive_directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
  }
  // The random rounds stop early on a slow (instrumented) build: the fuzzers proper do the
  // deep search, this only keeps every target exercised.
  std::mt19937 rng(12345);
  auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < stop; ++round) {
    std::vector<uint8_t> bytes(rng() % 4096);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}
