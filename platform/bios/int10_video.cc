// INT 10h: the video BIOS. Text output works on video memory and the BIOS data area, which
// stay the truth: a program that writes video RAM directly or patches 0040:0049 sees the
// BIOS follow it.
#include <algorithm>

#include "platform/bios/private/wait.h"
#include "platform/bios/video.h"
#include "platform/machine/bda.h"

namespace platform {

// Answers INT 10h calls by switching on AH in Int10, which serves the short functions in place and
// hands mode setting, scrolling, teletype, palette, font and state calls to their own methods.
// Layout and CellLinear read the mode, columns and page size afresh on each call, so SetMode and
// SetRows change the text geometry just by writing those fields. The palette, DAC and register
// arrays live in the object, and palette_ and attr_ are updated together. Install comes before any
// service call: it writes the tables and the save pointer that later calls follow, then sets the
// first mode.
struct Video::ModeInfo {
  uint8_t mode;
  bool text;
  uint16_t segment;
  uint8_t columns;
  // Distance in bytes from one display page to the next; SetMode copies it to the BIOS data area,
  // where function 05h and CellLinear multiply it by the page number.
  uint16_t page_size;
  uint8_t mode_control;  // CGA port 3D8h / MDA port 3B8h
  Adapter needs;         // the least adapter that has the mode
  // False for modes 11h and 13h although they also sit at A000h, so SetMode clears those through
  // ordinary memory and not through planes_.
  bool planar;
  bool mono;
};

namespace {
using A = Adapter;
constexpr uint16_t kRegenBytes = 0x8000;
constexpr uint32_t kTextWindow = 0xB0000;
constexpr uint16_t kFontTable = 0xA000;  // in the ROM segment (blank glyphs)
constexpr uint16_t kFunctionalityTable = 0xF100;
constexpr uint16_t kBlank = 0x0720;
constexpr uint32_t kBeepDivisor = 1331;  // 896 Hz
// 31/64 of a second, about 484 ms.
constexpr VirtualTime kBeepTime = 31 * kSecond / 64;
// Entries 0 to 15 belong to attribute registers 0 to 15. The seventeenth is the border colour,
// which goes to register 11h, not 10h.
constexpr uint8_t kDefaultPalette[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                         0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};

// Section sizes for function 1Ch in units of kBlock bytes. The DAC section holds 2 index bytes and
// 768 colour bytes, 770 in all; 12 blocks give only 768, so it takes 13. Enlarging a section in
// StateCall means checking its count here.
constexpr uint8_t kHardwareBlocks = 2, kBdaBlocks = 2, kDacBlocks = 13;
constexpr uint16_t kBlock = 64;

FarPtr At(uint16_t off) { return FarPtr{bda::kSegment, off}; }
}  // namespace

// clang-format off
static constexpr Video::ModeInfo kModes[] = {
    {0x00, true,  0xB800, 40, 0x0800, 0x2C, A::kCga, false, false},
    {0x01, true,  0xB800, 40, 0x0800, 0x28, A::kCga, false, false},
    {0x02, true,  0xB800, 80, 0x1000, 0x2D, A::kCga, false, false},
    {0x03, true,  0xB800, 80, 0x1000, 0x29, A::kCga, false, false},
    {0x04, false, 0xB800, 40, 0x4000, 0x2A, A::kCga, false, false},
    {0x05, false, 0xB800, 40, 0x4000, 0x2E, A::kCga, false, false},
    {0x06, false, 0xB800, 80, 0x4000, 0x1E, A::kCga, false, false},
    {0x07, true,  0xB000, 80, 0x1000, 0x29, A::kMda, false, true},
    {0x0D, false, 0xA000, 40, 0x2000, 0x29, A::kEga, true,  false},
    {0x0E, false, 0xA000, 80, 0x4000, 0x29, A::kEga, true,  false},
    {0x10, false, 0xA000, 80, 0x8000, 0x29, A::kEga, true,  false},
    {0x11, false, 0xA000, 80, 0xA000, 0x29, A::kVga, false, false},
    {0x12, false, 0xA000, 80, 0xA000, 0x29, A::kVga, true,  false},
    {0x13, false, 0xA000, 40, 0xFA00, 0x29, A::kVga, false, false},
    {kMode132x25, true, 0xB800, 132, 0x2000, 0x29, A::kVga, false, false},
};
// clang-format on

const Video::ModeInfo* Video::FindMode(uint8_t mode) {
  for (const ModeInfo& mi : kModes)
    if (mi.mode == mode) return &mi;
  // Null means the mode is not in the table. SetMode and SetRows then do nothing, while Layout
  // goes on as if it were a text mode.
  return nullptr;
}

// The monochrome cards get mode 7 and nothing else, and the other adapters get everything but mode
// 7. The last test compares enum values, so Adapter has to list the colour adapters from least to
// most capable.
bool Video::ModeAllowed(const ModeInfo& mi) const {
  Adapter a = config_.adapter;
  bool mono_card = a == Adapter::kMda || a == Adapter::kHercules;
  if (mono_card) return mi.mono;
  if (mi.mono) return false;
  return a >= mi.needs;
}

Video::Video(Machine& m, const VideoConfig& config) : m_(m), config_(config) {
  for (auto& p : planes_) p.assign(0x10000, 0);
  std::copy(std::begin(kDefaultPalette), std::end(kDefaultPalette), palette_.begin());
  for (int i = 0; i < 256; ++i) {
    uint8_t g = static_cast<uint8_t>(i < 64 ? i : 63);
    // A grey ramp: entry 10 gets 10 in all three components, and entries from 64 up stay at 63,
    // the highest 6-bit level.
    dac_[i * 3] = dac_[i * 3 + 1] = dac_[i * 3 + 2] = g;
  }
  seq_[2] = 0x0F;
}

Video::~Video() {
  if (planar_) {
    // Cleared before MapPlanes runs, as SetMode does when it leaves a planar mode.
    planar_ = false;
    MapPlanes();
  }
}

void Video::Install(FarPtr rom) {
  Memory& mem = m_.mem();
  save_table_ = rom;
  // The save pointer table: seven far pointers, the first to the parameter table behind it,
  // no dynamic save area until a program supplies one.
  mem.Fill(rom.Linear(), 0, 0x100);
  // Only the first pointer is filled in. The second, at offset 4, stays null from the fill above,
  // which makes SaveToDynamicArea return early until a program sets it.
  mem.WriteFar(rom, rom + 0x40);
  // Has to precede SetMode below, which follows this pointer through SaveToDynamicArea.
  if (IsEgaOrBetter()) mem.WriteFar(At(bda::kVideoSavePtr), rom);
  // The static functionality table of function 1Bh: modes 0-13h supported.
  FarPtr func{rom.seg, kFunctionalityTable};
  // One bit per mode, the lowest mode in the lowest bit: 0x0F in the third byte marks modes 10h to
  // 13h.
  const uint8_t modes[3] = {0xFF, 0xE0, 0x0F};
  mem.Write(func, modes);
  AttachPorts();
  bool mono_card = config_.adapter == Adapter::kMda || config_.adapter == Adapter::kHercules;
  uint8_t mode = mono_card ? 7 : config_.initial_mode;
  const ModeInfo* mi = FindMode(mode);
  // An initial mode that is unknown or beyond the adapter falls back to mode 3; SetMode would
  // ignore it and leave the data area without a mode.
  if (!mi || !ModeAllowed(*mi)) mode = 3;
  if (IsEgaOrBetter()) {
    // Written before SetMode, which reads this byte back and alters only bit 7.
    mem.Write8(At(bda::kEgaInfo), 0x60);
    mem.Write8(At(bda::kEgaSwitches), 0x09);
    mem.Write8(At(0x89), 0x11);  // VGA flags: 400 lines, default palette loading
  }
  SetMode(mode);
}

TextLayout Video::Layout() const {
  const Memory& mem = m_.mem();
  TextLayout t;
  // Bit 7 records a mode set that kept the screen contents and is not part of the mode number.
  t.mode = mem.Read8(At(bda::kVideoMode)) & 0x7F;
  const ModeInfo* mi = FindMode(t.mode);
  t.text = mi ? mi->text : true;
  t.segment = t.mode == 7 ? 0xB000 : 0xB800;
  t.start = mem.Read16(At(bda::kPageStart));
  t.columns = mem.Read16(At(bda::kColumns));
  // A zero column count would make the right edge, columns - 1, wrap around in Scroll.
  if (t.columns == 0) t.columns = 80;
  uint8_t rows = mem.Read8(At(bda::kRows));
  // The data area holds the number of rows minus one, so 24 means 25. Adapters below EGA, and a
  // stored zero, count as 25 rows.
  t.rows = IsEgaOrBetter() && rows ? rows + 1 : 25;
  return t;
}

// Text cells live in the 64 KB window B000h-BFFFh; an offset that runs past its end wraps
// inside the window and never reaches other memory.
uint32_t Video::CellLinear(uint8_t page, unsigned row, unsigned col, unsigned index) const {
  const Memory& mem = m_.mem();
  uint8_t mode = mem.Read8(At(bda::kVideoMode)) & 0x7F;
  unsigned cols = mem.Read16(At(bda::kColumns));
  // For page 1, row 2, column 5 in mode 3: 0x8000 + 0x1000 + (2 * 80 + 5) * 2 = 0x914A, which
  // gives linear address 0xB914A. The index argument counts cells on from there and may run over
  // row ends.
  unsigned off = (mode == 7 ? 0 : 0x8000) + page * mem.Read16(At(bda::kPageSize)) +
                 (row * cols + col + index) * 2;
  return kTextWindow + (off & 0xFFFF);
}

void Video::SetMode(uint8_t al) {
  uint8_t mode = al & 0x7F;
  // Bit 7 of AL asks to keep video memory. Everything else is still reset; only the clearing at
  // the end is skipped.
  bool keep = al & 0x80;
  const ModeInfo* mi = FindMode(mode);
  // A refused mode returns before the first write, so the current mode stays fully in force.
  if (!mi || !ModeAllowed(*mi)) return;
  Memory& mem = m_.mem();
  mem.Write8(At(bda::kVideoMode), static_cast<uint8_t>(mode | (keep ? 0x80 : 0)));
  if (IsEgaOrBetter()) {
    uint8_t info = mem.Read8(At(bda::kEgaInfo));
    mem.Write8(At(bda::kEgaInfo), static_cast<uint8_t>((info & 0x7F) | (keep ? 0x80 : 0)));
  }
  mem.Write16(At(bda::kColumns), mi->columns);
  mem.Write16(At(bda::kPageSize), mi->page_size);
  mem.Write16(At(bda::kPageStart), 0);
  for (int p = 0; p < 8; ++p) mem.Write16(At(uint16_t(bda::kCursorPos + 2 * p)), 0);
  mem.Write16(At(bda::kCursorShape), mi->mono ? 0x0B0C : 0x0607);
  mem.Write8(At(bda::kActivePage), 0);
  mem.Write16(At(bda::kCrtcPort), mi->mono ? 0x3B4 : 0x3D4);
  mem.Write8(At(bda::kModeControl), mi->mode_control);
  mem.Write8(At(bda::kPalette), mode == 6 ? 0x3F : 0x30);
  uint8_t height = config_.adapter == Adapter::kVga ? 16
                   : config_.adapter == Adapter::kCga ? 8 : 14;
  mem.Write8(At(bda::kRows), 24);
  mem.Write16(At(bda::kCharHeight), height);
  if (mi->mono) mono_mode_ = mi->mode_control;
  else cga_mode_ = mi->mode_control;
  // Takes the value written just above, so the colour register and its data area copy start out
  // equal; function 0Bh updates both as well.
  cga_colour_ = mem.Read8(At(bda::kPalette));
  if (IsEgaOrBetter()) {
    std::copy(std::begin(kDefaultPalette), std::end(kDefaultPalette), palette_.begin());
    for (int i = 0; i < 17; ++i) attr_[i < 16 ? i : 0x11] = palette_[i];
    seq_[2] = 0x0F;
    gc_[4] = 0;
    SaveToDynamicArea();
  }
  bool was_planar = planar_;
  planar_ = mi->planar && IsEgaOrBetter();
  // Called on entering, leaving or switching between planar modes, once planar_ has its new value
  // and before any memory is cleared.
  if (planar_ || was_planar) MapPlanes();
  if (keep) return;
  if (mi->text) {
    uint32_t base = uint32_t{mi->segment} << 4;
    // Colour text clears the whole 32 KB, which in mode 3 is eight pages of 1000h bytes;
    // monochrome has a single 4 KB page.
    uint32_t bytes = mi->mono ? 0x1000 : kRegenBytes;
    for (uint32_t i = 0; i < bytes; i += 2) mem.Write16(base + i, kBlank);
  } else if (mi->planar) {
    // Fills the plane arrays directly, so every plane is cleared in one go whatever the write
    // registers hold.
    for (auto& p : planes_) std::fill(p.begin(), p.end(), 0);
  } else {
    mem.Fill(uint32_t{mi->segment} << 4, 0, mi->segment == 0xA000 ? 0x10000 : 0x4000);
  }
}

void Video::SetRows(uint8_t font_height) {
  Memory& mem = m_.mem();
  const ModeInfo* mi = FindMode(mem.Read8(At(bda::kVideoMode)) & 0x7F);
  // A zero height, which function 11h can pass on from BH, has to stop here because the next lines
  // divide by it.
  if (!mi || !mi->text || !IsEgaOrBetter() || font_height == 0) return;
  unsigned scan_lines = config_.adapter == Adapter::kVga ? 400 : 350;
  // On VGA an 8-line font gives 400 / 8 = 50 rows, on EGA 350 / 8 = 43. Leftover scan lines are
  // dropped.
  unsigned rows = scan_lines / font_height;
  if (rows < 2 || rows > 60) return;
  unsigned bytes = rows * mi->columns * 2;
  mem.Write8(At(bda::kRows), static_cast<uint8_t>(rows - 1));
  mem.Write16(At(bda::kCharHeight), font_height);
  // Rounds the page up to a multiple of 4 KB: 50 rows of 80 columns take 8000 bytes and get a page
  // size of 2000h. Video memory and the cursor positions are left alone.
  mem.Write16(At(bda::kPageSize), static_cast<uint16_t>((bytes + 0xFFF) & ~0xFFFu));
}

void Video::Scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                   uint8_t bottom, uint8_t right) {
  Memory& mem = m_.mem();
  TextLayout t = Layout();
  if (!t.text) return;
  // Callers often pass corners beyond the screen to mean all of it, so the bottom and right edges
  // are clipped. A top or left edge that is still past them makes the call do nothing.
  bottom = std::min<uint8_t>(bottom, static_cast<uint8_t>(t.rows - 1));
  right = std::min<uint8_t>(right, static_cast<uint8_t>(t.columns - 1));
  if (top > bottom || left > right) return;
  unsigned height = bottom - top + 1u, width = right - left + 1u;
  // Zero lines, or more than the window has, blanks the whole window: with lines equal to height
  // no row has a source left inside it.
  if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
  uint8_t page = mem.Read8(At(bda::kActivePage));
  auto cell = [&](unsigned row, unsigned col) { return CellLinear(page, row, col); };
  // Works from the edge the text moves towards, so each source row is read before it is
  // overwritten. Scrolling rows 0 to 24 up by one copies row 1 to row 0 first and ends by blanking
  // row 24. Rows are moved one at a time because the window may be narrower than the screen.
  for (unsigned i = 0; i < height; ++i) {
    unsigned row = up ? top + i : bottom - i;
    unsigned from = up ? row + lines : row - lines;
    bool blank = up ? from > bottom : (row < top + lines);
    if (!blank) {
      mem.Move(cell(row, left), cell(from, left), width * 2);
    } else {
      for (unsigned c = 0; c < width; ++c)
        mem.Write16(cell(row, left + c), static_cast<uint16_t>(attr << 8 | ' '));
    }
  }
}

