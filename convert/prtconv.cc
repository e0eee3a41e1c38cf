/*
 * Runs one conversion from the command tail to the exit code. ParseCommandLine turns the tail into
 * a CommandLine; Prtconv::Run packs its file names and option strings into a request block, loads
 * the chosen overlay and prints the outcome. While the overlay works it calls back into
 * OnProgress, which redraws the box and returns the Ctrl-Break count that the INT 23h handler
 * keeps in the same Prtconv record. The handler goes in before parsing, the box is drawn before
 * the load, and the cursor comes back after the unload.
 */
#include "convert/prtconv.h"

#include <algorithm>
#include <array>
#include <memory>

#include "convert/dos_call.h"
#include "convert/loader.h"
#include "convert/overlay_abi.h"

namespace convert {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;
using platform::dos::Process;

namespace {

// --- the program's image (DS = SS = the image segment); the first KB holds its thunks
constexpr uint16_t kImageParagraphs = 0x200;
// The request fills 0400h to 09FFh, right up to the loader's scratch, and the stack grows down
// from 2000h towards the end of the I/O scratch at 0E00h. Enlarging one area means checking its
// neighbour.
constexpr uint16_t kRequestArea = 0x0400, kRequestBytes = 0x0600;
constexpr uint16_t kLoaderScratch = 0x0A00;
constexpr uint16_t kIoScratch = 0x0C00, kIoScratchBytes = 0x0200;
constexpr uint16_t kStackTop = 0x2000;
static_assert(kLoaderScratch + kLoaderScratchBytes <= kIoScratch);
static_assert(kIoScratch + kIoScratchBytes < kStackTop && kStackTop <= kImageParagraphs * 16);

// In the PSP, the word at 02h is the segment just past the program's memory, and the byte at 80h
// is the length of the tail that starts at 81h.
constexpr uint16_t kPspTop = 0x02;
constexpr uint16_t kPspTail = 0x80;
constexpr uint16_t kStdout = 1;

// --- emulations
struct EmulationRow {
  char letter;
  Emulation emulation;
  const char* overlay;
  const char* label;  // shown in the box; none for the preview
  const char* extra;  // option string it adds
};
// A and C share an overlay file but count as two emulations, so "/A /C" is refused while "/A /A"
// passes.
constexpr EmulationRow kEmulations[] = {
    {'A', Emulation::kAscii, "ascii.ovl", " ASCII", nullptr},
    {'C', Emulation::kCompressed, "ascii.ovl", " ASCII", "/C"},
    {'E', Emulation::kDotMatrix, "dotemu.ovl", "DOTEMU", nullptr},
    {'H', Emulation::kLaser, "lzr.ovl", "   LZR", nullptr},
    {'V', Emulation::kPreview, "preview.ovl", nullptr, nullptr},
};
// Null for kNone, which has no row. Run calls this only after a status of 0, which rules kNone
// out, and uses the result unchecked.
const EmulationRow* RowFor(Emulation e) {
  for (const EmulationRow& row : kEmulations)
    if (row.emulation == e) return &row;
  return nullptr;
}

// --- texts
constexpr std::string_view kBanner =
    "\r\nPRTCONV    V1.41\r\nCopyright (c) Telverine.  All rights reserved.\r\n";
constexpr std::string_view kHelp =
    "LZR LaserJet III emulation software\r\n"
    "Emulation software copyright (c) Telverine.\r\n"
    "\n   PRTCONV infile[.ext] [dcxfile[.ext]] /<type> [/P] [/S] [/O]  [ ] = optional\r\n"
    "\n   infile   Print file to be converted to DCX (or PCX) format.\r\n"
    "            Can include a pathname.\r\n"
    "\n   dcxfile  DCX (or PCX) file created by IMGOUT.  The default is the\r\n"
    "            \"infile\" filename with the extension .DCX (or .PCX), placed in\r\n"
    "            the \"infile\" drive and directory.\r\n"
    "\n   .ext     The file's extension.\r\n"
    "\n   /<type>  Emulation type (required): /E = DOTEMU FX-85,\r\n"
    "            /H = LZR LaserJet III, /A = ASCII, /C = Compressed ASCII\r\n"
    "\n   /P       Produces a file in PCX (rather than DCX) format.\r\n"
    "   /S       Suppresses screen displays, including error messages.  Use\r\n"
    "            when executing PRTCONV from programs that check the return code.\r\n"
    "   /O       Overrides errors so conversion continues regardless of the\r\n"
    "            number of command errors in \"infile\".\r\n";
// Indexed by the status without bit 15.
constexpr std::array<std::string_view, 8> kCommandLineTexts = {
    "No input file specified.  (Type 'PRTCONV /help' for more info).\r\n\n",
    "Input and output files must have different names.\r\n\n",
    "Syntax error or invalid command line option specified.\r\n"
    "(Type 'PRTCONV /help' for more info).\r\n\n",
    "No emulation type specified.  (Type 'PRTCONV /help' for more info).\r\n\n",
    "More than one emulation type specified.  (Type 'PRTCONV /help' for more info).\r\n\n",
    "Too many command line options (maximum 10) specified.\r\n\n",
    "Too many files (maximum 2) specified.  (Type 'PRTCONV /help' for more info).\r\n\n",
    kHelp,
};
constexpr std::string_view kCtrlBreakMessage = "Program terminated by Ctrl-Break.";

struct Hint {
  uint16_t status;
  const char* text;
};
// Matched on the whole status, so each text needs a row per high byte. The text is appended to an
// existing message, hence its leading blanks.
constexpr Hint kHints[] = {
    {0x0902, "  Check that you entered the correct filename."},
    {0x0A02, "  Check that you entered the correct filename."},
    {0x0903, "  Check that you entered the correct filename."},
    {0x0A03, "  Check that you entered the correct filename."},
    {0x090F, "  Type in a valid drive."},
    {0x0A0F, "  Type in a valid drive."},
};

// --- the progress box
constexpr int kBoxLastTopRow = 17;
// The frame leaves 52 columns inside; the bar takes 13 to 62, with one blank column on either
// side.
constexpr int kBoxLeft = 11, kBoxRight = 64;
constexpr int kBarColumn = 13, kBarCells = 50;
constexpr int kPageColumn = 60;
constexpr uint8_t kBarChar = 0xB2;

// CR is left out because it ends the tail; as a blank it would be skipped and the text behind it
// parsed.
bool IsBlank(char c) { return c >= 0x01 && c <= 0x20 && c != '\r'; }
bool IsEnd(char c) { return c == '\0' || c == '\r'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The extension is looked for in the file-name part only: "c:\my.dir\doc" has none.
size_t NamePart(const std::string& path) {
  // The colon separates too: in "c:doc.prn" the name starts at index 2.
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? 0 : cut + 1;
}

}  // namespace

// Reads the words from left to right and returns at the first error, so the earliest mistake
// decides the status. Fields set before it stay in the result: "/S /X" gives kStatusSyntax with
// silent already true.
CommandLine ParseCommandLine(std::string_view tail) {
  CommandLine cl;
  bool compressed_extra = false;
  std::vector<std::string> passed;
  int options = 0;
  size_t i = 0;
  // Reads as NUL past the end, so the scans need no bounds checks and a tail without a CR still
  // ends.
  auto at = [&](size_t k) { return k < tail.size() ? tail[k] : '\0'; };
  auto ends_word = [&](size_t k) { return IsEnd(at(k)) || IsBlank(at(k)); };
  auto fail = [&](uint16_t status) {
    cl.status = status;
    return cl;
  };
  for (;;) {
    while (IsBlank(at(i))) ++i;
    char c = at(i);
    if (IsEnd(c)) break;
    // A lone slash is no option: it falls through to the syntax error at the bottom, since '/'
    // sorts below '0'.
    if (c == '/' && !ends_word(i + 1)) {
      if (++options > kMaxOptions) return fail(kStatusTooManyOptions);
      char o = Upper(at(i + 1));
      size_t next = i + 2;
      // "/H" alone is the laser emulation and an E behind it makes it help. This has to precede
      // the word-end check, which would reject "/help" as a syntax error.
      if (o == '?' || (o == 'H' && Upper(at(i + 2)) == 'E')) return fail(kStatusHelp);
      if (o == '*') {
        size_t end = next;
        while (!ends_word(end)) ++end;
        passed.emplace_back(tail.substr(next, end - next));
        i = end;
        continue;
      }
      if (o == 'D') {
        if (Upper(at(next)) != 'B') return fail(kStatusSyntax);
        ++next;
      }
      if (!ends_word(next)) return fail(kStatusSyntax);
      const EmulationRow* row = nullptr;
      for (const EmulationRow& r : kEmulations)
        if (r.letter == o) row = &r;
      if (row) {
        if (cl.emulation != Emulation::kNone && cl.emulation != row->emulation)
          return fail(kStatusTwoEmulations);
        cl.emulation = row->emulation;
        // Only tested for null here; the string "/C" itself is added at the end of the function.
        compressed_extra = row->extra != nullptr;
      } else if (o == 'P') {
        cl.pcx = true;
      } else if (o == 'S') {
        cl.silent = true;
      } else if (o == 'O') {
        cl.override_errors = true;
      } else if (o == 'D') {
        cl.timing = true;
      } else {
        return fail(kStatusSyntax);
      }
      i = next;
      continue;
    }
    // A file word starts with a dot or a character from '0' up, so "-x" is a syntax error. It runs
    // to the next blank, which makes "doc/E" one file name and not a name with an option.
    if (c == '.' || static_cast<unsigned char>(c) >= '0') {
      size_t end = i;
      while (!ends_word(end)) ++end;
      std::string word(tail.substr(i, end - i));
      if (cl.input.empty()) cl.input = word;
      else if (cl.output.empty()) cl.output = word;
      else return fail(kStatusTooManyFiles);
      i = end;
      continue;
    }
    return fail(kStatusSyntax);
  }
  // The emulation is checked before the input, so an empty tail reports the missing emulation.
  if (cl.emulation == Emulation::kNone) return fail(kStatusNoEmulation);
  if (cl.input.empty()) return fail(kStatusNoInput);
  // Silent wins over timing whichever was typed first, so the overlay never gets both "/S" and
  // "/DB".
  if (cl.silent) cl.timing = false;

  if (cl.output.empty()) {
    // Cuts at the first dot of the name, not the last: "a.b.c" becomes "a" and then "a.DCX".
    size_t dot = cl.input.find('.', NamePart(cl.input));
    cl.output = cl.input.substr(0, dot);
  }
  if (cl.output.find('.', NamePart(cl.output)) == std::string::npos)
    cl.output += cl.pcx ? ".PCX" : ".DCX";

  cl.options = std::move(passed);
  if (cl.silent) cl.options.push_back("/S");
  if (cl.timing) cl.options.push_back("/DB");
  if (cl.override_errors) cl.options.push_back("/O");
  if (cl.pcx) cl.options.push_back(cl.emulation == Emulation::kLaser ? "-Opcx" : "/P");
  if (compressed_extra) cl.options.push_back("/C");
  return cl;
}

// A blank at index 79 still gives a line of 79 characters, which is why 80 are scanned. The blank
// at the cut is dropped, so each pass shortens the message and the loop ends.
std::vector<std::string> WrapMessage(std::string_view message) {
  constexpr size_t kScan = 80, kLongScan = 256, kMaxLine = 79;
  std::vector<std::string> lines;
  while (message.size() > kMaxLine) {
    size_t blank = message.substr(0, kScan).find_last_of(' ');
    // With no blank in the first 80 characters, a remainder of more than 336 is searched further
    // and may give a longer line; a shorter one goes out whole.
    if (blank == std::string_view::npos && message.size() > kScan + kLongScan)
      blank = message.substr(0, kScan + kLongScan).find_last_of(' ');
    if (blank == std::string_view::npos) break;
    lines.emplace_back(message.substr(0, blank));
    message.remove_prefix(blank + 1);
  }
  lines.emplace_back(message);
  return lines;
}

std::string ElapsedField(uint32_t hundredths) {
  std::string digits = std::to_string(hundredths);
  // From 100 seconds on, the whole seconds rather than their last two digits.
  if (digits.size() > 4) return digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
  // Pads to five places, two of them for the hundredths: 1234 becomes " 1234" and then "12.34",
  // while 5 becomes "    5" and, with the zero set below, "  .05".
  digits.insert(0, 5 - digits.size(), ' ');
  if (digits[3] == ' ') digits[3] = '0';  // ".05", not ". 5"
  return digits.substr(1, 2) + "." + digits.substr(3);
}

namespace {

// One run of the converter: its static state as a record.
struct Prtconv {
  Process& p;
  Machine& m;
  uint16_t ds;
  CommandLine cl;
  const EmulationRow* row = nullptr;
  // Raised by the INT 23h handler and never reset, so once it is nonzero every later progress call
  // reports it.
  uint16_t breaks = 0;
  // Guards bar_row and saved_shape, which hold nothing useful until DrawBox has run to its end.
  bool box_drawn = false;
  uint8_t last_page = 0;
  int bar_row = 0;
  uint16_t saved_shape = 0;
  uint16_t load_segment = 0, arena_end = 0;
  OverlayLoader loader;

