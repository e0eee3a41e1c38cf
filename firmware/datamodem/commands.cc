// The commands of the AT line: single letters, the "&" commands, the "\", "%", "-" and
// double-quote commands, and +FCLASS. Each reads its value with `CommandNumber` (none reads
// 0), sets `CommandError` for a value it does not take, and otherwise changes its option.
#include <cstdint>
#include <cstdio>
#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

// Values written to modem_state. A command that needs line work sets the next state and returns,
// leaving the controller to carry it on.
constexpr uint8_t kStExecute = 3, kStAnswer = 4, kStOriginate = 7, kStOnline = 13, kStTestOnline = 16,
                  kStRelease = 18;
// Counted in 1 ms waits, so it outlasts the renegotiation's own limit by 5 s and that limit gets
// to end it first.
constexpr int kRetrainWaitMs = 35000;  // a renegotiation has 30 s

CommandState& C(ModemData& m) { return m.cmd; }

// The value must already be shifted to the mask's position; bits outside the mask are dropped.
// With reg 8Ah, mask 0Ch and value 04h the result is 82h | 04h = 86h.
void SetBits(uint8_t& reg, uint8_t mask, uint8_t value) {
  reg = static_cast<uint8_t>((reg & ~mask) | (value & mask));
}

// Reads the value and checks it against 0..max; false (with the error set) when it is out.
bool Value(ModemData& m, uint8_t max, uint8_t& v) {
  // v is written even when the result is false, so callers must not use it then. CommandNumber can
  // set the error itself, which is why that is tested before the range.
  v = CommandNumber(m);
  if (m.cmd.command_error) return false;
  if (v > max) {
    m.cmd.command_error = 1;
    return false;
  }
  return true;
}

// Four bytes are enough for three digits and the NUL, since a uint8_t ends at 255; 7 becomes
// "007".
std::string Digits3(uint8_t v) {
  char b[4];
  std::snprintf(b, sizeof b, "%03u", v);
  return b;
}

// Z: the line goes on hook at once with no text and the rest of the line runs.
void HangUpQuietly(ModemData& m) {
  CommandState& c = C(m);
  if (c.on_hook && !c.connection_held) return;
  // The release is followed by a return to the execute state, so commands after the Z still run:
  // in ATZ0S0? the S0? is answered.
  LineRelease(m, kResultNone);
  m.modem_state = kStExecute;
}

// H0: the link closes first, then the release; the rest of the line runs after it.
void HangUp(ModemData& m) {
  CommandState& c = C(m);
  if (!m.ec_idle) EcDisconnect(m, 0xFF);
  c.hangup_cause = kResultNone;
  c.close_link_first = 1;
  // ATH0S0=1 therefore gives a single OK: the release runs first, then S0=1, then the answer.
  c.continue_after_release = 1;
  c.send_ok = 0;  // the rest of the line answers after the release
  m.modem_state = kStRelease;
}