void Video::Beep() {
  // Programs timer channel 2 for a square wave with the divisor sent low byte first, which fixes
  // the order of the next two writes.
  m_.Out8(0x43, 0xB6);
  m_.Out8(0x42, static_cast<uint8_t>(kBeepDivisor));
  m_.Out8(0x42, static_cast<uint8_t>(kBeepDivisor >> 8));
  uint8_t p61 = m_.In8(0x61);
  m_.Out8(0x61, static_cast<uint8_t>(p61 | 0x03));
  WaitFor(m_, kBeepTime);
  // Puts back the other bits of port 61h as they were and turns the speaker off, even if it was on
  // before the call.
  m_.Out8(0x61, static_cast<uint8_t>(p61 & ~0x03));
}

void Video::Teletype(uint8_t ch) {
  Memory& mem = m_.mem();
  TextLayout t = Layout();
  uint8_t page = mem.Read8(At(bda::kActivePage));
  // The mask keeps a patched page number within the eight cursor slots.
  FarPtr pos_at = At(static_cast<uint16_t>(bda::kCursorPos + 2 * (page & 7)));
  uint16_t pos = mem.Read16(pos_at);
  unsigned row = pos >> 8, col = pos & 0xFF;
  switch (ch) {
    case 0x07:
      Beep();
      return;
    case 0x08:
      // Backspace only moves the cursor: it erases nothing and does not go back to the previous
      // row.
      if (col > 0) --col;
      break;
    case 0x0D:
      col = 0;
      break;
    case 0x0A:
      ++row;
      break;
    default:
      // Writes the character byte alone, so the cell keeps its attribute. A cursor placed off the
      // screen writes nothing but still advances below.
      if (t.text && row < t.rows && col < t.columns)
        mem.Write8(CellLinear(page, row, col), ch);
      if (++col >= t.columns) {
        col = 0;
        ++row;
      }
      break;
  }
  // Covers both a line feed on the last row and a wrap out of it. In 80x25, a character at row 24,
  // column 79 moves the cursor to row 25, column 0; it is then set back to row 24 and the screen
  // scrolls by one line.
  if (row >= t.rows) {
    row = t.rows - 1u;
    uint8_t attr = 0x07;
    // The new line takes the attribute found at the cursor, which has to be read before Scroll
    // moves that cell. In graphics modes Scroll returns at once and the default goes unused.
    if (t.text)
      attr = mem.Read8(CellLinear(page, row, col) + 1);
    Scroll(true, 1, attr, 0, 0, static_cast<uint8_t>(t.rows - 1),
           static_cast<uint8_t>(t.columns - 1));
  }
  mem.Write16(pos_at, static_cast<uint16_t>(row << 8 | col));
}

