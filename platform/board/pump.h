// The data pump model: 32 byte registers at the even offsets 00h-3Eh of the pump window in
// the board's I/O space, a DSP RAM of 4096 16-bit cells reached through 30h/32h/38h/3Ah, the
// handshake and reset bits of 3Eh, and symbolic modulation: the configuration code in 24h
// picks a modulation and rate (table below), the transmitter puts a carrier and its octets on
// the line at the byte rate, the receiver takes octets only from a far carrier of the same
// modulation and rate, and the detectors (energy, answer tones, V.21 flags, DTMF, carrier,
// quality, level) read what the line presents. Interrupts go out on INT1 (vector 0Dh), level
// triggered. The register contract is written down in docs/board-hardware.md.
// Calls BoardMachine and platform/line.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/board/board_machine.h"
#include "platform/line/line.h"

namespace platform::board {

constexpr uint16_t kPumpBase = 0x2300;  // register r is at kPumpBase + r
constexpr size_t kPumpRamCells = 4096;
constexpr size_t kPumpRxFifo = 16;

// Register offsets.
enum PumpReg : uint8_t {
  kPrRxData = 0x00, kPrDtmf = 0x02, kPrOpt04 = 0x04, kPrOpt06 = 0x06, kPrOpt08 = 0x08,
  kPrOpt0A = 0x0A, kPrFraming = 0x0C, kPrLoop = 0x0E, kPrControl = 0x10, kPrTransmit = 0x12,
  kPrStatus = 0x14, kPrDetect = 0x16, kPrTraining = 0x18, kPrRxCarrier = 0x1A,
  kPrRate = 0x1C, kPrCarrier = 0x1E, kPrTxData = 0x20, kPrTxControl = 0x22, kPrMode = 0x24,
  kPrLevel = 0x26, kPrAbort = 0x28, kPrReneg = 0x2A, kPrQuality = 0x2C, kPrRxLevel = 0x2E,
  kPrRamLo = 0x30, kPrRamHi = 0x32, kPrSoftReset = 0x34, kPrRamAddr = 0x38, kPrRamCtl = 0x3A,
  kPrIrq = 0x3C, kPrHandshake = 0x3E,
};

// Bits.
constexpr uint8_t kCtlRun = 0x01, kCtlRateChange = 0x02, kCtlStrobe3 = 0x08,
                  kCtlAsync = 0x80;                                          // 10h
constexpr uint8_t kTxOn = 0x01;                                              // 12h
constexpr uint8_t kLoopAnalog = 0x80, kLoopRemote = 0x40, kLoopDigital = 0x10, kLoopDirect = 0x08,
                  kLoopGrant = 0x02;                                         // 0Eh
constexpr uint8_t kFrHdlc = 0x10;                                            // 0Ch
constexpr uint8_t kStFrameEnd = 0x01, kStTxFrameDone = 0x02, kStOverflow = 0x08,
                  kStAbort = 0x10, kStBadFcs = 0x20, kStBreak = 0x40;        // 14h
constexpr uint8_t kDetEnergy = 0x80, kDetTone1 = 0x40, kDetTone2 = 0x20, kDetTone3 = 0x10,
                  kDetV21Flags = 0x08, kDetCng = 0x04, kDetCarrier = 0x02;   // 16h
constexpr uint8_t kCarValid = 0x80, kCarSample = 0x40, kCarRunning = 0x20, kCarUp = 0x10,
                  kCarLoop = 0x04, kCarTxIdle = 0x02, kCarRetrain = 0x01;    // 1Eh
constexpr uint8_t kRxcCarrier = 0x30, kRxcAbort = 0x01;                      // 1Ah
constexpr uint8_t kRatePeerChange = 0x80, kRateRemoteReneg = 0x20, kRateSub1200 = 0x02;  // 1Ch
constexpr uint8_t kRenegRunning = 0x04;                                      // 2Ah
constexpr uint8_t kTxcSpace = 0xC0;                                          // 22h
constexpr uint8_t kRamWrite = 0x20, kRamGo = 0x80;                           // 3Ah
constexpr uint8_t kIrqMore = 0x01, kIrqRxEnable = 0x04, kIrqTxEnable = 0x20,
                  kIrqRx = 0x40, kIrqTx = 0x80;                              // 3Ch
constexpr uint8_t kHsRequest = 0x01, kHsGo = 0x04, kHsRamDone = 0x08, kHsStatusEnable = 0x10,
                  kHsDone = 0x40, kHsStatus = 0x80;                          // 3Eh

// DSP RAM cells the model interprets.
constexpr uint16_t kRamToneRow = 0x280, kRamToneCol = 0x282, kRamToneLevel1 = 0x284,
                   kRamToneLevel2 = 0x286;   // phase increments: f = inc x 9600 / 65536
constexpr uint16_t kRamEqm = 0x20C;          // signal quality, smaller is better (<= 5000h good)
constexpr uint16_t kRamRxLevel = 0xA00;      // measured receive level
constexpr uint16_t kRamTxLevel = 0xA48;      // fax transmit level word (stored)
constexpr uint16_t kRamRateOut = 0x204, kRamEOut = 0x206;  // words for the far pump
constexpr uint16_t kRamRateIn = 0x208, kRamEIn = 0x20A;    // the far pump's words
constexpr uint8_t kTrRateWord = 0x01;        // 18h: a new far rate word waits

// Data-handshake training (symbolic). An answering pump (12h bit 4 clear) with a data code,
// the transmitter, the run bit and training start (12h bit 2) sends the answer tone first;
// V.32-family pumps then exchange their call and answer signals and step through the
// progress bits of 18h and the DSP cells the handshakes wait on, one step every kTrainStep.
constexpr uint8_t kTxTrainStart = 0x04, kTxOriginate = 0x10;  // 12h
constexpr uint8_t kTrCallSignal = 0x80;    // 18h, answerer: the caller's V.32 signal
constexpr uint8_t kTrAnswerSignal = 0x40;  // 18h, originator: the answerer's V.32 signal
constexpr uint8_t kTrEqualised = 0x10;     // 18h, answerer
constexpr uint8_t kTrSequence = 0x08;      // 18h: the rate sequences may follow
constexpr uint16_t kRamCallDetect = 0x151;   // bit 3: the caller's V.32 signal confirmed
constexpr uint16_t kRamLevelAdjust = 0x148;  // FFh written by the answerer; the pump changes it
constexpr uint16_t kRamTrainDone = 0x274;    // non-zero once the answerer's training is done
constexpr uint16_t kRamTrainStatus = 0xC0A;  // bit 13: a training step done
constexpr uint16_t kTrainStepDone = 0x2000;
constexpr VirtualTime kAnswerToneTime = 1 * kSecond;
constexpr VirtualTime kTrainStep = 50 * kMillisecond;
constexpr VirtualTime kOwnRetrainTime = 10 * kTrainStep;  // a retrain the pump runs alone
// While connected: a quality sample is ready (1Eh bit 6) every kQualitySample; a retrain
// cannot train while the quality word is kTrainFailEqm or worse (1Ah bit 0, the code in 28h);
// a low-speed rate change keeps 1Eh bit 5 down for kRateChangeTime.
constexpr VirtualTime kQualitySample = 100 * kMillisecond;
constexpr uint16_t kTrainFailEqm = 0x7000;
constexpr uint8_t kAbortCode = 0x21;
constexpr VirtualTime kRateChangeTime = 300 * kMillisecond;
// Words the pumps send each other in the line's control slot: the kind in the high byte.
enum PumpControl : uint8_t {
  kCtlWordRetrain = 1, kCtlWordRenegotiate, kCtlWordRateChange, kCtlWordLoopRequest,
  kCtlWordLoopGranted, kCtlWordLoopEnd,
};
constexpr int kControlSlot = 2;
// The rate word an answering V.32 pump offers first: every rate up to its code's.
uint16_t DefaultRateWord(uint8_t code);

enum class PumpKind : uint8_t { kNone, kCarrier, kToneGenerator, kToneDetect };

struct PumpMode {
  uint8_t code;
  PumpKind kind;
  line::Modulation mod;
  uint16_t rate;
  bool coded;
  VirtualTime training;  // from carrier start until data flows
};

// The configuration codes (register 24h); nullptr for a code outside the table.
const PumpMode* FindPumpMode(uint8_t code);

class Pump {
 public:
  explicit Pump(BoardMachine& cpu);
  void ConnectLine(line::Line* l) { line_ = l; }
  // Relay output 0Fh: the hardware reset returns the model to idle.
  void HardReset();

