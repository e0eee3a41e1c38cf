#include "firmware/kernel/dialer.h"

#include <algorithm>
#include <cstring>

#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/pump_ops.h"
#include "platform/board/pump.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
constexpr uint32_t kSettleMs = 150, kBeforeDigitsMs = 500, kBeforePulsesMs = 30;
constexpr uint16_t kDialToneTicks = 500;    // 5 s for dial tone
constexpr int kDialToneMs = 1200;           // of unbroken line energy
constexpr uint16_t kQuietLimitTicks = 3000; // "@": at most 30 s
constexpr int kQuietTicks = 500;            // of 5 s without line energy
constexpr uint16_t kTicksPerSecond = 100;
constexpr uint8_t kLatchOn = 0x80;
constexpr uint8_t kDialToneModes[] = {2, 4};
constexpr uint8_t kToneOnlyStandards[] = {1, 5, 7};  // "P" is ignored there

enum class Heard { kYes, kNo, kStopped };

bool Energy(Kernel& k) { return PumpRegRead(k, pb::kPrDetect) & pb::kDetEnergy; }

void Output(Kernel& k, int output, bool on) {
  k.cpu.Out8(pb::kRelayLatch, static_cast<uint8_t>((on ? kLatchOn : 0) | output));
}

void DetectorSetup(Kernel& k, PumpFilter f) {
  PumpSetupRun(k, PumpSetup::kDetect);
  PumpFilterLoad(k, f);
}

// The end of a tone-detection mode.
void DetectorEnd(Kernel& k) { PumpStop(k); }

// Dial tone: unbroken line energy for 1.2 s, looked at every millisecond, before the short
// timer (loaded with `ticks`) runs out.
Heard AwaitDialTone(Kernel& k, uint16_t ticks) {
  SetTimer(k, kTmShort, ticks);
  DetectorSetup(k, PumpFilter::kDialTone);
  for (int run = 0;;) {
    if (k.stop) return Heard::kStopped;
    if (!TimerRunning(k, kTmShort)) return Heard::kNo;
    run = Energy(k) ? run + 1 : 0;
    if (run >= kDialToneMs) return Heard::kYes;
    DelayMs(k, 1);
  }
}

// "&": a "#" from the far end, or the connect wait.
void AwaitHash(Kernel& k) {
  SetTimer(k, kTmShort, static_cast<uint16_t>(k.params.connect_wait_s * kTicksPerSecond));
  DetectorSetup(k, PumpFilter::kCallProgress);
  while (!k.stop && TimerRunning(k, kTmShort) && PumpRegRead(k, pb::kPrDtmf) != '#') DelayMs(k, 1);
  DetectorEnd(k);
}

// "@": 5 s without line energy, at most 30 s (the modem's: its wait). Energy moves the
// target to 5 s below the timer. False when the limit came first.
bool AwaitQuiet(Kernel& k) {
  DetectorSetup(k, PumpFilter::kCallProgress);
  uint16_t limit = kQuietLimitTicks;
  SetTimer(k, kTmShort, limit);
  int target = limit - kQuietTicks;
  bool quiet = false;
  while (!k.stop) {
    int now = k.timers[kTmShort];
    if (now == 0) break;
    if (Energy(k)) target = now - kQuietTicks;
    if (now <= target) {
      quiet = true;
      break;
    }
    DelayMs(k, 1);
  }
  DetectorEnd(k);
  return quiet;
}

void ToneDigit(Kernel& k, uint8_t code) {
  PumpToneLoad(k, code);
  DelayMs(k, k.params.tone_ms);
  PumpToneOff(k);  // also after a stop: no tone is left on the line
  DelayMs(k, k.params.tone_ms);
}

// A modifier; kDialDone, or the result that ends the call.
uint8_t Modifier(Kernel& k, char c) {
  switch (c) {
    case ',': DelaySeconds(k, k.params.pause_s); break;
    case '!': PulseDial(k, 1, kHookFlashMs, 0, 0); break;
    case 'W':
      AwaitDialTone(k, static_cast<uint16_t>(k.params.connect_wait_s * kTicksPerSecond));
      break;
    case '&': AwaitHash(k); break;
    case '@':
      AwaitQuiet(k);
      break;
    default: break;  // P and T took effect in the walk
  }
  return kDialDone;
}

// The options a dial starts with: pulse dialling in force when it is the default.
uint8_t StartOptions(uint8_t options) {
  return static_cast<uint8_t>((options & ~kDialPulse) | ((options & kDialPulseDefault) ? kDialPulse : 0));
}

