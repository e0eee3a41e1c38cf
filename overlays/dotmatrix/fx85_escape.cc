// fx85_escape: the ESC dispatch table for the command bytes 0Eh to 78h.
#include <array>

#include "overlays/dotmatrix/fonts.h"
#include "overlays/dotmatrix/fx85.h"

namespace dotmatrix {

namespace {

// Runs the command that follows an ESC. Escape() takes the next input byte, drops its top bit and
// uses it to index a table of handlers filled at compile time. A handler pulls its own parameters
// from the same input through Next and then changes the interpreter's modes, position, spacing or
// character tables. When the input ends early or a parameter is out of range, a handler returns
// without applying the command, but the bytes it has read stay consumed. The list readers at the
// end store as they go, so a cut-off list keeps what came before the cut.
constexpr uint8_t kFirstCommand = 0x0E, kLastCommand = 0x78;
constexpr int kCommands = kLastCommand - kFirstCommand + 1;
static_assert(kCommands == 107);
constexpr uint8_t kMissingCommand = 0x2A;  // how an ESC at the end of the input is reported
constexpr int kMaxPageSteps = 4752;        // 22 inches
constexpr int kMaxUserTabs = 32, kMaxVerticalStops = 16;

// Codes ESC I 1 makes printable (and the same + 80h).
constexpr uint8_t kEscICodes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x11, 0x15,
                                  0x16, 0x17, 0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F};

}  // namespace

struct Fx85Escapes {
  using Fx = Fx85Interpreter;
  using Command = void (*)(Fx&);

  static bool Param(Fx& f, uint8_t& b) { return f.Next(b); }
  // Low byte first: 2Ch 01h gives 300. The result lies in 0 to 65535, and v is left alone when
  // either byte is missing.
  static bool Word(Fx& f, int& v) {
    uint8_t lo = 0, hi = 0;
    if (!f.Next(lo) || !f.Next(hi)) return false;
    v = lo | (hi << 8);
    return true;
  }
  // A command with one on/off parameter.
  static void Switch(Fx& f, void (*apply)(Fx&, bool)) {
    uint8_t b = 0;
    bool on = false;
    // A byte that OnOff rejects leaves the mode as it was.
    if (Param(f, b) && f.OnOff(b, on)) apply(f, on);
  }
  // The parameter of a command without effect here must still be consumed, or it would be taken
  // for text.
  static void ReadIgnored(Fx& f) {
    uint8_t b;
    Param(f, b);
  }
  static void Spacing(Fx& f, int steps) { f.line_spacing_ = steps; }

