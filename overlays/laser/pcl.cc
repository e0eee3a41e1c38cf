// The PCL interpreter: one token per step of the Reader.
#include <algorithm>
#include <cctype>
#include <vector>

#include "overlays/laser/fonts/download.h"
#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/select.h"
#include "overlays/laser/fonts/soft_font.h"
#include "overlays/laser/fonts/width_table.h"
#include "overlays/laser/macro.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/reader.h"
#include "overlays/laser/writer.h"

namespace lzr {

namespace {

// Turns a PCL byte stream into page operations. Each step calls the handler held in step_:
// PCLToken prints text and obeys control codes, and an escape that opens a parameter group moves
// step_ to that group's handler, which takes one number and letter per step until an upper-case
// letter or a new escape hands control back. The handlers share the last value read (i_, v_), the
// page, two font slots and one cached character. Font changes are mostly just marked in
// font_update_ and carried out before the next output that needs them. Handlers return 0 to stop,
// 1 to go on and 2 when the input has run out.
constexpr uint8_t kEsc = 0x1B;
// Text width in columns and length in lines by orientation (portrait, landscape) and size.
struct SizeDefaults {
  uint8_t code;
  uint16_t flag;
  uint8_t columns[2];
  uint8_t lines[2];
};
constexpr SizeDefaults kDflts[] = {
    {2, 0, {80, 106}, {60, 45}},
    {3, kPageLegal, {80, 136}, {78, 45}},
    {26, kPageA4, {78, 113}, {64, 43}},
};
constexpr int32_t kLeftOffsetPortrait = 40, kLeftOffsetLandscape = 10;
constexpr uint16_t kDefaultTop = 68, kDefaultLeft = 40;
constexpr Value kDefaultVmi{6000, kSub};  // 1/6 inch
constexpr Value kDefaultHmi{3600, kSub};  // 1/10 inch

// '@' counts as a terminator as well as the capitals, so ESC & d @ ends its group. A negative
// value from Look at the end of input is never one.
bool IsTerminator(int c) { return c >= '@' && c <= 'Z'; }

const SizeDefaults* FindSize(uint8_t code) {
  for (const SizeDefaults& d : kDflts)
    if (d.code == code) return &d;
  return nullptr;
}

// Feature bits of unsupported commands are kept apart from word 7 (see the job record).
void Feature(Job& job, uint16_t bit) { job.features |= bit; }

}  // namespace

// Converts the parameter just read into sub-dots, where sub_per_whole is the worth of one whole
// unit of the command. The product is taken in 64 bits and the result held within plus or minus
// 2^28, so a huge parameter cannot overflow the 32-bit amount.
Value Reader::Distance(int64_t sub_per_whole) const {
  int64_t s = int64_t(v_.amount) * sub_per_whole / kParamUnit;
  return {int32_t(std::clamp<int64_t>(s, -(int64_t(1) << 28), int64_t(1) << 28)), kSub};
}

// Pass terminated as true when the sequence's final byte has already been consumed. Otherwise the
// bytes up to and including the next terminator are dropped, so that leftover parameters are not
// printed as text.
void Reader::InvalidToken(uint16_t code, bool terminated) {
  // Just the first code is kept; later invalid tokens raise the count and leave it alone.
  if (job_.fax[kFaxCode] == 0) job_.fax[kFaxCode] = code;
  ++invalid_count_;
  if (job_.trace) job_.host.Print("\r\nERROR: Invalid token on <ESC>");
  if (terminated) return;
  for (int c; (c = Look(0)) >= 0;) {
    Next(1);
    if (IsTerminator(c)) break;
  }
}

// Counts a run of one byte and consumes it. The count starts at 1 because the caller has already
// taken the first byte, and it stops at 0xFFFF so that it cannot wrap; a longer run is picked up
// by the next step.
uint16_t Reader::PCLCntCodes(uint8_t code) {
  uint16_t n = 1;
  while (n < 0xFFFF && Look(0) == code) Next(1), ++n;
  return n;
}

// Carries out a pending selection for the active slot. The cached character is dropped because its
// image and width belong to the font used before.
int Reader::PCLFontSelection() {
  font_update_ = false;
  char_data_.code = -1;
  return SelectFont(font_[active_], *job_.fnt, job_.sft, job_.wid);
}

// Sets orientation, size flag and margins together, both as defaults and in force. For size 2 in
// portrait the right margin is 40 + 80 * 20 = 1640 dots, and the bottom is 68 plus 60 lines of 1/6
// inch at 200 dots per inch, 68 + 2000 = 2068.
void Reader::SetPageDefaults(uint8_t size, uint8_t orient) {
  Page& page = *job_.pag;
  const SizeDefaults* d = FindSize(size);
  // The orientation is set before the size is checked, so a page of an unlisted size still turns.
  page.cur.orientation = page.dflt.orientation = orient;
  if (!d) return;  // other size codes keep the page's size and margins
  page.flags = uint16_t((page.flags & ~(kPageLegal | kPageA4)) | d->flag);
  // Orientations 2 and 3 are the reversed forms of 0 and 1 and share their columns and lines.
  int o = orient & 1;
  uint16_t right = uint16_t(kDefaultLeft + d->columns[o] * 20);
  uint16_t bottom = uint16_t(kDefaultTop + RoundDots(Scale(kDefaultVmi, d->lines[o], 1)));
  page.dflt.top = kDefaultTop, page.dflt.left = kDefaultLeft;
  page.dflt.right = right, page.dflt.bottom = bottom;
  page.SetMargin(kDefaultTop, kDefaultLeft, right, bottom);
}

// Brings interpreter and page to their starting state. The defaults are filled in first, then
// copied whole into page.cur, and the font is selected after that, so selection already sees the
// finished page values.
int Reader::PCLSetup() {
  Page& page = *job_.pag;
  page_size_ = 2;
  macro_id_ = 0;
  invalid_count_ = 0;
  orient_ = orient_save_ = 0;
  raster_res_ = 4;
  char_id_ = 0;
  font_id_ = 0;
  font_[0] = PCLfont{};
  font_[1] = font_[0];
  active_ = 0;
  page.dflt.orientation = 0;
  page.dflt.tab_factor = 8;
  // A locked motion index was set on purpose and survives the setup.
  if (!(page.flags & kPageHmiLocked)) page.dflt.hmi = kDefaultHmi;
  page.dflt.vmi = kDefaultVmi;
  page.dflt.top = kDefaultTop;
  page.dflt.left = kDefaultLeft;
  page.dflt.right = uint16_t(kDefaultLeft + 80 * 20);
  page.dflt.bottom = uint16_t(kDefaultTop + RoundDots(Scale(kDefaultVmi, 60, 1)));
  page.flags |= kPagePerfSkip;
  page.flags &= uint16_t(~(kPageLegal | kPageA4));
  page.cur = page.dflt;
  if (!PCLFontSelection()) return 0;
  step_ = &Reader::PCLToken;
  if (!page.Reset()) return 0;
  // Plain PostScript, which no LaserJet III driver sends to a PCL printer.
  if (Look(0) == '%' && Look(1) == '!') {
    job_.fax[kFaxCode] = 9000;
    job_.SetExit(kExitNotPcl);
    return 0;
  }
  return 1;
}

// Prints one character, reusing char_data_ when the same code comes again. A code of -1 marks the
// cache as empty, so each change of font, motion index or soft-font store must set it. The soft
// font is asked first and the typeface second.
int Reader::PrintChar(uint8_t c) {
  if (font_update_ && !PCLFontSelection()) return 0;
  SoftFont* sft = job_.sft;
  const bool soft = sft && sft->selected();
  // A soft-font image lives in the store's buffer: it is good only while the buffer is unchanged.
  if (char_data_.code == c && char_soft_ && (!soft || sft->image_stamp() != char_stamp_))
    char_data_.code = -1;
  if (char_data_.code != c && soft) {
    if (!sft->GetChar(c, char_data_)) return 0;
    char_soft_ = true;
    char_stamp_ = sft->image_stamp();
    // A code the soft font does not define comes from the typeface instead.
    if (!sft->defined(c)) char_data_.code = -1;
  }
  if (char_data_.code != c) {
    char_soft_ = false;
    // With fixed spacing each character advances by the motion index, whatever its own width. That
    // is why a change of HMI has to empty the cache: the old advance is stored with the image.
    Page& page = *job_.pag;
    WidthTable* wid = job_.wid;
    Value escapement = page.cur.hmi;
    const Value* given = &escapement;
    if (font_[active_].spacing != 0) {
      // Proportional: the width table's width, else the typeface's own.
      if (wid && wid->active() && wid->found()) escapement = wid->GetCharWidth(c);
      else given = nullptr;
    }
    if (!job_.fnt->GetChar(c, char_data_, given)) return 0;
  }
  if (!job_.pag->PutChar(char_data_)) return 0;
  last_char_ = c;
  return 1;
}

// Handles one byte of text, control code or escape. Runs of the same space, tab, line feed or
// backspace are gathered into a single cursor move.
int Reader::PCLToken() {
  int b = Look(0);
  if (b < 0) {
    // Exit code 2 is a mild condition that lets the job finish normally; other nonzero codes turn
    // the end of input into a failure.
    if (job_.exit_code != 0 && job_.exit_code != 2) return 0;
    return 2;
  }
  Next(1);
  Page& page = *job_.pag;
  switch (b) {
    case 0x00:
      PCLCntCodes(0);
      return 1;
    case 0x07:
      return 1;
    case ' ': {
      if (font_update_ && !PCLFontSelection()) return 0;
      uint16_t n = PCLCntCodes(' ');
      last_char_ = ' ';
      return page.MoveCursor(kMoveSpace, n);
    }
    case '\r': {
      uint16_t n = PCLCntCodes('\r');
      // One return is enough for a run of them, but with CR-as-CRLF each counts for a line feed,
      // so three returns move down three lines.
      page.MoveCursor(kMoveCr, 1);
      if (flags & kLineCrLf) return page.MoveCursor(kMoveLf, n);
      return 1;
    }
    case '\n': {
      if (flags & kLineLfCr) page.MoveCursor(kMoveCr, 1);
      return page.MoveCursor(kMoveLf, PCLCntCodes('\n'));
    }
    case '\f':
      if (flags & kLineFfCr) page.MoveCursor(kMoveCr, 1);
      return WritePageOut(false);
    case '\t': {
      if (font_update_ && !PCLFontSelection()) return 0;
      uint16_t n = PCLCntCodes('\t');
      // The motion index is a divisor below, so it is held to at least 1.
      int32_t hmi = std::max<int32_t>(ToSub(page.cur.hmi), 1);
      int64_t from = int64_t(ToSub(page.GetCursorXvalue())) - int64_t(page.cur.left) * kSub;
      // The cursor's column is rounded to the nearest, then taken to the next multiple of 8. With
      // 20-dot columns and the cursor 210 dots from the margin, (210 + 10) / 20 gives column 11,
      // which falls back to 8 and goes on to 16, or 320 dots. A second tab in the run gives column
      // 24.
      int64_t column = (from + hmi / 2) / hmi;
      if (column < 0) column = 0;
      column = column / 8 * 8 + 8 * int64_t(n);
      // The tab stop is a position on the page, measured from the left margin.
      int64_t x = int64_t(page.cur.left) * kSub + column * hmi;
      page.SetX(Value{int32_t(std::min<int64_t>(x, int64_t(1) << 28)), kSub});
      return 1;
    }
    case '\b': {
      uint16_t n = PCLCntCodes('\b');
      // Backs up by the width of the last character printed. After a space, or with the cache
      // empty, no such width is at hand and the motion index stands in for it.
      Value w = (char_data_.code < 0 || last_char_ == ' ') ? page.cur.hmi : char_data_.escapement;
      page.MoveCursor(kMoveRelX, Negate(Scale(w, n, 1)));
      return 1;
    }
    case 0x0F:
      // The shift codes ask for a new selection only when the active slot really changes, so
      // repeated shifts cost nothing.
      if (active_ == 1) active_ = 0, font_update_ = true;
      return 1;
    case 0x0E:
      if (active_ == 0) active_ = 1, font_update_ = true;
      return 1;
    case kEsc:
      return Escape();
    case '"':
      // A merge that was recognised may still have failed inside, and that shows only in the exit
      // code.
      if (LookForPcxMerge()) return job_.exit_code == 0 || job_.exit_code == 2 ? 1 : 0;
      return PrintChar('"');
    default:
      return PrintChar(uint8_t(b));
  }
}

// Reads the byte after ESC and either acts at once or points step_ at a parameter group. The group
// byte is consumed only when it is known; otherwise InvalidToken starts skipping from it.
int Reader::Escape() {
  // Too many invalid tokens mark the job with exit code 2, which does not stop the reading. An
  // exit code already set is left as it is.
  if (invalid_count_ >= job_.mnu->pcl_threshold && job_.exit_code == 0) job_.exit_code = 2;
  int c = Look(0);
  if (c < 0) return 2;  // a truncated escape at the end: nothing to do
  Next(1);
  Page& page = *job_.pag;
  switch (c) {
    case 'E': {
      // The page must go out before the reset, because the lines below change the margins, fonts
      // and orientation it was made with.
      if (page.marked() && !WritePageOut(false, false)) return 0;
      font_[0] = PCLfont{};
      font_[1] = font_[0];
      font_update_ = true;
      orient_save_ = orient_ = 0;
      char_id_ = 0;
      font_id_ = 0;
      raster_res_ = 4;
      page_size_ = 2;
      flags &= uint16_t(~(kLineCrLf | kLineLfCr | kLineFfCr));
      SetPageDefaults(2, 0);
      page.flags &= uint16_t(~(kPageUnderline | kPageHmiLocked));
      page.dflt.hmi = kDefaultHmi;
      page.dflt.vmi = kDefaultVmi;
      return page.Reset();
    }
    case '9':
      page.SetMargin(kLeft);
      page.SetMargin(kRight);
      return 1;
    case '=':
      return page.MoveCursor(kMoveHalfLf, 1);
    case 'Y':
    case 'Z':
      Feature(job_, 0x0002);
      return 1;
    case '%':
      return EscapePercent();
    case '(':
      return EscapeFont(0);
    case ')':
      return EscapeFont(1);
    case '*': {
      int g = Look(0);
      StepFn next = nullptr;
      switch (g) {
        case 'p': next = &Reader::PCLPixelMove; break;
        case 'r': next = &Reader::PCLRasterCtrl; break;
        case 't': next = &Reader::PCLRasterRes; break;
        case 'b': next = &Reader::PCLRasterData; break;
        case 'c': next = &Reader::PCLFontMgmt; break;
        case 'v': next = &Reader::PCLPrintMode; break;
        default: InvalidToken(1300); return 1;
      }
      Next(1);
      step_ = next;
      return 1;
    }
    case '&': {
      int g = Look(0);
      StepFn next = nullptr;
      switch (g) {
        case 'a': next = &Reader::PCLCursorMove; break;
        case 'd': next = &Reader::PCLUnderline; break;
        case 'k': next = &Reader::PCLSetSpacing; break;
        case 'l': next = &Reader::PCLPageCtrl; break;
        case 'f': next = &Reader::PCLMacros; break;
        case 's': next = &Reader::PCLLineWrap; break;
        case 'p': Next(1); return TransparentData();
        default: InvalidToken(1400); return 1;
      }
      Next(1);
      step_ = next;
      return 1;
    }
    case '+':
      return Redirect();
    default:
      // The byte is already consumed. If it was itself a terminator the sequence is over, and
      // skipping on would swallow the text that follows.
      InvalidToken(1000, IsTerminator(c));
      return 1;
  }
}

// Handles the language switches: ESC % # A and B for HP-GL/2, and ESC % -12345 X, which may be
// followed by PJL lines.
int Reader::EscapePercent() {
  v_.unit = kParamUnit;
  GetValue(i_, v_);
  int l = Look(0);
  if (l < 0) return 2;
  Next(1);
  if (i_ >= 0 && v_.amount >= 0 && (l == 'A' || l == 'B')) {
    job_.fax[kFaxCode] = uint16_t(job_.fax[kFaxCode] | kFaxHpglReport);
    if (l == 'B') {
      // HP-GL/2 up to the ESC % # A that returns to PCL.
      for (int c; (c = Look(0)) >= 0;) {
        // The return sequence is found by looking ahead, with nothing consumed until it is
        // complete. For ESC % 0 A, k moves from 2 to 3, the A is seen there and four bytes are
        // taken. Any other escape is passed over as HP-GL/2 data.
        if (c == kEsc && Look(1) == '%') {
          int k = 2;
          while (Look(uint16_t(k)) >= '0' && Look(uint16_t(k)) <= '9') ++k;
          if (Look(uint16_t(k)) == 'A') {
            Next(uint16_t(k + 1));
            break;
          }
        }
        Next(1);
      }
    }
    return 1;
  }
  if (i_ == -12345 && l == 'X') {
    // PJL lines up to the next escape; a language switch to PostScript refuses the job.
    while (Look(0) == '@') {
      std::string line;
      for (int c; (c = Look(0)) >= 0 && c != kEsc;) {
        Next(1);
        if (c == '\n') break;
        // The rest of an overlong line is still consumed, just not kept, so the next line starts
        // in the right place.
        if (line.size() < kPjlLineMax) line += char(std::toupper(c));
      }
      // Blanks are taken out so that spacing does not matter: "@PJL ENTER LANGUAGE = POSTSCRIPT"
      // becomes "@PJLENTERLANGUAGE=POSTSCRIPT".
      std::string packed;
      for (char ch : line)
        if (ch != ' ' && ch != '\t' && ch != '\r') packed += ch;
      if (packed.rfind("@PJLENTERLANGUAGE=", 0) == 0 &&
          packed.find("POSTSCRIPT") != std::string::npos) {
        job_.fax[kFaxCode] = 9000;
        job_.SetExit(kExitNotPcl);
        return 0;
      }
    }
    return 1;
  }
  InvalidToken(1100, true);
  return 1;
}

// Handles ESC ( for slot 0 and ESC ) for slot 1. The slot stays in select_ after the return,
// because the attribute and download handlers of later steps depend on it.
int Reader::EscapeFont(int which) {
  select_ = which;
  int c = Look(0);
  if (c == 's') {
    Next(1);
    step_ = &Reader::PCLFontSelect;
    return 1;
  }
  v_.unit = kParamUnit;
  if (c == 'f') {
    Next(1);
    GetValue(i_, v_);
    int l = Look(0);
    if (l < 0) return 2;
    Next(1);
    if (l == 'W') {
      Feature(job_, 0x0800);
      // The data bytes must be consumed even though they are not used, or they would print as
      // text. A negative count is taken as 0.
      for (int32_t n = std::max<int16_t>(i_, 0); n > 0 && Look(0) >= 0; --n) Next(1);
    } else {
      InvalidToken(1200, IsTerminator(l));
    }
    return 1;
  }
  GetValue(i_, v_);
  int l = Look(0);
  if (l < 0) return 2;
  Next(1);
  PCLfont& f = font_[select_];
  if (l == 'X') {
    job_.pag->flags &= uint16_t(~kPageHmiLocked);
    char_data_.code = -1;
    SoftFont* sft = job_.sft;
    if (!sft || !sft->fonts_exist()) return 1;
    int got = sft->GetFont(uint16_t(i_), f);
    if (got == 0) return 0;
    // The font named is printed with as it is; matching by attributes again could pick
    // another. A re-selection still pending (after ESC E, say) only looks up the typeface.
    if (got == 2 && select_ == active_) {
      if (!font_update_) return 1;
      font_update_ = false;
      return job_.fnt->GetFont(f) ? 1 : 0;
    }
  } else if (l == '@') {
    if (i_ == 3) f = PCLfont{};
    else f.symbol_set = kRoman8;
  } else if (std::isalpha(l)) {
    // Number and letter are packed into one value, 32 to each number: 8U gives 8 * 32 + 85 - 64 =
    // 277.
    f.symbol_set = uint16_t(i_ * 32 + std::toupper(l) - 64);
  } else {
    InvalidToken(1200, false);
    return 1;
  }
  font_update_ = true;
  return 1;
}

// Reads a file name that has no terminator of its own. The name is complete when three characters
// follow its last dot: in "A.PCL" the dot is at 1 and the length reaches 5. Input then goes on
// from that file if the extension is PCL in either case.
int Reader::Redirect() {
  std::string name;
  for (int c; name.size() < kRedirectNameMax && (c = Look(0)) >= 0;) {
    Next(1);
    name += char(c);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && name.size() == dot + 4) break;
  }
  if (name.size() < 3 || Upper(name.substr(name.size() - 3)) != "PCL") {
    InvalidToken(2000, true);
    return 1;
  }
  if (!ReDirectInput(name)) return 0;
  return 1;
}

