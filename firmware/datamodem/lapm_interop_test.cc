// Our LAPM against spandsp's V.42 over a bit pipe: our frames go through spandsp's HDLC
// (flags, bit stuffing, FCS) into its V.42, and its bits come back through spandsp's HDLC
// receiver to us. Both roles, data both ways, seeded bit errors, and our disconnect.
// spandsp's V.42 of this version offers V.42bis in its XID but does not code the data
// itself, so our side offers none and these links run without compression; our detection
// phase lives in the kernel's framer, so spandsp runs without its own here.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <deque>
#include <random>
#include <vector>

#include "firmware/datamodem/lapm.h"

namespace firmware::datamodem {
namespace {

constexpr int kBitsPerStep = 96;  // 10 ms at 9600 bit/s

struct Bridge : LapmPort {
  LapmLink link;
  hdlc_tx_state_t* tx = nullptr;
  hdlc_rx_state_t* rx = nullptr;
  v42_state_t* v42 = nullptr;
  bool pending = false;
  std::deque<uint8_t> ours_out, theirs_out;  // data to send from each end
  std::vector<uint8_t> ours_in, theirs_in;   // data each end received
  std::mt19937 rng{11};
  double bit_error = 0;
  uint32_t bad_frames = 0;

  bool FramerIdle() override { return !pending; }
  void FramerSend(const LapmFrame& f) override {
    hdlc_tx_frame(tx, f.data.data(), f.length);
    pending = true;
  }
  uint16_t DteRxCount() override { return static_cast<uint16_t>(std::min<size_t>(ours_out.size(), 0xFFFF)); }
  uint8_t DteRxGet() override {
    const uint8_t b = ours_out.front();
    ours_out.pop_front();
    return b;
  }
  uint16_t DteTxFree() override { return 1024; }
  void DteTxPut(uint8_t b) override { ours_in.push_back(b); }
  void DteFlush() override { ours_out.clear(); }
  void DteBreakSignal(uint8_t, uint8_t) override {}

  static void Underflow(void* user) {
    auto* b = static_cast<Bridge*>(user);
    b->pending = false;
    if (const LapmFrame* f = LapmTxFrameNext(b->link)) b->FramerSend(*f);
  }
  static void Frame(void* user, const uint8_t* pkt, int len, int ok) {
    auto* b = static_cast<Bridge*>(user);
    if (len <= 0) return;
    if (!ok) {
      ++b->bad_frames;
      return;
    }
    LapmRxFrameDone(b->link, pkt, static_cast<uint16_t>(len), false);
  }
  static int Get(void* user, uint8_t* msg, int max_len) {
    auto* b = static_cast<Bridge*>(user);
    int n = 0;
    for (; n < max_len && !b->theirs_out.empty(); ++n) {
      msg[n] = b->theirs_out.front();
      b->theirs_out.pop_front();
    }
    return n;
  }
  static void Put(void* user, const uint8_t* msg, int len) {
    auto* b = static_cast<Bridge*>(user);
    if (len > 0) b->theirs_in.insert(b->theirs_in.end(), msg, msg + len);
  }

  Bridge(bool we_call) {
    LapmSettings s;
    s.speed_class = 8;
    s.n400 = 0;
    s.p0 = 0;  // spandsp offers V.42bis in its XID but leaves the coding to its caller
    LapmInit(link, this, s);
    tx = hdlc_tx_init(nullptr, false, 2, false, Underflow, this);
    rx = hdlc_rx_init(nullptr, false, true, 2, Frame, this);
    v42 = v42_init(nullptr, !we_call, false, Get, Put, this);
    v42_restart(v42);
    LapmStart(link, we_call ? 0 : 1);
  }
  ~Bridge() {
    v42_free(v42);
    hdlc_tx_free(tx);
    hdlc_rx_free(rx);
  }

  uint32_t flips = 0;
  int Flip(int bit) {
    if (bit_error <= 0 || std::uniform_real_distribution<>(0, 1)(rng) >= bit_error) return bit;
    ++flips;
    return bit ^ 1;
  }
  void Step(uint64_t n) {
    LapmPoll(link);
    if (!pending && FramerIdle()) {
      if (const LapmFrame* f = LapmTxFrameNext(link)) FramerSend(*f);
    }
    for (int i = 0; i < kBitsPerStep; ++i) {
      v42_rx_bit(v42, Flip(hdlc_tx_get_bit(tx)));
      hdlc_rx_put_bit(rx, Flip(v42_tx_bit(v42)));
    }
    if (n % 10 == 0) LapmTick(link);
  }
  bool Run(const std::function<bool()>& done, uint64_t limit = 100000) {
    for (uint64_t n = 1; n <= limit; ++n) {
      if (done()) return true;
      Step(n);
    }
    return done();
  }
};

std::vector<uint8_t> Data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(LapmInterop, LinkWithSpandspCarriesDataBothWays) {
  struct Case {
    const char* name;
    bool we_call;
    double bit_error;
  };
  for (const Case c : {Case{"we answer", false, 0}, Case{"we call", true, 0},
                       Case{"we call, bit errors", true, 1e-4}, Case{"we answer, bit errors", false, 1e-4}}) {
    Bridge b(c.we_call);
    b.bit_error = c.bit_error;
    ASSERT_TRUE(b.Run([&] { return b.link.status == kLapmConnected; })) << c.name;
    const auto ours = Data(20000, 1), theirs = Data(15000, 2);
    b.ours_out.assign(ours.begin(), ours.end());
    b.theirs_out.assign(theirs.begin(), theirs.end());
    ASSERT_TRUE(b.Run([&] { return b.theirs_in.size() >= ours.size() && b.ours_in.size() >= theirs.size(); }))
        << c.name << " " << b.theirs_in.size() << " " << b.ours_in.size();
    EXPECT_EQ(b.theirs_in, ours) << c.name;
    EXPECT_EQ(b.ours_in, theirs) << c.name;
    if (c.bit_error > 0) {
      EXPECT_GT(b.flips, 10u) << c.name;
    }
    LapmDisconnect(b.link, false);
    EXPECT_TRUE(b.Run([&] { return b.link.status == kLapmIdle; })) << c.name;
  }
}

}  // namespace
}  // namespace firmware::datamodem