  // Register access as the firmware sees it (the I/O claim calls these).
  uint8_t Read(uint8_t reg);
  void Write(uint8_t reg, uint8_t v);
  uint16_t ram(uint16_t addr) const { return ram_[addr & 0xFFF]; }

  // --- test controls
  // How long the 3Eh request strobe and the other self-clearing bits take.
  VirtualTime& strobe_time() { return strobe_time_; }
  uint16_t& quality() { return eqm_; }
  // Breaks the analog loop (0Eh bit 7): the receiver then hears nothing of its transmitter.
  bool& loop_broken() { return loop_broken_; }
  // The pump answers a far end's retrain by itself, at the rate it has: 1Eh bit 0 tells the
  // firmware at the start and again at the end, and 1Ch bit 7 stays clear.
  bool& own_retrain() { return own_retrain_; }
  // The quality word over time: straight lines between the points; before the first point,
  // or with none, quality() holds.
  struct QualityPoint {
    VirtualTime at;
    uint16_t eqm;
  };
  std::vector<QualityPoint>& quality_schedule() { return quality_schedule_; }
  uint16_t QualityNow() const;
  // This pump loops what it receives back to the far end (a remote loop the far end asked for,
  // or the local digital loop).
  bool DigitalLoop() const;

 private:
  uint8_t& R(uint8_t reg) { return regs_[(reg >> 1) & 31]; }
  const PumpMode* mode() const { return mode_; }
  line::Signal Heard(VirtualTime* since = nullptr);
  bool Looping() const;
  // An octet toward the line, or back to this receiver in the analog loop; and one from it.
  void Out(uint8_t v, uint8_t flags, VirtualTime now);
  bool Receive(line::Octet& o);
  std::deque<line::Octet> loop_;
  bool loop_broken_ = false;
  bool own_retrain_ = false;
  bool CarrierValid();
  uint8_t Detectors();
  line::Signal TxSignal() const;
  void UpdateTx();
  void Clock();
  void ScheduleClock();
  VirtualTime ByteTime() const;
  void TxSlot();
  void RxSlot();
  // The octets of a receive slot, `first` already taken from the line (none: only the carrier).
  void RxOctets(const PumpMode* m, line::Octet* first);
  void RamAccess();
  bool Deliver(uint8_t v);  // into the receive FIFO; false (overflow) when it is full
  void RaiseStatus(uint8_t bits);
  void UpdateIrq();

