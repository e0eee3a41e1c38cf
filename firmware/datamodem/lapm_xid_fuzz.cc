// Fuzz target: a peer's XID field of any bytes, in a buffer of exactly its size, read in
// either role against local values from the first byte: nothing past the field is read and
// what is settled never exceeds what this side offered.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "firmware/datamodem/fuzz_check.h"
#include "firmware/datamodem/lapm_xid.h"
#include "firmware/datamodem/v42bis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace firmware::datamodem;
  if (size < 1 || size > 200) return 0;
  LapmParams local;
  local.p0 = data[0] & 3;
  local.srej = data[0] & 4;
  local.test = data[0] & 8;
  local.p1 = data[0] & 0x10 ? 2048 : 512;
  local.p2 = data[0] & 0x20 ? 250 : 6;
  local.n401_tx = local.n401_rx = data[0] & 0x40 ? kLapmMaxN401 : kLapmMinN401;
  const bool responder = data[0] & 0x80;
  const size_t n = size - 1;
  auto field = std::make_unique<uint8_t[]>(n ? n : 1);
  for (size_t i = 0; i < n; ++i) field[i] = data[1 + i];
  LapmParams negotiated;
  const XidParse r = XidRead(field.get(), static_cast<uint16_t>(n), local, negotiated, responder);
  FuzzCheck(negotiated.k_tx <= kLapmMaxTxWindow && negotiated.k_rx <= kLapmMaxRxWindow);
  FuzzCheck(negotiated.n401_tx <= kLapmMaxN401 && negotiated.n401_rx <= kLapmMaxN401);
  if (r.result == XidResult::kAccepted) {
    FuzzCheck(negotiated.p0 <= 3 && (negotiated.p0 & ~local.p0) == 0);
    if (r.vbis_group) {
      FuzzCheck(negotiated.p1 >= kVbisMinP1 && negotiated.p1 <= local.p1);
      FuzzCheck(negotiated.p2 >= kVbisMinP2 && negotiated.p2 <= local.p2);
    }
  }
  return 0;
}
