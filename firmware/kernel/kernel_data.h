// The board kernel's data: the central state bytes, the 14-byte status record, the session
// parameters the host sets, the software timers, the pool and stream ring bookkeeping, and the
// layout of the firmware image in board RAM (thunks, message buffers, line rings). One
// `Kernel` exists per board run; every kernel module works on it.
// Calls platform/board (the processor and its memory) and the data-modem side's state bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "firmware/datamodem/modem_stubs.h"
#include "firmware/kernel/data_path.h"
#include "platform/board/board.h"

namespace firmware::kernel {

using platform::FarPtr;
using platform::Memory;
using platform::Regs;
using platform::board::BoardMachine;

// --- the image in board RAM (it starts where the monitor loads it)
constexpr uint16_t kImageSeg = platform::board::kFirmwareBase >> 4;  // 0100h
constexpr FarPtr kThunks{kImageSeg, 0x0000};
constexpr uint16_t kThunkBytes = 0x200;
constexpr FarPtr kReplyBuffer{kImageSeg, 0x0200};    // command replies (and FFF8h)
constexpr FarPtr kBuildBuffer{kImageSeg, 0x0280};    // sent traces and result codes
constexpr FarPtr kRxTraceBuffer{kImageSeg, 0x0300};  // received-frame traces
constexpr FarPtr kEventBuffer{kImageSeg, 0x0380};    // threshold, line, DTMF and hook messages
constexpr uint16_t kBufferBytes = 128;
constexpr uint32_t kTxRingAt = 0x01800;  // 1 KB
constexpr uint32_t kRxRingAt = 0x02000;  // 4 KB
constexpr uint16_t kTxRingSize = 1024, kRxRingSize = 4096;
constexpr uint32_t kImageEnd = 0x03000;  // free RAM starts at this paragraph boundary

// --- status record (14 bytes)
constexpr size_t kStatusBytes = 14;
// Byte 0: the kernel mode byte.
constexpr uint8_t kModeDataBusy = 0x01, kModeBlockFlag = 0x02, kModeTransfer = 0x04,
                  kModeBlockTransfer = 0x10, kModeHostFlag = 0x20, kModeDrained = 0x40,
                  kModeLineInUse = 0x80;
// Byte 1: low three bits the connection phase, bit 40h the local telephone's hook state,
// bits 3-5 and 80h the page rate's speed code (bits 3-5 plus 8 when 80h is set: 0 300,
// 4 2400, 5 4800, 6 7200, 7 9600, 8 12000, 9 14400 bit/s).
constexpr uint8_t kPhaseMask = 0x07, kStatusHandset = 0x40, kSpeedLow = 0x38, kSpeedHigh = 0x80;
constexpr size_t kStPhase = 1, kStFree = 2, kStBlocks = 3, kStRedial = 4, kStPage = 5,
                 kStSequence = 6, kStRetriesLeft = 7, kStRetransmissions = 8, kStFrames = 10,
                 kStPageErrors = 12, kStRings = 13;  // words at 8 and 10

// --- line-owner byte
constexpr uint8_t kOwnFaxRequest = 0x01, kOwnDataSide = 0x02, kOwnHandset = 0x04,
                  kOwnFaxSession = 0x08, kOwnSupervision = 0x10, kOwnOriginate = 0x40,
                  kOwnLevel5 = 0x80;
constexpr uint8_t kNoRequest = 0xFF;

// --- software timers (indexes into the 15 words)
enum TimerId : int {
  kTmDataGuard = 0,    // data side busy / command-line guard
  kTmRedial = 1,
  kTmRingOn = 2,       // a ring burst continues while it runs (11 ticks)
  kTmRingCadence = 3,  // ring count kept while it runs (550 ticks)
  kTmRingGap = 4,      // distinctive-ring spacing (250 ticks)
  kTmHook = 5,         // local telephone debounce
  kTmDtmfG = 6,        // 'G' tone presence
  kTmRxRing = 7,       // receive-ring wait
  kTmPump = 8,         // pump driver waits
  kTmCommandLine = 9,  // data side's command line in progress (12000 ticks)
  kTmShort = 10,       // the dialler's and the phase engine's short waits
  kTmPhase = 11,       // the negotiation timers T1 and T2
  kTmResponse = 12,    // T4: a response to a command
  kTimerCount = 15,
};

// Pool block header (17 paragraphs at a paragraph boundary).
constexpr uint16_t kHeaderParagraphs = 0x11;
constexpr uint32_t kHeaderBytes = 272;
enum HeaderField : uint32_t {
  kHdNext = 0, kHdPrev = 2, kHdFlags = 4, kHdSequence = 5, kHdDataStart = 6, kHdEndLo = 8,
  kHdEndHi = 10, kHdReleased = 12, kHdRows = 14, kHdName = 16, kHdSize = 80, kHdWork = 84,
};
static_assert(kHdWork + 136 <= kHeaderBytes);  // the block-transfer work space fits
constexpr uint8_t kFlagStandard = 0x80, kFlagLast = 0x40;
constexpr size_t kNameBytes = 64;

// A 20-bit board address as two words: bits 0-15, and bits 16-19 in the top four bits of the
// second (so that the pair is a segment:offset).
struct Addr20 {
  uint16_t lo = 0, hi = 0;
  static constexpr Addr20 FromLinear(uint32_t a) {
    return {static_cast<uint16_t>(a), static_cast<uint16_t>((a >> 16) << 12)};
  }
  constexpr uint32_t Linear() const { return (uint32_t{hi} << 4) + lo; }
  constexpr uint16_t Paragraph() const { return static_cast<uint16_t>(hi + (lo >> 4)); }
  constexpr bool operator==(const Addr20&) const = default;
};

struct PoolCursor {
  uint16_t block = 0;  // header paragraph
  Addr20 ptr;
};

enum class PoolDirection : uint8_t { kReceive, kSend };

struct PoolState {
  uint16_t base = 0, top = 0;  // paragraphs
  PoolCursor line, host;
  PoolDirection direction = PoolDirection::kSend;
  uint8_t reset_count = 0;     // 7 bits, kept out of the block flags
  bool block_flag = false;
  uint32_t host_size = 0;      // transfer size of the host's current block (`CMD_GET_FILE_SIZE`)
  uint16_t page_rows = 0;      // `PageRowCount` of the page conversion drivers
  uint16_t last_grant = 0;     // what the last host transfer record granted
  bool last_was_fill = false;
};

// Stream flags.
constexpr uint8_t kStreamMode = 0x80, kStreamFill = 0x40, kStreamToHost = 0x01,
                  kStreamFromHost = 0x02;
constexpr uint16_t kStreamSize = 0x4000;

struct StreamState {
  uint16_t base_seg = 0;  // top of RAM - 400h
  uint16_t read = 0, fill = 0;
  uint16_t threshold = 0;
  bool threshold_on = false;
  uint16_t chunk = 0;
  uint8_t flags = 0;
  std::array<uint8_t, 8> record{};  // the last stream transfer record (its fourth word is kept)
};

// Session parameters the host sets, with the values `CMD_RESET` restores.
struct SessionParams {
  uint8_t pause_s = 2, blind_wait_s = 2, dialtone_mode = 4, originate_option = 0,
          connect_wait_s = 30, tone_ms = 70, auto_answer_rings = 0, capability_mask = 0x0F,
          level = 0, pump_option = 0, level_base = 2, level_offset = 1;
  uint16_t time_limit = 12000;
};

struct TraceState {
  uint16_t flags = 0;
  uint16_t last_step = 0xFFFF;
};

// Entries of the fax path that later parts of the firmware install; empty = not present.
struct FaxPathOps {
  std::function<void()> originate, answer;  // the phase engine's session entries
  std::function<uint8_t()> dial;            // the dialler over the stored dial string
  std::function<void()> block_window_reset;
  std::function<void()> line_quality;       // a sample into the running line-quality average
};

// --- page conversion (one page between the pool's PCX rows and the line rings' T.4 lines)
constexpr uint16_t kFaxRowBytes = 216;  // 1728 pels
constexpr uint16_t kRowStopBytes = 2;   // room for a zero stop word behind the row
// The second DCS octet: fine resolution, two-dimensional coding, the rate code in bits 2-5.
constexpr uint8_t kDcsFine = 0x40, kDcsTwoD = 0x80, kDcsRateShift = 2, kDcsRateMask = 0x0F;

struct PageConvertState {
  uint16_t bad_lines = 0;      // bad lines of the page being received
  uint16_t fax_errors = 0;     // bad received lines and faulty sent pages of the call
  uint8_t stop = 0;            // ends the send loop after the current row
  uint8_t min_line_bytes = 0;  // from the receiver's scan-line time and the rate
  uint8_t dcs2 = 0;            // second octet of the DCS sent or received
  std::array<uint8_t, kFaxRowBytes + kRowStopBytes> row{};  // shared by the two coders
};

// --- fax frames (HDLC at 300 bit/s: the pump adds the FCS on sending and delivers it on
// receiving) and the pump's fax modes
constexpr uint8_t kFrameSlotBytes = 48;  // address, control, FCF and information field
constexpr uint8_t kTxFrameSlots = 3, kRxFrameSlots = 8;
// Status of a received frame.
constexpr uint8_t kFrameBadFcs = 0x01,   // the FCS does not check
                  kFrameOverrun = 0x08;  // the pump's receive FIFO overflowed in the frame
constexpr uint8_t kSetupNone = 0xFF;

struct FrameSlot {
  std::array<uint8_t, kFrameSlotBytes> bytes{};
  uint8_t length = 0;
  uint8_t status = 0;
  friend bool operator==(const FrameSlot&, const FrameSlot&) = default;
};

struct FaxPumpState {
  uint8_t setup = kSetupNone;  // the set-up by number now running
  uint8_t code = 0x04;         // the configuration code of the negotiated rate
  // Transmit frame ring: the caller queues tx[0..tx_count) and the interrupt sends them in
  // order as one group; tx_slot and tx_pos are the interrupt's place in it.
  std::array<FrameSlot, kTxFrameSlots> tx{};
  uint8_t tx_count = 0, tx_slot = 0, tx_pos = 0;
  bool tx_sending = false;
  FrameSlot last_sent;  // the last frame this station sent: its echo is not a command
  // Receive frame ring: the interrupt fills rx[rx_write] and moves on at the frame end; the
  // foreground takes rx[rx_read]. One slot always stays free.
  std::array<FrameSlot, kRxFrameSlots> rx{};
  uint8_t rx_read = 0, rx_write = 0;
  uint16_t rx_octets = 0, rx_crc = 0xFFFF;  // the frame being received, its FCS octets too
  uint8_t rx_status = 0;
  uint16_t frames_lost = 0;     // frames that ended while the ring was full
  uint16_t frames_dropped = 0;  // frames over a slot, without an FCF, or cut short
  FrameSlot received;           // the frame the last poll handed out
  // Training counters of the training reception: every byte, the run of zero bytes now and
  // the longest run.
  uint16_t train_bytes = 0, train_run = 0, train_longest = 0;
  uint16_t line_quality = 0;  // running average of the line-quality samples
  uint8_t speaker = 2;        // monitor-speaker state: 0 dialling, 1 connected, 2 idle
};

// --- the fax call: the phase engine's session variables (reset at the start of every call)
constexpr uint8_t kSessionRunning = 0x80, kSessionPageRepeat = 0x20;
// Frame options.
constexpr uint8_t kOptNsf = 0x01, kOptIdent = 0x02, kOptPeerTag = 0x04, kOptBlock08 = 0x08,
                  kOptBlock10 = 0x10, kOptLowSpeedFirst = 0x20, kOptBlock40 = 0x40;
constexpr size_t kCapabilityBytes = 4, kFacilityBytes = 48;

struct FaxSession {
  uint8_t phase = 0;          // PhaseCode: high nibble the class, low nibble the step
  uint8_t flags = 0;          // kSessionRunning, kSessionPageRepeat
  uint8_t cfr_count = 0;      // training checks passed in a row
  uint16_t t1_expiries = 0;
  uint8_t x_bit = 0;
  bool x_decided = false;
  uint8_t last_control = 0;   // the last final frame's FCF, X bit cleared
  int8_t page_retries = 6;
  uint8_t options = kOptBlock10 | kOptLowSpeedFirst;
  std::array<uint8_t, kFacilityBytes + 1> facilities{};  // the peer's non-standard frame
  std::array<uint8_t, kCapabilityBytes> peer{};          // PeerCapability: its DIS or DTC
  std::array<uint8_t, kCapabilityBytes> dcs{};           // SessionParameters
  std::array<uint8_t, kCapabilityBytes> rx_caps{};       // the last capability field received
  uint8_t tries = 0;          // the DCS try count
  bool garbled = false;       // a try of this DCS got a bad or CRP response (not silence)
  uint8_t command = 0;        // the last post-page command sent or answered (bit 10h cleared)
  uint8_t pages = 0;          // pages sent in this call
  bool stopped = false;       // the stop flag was turned into the end of the document
  uint16_t nsf_flags = 0;     // the flags word of our non-standard frame (bit 0: block mode)
  uint8_t stalled_bursts = 0; // block mode: bursts in a row that nothing of was acknowledged
  bool block_started = false; // block mode: the receiver's window was set for this call
};

// --- block-transfer mode: 1 KB frames of one transfer, sent in bursts of 8 from a window of
// 16, with the numbers of the frames still needed coming back after each burst
constexpr size_t kWindowSlots = 16, kBurstFrames = 8;
constexpr uint16_t kFrameSpecial = 0xFFF0,     // this and above are no data frames
                   kFrameDescriptor = 0xFFFE,  // the transfer's name and size
                   kFrameNone = 0xFFF9,        // a slot beyond the last frame
                   kFrameDamaged = 0xFFFF;     // in the received list: it came damaged
constexpr uint16_t kBlockFrameBytes = 1024;
constexpr uint16_t kDescriptorBytes = 68;  // name (64) and size (32 bits) at header +16
constexpr int32_t kUnknownLast = 0xFFEF;   // the highest frame still needed before the size is known

struct BlockState {
  std::array<uint16_t, kWindowSlots> window{};  // `BlockWindow`: numbers in sending order
  std::array<uint16_t, kWindowSlots> sends{};   // the send count of each slot
  uint16_t next = 0, next_sends = 0;            // the number to enter the window next
  int32_t needed = kUnknownLast;  // H: the highest frame still needed
  int32_t last = kUnknownLast;    // L; -1 for a transfer of no bytes
  uint16_t pad = 0;               // bytes by which the last frame exceeds the size
  std::array<uint16_t, kBurstFrames> received{};  // `ReceivedList`
  uint16_t highest = kFrameDamaged;  // the highest data frame received; FFFFh none
  bool descriptor_missing = false;
  uint16_t error_score = 0;
  uint16_t crc = 0;
  bool timed_out = false;  // the receive ring stayed empty
  uint8_t bits = 0, bit_count = 0;  // the received byte being taken apart bit by bit
};

// --- line supervision: what the line is doing while no session holds it
enum class LineWatch : uint8_t {
  kIdle,       // on hook, no ring cadence
  kRinging,    // a call rings: the line event is posted, ring_count counts the rings
  kAnswering,  // the rings set are reached: answer_pending until the main loop starts the session
  kHandset,    // the local telephone is off hook: nothing is answered until it is back
};

struct Kernel {
  explicit Kernel(BoardMachine& c) : cpu(c), mem(c.mem()) {}
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  BoardMachine& cpu;
  Memory& mem;
  platform::board::BoardThunkArea thunks{kThunks, kThunkBytes, 0};
  datamodem::ModemData modem;
  DataPath data;  // with the modem part's data: serial port, framers, detection
  FaxPathOps fax;

