// Result codes and text lines toward the host, the S-registers, the factory settings, the
// stored profiles and the nonvolatile store with its power-up check, and the displays
// (&V, the pump register dump, the memory dump).
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

// Free bytes the command transmit buffer must report before DisplayLine and TextLineSend write.
// Where the kernel has no cmd_tx_free entry, they write without waiting.
constexpr uint8_t kDisplayRoom = 70;

CommandState& C(ModemData& m) { return m.cmd; }

// The position is the result code, so entries cannot be moved or removed: ResultSend, ReliableCode
// and ConnectCode refer to them by number. The empty strings at 13 and 23 hold places.
constexpr const char* kTexts[31] = {
    "OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "CONNECT 1200", "NO DIALTONE", "BUSY",
    "NO ANSWER", "CONNECT 0600", "CONNECT 2400", "CONNECT 4800", "CONNECT 9600", "",
    "CONNECT 19200", "CONNECT 7200", "CONNECT 12000", "CONNECT 14400", "CONNECT 38400",
    "CONNECT 57600", "CONNECT 115200", "+FCERROR", "CONNECT 300/REL", "", "CONNECT 1200/REL",
    "CONNECT 2400/REL", "CONNECT 4800/REL", "CONNECT 7200/REL", "CONNECT 9600/REL",
    "CONNECT 12000/REL", "CONNECT 14400/REL",
};
// ResultSend reaches these in two ways: codes 31 to 34 select them directly as index - 31, and a
// reliable connect appends entries 0 to 2 to its text.
constexpr const char* kSuffixes[4] = {"-LAPM", "-MNP", "-COMP", "-COMP"};

// The codes whose result makes ResultSend throw away pending host input. It tests the code as
// passed in, before a connect is translated into its rate code.
bool Discards(uint8_t code) {
  switch (code) {
    case 0: case 3: case 4: case 5: case 6: case 7: case 8: case 13: case 22: return true;
    default: return false;
  }
}

// The connect codes by rate code; 0 = none.
uint8_t ReliableCode(uint8_t rate) {
  // Rate 7 gives 28, "CONNECT 9600/REL". Rates 0, 1 and 10 upward give 0, which makes ResultSend
  // fall back to the plain connect codes.
  static constexpr uint8_t kCodes[10] = {0, 0, 22, 24, 25, 26, 27, 28, 29, 30};
  return rate < 10 ? kCodes[rate] : 0;
}
// Rate codes 11, 12, 13 and 15 have a text of their own only when the host-side rate is being
// reported; as a line rate they give plain CONNECT, as does a rate not listed here.
uint8_t ConnectCode(uint8_t rate, bool dte) {
  switch (rate) {
    case 3: return 5;
    case 4: return 10;
    case 5: return 11;
    case 6: return 15;
    case 7: return 12;
    case 8: return 16;
    case 9: return 17;
    case 11: return dte ? 14 : 1;
    case 12: return dte ? 18 : 1;
    case 13: return dte ? 19 : 1;
    case 15: return dte ? 20 : 1;
    default: return 1;
  }
}

// A zero in S3 or S4 leaves that character out, so with both zero no line break is sent.
void LineEnd(ModemData& m) {
  CommandState& c = C(m);
  if (c.s[3]) HostPut(m, c.s[3]);
  if (c.s[4]) HostPut(m, c.s[4]);
}

// A display line: room for it first, then the text and a line break.
void DisplayLine(ModemData& m, const std::string& t) {
  // The wait is bounded: after 10000 turns, or once WaitMs returns false, the line is written
  // whatever room there is, so a stalled host cannot hold the command side forever.
  for (int ms = 0; ms < 10000 && m.kernel.cmd_tx_free && m.kernel.cmd_tx_free() < kDisplayRoom && WaitMs(m); ++ms) {
  }
  HostText(m, t);
  LineEnd(m);
  C(m).result_pending = 1;
}

