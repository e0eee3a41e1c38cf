// INT 33h: the mouse driver, IRQ 12: the pointing device's packets, and INT 15h C2h.
#include <algorithm>

#include "platform/bios/mouse.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
constexpr uint16_t kEventMoved = 0x01;
constexpr uint16_t kVersion = 0x0626;
constexpr VirtualTime kClickHold = 100 * kMillisecond;

bool TextMode(uint8_t mode) { return mode <= 3 || mode == 7; }
}  // namespace

Mouse::Mouse(Machine& m, MouseKind kind) : m_(m), kind_(kind) {}

// Without a mouse the INT 33h vector is made null, which programs test to see whether a driver is
// there. IRQ 12 arrives at vector 74h.
void Mouse::Install(ThunkArea& rom) {
  if (kind_ == MouseKind::kNone) {
    m_.SetVector(0x33, FarPtr{});
    return;
  }
  m_.SetVector(0x33, m_.AllocThunk(rom, [this](Regs& r) { Int33(r); }, "mouse int33"));
  m_.SetVector(0x74, m_.AllocThunk(rom, [this](Regs&) { Irq(); }, "mouse irq12"));
  Reset();
}

// Needs lo <= hi, as std::clamp does; 07h/08h and LoadState put the limits in order first.
uint16_t Mouse::Clamp(int v, uint16_t lo, uint16_t hi) const {
  return static_cast<uint16_t>(std::clamp(v, int{lo}, int{hi}));
}

// Restores the driver's defaults with the cursor hidden. The PS/2 settings and queued packets are
// left alone. The erase comes first, while the saved cell is still valid.
void Mouse::Reset() {
  EraseCursor();
  const Memory& mem = m_.mem();
  // The BIOS data area holds the row count less one: 24 gives 25 rows and a range up to 199, 49
  // gives 50 rows and 399.
  uint8_t rows = static_cast<uint8_t>(mem.Read8(FarPtr{bda::kSegment, bda::kRows}) + 1);
  if (rows < 25) rows = 25;
  shown_ = -1;
  min_x_ = 0;
  max_x_ = 639;
  min_y_ = 0;
  max_y_ = static_cast<uint16_t>(rows * 8 - 1);
  x_ = static_cast<uint16_t>((max_x_ + 1) / 2);
  y_ = static_cast<uint16_t>((max_y_ + 1) / 2);
  buttons_ = 0;
  for (int b = 0; b < 2; ++b)
    press_count_[b] = release_count_[b] = press_x_[b] = press_y_[b] = release_x_[b] =
        release_y_[b] = 0;
  // Mickeys per 8 pixels: one per pixel across, two per pixel down.
  mickey_x_ = 8;
  mickey_y_ = 16;
  motion_x_ = motion_y_ = 0;
  screen_mask_ = 0x77FF;
  cursor_mask_ = 0x7700;
  handler_mask_ = 0;
  handler_ = {};
}

// The software text cursor: the cell under it is ANDed with the screen mask and XORed with
// the cursor mask, and put back when the cursor goes.
void Mouse::DrawCursor() {
  // Drawing twice would save the cursor's own cell as the text below it, so a drawn cursor must be
  // erased before it is drawn elsewhere.
  if (drawn_ || shown_ < 0) return;
  Memory& mem = m_.mem();
  uint8_t mode = mem.Read8(FarPtr{bda::kSegment, bda::kVideoMode}) & 0x7F;
  if (!TextMode(mode)) return;
  uint16_t cols = mem.Read16(FarPtr{bda::kSegment, bda::kColumns});
  uint32_t base = (mode == 7 ? 0xB0000u : 0xB8000u) +
                  mem.Read16(FarPtr{bda::kSegment, bda::kPageStart});
  // Cells are 8 by 8 virtual pixels, two bytes each: x 320, y 100 in 80 columns is row 12, column
  // 40, byte 2000 of the page.
  drawn_at_ = base + (uint32_t{y_} / 8 * cols + x_ / 8) * 2;
  drawn_saved_ = mem.Read16(drawn_at_);
  // With the default masks 0741h becomes 7041h: the colours swap and the character stays.
  mem.Write16(drawn_at_, static_cast<uint16_t>((drawn_saved_ & screen_mask_) ^ cursor_mask_));
  drawn_ = true;
}

void Mouse::EraseCursor() {
  if (!drawn_) return;
  m_.mem().Write16(drawn_at_, drawn_saved_);
  drawn_ = false;
}

// Motion is counted from the clamped position, so pushing against the edge of the range adds
// nothing. With the default ratio, 10 pixels down add 20 mickeys. The counters wrap at 16 bits.
void Mouse::MoveTo(uint16_t x, uint16_t y) {
  EraseCursor();
  uint16_t nx = Clamp(x, min_x_, max_x_), ny = Clamp(y, min_y_, max_y_);
  motion_x_ = static_cast<uint16_t>(motion_x_ + (nx - x_) * mickey_x_ / 8);
  motion_y_ = static_cast<uint16_t>(motion_y_ + (ny - y_) * mickey_y_ / 8);
  x_ = nx;
  y_ = ny;
  DrawCursor();
}