  explicit Prtconv(Process& proc) : p(proc), m(proc.machine()), ds(proc.image_segment()) {}

  DosScratch io() const { return {FarPtr{ds, kIoScratch}, kIoScratchBytes}; }
  void Print(std::string_view text) { DosWrite(m, io(), kStdout, text); }

  Regs Video(uint8_t ah) {
    Regs r;
    r.set_ah(ah);
    return r;
  }
  void Int10(Regs& r) { m.Int(0x10, r); }
  void SetCursor(int row, int col) {
    Regs r = Video(0x02);
    r.set_dh(static_cast<uint8_t>(row));
    r.set_dl(static_cast<uint8_t>(col));
    Int10(r);
  }
  // INT 10h function 0Ah repeats a character from the cursor on without moving the cursor or
  // changing attributes. An empty bar, as at 0 or 1 percent, returns before the BIOS is called.
  void PutRun(int row, int col, uint8_t ch, int count) {
    if (count <= 0) return;
    SetCursor(row, col);
    Regs r = Video(0x0A);
    r.set_al(ch);
    r.cx = static_cast<uint16_t>(count);
    Int10(r);
  }
  // One call per character, because the BIOS function leaves the cursor where it was.
  void PutText(int row, int col, std::string_view s) {
    for (char c : s) PutRun(row, col++, static_cast<uint8_t>(c), 1);
  }