// The width is a minimum padded with zeros: 5 at width 3 gives 005, while a value with more digits
// than the width is shown in full.
std::string Dec(unsigned v, int width) {
  char b[8];
  std::snprintf(b, sizeof b, "%0*u", width, v);
  return b;
}
std::string Hex(unsigned v, int width) {
  char b[8];
  std::snprintf(b, sizeof b, "%0*X", width, v);
  return b;
}

using Profile = std::array<uint8_t, kNvProfileSize>;

// Defines the byte layout of a stored profile. ProfileRecall, OptionLine1, OptionLine2 and the
// display of stored registers take the same positions apart, so a change here must be made in each
// of them, and profiles already stored would be read differently.
Profile Pack(const CommandState& c) {
  const ExtOptions& o = c.opt;
  Profile p{};
  p[0] = c.s[0];
  p[1] = c.s[11];
  p[2] = c.s[kS14];
  p[3] = c.s[18];
  p[4] = c.s[kS21];
  p[5] = c.s[kS22];
  p[6] = c.s[kS23];
  p[7] = c.s[25];
  p[8] = c.s[26];
  p[9] = c.s[kS27];
  p[10] = o.pct_a;
  p[11] = o.bs_t;
  // Four two-bit fields, lowest first. With pct_c 1, bs_a 2, bs_c 0 and bs_v 1 the byte is 1 + 8 +
  // 0 + 64 = 49h. The masks keep an oversized value from spilling into its neighbour.
  p[12] = static_cast<uint8_t>((o.pct_c & 3) | (o.bs_a & 3) << 2 | (o.bs_c & 3) << 4 | (o.bs_v & 3) << 6);
  p[13] = static_cast<uint8_t>((o.pct_e & 3) | (o.bs_j & 1) << 2 | (o.bs_g & 1) << 3 | (o.bs_q & 7) << 4 |
                               (o.bs_x & 1) << 7);
  // Bit 6 stays clear; dash_j sits in bit 7.
  p[14] = static_cast<uint8_t>((o.bs_k & 7) | (o.bs_n & 7) << 3 | (o.dash_j & 1) << 7);
  p[15] = c.s[7];
  p[16] = static_cast<uint8_t>((o.q_h & 3) | (o.q_s & 3) << 2 | (o.m45 & 1) << 4);
  p[17] = c.s[31];
  return p;
}

// Profiles lie back to back, so profile n starts kNvProfileSize * n bytes after profile 0. Nothing
// is checked here; validity is judged once, in NvPowerUpCheck.
Profile ReadProfile(ModemData& m, uint8_t n) {
  Profile p{};
  for (uint8_t i = 0; i < kNvProfileSize; ++i) p[i] = NvRead(m, static_cast<uint8_t>(kNvProfile0 + kNvProfileSize * n + i));
  return p;
}

// S22 bit 7 selects the make and break pair; both pairs add up to 100. It must run again whenever
// S22 is loaded as a whole, as ProfileRecall does.
void PulseTiming(CommandState& c) {
  bool p1 = c.s[kS22] & 0x80;
  c.pulse_make = p1 ? 33 : 39;
  c.pulse_break = p1 ? 67 : 61;
}

