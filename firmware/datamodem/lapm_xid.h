// The XID exchange of LAPM links: the parameter record this side offers (local) and the one
// it settles on with the peer (negotiated), the XID information field as this side builds
// it, and the parse of a peer's XID with its private V.42bis group. Every length the peer
// sends is held to the frame it came in.
// P0 travels in the initiator's sense (1: initiator to responder). The records keep it in
// this side's sense (1: we encode), so the side that started as responder swaps 1 and 2 when
// it reads or builds an XID.
// Calls nothing.
#pragma once

#include <cstdint>

namespace firmware::datamodem {

constexpr uint8_t kLapmMaxTxWindow = 15, kLapmMaxRxWindow = 6;
constexpr uint16_t kLapmMinN401 = 20, kLapmMaxN401 = 128;
// XID information field: format and group identifiers, the V.42bis group and its set.
constexpr uint8_t kXidFormat = 0x82, kXidGroup = 0x80, kXidVbisGroup = 0xF0;
// Longest field this side builds (both groups, every value in two octets).
constexpr uint16_t kXidMaxBuilt = 2 + 2 + 5 + 4 * 4 + 18;

struct LapmParams {
  uint8_t k_tx = kLapmMaxTxWindow, k_rx = kLapmMaxRxWindow;
  uint16_t n401_tx = kLapmMaxN401, n401_rx = kLapmMaxN401;
  bool srej = false, test = false;
  uint8_t p0 = 0;
  uint16_t p1 = 512;
  uint8_t p2 = 6;
};

// Swaps P0's values 1 and 2 (the other side's sense).
uint8_t VbisDirectionSwap(uint8_t p0);

// The information field (from the format identifier on) for `values`, with the V.42bis
// group when `with_vbis`; `responder` gives P0 in the initiator's sense. Returns its length.
uint16_t XidBuild(uint8_t* out, const LapmParams& values, bool with_vbis, bool responder);

enum class XidResult : uint8_t {
  kNotXid,        // first octets not 82h 80h: nothing taken
  kAccepted,
  kVbisRefused,   // P1 below 512 or P2 outside 6..250: the link ends as on a DISC
};

struct XidParse {
  XidResult result = XidResult::kNotXid;
  bool vbis_group = false;  // the peer's XID carried the V.42bis group
};

// Reads the peer's information field of `length` octets into `negotiated`, bounded by
// `local`; without a V.42bis group, negotiated P0 becomes 0.
XidParse XidRead(const uint8_t* info, uint16_t length, const LapmParams& local,
                 LapmParams& negotiated, bool responder);

}  // namespace firmware::datamodem
