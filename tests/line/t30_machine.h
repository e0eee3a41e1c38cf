// A fax machine on the exchange, for tests: spandsp's T.30 engine on a line, driven at frame
// level in virtual time. V.21 frames go through its HDLC interface (our side adds and checks
// the FCS), page and training data through its non-ECM interface one octet per byte time,
// carrier changes reach it as receive status and front-end status, and its timers run from
// the context's clock. It dials a number (DTMF) or answers after some rings, so a board can
// call it and it can call a board. ECM is off (the board does not speak it here).
//
//   Line& far = exchange.AddLine("5550100");
//   T30MachineConfig cfg;                      // answers at the first ring
//   cfg.receive_tiff = path;                   // pages come back by ReadFaxTiff(path)
//   T30Machine fax(sched, far, cfg);           // before the scheduler runs
//   ... the board dials 5550100 and sends; then fax.done(), fax.result() == T30_ERR_OK
//
// Calls spandsp, platform/line and the scheduler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/line.h"
#include "platform/machine/scheduler.h"

struct t30_state_s;

namespace platform::line::testing {

// Ways onto a call for a machine on `line` run by `ctx`, shared with scripted peers.
// Off hook, a blind wait for dial tone, the digits as DTMF, then ringback until the far end
// answers; true once connected (false: busy, no answer by `limit`).
bool DialOut(Context& ctx, Line& line, const std::string& digits, VirtualTime limit);
// Waits for `rings` rings and goes off hook; true once connected.
bool AnswerAfter(Context& ctx, Line& line, int rings, VirtualTime limit);

struct T30MachineConfig {
  std::string name = "t30";
  std::string ident;            // the local ID it sends (TSI or CSI)
  std::string dial;             // digits to dial; empty: it answers
  int answer_rings = 1;         // rings before it answers
  std::string send_tiff;        // pages to send (empty: none)
  std::string receive_tiff;     // where received pages are stored (empty: none)
  int modems = 0;               // T30_SUPPORT_* modem bits; 0: V.27ter and V.29
  int compressions = 0;         // T30_SUPPORT_* compression bits; 0: T.4 1D and 2D
  VirtualTime preamble = 1 * kSecond;  // V.21 carrier before the first frame
  VirtualTime give_up = 300 * kSecond; // ends the machine's run in any case
  bool log = false;             // spandsp's protocol log on standard error
};

class T30Machine {
 public:
  // Adds a context to `sched` that runs the machine on `line` from time 0.
  T30Machine(Scheduler& sched, Line& line, T30MachineConfig config);
  ~T30Machine();
  T30Machine(const T30Machine&) = delete;
  T30Machine& operator=(const T30Machine&) = delete;

  // The call ended: phase E was reached (or the machine gave up) and it went on hook.
  bool done() const { return done_; }
  // The phase E completion code (T30_ERR_*), -1 while none.
  int result() const { return result_; }
  VirtualTime done_at() const { return done_at_; }
  // The far end's ID as received.
  const std::string& remote_ident() const { return remote_ident_; }
  int pages_sent() const { return pages_tx_; }
  int pages_received() const { return pages_rx_; }
  // The frames it received and sent, each without its FCS, in order ('<' received, '>' sent).
  const std::vector<std::string>& frame_log() const { return frame_log_; }
  Context& context() { return ctx_; }

  // --- spandsp's callbacks
  void SetRxType(int type, int bit_rate, int short_train, int use_hdlc);
  void SetTxType(int type, int bit_rate, int short_train, int use_hdlc);
  void SendHdlc(const uint8_t* msg, int len);
  void PhaseE(int completion);

 private:
  struct Tx;
  struct Rx;
  void Run();
  bool Connect();
  void Step();
  void TxStep(VirtualTime now);
  void RxStep(VirtualTime now);
  void StepComplete();
  VirtualTime NextWake(VirtualTime now) const;
  void Note(char dir, const uint8_t* p, size_t n);

  Context& ctx_;
  Line& line_;
  T30MachineConfig cfg_;
  t30_state_s* t30_ = nullptr;
  struct TxState {
    int type = 0;               // T30_MODEM_*
    Signal signal;
    VirtualTime since = 0;      // when the current type began
    VirtualTime data_from = 0;  // first octet slot (after preamble or training)
    VirtualTime byte_time = 0;
    VirtualTime next_slot = 0;
    VirtualTime step_end = 0;   // tones and pauses: when the step is complete (0: never)
    bool hdlc = false;
    std::vector<std::vector<uint8_t>> frames;  // queued, FCS added
    size_t frame_pos = 0;       // octets of frames.front() sent
    bool flag_due = false;      // a flag between frames
    bool end_asked = false;     // no more frames after the queue
    bool active = false;        // a carrier taking slots
  } tx_;
  struct RxState {
    int type = 0;
    Signal want;
    bool hdlc = false;
    VirtualTime training = 0;
    bool up = false;
    std::vector<uint8_t> frame;
  } rx_;
  bool complete_due_ = false;
  uint64_t samples_ = 0;          // reported to the timers so far
  VirtualTime timer_base_ = 0;
  bool done_ = false, phase_e_ = false;
  int result_ = -1;
  VirtualTime done_at_ = 0;
  std::string remote_ident_;
  int pages_tx_ = 0, pages_rx_ = 0;
  std::vector<std::string> frame_log_;
};

}  // namespace platform::line::testing