  // central state
  uint8_t line_owner = 0;
  uint8_t pending_request = kNoRequest;
  std::array<uint8_t, kStatusBytes> status{};  // byte 0 is the kernel mode byte
  uint8_t result_code = 0;
  bool stop = false;
  bool redial_pending = false;
  bool dial_manual = false;
  std::array<char, 65> dial_string{};
  // 80h pulse dialling by default, 08h pulse dialling in force; no command writes 80h.
  uint8_t dial_options = 0;
  // Pulse timing of the next dial.
  uint16_t pulse_break_ms = 60, pulse_make_ms = 40;
  uint8_t line_standard = 0;  // national line standard 0-8 (above 8: 3); no command writes it
  std::array<char, 20> local_id{};
  bool local_id_present = false;
  std::array<uint8_t, 48> remote_frame{};  // last received TSI or CSI frame
  uint8_t remote_frame_len = 0;
  SessionParams params;
  std::array<uint8_t, 11> line_config{};
  bool hook_messages = false;
  uint8_t tone_flags = 0;

  // relays
  uint8_t relay_state = 0;
  uint8_t relay_mask = 0xE0;
  bool reinit_pump_after_answer = false;

  // local telephone
  bool handset_off = false;
  bool handset_sample = false;

  // DTMF
  std::array<char, 64> dtmf{};
  uint16_t dtmf_count = 0;
  char last_digit = 0;
  bool g_tone = false;