// Goes back to the held connection or running analog loop; with neither, it starts a call. Errors
// are found before any state changes.
void Online(ModemData& m) {
  CommandState& c = C(m);
  uint8_t n;
  if (!Value(m, 3, n)) return;
  if (c.test_mode == 3 || c.test_mode == 7 || c.test_mode == 8) {
    c.command_error = 1;
    return;
  }
  // A result still waiting to leave must clear the port before data mode takes it over. The wait
  // ends after 10 s, or sooner when WaitMs reports that no time can pass.
  if (c.result_pending) {
    c.result_pending = 0;
    for (int ms = 0; ms < 10000 && m.kernel.cmd_tx_empty && !m.kernel.cmd_tx_empty() && WaitMs(m); ++ms) {
    }
  }
  // No OK follows a successful O: the connect result, the link start or the new call answers
  // instead.
  c.send_ok = 0;
  if (c.test_mode == 1) {
    ResultSend(m, kResultConnected);
    HostDataMode(m);
    c.connection_held = 0;
    m.modem_state = kStTestOnline;
    return;
  }
  if (!c.connection_held) {
    // Without a held connection O goes off hook and starts a call as S14 bit 7 says.
    m.modem_state = (c.s[kS14] & 0x80) ? kStOriginate : kStAnswer;
    return;
  }
  SupervisionLevel(m, c.opt.pct_e);
  if (n > 0) {
    // O1 retrains, O2 falls back, O3 falls forward; the line resumes once the pump is done.
    RetrainRequest(m, n);
    // M4 and M5 are stored as the odd speaker modes 1 and 3 plus the m45 flag. With S27 bit 2
    // clear (&L0), they make the retrain audible.
    bool m45 = c.opt.m45 && (((c.s[kS22] >> 2) & 3) & 1) && !(c.s[kS27] & 0x04);
    if (m45 && m.pump_supervisor_state == kPumpRetrain) SpeakerSet(m, true);
    // This loop holds up the command line, so it drives the pump supervisor itself, at ms 0, 10,
    // 20 and so on; without those calls the retrain state might not advance.
    for (int ms = 0; ms < kRetrainWaitMs && m.pump_supervisor_state == kPumpRetrain && WaitMs(m); ++ms)
      if (ms % 10 == 0) PumpSupervise(m);
    // Speaker mode 2 (M2) is left as it is; the other modes go quiet once the retrain is over.
    if (((c.s[kS22] >> 2) & 3) != 2) SpeakerSet(m, false);
    // A retrain that failed or ran out of time drops the line with NO CARRIER rather than resuming
    // on a pump that is not online.
    if (m.pump_supervisor_state != kPumpOnline) {
      LineRelease(m, kResultNoCarrier);
      return;
    }
    // S30 counts successful O1-O3 requests and stops at 255 instead of wrapping to 0.
    if (c.s[30] < 255) ++c.s[30];
  }
  c.connection_held = 0;
  // The retrain may have changed the speed, and ResultSend builds the CONNECT text from line_rate,
  // so the rate is refreshed first.
  c.line_rate = LineRateFromIndex(RateIndex(m.pump.connected_code));
  // Direct mode (\N1) and synchronous mode have no link to start, so CONNECT goes out at once.
  // Otherwise the link is started and no result is sent here.
  if (c.reliable == 1 || (c.s[kS27] & 3)) {
    ResultSend(m, kResultConnected);
    HostDataMode(m);
  } else {
    EcLinkStart(m, 2);
  }
  m.modem_state = kStOnline;
}

// \O, \U and \Y start a reliable link on the connection; \Z goes back to normal mode.
void ReliableRequest(ModemData& m, char which) {
  CommandState& c = C(m);
  if (c.on_hook) {
    ResultSend(m, kResultNoCarrier);
    return;
  }
  // S27 bits 0-1 hold the &M/&Q mode; any value but 0 is synchronous and rules out the reliable
  // requests below.
  bool sync = c.s[kS27] & 3;
  if (which == 'Z') {
    // \Z is accepted after a \U, or in asynchronous reliable mode with \N2 or \N4; anything else
    // is an ERROR.
    if (c.answer_reliable || (c.reliable == 2 && !sync && (c.opt.bs_n == 2 || c.opt.bs_n == 4))) {
      c.return_to_normal = 1;
      c.reliable = 2;
      c.answer_reliable = 0;
      EcDisconnect(m, 0);
      c.send_ok = 0;
      c.connection_held = 0;
      m.modem_state = kStOnline;
    } else {
      c.command_error = 1;
    }
    return;
  }
  if (c.reliable == 2 || sync) {
    c.command_error = 1;
    return;
  }
  c.reliable_request = which == 'O' ? 1 : which == 'U' ? 2 : 3;
  if (which == 'U') c.answer_reliable = 1;
  // The old error control is stopped and the data path set up again before the new link starts on
  // it.
  EcStop(m);
  EcDataPathStart(m);
  // Role 0 initiates and 1 responds: \O gives 0, \U gives 1, and \Y follows S14 bit 7, the bit
  // that Online uses to choose originate or answer.
  uint8_t role = which == 'O' ? 0 : which == 'U' ? 1 : (c.s[kS14] & 0x80) ? 0 : 1;
  EcLinkStart(m, role);
  c.link_status = kLinkNone;
  c.send_ok = 0;
  c.connection_held = 0;
  m.modem_state = kStOnline;
}

