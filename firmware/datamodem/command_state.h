// The command side's state: the call controller's bytes and timers, the AT line, the
// S-registers and the option bytes the commands set. One lives in each board's modem data.
// Calls nothing.
#pragma once

#include <array>
#include <cstdint>

namespace firmware::datamodem {

constexpr uint8_t kLineMax = 40;      // characters after "AT"
constexpr uint8_t kNumberMax = 36;    // stored telephone number, without its NUL
constexpr uint8_t kNoCode = 0xFF;

// Options that are not S-register bits (all in the stored profile).
struct ExtOptions {
  uint8_t pct_a = 13, pct_c = 1, pct_e = 1;
  uint8_t bs_a = 3, bs_c = 0, bs_g = 0, bs_j = 0, bs_k = 5, bs_l = 0, bs_n = 3, bs_q = 3, bs_t = 0,
          bs_v = 2, bs_x = 0;
  uint8_t dash_j = 1;
  uint8_t q_h = 3, q_o = 250, q_s = 0, q_t = 15;
  uint8_t break_length = 30;  // \B, 10 ms units
  uint8_t m45 = 0;            // the M4/M5 flag
};

struct CommandState {
  std::array<uint8_t, 32> s{};  // S0-S31; S14, S16, S21, S22, S23, S27 are the option bytes
  ExtOptions opt;
  uint8_t selected = 0;         // the selected S-register
  uint8_t sync_dial = 0;        // synchronous dial mode 0, 2 or 3
  uint8_t reliable = 2;         // `ReliableMode`
  uint8_t test_mode = 0;        // `TestMode`
  uint8_t pulse_make = 39, pulse_break = 61;
  uint8_t link_changed = 0;
  uint8_t host_option = 0;      // quote-B in bits 4-7, quote-C in bits 0-3
  uint8_t dcd_mirror = 1;
  std::array<uint8_t, 36> diag{};  // quote-M settings 0, 1, 3 and 20-35 (by index)
  // the AT line
  std::array<char, kLineMax + 2> line{};
  uint8_t ptr = 0;
  uint8_t command_error = 0, send_ok = 0, execute_on = 0, collect_delay = 13;
  uint8_t a_char = 0;           // the "A" that began the line, bit 7 kept
  uint8_t parity_kind = 0, space_format = 1, mark_format = 0;
  // the controller
  uint8_t connection_held = 0, on_hook = 1, hangup_cause = 0, line_rate = 0, dte_rate = 0;
  uint8_t dtr_state = 0, dtr_raw = 0, dtr_prev = 0, dtr_drop = 0, dtr_rise = 0, dtr_debounce = 0;
  uint8_t result_pending = 0, display_flag = 0;
  uint8_t link_status = 0xFF;
  uint16_t control_timer = 0, aux_timer = 0, dial_wait = 0;
  uint8_t cts_delay = 0, dtr_delay_seconds = 0;
  uint8_t tick_div = 9, second_div = 9;
  uint8_t indicators = 0;       // the switch pairs' last states, by bit
  uint8_t ring_seen = 0;        // a ring is in progress
  // dialling, the handshake and the connection
  uint8_t handshake_started = 0, busy_watch = 0, close_link_first = 0, continue_after_release = 0,
          return_to_normal = 0, retrain_seen = 0, semicolon = 0, reverse_dial = 0,
          stored_number_error = 0;
  // the dial string being dialled (state 9), the kind of pause (state 12)
  std::array<char, kLineMax + kNumberMax + 2> dial{};
  uint8_t dial_pos = 0, pause_kind = 0, tone_first = 0;
  uint8_t reliable_request = 0;  // \O 1, \U 2, \Y 3
  uint8_t answer_reliable = 0;
  // the &T tests
  uint16_t test_timer = 0;      // ticks; 0 = not started or run out
  uint8_t test_timer_on = 0;
  uint16_t self_test_errors = 0, self_test_sent = 0, self_test_received = 0;
};

}  // namespace firmware::datamodem