  // rings
  uint8_t ring_count = 0;
  bool ring_on = false;
  bool ring_seen = false;  // an incoming ring for the line supervision
  uint16_t ring_started = 0;
  std::array<uint16_t, 4> ring_lengths{};
  LineWatch line_watch = LineWatch::kIdle;
  bool answer_pending = false;  // the main loop answers (`Kernel::fax.answer`) when the line is free

  // timers and time
  std::array<uint16_t, kTimerCount> timers{};
  uint16_t ticks = 0;
  uint16_t random = 1;
  bool deferred_done = false;

  uint16_t top_of_ram = 0;  // paragraph
  PoolState pool;
  StreamState stream;
  PageConvertState page;  // the row count is pool.page_rows
  FaxPumpState fax_pump;
  FaxSession session;
  BlockState block;
  uint8_t redial_left = 0;  // redials still to make (the redial-pending count)
  TraceState trace;
  std::array<uint16_t, 256> crc_table{};

  // line rings (board RAM): write index by the foreground, read index by the pump interrupt
  uint16_t tx_write = 0, tx_read = 0, rx_write = 0, rx_read = 0;
  uint8_t page_step = 0;
  uint8_t pump_irq = 0;  // which service the pump interrupt gives
  platform::FarPtr pump_handler{};  // the fax path's pump interrupt handler
};

// Software timers.
inline void SetTimer(Kernel& k, TimerId t, uint16_t ticks) { k.timers[t] = ticks; }
inline bool TimerRunning(const Kernel& k, TimerId t) { return k.timers[t] != 0; }

// The Galois shift register: one step, right shift, XOR DA9Dh when the bit out was 0.
uint16_t RandomStep(Kernel& k);

}  // namespace firmware::kernel
