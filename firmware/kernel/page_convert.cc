#include "firmware/kernel/page_convert.h"

#include <algorithm>
#include <memory>
#include <span>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/pcx_rows.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_encode.h"

namespace firmware::kernel {

namespace {

constexpr uint16_t kSendRtcEols = 7, kReceiveRtcEols = 4;
constexpr uint16_t kFineK = 4, kStandardK = 2;
constexpr uint8_t kQualityEvery = 8;
constexpr uint8_t kWhite = 0xFF;
// The rate divided by 2400, by the DCS rate code.
constexpr uint8_t kRateFactor[16] = {1, 4, 2, 3, 6, 4, 5, 4, 6, 4, 5, 3, 4, 4, 4, 4};

static_assert(kFaxRowBytes <= PCX_MAX_ROW_BYTES && kFaxRowBytes <= T4_MAX_ROW_BYTES);

// One side of a coder over board memory: a ring or the pool hands out pieces of board RAM,
// the coder works on a copy of the piece in hand.
struct BoardStretch {
  using Get = RingPiece (*)(Kernel&, uint16_t);
  using Done = void (*)(Kernel&, uint16_t);
  BoardStretch(Kernel& kernel, Get g, Done d, bool source, bool stop_ends,
               T4Encoder* min_line_of = nullptr)
      : k(kernel), get(g), done(d), into_coder(source), ends_on_stop(stop_ends), guard(min_line_of) {}

  Kernel& k;
  Get get;
  Done done;
  bool into_coder;    // copy the piece in on get (a source), else out on done (a sink)
  bool ends_on_stop;  // the kernel's stop flag ends a wait for a piece
  T4Encoder* guard;   // the send source sets this encoder's minimum line length
  bool stalled = false;  // the page was cut: nothing came for kLineStallTicks
  RingPiece piece{};
  uint8_t bytes[CODER_STRETCH_BYTES] = {};

  BlockCallbacks Callbacks() { return {&Take, &Report, this}; }

  RingPiece Ask(uint16_t limit) {
    RingPiece p = get(k, limit);
    if (guard) T4SetMinLineBits(*guard, UnderrunMinLineBits(k));
    return p;
  }

  static BlockStretch Take(void* context, uint16_t limit) {
    auto& s = *static_cast<BoardStretch*>(context);
    limit = std::min<uint16_t>(limit, CODER_STRETCH_BYTES);
    RingPiece p = s.Ask(limit);
    if (p.count == 0) {
      // The rings move in the pump interrupt, the pool in the host's: both wake the wait.
      bool came = WaitUntil(
          s.k, kLineStallTicks,
          [&s, &p, limit] {
            p = s.Ask(limit);
            return p.count != 0 || (s.ends_on_stop && s.k.stop);
          },
          Recheck::kEvent);
      if (!came) s.stalled = true;
      if (p.count == 0) p.count = kPageDataEnded;
    }
    if (p.count == kPageDataEnded) return {nullptr, BLOCK_END};
    s.piece = p;
    if (s.into_coder) s.k.mem.Read(Linear(p), std::span<uint8_t>(s.bytes, p.count));
    return {s.bytes, p.count};
  }

  static void Report(void* context, uint16_t n) {
    auto& s = *static_cast<BoardStretch*>(context);
    n = std::min(n, s.piece.count);
    if (!s.into_coder) s.k.mem.Write(Linear(s.piece), std::span<const uint8_t>(s.bytes, n));
    s.piece.count = 0;
    s.done(s.k, n);
  }