// Sends the counted bytes straight to PrintChar, so control codes and even ESC among them print as
// characters instead of being obeyed.
int Reader::TransparentData() {
  v_.unit = kParamUnit;
  GetValue(i_, v_);
  int l = Look(0);
  if (l < 0) return 2;
  Next(1);
  if (l != 'X') {
    InvalidToken(1440, IsTerminator(l));
    return 1;
  }
  if (font_update_ && !PCLFontSelection()) return 0;
  for (int32_t n = std::max<int16_t>(i_, 0); n > 0; --n) {
    int c = Look(0);
    if (c < 0) break;
    Next(1);
    if (!PrintChar(uint8_t(c))) return 0;
  }
  return 1;
}

// Recognises a quoted merge request, +PCX, a place letter, a colon and a path, after PCLToken has
// taken the opening quote. It works by look-ahead, so when 0 is returned nothing is lost and the
// quote prints as ordinary text.
int Reader::LookForPcxMerge() {
  std::string text;
  for (uint16_t i = 0; i < kMergeWindow; ++i) {
    int c = Look(i);
    if (c < 0) return 0;
    // Any byte below '#' ends the text: the closing quote, but also a space or a control code.
    if (c < '#') break;
    text += char(c);
    if (i + 1 == kMergeWindow) return 0;  // no end in sight
  }
  if (text.size() < 6 || Upper(text.substr(0, 4)) != "+PCX") return 0;
  char place = char(std::toupper(static_cast<unsigned char>(text[4])));
  if (std::string_view("LCRH").find(place) == std::string_view::npos || text[5] != ':') return 0;
  std::string path = text.substr(6);
  if (path.empty()) return 0;
  Page& page = *job_.pag;
  if (!page.DoPcxMerge(path, place)) return 1;
  // The closing byte is taken along with the text, and the cursor moves as if both quotes had been
  // printed. For +PCXL:A.PCX, 11 characters long, 12 bytes are consumed and the cursor advances 13
  // spaces.
  Next(uint16_t(text.size() + 1));
  page.MoveCursor(kMoveSpace, uint16_t(text.size() + 2));
  return 1;
}