// The two option lines of a profile; `active` adds the &Y and quote-O fields.
std::string OptionLine1(const Profile& p, bool active, uint8_t amp_y) {
  uint8_t s14 = p[2], s21 = p[4], s22 = p[5], s23 = p[6], s27 = p[9];
  bool m45 = p[16] & 0x10;
  uint8_t mbits = (s22 >> 2) & 3;
  // The two M bits of S22 hold 0 to 3 only. With m45 set, the value 1 is shown as M4 and the
  // others as M5.
  unsigned mv = m45 ? (mbits == 1 ? 4 : 5) : mbits;
  // Bit 6 of S22 marks the extended results and bits 4 and 5 refine them. The factory value 76h
  // has all three set, giving 1 + 1 + 2 = X4. With bit 6 clear, both lower bits set mean X5 and
  // anything else X0.
  unsigned x = (s22 & 0x40) ? 1 + ((s22 >> 4) & 1) + 2 * ((s22 >> 5) & 1) : ((s22 & 0x30) == 0x30 ? 5 : 0);
  // Each field is taken from the packed registers rather than from live state, so active and
  // stored profiles print alike. For example, S21 = 30h yields &C1 (bit 5) and &D2 (bits 3 and 4).
  std::string t = "B" + Dec((s27 >> 6) & 1, 1) + " E" + Dec((s14 >> 1) & 1, 1) + " L" + Dec(s22 & 3, 1) +
                  " M" + Dec(mv, 1) + ((s14 & 0x20) ? " P" : " T") + " Q" + Dec((s14 >> 2) & 1, 1) +
                  " V" + Dec((s14 >> 3) & 1, 1) + " X" + Dec(x, 1) + " Y" + Dec(s21 >> 7, 1) +
                  " &C" + Dec(2 * (s21 & 1) + ((s21 >> 5) & 1), 1) + " &D" + Dec((s21 >> 3) & 3, 1) +
                  " &G" + Dec(s23 >> 6, 1) + " &L" + Dec((s27 & 0x04) ? 1 + (s27 >> 7) : 0, 1) +
                  " &P" + Dec(s22 >> 7, 1) + " &Q" + Dec(s27 & 3, 1) + " &R" + Dec((s21 >> 2) & 1, 1) +
                  " &S" + Dec((s21 >> 6) & 1, 1) + " &X" + Dec((s27 >> 4) & 3, 1);
  if (active) t += " &Y" + Dec(amp_y, 1);
  return t;
}

std::string OptionLine2(const Profile& p, bool active, uint8_t q_o) {
  // Undoes the packing of bytes 12, 13, 14 and 16 with the same shifts as Pack.
  std::string t = "\\A" + Dec((p[12] >> 2) & 3, 1) + " %A" + Dec(p[10], 3) + " \\C" + Dec((p[12] >> 4) & 3, 1) +
                  " %C" + Dec(p[12] & 3, 1) + " %E" + Dec(p[13] & 3, 1) + " \\G" + Dec((p[13] >> 3) & 1, 1) +
                  " \\J" + Dec((p[13] >> 2) & 1, 1) + " \\K" + Dec(p[14] & 7, 1) + " \\N" + Dec((p[14] >> 3) & 7, 1) +
                  " \\Q" + Dec((p[13] >> 4) & 7, 1) + " \\T" + Dec(p[11], 2) + " \\V" + Dec(p[12] >> 6, 1) +
                  " \\X" + Dec(p[13] >> 7, 1) + " -J" + Dec(p[14] >> 7, 1) + " \"H" + Dec(p[16] & 3, 1) +
                  " \"S" + Dec((p[16] >> 2) & 3, 1);
  if (active) t += " \"O" + Dec(q_o, 3);
  return t;
}

// Register 7 holding 30 becomes "S07:030 "; the trailing blank separates it from the next one on
// the line.
std::string Reg(unsigned n, uint8_t v) { return "S" + Dec(n, 2) + ":" + Dec(v, 3) + " "; }