  static uint32_t Linear(RingPiece p) { return (uint32_t{p.paragraph} << 4) + p.offset; }
};

// A page starts on a white row above it; the stop word behind the row is zero.
uint8_t* FreshRow(Kernel& k) {
  std::fill(k.page.row.begin(), k.page.row.begin() + kFaxRowBytes, kWhite);
  std::fill(k.page.row.begin() + kFaxRowBytes, k.page.row.end(), 0);
  return k.page.row.data();
}

struct SendCoders {
  T4Encoder encoder;
  PcxDecoder rows;
};

struct ReceiveCoders {
  T4Decoder decoder;
  PcxEncoder rows;
};

}  // namespace

uint32_t UnderrunMinLineBits(Kernel& k) {
  uint32_t waiting;
  bool more_pending;
  {
    Masked masked(k);
    const PoolState& p = k.pool;
    const uint32_t ptr = p.line.ptr.Linear(), end = DataEnd(k, p.line.block).Linear();
    waiting = end >= ptr ? end - ptr : (uint32_t{p.top} << 4) - ptr + end - (uint32_t{p.base} << 4);
    more_pending = (HeaderByte(k, p.line.block, kHdFlags) & kFlagLast) ||
                   HeaderWord(k, p.line.block, kHdNext) != 0;
  }
  if (waiting < kUnderrunBytes && !more_pending)
    return (kUnderrunBytes - waiting) * kRateFactor[(k.page.dcs2 >> kDcsRateShift) & kDcsRateMask] * 8u;
  return k.page.min_line_bytes * 8u;
}

void SendPageConvert(Kernel& k) {
  PageConvertState& page = k.page;
  k.pool.page_rows = 0;
  page.stop = 0;
  uint8_t* row = FreshRow(k);
  auto coders = std::make_unique<SendCoders>();
  BoardStretch ring(k, &TxRingGet, &TxRingDone, false, false);
  BoardStretch pool(k, &PoolReadGet, &PoolReadDone, true, true, &coders->encoder);
  const bool two_d = page.dcs2 & kDcsTwoD;
  T4EncoderInit(coders->encoder, ring.Callbacks(), row, kFaxRowBytes, two_d, true, kSendRtcEols,
                page.min_line_bytes * 8u, (page.dcs2 & kDcsFine) ? kFineK : kStandardK, false);
  PcxDecoderInit(coders->rows, pool.Callbacks(), row, kFaxRowBytes);
  bool faulty = false;
  for (;;) {
    const uint16_t result = PcxDecodeRow(coders->rows);
    if (result == PCX_NO_MORE_ROWS) break;
    if (result != PCX_ROW_DECODED) {
      // The partial row goes out over what is left of the row before it.
      faulty = true;
      page.stop = 1;
    }
    T4EncodeRow(coders->encoder);
    ++k.pool.page_rows;
    if (page.stop || k.stop || coders->encoder.sinkEnded) break;
  }
  BlockReaderRelease(coders->rows.source);
  T4FinishPage(coders->encoder);
  if (faulty || ring.stalled || pool.stalled) ++page.fax_errors;
  // A page shorter than the ring never filled it, so the modulator was not started yet.
  if (k.page_step == 2) {
    k.page_step = 3;
    PumpStartModulator(k);
  }
}

void ReceivePageConvert(Kernel& k) {
  PageConvertState& page = k.page;
  k.pool.page_rows = 0;
  page.bad_lines = 0;
  k.status[kStPageErrors] = 0;
  uint8_t* row = FreshRow(k);
  auto coders = std::make_unique<ReceiveCoders>();
  BoardStretch ring(k, &RxRingGet, &RxRingDone, true, false);
  BoardStretch pool(k, &PoolWriteGet, &PoolWriteDone, false, false);
  T4DecoderInit(coders->decoder, ring.Callbacks(), row, kFaxRowBytes, page.dcs2 & kDcsTwoD, true,
                kReceiveRtcEols);
  PcxEncoderInit(coders->rows, pool.Callbacks(), row, kFaxRowBytes);
  for (;;) {
    const uint16_t result = T4DecodeLine(coders->decoder);
    if (result == T4_PAGE_END || result == T4_NO_MORE_DATA) break;
    if (result != T4_LINE_DECODED) {
      // The row buffer still holds the last good row, which stands in for the bad line.
      ++page.bad_lines;
      ++page.fax_errors;
      k.status[kStPageErrors] = static_cast<uint8_t>(std::min<uint16_t>(page.bad_lines, 255));
    }
    PcxEncodeRow(coders->rows);
    if (k.pool.page_rows % kQualityEvery == 0 && k.fax.line_quality) k.fax.line_quality();
    ++k.pool.page_rows;
    if (coders->rows.sinkEnded) {
      ++page.fax_errors;  // the host stopped taking rows: the rest of the page is lost
      break;
    }
  }
  BlockReaderRelease(coders->decoder.source);
}

}  // namespace firmware::kernel