// Only queues the packet; position and buttons change when Irq takes it.
void Mouse::Report(uint16_t x, uint16_t y, uint8_t buttons) {
  packets_.push_back({x, y, buttons});
  m_.pic().Raise(kIrq);
}

void Mouse::Click(uint16_t row, uint16_t col) {
  uint16_t x = static_cast<uint16_t>(col * 8), y = static_cast<uint16_t>(row * 8);
  Report(x, y, 0x01);
  m_.ctx().At(m_.Now() + kClickHold, [this, x, y] { Report(x, y, 0x00); });
}

// One interrupt drains the queue, including packets that arrive while a handler runs. Each packet
// is copied and removed before any far call.
void Mouse::Irq() {
  while (!packets_.empty()) {
    Packet p = packets_.front();
    packets_.pop_front();
    // Runs before MoveTo, because the movements are measured from the old position.
    if (ps2_enabled_ && !ps2_handler_.IsNull()) {
      // The device's packet: buttons, always-one bit 3, the sign bits, the two movements.
      int dx = int(p.x) - int(x_), dy = int(y_) - int(p.y);
      Regs h;
      // Y counts upwards here, against the screen: from (100,50) to (97,60) with no button gives
      // status 38h, X FDh and Y F6h.
      h.ax = static_cast<uint16_t>((p.buttons & 3) | 0x08 | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0));
      h.bx = static_cast<uint16_t>(dx & 0xFF);
      h.cx = static_cast<uint16_t>(dy & 0xFF);
      h.dx = 0;
      m_.FarCall(ps2_handler_, h);
    }
    uint16_t events = 0;
    // The move comes before the buttons, so a press or release is recorded at the new position.
    if (p.x != x_ || p.y != y_) {
      MoveTo(p.x, p.y);
      events |= kEventMoved;
    }
    for (int b = 0; b < 2; ++b) {
      bool was = buttons_ & (1 << b), now = p.buttons & (1 << b);
      if (was == now) continue;
      if (now) {
        ++press_count_[b];
        press_x_[b] = x_;
        press_y_[b] = y_;
      } else {
        ++release_count_[b];
        release_x_[b] = x_;
        release_y_[b] = y_;
      }
      // Event bits: left press 02h, left release 04h, right press 08h, right release 10h.
      events = static_cast<uint16_t>(events | (1 << (1 + 2 * b + (now ? 0 : 1))));
    }
    buttons_ = p.buttons & 3;
    if ((events & handler_mask_) && !handler_.IsNull()) {
      Regs h;
      h.ax = events & handler_mask_;
      h.bx = buttons_;
      h.cx = x_;
      h.dx = y_;
      h.si = motion_x_;
      h.di = motion_y_;
      m_.FarCall(handler_, h);
    }
  }
  // IRQ 12 comes through the second interrupt controller, so both need an end of interrupt, the
  // second one first.
  m_.Out8(0xA0, 0x20);
  m_.Out8(0x20, 0x20);
}

// The saved state is the driver's 16-bit fields in this order.
template <typename Self, typename Fn>
void Mouse::ForEachField(Self& s, Fn fn) {
  // The pointer type follows the constness of Self, so one list serves both saving and loading.
  // Changing the order changes the layout of the buffers programs hold.
  decltype(&s.x_) fields[] = {
      reinterpret_cast<decltype(&s.x_)>(&s.shown_), &s.x_, &s.y_, &s.buttons_,
      &s.press_count_[0], &s.press_count_[1], &s.release_count_[0], &s.release_count_[1],
      &s.press_x_[0], &s.press_x_[1], &s.press_y_[0], &s.press_y_[1], &s.release_x_[0],
      &s.release_x_[1], &s.release_y_[0], &s.release_y_[1], &s.min_x_, &s.max_x_, &s.min_y_,
      &s.max_y_, &s.mickey_x_, &s.mickey_y_, &s.motion_x_, &s.motion_y_, &s.screen_mask_,
      &s.cursor_mask_, &s.handler_mask_, &s.handler_.off, &s.handler_.seg};
  static_assert(sizeof(fields) / sizeof(fields[0]) * 2 <= kStateSize);
  uint16_t off = 0;
  for (auto* f : fields) {
    fn(off, *f);
    off = static_cast<uint16_t>(off + 2);
  }
}

void Mouse::SaveState(FarPtr to) const {
  Memory& mem = m_.mem();
  ForEachField(*this, [&](uint16_t off, uint16_t v) { mem.Write16(to + off, v); });
}

void Mouse::LoadState(FarPtr from) {
  const Memory& mem = m_.mem();
  // The cell must be restored before the position changes; whether the cursor is drawn is not part
  // of the saved state.
  EraseCursor();
  ForEachField(*this, [&](uint16_t off, uint16_t& v) { v = mem.Read16(from + off); });
  // A damaged buffer must not leave the driver with an empty or inverted range.
  if (min_x_ > max_x_) std::swap(min_x_, max_x_);
  if (min_y_ > max_y_) std::swap(min_y_, max_y_);
  if (mickey_x_ == 0) mickey_x_ = 8;
  if (mickey_y_ == 0) mickey_y_ = 16;
  // Clamped only after the limits are in order.
  x_ = Clamp(x_, min_x_, max_x_);
  y_ = Clamp(y_, min_y_, max_y_);
  buttons_ &= 3;
  if (shown_ > 0) shown_ = 0;
  DrawCursor();
}