  static void ShiftOut(Fx& f) {
    // Marks the double width as lasting for one line, which is what EndOneLineDoubleWidth tests.
    f.one_line_dw_ = true;
    f.SetModeBit(kModeDoubleWidth, true);
  }
  static void ShiftIn(Fx& f) { f.SetModeBit(kModeCondensed, true); }
  static void InterSpace(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n) || n > 63) return;
    // The integer division truncates: n = 10 gives 16905 / 1920 = 8 dots.
    f.inter_space_ = (n * 1610 + 805) / 1920;
    // SetPrintMode adds the inter-character space to the cell width under NLQ, so the width has to
    // be worked out again; outside NLQ the value just waits.
    if (f.nlq_) f.SetPrintMode(f.mode_requested_);
  }
  static void MasterSelect(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n)) return;
    // Cleared first, so that a double width chosen by this byte survives the end of the line.
    f.one_line_dw_ = false;
    f.SetPrintMode(n);
  }
  static void BitAsReceived(Fx& f) { f.bit_mask_ = 0xFF, f.bit_set_ = 0x00; }
  static void BitForcedOff(Fx& f) { f.bit_mask_ = 0x7F, f.bit_set_ = 0x00; }
  // The mask is applied before the set bits, so 41h becomes C1h; with BitForcedOff, C1h becomes
  // 41h.
  static void BitForcedOn(Fx& f) { f.bit_mask_ = 0xFF, f.bit_set_ = 0x80; }
  static void AbsolutePosition(Fx& f) {
    int p = 0;
    // The two bytes are read before NLQ is tested, so that outside NLQ they are dropped and not
    // printed.
    if (!Word(f, p) || !f.nlq_) return;
    // Units of 1/60 inch, 480 of them to the 1610 dots of 8 inches, from the left margin: p = 60
    // is 201 dots, which is x 257 with the margin at 56.
    int nx = p * 1610 / 480 + f.left_margin_;
    if (nx > f.right_margin_) return;
    f.SetX(nx);
    f.remaining_ = f.right_margin_ - f.x_;
  }
  static void RelativePosition(Fx& f) {
    int v = 0;
    if (!Word(f, v) || !f.nlq_) return;
    // The word is a 16-bit two's complement number: FFC4h is a move of 60 units to the left. At
    // 1/120 inch a unit that is 60 * 1610 / 960 = 100 dots.
    int magnitude = (v & 0x8000) ? 0x10000 - v : v;
    if (magnitude > 960) return;
    int d = magnitude * 1610 / 960;
    int nx = (v & 0x8000) ? f.x_ - d : f.x_ + d;
    // Only the margin in the direction of travel is checked; a move past it is dropped whole, not
    // clipped.
    if ((v & 0x8000) ? nx < f.left_margin_ : nx > f.right_margin_) return;
    f.SetX(nx);
    f.remaining_ = f.right_margin_ - f.x_;
  }
  static void SelectSet(Fx& f) {
    Switch(f, [](Fx& g, bool on) { g.ram_set_ = on; });
  }
  static void Define(Fx& f) { f.DefineCharacters(); }
  static void Underline(Fx& f) {
    Switch(f, [](Fx& g, bool on) { g.SetModeBit(kModeUnderline, on); });
  }
  static void Channel(Fx& f) {
    uint8_t c = 0;
    if (Param(f, c) && c <= 7) f.vt_channel_ = c;
  }
  static void Spacing8(Fx& f) { Spacing(f, 27); }
  static void Spacing7_72(Fx& f) { Spacing(f, 21); }
  static void Spacing6(Fx& f) { Spacing(f, 36); }
  static void SpacingN(Fx& f) {
    uint8_t n = 0;
    if (Param(f, n)) Spacing(f, n);
  }
  static void SpacingA(Fx& f) {
    uint8_t n = 0;
    // Units of 1/72 inch, three steps each. The limit of 85 gives 255 steps, so the line spacing
    // still fits the single byte ReadVerticalStops multiplies by.
    if (Param(f, n) && n <= 85) Spacing(f, 3 * n);
  }
  static void ItalicOn(Fx& f) { f.SetModeBit(kModeItalic, true); }
  static void ItalicOff(Fx& f) { f.SetModeBit(kModeItalic, false); }
  static void HighCodesPrintable(Fx& f) {
    // control_state_ is 0 with the control codes closed, 1 after ESC 6 and 2 after ESC I 1. Each
    // command undoes just its own state, so ESC 6 after ESC I 1 does nothing.
    if (f.control_state_ != 0) return;
    for (int c = 0x80; c < 0xA0; ++c) f.translation_[c] = static_cast<uint8_t>(c);
    f.translation_[0xFF] = 0xFF;
    f.control_state_ = 1;
  }
  static void HighCodesControl(Fx& f) {
    if (f.control_state_ != 1) return;
    f.MarkControlCodes();
    f.control_state_ = 0;
  }
  static void LowCodes(Fx& f) {
    uint8_t b = 0;
    bool on = false;
    if (!Param(f, b) || !f.OnOff(b, on)) return;
    if (on && f.control_state_ == 0) {
      for (uint8_t c : kEscICodes) {
        f.translation_[c] = c;
        f.translation_[c | 0x80] = static_cast<uint8_t>(c | 0x80);
      }
      f.control_state_ = 2;
    } else if (!on && f.control_state_ == 2) {
      // Closes the codes again by marking the whole control set, which leaves international
      // substitutions in place.
      f.MarkControlCodes();
      f.control_state_ = 0;
    }
  }
  static void CopyRom(Fx& f) {
    for (int i = 0; i < 3; ++i) {
      uint8_t b = 0;
      // The first nonzero byte ends the command; the parameters after it are not read and go on as
      // ordinary input.
      if (!Param(f, b) || b != 0) return;
    }
    for (int i = 0; i < kGlyphIndexBytes; ++i) f.ram_index_[i] = kFx85GlyphIndex[i];
    f.cache_slot_ = -1;
  }
  static void Reassign(Fx& f) {
    uint8_t c = 0, n = 0;
    if (!Param(f, c) || !Param(f, n)) return;
    // An unknown letter gives slot -1, and both parameters are used up without effect.
    int slot = c == 'K' ? 0 : c == 'L' ? 1 : c == 'Y' ? 2 : c == 'Z' ? 3 : -1;
    if (slot >= 0 && n <= 7) f.density_[slot] = n;
  }
  static void Reset(Fx& f) { f.Reset(); }
  static void VerticalStops0(Fx& f) { f.ReadVerticalStops(0); }
  static void VerticalStopsN(Fx& f) {
    uint8_t c = 0;
    if (Param(f, c) && c <= 7) f.ReadVerticalStops(c);
  }
  static void PageLength(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n)) return;
    int steps = 0;
    if (n == 0) {
      uint8_t m = 0;
      if (!Param(f, m) || m > 22) return;
      // Zero announces a length in inches of 216 steps: 11 inches are 2376 steps, and the limit of
      // 22 inches equals kMaxPageSteps.
      steps = m * 216;
    } else {
      if (n > 127) return;
      // Lines are converted at the spacing of this moment: 66 lines of 36 steps are 2376. A later
      // change of spacing leaves the page length alone.
      steps = n * f.line_spacing_;
      if (steps > kMaxPageSteps) return;
    }
    // A page of no length would never end.
    if (steps == 0) return;
    f.page_length_ = steps;
    // The page now starts at the current row, and the old bottom skip, a row of the old page, is
    // dropped.
    f.row_in_page_ = 0;
    f.bottom_skip_ = 0;
  }
  static void Tabs(Fx& f) { f.ReadTabs(); }
  static void EmphasizedOn(Fx& f) { f.SetModeBit(kModeEmphasized, true); }
  static void EmphasizedOff(Fx& f) { f.SetModeBit(kModeEmphasized, false); }
  static void DoubleStrikeOn(Fx& f) { f.SetModeBit(kModeDoubleStrike, true); }
  static void DoubleStrikeOff(Fx& f) { f.SetModeBit(kModeDoubleStrike, false); }
  static void Feed(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n)) return;
    // TransferGraphics compares the last two feeds to detect interleaved graphics (21 and 1), so
    // both are recorded before any row advances.
    f.previous_feed_ = f.current_feed_;
    f.current_feed_ = n;
    for (int i = 0; i < n; ++i) f.AdvanceRow();
  }
  static void ReverseFeed(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n)) return;
    for (int i = 0; i < n; ++i) f.ReverseRow();
  }
  static void Image(Fx& f, int command) {
    int n = 0;
    if (Word(f, n)) f.BitImage(f.density_[command], n);
  }
  static void ImageK(Fx& f) { Image(f, 0); }
  static void ImageL(Fx& f) { Image(f, 1); }
  static void ImageY(Fx& f) { Image(f, 2); }
  static void ImageZ(Fx& f) { Image(f, 3); }
  static void ImageStar(Fx& f) {
    uint8_t m = 0;
    int n = 0;
    if (!Param(f, m) || !Word(f, n)) return;
    // The data of an unknown density is skipped, since it would otherwise be read as text and
    // commands.
    if (m > 7) f.SkipBytes(static_cast<uint32_t>(n));
    else f.BitImage(m, n);
  }
  static void NinePin(Fx& f) {
    int n = 0;
    // Two data bytes a column, up to 131070 in all, are read and discarded.
    if (Word(f, n)) f.SkipBytes(2u * static_cast<uint32_t>(n));
  }
  static void EliteOn(Fx& f) { f.SetModeBit(kModeElite, true); }
  static void EliteOff(Fx& f) { f.SetModeBit(kModeElite, false); }
  static void SkipPerforation(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n)) return;
    int skip = n * f.line_spacing_;
    // Holds the row where the skip begins, not its height: 6 lines of 36 steps on a page of 2376
    // give 2160. A skip as long as the page is ignored, and 0 means no skip.
    if (skip < f.page_length_) f.bottom_skip_ = f.page_length_ - skip;
  }
  static void SkipOff(Fx& f) { f.bottom_skip_ = 0; }
  static void RightMargin(Fx& f) {
    uint8_t n = 0;
    if (Param(f, n)) f.SetRightMargin(n);
  }
  static void LeftMargin(Fx& f) {
    uint8_t n = 0;
    if (Param(f, n)) f.SetLeftMargin(n);
  }
  static void International(Fx& f) {
    uint8_t n = 0;
    if (Param(f, n)) f.SetInternational(n);
  }
  static void Script(Fx& f) {
    // DrawGlyph takes 1 as superscript and 2 as subscript.
    Switch(f, [](Fx& g, bool on) { g.script_ = on ? 2 : 1; });
  }
  static void ScriptOff(Fx& f) { f.script_ = 0; }
  static void DoubleWidth(Fx& f) {
    Switch(f, [](Fx& g, bool on) {
      // Makes the width set here last beyond the line, even if ShiftOut had started it.
      g.one_line_dw_ = false;
      g.SetModeBit(kModeDoubleWidth, on);
    });
  }
  static void Justify(Fx& f) {
    uint8_t n = 0;
    if (!Param(f, n)) return;
    uint8_t v = n & 0x7F;
    // Takes 0 to 3 as numbers or as the digits '0' to '3', with or without bit 7; the low two bits
    // are the value in both forms, so 32h is 2, flush right.
    if (!(v <= 3 || (v >= 0x30 && v <= 0x33))) return;
    int j = v & 3;
    // Repeating the current setting must not feed a line.
    if (j == f.justification_) return;
    f.justification_ = j;
    f.CarriageReturn();
    f.LineFeed();
  }
  static void Proportional(Fx& f) {
    Switch(f, [](Fx& g, bool on) { g.SetModeBit(kModeProportional, on); });
  }
  static void Nlq(Fx& f) {
    Switch(f, [](Fx& g, bool on) { g.SetNlq(on); });
  }

  static constexpr std::array<Command, kCommands> Table() {
    std::array<Command, kCommands> t{};
    // The table is built during compilation, so a code outside 0Eh to 78h is an index error that
    // stops the build. Codes without an entry stay null, which Escape() tests for.
    auto at = [&](uint8_t c, Command h) { t[c - kFirstCommand] = h; };
    at(0x0E, ShiftOut);
    at(0x0F, ShiftIn);
    at(0x19, ReadIgnored);
    at(' ', InterSpace);
    at('!', MasterSelect);
    at('#', BitAsReceived);
    at('$', AbsolutePosition);
    at('%', SelectSet);
    at('&', Define);
    at('*', ImageStar);
    at('-', Underline);
    at('/', Channel);
    at('0', Spacing8);
    at('1', Spacing7_72);
    at('2', Spacing6);
    at('3', SpacingN);
    at('4', ItalicOn);
    at('5', ItalicOff);
    at('6', HighCodesPrintable);
    at('7', HighCodesControl);
    at(':', CopyRom);
    at('=', BitForcedOff);
    at('>', BitForcedOn);
    at('?', Reassign);
    at('@', Reset);
    at('A', SpacingA);
    at('B', VerticalStops0);
    at('C', PageLength);
    at('D', Tabs);
    at('E', EmphasizedOn);
    at('F', EmphasizedOff);
    at('G', DoubleStrikeOn);
    at('H', DoubleStrikeOff);
    at('I', LowCodes);
    at('J', Feed);
    at('K', ImageK);
    at('L', ImageL);
    at('M', EliteOn);
    at('N', SkipPerforation);
    at('O', SkipOff);
    at('P', EliteOff);
    at('Q', RightMargin);
    at('R', International);
    at('S', Script);
    at('T', ScriptOff);
    at('U', ReadIgnored);
    at('W', DoubleWidth);
    at('Y', ImageY);
    at('Z', ImageZ);
    at('\\', RelativePosition);
    at('^', NinePin);
    at('a', Justify);
    at('b', VerticalStopsN);
    at('i', ReadIgnored);
    at('j', ReverseFeed);
    at('l', LeftMargin);
    at('p', Proportional);
    at('s', ReadIgnored);
    at('x', Nlq);
    return t;
  }
  // Defined after the struct, because Table() cannot be evaluated at compile time until the class
  // is complete.
  static const std::array<Command, kCommands> kTable;
};