// --- parameter groups

int Reader::GroupStep(const Group& g) {
  int c = Look(0);
  if (c < 0) return job_.exit_code != 0 && job_.exit_code != 2 ? 0 : 2;
  // The escape is left unread, since PCLToken has to see it to start the next sequence.
  if (c == kEsc) {
    step_ = &Reader::PCLToken;
    return 1;
  }
  v_.unit = kParamUnit;
  GetValue(i_, v_);
  int l = Look(0);
  if (l < 0) return 2;
  Next(1);
  bool last = IsTerminator(l);
  char letter = char(std::toupper(l));
  const GroupRow* row = nullptr;
  for (int k = 0; k < g.count; ++k)
    if (g.rows[k].letter == letter) row = &g.rows[k];
  if (!row) {
    step_ = &Reader::PCLToken;
    InvalidToken(g.invalid_code, last);
    return 1;
  }
  // This must come before the handler runs: MacroControl reads step_ to learn whether more
  // parameters follow, and may change it itself.
  if (last) step_ = &Reader::PCLToken;
  return (this->*row->apply)(letter);
}

// For commands that are known but have no effect here. Listing them keeps them from being counted
// as invalid tokens.
int Reader::Accept(char) { return 1; }

int Reader::SkipData(char) {
  for (int32_t n = std::max<int16_t>(i_, 0); n > 0 && Look(0) >= 0; --n) Next(1);
  return 1;
}

