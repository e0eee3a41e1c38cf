// The XID exchange: the field as built, what two sides settle on from each other's XID (the
// direction of compression in both roles among them), V.42bis values that end the link, and
// lengths from the peer that run past the frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "firmware/datamodem/lapm_xid.h"

namespace firmware::datamodem {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Build(const LapmParams& p, bool with_vbis, bool responder) {
  Bytes b(kXidMaxBuilt);
  b.resize(XidBuild(b.data(), p, with_vbis, responder));
  return b;
}

// Parses from a buffer of exactly the field's size, so that a read past it is caught.
XidParse Read(const Bytes& field, const LapmParams& local, LapmParams& negotiated, bool responder) {
  auto exact = std::make_unique<uint8_t[]>(field.size());
  std::copy(field.begin(), field.end(), exact.get());
  return XidRead(exact.get(), static_cast<uint16_t>(field.size()), local, negotiated, responder);
}

TEST(LapmXid, CommandFieldAsBuilt) {
  LapmParams local;
  local.srej = local.test = true;
  local.p0 = 3;
  local.p1 = 2048;
  local.p2 = 250;
  EXPECT_EQ(Build(local, true, false),
            (Bytes{0x82, 0x80, 0x00, 0x13, 0x03, 0x03, 0x8E, 0xA9, 0x00, 0x05, 0x02, 0x04, 0x00,
                   0x06, 0x02, 0x04, 0x00, 0x07, 0x01, 0x0F, 0x08, 0x01, 0x06, 0xF0, 0x00, 0x0F,
                   0x00, 0x03, 0x56, 0x34, 0x32, 0x01, 0x01, 0x03, 0x02, 0x02, 0x08, 0x00, 0x03,
                   0x01, 0xFA}));
  LapmParams plain;
  plain.n401_tx = plain.n401_rx = 32;
  plain.k_tx = 0;
  EXPECT_EQ(Build(plain, false, false),
            (Bytes{0x82, 0x80, 0x00, 0x12, 0x03, 0x03, 0x8A, 0x89, 0x00, 0x05, 0x02, 0x01, 0x00,
                   0x06, 0x02, 0x01, 0x00, 0x07, 0x00, 0x08, 0x01, 0x06}));
}

// Initiator's XID command read by the responder, the responder's answer (its negotiated
// record) read by the initiator: both end with the same link, each P0 in its own sense.
TEST(LapmXid, BothSidesSettleOnTheSameLink) {
  struct Side {
    uint8_t p0;
    uint16_t p1, n401;
    uint8_t p2;
    bool srej, test;
  };
  struct Case {
    const char* name;
    Side initiator, responder;
    uint8_t initiator_p0, responder_p0;  // settled, each in its own sense (1: it encodes)
    uint16_t p1, n401;
    uint8_t p2;
    bool srej, test;
  };
  const Case cases[] = {
      {"factory both", {3, 2048, 128, 250, false, false}, {3, 2048, 128, 250, false, false}, 3, 3, 2048, 128, 250, false, false},
      {"no compression on one side", {0, 2048, 128, 250, false, false}, {3, 2048, 128, 250, false, false}, 0, 0, 2048, 128, 250, false, false},
      {"encode only against both", {1, 2048, 128, 250, false, false}, {3, 2048, 128, 250, false, false}, 1, 2, 2048, 128, 250, false, false},
      {"both against encode only", {3, 2048, 128, 250, false, false}, {1, 2048, 128, 250, false, false}, 2, 1, 2048, 128, 250, false, false},
      {"encode only against decode only", {1, 1024, 128, 32, false, false}, {2, 2048, 128, 250, false, false}, 1, 2, 1024, 128, 32, false, false},
      {"both encode only", {1, 512, 64, 6, true, true}, {1, 2048, 128, 250, true, false}, 0, 0, 512, 64, 6, true, false},
      {"smaller values win", {3, 1024, 128, 32, true, true}, {3, 2048, 40, 250, true, true}, 3, 3, 1024, 40, 32, true, true},
  };
  for (const Case& c : cases) {
    LapmParams li, lr;
    li.p0 = c.initiator.p0; li.p1 = c.initiator.p1; li.p2 = c.initiator.p2;
    li.n401_tx = li.n401_rx = c.initiator.n401; li.srej = c.initiator.srej; li.test = c.initiator.test;
    lr.p0 = c.responder.p0; lr.p1 = c.responder.p1; lr.p2 = c.responder.p2;
    lr.n401_tx = lr.n401_rx = c.responder.n401; lr.srej = c.responder.srej; lr.test = c.responder.test;
    LapmParams ni, nr;
    const XidParse at_responder = Read(Build(li, true, false), lr, nr, true);
    ASSERT_EQ(at_responder.result, XidResult::kAccepted) << c.name;
    ASSERT_TRUE(at_responder.vbis_group) << c.name;
    const XidParse at_initiator = Read(Build(nr, at_responder.vbis_group, true), li, ni, false);
    ASSERT_EQ(at_initiator.result, XidResult::kAccepted) << c.name;
    EXPECT_EQ(ni.p0, c.initiator_p0) << c.name;
    EXPECT_EQ(nr.p0, c.responder_p0) << c.name;
    for (const LapmParams* n : {&ni, &nr}) {
      EXPECT_EQ(n->p1, c.p1) << c.name;
      EXPECT_EQ(n->p2, c.p2) << c.name;
      EXPECT_EQ(n->n401_tx, c.n401) << c.name;
      EXPECT_EQ(n->n401_rx, c.n401) << c.name;
      // Each sends up to the other's receive window.
      EXPECT_EQ(n->k_tx, kLapmMaxRxWindow) << c.name;
      EXPECT_EQ(n->k_rx, kLapmMaxRxWindow) << c.name;
      EXPECT_EQ(n->srej, c.srej) << c.name;
      EXPECT_EQ(n->test, c.test) << c.name;
    }
  }
}

TEST(LapmXid, WithoutTheVbisGroupThereIsNoCompression) {
  LapmParams local, negotiated;
  local.p0 = 3;
  negotiated.p0 = 3;
  const XidParse r = Read(Build(local, false, false), local, negotiated, true);
  EXPECT_EQ(r.result, XidResult::kAccepted);
  EXPECT_FALSE(r.vbis_group);
  EXPECT_EQ(negotiated.p0, 0);
}

TEST(LapmXid, VbisValuesOutsideTheLimitsEndTheLink) {
  struct Case {
    uint16_t p1;
    uint8_t p2;
    XidResult result;
  };
  const Case cases[] = {{511, 32, XidResult::kVbisRefused}, {512, 32, XidResult::kAccepted},
                        {2048, 251, XidResult::kVbisRefused}, {2048, 250, XidResult::kAccepted},
                        {2048, 5, XidResult::kVbisRefused}, {4096, 6, XidResult::kAccepted}};
  for (const Case& c : cases) {
    LapmParams peer, local, negotiated;
    peer.p0 = local.p0 = 3;
    peer.p1 = c.p1;
    peer.p2 = c.p2;
    local.p1 = 2048;
    local.p2 = 250;
    EXPECT_EQ(Read(Build(peer, true, false), local, negotiated, true).result, c.result) << c.p1 << " " << +c.p2;
    if (c.result == XidResult::kAccepted) {
      EXPECT_LE(negotiated.p1, 2048);
    }
  }
}

// Lengths that run past the frame: every prefix of a whole field, and fields whose group or
// parameter lengths claim more than is there. Nothing past the field is read (the buffer is
// exact) and the values stay within their limits.
TEST(LapmXid, PeerLengthsAreHeldToTheFrame) {
  LapmParams peer;
  peer.p0 = 3;
  peer.p1 = 1024;
  peer.p2 = 100;
  const Bytes whole = Build(peer, true, false);
  LapmParams local;
  local.p0 = 3;
  local.p1 = 2048;
  local.p2 = 250;
  for (size_t n = 0; n <= whole.size(); ++n) {
    LapmParams negotiated;
    Read(Bytes(whole.begin(), whole.begin() + n), local, negotiated, false);
    EXPECT_LE(negotiated.k_tx, kLapmMaxTxWindow);
    EXPECT_LE(negotiated.n401_rx, local.n401_rx);
  }
  Bytes long_group = whole;
  long_group[3] = 0xF0;  // group length past the frame
  LapmParams n1;
  EXPECT_EQ(Read(long_group, local, n1, false).result, XidResult::kAccepted);
  Bytes long_param = Build(peer, false, false);
  long_param[10] = 0x7F;  // N401 parameter length past the frame
  LapmParams n2;
  EXPECT_EQ(Read(long_param, local, n2, false).result, XidResult::kAccepted);
  EXPECT_EQ(n2.n401_rx, kLapmMaxN401);  // not taken
  Bytes long_vbis = whole;
  long_vbis[whole.size() - 18 + 2] = 0xFF;  // V.42bis group length past the frame
  LapmParams n3;
  EXPECT_EQ(Read(long_vbis, local, n3, false).result, XidResult::kAccepted);
  EXPECT_EQ(n3.p1, 1024);
  EXPECT_EQ(Read({0x82, 0x81, 0x00, 0x00}, local, n3, false).result, XidResult::kNotXid);
}

}  // namespace
}  // namespace firmware::datamodem