void Speaker(ModemData& m) {
  CommandState& c = C(m);
  uint8_t n;
  if (!Value(m, 5, n)) return;
  // S22 has two bits for the speaker, so M4 and M5 share the codes of M1 and M3 and m45 tells them
  // apart. M5 stores 3 << 2 = 0Ch with m45 set.
  static constexpr uint8_t kBits[6] = {0, 1, 2, 3, 1, 3};
  SetBits(c.s[kS22], 0x0C, static_cast<uint8_t>(kBits[n] << 2));
  c.opt.m45 = n >= 4;
}

void ResultsOption(ModemData& m) {
  uint8_t n;
  if (!Value(m, 5, n)) return;
  // Codes for S22 bits 4-6, already in place. From 76h (X4, M1, L2), X1 gives 06h | 40h = 46h,
  // keeping M and L. X5 is the one above X0 with bit 6 clear.
  static constexpr uint8_t kX[6] = {0x00, 0x40, 0x50, 0x60, 0x70, 0x30};
  SetBits(m.cmd.s[kS22], 0x70, kX[n]);
}

void Identify(ModemData& m) {
  uint8_t n;
  if (!Value(m, 4, n)) return;
  static constexpr const char* kTexts[5] = {"149", "000", "OK", "DOWNLOAD.MDB-3.00", "007040C004000"};
  // I0 alone depends on an option: a quote-T value of 128 or more sets bit 7 and changes the text.
  TextLineSend(m, n == 0 && (m.cmd.opt.q_t & 0x80) ? "969" : kTexts[n]);
}

// A register number for S, then "=" writes it and "?" reads it.
void RegisterSelect(ModemData& m) {
  uint8_t n = CommandNumber(m);
  if (m.cmd.command_error) return;
  // S46 has no slot in the 32-byte array; RegisterRead and RegisterWrite handle it. The bound also
  // keeps the selection inside the array, and a refused number leaves the old one selected.
  if (n > 31 && n != 46) {
    m.cmd.command_error = 1;
    return;
  }
  m.cmd.selected = n;
}

void RegisterAssign(ModemData& m) {
  CommandState& c = C(m);
  // The digits are read here because RegisterWrite needs to see values above 255: S0=300 is stored
  // as 255 while S14=300 is an ERROR. No digits at all writes 0.
  unsigned v = 0;
  while (c.line[c.ptr] >= '0' && c.line[c.ptr] <= '9') {
    v = v * 10 + static_cast<unsigned>(c.line[c.ptr++] - '0');
    // Clamping after each digit keeps the next multiplication at 655359 or less, so a long run of
    // digits cannot wrap round to a small value.
    if (v > 0xFFFF) v = 0xFFFF;
  }
  RegisterWrite(m, c.selected, static_cast<uint16_t>(v));
}

// &Z0=number: the kept characters, at most 36, go to the store with their NUL.
void StoreNumber(ModemData& m) {
  CommandState& c = C(m);
  if (CommandNextChar(m) != '0' || CommandNextChar(m) != '=') {
    c.command_error = 1;
    return;
  }
  std::string kept;
  for (char ch; (ch = CommandNextChar(m)) != 0;) {
    // Other characters are dropped without an error, so 9,555-1212 is stored as 9,5551212.
    bool keep = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'D') ||
                std::string_view("W;!#*@PRT,").find(ch) != std::string_view::npos;
    if (keep) kept += ch;
  }
  // The length is checked before the first write, so a refused number leaves the stored one whole.
  if (kept.size() > kNumberMax) {
    c.command_error = 1;
    return;
  }
  // The loop includes the NUL. 36 characters fill 5Ah-7Dh and the NUL lands on 7Eh, just below the
  // check byte at 7Fh.
  for (size_t i = 0; i <= kept.size(); ++i)
    NvWrite(m, static_cast<uint8_t>(kNvNumber + i), i < kept.size() ? static_cast<uint8_t>(kept[i]) : 0);
  // Without a new check byte the next power-up would find a mismatch and restore the factory
  // profiles.
  NvChecksumWrite(m);
}