  BoardMachine& cpu_;
  line::Line* line_ = nullptr;
  std::array<uint8_t, 32> regs_{};
  const PumpMode* mode_ = nullptr;  // the table entry of register 24h, looked up when written
  std::array<uint16_t, kPumpRamCells> ram_{};
  bool wrote_hi_ = false;
  bool strobe_seen_ = false;
  VirtualTime strobe_at_ = 0, run_changed_ = 0, soft_reset_at_ = 0, ctl_strobe_at_ = 0;
  VirtualTime strobe_time_ = 200 * kMicrosecond;
  bool run_ = false;
  // transmit
  line::Signal tx_signal_;
  VirtualTime tx_since_ = 0;
  bool tx_full_ = false;
  uint8_t tx_byte_ = 0;
  bool in_frame_ = false;
  uint16_t tx_crc_ = 0xFFFF;
  bool tx_idle_ = true;
  // receive
  std::deque<uint8_t> rx_;
  uint16_t rx_crc_ = 0xFFFF;
  uint8_t status_ = 0;   // latched 14h bits
  bool brk_ = false;        // a break began since the status was last consumed
  bool rx_break_ = false;   // the far end's break is on the line now
  bool breaking_ = false;   // this side sends a break
  int status_reads_ = 0;
  uint16_t eqm_ = 0x0200;  // good on both scales: the fax side's and the data side's limits
  std::vector<QualityPoint> quality_schedule_;
  VirtualTime sample_taken_ = 0;
  // The data connection's control words from the far pump, and what they started here.
  uint32_t controls_seen_ = 0;
  VirtualTime controls_connection_ = 0;
  void ControlCheck();
  void ControlSend(uint8_t kind, uint8_t value = 0);
  void RetrainBegin();
  void OwnRetrain();
  bool RetrainFails() const;  // a retrain over a line too bad to train
  bool Connected() const;
  VirtualTime marker_at_ = 0;  // a 0 written to DSP 516 reads 1 from then on
  struct Renegotiation {
    bool active = false, requester = false, offered = false;
    uint32_t words_before = 0;
  } reneg_;
  VirtualTime rate_change_until_ = 0;
  bool remote_looped_ = false, loop_confirmed_ = false;
  uint64_t clock_event_ = 0;
  uint32_t words_acked_ = 0;
  VirtualTime words_connection_ = 0;  // the connection whose words were counted
  // The far pump's words since this connection began, and whether one is untaken.
  uint32_t WordsArrived();
  struct Training {
    bool active = false, originate = false, data = false;
    VirtualTime start = 0, call_seen = 0, adjust_at = 0, offer_at = 0;
    uint32_t generation = 0;
    bool retrain = false;  // a retrain of a connection: no answer tone, the rate words again
  } train_;
  void TrainCheck();
  bool TrainSequenceReady() const;
  uint8_t TrainingBits();
  void TrainRamRead(uint16_t addr, uint16_t& cell);
};

}  // namespace platform::board
