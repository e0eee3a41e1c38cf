// VIEWER.EXE: the outside image viewer's stand-in (see outside.h).
#include <algorithm>
#include <cctype>
#include <map>

#include "platform/outside/outside.h"
#include "platform/outside/private/dos_calls.h"

namespace platform::outside {

namespace {

constexpr uint16_t kImageParagraphs = 0x100;
// Offsets of the buffers in the program's own image segment. The path has 80h bytes, room for 127
// characters and the closing null. The transfer buffer runs from 800h to 1000h, just the end of
// the 100h paragraphs of kImageParagraphs, so kIoBytes cannot grow unless that does too.
constexpr uint16_t kPath = 0x400, kTail = 0x480, kExecBlock = 0x500, kIo = 0x800;
constexpr uint16_t kIoBytes = 0x800;
constexpr size_t kLargestFile = 4u << 20;
constexpr uint32_t kDcxMagic = 0x3ADE68B1u;
constexpr int kMaxPages = 1024;
constexpr uint8_t kScanPgUp = 0x49, kScanPgDn = 0x51, kEsc = 0x1B;
constexpr uint16_t kHandOverPath = 129, kHandOverReceived = 134;
constexpr uint8_t kMultiplex = 0xCB, kReceiveKind = 1;
// Code page 437 blocks: both halves, upper half, lower half.
constexpr uint8_t kFull = 0xDB, kUpper = 0xDF, kLower = 0xDC;

// Keyed by the machine's address, so several machines in one process keep separate lists. A
// std::map leaves its elements in place when others are added, which lets ViewerHistory hand out a
// reference.
std::map<const Machine*, std::vector<ViewedImage>>& History() {
  static std::map<const Machine*, std::vector<ViewedImage>> all;
  return all;
}

// A page as ink dots: one byte a dot, 1 for ink.
struct InkPage {
  int width = 0, height = 0;
  // Row by row without padding: dot (x, y) is at y * width + x.
  std::vector<uint8_t> ink;
};

// Low byte first, as PCX and DCX store words: B1h 68h reads as 68B1h. Past the end of the file it
// gives 0, so a header or page table cut short reads as zeros instead of running off the vector.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | uint32_t{U16(b, at + 2)} << 16; }

// One PCX page from `at`; false when its header is not a picture. A page that stops short
// shows what it has.
bool DecodePage(const std::vector<uint8_t>& file, size_t at, InkPage& out) {
  // The length test has to come first: the header bytes are indexed directly after it. Byte 0 must
  // be the PCX mark 10 and byte 2 must be 1, run-length coding.
  if (at + 128 > file.size() || file[at] != 10 || file[at + 2] != 1) return false;
  int bits = std::max<int>(file[at + 3], 1), planes = std::max<int>(file[at + 65], 1);
  // The header gives the first and last dot of each axis, both inclusive, hence the + 1: columns 0
  // to 1727 make a width of 1728.
  int w = U16(file, at + 8) - U16(file, at + 4) + 1, h = U16(file, at + 10) - U16(file, at + 6) + 1;
  size_t line = U16(file, at + 66);
  // The dot buffer is sized from the header before any picture data is read, so the two limits
  // bound what a damaged header can ask for.
  if (w <= 0 || h <= 0 || line == 0 || w > 20000 || h > 20000) return false;
  out.width = w;
  out.height = h;
  // Starts as paper, so rows that a short file does not reach stay blank.
  out.ink.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // The planes of a scan line follow one another in the file and are decoded together; the dots
  // are then taken from the first `line` bytes.
  std::vector<uint8_t> row(line * static_cast<size_t>(planes));
  size_t p = at + 128, filled = 0;
  // The run's value and the rest of its count live outside the row loop, so a run that crosses the
  // end of a scan line goes on in the next one.
  uint8_t value = 0;
  int count = 0;
  for (int y = 0; y < h; ++y) {
    for (filled = 0; filled < row.size();) {
      if (count == 0) {
        if (p >= file.size()) return true;
        uint8_t c = file[p++];
        // C5h 00h stands for five bytes of 00h. C0h itself is taken as a plain byte, which keeps a
        // run's count at 1 or more; a count of 0 would drop below zero at the decrement and no
        // further byte would be fetched.
        if (c > 0xC0 && p < file.size()) {
          count = c & 0x3F;
          value = file[p++];
        } else {
          count = 1;
          value = c;
        }
      }
      row[filled++] = value;
      --count;
    }
    for (int x = 0; x < w; ++x) {
      size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
      if (bit / 8 >= line) break;
      // The leftmost dot is in the highest bits. With 1 bit a dot, x = 10 is in byte 1, shifted
      // right by 8 - 1 - 2 = 5; with 4 bits, x = 3 starts at bit 12, so byte 1 is shifted by 0 and
      // masked with 0Fh.
      unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      // A fax dot is white when set; a dot of colour is ink when its number is 0.
      out.ink[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = v == 0;
    }
  }
  return true;
}

// One run of the viewer, working through DOS and BIOS interrupts and direct writes to video
// memory. ReadName, Open, Exists and StartFax share the buffer at kPath, so each writes its path
// there just before its call and none may count on what an earlier one left.
struct Viewer {
  Machine& m;
  dos::Process& p;
  int columns = 80, rows = 25;
  uint16_t video = 0xB800;

  Viewer(Machine& machine, dos::Process& process) : m(machine), p(process) {}

  // Takes the size and segment of the text screen from the BIOS. View asks again for every file,
  // since FAX has run in between. The byte at 40h:84h holds the last row's number: 49 gives 50
  // rows, while a value below 24 falls back to 25.
  void Screen() {
    Regs r;
    r.ax = 0x0F00;
    m.Int(0x10, r);
    columns = std::max<int>(r.ah(), 40);
    video = r.al() == 7 ? 0xB000 : 0xB800;
    uint8_t last = m.mem().Read8(FarPtr{0x40, 0x84});
    rows = last >= 24 ? last + 1 : 25;
  }
  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 0 || row >= rows || col < 0 || col >= columns) return;
    // A cell is a character byte and an attribute byte: on 80 columns, row 1, column 0 is at
    // offset 160.
    FarPtr cell{video, static_cast<uint16_t>((row * columns + col) * 2)};
    m.mem().Write8(cell, ch);
    m.mem().Write8(cell + 1, attr);
  }
  void Text(int row, const std::string& text, uint8_t attr) {
    // Covers the whole row, with blanks after the text, so a shorter line wipes a longer one; text
    // beyond the last column is cut.
    for (int c = 0; c < columns; ++c)
      Put(row, c, c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(c)]) : ' ', attr);
  }
  void Clear() {
    for (int r = 0; r < rows; ++r) Text(r, "", 0x07);
  }

  // The page scaled into the rows between the title and the key line, two dots a cell.
  void Show(const InkPage& page) {
    // One scale serves both axes, and it stays at 1 or more so that small pages are not enlarged.
    // A page of 1728 by 2200 dots on 80 by 25 has 23 rows, 46 half cells down: the scale is 2200 /
    // 46 = 47.8, the page takes 37 columns and starts at column 21.
    int area_rows = rows - 2, dots_down = 2 * area_rows;
    double scale = std::max({1.0, static_cast<double>(page.width) / columns,
                             static_cast<double>(page.height) / dots_down});
    int used = std::min(columns, static_cast<int>(page.width / scale + 0.999));
    int left = (columns - used) / 2;
    auto inked = [&](int cx, int cy) {
      int x0 = static_cast<int>(cx * scale), x1 = std::min(page.width, static_cast<int>((cx + 1) * scale));
      int y0 = static_cast<int>(cy * scale), y1 = std::min(page.height, static_cast<int>((cy + 1) * scale));
      int ink = 0, all = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all) ink += page.ink[static_cast<size_t>(y) * static_cast<size_t>(page.width) + static_cast<size_t>(x)];
      // A sixteenth of the dots is enough to darken a half cell, so thin strokes survive the
      // scaling: 48 by 48 dots need 144 of ink. A half cell beyond the page's edge covers no dots
      // and counts as paper.
      return all > 0 && ink * 16 >= all;
    };
    for (int r = 0; r < area_rows; ++r)
      for (int c = 0; c < columns; ++c) {
        uint8_t ch = ' ';
        if (c >= left && c < left + used) {
          bool top = inked(c - left, 2 * r), bottom = inked(c - left, 2 * r + 1);
          ch = top && bottom ? kFull : top ? kUpper : bottom ? kLower : ' ';
        }
        // Paper is white: ink shows dark on it.
        Put(r + 1, c, c >= left && c < left + used ? ch : ' ', c >= left && c < left + used ? 0xF0 : 0x07);
      }
  }

  // AX as an int, so that each 16-bit result, FFFFh included, stays distinct from the -1 of a call
  // that failed with carry set.
  int DosCall(Regs& r) {
    m.Int(0x21, r);
    return r.cf() ? -1 : r.ax;
  }
  std::string ReadName() {
    m.mem().WriteString(FarPtr{p.image_segment(), kPath}, "VFNAME.TMP");
    Regs r;
    r.ax = 0x3D00;
    r.ds = p.image_segment();
    r.dx = kPath;
    int h = DosCall(r);
    // An empty name stands for a missing file as well as an empty one; ViewerMain ends the program
    // on it.
    if (h < 0) return {};
    std::vector<uint8_t> bytes = ReadAll(static_cast<uint16_t>(h), 127);
    std::string name;
    for (uint8_t b : bytes) {
      if (b == 0) break;
      name.push_back(static_cast<char>(b));
    }
    return name;
  }
  // Reads up to `limit` bytes and closes the handle, so the caller must not use it again. A read
  // error ends the data like the end of the file does. Whole buffers are read, so the last one can
  // overshoot: a limit of 127 may fetch 2048 bytes, and the surplus is cut off.
  std::vector<uint8_t> ReadAll(uint16_t handle, size_t limit) {
    std::vector<uint8_t> out;
    while (out.size() < limit) {
      Regs r;
      r.ax = 0x3F00;
      r.bx = handle;
      r.cx = kIoBytes;
      r.ds = p.image_segment();
      r.dx = kIo;
      int n = DosCall(r);
      if (n <= 0) break;
      std::vector<uint8_t> piece(static_cast<size_t>(n));
      m.mem().Read(FarPtr{p.image_segment(), kIo}, piece);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    Regs c;
    c.ax = 0x3E00;
    c.bx = handle;
    m.Int(0x21, c);
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  // The handle of the named file: a path, or a received file through the manager.
  int Open(const std::string& name, bool& received) {
    size_t bar = name.find('_');
    // "5_12" is number 12 under handle 5, while "_3", "5_" and "1_2_3" are taken as paths. Eleven
    // characters hold two five-digit numbers and the bar, and leave at most nine digits a side,
    // too few to overflow std::stoul, which would throw.
    received = bar != std::string::npos && bar > 0 && bar + 1 < name.size() &&
               std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '_'; }) &&
               name.find('_', bar + 1) == std::string::npos && name.size() <= 11;
    if (received) {
      Regs r;
      r.ax = static_cast<uint16_t>(kMultiplex << 8 | 0x07);
      r.set_dl(kReceiveKind);
      r.bx = static_cast<uint16_t>(std::stoul(name.substr(0, bar)));
      r.cx = static_cast<uint16_t>(std::stoul(name.substr(bar + 1)));
      m.Int(0x2F, r);
      // AX = 0 means success, with an open DOS file handle in BX that ReadAll reads and closes
      // like that of a path.
      return r.ax == 0 ? r.bx : -1;
    }
    m.mem().WriteString(FarPtr{p.image_segment(), kPath}, name.substr(0, 127));
    Regs r;
    r.ax = 0x3D00;
    r.ds = p.image_segment();
    r.dx = kPath;
    return DosCall(r);
  }

  void View(ViewedImage& seen) {
    std::vector<uint8_t> file;
    int h = Open(seen.name, seen.received);
    if (h >= 0) file = ReadAll(static_cast<uint16_t>(h), kLargestFile);
    std::vector<size_t> pages;
    // A DCX file has 4-byte page offsets from byte 4 on, ended by a zero: entry 2 is in bytes 12
    // to 15. Any other file that is not empty is tried as a single PCX page at offset 0.
    if (file.size() >= 8 && U32(file, 0) == kDcxMagic) {
      for (int i = 0; i < kMaxPages; ++i) {
        uint32_t at = U32(file, 4 + 4 * static_cast<size_t>(i));
        // An entry that is cut by the end of the file may still read as nonzero from its low word,
        // so its four bytes are checked as well.
        if (at == 0 || 4 + 4 * static_cast<size_t>(i) + 4 > file.size()) break;
        pages.push_back(at);
      }
    } else if (!file.empty()) {
      pages.push_back(0);
    }
    std::vector<InkPage> decoded(pages.size());
    // The list ends at the first page that does not decode, so the pages left are numbered without
    // gaps. If that is page 0, the user sees the "is not a picture" text.
    for (size_t i = 0; i < pages.size(); ++i)
      if (!DecodePage(file, pages[i], decoded[i])) {
        pages.resize(i);
        break;
      }
    seen.pages = static_cast<int>(pages.size());
    Screen();
    Clear();
    std::vector<bool> shown(pages.size(), false);
    int page = 0;
    for (;;) {
      if (pages.empty()) {
        Text(0, " VIEWER  " + seen.name, 0x70);
        Text(rows / 2, "  " + seen.name + (h < 0 ? " could not be opened." : " is not a picture."), 0x07);
      } else {
        shown[static_cast<size_t>(page)] = true;
        Text(0, " VIEWER  " + seen.name + "  page " + std::to_string(page + 1) + " of " +
                    std::to_string(pages.size()), 0x70);
        Show(decoded[static_cast<size_t>(page)]);
      }
      Text(rows - 1, " PgUp/PgDn: turn the page    Esc: back to FAX", 0x70);
      Regs k;
      k.ax = 0x0000;
      m.Int(0x16, k);
      // Esc is known by its character in AL, the page keys by their scan code in AH, as they have
      // no character of their own. With no pages both page tests fail, `page` stays 0 and Esc
      // alone leaves the loop.
      if (k.al() == kEsc) break;
      if (k.ah() == kScanPgDn && page + 1 < static_cast<int>(pages.size())) ++page;
      if (k.ah() == kScanPgUp && page > 0) --page;
    }
    seen.pages_shown = static_cast<int>(std::count(shown.begin(), shown.end(), true));
    Clear();
  }

  // Asks for the file's attributes instead of opening it, so there is no handle to close.
  bool Exists(const std::string& path) {
    m.mem().WriteString(FarPtr{p.image_segment(), kPath}, path.substr(0, 127));
    Regs r;
    r.ax = 0x4300;
    r.ds = p.image_segment();
    r.dx = kPath;
    return DosCall(r) >= 0;
  }
  // FAX.EXE beside the viewer, else in the first directory of PATH that has it.
  std::string FindFax() {
    // The path up to and including its last backslash. Without one, npos + 1 is 0 and the prefix
    // is empty, which means the current directory.
    std::vector<std::string> dirs = {p.path().substr(0, p.path().find_last_of('\\') + 1)};
    uint16_t env = m.mem().Read16(FarPtr{p.psp(), 0x2C});
    // The environment is a row of null-ended strings closed by an empty one; its segment is the
    // word at 2Ch of the PSP.
    for (uint16_t off = 0; env && off < 0x7F00;) {
      std::string var = m.mem().ReadString(FarPtr{env, off}, 256);
      if (var.empty()) break;
      if (var.rfind("PATH=", 0) == 0)
        for (size_t i = 5; i <= var.size();) {
          // "PATH=C:\;C:\FAX" gives "C:\" and "C:\FAX\". The last entry has no semicolon, so j
          // becomes the string's size and i one more, which ends the loop.
          size_t j = std::min(var.find(';', i), var.size());
          std::string d = var.substr(i, j - i);
          if (!d.empty()) dirs.push_back(d.back() == '\\' ? d : d + "\\");
          i = j + 1;
        }
      off = static_cast<uint16_t>(off + var.size() + 1);
    }
    for (const std::string& d : dirs)
      if (Exists(d + "FAX.EXE")) return d + "FAX.EXE";
    // Found nowhere: the path beside the viewer is still returned, so that EXEC fails on it and
    // the message of StartFax names it.
    return dirs.front() + "FAX.EXE";
  }
  // FAX again, with the directory argument and -R.
  uint16_t StartFax(const std::string& directory) {
    std::string path = FindFax();
    std::string tail = (directory.empty() ? "" : " " + directory) + " -R";
    uint16_t seg = p.image_segment();
    m.mem().WriteString(FarPtr{seg, kPath}, path);
    // A DOS command tail is a count, the text and a carriage return that the count leaves out: "
    // C:\FAX -R" has the count 10.
    m.mem().Write8(FarPtr{seg, kTail}, static_cast<uint8_t>(tail.size()));
    m.mem().WriteString(FarPtr{seg, kTail + 1}, tail, false);
    m.mem().Write8(FarPtr{seg, static_cast<uint16_t>(kTail + 1 + tail.size())}, 0x0D);
    FarPtr blk{seg, kExecBlock};
    // The zeroed environment word at the block's start lets FAX inherit the viewer's environment.
    // The 30h bytes also cover the area at 20h, which serves as an empty FCB for both FCB
    // pointers.
    m.mem().Fill(blk.Linear(), 0, 0x30);
    m.mem().WriteFar(blk + 2, FarPtr{seg, kTail});
    m.mem().WriteFar(blk + 6, blk + 0x20);
    m.mem().WriteFar(blk + 10, blk + 0x20);
    Regs r;
    r.ax = 0x4B00;
    r.ds = seg;
    r.dx = kPath;
    r.es = seg;
    r.bx = kExecBlock;
    if (DosCall(r) < 0) {
      WriteOut(m, p, "VIEWER: cannot start " + path + "\r\n");
      // 1 is neither of the hand-over codes, so the loop in ViewerMain ends.
      return 1;
    }
    Regs c;
    // EXEC does not return the child's exit code; function 4Dh does, in AL, with the way it ended
    // in AH.
    c.ax = 0x4D00;
    m.Int(0x21, c);
    return c.al();
  }
};