void Video::SaveToDynamicArea() {
  Memory& mem = m_.mem();
  // Follows the pointer from the data area each time, so a program that installs its own table is
  // picked up at the next palette change. A null at either level means there is nowhere to save.
  FarPtr table = mem.ReadFar(At(bda::kVideoSavePtr));
  if (table.IsNull()) return;
  FarPtr dyn = mem.ReadFar(table + 4);
  if (dyn.IsNull()) return;
  mem.Write(dyn, palette_);
}

void Video::PaletteCall(Regs& r) {
  if (!IsEgaOrBetter()) return;
  Memory& mem = m_.mem();
  bool vga = config_.adapter == Adapter::kVga;
  switch (r.al()) {
    case 0x00:
      // A register number of 16 or more changes nothing, though the save area is still refreshed.
      if (r.bl() < 16) {
        palette_[r.bl()] = r.bh();
        attr_[r.bl()] = r.bh();
      }
      SaveToDynamicArea();
      return;
    case 0x01:
      palette_[16] = attr_[0x11] = r.bh();
      SaveToDynamicArea();
      return;
    case 0x02:
      mem.Read(FarPtr{r.es, r.dx}, palette_);
      for (int i = 0; i < 17; ++i) attr_[i < 16 ? i : 0x11] = palette_[i];
      SaveToDynamicArea();
      return;
    case 0x03:
      return;
    case 0x07:
      if (vga && r.bl() < 16) r.set_bh(palette_[r.bl()]);
      return;
    case 0x08:
      if (vga) r.set_bh(palette_[16]);
      return;
    case 0x09:
      if (vga) mem.Write(FarPtr{r.es, r.dx}, palette_);
      return;
    case 0x10:
      if (vga) {
        uint8_t* d = &dac_[(r.bx & 0xFF) * 3];
        // DAC components have 6 bits, so the upper two are dropped.
        d[0] = r.dh() & 0x3F;
        d[1] = r.ch() & 0x3F;
        d[2] = r.cl() & 0x3F;
      }
      return;
    case 0x12:
    case 0x17: {
      if (!vga) return;
      // Clips the block at the end of the DAC: first 250 with a count of 100 transfers 6 entries.
      unsigned first = r.bx & 0xFF, count = std::min<unsigned>(r.cx, 256 - first);
      std::span<uint8_t> block(&dac_[first * 3], count * 3);
      if (r.al() == 0x12) mem.Read(FarPtr{r.es, r.dx}, block);
      else mem.Write(FarPtr{r.es, r.dx}, block);
      return;
    }
    case 0x15:
      if (vga) {
        const uint8_t* d = &dac_[(r.bx & 0xFF) * 3];
        r.set_dh(d[0]);
        r.set_ch(d[1]);
        r.set_cl(d[2]);
      }
      return;
    default:
      return;
  }
}