// ESC *b#V (a colour plane) is no command of this printer: an invalid token whose data
// bytes are skipped, so that they are not read as text.
int Reader::RasterPlane(char l) {
  InvalidToken(1310, true);
  return SkipData(l);
}

// ESC & a
int Reader::CursorColumns(char) {
  if (font_update_ && !PCLFontSelection()) return 0;
  Page& page = *job_.pag;
  Value d = Distance(ToSub(page.cur.hmi));
  return page.MoveCursor(sign_seen_ ? kMoveRelX : kMoveAbsX, d);
}

// A decipoint is 1/720 inch, so 720 of them make 200 dots. A sign in the parameter makes the move
// relative to the cursor.
int Reader::CursorDecipoints(char l) {
  if (font_update_ && !PCLFontSelection()) return 0;
  Value d = Distance(int64_t(200) * kSub / 720);
  Page& page = *job_.pag;
  if (l == 'H') return page.MoveCursor(sign_seen_ ? kMoveRelX : kMoveAbsX, d);
  return page.MoveCursor(sign_seen_ ? kMoveRelY : kMoveAbsY, d);
}

int Reader::CursorRows(char) {
  if (font_update_ && !PCLFontSelection()) return 0;
  Page& page = *job_.pag;
  Value d = Distance(ToSub(page.cur.vmi));
  if (sign_seen_) return page.MoveCursor(kMoveRelY, d);
  // An absolute row is aimed at the baseline, three quarters of a line down. At 1/6 inch a line is
  // 33.3 dots, so row 0 asks for 25 dots. The base is in whole dots and is turned into sub-dots
  // before it is added.
  int32_t base = RoundDots(Scale(page.cur.vmi, 3, 4));
  d.amount += base * kSub;
  return page.MoveCursor(kMoveAbsY, d);
}

