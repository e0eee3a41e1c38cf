// The V.42 detection phase: the originator sends its detection pattern until the answerer's
// comes back; the answerer stays silent until it has heard four alternating DC1 characters
// and then sends its pattern ten times. HDLC flags or a whole MNP frame from the far end, or
// the time limit, end the phase as well. The patterns are bytes of the pump's synchronous
// stream holding asynchronous characters with their start and stop bits.
#include "firmware/kernel/framer.h"
#include "firmware/kernel/kernel_services.h"
#include "platform/board/board.h"

namespace firmware::kernel {

namespace pb = platform::board;
namespace dm = datamodem;

namespace {
constexpr uint8_t kOdp[6] = {0xFF, 0xFF, 0x22, 0xFE, 0x7F, 0x91};
constexpr uint8_t kAdp[5] = {0xFF, 0xFF, 0x8A, 0xFE, 0x7F};
constexpr uint8_t kAdpRepeats = 10, kDc1Matches = 4, kFlagRun = 4;
constexpr uint8_t kStop = 0xFF, kNoLetter = 0xFF;
constexpr platform::VirtualTime kSettle = 4 * platform::kMillisecond;

DetectState& D(Kernel& k) { return k.data.detect; }

uint8_t LetterByte(uint8_t selector) { return selector == 0 ? 'C' : selector == 1 ? 'M' : 0x00; }

// The framer below takes the interrupts back; a silent answerer had switched the transmit
// interrupt off, which would leave that framer's first frame stuck after its first byte.
void End(Kernel& k, uint8_t kind, uint8_t result) {
  k.data.framer.detecting = false;
  D(k).sending = false;
  FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
  dm::EcDetectResult(k.modem, kind, result);
}

void DetectChar(Kernel& k, uint8_t c) {
  DetectState& d = D(k);
  if (!k.data.framer.detecting) return;
  if (c == 0x7E || c == 0xBF || c == 0x3F) {
    if (--d.flags_left == 0) {
      End(k, 2, kStop);
      return;
    }
  } else {
    d.flags_left = kFlagRun;
  }
  if (d.role == 0) {
    if (!d.e_seen) {
      if (c == 'E') d.e_seen = true;
      else d.last_letter = kNoLetter;
    } else if (c == d.last_letter) {
      if (c == 'C' || c == 0) {
        End(k, 0, c == 'C' ? 0 : 2);
        return;
      }
      d.last_letter = kNoLetter;
      d.e_seen = false;
    } else {
      d.last_letter = c;
      d.e_seen = false;
    }
  } else if (!d.adp_started) {
    if (c == d.expected) {
      d.expected = static_cast<uint8_t>(d.expected + 0x80);
      if (--d.matches == 0) {
        d.adp_left = kAdpRepeats;
        d.adp_started = true;
        d.sending = true;
        FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
        FramerRegSet(k, pb::kPrTxData, kAdp[0]);
        d.index = 1;
      }
    } else {
      d.matches = kDc1Matches;
    }
  }
  ByteFramerChar(k, c);
}

void DetectSink(Kernel& k, uint8_t result, uint8_t ch) {
  if (result == kSoftChar) {
    DetectChar(k, ch);
  } else if (result == kSoftCharNul) {
    if (k.data.framer.detecting) ByteFramerChar(k, ch);
    DetectChar(k, 0);
  }
}

}  // namespace

void DetectPhaseControl(Kernel& k, uint8_t role, uint8_t letter, uint16_t ticks) {
  DetectState& d = D(k);
  if (role == kStop) {
    Masked masked(k);
    k.data.framer.detecting = false;
    d.sending = false;
    return;
  }
  d.role = role;
  d.letter = letter;
  d.limit = ticks;
  FramerRegAnd(k, pb::kPrControl, static_cast<uint8_t>(~pb::kCtlRun));
  FramerRegAnd(k, pb::kPrIrq, 0xDB);
  FramerRegAnd(k, pb::kPrHandshake, 0xEF);
  FramerRegAnd(k, pb::kPrControl, 0x7E);
  FramerRegOr(k, pb::kPrControl, 0x40);
  FramerSpinUntilIdle(k, false);
  FramerSpin(k, kSettle);
  SoftRxClear(k);
  FramerRegOr(k, pb::kPrControl, pb::kCtlRun);
  FramerSpinUntilIdle(k, true);
  Masked masked(k);
  if (role == 0) {
    d.sending = true;
    d.last_letter = kNoLetter;
    d.e_seen = false;
    FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
    d.index = 0;
  } else {
    d.adp_started = false;
    d.expected = 0x11;
    d.matches = kDc1Matches;
  }
  d.flags_left = kFlagRun;
  k.data.framer.detecting = true;
  FramerRegOr(k, pb::kPrIrq, pb::kIrqRxEnable);
}

void DetectTransmit(Kernel& k) {
  DetectState& d = D(k);
  if (!d.sending || (d.role != 0 && !d.adp_started)) {
    FramerRegSet(k, pb::kPrTxData, 0xFF);
    FramerRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqTxEnable));
    return;
  }
  if (d.role == 0) {
    FramerRegSet(k, pb::kPrTxData, kOdp[d.index]);
    d.index = static_cast<uint8_t>((d.index + 1) % sizeof kOdp);
    return;
  }
  if (d.index < sizeof kAdp) {
    FramerRegSet(k, pb::kPrTxData, kAdp[d.index++]);
    return;
  }
  FramerRegSet(k, pb::kPrTxData, LetterByte(d.letter));
  d.index = 0;
  if (--d.adp_left == 0) End(k, 0, d.letter);
}

void DetectReceive(Kernel& k, uint8_t irq) {
  PumpRxDrain(k, irq, [&k](uint8_t b) {
    if (k.data.framer.detecting) SoftRxByte(k, b, DetectSink);
  });
}

void DetectStatus(Kernel& k) { FramerRegAnd(k, pb::kPrHandshake, 0x6F); }

void DetectTick(Kernel& k) {
  if (!k.data.framer.detecting) return;
  DetectState& d = D(k);
  if (d.limit) --d.limit;
  else End(k, 1, kStop);
}

void DetectMnpFrame(Kernel& k) { End(k, 3, kStop); }

}  // namespace firmware::kernel