constexpr std::array<Fx85Escapes::Command, kCommands> Fx85Escapes::kTable = Fx85Escapes::Table();

void Fx85Interpreter::Escape() {
  uint8_t c = 0;
  if (!Next(c)) {
    Invalid(kMissingCommand, true);
    return;
  }
  // ESC C0h therefore acts as ESC @, while Invalid is given the byte as it came.
  uint8_t command = c & 0x7F;
  // The range is tested before the table is read, which keeps the index within 0 to 106.
  if (command < kFirstCommand || command > kLastCommand ||
      Fx85Escapes::kTable[command - kFirstCommand] == nullptr) {
    Invalid(c, true);
    return;
  }
  Fx85Escapes::kTable[command - kFirstCommand](*this);
}

// Bytes while each is greater than the one before; each of the first 16 times the line
// spacing (an 8-bit product).
void Fx85Interpreter::ReadVerticalStops(int channel) {
  std::vector<int>& stops = vt_stops_[channel];
  stops.clear();
  vt_defined_[channel] = true;
  int last = 0;
  uint8_t b = 0;
  // A byte not above the last one, usually 0, ends the list and is consumed. Stops after the
  // sixteenth are read but not stored, so they do not leak into the text.
  while (Next(b) && b > last) {
    last = b;
    if (stops.size() < kMaxVerticalStops)
      stops.push_back(static_cast<uint16_t>(b * static_cast<uint8_t>(line_spacing_)));
  }
}