void Mouse::Int33(Regs& r) {
  // The whole of AX selects the function, not AH alone.
  switch (r.ax) {
    case 0x00:
    case 0x21:
      Reset();
      r.ax = 0xFFFF;
      r.bx = 2;
      return;
    case 0x01:
      // Hiding nests: after two 02h calls it takes two 01h calls to show the cursor. The count
      // stops at 0, so extra shows are not saved up.
      if (shown_ < 0) ++shown_;
      DrawCursor();
      return;
    case 0x02:
      EraseCursor();
      --shown_;
      return;
    case 0x03:
      r.bx = buttons_;
      r.cx = x_;
      r.dx = y_;
      return;
    case 0x04:
      MoveTo(r.cx, r.dx);
      return;
    case 0x05:
    case 0x06: {
      int b = r.bx & 1;
      // Taken before AX is overwritten with the buttons.
      bool press = r.ax == 0x05;
      r.ax = buttons_;
      r.bx = press ? press_count_[b] : release_count_[b];
      r.cx = press ? press_x_[b] : release_x_[b];
      r.dx = press ? press_y_[b] : release_y_[b];
      (press ? press_count_[b] : release_count_[b]) = 0;
      return;
    }
    case 0x07:
    case 0x08: {
      // Limits may come in either order; MoveTo then pulls the pointer into the new range.
      uint16_t lo = std::min(r.cx, r.dx), hi = std::max(r.cx, r.dx);
      if (r.ax == 0x07) {
        min_x_ = lo;
        max_x_ = hi;
      } else {
        min_y_ = lo;
        max_y_ = hi;
      }
      MoveTo(x_, y_);
      return;
    }
    case 0x09:
      return;  // graphics cursor shape: no graphics cursor is drawn
    case 0x0A:
      EraseCursor();
      if (r.bx == 0) {
        screen_mask_ = r.cx;
        cursor_mask_ = r.dx;
      }
      DrawCursor();
      return;
    case 0x0B:
      r.cx = motion_x_;
      r.dx = motion_y_;
      motion_x_ = motion_y_ = 0;
      return;
    case 0x0C:
      handler_mask_ = r.cx;
      handler_ = FarPtr{r.es, r.dx};
      return;
    case 0x0F:
      // Zero keeps the old ratio, as a zero factor would stop the motion counter.
      if (r.cx) mickey_x_ = r.cx;
      if (r.dx) mickey_y_ = r.dx;
      return;
    case 0x15:
      r.bx = kStateSize;
      return;
    case 0x16:
      SaveState(FarPtr{r.es, r.dx});
      return;
    case 0x17:
      LoadState(FarPtr{r.es, r.dx});
      return;
    case 0x24:
      r.bx = kVersion;
      r.set_ch(kind_ == MouseKind::kPs2 ? 4 : 2);
      r.set_cl(kind_ == MouseKind::kPs2 ? 0 : 4);
      return;
    default:
      return;
  }
}

// On false the registers are untouched and Int15 reports the function as unsupported. Otherwise AH
// holds the status, and carry is set when it is not zero.
bool Mouse::PointingDevice(Regs& r) {
  if (kind_ != MouseKind::kPs2) return false;
  uint8_t status = 0;
  switch (r.al()) {
    case 0x00:
      if (r.bh() > 1) status = 0x01;
      else ps2_enabled_ = r.bh() == 1;
      break;
    case 0x01:
      ps2_enabled_ = false;
      r.bx = 0x00AA;
      break;
    case 0x02:
      ps2_rate_ = r.bh();
      break;
    case 0x03:
      ps2_resolution_ = r.bh();
      break;
    case 0x04:
      r.set_bh(0);
      break;
    case 0x05:
      if (r.bh() < 1 || r.bh() > 8) status = 0x02;
      else ps2_packet_ = r.bh();
      break;
    case 0x06:
      if (r.bh() == 0) {
        // Left is bit 2 and right bit 0, unlike buttons_: enabled with left held gives 24h.
        r.set_bl(static_cast<uint8_t>((ps2_enabled_ ? 0x20 : 0) | ((buttons_ & 1) ? 0x04 : 0) |
                                      ((buttons_ & 2) ? 0x01 : 0)));
        r.set_cl(ps2_resolution_);
        r.set_dl(ps2_rate_);
      }
      break;
    case 0x07:
      // A null pointer stops the calls from Irq.
      ps2_handler_ = FarPtr{r.es, r.bx};
      break;
    default:
      status = 0x01;
      break;
  }
  r.set_ah(status);
  r.set_cf(status != 0);
  return true;
}

}  // namespace platform
