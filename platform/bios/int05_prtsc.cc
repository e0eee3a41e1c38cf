// INT 05h: Print Screen. Prints the active text page through INT 17h on LPT1, a CR LF before
// and after every row, with the status byte at 0050:0000 (1 printing, 0 done, FFh failed);
// a request while one is printing is ignored. It goes through the vectors (INT 10h to read
// the screen, INT 17h to print), so hooks on both see it, as with the ROM's routine.
#include "platform/bios/bios.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
constexpr uint8_t kPrinting = 1, kDone = 0, kFailed = 0xFF;
constexpr uint8_t kPrinterError = 0x29;  // out of paper, I/O error, time-out
}  // namespace

void Bios::Int05(Regs&) {
  Memory& mem = m_.mem();
  FarPtr status{bda::kPrintScreenSeg, 0};
  if (mem.Read8(status) == kPrinting) return;
  mem.Write8(status, kPrinting);
  m_.Sti();
  Regs q;
  q.set_ah(0x0F);
  m_.Int(0x10, q);
  uint8_t cols = q.ah(), page = q.bh();
  uint8_t rows = static_cast<uint8_t>(mem.Read8(FarPtr{bda::kSegment, bda::kRows}) + 1);
  if (rows < 2) rows = 25;
  Regs cur;
  cur.set_ah(0x03);
  cur.set_bh(page);
  m_.Int(0x10, cur);
  uint16_t saved_pos = cur.dx;

  auto print = [&](uint8_t ch) {
    Regs p;
    p.set_ah(0x00);
    p.set_al(ch);
    p.dx = 0;
    m_.Int(0x17, p);
    return !(p.ah() & kPrinterError);
  };
  bool ok = print('\r') && print('\n');
  for (uint8_t row = 0; ok && row < rows; ++row) {
    for (uint8_t col = 0; ok && col < cols; ++col) {
      Regs set;
      set.set_ah(0x02);
      set.set_bh(page);
      set.set_dh(row);
      set.set_dl(col);
      m_.Int(0x10, set);
      Regs rd;
      rd.set_ah(0x08);
      rd.set_bh(page);
      m_.Int(0x10, rd);
      ok = print(rd.al() ? rd.al() : ' ');
    }
    if (ok) ok = print('\r') && print('\n');
  }
  Regs back;
  back.set_ah(0x02);
  back.set_bh(page);
  back.dx = saved_pos;
  m_.Int(0x10, back);
  mem.Write8(status, ok ? kDone : kFailed);
}

}  // namespace platform
