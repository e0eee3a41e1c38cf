// The AT line: collecting it (state 2), the host's character format and speed from its
// prefix, and executing it (state 3) with the OK/ERROR rule.
#include <cstdint>

#include "firmware/datamodem/command_side.h"

namespace firmware::datamodem {

namespace {

// Turns bytes from the host into an executed AT line, with CommandState as the shared store.
// CommandLineCollect fills `line` one byte per call, then rewinds `ptr` and moves to the execute
// state. CommandLineExecute reads the same buffer through CommandNextChar and passes each letter
// to its handler, which moves `ptr` past what it uses. FormatFromAt and DteSpeedFromHost record
// the host's character format and speed in S23 and S21.
constexpr uint8_t kCtrlX = 0x18;
constexpr uint8_t kStExecute = 3, kStAnswer = 4, kStOriginate = 7, kStReport = 14;

CommandState& C(ModemData& m) { return m.cmd; }

// Divisor index → `DteRate`, S23 bits 1-3, S21 bit 1; rate FFh leaves all unchanged.
struct SpeedRow {
  uint8_t rate, s23, s21;
};
constexpr SpeedRow kSpeeds[14] = {
    {12, 7, 0}, {11, 6, 0}, {7, 5, 0}, {6, 4, 0}, {5, 3, 0}, {4, 2, 0}, {3, 1, 0},
    {0xFF, 0, 0}, {2, 0, 0}, {8, 0, 1}, {9, 1, 1}, {13, 2, 1}, {0xFF, 0, 0}, {15, 3, 1},
};

}  // namespace

// Equal top bits mean constant mark or space; differing ones mean real parity. 'A' (41h) has two
// one bits and 'T' (54h) three, so even parity sets only T's top bit; in lower case (61h, 74h) it
// is the other way round.
void FormatFromAt(ModemData& m, uint8_t a, uint8_t t) {
  CommandState& c = C(m);
  bool a7 = a & 0x80, t7 = t & 0x80;
  uint8_t code;
  if (a7 == t7) {
    code = a7 ? 3 : 1;
    c.parity_kind = 0;
    c.space_format = a7 ? 0 : 1;
    c.mark_format = a7 ? 1 : 0;
  } else {
    c.space_format = c.mark_format = 0;
    bool upper = (a & 0x7F) == 'A';
    bool even = upper ? (!a7 && t7) : (a7 && !t7);
    code = even ? 2 : 0;
    c.parity_kind = even ? 1 : 2;
  }
  c.s[kS23] = static_cast<uint8_t>((c.s[kS23] & ~0x30) | (code << 4));
}

void DteSpeedFromHost(ModemData& m) {
  CommandState& c = C(m);
  uint8_t i = m.kernel.host_port_speed ? m.kernel.host_port_speed() : 12;
  const SpeedRow* row = i < 14 ? &kSpeeds[i] : nullptr;
  // Without a usable rate `dte_rate` keeps its value, but the speed bits in S23 and S21 are
  // cleared. Index 13 gives rate 15, S23 bits 1-3 = 3 and S21 bit 1 set.
  if (!row || row->rate == 0xFF) {
    c.s[kS23] = static_cast<uint8_t>(c.s[kS23] & ~0x0E);
    c.s[kS21] = static_cast<uint8_t>(c.s[kS21] & ~0x02);
    return;
  }
  c.dte_rate = row->rate;
  c.s[kS23] = static_cast<uint8_t>((c.s[kS23] & ~0x0E) | (row->s23 << 1));
  c.s[kS21] = static_cast<uint8_t>((c.s[kS21] & ~0x02) | (row->s21 << 1));
}

char CommandPeek(const ModemData& m) {
  char ch = m.cmd.line[m.cmd.ptr];
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
}

char CommandNextChar(ModemData& m) {
  char ch = CommandPeek(m);
  // The pointer stays on the terminator, so further reads at the end of the line return 0 again.
  if (ch) ++m.cmd.ptr;
  return ch;
}

uint8_t CommandNumber(ModemData& m) {
  CommandState& c = C(m);
  unsigned v = 0;
  while (c.line[c.ptr] >= '0' && c.line[c.ptr] <= '9') {
    v = v * 10 + static_cast<unsigned>(c.line[c.ptr++] - '0');
    if (v > 255) {
      c.command_error = 1;
      return 0;
    }
  }
  return static_cast<uint8_t>(v);
}

void CommandLineCollect(ModemData& m) {
  CommandState& c = C(m);
  if (!CommandSupervise(m)) return;
  if (!m.kernel.cmd_rx_count || !m.kernel.cmd_rx_count()) return;
  uint8_t ch = m.kernel.cmd_rx_get() & 0x7F;
  bool echo = c.s[kS14] & 0x02;
  if (echo) HostPut(m, ch);
  if (ch == c.s[5]) {
    if (echo) {
      CommandEchoIndicator(m, false);
      if (c.ptr == 0) {
        HostPut(m, 'T');  // the prefix's echo, erased by the backspace, comes again
      } else {
        HostPut(m, ' ');
        HostPut(m, ch);
      }
      // The echo must drain before the indicator changes back; the wait is bounded and ends early
      // when WaitMs fails.
      for (int ms = 0; ms < 10000 && !m.kernel.cmd_tx_empty() && WaitMs(m); ++ms) {
      }
      CommandEchoIndicator(m, true);
    }
    if (c.ptr) c.line[--c.ptr] = 0;
    return;
  }
  if (ch == kCtrlX) {
    m.modem_state = kStReport;
    ResultSend(m, kResultOk);
    return;
  }
  if (ch == c.s[3]) {
    c.line[c.ptr] = 0;
    // `ptr` changes from write index to read index here.
    c.ptr = 0;
    c.control_timer = c.collect_delay;
    m.modem_state = kStExecute;
    return;
  }
  // Tested after S5 and S3, since those registers may hold control codes.
  if (ch < 0x20) return;
  if (c.ptr >= kLineMax) {
    c.line[0] = 0;  // the line is dropped
    c.ptr = 0;
    ResultSend(m, kResultError);
    m.modem_state = kStReport;
    return;
  }
  c.line[c.ptr++] = static_cast<char>(ch);
  c.line[c.ptr] = 0;
}

void CommandLineExecute(ModemData& m) {
  CommandState& c = C(m);
  if (c.control_timer) return;
  DiscardHostInput(m);
  c.send_ok = 1;
  c.execute_on = 1;
  c.command_error = 0;
  while (c.execute_on && !c.command_error && m.modem_state == kStExecute) {
    // Kept across the supervision, so only the line's own commands decide whether OK is sent.
    uint8_t send_ok = c.send_ok;
    if (!CommandSupervise(m)) return;  // no result: the supervision chose the state
    c.send_ok = send_ok;
    char ch = CommandNextChar(m);
    switch (ch) {
      case 0:
        c.execute_on = 0;
        m.modem_state = kStReport;
        break;
      case '\r':
      case ' ': break;
      case 'A':
      case 'D':
        if (c.sync_dial == 0 && c.test_mode == 0) {
          c.send_ok = 0;
          m.modem_state = ch == 'A' ? kStAnswer : kStOriginate;
          // Leaves without a result; whatever follows the letter stays unread at `ptr`.
          return;
        }
        if (ch == 'A') c.send_ok = 0;
        c.command_error = 1;
        break;
      case '&': AmpCommand(m); break;
      case '\\':
      case '%':
      case '-':
      case '"':
      case '+': ExtendedCommand(m, ch); break;
      default: BasicCommand(m, ch); break;
    }
  }
  // An error outranks `send_ok`, so a refused A still reports ERROR.
  if (c.command_error) {
    ResultSend(m, kResultError);
    m.modem_state = kStReport;
  } else if (c.send_ok) {
    ResultSend(m, kResultOk);
  }
}

}  // namespace firmware::datamodem