  void DrawBox();
  uint16_t OnProgress(uint16_t word);
  bool SameFile();
  uint16_t Run();
};

// Needs row set and its label non-null, so Run skips it for the preview. The box starts at the
// cursor's row and is seven rows high.
void Prtconv::DrawBox() {
  if (cl.silent || cl.timing) return;
  Regs r = Video(0x03);
  Int10(r);
  int top = r.dh();
  saved_shape = r.cx;
  Regs hide = Video(0x01);
  // Bit 5 of CH hides the cursor; Run puts the saved shape back at the end.
  hide.cx = 0x3200;
  Int10(hide);
  // From row 17 the box ends at row 23 and leaves row 24 for the cursor afterwards. A cursor at
  // row 20 scrolls the screen up by 3, filling with the attribute found at the cursor.
  if (top > kBoxLastTopRow) {
    Regs a = Video(0x08);
    Int10(a);
    Regs s = Video(0x06);
    s.set_al(static_cast<uint8_t>(top - kBoxLastTopRow));
    s.set_bh(a.ah());
    s.cx = 0;
    s.dx = (24 << 8) | 79;  // the last row and column of the 80 x 25 screen
    Int10(s);
    top = kBoxLastTopRow;
  }
  constexpr int kInner = kBoxRight - kBoxLeft - 1;  // 52
  auto frame = [&](int at, uint8_t left, uint8_t fill, uint8_t right) {
    PutRun(at, kBoxLeft, left, 1);
    PutRun(at, kBoxLeft + 1, fill, kInner);
    PutRun(at, kBoxRight, right, 1);
  };
  frame(top, 0xC9, 0xCD, 0xBB);
  PutRun(top + 1, kBoxLeft, 0xBA, 1);
  // Label 6, text 41 and blanks 5 fill the 52 inner columns exactly. A label of another width
  // would shift the text against kPageColumn or break the frame.
  PutText(top + 1, kBoxLeft + 1,
          std::string(row->label) + " conversion in progress. Converting page:" + "     ");
  PutRun(top + 1, kBoxRight, 0xBA, 1);
  frame(top + 2, 0xC7, 0xC4, 0xB6);
  PutRun(top + 3, kBoxLeft, 0xBA, 1);
  PutRun(top + 3, kBarColumn, 0xB0, kBarCells);
  PutRun(top + 3, kBoxRight, 0xBA, 1);
  frame(top + 4, 0xC7, 0xC4, 0xB6);
  PutRun(top + 5, kBoxLeft, 0xBA, 1);
  PutText(top + 5, kBoxLeft + 1, std::string(18, ' ') + "Cancel=Ctrl-Break" + std::string(17, ' '));
  PutRun(top + 5, kBoxRight, 0xBA, 1);
  frame(top + 6, 0xC8, 0xCD, 0xBC);
  bar_row = top + 3;
  box_drawn = true;
}

// The low byte is the page and the high byte the percentage, at two percent a cell: 3205h is page
// 5 at 50 percent, or 25 cells. Without a box only the break count matters.
uint16_t Prtconv::OnProgress(uint16_t word) {
  if (box_drawn) {
    uint8_t page = static_cast<uint8_t>(word), percent = static_cast<uint8_t>(word >> 8);
    // A percent above 100 must not run the bar into the frame.
    int cells = std::min(percent / 2, kBarCells);
    PutRun(bar_row, kBarColumn, kBarChar, cells);
    if (page != last_page) {
      last_page = page;
      // Two digits only: page 7 shows as " 7" and page 105 as "05", since the blank depends on the
      // full page number.
      int shown = page % 100;
      PutRun(bar_row - 2, kPageColumn, page < 10 ? ' ' : static_cast<uint8_t>('0' + shown / 10), 1);
      PutRun(bar_row - 2, kPageColumn + 1, static_cast<uint8_t>('0' + shown % 10), 1);
    }
    SetCursor(bar_row, kBarColumn);
  }
  return breaks;
}

// The same file under another name, a link or another spelling: with the input open
// deny-write, SHARE refuses a deny-read open of the output exactly when it is that file.
bool Prtconv::SameFile() {
  constexpr uint8_t kReadDenyWrite = 0x20, kReadDenyRead = 0x30;
  constexpr uint16_t kNormalFiles = 0;
  constexpr uint16_t kErrAccessDenied = 5;
  uint16_t in = 0, out = 0;
  // An input that can't be opened counts as different here, which leaves the failure to the
  // conversion itself.
  if (DosOpen(m, io(), cl.input, kReadDenyWrite, in) != 0) return false;
  bool same = false;
  // An output that does not exist yet can't be the input, so only an existing one is opened.
  if (DosFindFirst(m, io(), cl.output, kNormalFiles) == 0) {
    uint16_t err = DosOpen(m, io(), cl.output, kReadDenyRead, out);
    if (err == 0) DosClose(m, out);
    same = err == kErrAccessDenied;
  }
  DosClose(m, in);
  return same;
}

uint16_t Prtconv::Run() {
  platform::Memory& mem = m.mem();
  load_segment = static_cast<uint16_t>(ds + kImageParagraphs);
  arena_end = static_cast<uint16_t>(mem.Read16(FarPtr{p.psp(), kPspTop}) - 1);
  // The PSP has room for 127 characters after the length byte, so a larger length must not read
  // past it.
  uint8_t tail_length = std::min<uint8_t>(mem.Read8(FarPtr{p.psp(), kPspTail}), 127);
  std::string tail = mem.ReadString(FarPtr{p.psp(), kPspTail + 1}, tail_length);
  // Keeps the trailing backslash; a path without one gives an empty string, as npos + 1 is 0.
  std::string home = p.path().substr(0, p.path().find_last_of('\\') + 1);

  // Ctrl-Break only counts; the next progress call stops the overlay.
  FarPtr on_break = m.AllocThunk(p.thunks(), [this](Regs&) { ++breaks; }, "PRTCONV INT 23h");
  Regs v;
  v.ax = 0x2523;
  v.ds = on_break.seg;
  v.dx = on_break.off;
  m.Int(0x21, v);
  Regs b;
  b.ax = 0x3301;
  // Turns on DOS's extended break checking, so that Ctrl-Break is noticed on DOS calls beyond
  // console input and output.
  b.set_dl(1);
  m.Int(0x21, b);
  uint32_t start_tick = mem.Read32(FarPtr{0x0040, 0x006C});

  cl = ParseCommandLine(tail);
  if (cl.status == 0 && cl.emulation != Emulation::kPreview && SameFile())
    cl.status = kStatusSameFile;
  if (!cl.silent) Print(kBanner);
  if (cl.status != 0) {
    // 8004h picks entry 4, so the table must keep the order of the kStatus constants; the index is
    // not range-checked.
    Print(kCommandLineTexts[cl.status & 0x7F]);
    return ExitCodeForStatus(cl.status);
  }
  if (!cl.silent) Print("\r\n");
  row = RowFor(cl.emulation);
  if (cl.emulation != Emulation::kPreview) DrawBox();
  if (cl.timing) {
    // Counts in tens of bytes, and the "0" printed behind it makes up the factor: 36864 paragraphs
    // give 3686 * 16 = 58976, shown as 589760. Dividing first rounds down to a multiple of 160
    // bytes.
    uint32_t free_bytes = uint32_t(arena_end - load_segment) / 10 * 16;
    std::string field = std::to_string(free_bytes);
    if (field.size() < 5) field.insert(0, 5 - field.size(), ' ');
    Print("Free memory = " + field + "0 bytes\r\n");
  }

  OverlayRequestText text{row->overlay, home, cl.input, cl.output, cl.options};
  FarPtr request = BuildOverlayRequest(m, FarPtr{ds, kRequestArea}, kRequestBytes, text,
                                       kMaxOptions + kSpareSlots);
  FarPtr progress = InstallProgressCallback(m, p.thunks(), [this](uint16_t w) { return OnProgress(w); });
  LoadResult result;
  if (request.IsNull() || progress.IsNull() ||
      !InitOverlayLoader(loader, m, p.thunks(), FarPtr{ds, kLoaderScratch}, kLoaderScratchBytes)) {
    result.status = kStatusLoadFailed;
  } else {
    LoadRequest req;
    req.request = request;
    req.load_segment = load_segment;
    req.arena_end = arena_end;
    req.progress = progress;
    req.host.ds = ds;
    req.host.ss = ds;
    req.host.sp = kStackTop;
    result = LoadOverlay(loader, m, req);
  }
  // Reached on the failure path as well, even when the loader was not initialized.
  UnloadOverlay(loader);
  // Replaces whatever message came back, and has to precede the hints and the printing.
  if (result.status == kStatusStopped) result.message = std::string(kCtrlBreakMessage);
  if (result.message)
    for (const Hint& h : kHints)
      if (h.status == result.status) *result.message += h.text;
  uint8_t code = ExitCodeForStatus(result.status);
  if (cl.silent) return code;

  if (box_drawn) {
    // The row just below the frame: bar_row is top + 3 and the last frame row top + 6.
    SetCursor(bar_row + 4, 0);
    Regs shape = Video(0x01);
    shape.cx = saved_shape;
    Int10(shape);
  }
  if (result.message) {
    Print("\r\n");
    for (const std::string& line : WrapMessage(*result.message)) Print(line + "\r\n");
  }
  Print("\r\n");
  if (cl.timing) {
    uint32_t now = mem.Read32(FarPtr{0x0040, 0x006C});
    // The BIOS tick count restarts at midnight after 1800B0h ticks. A start at 1800A0h and an end
    // at 10h give 32 ticks. This covers one midnight.
    uint32_t ticks = now >= start_tick ? now - start_tick : now + 0x1800B0 - start_tick;
    // At 18.2 ticks a second, 182 ticks are 1000 hundredths, shown as "10.00".
    Print(ElapsedField(static_cast<uint32_t>(uint64_t{ticks} * 1000 / 182)) + " seconds\r\n\n");
  }
  return code;
}

}  // namespace

platform::dos::ProgramInfo PrtconvProgram() {
  return {"PRTCONV.EXE", kImageParagraphs, [](Process& p) -> uint16_t {
            // The INT 23h thunk and the progress callback hold this object's address, so it has to
            // stay in place and outlive Run, here through the exit call too.
            auto run = std::make_unique<Prtconv>(p);
            uint8_t code = static_cast<uint8_t>(run->Run());
            Regs r;
            r.ax = static_cast<uint16_t>(0x4C00 | code);
            p.machine().Int(0x21, r);
            return code;
          }};
}

}  // namespace convert