// The 256 bytes quote-D shows as the modem part's data (layout in docs/firmware.md).
std::array<uint8_t, 256> Snapshot(ModemData& m) {
  CommandState& c = C(m);
  std::array<uint8_t, 256> d{};
  // The regions are fixed: S-registers from 00h, the packed profile from 20h, state bytes from 34h
  // and the command line from 40h.
  for (int i = 0; i < 32; ++i) d[i] = c.s[i];
  Profile p = Pack(c);
  for (int i = 0; i < kNvProfileSize; ++i) d[0x20 + i] = p[i];
  // These twelve bytes fill 34h to 3Fh exactly. One more would land on 40h and be overwritten by
  // the command line.
  const uint8_t state[] = {m.modem_state, c.reliable, c.test_mode, c.line_rate, c.dte_rate, c.on_hook,
                           c.connection_held, c.hangup_cause, c.host_option, c.selected, c.sync_dial, c.opt.q_o};
  for (size_t i = 0; i < sizeof state; ++i) d[0x34 + i] = state[i];
  // The command line must fit the 192 bytes from 40h to the end of the array; the loop has no
  // limit of its own.
  for (size_t i = 0; i < c.line.size(); ++i) d[0x40 + i] = static_cast<uint8_t>(c.line[i]);
  return d;
}

}  // namespace

void ResultSend(ModemData& m, uint8_t code) {
  CommandState& c = C(m);
  // Codes 0 to 30 have a text and 31 to 34 a suffix; a higher code would index past both tables,
  // so it is dropped before anything else happens.
  if (code > 34) return;
  CommandEchoIndicator(m, false);
  if (Discards(code)) DiscardHostInput(m);
  // The index picks the text and the value is the number sent in numeric mode. They part only when
  // a reliable link adds 10, 30 or 40 to the value.
  uint8_t index = code, value = code;
  bool async = (c.s[kS27] & 3) == 0, extended = c.s[kS22] & 0x40;
  const char* suffixes[2] = {nullptr, nullptr};
  if (code == kResultConnected) {
    uint8_t rel = ReliableCode(c.line_rate);
    // A /REL result needs extended results, bs_v 1 or 2, reliable at 2, asynchronous mode and a
    // rate that has such a code. If one is missing, the branches below pick a plain connect.
    if (extended && (c.opt.bs_v == 1 || c.opt.bs_v == 2) && c.reliable == 2 && async && rel) {
      index = value = rel;  // the link kinds add their suffixes with error control
      // The link kind is asked only for bs_v 1; with 2 the result carries no suffix. At rate 7,
      // kind 4 gives the text "CONNECT 9600/REL-LAPM-COMP" and the number 28 + 30 + 10 = 68.
      const uint8_t kind = c.opt.bs_v == 1 ? EcLinkKind(m) : 0;
      if (kind >= 3) {
        value = static_cast<uint8_t>(value + 30);
        suffixes[0] = kSuffixes[0];
      } else if (kind >= 1) {
        value = static_cast<uint8_t>(value + 10);
        suffixes[0] = kSuffixes[1];
      }
      if (kind == 2 || kind == 4) {
        value = static_cast<uint8_t>(value + 10);
        suffixes[1] = kSuffixes[2];
      }
    } else if (extended) {
      // With bs_v at 3 the host-side rate is reported instead of the line rate, and the flag opens
      // the codes for the rates that only that side has.
      index = value = ConnectCode(c.opt.bs_v == 3 ? c.dte_rate : c.line_rate, c.opt.bs_v == 3);
    } else {
      index = value = kResultConnect;
    }
  }
  c.send_ok = 0;
  // Bit 2 of S14 silences results. The return comes this late because the echo indicator, the
  // input discard and the clearing of send_ok must happen for a silent result too.
  if ((c.s[kS14] & 0x04) || index == kResultNone) return;
  c.result_pending = 1;
  if (c.s[kS14] & 0x08) {
    LineEnd(m);
    // An index of 31 or more is a suffix sent on its own, such as 31 for "-LAPM".
    HostText(m, index < 31 ? kTexts[index] : kSuffixes[index - 31]);
    for (const char* suffix : suffixes)
      if (suffix) HostText(m, suffix);
    LineEnd(m);
  } else {
    // Numeric results have no leading line break and end with the S3 character alone.
    HostText(m, value == 21 ? "+F4" : std::to_string(value));
    if (c.s[3]) HostPut(m, c.s[3]);
  }
}

