/*
 * Builds byte corpora that load a V.42bis codec in different ways, and runs whole buffers through
 * the firmware's codec or through spandsp's. Both sides take the same P1, P2 and buffers, so what
 * one implementation encodes can be given to the other's decoder. Each run of our codec starts
 * from a new state, while the spandsp runs share one static state and must not overlap. Pieces
 * taken from host files or gzip differ between hosts; the random bytes and the runs come from a
 * fixed seed and repeat for the same limit.
 */
#include "firmware/datamodem/compression_testing.h"

#include <spandsp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "firmware/datamodem/v42bis.h"

namespace firmware::datamodem::testing {
namespace {

// A file that cannot be opened gives an empty buffer, not an error; the cut to limit comes after
// the whole file is read.
Bytes ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() > limit) b.resize(limit);
  return b;
}

// A licence that the host lacks adds no bytes, so the length of the text depends on the host.
Bytes Licences() {
  Bytes all;
  for (const char* name : {"GPL-3", "LGPL-2.1", "Apache-2.0", "Artistic", "MPL-2.0", "GFDL-1.3"}) {
    Bytes b = ReadFile(std::string("/usr/share/common-licenses/") + name, SIZE_MAX);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

Bytes Gzip(const Bytes& in) {
  std::string path = (std::filesystem::temp_directory_path() / "telverine-vbis-XXXXXX").string();
  // mkstemp writes the final name over the X's in path, so the later uses of path name the real
  // file.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "wb");
  fwrite(in.data(), 1, in.size(), f);
  // Closing writes out the buffered bytes, so gzip, which opens the file by name, finds all of the
  // input.
  fclose(f);
  Bytes out;
  if (FILE* p = popen((std::string("gzip -9 -c ") + path).c_str(), "r")) {
    std::array<uint8_t, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    pclose(p);
  }
  std::remove(path.c_str());
  return out;
}

}  // namespace

std::vector<CorpusPiece> CompressionCorpus(size_t limit) {
  std::vector<CorpusPiece> c;
  Bytes text = Licences();
  auto cut = [limit](Bytes b) {
    if (b.size() > limit) b.resize(limit);
    return b;
  };
  c.push_back({"licences", cut(text)});
  c.push_back({"gzip", cut(Gzip(text))});
  c.push_back({"binary", ReadFile("/proc/self/exe", limit)});
  std::mt19937 rng(20261231);
  Bytes random(limit);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  c.push_back({"random", random});
  Bytes runs;
  while (runs.size() < limit) {
    // Runs are 1 to 700 bytes long; about three in four repeat 'x', the others a random byte.
    runs.insert(runs.end(), 1 + rng() % 700, static_cast<uint8_t>(rng() % 4 ? 'x' : rng()));
  }
  c.push_back({"runs", cut(runs)});
  // Every value the escape character takes (0, 51, 102, ...), alone, doubled and in strings.
  Bytes escapes;
  for (unsigned i = 0; escapes.size() < limit; ++i) {
    // The first term steps through 0, 51, ... 255; the second shifts the set by one in every other
    // 300 rounds. i = 301 gives 51 + 1 = 52; i = 305 gives 256, which wraps to 0.
    const uint8_t e = static_cast<uint8_t>((i % 6) * 51 + (i / 300) % 2);
    escapes.push_back(e);
    if (i % 3 == 0) escapes.push_back(e);
    if (i % 7 == 0) escapes.insert(escapes.end(), text.begin() + (i % 500), text.begin() + (i % 500) + 9);
  }
  c.push_back({"escapes", cut(escapes)});
  c.push_back({"flushes", cut(text), 37});
  // Text, then noise, then text again: the encoder leaves compressed mode and comes back.
  Bytes mixed(text.begin(), text.begin() + std::min<size_t>(text.size(), limit / 3));
  // With a limit of 12000 the three parts are 4000, 3000 and 4000 bytes, so the cut below removes
  // nothing.
  mixed.insert(mixed.end(), random.begin(), random.begin() + limit / 4);
  mixed.insert(mixed.end(), text.begin() + 5000, text.begin() + 5000 + limit / 3);
  c.push_back({"mixed", cut(mixed)});
  return c;
}

Bytes OurVbisEncode(uint16_t p1, uint8_t p2, const Bytes& in, uint16_t flush_every) {
  auto v = std::make_unique<VbisState>();
  VbisInit(*v, kVbisEncode | kVbisDecode, p1, p2);
  Bytes out;
  std::array<uint8_t, 16384> buf;
  OctetSink s{buf.data(), buf.size()};
  auto drain = [&] {
    out.insert(out.end(), buf.begin(), buf.begin() + s.length);
    s.length = 0;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (s.Room() < kVbisMaxEncodeOctets) drain();
    VbisEncode(*v, in[i], s);
    // With flush_every 37 the flush follows the octets at index 36, 73 and so on; 0 is tested
    // first, which keeps it out of the modulo.
    if (flush_every && (i + 1) % flush_every == 0) VbisFlush(*v, s);
  }
  if (s.Room() < kVbisMaxEncodeOctets) drain();
  VbisFlush(*v, s);
  drain();
  return out;
}

VbisRun OurVbisDecode(uint16_t p1, uint8_t p2, const Bytes& in) {
  auto v = std::make_unique<VbisState>();
  VbisInit(*v, kVbisEncode | kVbisDecode, p1, p2);
  VbisRun r;
  std::array<uint8_t, 16384> buf;
  OctetSink s{buf.data(), buf.size()};
  for (uint8_t octet : in) {
    // One input octet can complete a code that stands for a whole string, so the sink needs room
    // for the longest string first.
    if (s.Room() < kVbisMaxP2) {
      r.out.insert(r.out.end(), buf.begin(), buf.begin() + s.length);
      s.length = 0;
    }
    // Decoding stops at the first error, but the octets decoded before it are still returned.
    if (VbisDecode(*v, octet, s) < 0) {
      r.error = true;
      break;
    }
  }
  r.out.insert(r.out.end(), buf.begin(), buf.begin() + s.length);
  return r;
}

namespace {

// spandsp 0.0.6's v42bis_free leaves the state allocated; one state, initialised again for
// each use, keeps the sanitizer's leak check quiet.
v42bis_state_t* SpanState(int p1, int p2, put_msg_func_t encode, void* encode_user, put_msg_func_t decode,
                          void* decode_user) {
  static v42bis_state_t* state = nullptr;
  // The state keeps the user pointers, which lead to the caller's local buffers, so it is usable
  // only until that caller returns.
  state = v42bis_init(state, 3, p1, p2, encode, encode_user, 1024, decode, decode_user, 1024);
  return state;
}

void Append(void* user, const uint8_t* msg, int len) {
  auto* out = static_cast<Bytes*>(user);
  out->insert(out->end(), msg, msg + len);
}

}  // namespace

Bytes SpanVbisEncode(uint16_t p1, uint8_t p2, const Bytes& in, uint16_t flush_every) {
  Bytes out, unused;
  v42bis_state_t* s = SpanState(p1, p2, Append, &out, Append, &unused);
  // With flush_every 37, 100 bytes go in as 37, 37 and 26. For empty input the step is 0, but the
  // loop does not run.
  const size_t step = flush_every ? flush_every : in.size();
  for (size_t at = 0; at < in.size(); at += step) {
    v42bis_compress(s, in.data() + at, static_cast<int>(std::min(step, in.size() - at)));
    if (flush_every) v42bis_compress_flush(s);
  }
  v42bis_compress_flush(s);
  return out;
}

Bytes SpanVbisDecode(uint16_t p1, uint8_t p2, const Bytes& in) {
  Bytes out, unused;
  v42bis_state_t* s = SpanState(p1, p2, Append, &unused, Append, &out);
  v42bis_decompress(s, in.data(), static_cast<int>(in.size()));
  v42bis_decompress_flush(s);
  return out;
}

}  // namespace firmware::datamodem::testing