int Reader::CursorMargin(char l) {
  if (font_update_ && !PCLFontSelection()) return 0;
  Page& page = *job_.pag;
  // Margins are positions on the page like absolute moves, so they carry the same offset.
  int32_t offset = (page.cur.orientation & 1) == 0 ? kLeftOffsetPortrait : kLeftOffsetLandscape;
  // At 20 dots a column, column 10 in portrait gives 200 + 40 = 240 dots. The clamp keeps a
  // negative or very large result from wrapping in the 16-bit margin.
  int32_t dots = RoundDots(Distance(ToSub(page.cur.hmi))) + offset;
  page.SetMargin(l == 'L' ? kLeft : kRight, uint16_t(std::clamp<int32_t>(dots, 0, 0xFFFF)));
  return 1;
}

// Turns the text by a multiple of 90 degrees, counted from the page orientation in orient_save_
// and not from the present direction, so repeating the command does not turn further. On a
// landscape page (1), 270 degrees gives (3 + 1) % 4 = 0. Other angles are ignored.
int Reader::CursorDirection(char) {
  if (font_update_ && !PCLFontSelection()) return 0;
  constexpr int32_t kQuarter = 90 * kParamUnit;
  if (v_.amount < 0 || v_.amount > 3 * kQuarter || v_.amount % kQuarter != 0) return 1;
  uint8_t direction = uint8_t((v_.amount / kQuarter + orient_save_) % 4);
  if (direction == orient_) return 1;
  orient_ = direction;
  SetPageDefaults(page_size_, orient_);
  // The characters turn with the text.
  font_[0].orientation = font_[1].orientation = orient_;
  return PCLFontSelection();
}

// ESC * p
int Reader::PixelMove(char l) {
  Page& page = *job_.pag;
  Value d = Distance(int64_t(2) * kSub / 3);
  if (l == 'X') return page.MoveCursor(sign_seen_ ? kMoveRelX : kMoveAbsX, d);
  return page.MoveCursor(sign_seen_ ? kMoveRelY : kMoveAbsY, d);
}

// ESC & k
int Reader::SpacingHmi(char) {
  Page& page = *job_.pag;
  Value hmi = Distance(int64_t(200) * kSub / 120);
  // An HMI of 0 would make tabs divide by it.
  if (hmi.amount <= 0) hmi.amount = 1;
  page.cur.hmi = hmi;
  page.flags |= kPageHmiLocked;
  char_data_.code = -1;
  return 1;
}

// Sets the pitch of the font and the motion index together: 10 characters to the inch is 20 dots,
// 12 is about 16.7 and 16.67 is about 12.
int Reader::SpacingPitch(char) {
  Page& page = *job_.pag;
  PCLfont& f = font_[select_];
  switch (i_) {
    case 0: f.pitch = {10, 1}; page.cur.hmi = {20 * kSub, kSub}; break;
    case 4: f.pitch = {12, 1}; page.cur.hmi = {200 * kSub / 12, kSub}; break;
    case 2: f.pitch = {1667, 100}; page.cur.hmi = {200 * 100 * kSub / 1667, kSub}; break;
    default: InvalidToken(1472, true); return 1;
  }
  font_update_ = true;
  page.flags |= kPageHmiLocked;
  char_data_.code = -1;
  return 1;
}

int Reader::LineTermination(char) {
  uint16_t bits = 0;
  switch (i_) {
    case 0: bits = 0; break;
    case 1: bits = kLineCrLf; break;
    case 2: bits = kLineLfCr | kLineFfCr; break;
    case 3: bits = kLineCrLf | kLineLfCr | kLineFfCr; break;
    default: InvalidToken(1471, true); return 1;
  }
  flags = uint16_t((flags & ~(kLineCrLf | kLineLfCr | kLineFfCr)) | bits);
  return 1;
}

// ESC & l
namespace {
// Keeps the line height at one dot or more, so zero and negative requests do not leave line feeds
// without movement.
Value FloorVmi(Value v) {
  if (RoundDots(v) <= 1) return {kSub, kSub};
  return v;
}
}  // namespace

// The unit is 1/48 inch: a value of 8 gives 1/6 inch, the default line height.
int Reader::PageVmi(char) {
  job_.pag->cur.vmi = FloorVmi(Distance(int64_t(200) * kSub / 48));
  return 1;
}

int Reader::PageLpi(char) {
  // Zero lines per inch would divide by zero and is ignored. A very small fraction gives a huge
  // height, which the limit below keeps within 32 bits.
  if (v_.amount == 0) return 1;
  int64_t sub = int64_t(200) * kSub * kParamUnit / v_.amount;
  job_.pag->cur.vmi = FloorVmi(Value{int32_t(std::min<int64_t>(sub, int64_t(1) << 28)), kSub});
  return 1;
}

int Reader::PageTopMargin(char) {
  Page& page = *job_.pag;
  int32_t dots = RoundDots(Distance(ToSub(page.cur.vmi)));
  page.SetMargin(kTop, uint16_t(std::clamp<int32_t>(dots, 0, 0xFFFF)));
  return 1;
}

// The length is measured from the top margin in force, so a top margin has to be set first to
// count. With the top at 68, 60 lines of 1/6 inch put the bottom at 2068.
int Reader::PageTextLength(char) {
  Page& page = *job_.pag;
  int32_t dots = page.cur.top + RoundDots(Distance(ToSub(page.cur.vmi)));
  page.SetMargin(kBottom, uint16_t(std::clamp<int32_t>(dots, 0, 0xFFFF)));
  return 1;
}

int Reader::PageSize(char) {
  uint8_t size = uint8_t(i_);
  // Asking again for the present size must not eject the page, as drivers may repeat the command.
  if (size == page_size_) return 1;
  Page& page = *job_.pag;
  if (page.marked() && !WritePageOut(false, false)) return 0;
  page_size_ = size;
  SetPageDefaults(size, orient_);
  page.InitPage(false);
  return 1;
}

