// The dialler: waits for dial tone (or a blind wait), then puts the dial string on the line as
// DTMF tones or loop-break pulses, with the modifiers P T , ! W & @, the stop flag and the
// barred-number check. `CMD_DIAL_NOW` and the phase engine's originate (through
// `Kernel::fax.dial`) run it. Also the line's pulse routine, the monitor speaker's state and
// the millisecond and second waits that end on the stop flag.
// Calls the pump driver (tones, detectors), the relay latch and the kernel data and services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Results of `DialNumber`.
constexpr uint8_t kDialDone = 0, kDialNoDialTone = 10, kDialNoAnswer = 12, kDialBarred = 96,
                  kDialStopped = 100;

// Bits of `Kernel::dial_options`.
constexpr uint8_t kDialPulseDefault = 0x80, kDialPulse = 0x08;

struct PulseTiming {
  uint16_t break_ms, make_ms, pause_ms;
};
constexpr PulseTiming kPulseTiming{60, 40, 800};
constexpr uint16_t kHookFlashMs = 500;
// Under this line standard the barred number may not be dialled.
constexpr uint8_t kBarredLineStandard = 3;
constexpr std::string_view kBarredNumber = "999";
constexpr size_t kDialStringChars = 64;

// Waits that end early on the stop flag: false when it ended them.
bool DelayMs(Kernel& k, uint32_t ms);
bool DelaySeconds(Kernel& k, uint16_t seconds);

// The pulse routine: `count` breaks of the loop with the make time between them, then the
// pause; counts outside 1-10 do nothing. A stop ends it with the loop closed; false then.
bool PulseDial(Kernel& k, uint8_t count, uint16_t break_ms, uint16_t make_ms, uint16_t pause_ms);

// What one character of a dial string does, given whether pulse dialling is in force.
struct DialAction {
  enum Kind : uint8_t { kSkip, kTone, kPulse, kModifier };
  Kind kind = kSkip;
  uint8_t code = 0;  // digit code for kTone and kPulse (the pulse count: above 10 none)
};

// Walks a dial string: P and T switch `options`' pulse bit as the dialler meets them (P is
// ignored under line standards 1, 5 and 7).
class DialWalk {
 public:
  DialWalk(uint8_t& options, uint8_t line_standard) : options_(options), standard_(line_standard) {}
  DialAction Step(char c);
  bool pulse() const { return options_ & kDialPulse; }

 private:
  uint8_t& options_;
  uint8_t standard_;
};

// Line standards above 8 count as 3.
uint8_t EffectiveLineStandard(uint8_t standard);
// The digits a dial string puts on the line, in order, with "!" where a hook flash lets the
// exchange take a new number. `options` as the dialler finds them (80h: pulse default).
std::string DialledDigits(std::string_view text, uint8_t options, uint8_t line_standard);
// Whether the digits that would be dialled (from the start, or after a hook flash) begin with
// the barred number under the barring line standard.
bool DialBarred(std::string_view text, uint8_t options, uint8_t line_standard);

// Dials `text` (at most 64 characters are looked at); returns one of the results above.
uint8_t DialNumber(Kernel& k, std::string_view text);
// The stored dial string up to its NUL.
std::string_view StoredDialString(const Kernel& k);
// Installs the dialler over the stored dial string as `Kernel::fax.dial`.
void DialerInstall(Kernel& k);

}  // namespace firmware::kernel