void TextLineSend(ModemData& m, std::string_view text) {
  CommandState& c = C(m);
  // In verbose mode a text starts on a fresh line, except while ProfileDisplay has display_flag
  // set.
  if ((c.s[kS14] & 0x08) && !c.display_flag) LineEnd(m);
  for (char ch : text) {
    // Room is awaited before each character, not once for the line, so a text of any length can be
    // sent while the host drains the buffer.
    for (int ms = 0; ms < 10000 && m.kernel.cmd_tx_free && m.kernel.cmd_tx_free() < kDisplayRoom && WaitMs(m); ++ms) {
    }
    HostPut(m, static_cast<uint8_t>(ch));
  }
  LineEnd(m);
  c.result_pending = 1;
}

uint8_t RegisterRead(ModemData& m, uint8_t reg) {
  CommandState& c = C(m);
  // Register 46 has no storage. Its value is put together from q_h and bs_n and is 0, 2, 136 or
  // 138, the same four values RegisterWrite accepts.
  if (reg == 46) return static_cast<uint8_t>((c.opt.q_h ? 2 : 0) + (c.opt.bs_n == 4 ? 136 : 0));
  return reg < 32 ? c.s[reg] : 0;
}

void RegisterWrite(ModemData& m, uint8_t reg, uint16_t value) {
  CommandState& c = C(m);
  if (reg == 46) {
    // A running test holds its own link settings, so register 46 is refused then, and also for a
    // value outside the four.
    if (c.test_mode || (value != 0 && value != 2 && value != 136 && value != 138)) {
      c.command_error = 1;
      return;
    }
    // Writing 138 sets bs_n 4, q_h 3 and pct_c 1, and reads back as 136 + 2. Writing 0 sets bs_n 3
    // and turns both compression options off.
    c.opt.bs_n = value >= 136 ? 4 : 3;
    c.opt.q_h = (value & 2) ? 3 : 0;
    c.opt.pct_c = (value & 2) ? 1 : 0;
    c.reliable = 2;
    return;
  }
  // In these registers the bits are separate options, so clamping a value above 255 would switch
  // on all of them; it is an error instead. Counts and times are clamped to 255.
  bool bits = reg == kS14 || reg == kS16 || reg == kS21 || reg == kS22 || reg == kS23 || reg == kS27;
  if (value > 255) {
    if (bits) {
      c.command_error = 1;
      return;
    }
    value = 255;
  }
  // A register number of 32 or more, other than 46, is ignored without an error.
  if (reg < 32) c.s[reg] = static_cast<uint8_t>(value);
}

void FactorySettings(ModemData& m) {
  CommandState& c = C(m);
  auto& s = c.s;
  s[2] = 43, s[3] = 13, s[4] = 10, s[5] = 8, s[7] = 30, s[6] = 2, s[8] = 2, s[9] = 6, s[10] = 14;
  s[11] = 70, s[12] = 50, s[0] = 0, s[1] = 0, s[kS16] = 0;
  s[kS14] = 0x8A;
  s[18] = 0;
  // Bit 1 of S21, and bits 1 to 5 of S23 below, survive the reset. They encode the host's rate and
  // parity, which must not change under a running session.
  s[kS21] = static_cast<uint8_t>((s[kS21] & 0x02) | 0x30);
  s[kS22] = 0x76;
  s[25] = 5, s[26] = 1;
  s[kS27] = 0x40;
  s[kS23] = static_cast<uint8_t>((s[kS23] & 0x3E) | 0x01);
  s[28] = 8, s[29] = 255, s[31] = 0;
  c.opt = ExtOptions{};
  c.dcd_mirror = 1;
  c.reliable = 2;
  // The pair PulseTiming gives for the factory S22, whose bit 7 is clear.
  c.pulse_make = 39;
  c.pulse_break = 61;
  c.selected = 0;
  c.sync_dial = 0;
}