void Video::FontCall(Regs& r) {
  if (!IsEgaOrBetter()) return;
  Memory& mem = m_.mem();
  bool vga = config_.adapter == Adapter::kVga;
  switch (r.al()) {
    case 0x01: case 0x11: SetRows(14); return;
    case 0x02: case 0x12: SetRows(8); return;
    case 0x04: case 0x14: if (vga) SetRows(16); return;
    case 0x00: case 0x10: SetRows(r.bh()); return;
    case 0x30:
      r.cx = mem.Read16(At(bda::kCharHeight));
      r.set_dl(mem.Read8(At(bda::kRows)));
      // ES:BP points at the glyph table in the ROM segment given to Install; the same address is
      // returned whatever BH asks for.
      r.es = save_table_.seg;
      r.bp = kFontTable;
      return;
    default:
      return;
  }
}

void Video::FunctionalityInfo(Regs& r) {
  Memory& mem = m_.mem();
  uint8_t b[64] = {};
  auto put16 = [&](int off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0, kFunctionalityTable);
  put16(2, save_table_.seg);
  b[4] = mem.Read8(At(bda::kVideoMode));
  put16(5, mem.Read16(At(bda::kColumns)));
  put16(7, mem.Read16(At(bda::kPageSize)));
  put16(9, mem.Read16(At(bda::kPageStart)));
  for (int i = 0; i < 16; ++i) b[0x0B + i] = mem.Read8(At(uint16_t(bda::kCursorPos + i)));
  put16(0x1B, mem.Read16(At(bda::kCursorShape)));
  b[0x1D] = mem.Read8(At(bda::kActivePage));
  put16(0x1E, mem.Read16(At(bda::kCrtcPort)));
  b[0x20] = mem.Read8(At(bda::kModeControl));
  b[0x21] = mem.Read8(At(bda::kPalette));
  // Callers get the true row count, while the data area stores one less.
  b[0x22] = static_cast<uint8_t>(mem.Read8(At(bda::kRows)) + 1);
  put16(0x23, mem.Read16(At(bda::kCharHeight)));
  b[0x25] = 0x08;  // VGA with colour display
  put16(0x27, 16);
  b[0x29] = 8;
  b[0x2A] = 2;  // 400 scan lines
  mem.Write(FarPtr{r.es, r.di}, b);
  // AL equal to the function number tells the caller that the call is supported.
  r.set_al(0x1B);
}

