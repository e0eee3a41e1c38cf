// Fuzz target: LAPM reception. Two links connect over the frame pipe, with the compression
// direction, SREJ and TEST from the first byte; then the rest of the input becomes frames
// from the initiator's side (a length octet, then the frame), put into the responder's
// receiver between steps, XID fields among them. Whatever comes, no buffer is lost or freed
// twice, and the pools keep their sizes.
#include <cstddef>
#include <cstdint>
#include <set>

#include "firmware/datamodem/fuzz_check.h"
#include "firmware/datamodem/link_testing.h"

namespace {

using namespace firmware::datamodem;

template <typename Q>
void CheckFree(const Q& q, size_t pool) {
  FuzzCheck(q.count <= pool);
  std::set<const void*> seen(q.items.begin(), q.items.begin() + q.count);
  FuzzCheck(seen.size() == q.count);
}

void CheckPools(const LapmLink& l) {
  CheckFree(l.rx_free, kLapmRxBuffers);
  CheckFree(l.tx_free, kLapmTxBuffers);
  CheckFree(l.ctl_free, kLapmControlBuffers);
  FuzzCheck(l.state < kLapmStates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace firmware::datamodem::testing;
  if (size < 1 || size > 4096) return 0;
  LapmSettings s;
  s.p0 = data[0] & 3;
  s.srej = data[0] & 4;
  s.test = data[0] & 8;
  s.n400 = 4;
  LapmPair pair(s, s);
  pair.Start();
  pair.RunUntil([&] { return pair.Connected(); }, 2000);
  const uint8_t text[] = "fuzzing the link";
  pair.a.from_host.assign(text, text + sizeof text);
  size_t at = 1;
  while (at < size) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    LapmRxFrameDone(*pair.b.link, data + at + 1, static_cast<uint16_t>(n), false);
    at += 1 + n;
    for (int i = 0; i < 3; ++i) {
      pair.Step();
      CheckPools(*pair.a.link);
      CheckPools(*pair.b.link);
    }
  }
  pair.RunUntil([] { return false; }, 300);
  CheckPools(*pair.a.link);
  CheckPools(*pair.b.link);
  return 0;
}