// Without a kernel entry the store reads as zeros and writes are lost. The signature test in
// NvPowerUpCheck then fails and the factory settings apply.
uint8_t NvRead(ModemData& m, uint8_t addr) { return m.kernel.nv_read ? m.kernel.nv_read(addr) : 0; }
void NvWrite(ModemData& m, uint8_t addr, uint8_t v) {
  if (m.kernel.nv_write) m.kernel.nv_write(addr, v);
}

// An eight-bit sum that wraps, taken from 08h up to but not including its own cell. A change in
// that range must be followed by this call, or the next power-up may discard the store.
void NvChecksumWrite(ModemData& m) {
  uint8_t sum = 0;
  for (unsigned a = 0x08; a < kNvChecksum; ++a) sum = static_cast<uint8_t>(sum + NvRead(m, static_cast<uint8_t>(a)));
  NvWrite(m, kNvChecksum, sum);
}

void ProfileSave(ModemData& m, uint8_t n) {
  Profile p = Pack(C(m));
  for (uint8_t i = 0; i < 18; ++i) NvWrite(m, static_cast<uint8_t>(kNvProfile0 + kNvProfileSize * n + i), p[i]);
  NvChecksumWrite(m);
}

void ProfileRecall(ModemData& m, uint8_t n, bool power_up) {
  CommandState& c = C(m);
  // Factory values come first because a profile holds only some of the settings; the registers it
  // lacks, such as S2 to S5, keep these defaults.
  FactorySettings(m);
  Profile p = ReadProfile(m, n);
  c.s[0] = p[0];
  c.s[11] = p[1];
  c.s[kS14] = p[2];
  c.s[18] = p[3];
  c.s[kS22] = p[5];
  // A stored zero is replaced by 60.
  c.s[7] = p[15] ? p[15] : 60;
  // At power-up the stored rate and parity bits are taken over and decoded. A later recall keeps
  // the live ones, since the host is already talking at that rate.
  if (power_up) {
    c.s[kS23] = p[6];
    c.s[kS21] = p[4];
    uint8_t code = (p[6] >> 4) & 3;
    c.parity_kind = code == 2 ? 1 : code == 0 ? 2 : 0;
    c.space_format = code == 1;
    c.mark_format = code == 3;
    static constexpr uint8_t kRates[2][8] = {{2, 3, 4, 5, 6, 7, 11, 12}, {8, 9, 13, 15, 0, 0, 0, 0}};
    // S21 bit 1 picks the row and S23 bits 1 to 3 the column: a clear bit with column 5 gives rate
    // code 7. A zero entry leaves dte_rate as it was.
    uint8_t r = kRates[(p[4] >> 1) & 1][(p[6] >> 1) & 7];
    if (r) c.dte_rate = r;
  } else {
    c.s[kS23] = static_cast<uint8_t>((c.s[kS23] & 0x3E) | (p[6] & ~0x3E));
    c.s[kS21] = static_cast<uint8_t>((c.s[kS21] & 0x02) | (p[4] & ~0x02));
  }
  c.s[25] = p[7];
  c.s[26] = p[8];
  c.s[kS27] = p[9];
  c.s[31] = p[17];
  ExtOptions& o = c.opt;
  o.pct_a = p[10];
  o.bs_t = p[11];
  o.pct_c = p[12] & 3, o.bs_a = (p[12] >> 2) & 3, o.bs_c = (p[12] >> 4) & 3, o.bs_v = p[12] >> 6;
  o.pct_e = p[13] & 3, o.bs_j = (p[13] >> 2) & 1, o.bs_g = (p[13] >> 3) & 1, o.bs_q = (p[13] >> 4) & 7,
  o.bs_x = p[13] >> 7;
  o.bs_k = p[14] & 7, o.bs_n = (p[14] >> 3) & 7, o.dash_j = p[14] >> 7;
  o.q_h = p[16] & 3, o.q_s = (p[16] >> 2) & 3, o.m45 = (p[16] >> 4) & 1;
  // The link setting follows bs_n: 0 and 1 are taken as they are, everything higher becomes 2.
  c.reliable = o.bs_n <= 1 ? o.bs_n : 2;
  c.sync_dial = (c.s[kS27] & 3) == 1 ? 0 : c.s[kS27] & 3;
  c.dcd_mirror = (c.s[kS21] >> 5) & 1;
  // Must follow the load of S22, because FactorySettings has put in its own pulse pair.
  PulseTiming(c);
}