void Tests(ModemData& m) {
  CommandState& c = C(m);
  uint8_t n;
  if (!Value(m, 8, n)) return;
  // A running test has to be ended with &T0 before any other &T command is taken.
  if (n != 0 && c.test_mode) {
    c.command_error = 1;
    return;
  }
  switch (n) {
    case 0:
      if (c.test_mode) {
        TestEnd(m);
        c.send_ok = 0;  // the end of the test answered
      }
      break;
    case 1:
    case 8: {
      // "A" runs the loop as the answering side, anything else as the originating one.
      char next = CommandPeek(m);
      // The letter is consumed here; left in the line, it would run next as a command of its own.
      if (next == 'A' || next == 'O') CommandNextChar(m);
      AnalogLoopTestStart(m, n, next == 'A');
      break;
    }
    case 3: LocalDigitalLoop(m); break;
    case 4:
    case 5:
      if (n == 4 && c.connection_held && c.reliable == 2) {
        c.command_error = 1;
        break;
      }
      // The choice is kept in S23 bit 0 and also passed on at once, so it applies to the present
      // connection.
      SetBits(c.s[kS23], 0x01, n == 4 ? 1 : 0);
      RemoteLoopGrant(m, n == 4);
      break;
    case 6:
    case 7: RemoteLoopTestStart(m, n); break;
    default: c.command_error = 1; break;
  }
}

// One stored byte holds both options: quote-B in the high half, quote-C in the low half. From 21h,
// quote-B=3 gives 01h | 30h = 31h and leaves quote-C at 1.
void HostOption(ModemData& m, bool high) {
  CommandState& c = C(m);
  char ch = CommandNextChar(m);
  auto value = [&] { return static_cast<uint8_t>(high ? c.host_option >> 4 : c.host_option & 0x0F); };
  if (ch == '?') {
    TextLineSend(m, std::string(1, static_cast<char>('0' + value())));
    return;
  }
  if (ch != '=') {
    c.command_error = 1;
    return;
  }
  if (CommandPeek(m) == '?') {
    CommandNextChar(m);
    TextLineSend(m, "0,1,2,3");
    return;
  }
  uint8_t v;
  if (!Value(m, 3, v)) return;
  c.host_option = high ? static_cast<uint8_t>((c.host_option & 0x0F) | (v << 4))
                       : static_cast<uint8_t>((c.host_option & 0xF0) | v);
  NvWrite(m, kNvHostOption, c.host_option);
  NvChecksumWrite(m);
}

// quote-E n=v writes a byte of the modem part's store, n? reads one.
void StoreByte(ModemData& m) {
  CommandState& c = C(m);
  uint8_t n = CommandNumber(m);
  if (c.command_error) return;
  char ch = CommandNextChar(m);
  if (ch == '?') {
    // Reading has no address limit here; the range test further down applies to writes.
    TextLineSend(m, Digits3(NvRead(m, n)));
    return;
  }
  if (ch != '=') {
    c.command_error = 1;
    return;
  }
  uint8_t v = CommandNumber(m);
  if (c.command_error) return;
  // Bytes below 23h are the board's set-up, not the modem's: never written from the port.
  if (n < kNvFirst || n > kNvChecksum) {
    c.command_error = 1;
    return;
  }
  // The check byte is deliberately not renewed, so after quote-E48=9 a restart brings back factory
  // profiles unless a later command rewrites it.
  NvWrite(m, n, v);
}

void Diagnostics(ModemData& m) {
  CommandState& c = C(m);
  uint8_t n = CommandNumber(m);
  if (c.command_error) return;
  // These indexes also keep the access inside the 36 entries of diag.
  bool setting = n == 0 || n == 1 || n == 3 || (n >= 20 && n <= 35);
  char ch = CommandNextChar(m);
  if (!setting) {
    c.command_error = 1;  // the readouts need a call's pump values
    return;
  }
  if (ch == '?') {
    TextLineSend(m, Digits3(c.diag[n]));
  } else if (ch == '=') {
    uint8_t v = CommandNumber(m);
    if (!c.command_error) c.diag[n] = v;
  } else {
    c.command_error = 1;
  }
}