// Function 1Ch: our own layout, opaque to callers: the hardware registers, the BIOS video
// fields and the DAC, each section present when its CX bit is.
void Video::StateCall(Regs& r) {
  if (config_.adapter != Adapter::kVga) return;
  Memory& mem = m_.mem();
  uint16_t what = r.cx & 7;
  if (r.al() == 0x00) {
    // Reports the size in 64-byte blocks: with all three bits set, 2 + 2 + 13 = 17 blocks, or 1088
    // bytes.
    r.bx = static_cast<uint16_t>(((what & 1) ? kHardwareBlocks : 0) +
                                 ((what & 2) ? kBdaBlocks : 0) + ((what & 4) ? kDacBlocks : 0));
    r.set_al(0x1C);
    return;
  }
  if (r.al() != 0x01 && r.al() != 0x02) return;
  bool save = r.al() == 0x01;
  FarPtr p{r.es, r.bx};
  // One routine serves both directions and advances p, so saving and restoring walk the same
  // layout. Reordering the xfer calls changes the format of the buffer.
  auto xfer = [&](std::span<uint8_t> bytes) {
    if (save) mem.Write(p, bytes);
    else mem.Read(p, bytes);
    p = p + static_cast<uint16_t>(bytes.size());
  };
  if (what & 1) {
    FarPtr start = p;
    uint8_t idx[4] = {seq_index_, gc_index_, attr_index_, misc_};
    xfer(idx);
    xfer(seq_);
    xfer(gc_);
    xfer(attr_);
    xfer(std::span<uint8_t>(crtc_.data(), 25));
    // Skips to the fixed end of the section, so the next one starts at the same offset however
    // many bytes were used here.
    p = start + kHardwareBlocks * kBlock;
    if (!save) {
      // palette_ repeats part of attr_, so it is rebuilt after a restore; otherwise the palette
      // read functions would return the old colours.
      for (int i = 0; i < 16; ++i) palette_[i] = attr_[i];
      palette_[16] = attr_[0x11];
      MapPlanes();
    }
  }
  if (what & 2) {
    FarPtr start = p;
    uint8_t fields[0x67 - 0x49];
    uint8_t ega[0x8A - 0x84];
    // The local arrays are filled from the data area before xfer when saving, and written back to
    // it after xfer when restoring.
    if (save) {
      mem.Read(At(0x49), fields);
      mem.Read(At(0x84), ega);
    }
    xfer(fields);
    xfer(ega);
    if (!save) {
      mem.Write(At(0x49), fields);
      mem.Write(At(0x84), ega);
    }
    p = start + kBdaBlocks * kBlock;
  }
  if (what & 4) {
    uint8_t idx[2] = {dac_read_, dac_write_};
    xfer(idx);
    xfer(dac_);
    if (!save) {
      dac_read_ = idx[0];
      dac_write_ = idx[1];
    }
  }
  r.set_al(0x1C);
}

