/*
 * Writes and reads the XID field as identifier, length, value entries in two groups, the general
 * one first and the V.42bis one directly behind it. The reader crosses directions, since what the
 * peer transmits is what this side receives, and settles each value at no more than this side's
 * limit. No state is kept between calls; the outcome lies in the caller's `negotiated` record and
 * the returned XidParse.
 */
#include "firmware/datamodem/lapm_xid.h"

#include <algorithm>

#include "firmware/datamodem/v42bis.h"

namespace firmware::datamodem {
namespace {

constexpr uint8_t kOptionalFunctions = 3, kN401Tx = 5, kN401Rx = 6, kWindowTx = 7, kWindowRx = 8;
constexpr uint8_t kVbisSet = 0, kVbisP0 = 1, kVbisP1 = 2, kVbisP2 = 3;
constexpr uint8_t kVbisSetId[] = {0x56, 0x34, 0x32};  // "V42"
constexpr uint8_t kVbisGroupLength = 15;

// Writes the value high octet first in as few octets as it needs: 1024 becomes 02 04 00 after the
// identifier. Zero gets length 0 and no value octets, which ReadValue turns back into 0.
uint16_t PutValue(uint8_t* out, uint16_t at, uint8_t id, uint32_t value) {
  uint8_t n = 0;
  for (uint32_t v = value; v; v >>= 8) ++n;
  out[at++] = id;
  out[at++] = n;
  for (uint8_t i = n; i > 0; --i) out[at++] = static_cast<uint8_t>(value >> (8 * (i - 1)));
  return at;
}

// A parameter value of any length, and whether it fits in 16 bits.
struct Value {
  uint32_t v = 0;
  bool fits16 = true;
};

Value ReadValue(const uint8_t* p, uint8_t n) {
  Value r;
  for (uint8_t i = 0; i < n; ++i) {
    // Tested before the shift, which would drop the top octet: 01 00 00 00 00 would otherwise read
    // as a valid 0. Leading zeros do no harm.
    if (r.v >> 24) r.fits16 = false;
    r.v = (r.v << 8) | p[i];
  }
  if (r.v > 0xFFFF) r.fits16 = false;
  return r;
}

}  // namespace

uint8_t VbisDirectionSwap(uint8_t p0) {
  return p0 == 1 ? 2 : p0 == 2 ? 1 : p0;
}

// `out` must have room for the whole field, as nothing here checks it; kXidMaxBuilt covers both
// groups.
uint16_t XidBuild(uint8_t* out, const LapmParams& values, bool with_vbis, bool responder) {
  uint16_t at = 0;
  out[at++] = kXidFormat;
  out[at++] = kXidGroup;
  // The length is filled in once the parameters are written, as PutValue's entries vary in size.
  // It leaves out its own two octets.
  const uint16_t length_at = at;
  at = static_cast<uint16_t>(at + 2);
  out[at++] = kOptionalFunctions;
  out[at++] = 3;
  out[at++] = values.srej ? 0x8E : 0x8A;
  out[at++] = values.test ? 0xA9 : 0x89;
  out[at++] = 0x00;
  // N401 is held in octets but travels in bits, so 128 goes out as 1024 and XidRead divides by 8.
  at = PutValue(out, at, kN401Tx, values.n401_tx * 8u);
  at = PutValue(out, at, kN401Rx, values.n401_rx * 8u);
  at = PutValue(out, at, kWindowTx, values.k_tx);
  at = PutValue(out, at, kWindowRx, values.k_rx);
  const uint16_t group = static_cast<uint16_t>(at - length_at - 2);
  out[length_at] = static_cast<uint8_t>(group >> 8);
  out[length_at + 1] = static_cast<uint8_t>(group);
  if (with_vbis) {
    out[at++] = kXidVbisGroup;
    out[at++] = 0;
    // This fixed length holds only while P1 takes exactly two octets, so P1 is written out by
    // hand, not through PutValue: 5 + 3 + 4 + 3 = 15.
    out[at++] = kVbisGroupLength;
    out[at++] = kVbisSet;
    out[at++] = 3;
    for (uint8_t c : kVbisSetId) out[at++] = c;
    out[at++] = kVbisP0;
    out[at++] = 1;
    out[at++] = responder ? VbisDirectionSwap(values.p0) : values.p0;
    out[at++] = kVbisP1;
    out[at++] = 2;
    out[at++] = static_cast<uint8_t>(values.p1 >> 8);
    out[at++] = static_cast<uint8_t>(values.p1);
    out[at++] = kVbisP2;
    out[at++] = 1;
    out[at++] = values.p2;
  }
  return at;
}

XidParse XidRead(const uint8_t* info, uint16_t length, const LapmParams& local,
                 LapmParams& negotiated, bool responder) {
  XidParse r;
  if (length < 4 || info[0] != kXidFormat || info[1] != kXidGroup) return r;
  r.result = XidResult::kAccepted;
  // The group ends where its length says, but never past the frame.
  const uint16_t end = static_cast<uint16_t>(std::min<uint32_t>(length, 4u + (info[2] << 8 | info[3])));
  uint16_t at = 4;
  // The first test makes the length octet readable before the second uses it. An entry running
  // past the end stops the walk; those already taken stay, and parameters not met leave
  // `negotiated` as the caller had it.
  while (at + 2 <= end && at + 2 + info[at + 1] <= end) {
    const uint8_t id = info[at], n = info[at + 1];
    const uint8_t* p = info + at + 2;
    const Value v = ReadValue(p, n);
    switch (id) {
      case kOptionalFunctions:
        if (n >= 2) {
          negotiated.srej = (p[0] & 0x04) && local.srej;
          negotiated.test = (p[1] & 0x20) && local.test;
        }
        break;
      case kN401Tx:
        negotiated.n401_rx = v.fits16 ? std::min<uint16_t>(static_cast<uint16_t>(v.v / 8), local.n401_rx)
                                      : local.n401_rx;
        break;
      case kN401Rx:
        negotiated.n401_tx = v.fits16 ? std::min<uint16_t>(static_cast<uint16_t>(v.v / 8), local.n401_tx)
                                      : local.n401_tx;
        break;
      case kWindowTx:
        // The minimum is taken in 32 bits before narrowing, or a window of 256 would become 0. The
        // cap is the constant, not the local record.
        negotiated.k_rx = static_cast<uint8_t>(v.fits16 ? std::min<uint32_t>(v.v, kLapmMaxRxWindow) : kLapmMaxRxWindow);
        break;
      case kWindowRx:
        negotiated.k_tx = static_cast<uint8_t>(v.fits16 ? std::min<uint32_t>(v.v, kLapmMaxTxWindow) : kLapmMaxTxWindow);
        break;
      default: break;
    }
    at = static_cast<uint16_t>(at + 2 + n);
  }
  // Cleared before the returns below, so a missing or refused V.42bis group leaves compression
  // off.
  negotiated.p0 = 0;
  at = end;
  if (at + 3 > length || info[at] != kXidVbisGroup || info[at + 1] != 0) return r;
  const uint16_t vend = static_cast<uint16_t>(std::min<uint32_t>(length, at + 3u + info[at + 2]));
  at = static_cast<uint16_t>(at + 3);
  if (at + 5 > vend || info[at] != kVbisSet || info[at + 1] != 3 ||
      !std::equal(kVbisSetId, kVbisSetId + 3, info + at + 2)) {
    return r;
  }
  at = static_cast<uint16_t>(at + 5);
  r.vbis_group = true;
  uint8_t p0 = 0;
  // A P1 or P2 the peer omits counts as the lowest allowed value and so passes the range check.
  uint16_t p1 = kVbisMinP1;
  uint8_t p2 = kVbisMinP2;
  while (at + 2 <= vend && at + 2 + info[at + 1] <= vend) {
    const uint8_t id = info[at], n = info[at + 1];
    const Value v = ReadValue(info + at + 2, n);
    if (id == kVbisP0 && n == 1) p0 = static_cast<uint8_t>(v.v);
    // Too large a P1 saturates and is later cut to the local value; too large a P2 becomes 255 and
    // is refused, where plain narrowing would turn 300 into 44.
    if (id == kVbisP1 && n >= 1) p1 = v.fits16 ? static_cast<uint16_t>(v.v) : 0xFFFF;
    if (id == kVbisP2 && n >= 1) p2 = v.v > 0xFF ? 0xFF : static_cast<uint8_t>(v.v);
    at = static_cast<uint16_t>(at + 2 + n);
  }
  if (p1 < kVbisMinP1 || p2 < kVbisMinP2 || p2 > kVbisMaxP2) {
    r.result = XidResult::kVbisRefused;
    return r;
  }
  // Both P0 values are compared in the initiator's sense, then the responder swaps the result
  // back. Initiator 1 against responder 3 gives 1, kept by the responder as 2; 1 against 1 gives 1
  // & 2 = 0, no compression.
  const uint8_t mine = responder ? VbisDirectionSwap(local.p0) : local.p0;
  negotiated.p0 = static_cast<uint8_t>(p0 & mine & 3);
  if (responder) negotiated.p0 = VbisDirectionSwap(negotiated.p0);
  negotiated.p1 = std::min(p1, local.p1);
  negotiated.p2 = std::min(p2, local.p2);
  return r;
}

}  // namespace firmware::datamodem