// Picks a paper size from a length in lines. At 1/6 inch, 66 lines are 2200 dots and give size 2,
// 70 lines are about 2333 and give 26, and 84 lines are 2800 and give 3. A longer page keeps the
// present size, so PageSize then does nothing.
int Reader::PageLength(char) {
  int32_t len = RoundDots(Distance(ToSub(job_.pag->cur.vmi)));
  uint8_t size = page_size_;
  if (len <= 2200) size = 2;
  else if (len <= 2340) size = 26;
  else if (len <= 2800) size = 3;
  i_ = size;
  return PageSize('A');
}

// The comparison is with orient_save_, the orientation of the page, so a text direction set by
// CursorDirection does not count as a page change. A page with marks is written out before the new
// layout takes over.
int Reader::PageOrientation(char) {
  if (i_ < 0 || i_ > 3 || uint8_t(i_) == orient_save_) return 1;
  Page& page = *job_.pag;
  if (page.marked() && !WritePageOut(false, false)) return 0;
  orient_save_ = orient_ = uint8_t(i_);
  page.cur.vmi = page.dflt.vmi = kDefaultVmi;
  SetPageDefaults(page_size_, orient_);
  page.InitPage(false);
  font_[0].orientation = font_[1].orientation = orient_;
  font_update_ = true;
  return 1;
}

int Reader::PagePaperSource(char) {
  Page& page = *job_.pag;
  if (i_ == 2) page.flags |= kPageMergeRequested;
  else page.flags &= uint16_t(~kPageMergeRequested);
  return 1;
}

int Reader::PagePerfSkip(char) {
  Page& page = *job_.pag;
  if (i_ != 0) page.flags |= kPagePerfSkip;
  else page.flags &= uint16_t(~kPagePerfSkip);
  return 1;
}

// ESC & s, & d, * v
int Reader::LineWrap(char) {
  // The sense is inverted: 0 turns wrapping on and any other value turns it off.
  Page& page = *job_.pag;
  if (i_ == 0) page.flags |= kPageWrap;
  else page.flags &= uint16_t(~kPageWrap);
  return 1;
}

int Reader::UnderlineMode(char l) {
  Page& page = *job_.pag;
  if (l == '@') {
    page.flags &= uint16_t(~kPageUnderline);
  } else if (i_ == 0 || i_ == 3) {
    page.flags |= kPageUnderline;
    // Mode 3 underlines in the same way as mode 0, but is noted as a feature not fully supported.
    if (i_ == 3) Feature(job_, 0x0004);
  } else {
    InvalidToken(1461, true);
  }
  return 1;
}

int Reader::PrintModeFeature(char l) {
  Feature(job_, l == 'T' ? 0x0400 : 0x0010);
  return 1;
}

// ESC * c: rules and shading
int Reader::RectSize(char l) {
  int64_t per = (l == 'A' || l == 'B') ? int64_t(2) * kSub / 3 : int64_t(200) * kSub / 720;
  int32_t dots = RoundDots(Distance(per));
  (l == 'A' || l == 'H' ? rect_w_ : rect_h_) = dots;
  return 1;
}

int Reader::RectFillId(char) {
  fill_id_ = uint16_t(std::max<int16_t>(i_, 0));
  return 1;
}

int Reader::RectFill(char) {
  uint8_t pattern = 0xFF;
  switch (i_) {
    case 0: pattern = 0xFF; break;
    case 1: pattern = 0x00; break;
    case 2:
      if (fill_id_ == 0) return 1;
      // The shade in percent is reduced to four patterns: 1 to 10 uses 0x80, 11 to 55 uses 0x88,
      // 56 to 99 uses 0xAA and 100 or more is solid. A shade of 30 therefore gets 0x88. A shade of
      // 0 draws nothing.
      pattern = fill_id_ <= 10 ? 0x80 : fill_id_ <= 55 ? 0x88 : fill_id_ <= 99 ? 0xAA : 0xFF;
      break;
    case 3:
    case 5:
      return 1;
    default:
      InvalidToken(1320, true);
      return 1;
  }
  // Rules higher than 2 dots get one more row, so 3 becomes 4, while thin lines of 1 or 2 keep
  // their height.
  int32_t h = rect_h_ > 2 ? rect_h_ + 1 : rect_h_;
  return job_.pag->Rectangle(rect_w_, h, pattern);
}

int Reader::FontMgmtFeature(char l) {
  switch (l) {
    case 'K': case 'L': case 'T': case 'X': case 'Y': Feature(job_, 0x0100); break;
    // This command is followed by data, which must be skipped here or it would be read as text.
    case 'W': Feature(job_, 0x0400); return SkipData(l);
    case 'Q': Feature(job_, 0x0400); break;
    case 'R': case 'S': Feature(job_, 0x0800); break;
    default: break;
  }
  return 1;
}

// Only names the id for downloads and font control, as PCL does: selecting here would
// print the following text in a font a driver is downloading between characters of another.
int Reader::FontId(char) {
  font_id_ = uint16_t(i_);
  return 1;
}

int Reader::CharId(char) {
  char_id_ = uint8_t(i_);
  return 1;
}

// Deletes fonts or changes how long they are kept, by the id from FontId. A change of lifetime
// returns early because the characters stay the same; a deletion may have removed the font in use,
// so the cache is emptied and the font selected again.
int Reader::FontControl(char) {
  SoftFont* sft = job_.sft;
  if (i_ < 0 || i_ > 6) {
    InvalidToken(1320, true);
    return 1;
  }
  if (!sft || i_ == 3 || i_ == 6) return 1;
  switch (i_) {
    case 0: sft->DelFonts(kSftPermanent); break;
    case 1: sft->DelFonts(kSftTemporary); break;
    case 2: sft->DelFont(font_id_); break;
    case 4: sft->ChgFont(font_id_, kSftTemporary); return 1;
    case 5: sft->ChgFont(font_id_, kSftPermanent); return 1;
    default: break;
  }
  if (job_.exit_code != 0 && job_.exit_code != 2) return 0;
  char_data_.code = -1;
  font_update_ = true;
  return 1;
}

// ESC (s / ESC )s
int Reader::FontAttribute(char l) {
  if (SetFontAttribute(font_[select_], l, v_)) font_update_ = true;
  return 1;
}