uint8_t Dial(Kernel& k, std::string_view text) {
  k.dial_options = StartOptions(k.dial_options);
  uint8_t standard = EffectiveLineStandard(k.line_standard);
  if (DialBarred(text, k.dial_options, standard)) {
    k.redial_pending = false;
    return kDialBarred;
  }
  if (!DelayMs(k, kSettleMs)) return kDialStopped;
  if (std::ranges::find(kDialToneModes, k.params.dialtone_mode) != std::end(kDialToneModes)) {
    Heard h = AwaitDialTone(k, kDialToneTicks);
    if (h == Heard::kStopped) return kDialStopped;
    if (h == Heard::kNo) return kDialNoDialTone;
  } else if (!DelaySeconds(k, k.params.blind_wait_s)) {
    return kDialStopped;
  }
  if (!DelayMs(k, kBeforeDigitsMs + ((k.dial_options & kDialPulse) ? kBeforePulsesMs : 0)))
    return kDialStopped;
  DialWalk walk(k.dial_options, standard);
  for (char c : text) {
    if (k.stop) return kDialStopped;
    DialAction a = walk.Step(c);
    switch (a.kind) {
      case DialAction::kTone: ToneDigit(k, a.code); break;
      case DialAction::kPulse:
        PulseDial(k, a.code, k.pulse_break_ms, k.pulse_make_ms, kPulseTiming.pause_ms);
        break;
      case DialAction::kModifier:
        if (uint8_t r = Modifier(k, c); r != kDialDone) return r;
        break;
      case DialAction::kSkip: break;
    }
  }
  // A stop during the last character or the final wait is a stop too.
  return DelaySeconds(k, 1) ? kDialDone : kDialStopped;
}
}  // namespace

bool DelayMs(Kernel& k, uint32_t ms) {
  platform::VirtualTime until = k.cpu.Now() + ms * platform::kMillisecond;
  while (!k.stop && k.cpu.Now() < until) k.cpu.Halt(until);
  return !k.stop;
}

bool DelaySeconds(Kernel& k, uint16_t seconds) { return DelayMs(k, uint32_t{seconds} * 1000); }

bool PulseDial(Kernel& k, uint8_t count, uint16_t break_ms, uint16_t make_ms, uint16_t pause_ms) {
  if (count < 1 || count > 10) return !k.stop;
  for (uint8_t i = 0; i < count; ++i) {
    if (i && !DelayMs(k, make_ms)) return false;
    Output(k, pb::kOutLoopBreak, true);
    bool ok = DelayMs(k, break_ms);
    Output(k, pb::kOutLoopBreak, false);
    if (!ok) return false;
  }
  return DelayMs(k, pause_ms);
}

DialAction DialWalk::Step(char c) {
  switch (c) {
    case 'P':
      if (std::ranges::find(kToneOnlyStandards, standard_) == std::end(kToneOnlyStandards))
        options_ |= kDialPulse;
      return {DialAction::kModifier};
    case 'T': options_ = static_cast<uint8_t>(options_ & ~kDialPulse); return {DialAction::kModifier};
    case ',': case '!': case 'W': case '&': case '@': return {DialAction::kModifier};
    default: break;
  }
  std::optional<uint8_t> code = DigitCode(c);
  if (!code) return {DialAction::kSkip};
  return {pulse() ? DialAction::kPulse : DialAction::kTone, *code};
}

uint8_t EffectiveLineStandard(uint8_t standard) { return standard > 8 ? 3 : standard; }

std::string DialledDigits(std::string_view text, uint8_t options, uint8_t line_standard) {
  std::string out;
  options = StartOptions(options);
  DialWalk walk(options, EffectiveLineStandard(line_standard));
  for (char c : text) {
    DialAction a = walk.Step(c);
    if (a.kind == DialAction::kTone || (a.kind == DialAction::kPulse && a.code <= 10)) out += c;
    if (c == '!') out += c;
  }
  return out;
}

bool DialBarred(std::string_view text, uint8_t options, uint8_t line_standard) {
  if (EffectiveLineStandard(line_standard) != kBarredLineStandard) return false;
  std::string digits = DialledDigits(text, options, line_standard);
  for (size_t from = 0; from <= digits.size();) {
    size_t flash = std::min(digits.find('!', from), digits.size());
    if (std::string_view(digits).substr(from, flash - from).starts_with(kBarredNumber)) return true;
    from = flash + 1;
  }
  return false;
}

uint8_t DialNumber(Kernel& k, std::string_view text) {
  text = text.substr(0, std::min(text.size(), kDialStringChars));
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  bool was = k.cpu.IF();
  k.cpu.Sti();
  PumpOpCall(k, PumpOp::kSpeaker, kSpeakerDialling);
  uint8_t result = Dial(k, text);
  PumpOpCall(k, PumpOp::kSpeaker, kSpeakerIdle);
  if (!was) k.cpu.Cli();
  return result;
}

std::string_view StoredDialString(const Kernel& k) {
  return {k.dial_string.data(), strnlen(k.dial_string.data(), kDialStringChars)};
}

void DialerInstall(Kernel& k) {
  k.fax.dial = [&k] { return DialNumber(k, StoredDialString(k)); };
}

}  // namespace firmware::kernel
