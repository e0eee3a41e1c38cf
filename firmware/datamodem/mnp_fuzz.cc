// Fuzz target: MNP reception. The first byte picks the options and whether the frames meet
// an answerer waiting for its LR or a link in the data phase; the rest becomes frames (a
// length octet, then the frame) from the peer, with the links stepping between them. LRs are
// negotiated whatever their parameters say, and nothing is read past a frame or its LI.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "firmware/datamodem/fuzz_check.h"
#include "firmware/datamodem/link_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace firmware::datamodem;
  using namespace firmware::datamodem::testing;
  if (size < 1 || size > 4096) return 0;
  MnpSettings s;
  s.optimise = data[0] & 1;
  s.compression = data[0] & 2;
  s.c4 = data[0] & 4 ? 1 : 0;
  s.break_kind = static_cast<uint8_t>(1 + (data[0] >> 4) % 3);
  s.retries = 4;
  const bool establishing = data[0] & 8;
  MnpPair pair(s, s);
  if (establishing) {
    MnpStart(*pair.b.link, 1);
  } else {
    pair.Start();
    pair.RunUntil([&] { return pair.Connected(); }, 2000);
    const uint8_t text[] = "fuzzing the mnp link";
    pair.a.from_host.assign(text, text + sizeof text);
  }
  size_t at = 1;
  while (at < size) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    // An exact copy, so that a read past the frame is caught.
    auto frame = std::make_unique<uint8_t[]>(n ? n : 1);
    std::copy(data + at + 1, data + at + 1 + n, frame.get());
    const MnpNegotiated neg = MnpNegotiate(frame.get(), static_cast<uint16_t>(n), s, data[0] & 0x80);
    FuzzCheck(neg.error || (neg.k >= 1 && neg.k <= kMnpMaxWindow && neg.lt_size <= 260));
    MnpRxFrameDone(*pair.b.link, frame.get(), static_cast<uint16_t>(n), false);
    at += 1 + n;
    for (int i = 0; i < 3; ++i) pair.Step();
    FuzzCheck(pair.b.link->rx_count <= pair.b.link->rx.size() && pair.b.link->tx_count <= pair.b.link->tx.size());
    FuzzCheck(pair.b.link->tx_sent <= pair.b.link->tx_count && pair.b.link->tx_send <= pair.b.link->tx_count);
  }
  pair.RunUntil([] { return false; }, 300);
  return 0;
}