// Takes a font header after ESC ) s and a character after ESC ( s, told apart by select_. The
// counted bytes are consumed before the store is checked, so without a store they still do not
// reach the page.
int Reader::FontDownload(char) {
  int32_t n = std::max<int16_t>(i_, 0);
  std::vector<uint8_t> data;
  // A font header is read as far as its descriptor; the text after it is skipped.
  int32_t keep = select_ == 1 ? std::min<int32_t>(n, int32_t(kLongDescriptor)) : n;
  data.reserve(size_t(keep));
  for (; n > 0 && Look(0) >= 0; --n) {
    if (int32_t(data.size()) < keep) data.push_back(uint8_t(Look(0)));
    Next(1);
  }
  SoftFont* sft = job_.sft;
  if (!sft) return 1;
  // The download may replace the very character that is cached.
  char_data_.code = -1;
  if (select_ == 1) return DownloadFontHeader(*sft, font_id_, data) == 0 ? 0 : 1;
  return DownloadCharacter(*sft, font_id_, char_id_, data) == 0 ? 0 : 1;
}

// ESC & f: macros
void Reader::SavePCLState() {
  Page& page = *job_.pag;
  // The values are matched to the members of SavedState by position, so a change of order there
  // has to be made here too.
  saved_state_ = {font_,     active_,   orient_,   page_size_,    raster_res_, font_id_,
                  macro_id_, char_id_,  page.cur.hmi, page.cur.vmi, page.cur.top, page.cur.left};
}

void Reader::RestorePCLState() {
  Page& page = *job_.pag;
  const SavedState& s = saved_state_;
  font_ = s.font;
  active_ = s.active;
  raster_res_ = s.raster_res;
  font_id_ = s.font_id, char_id_ = s.char_id, macro_id_ = s.macro_id;
  // SetPageDefaults overwrites the margins, so it has to run before the saved spacing and margins
  // are put back.
  if (s.orient != orient_ || s.page_size != page_size_) {
    orient_ = orient_save_ = s.orient;
    page_size_ = s.page_size;
    SetPageDefaults(page_size_, orient_);
  }
  page.cur.hmi = s.hmi;
  page.cur.vmi = s.vmi;
  page.SetMargin(kTop, s.top);
  page.SetMargin(kLeft, s.left);
  char_data_.code = -1;
  font_update_ = true;
}

int Reader::MacroId(char) {
  macro_id_ = uint16_t(i_);
  return 1;
}

int Reader::CursorStack(char) {
  if (i_ == 0) return job_.pag->Push();
  job_.pag->Pop();  // a pop with nothing pushed does nothing
  return 1;
}

// Runs, defines, deletes or keeps the macro named by MacroId, and sets the overlay, where -1 means
// none.
int Reader::MacroControl(char) {
  Macro* mac = job_.mac;
  // GroupStep has already put step_ back if this was the last parameter. It is read here because
  // the cases below change it.
  const bool last = step_ == &Reader::PCLToken;
  if (!mac) return 1;
  switch (i_) {
    // The definition reads on past the rest of this sequence, so the group is closed before it
    // starts.
    case 0: step_ = &Reader::PCLToken; return DefineMacro();
    case 1: return 1;
    case 2:
    case 3: {
      std::string path = mac->GetMacro(macro_id_);
      if (path.empty()) return 1;
      // Function 3 puts the state back when the macro ends; function 2 lets the macro's changes
      // stay.
      if (i_ == 3) SavePCLState(), flags |= kReaderRestoreAtEnd;
      flags |= kReaderMacroCall;
      // Parameters after a lower-case x resume when the macro's file ends.
      if (!last) flags |= kReaderResumeMacro;
      step_ = &Reader::PCLToken;
      if (ReDirectInput(path)) return 1;
      // The redirection did not start, so no end of file will come to use these flags, and they
      // must not remain for a later one.
      flags &= uint16_t(~(kReaderRestoreAtEnd | kReaderResumeMacro | kReaderMacroCall));
      return 0;
    }
    case 4: mac->overlay = macro_id_; return 1;
    case 5: mac->overlay = -1; return 1;
    case 6: mac->DelMacros(kMacPermanent); return 1;
    case 7: mac->DelMacros(kMacTemporary); return 1;
    case 8: mac->DelMacro(macro_id_); return 1;
    case 9: mac->ChgMacro(macro_id_, kMacTemporary); return 1;
    case 10: mac->ChgMacro(macro_id_, kMacPermanent); return 1;
    default: InvalidToken(1420, true); return 1;
  }
}

namespace {
// The definition buffer is flushed at this many bytes.
constexpr uint16_t kMacroFlush = 507;
// How far an ESC & f sequence inside a definition is looked into for its end.
constexpr uint16_t kMacroScan = 64;
}  // namespace

// Copies the input unread into the macro's store until the sequence that ends the definition, or
// until the input runs out. Escapes inside are stored and not obeyed; they take effect when the
// macro is run.
int Reader::DefineMacro() {
  Macro& mac = *job_.mac;
  if (!mac.AddMacro(macro_id_)) return 0;
  Memory& mem = job_.host.mem();
  mem.Fill(job_.gbuffer.Linear(), 0, kGBufferBytes);
  uint16_t held = 0;
  for (int c; (c = Look(0)) >= 0;) {
    if (c == kEsc && Look(1) == '&' && Look(2) == 'f') {
      // ESC & f ... 1X ends the definition; the bytes from its ESC on are not kept.
      uint16_t end = 0;
      // Looks for a value of exactly 1 before an X, inside this one sequence. In ESC & f 5y1X the
      // 1 is at offset 5 and follows a letter, so end is 7. In 11X the second 1 follows a digit
      // and does not match.
      for (uint16_t j = 3; j < kMacroScan; ++j) {
        int d = Look(j);
        if (d < 0 || (d >= 'A' && d <= 'Z')) break;
        int before = Look(uint16_t(j - 1));
        bool value_start = !(before >= '0' && before <= '9') && before != '.';
        int after = Look(uint16_t(j + 1));
        if (d == '1' && value_start && (after == 'X' || after == 'x')) {
          end = uint16_t(j + 2);
          break;
        }
      }
      if (end != 0) {
        Next(end);
        break;
      }
    }
    // Flushing before the write keeps the buffer from holding more than kMacroFlush bytes; the
    // rest goes out after the loop.
    if (held == kMacroFlush) {
      if (!mac.AddData(job_.gbuffer, held)) return 0;
      held = 0;
    }
    mem.Write8(job_.gbuffer + held++, uint8_t(c));
    Next(1);
  }
  if (!mac.AddData(job_.gbuffer, held)) return 0;
  mac.CloseMacro();
  return 1;
}