void Fx85Interpreter::ReadTabs() {
  user_tabs_.clear();
  // An empty list thus leaves no tab stops at all, and HorizontalTab then does nothing.
  default_tabs_ = false;
  int last = 0;
  uint8_t b = 0;
  while (Next(b) && b > last) {
    last = b;
    // Stored in dots from the left margin at the present pitch: column 8 in pica is 161. The
    // ascending order lets HorizontalTab take the first stop beyond x_.
    if (user_tabs_.size() < kMaxUserTabs) user_tabs_.push_back(ColumnPosition(b));
  }
}

void Fx85Interpreter::DefineCharacters() {
  uint8_t first = 0, c1 = 0, c2 = 0;
  if (!Next(first) || first != 0) return;
  if (!Next(c1) || !Next(c2)) return;
  // UserGlyph compares slot numbers alone, so a redefined character would otherwise still be drawn
  // from its old rows.
  cache_slot_ = -1;
  // c is an int so that a range ending at 255 terminates. A first code above the last defines
  // nothing.
  for (int c = c1; c <= c2; ++c) {
    std::array<uint8_t, 12> record{};
    for (uint8_t& b : record)
      if (!Next(b)) return;
    // Goes through the international mapping, so the shape lands in the slot that the code prints
    // from. The record is complete by now; a cut-off one changes nothing.
    uint8_t slot = download_slot_[c];
    user_chars_[slot] = record;
    ram_index_[slot * kGlyphEntryBytes + kEntryRows] = 0xFF;
    ram_index_[slot * kGlyphEntryBytes + kEntryFirstRow] = 0xFF;
  }
}

}  // namespace dotmatrix