FarPtr Video::ShadowBuffer() const {
  // A configured segment wins. Otherwise the buffer is the text window the current mode leaves
  // free, so its address can change with the mode.
  if (config_.shadow_segment) return FarPtr{config_.shadow_segment, 0};
  // The unused one of the two text windows.
  return FarPtr{uint16_t(Layout().mode == 7 ? 0xB800 : 0xB000), 0};
}

void Video::Int10(Regs& r) {
  Memory& mem = m_.mem();
  uint8_t page = r.bh() & 7;
  switch (r.ah()) {
    case 0x00:
      SetMode(r.al());
      return;
    case 0x01:
      mem.Write16(At(bda::kCursorShape), r.cx);
      return;
    case 0x02:
      mem.Write16(At(uint16_t(bda::kCursorPos + 2 * page)), r.dx);
      return;
    case 0x03:
      r.dx = mem.Read16(At(uint16_t(bda::kCursorPos + 2 * page)));
      r.cx = mem.Read16(At(bda::kCursorShape));
      return;
    case 0x04:
      r.set_ah(0);  // no light pen
      return;
    case 0x05: {
      uint8_t p = r.al() & 7;
      mem.Write8(At(bda::kActivePage), p);
      // Page 2 in mode 3 starts at 2 * 1000h = 2000h. The cursor of each page is kept in its own
      // slot and is not touched.
      mem.Write16(At(bda::kPageStart),
                  static_cast<uint16_t>(p * mem.Read16(At(bda::kPageSize))));
      return;
    }
    case 0x06:
    case 0x07:
      Scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
      return;
    case 0x08:
    case 0x09:
    case 0x0A: {
      // In graphics modes the call returns with the registers unchanged and writes nothing.
      if (!Layout().text) return;
      uint16_t pos = mem.Read16(At(uint16_t(bda::kCursorPos + 2 * page)));
      unsigned row = pos >> 8, col = pos & 0xFF;
      if (r.ah() == 0x08) {
        // A cell stores the character first and the attribute second, so the word read puts them
        // in AL and AH.
        r.ax = mem.Read16(CellLinear(page, row, col));
        return;
      }
      // Repeated writes run on through the following rows, as far as the count says.
      for (unsigned i = 0; i < r.cx; ++i) {
        uint32_t cell = CellLinear(page, row, col, i);
        mem.Write8(cell, r.al());
        if (r.ah() == 0x09) mem.Write8(cell + 1, r.bl());
      }
      return;
    }
    case 0x0B: {
      uint8_t pal = mem.Read8(At(bda::kPalette));
      // BH = 0 replaces the low five bits and BH = 1 only bit 5: from 0x30, palette 0 gives 0x10.
      if (r.bh() == 0) pal = static_cast<uint8_t>((pal & 0xE0) | (r.bl() & 0x1F));
      else if (r.bh() == 1) pal = static_cast<uint8_t>((pal & 0xDF) | ((r.bl() & 1) << 5));
      else return;
      mem.Write8(At(bda::kPalette), pal);
      cga_colour_ = pal;
      return;
    }
    case 0x0E:
      Teletype(r.al());
      return;
    case 0x0F:
      r.set_al(mem.Read8(At(bda::kVideoMode)));
      r.set_ah(static_cast<uint8_t>(mem.Read16(At(bda::kColumns))));
      r.set_bh(mem.Read8(At(bda::kActivePage)));
      return;
    case 0x10:
      PaletteCall(r);
      return;
    case 0x11:
      FontCall(r);
      return;
    case 0x12:
      if (r.bl() == 0x10 && IsEgaOrBetter()) {
        r.set_bh(0);     // colour
        r.set_bl(3);     // 256 KB
        r.set_ch(0);
        r.set_cl(0x09);  // switch settings
      }
      return;
    case 0x1A:
      if (r.al() == 0x00 && config_.adapter == Adapter::kVga) {
        r.set_al(0x1A);
        r.bx = 0x0008;
      }
      return;
    case 0x1B:
      if (config_.adapter == Adapter::kVga && r.bx == 0) FunctionalityInfo(r);
      return;
    case 0x1C:
      StateCall(r);
      return;
    case 0xFE:
      // Without a multitasker ES:DI stays as the caller set it, so the program goes on using its
      // own screen address.
      if (config_.multitasker) {
        FarPtr s = ShadowBuffer();
        r.es = s.seg;
        r.di = s.off;
      }
      return;
    case 0xFF: {
      // Logged even without a multitasker, when nothing is copied.
      shadow_log_.push_back({FarPtr{r.es, r.di}, r.cx});
      if (!config_.multitasker) return;
      TextLayout t = Layout();
      uint32_t screen = (uint32_t{t.segment} << 4) + t.start;
      uint32_t from = FarPtr{r.es, r.di}.Linear();
      // The distance into the shadow buffer is also the distance into the visible page. In
      // 80-column text, DI = 00A0h with CX = 80 copies 160 bytes to the second row.
      uint32_t offset = r.di - ShadowBuffer().off;
      mem.Move(screen + offset, from, uint32_t{r.cx} * 2);
      return;
    }
    default:
      return;
  }
}

}  // namespace platform