void FaxClass(ModemData& m) {
  CommandState& c = C(m);
  for (;;) {
    // Each pass takes one clause whose "+" is already consumed. In +FCLASS=0;+FCLASS? the first
    // pass accepts the 0, and the ";+" leads to the second, which answers 000.
    for (char want : std::string_view("FCLASS"))
      if (CommandNextChar(m) != want) {
        c.command_error = 1;
        return;
      }
    char ch = CommandNextChar(m);
    if (ch == '?') {
      TextLineSend(m, "000");
    } else if (ch == '=' && CommandPeek(m) == '?') {
      CommandNextChar(m);
      TextLineSend(m, "0");
    } else if (ch == '=' && CommandPeek(m) == '0') {
      CommandNextChar(m);
      // A second digit makes the value something other than a plain 0, so =00 is refused.
      if (CommandPeek(m) >= '0' && CommandPeek(m) <= '9') {
        c.command_error = 1;
        return;
      }
    } else {
      c.command_error = 1;
      return;
    }
    if (CommandPeek(m) != ';') return;
    CommandNextChar(m);
    if (CommandNextChar(m) != '+') {
      c.command_error = 1;
      return;
    }
  }
}

}  // namespace

void BasicCommand(ModemData& m, char ch) {
  CommandState& c = C(m);
  uint8_t v;
  switch (ch) {
    case 'B':
      if (Value(m, 1, v)) SetBits(c.s[kS27], 0x40, static_cast<uint8_t>(v << 6));
      break;
    case 'C':
    case 'F':
      // A missing number reads as 0, so a bare C or F is an ERROR; C1 and F1 are accepted and
      // change nothing.
      v = CommandNumber(m);
      if (!c.command_error && v != 1) c.command_error = 1;
      break;
    case 'E':
      if (Value(m, 1, v)) {
        SetBits(c.s[kS14], 0x02, static_cast<uint8_t>(v << 1));
        if (!v) CommandEchoIndicator(m, false);
      }
      break;
    case 'H':
      if (!Value(m, 1, v)) break;
      if (v == 0) {
        HangUp(m);
      } else {
        // Off hook through the kernel's line ownership; the busy bytes keep the fax side off.
        c.on_hook = 0;
        m.off_hook = 1;
        m.busy_a = m.busy_b = 1;
      }
      break;
    case 'I': Identify(m); break;
    case 'L':
      if (Value(m, 3, v)) SetBits(c.s[kS22], 0x03, v);
      break;
    case 'M': Speaker(m); break;
    case 'O': Online(m); break;
    case 'P': c.s[kS14] |= 0x20; break;
    case 'T': c.s[kS14] &= static_cast<uint8_t>(~0x20); break;
    case 'Q':
      if (Value(m, 1, v)) SetBits(c.s[kS14], 0x04, static_cast<uint8_t>(v << 2));
      break;
    case 'V':
      if (Value(m, 1, v)) SetBits(c.s[kS14], 0x08, static_cast<uint8_t>(v << 3));
      break;
    case 'W':
      v = CommandNumber(m);
      if (c.command_error) break;
      // W0 and W2 are other names for \V3 and \V0; W1 is refused.
      if (v == 0) c.opt.bs_v = 3;
      else if (v == 2) c.opt.bs_v = 0;
      else c.command_error = 1;
      break;
    case 'X': ResultsOption(m); break;
    case 'Y':
      if (Value(m, 1, v)) SetBits(c.s[kS21], 0x80, static_cast<uint8_t>(v << 7));
      break;
    case 'Z':
      // The value is checked first, so Z2 neither drops the line nor touches the settings. The
      // hang-up then comes before the recall and runs under the old settings.
      if (!Value(m, 1, v)) break;
      HangUpQuietly(m);
      ProfileRecall(m, v, false);
      break;
    case 'S': RegisterSelect(m); break;
    // "=" and "?" act on the selected register, which outlives the line; S7=8 is thus two
    // commands, a selection and a write.
    case '=': RegisterAssign(m); break;
    case '?': TextLineSend(m, Digits3(RegisterRead(m, c.selected))); break;
    case ',':
      // S8 is in seconds, so 2 makes 2000 waits of 1 ms; 0 does not wait.
      for (unsigned ms = 0; ms < c.s[8] * 1000u && WaitMs(m); ++ms) {
      }
      break;
    default: c.command_error = 1; break;
  }
}