void NvFactoryReset(ModemData& m) {
  for (unsigned a = kNvFirst; a <= kNvChecksum; ++a) NvWrite(m, static_cast<uint8_t>(a), 0);
  NvWrite(m, kNvSignature, 0x55);
  NvWrite(m, kNvSignature + 1, 0xAA);
  // ProfileSave stores the active settings, so the caller must have loaded the factory settings
  // first. Each save also renews the checksum.
  ProfileSave(m, 0);
  ProfileSave(m, 1);
}

void NvPowerUpCheck(ModemData& m) {
  CommandState& c = C(m);
  uint8_t sum = 0;
  for (unsigned a = 0x08; a < kNvChecksum; ++a) sum = static_cast<uint8_t>(sum + NvRead(m, static_cast<uint8_t>(a)));
  // The signature is needed beside the sum: a store of all zeros has a matching sum of 0 and is
  // caught only here. The five bytes after the signature must be zero as well.
  bool signed_ok = NvRead(m, kNvSignature) == 0x55 && NvRead(m, kNvSignature + 1) == 0xAA;
  for (uint8_t a = kNvSignature + 2; a < kNvSignature + 7; ++a) signed_ok = signed_ok && NvRead(m, a) == 0;
  if (sum == NvRead(m, kNvChecksum) && signed_ok) {
    uint8_t n = NvRead(m, kNvPowerUpProfile);
    ProfileRecall(m, n == 1 ? 1 : 0, true);  // any other byte recalls profile 0
    c.host_option = NvRead(m, kNvHostOption);
    return;
  }
  FactorySettings(m);
  // Column 5 with S21 bit 1 clear is the encoding of rate code 7, set below. Registers and
  // dte_rate must agree before the reset stores both profiles, so that a later power-up decodes
  // the same rate.
  c.s[kS23] = static_cast<uint8_t>((c.s[kS23] & ~0x0E) | (5 << 1));
  c.s[kS21] = static_cast<uint8_t>(c.s[kS21] & ~0x02);
  c.dte_rate = 7;
  NvFactoryReset(m);
}

void ProfileDisplay(ModemData& m) {
  CommandState& c = C(m);
  c.display_flag = 1;
  CommandEchoIndicator(m, false);
  LineEnd(m);
  LineEnd(m);
  DisplayLine(m, "ACTIVE PROFILE:");
  Profile a = Pack(c);
  // The &Y field shows the stored power-up choice, which is not part of a profile.
  DisplayLine(m, OptionLine1(a, true, NvRead(m, kNvPowerUpProfile)));
  DisplayLine(m, OptionLine2(a, true, c.opt.q_o));
  std::string regs;
  for (unsigned r = 0; r <= 7; ++r) regs += Reg(r, c.s[r]);
  DisplayLine(m, regs);
  regs.clear();
  for (unsigned r : {8u, 9u, 10u, 11u, 12u, 18u, 25u, 26u, 31u}) regs += Reg(r, c.s[r]);
  DisplayLine(m, regs);
  for (uint8_t n = 0; n < 2; ++n) {
    if (n == 0) LineEnd(m);
    DisplayLine(m, n == 0 ? "STORED PROFILE 0:" : "STORED PROFILE 1:");
    Profile p = ReadProfile(m, n);
    DisplayLine(m, OptionLine1(p, false, 0));
    DisplayLine(m, OptionLine2(p, false, 0));
    // Pairs each register number with its position in the packed profile, so this list has to
    // follow Pack.
    const std::pair<unsigned, uint8_t> stored[] = {{0, p[0]},  {7, p[15]}, {11, p[1]}, {18, p[3]}, {23, p[6]},
                                                   {25, p[7]}, {26, p[8]}, {27, p[9]}, {31, p[17]}};
    regs.clear();
    for (auto [r, v] : stored) regs += Reg(r, v);
    DisplayLine(m, regs);
    LineEnd(m);
  }
  DisplayLine(m, "TELEPHONE NUMBERS:");
  std::string number;
  // The field is 37 bytes with its NUL; a field without one stops at its end.
  for (uint8_t i = 0; i <= kNumberMax; ++i) {
    uint8_t ch = NvRead(m, static_cast<uint8_t>(kNvNumber + i));
    if (!ch) break;
    number += static_cast<char>(ch);
  }
  DisplayLine(m, "&Z0 " + number);
  c.display_flag = 0;
}

