// The dialler through `CMD_DIAL_NOW` and through the originate entry, against what the
// exchange decodes: the digits, tone and pulse lengths, the gaps each modifier makes, the
// barred forms, no dial tone and the stop flag.
#include "firmware/kernel/dialer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/messages.h"

namespace firmware::kernel {
namespace {

namespace pb = platform::board;
namespace pl = platform::line;
using platform::kSecond;
using platform::VirtualTime;
constexpr VirtualTime ms = platform::kMillisecond;

constexpr uint16_t kOriginate = 0x0D, kPause = 0x0E, kDialToneMode = 0x10, kConnectWait = 0x12,
                   kToneDuration = 0x13, kAbort = 0x1A, kLineControl = 0x30, kDialNow = 0x41;
constexpr uint8_t kLineRelayOn = 0x8D;
const pl::Signal kFarHash = pl::Tone(941, 1477);
const pl::Signal kFarVoice = pl::Tone(1000);

std::vector<uint8_t> Text(std::string_view s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

struct LineSetup {
  std::vector<std::pair<uint16_t, uint8_t>> commands;  // one-byte set-ups sent first
  uint8_t options = 0, standard = 0;                   // no command writes these
  bool no_dial_tone = false;
  // A far-end signal heard from `inject_from` after the request, for `inject_for`.
  VirtualTime inject_from = 0, inject_for = 0;
  pl::Signal inject{};
  // The stop flag raised this long after the request (0: never), as `CMD_ABORT` raises it.
  VirtualTime stop_after = 0;
};

LineSetup StopAfter(VirtualTime t, bool no_dial_tone = false) {
  LineSetup s;
  s.stop_after = t;
  s.no_dial_tone = no_dial_tone;
  return s;
}

struct Dialled {
  uint8_t result = 0xFF;
  VirtualTime start = 0, end = 0;  // the request, as the PC sees it
  std::vector<pl::DecodedDigit> digits;
  std::string number;  // the number the exchange holds at the end
  bool speaker_at_digit = false;  // output 4 or 5 on as the first digit began
  bool speaker_idle = false, loop_closed = false, tone_off = false;
  size_t loop_breaks = 0;
};

// Every run of digits in `expect` ("!" separates the numbers a hook flash starts) is the
// start of a number that rings unanswered, so that the exchange goes on decoding.
Dialled DialNow(std::string_view text, const LineSetup& s, std::string_view expect) {
  KernelRig rig;
  for (size_t from = 0; from <= expect.size();) {
    size_t flash = std::min(expect.find('!', from), expect.size());
    std::string run;
    for (char c : expect.substr(from, flash - from))
      if (c >= '0' && c <= '9') run += c;
    rig.exchange.AddNumber(run + "0", pl::PlanKind::kNoAnswer);
    from = flash + 1;
  }
  pl::Line& line = *rig.board.line();
  line.faults().no_dial_tone = s.no_dial_tone;
  Dialled d;
  rig.Run(
      [&] {
        rig.Event();
        for (auto [cmd, v] : s.commands) EXPECT_EQ(rig.Command(cmd, {v}).written, 5);
        // Stores the dial string; without a phase engine the session ends at once.
        EXPECT_EQ(rig.Command(kOriginate, Text(text)).written, text.size() + 5);
        rig.Idle(500 * ms);
        EXPECT_EQ(rig.Command(kLineControl, {kLineRelayOn}).written, 5);
        rig.Idle(100 * ms);
        d.start = rig.pc.Now();
        if (s.inject_for)
          line.faults().injected.push_back({d.start + s.inject_from, d.start + s.inject_from + s.inject_for, s.inject});
        // The host cannot reach the board while the request runs: the flag is raised on it.
        if (s.stop_after) rig.board.cpu().ctx().At(d.start + s.stop_after, [&] { rig.kernel->stop = true; });
        size_t log_from = rig.board.relay_log().size();
        Reply r = rig.Command(kDialNow);
        d.end = rig.pc.Now();
        ASSERT_EQ(r.data.size(), 5u);
        d.result = r.data[4];
        for (size_t i = log_from; i < rig.board.relay_log().size(); ++i)
          if (rig.board.relay_log()[i].value == (0x80 | pb::kOutLoopBreak)) ++d.loop_breaks;
        // The speaker outputs as they stood when the first digit began.
        bool out[2] = {false, false};
        for (const auto& w : rig.board.relay_log()) {
          if (line.decoded_log().empty() || w.when > line.decoded_log().front().start) break;
          for (int n : {pb::kOutSpeaker0, pb::kOutSpeaker1})
            if ((w.value & 0x7F) == n) out[n - pb::kOutSpeaker0] = (w.value & 0x80) != 0;
        }
        d.speaker_at_digit = out[0] || out[1];
        d.digits = line.decoded_log();
        d.number = line.digits();
        d.speaker_idle = !rig.board.relay(pb::kOutSpeaker1) && !rig.board.relay(pb::kOutSpeaker0);
        d.loop_closed = !rig.board.relay(pb::kOutLoopBreak);
        d.tone_off = rig.board.pump().ram(pb::kRamToneRow) == 0;
      },
      [&](Kernel& k) {
        k.dial_options = s.options;
        k.line_standard = s.standard;
      });
  return d;
}

VirtualTime DigitLength(const pl::DecodedDigit& d, VirtualTime tone) {
  if (!d.pulse) return tone;
  int n = d.digit == '0' ? 10 : d.digit - '0';
  return n * (kPulseTiming.break_ms + kPulseTiming.make_ms) * ms - kPulseTiming.make_ms * ms;
}

TEST(Dialler, DialStringsAgainstTheExchange) {
  constexpr VirtualTime kTicked = 12 * ms;  // waits measured by the 10 ms short timer
  const VirtualTime kToDigits = (150 + 1200 + 500) * ms;  // settle, dial tone, before digits
  const VirtualTime kToneTail = (70 + 1000) * ms, kPulseTail = (800 + 1000) * ms;
  struct Case {
    const char* name;
    const char* text;
    LineSetup setup;
    uint8_t result;
    const char* digits;  // as the exchange decodes them, "!" where a flash starts a new number
    const char* kinds;   // T tone, P pulse, per digit
    VirtualTime first;   // the first digit's start after the request
    std::vector<VirtualTime> gaps;  // each digit's start after the end of the one before
    VirtualTime tail;    // the reply after the last digit's end (after the request if none)
    VirtualTime slack = 3 * ms;
    std::string number = "";  // the exchange's number at the end, when it differs
    VirtualTime tone = 70 * ms;
  };
  const Case cases[] = {
      {"Tone", "(555) 12-34", {}, kDialDone, "5551234", "TTTTTTT", kToDigits,
       {70 * ms, 70 * ms, 70 * ms, 70 * ms, 70 * ms, 70 * ms}, kToneTail},
      {"ToneLength", "12", {{{kToneDuration, 100}}}, kDialDone, "12", "TT", kToDigits, {100 * ms},
       1100 * ms, 3 * ms, "", 100 * ms},
      {"EveryToneCode", "*#ABCD0", {}, kDialDone, "*#ABCD0", "TTTTTTT", kToDigits,
       {70 * ms, 70 * ms, 70 * ms, 70 * ms, 70 * ms, 70 * ms}, kToneTail},
      {"ZeroIsTenPulses", "P0", {}, kDialDone, "0", "P", kToDigits, {}, kPulseTail},
      {"PulseDefaultSkipsTheTonesOnly", "0*#A9", {{}, kDialPulseDefault}, kDialDone, "09", "PP",
       kToDigits + 30 * ms, {800 * ms}, kPulseTail},
      {"PulseThenToneFolded", "p1t2", {}, kDialDone, "12", "PT", kToDigits, {800 * ms}, kToneTail},
      {"PIgnoredUnderStandard1", "P12", {{}, 0, 1}, kDialDone, "12", "TT", kToDigits, {70 * ms}, kToneTail},
      {"PIgnoredUnderStandard5", "P12", {{}, 0, 5}, kDialDone, "12", "TT", kToDigits, {70 * ms}, kToneTail},
      {"PIgnoredUnderStandard7", "P12", {{}, 0, 7}, kDialDone, "12", "TT", kToDigits, {70 * ms}, kToneTail},
      {"Pause", "1,2", {{{kPause, 3}}}, kDialDone, "12", "TT", kToDigits, {(70 + 3000) * ms}, kToneTail},
      {"HookFlashStartsANewNumber", "1!2", {}, kDialDone, "1!2", "TT", kToDigits, {(70 + 500) * ms},
       kToneTail, 3 * ms, "2"},
      {"WaitForDialTone", "W1", {}, kDialDone, "1", "T", kToDigits + 1200 * ms, {}, kToneTail},
      {"WaitWithoutDialToneGoesOn", "1W2",
       {{{kDialToneMode, 0}, {kConnectWait, 3}}, 0, 0, true}, kDialDone, "12", "TT",
       (150 + 2000 + 500) * ms, {(70 + 3000) * ms}, kToneTail, kTicked},
      {"HashFromTheFarEnd", "&1", {{}, 0, 0, false, 3 * kSecond, 100 * ms, kFarHash}, kDialDone, "1",
       "T", 3 * kSecond, {}, kToneTail},
      {"NoHashWithinTheConnectWait", "&1", {{{kConnectWait, 2}}}, kDialDone, "1", "T",
       kToDigits + 2 * kSecond, {}, kToneTail, kTicked},
      {"QuietAnswer", "1@2", {}, kDialDone, "12", "TT", kToDigits, {(70 + 5000) * ms}, kToneTail, kTicked},
      {"QuietAfterTheFarEndSpoke", "1@2", {{}, 0, 0, false, 2990 * ms, 2 * kSecond, kFarVoice},
       kDialDone, "12", "TT", kToDigits, {(70 + 1000 + 2000 + 5000) * ms}, kToneTail, kTicked},
      {"NeverQuiet", "@1", {}, kDialDone, "1", "T", kToDigits + 30 * kSecond, {}, kToneTail, kTicked},
      {"Empty", "", {}, kDialDone, "", "", 0, {}, kToDigits + 1000 * ms},
      {"NoDialTone", "5551234", {{}, 0, 0, true}, kDialNoDialTone, "", "", 0, {}, (150 + 5000) * ms, kTicked},
      {"BlindDialling", "1", {{{kDialToneMode, 1}}, 0, 0, true}, kDialDone, "1", "T",
       (150 + 2000 + 500) * ms, {}, kToneTail},
      // The barred number is looked for in what would be dialled, not in the raw text.
      {"Barred", "999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredBehindT", "T999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredBehindSpace", " 999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredBehindDash", "-999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredBehindPause", ",999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredAsPulses", "P*999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredAsDefaultPulses", "*999", {{}, kDialPulseDefault, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredAfterAFlash", "1!999", {{}, 0, 3}, kDialBarred, "", "", 0, {}, 0},
      {"BarredAboveStandard8", "999", {{}, 0, 9}, kDialBarred, "", "", 0, {}, 0},
      {"NotBarredWithAToneBetween", "9*99", {{}, 0, 3}, kDialDone, "9*99", "TTTT", kToDigits,
       {70 * ms, 70 * ms, 70 * ms}, kToneTail},
      {"NotBarredUnderStandard0", "T999", {}, kDialDone, "999", "TTT", kToDigits, {70 * ms, 70 * ms},
       kToneTail},
      // The stop flag ends the dial where it is, with 100: the tone cut short is never decoded.
      // A wait sees the flag at its next timer tick.
      {"StopInATone", "1234", StopAfter(kToDigits + 150 * ms), kDialStopped, "1", "T", kToDigits, {},
       80 * ms, kTicked},
      {"StopAfterAPulseTrain", "P00", StopAfter(kToDigits + (960 + 400) * ms), kDialStopped, "0", "P",
       kToDigits, {}, 400 * ms, kTicked},
      {"StopInTheDialToneWait", "1", StopAfter(2 * kSecond, true), kDialStopped, "", "", 0, {},
       2 * kSecond, kTicked},
      {"StopInTheQuietWait", "1@2", StopAfter(kToDigits + 3 * kSecond), kDialStopped, "1", "T",
       kToDigits, {}, 3 * kSecond - 70 * ms, kTicked},
      {"StopInTheLastWait", "1", StopAfter(kToDigits + 500 * ms), kDialStopped, "1", "T", kToDigits,
       {}, 430 * ms, kTicked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialled d = DialNow(c.text, c.setup, c.digits);
    EXPECT_EQ(d.result, c.result);
    std::string want_digits, got_digits, got_kinds;
    for (char ch : std::string_view(c.digits))
      if (ch != '!') want_digits += ch;
    for (const auto& g : d.digits) {
      got_digits += g.digit;
      got_kinds += g.pulse ? 'P' : 'T';
    }
    EXPECT_EQ(got_digits, want_digits);
    EXPECT_EQ(got_kinds, c.kinds);
    EXPECT_TRUE(d.speaker_idle);
    EXPECT_TRUE(d.loop_closed);
    EXPECT_TRUE(d.tone_off);
    if (c.result == kDialBarred) {
      EXPECT_EQ(d.loop_breaks, 0u);
    }
    if (!c.number.empty()) {
      EXPECT_EQ(d.number, c.number);
    }
    if (got_digits != want_digits) continue;
    VirtualTime last = d.start;
    for (size_t i = 0; i < d.digits.size(); ++i) {
      const pl::DecodedDigit& g = d.digits[i];
      SCOPED_TRACE(testing::Message() << "digit " << i);
      VirtualTime want_start = i == 0 ? d.start + c.first : last + c.gaps.at(i - 1);
      EXPECT_NEAR(double(g.start), double(want_start), double(c.slack));
      EXPECT_NEAR(double(g.end - g.start), double(DigitLength(g, c.tone)), double(1 * ms));
      last = g.end;
    }
    EXPECT_NEAR(double(d.end), double(last + c.tail), double(c.slack));
  }
}


// The originate entry dials through `Kernel::fax.dial`, as the phase engine does, and keeps a
// non-zero result as the session's. `CMD_ABORT` ends any wait of the dialler at once: the
// session ends with 100 (not 10 in the dial-tone wait), the loop closed, the line on hook.
// The dialler sets the monitor speaker through the pump option as the phase engine does: it
// sounds while dialling only under the modes that say so, and is silent once the dial ends.
TEST(Dialler, TheSpeakerFollowsThePumpOption) {
  const struct {
    uint8_t option;
    bool sounds;
  } cases[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0x03, false}, {0x09, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << int(c.option));
    LineSetup s;
    s.commands = {{0x1E, c.option}};
    Dialled d = DialNow("T5", s, "5");
    EXPECT_EQ(d.result, kDialDone);
    EXPECT_EQ(d.speaker_at_digit, c.sounds);
    EXPECT_TRUE(d.speaker_idle);
  }
}

TEST(Dialler, TheSessionsDialEndsOnTheStopFlag) {
  struct Case {
    const char* name;
    const char* text;
    LineSetup setup;
    VirtualTime abort_after;  // 0: no abort
    uint8_t result;
    VirtualTime result_after;  // the result after the abort (after the originate when none)
    const char* digits;        // decoded; null: not checked (a pulse train cut short)
  };
  const Case cases[] = {
      {"DuringAPause", "1,2", {{{kPause, 20}}}, 4 * kSecond, kResultAborted, 0, "1"},
      {"DuringPulses", "P00", {}, 2200 * ms, kResultAborted, 0, nullptr},
      {"DuringTheDialToneWait", "1", {{}, 0, 0, true}, 2 * kSecond, kResultAborted, 0, ""},
      {"DuringTheQuietWait", "@1", {}, 5 * kSecond, kResultAborted, 0, ""},
      {"NoDialTone", "1", {{}, 0, 0, true}, 0, kDialNoDialTone, (150 + 150 + 5000) * ms, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KernelRig rig;
    rig.board.line()->faults().no_dial_tone = c.setup.no_dial_tone;
    rig.Run(
        [&] {
          rig.Event();
          for (auto [cmd, v] : c.setup.commands) rig.Command(cmd, {v});
          ASSERT_EQ(rig.Command(kOriginate, Text(c.text)).written, std::string_view(c.text).size() + 5);
          VirtualTime from = rig.pc.Now();
          if (c.abort_after) {
            rig.Idle(c.abort_after);
            EXPECT_EQ(rig.Command(kAbort).written, 4);
            from = rig.pc.Now();
          }
          std::vector<uint8_t> result;
          for (int i = 0; i < 2000 && result.empty(); ++i) {
            rig.Idle(5 * ms);
            result = rig.Event();
          }
          ASSERT_EQ(result.size(), 6u);
          EXPECT_EQ(result[2] | (result[3] << 8), kMsgResult);
          EXPECT_EQ(result[4], c.result);
          EXPECT_NEAR(double(rig.pc.Now() - from), double(c.result_after), double(20 * ms));
          rig.Idle(500 * ms);
          EXPECT_FALSE(rig.board.relay(pb::kOutLoopBreak));
          EXPECT_FALSE(rig.board.line_off_hook());
          EXPECT_EQ(rig.board.pump().ram(pb::kRamToneRow), 0);
          if (c.digits) {
            EXPECT_EQ(rig.board.line()->decoded(), c.digits);
          }
        },
        [](Kernel& k) { k.fax.originate = [&k] { k.result_code = k.fax.dial(); }; });
  }
}

}  // namespace
}  // namespace firmware::kernel