namespace {

// The letters are upper case because GroupStep raises the letter before it searches. Where several
// rows share a handler, the handler gets the letter and tells them apart by it.
const GroupRow kCursorRows[] = {
    {'C', &Reader::CursorColumns}, {'H', &Reader::CursorDecipoints},
    {'R', &Reader::CursorRows},    {'V', &Reader::CursorDecipoints},
    {'L', &Reader::CursorMargin},  {'M', &Reader::CursorMargin},
    {'P', &Reader::CursorDirection}, {'G', &Reader::Accept},
};
const GroupRow kPixelRows[] = {
    {'X', &Reader::PixelMove}, {'Y', &Reader::PixelMove}, {'R', &Reader::Accept}};
const GroupRow kSpacingRows[] = {
    {'H', &Reader::SpacingHmi}, {'S', &Reader::SpacingPitch}, {'G', &Reader::LineTermination}};
const GroupRow kPageCtrlRows[] = {
    {'C', &Reader::PageVmi},         {'D', &Reader::PageLpi},
    {'E', &Reader::PageTopMargin},   {'F', &Reader::PageTextLength},
    {'A', &Reader::PageSize},        {'P', &Reader::PageLength},
    {'O', &Reader::PageOrientation}, {'H', &Reader::PagePaperSource},
    {'L', &Reader::PagePerfSkip},    {'G', &Reader::Accept},
    {'S', &Reader::Accept},          {'T', &Reader::Accept},
    {'U', &Reader::Accept},          {'X', &Reader::Accept},
    {'Z', &Reader::Accept},
};
const GroupRow kWrapRows[] = {{'C', &Reader::LineWrap}};
const GroupRow kUnderlineRows[] = {{'@', &Reader::UnderlineMode}, {'D', &Reader::UnderlineMode}};
const GroupRow kPrintModeRows[] = {
    {'N', &Reader::PrintModeFeature}, {'O', &Reader::PrintModeFeature},
    {'T', &Reader::PrintModeFeature}};
const GroupRow kFontMgmtRows[] = {
    {'A', &Reader::RectSize},        {'B', &Reader::RectSize},
    {'H', &Reader::RectSize},        {'V', &Reader::RectSize},
    {'G', &Reader::RectFillId},      {'P', &Reader::RectFill},
    {'D', &Reader::FontId},          {'E', &Reader::CharId},
    {'F', &Reader::FontControl},     {'K', &Reader::FontMgmtFeature},
    {'L', &Reader::FontMgmtFeature}, {'T', &Reader::FontMgmtFeature},
    {'X', &Reader::FontMgmtFeature}, {'Y', &Reader::FontMgmtFeature},
    {'W', &Reader::FontMgmtFeature}, {'Q', &Reader::FontMgmtFeature},
    {'R', &Reader::FontMgmtFeature}, {'S', &Reader::FontMgmtFeature},
};
const GroupRow kMacroRows[] = {
    {'Y', &Reader::MacroId}, {'X', &Reader::MacroControl}, {'S', &Reader::CursorStack}};
const GroupRow kRasterCtrlRows[] = {
    {'A', &Reader::RasterControl}, {'B', &Reader::RasterControl},
    {'C', &Reader::RasterControl}, {'F', &Reader::RasterControl},
    {'S', &Reader::RasterControl}, {'T', &Reader::RasterControl},
    {'U', &Reader::RasterControl}};
const GroupRow kRasterResRows[] = {{'R', &Reader::RasterResolution}};
// W and V are followed by data bytes, so their handlers have to consume them before the next
// parameter can be read.
const GroupRow kRasterDataRows[] = {
    {'M', &Reader::RasterMethod}, {'W', &Reader::RasterTransfer}, {'V', &Reader::RasterPlane},
    {'Y', &Reader::RasterSkipRows}};
const GroupRow kFontSelectRows[] = {
    {'P', &Reader::FontAttribute}, {'H', &Reader::FontAttribute},
    {'V', &Reader::FontAttribute}, {'S', &Reader::FontAttribute},
    {'B', &Reader::FontAttribute}, {'T', &Reader::FontAttribute},
    {'W', &Reader::FontDownload}};

// The row count comes from the array's type, so a row added to a table is found without changing a
// number elsewhere.
template <size_t N>
constexpr Group G(const GroupRow (&rows)[N], uint16_t code) {
  return {rows, int(N), code};
}

}  // namespace

// The number given with each table is the code InvalidToken records when a letter is not in it.
int Reader::PCLCursorMove() { return GroupStep(G(kCursorRows, 1410)); }
int Reader::PCLUnderline() { return GroupStep(G(kUnderlineRows, 1460)); }
int Reader::PCLSetSpacing() { return GroupStep(G(kSpacingRows, 1470)); }
int Reader::PCLPageCtrl() { return GroupStep(G(kPageCtrlRows, 1430)); }
int Reader::PCLMacros() { return GroupStep(G(kMacroRows, 1420)); }
int Reader::PCLLineWrap() { return GroupStep(G(kWrapRows, 1450)); }
int Reader::PCLPixelMove() { return GroupStep(G(kPixelRows, 1330)); }
int Reader::PCLRasterCtrl() { return GroupStep(G(kRasterCtrlRows, 1340)); }
int Reader::PCLRasterRes() { return GroupStep(G(kRasterResRows, 1350)); }
int Reader::PCLRasterData() { return GroupStep(G(kRasterDataRows, 1310)); }
int Reader::PCLFontMgmt() { return GroupStep(G(kFontMgmtRows, 1320)); }
int Reader::PCLPrintMode() { return GroupStep(G(kPrintModeRows, 1360)); }
// A T with no number before it is caught here, ahead of GroupStep, which would look for a value
// first. As in the other groups, a capital ends the sequence and a small letter lets it go on.
int Reader::PCLFontSelect() {
  int c = Look(0);
  if (c == 'T' || c == 't') {
    // A bare T names the default typeface.
    Next(1);
    font_[select_].typeface = 3;
    font_update_ = true;
    if (c == 'T') step_ = &Reader::PCLToken;
    return 1;
  }
  // The font's pitch sets the motion index again.
  if (c >= 0 && c != kEsc) job_.pag->flags &= uint16_t(~kPageHmiLocked);
  return GroupStep(G(kFontSelectRows, 1210));
}

}  // namespace lzr