uint16_t ViewerMain(dos::Process& p) {
  Machine& m = p.machine();
  std::string tail = CommandTail(m, p.psp());
  std::string directory;
  for (size_t i = 0; i < tail.size();) {
    while (i < tail.size() && tail[i] == ' ') ++i;
    size_t j = tail.find(' ', i);
    std::string word = tail.substr(i, j == std::string::npos ? std::string::npos : j - i);
    // The first word that is not a switch is the directory: " -X C:\FAX D:\" gives "C:\FAX".
    if (!word.empty() && word[0] != '-' && word[0] != '/' && directory.empty()) directory = word;
    if (j == std::string::npos) break;
    i = j;
  }
  Viewer v(m, p);
  uint16_t code = 0;
  for (;;) {
    ViewedImage seen;
    // Read anew in each round, since the FAX started in the last one may have named another file.
    seen.name = v.ReadName();
    if (seen.name.empty()) {
      WriteOut(m, p, "VIEWER: no VFNAME.TMP to show.\r\n");
      return 1;
    }
    v.View(seen);
    // Stored before FAX starts, so ViewerHistory already has this image while FAX runs; the exit
    // code is filled in afterwards.
    History()[&m].push_back(seen);
    code = v.StartFax(directory);
    History()[&m].back().fax_exit = code;
    if (code != kHandOverPath && code != kHandOverReceived) break;
  }
  return code;
}

}  // namespace

dos::ProgramInfo ViewerProgram() { return {"VIEWER.EXE", kImageParagraphs, &ViewerMain, 0}; }

// For a machine on which the viewer has not run, the lookup makes an empty list, so the reference
// is valid there too.
const std::vector<ViewedImage>& ViewerHistory(const Machine& m) { return History()[&m]; }

}  // namespace platform::outside
