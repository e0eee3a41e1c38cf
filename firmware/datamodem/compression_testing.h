// Test helpers for the link codecs: a corpus made at run time (licence texts, a gzip of
// them, a built binary, random bytes, long runs, bytes on the escape character's steps), our
// V.42bis over whole buffers, and spandsp's V.42bis as an outside peer on the same buffers.
// Calls the codecs, spandsp, and the host's files and gzip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace firmware::datamodem::testing {

using Bytes = std::vector<uint8_t>;

struct CorpusPiece {
  std::string name;
  Bytes bytes;
  uint16_t flush_every = 0;  // the sender flushes after this many bytes (0: only at the end)
};

// Each piece is at most `limit` bytes.
std::vector<CorpusPiece> CompressionCorpus(size_t limit);

struct VbisRun {
  Bytes out;
  bool error = false;
};

// Both directions on, as a link with P0 = 3 has them.
Bytes OurVbisEncode(uint16_t p1, uint8_t p2, const Bytes& in, uint16_t flush_every);
VbisRun OurVbisDecode(uint16_t p1, uint8_t p2, const Bytes& in);
Bytes SpanVbisEncode(uint16_t p1, uint8_t p2, const Bytes& in, uint16_t flush_every);
Bytes SpanVbisDecode(uint16_t p1, uint8_t p2, const Bytes& in);

}  // namespace firmware::datamodem::testing