void AmpCommand(ModemData& m) {
  CommandState& c = C(m);
  char ch = CommandNextChar(m);
  uint8_t v;
  switch (ch) {
    case 'C':
      if (!Value(m, 2, v)) break;
      // S21 bits 0 and 5 encode this together: &C2 sets bit 0 alone, &C1 bit 5 alone, &C0 neither.
      // While a connection is held, &C0 and &C1 leave bit 5 as it is.
      if (v == 2) {
        SetBits(c.s[kS21], 0x21, 0x01);
      } else {
        SetBits(c.s[kS21], 0x01, 0);
        if (!c.connection_held) SetBits(c.s[kS21], 0x20, v ? 0x20 : 0);
      }
      c.dcd_mirror = v == 1;
      break;
    case 'D':
      if (Value(m, 3, v)) SetBits(c.s[kS21], 0x18, static_cast<uint8_t>(v << 3));
      break;
    case 'F': FactorySettings(m); break;
    case 'G':
      if (Value(m, 2, v)) SetBits(c.s[kS23], 0xC0, static_cast<uint8_t>(v << 6));
      break;
    // The number has no effect but must be read, or its digits would be taken as commands.
    case 'J': CommandNumber(m); break;
    case 'K':
      v = CommandNumber(m);
      if (c.command_error) break;
      // &K uses its own numbering for the \Q field: 0, 3 and 4 become 0, 3 and 1.
      if (v == 0) c.opt.bs_q = 0;
      else if (v == 3) c.opt.bs_q = 3;
      else if (v == 4) c.opt.bs_q = 1;
      else c.command_error = 1;
      c.link_changed = 1;
      break;
    case 'L':
      if (Value(m, 2, v)) SetBits(c.s[kS27], 0x84, v == 0 ? 0 : v == 1 ? 0x04 : 0x84);
      break;
    case 'M':
    case 'Q':
      v = CommandNumber(m);
      if (c.command_error) break;
      // Modes 2 and 3 also select synchronous dialling; 0 and 1 turn it off.
      if (v <= 3) {
        SetBits(c.s[kS27], 0x03, v);
        c.sync_dial = v <= 1 ? 0 : v;
      } else if (v == 6 && ch == 'Q' && !c.test_mode) {
        // &Q6 does the work of several commands: asynchronous, normal mode as \N0, and \J1. &M6
        // falls through to ERROR.
        SetBits(c.s[kS27], 0x03, 0);
        c.sync_dial = 0;
        c.reliable = 0;
        c.opt.bs_n = 0;
        c.opt.bs_j = 1;
      } else {
        c.command_error = 1;
      }
      break;
    case 'P':
      if (!Value(m, 1, v)) break;
      // Make and break are shares of one pulse and add up to 100: 39 + 61 or 33 + 67.
      c.pulse_make = v ? 33 : 39;
      c.pulse_break = v ? 67 : 61;
      SetBits(c.s[kS22], 0x80, static_cast<uint8_t>(v << 7));
      break;
    case 'R':
      if (Value(m, 1, v)) SetBits(c.s[kS21], 0x04, static_cast<uint8_t>(v << 2));
      break;
    case 'S':
      if (Value(m, 1, v)) SetBits(c.s[kS21], 0x40, static_cast<uint8_t>(v << 6));
      break;
    case 'T': Tests(m); break;
    case 'U':
      v = CommandNumber(m);
      if (!c.command_error && v != 0) c.command_error = 1;
      break;
    case 'V':
      if (Value(m, 1, v)) ProfileDisplay(m);
      break;
    case 'W':
      if (Value(m, 1, v)) ProfileSave(m, v);
      break;
    case 'X':
      if (Value(m, 2, v)) SetBits(c.s[kS27], 0x30, static_cast<uint8_t>(v << 4));
      break;
    case 'Y':
      if (!Value(m, 1, v)) break;
      NvWrite(m, kNvPowerUpProfile, v);
      NvChecksumWrite(m);
      break;
    case 'Z': StoreNumber(m); break;
    default: c.command_error = 1; break;
  }
}