void RegisterDump(ModemData& m) {
  LineEnd(m);
  DisplayLine(m, "---------7-6-5-4-3-2-1-0----------------7-6-5-4-3-2-1-0-");
  auto field = [&](unsigned r) {
    // The kernel entry is given twice the register number, so 1Fh is read at 3Eh. Without the
    // entry the registers show as 0.
    uint8_t v = m.kernel.pump_reg_read ? m.kernel.pump_reg_read(static_cast<uint8_t>(2 * r)) : 0;
    std::string t = Hex(r, 2) + " = " + Hex(v, 2) + "  ";
    for (int b = 7; b >= 0; --b) t += ((v >> b) & 1) ? "1 " : "0 ";
    return t;
  };
  // Each line pairs a register with the one 10h below it, from 1Fh beside 0Fh down to 11h beside
  // 01h; 10h follows alone.
  for (unsigned r = 0x1F; r >= 0x11; --r) DisplayLine(m, field(r) + "      " + field(r - 0x10));
  DisplayLine(m, field(0x10));
}

void MemoryDump(ModemData& m, bool with_number, uint8_t n) {
  // Taken once before any output, so all rows show the same moment even though sending can wait on
  // the host.
  std::array<uint8_t, 256> data = Snapshot(m);
  LineEnd(m);  // the header starts on a line of its own, not over the command's echo
  std::string header = "------";
  for (unsigned i = 0; i < 16; ++i) header += Hex(i, 2) + (i < 15 ? "-" : "");
  DisplayLine(m, header);
  auto row = [&](unsigned addr, bool chars) {
    std::string t = Hex(addr & 0xFFFF, 4) + "  ";
    for (unsigned i = 0; i < 16; ++i) {
      // Only addresses 0000h to 00FFh are backed by the snapshot; others show as zeros.
      uint8_t b = (addr >> 8) == 0 ? data[(addr + i) & 0xFF] : 0;
      t += Hex(b, 2) + (i == 7 ? "   " : "  ");
    }
    if (chars)
      for (unsigned i = 0; i < 16; ++i) {
        uint8_t b = (addr >> 8) == 0 ? data[(addr + i) & 0xFF] : 0;
        t += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
      }
    return t;
  };
  if (!with_number) {
    DisplayLine(m, "0000 00 00 00 00");  // no capture runs: position 0 and an empty header
    for (unsigned l = 0; l < 16; ++l) DisplayLine(m, row(0x100 + l * 16, false).substr(0));
    return;
  }
  // 255 asks for everything: 2048 lines of 16 bytes, 0000h to 7FFFh. Another number shows one
  // 256-byte page, so 2 runs from 0200h to 02FFh.
  unsigned lines = n == 255 ? 2048 : 16, from = n == 255 ? 0 : n * 256u;
  for (unsigned l = 0; l < lines; ++l) DisplayLine(m, row(from + l * 16, true));
}

}  // namespace firmware::datamodem