void ExtendedCommand(ModemData& m, char prefix) {
  CommandState& c = C(m);
  ExtOptions& o = c.opt;
  if (prefix == '+') {
    FaxClass(m);
    return;
  }
  char ch = CommandNextChar(m);
  uint8_t v;
  // A refused value leaves the field alone. With `link` set, an accepted one also raises
  // link_changed, even if it equals the old value.
  auto set = [&](uint8_t max, uint8_t& field, bool link = false) {
    if (!Value(m, max, v)) return;
    field = v;
    if (link) c.link_changed = 1;
  };
  if (prefix == '%') {
    switch (ch) {
      case 'A': set(127, o.pct_a); break;
      case 'C': set(1, o.pct_c); break;
      case 'E': set(2, o.pct_e); break;
      default: c.command_error = 1; break;  // %V too
    }
    return;
  }
  if (prefix == '-') {
    if (ch == 'J') set(1, o.dash_j);
    else c.command_error = 1;
    return;
  }
  if (prefix == '"') {
    switch (ch) {
      case 'B': HostOption(m, true); break;
      case 'C': HostOption(m, false); break;
      case 'D': {
        // Looked at before the number is read, because quote-D and quote-D0 both read as 0 and the
        // dump must tell them apart.
        bool with = CommandPeek(m) >= '0' && CommandPeek(m) <= '9';
        uint8_t n = CommandNumber(m);
        if (!c.command_error) MemoryDump(m, with, n);
        break;
      }
      case 'E': StoreByte(m); break;
      case 'H': set(3, o.q_h); break;
      case 'L':
        if (CommandPeek(m) == '=') c.command_error = 1;
        else CommandNumber(m);
        break;
      case 'M': Diagnostics(m); break;
      case 'O':
        if (Value(m, 250, v)) {
          // Value checks the upper end only, so the lower one is tested here: 5 is an ERROR, 6 to
          // 250 are stored.
          if (v < 6) c.command_error = 1;
          else o.q_o = v;
        }
        break;
      case 'R':
        CommandNumber(m);
        if (!c.command_error) RegisterDump(m);
        break;
      case 'S': set(3, o.q_s); break;
      case 'T': o.q_t = CommandNumber(m); break;
      default: c.command_error = 1; break;
    }
    return;
  }
  switch (ch) {  // the "\" commands
    case 'A': set(3, o.bs_a, true); break;
    case 'B':
      v = CommandNumber(m);
      // A length above 9 is ignored without an error. \B3 stores 30 units of 10 ms, or 300 ms.
      if (c.command_error || v > 9) break;
      o.break_length = static_cast<uint8_t>(v * 10);
      if (!c.connection_held) {
        ResultSend(m, kResultNoCarrier);
        c.send_ok = 0;
      }
      break;
    case 'C': set(2, o.bs_c); break;
    case 'G': set(1, o.bs_g, true); break;
    case 'I':
      v = CommandNumber(m);
      if (!c.command_error && v != 0) c.command_error = 1;
      break;
    case 'J': set(1, o.bs_j); break;
    case 'K': set(5, o.bs_k, true); break;
    case 'L': set(1, o.bs_l); break;
    case 'N':
      if (!Value(m, 4, v)) break;
      // The mode cannot change under a held connection, and a running test allows direct mode
      // alone.
      if (c.connection_held || (c.test_mode && v != 1)) {
        c.command_error = 1;
        break;
      }
      o.bs_n = v;
      // Keeps the two fields in step: \N0 gives 0, \N1 gives 1 and \N2 to \N4 give 2, with bs_n
      // holding the exact choice.
      c.reliable = v <= 1 ? v : 2;  // \N1 is direct mode
      break;
    case 'Q': set(3, o.bs_q, true); break;
    case 'T': set(90, o.bs_t, true); break;
    case 'V': set(3, o.bs_v); break;
    case 'X': set(1, o.bs_x, true); break;
    case 'O':
    case 'U':
    case 'Y':
    case 'Z': ReliableRequest(m, ch); break;
    default: c.command_error = 1; break;
  }
}

}  // namespace firmware::datamodem
