// INT 09h: the BIOS keyboard handler (IRQ 1). Reads the scan code from port 60h, keeps the
// shift states in 0040:0017/0018/0096, translates make codes into key words (scan code in
// the high byte, character in the low byte) for the buffer, and handles the keys the BIOS
// itself acts on: Ctrl-Break (INT 1Bh and a 0000h word), Print Screen (INT 05h), Alt with
// keypad digits. Keys only the enhanced functions return are stored with F0h or E0h in the
// low byte; INT 16h 00h/01h drop or fold them, as an enhanced BIOS does.
#include "platform/bios/bios.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {

// Shift flags at 0040:0017.
constexpr uint8_t kRShift = 0x01, kLShift = 0x02, kCtrl = 0x04, kAlt = 0x08,
                  kScrollOn = 0x10, kNumOn = 0x20, kCapsOn = 0x40, kInsertOn = 0x80;
// 0040:0018.
constexpr uint8_t kLCtrlDown = 0x01, kLAltDown = 0x02, kScrollDown = 0x10, kNumDown = 0x20,
                  kCapsDown = 0x40, kInsDown = 0x80;
// 0040:0096.
constexpr uint8_t kLastE0 = 0x02, kRCtrlDown = 0x04, kRAltDown = 0x08;
constexpr uint16_t kAltKeypad = 0x19;

enum : uint8_t { kPlain = 0, kLetter = 1, kKeypad = 2 };

struct KeyRow {
  uint16_t normal, shift, ctrl, alt;
  uint8_t kind;
};

// Set 1 make codes 00h-58h. 0 = the combination gives no key.
constexpr KeyRow kKeys[0x59] = {
    /*00*/ {0, 0, 0, 0, kPlain},
    /*01*/ {0x011B, 0x011B, 0x011B, 0x01F0, kPlain},
    /*02*/ {0x0231, 0x0221, 0, 0x7800, kPlain},
    /*03*/ {0x0332, 0x0340, 0x0300, 0x7900, kPlain},
    /*04*/ {0x0433, 0x0423, 0, 0x7A00, kPlain},
    /*05*/ {0x0534, 0x0524, 0, 0x7B00, kPlain},
    /*06*/ {0x0635, 0x0625, 0, 0x7C00, kPlain},
    /*07*/ {0x0736, 0x075E, 0x071E, 0x7D00, kPlain},
    /*08*/ {0x0837, 0x0826, 0, 0x7E00, kPlain},
    /*09*/ {0x0938, 0x092A, 0, 0x7F00, kPlain},
    /*0A*/ {0x0A39, 0x0A28, 0, 0x8000, kPlain},
    /*0B*/ {0x0B30, 0x0B29, 0, 0x8100, kPlain},
    /*0C*/ {0x0C2D, 0x0C5F, 0x0C1F, 0x8200, kPlain},
    /*0D*/ {0x0D3D, 0x0D2B, 0, 0x8300, kPlain},
    /*0E*/ {0x0E08, 0x0E08, 0x0E7F, 0x0EF0, kPlain},
    /*0F*/ {0x0F09, 0x0F00, 0x9400, 0xA500, kPlain},
    /*10*/ {0x1071, 0x1051, 0x1011, 0x1000, kLetter},
    /*11*/ {0x1177, 0x1157, 0x1117, 0x1100, kLetter},
    /*12*/ {0x1265, 0x1245, 0x1205, 0x1200, kLetter},
    /*13*/ {0x1372, 0x1352, 0x1312, 0x1300, kLetter},
    /*14*/ {0x1474, 0x1454, 0x1414, 0x1400, kLetter},
    /*15*/ {0x1579, 0x1559, 0x1519, 0x1500, kLetter},
    /*16*/ {0x1675, 0x1655, 0x1615, 0x1600, kLetter},
    /*17*/ {0x1769, 0x1749, 0x1709, 0x1700, kLetter},
    /*18*/ {0x186F, 0x184F, 0x180F, 0x1800, kLetter},
    /*19*/ {0x1970, 0x1950, 0x1910, 0x1900, kLetter},
    /*1A*/ {0x1A5B, 0x1A7B, 0x1A1B, 0x1AF0, kPlain},
    /*1B*/ {0x1B5D, 0x1B7D, 0x1B1D, 0x1BF0, kPlain},
    /*1C*/ {0x1C0D, 0x1C0D, 0x1C0A, 0x1CF0, kPlain},
    /*1D*/ {0, 0, 0, 0, kPlain},
    /*1E*/ {0x1E61, 0x1E41, 0x1E01, 0x1E00, kLetter},
    /*1F*/ {0x1F73, 0x1F53, 0x1F13, 0x1F00, kLetter},
    /*20*/ {0x2064, 0x2044, 0x2004, 0x2000, kLetter},
    /*21*/ {0x2166, 0x2146, 0x2106, 0x2100, kLetter},
    /*22*/ {0x2267, 0x2247, 0x2207, 0x2200, kLetter},
    /*23*/ {0x2368, 0x2348, 0x2308, 0x2300, kLetter},
    /*24*/ {0x246A, 0x244A, 0x240A, 0x2400, kLetter},
    /*25*/ {0x256B, 0x254B, 0x250B, 0x2500, kLetter},
    /*26*/ {0x266C, 0x264C, 0x260C, 0x2600, kLetter},
    /*27*/ {0x273B, 0x273A, 0, 0x27F0, kPlain},
    /*28*/ {0x2827, 0x2822, 0, 0x28F0, kPlain},
    /*29*/ {0x2960, 0x297E, 0, 0x29F0, kPlain},
    /*2A*/ {0, 0, 0, 0, kPlain},
    /*2B*/ {0x2B5C, 0x2B7C, 0x2B1C, 0x2BF0, kPlain},
    /*2C*/ {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00, kLetter},
    /*2D*/ {0x2D78, 0x2D58, 0x2D18, 0x2D00, kLetter},
    /*2E*/ {0x2E63, 0x2E43, 0x2E03, 0x2E00, kLetter},
    /*2F*/ {0x2F76, 0x2F56, 0x2F16, 0x2F00, kLetter},
    /*30*/ {0x3062, 0x3042, 0x3002, 0x3000, kLetter},
    /*31*/ {0x316E, 0x314E, 0x310E, 0x3100, kLetter},
    /*32*/ {0x326D, 0x324D, 0x320D, 0x3200, kLetter},
    /*33*/ {0x332C, 0x333C, 0, 0x33F0, kPlain},
    /*34*/ {0x342E, 0x343E, 0, 0x34F0, kPlain},
    /*35*/ {0x352F, 0x353F, 0, 0x35F0, kPlain},
    /*36*/ {0, 0, 0, 0, kPlain},
    /*37*/ {0x372A, 0x372A, 0x9600, 0x37F0, kPlain},
    /*38*/ {0, 0, 0, 0, kPlain},
    /*39*/ {0x3920, 0x3920, 0x3920, 0x3920, kPlain},
    /*3A*/ {0, 0, 0, 0, kPlain},
    /*3B*/ {0x3B00, 0x5400, 0x5E00, 0x6800, kPlain},
    /*3C*/ {0x3C00, 0x5500, 0x5F00, 0x6900, kPlain},
    /*3D*/ {0x3D00, 0x5600, 0x6000, 0x6A00, kPlain},
    /*3E*/ {0x3E00, 0x5700, 0x6100, 0x6B00, kPlain},
    /*3F*/ {0x3F00, 0x5800, 0x6200, 0x6C00, kPlain},
    /*40*/ {0x4000, 0x5900, 0x6300, 0x6D00, kPlain},
    /*41*/ {0x4100, 0x5A00, 0x6400, 0x6E00, kPlain},
    /*42*/ {0x4200, 0x5B00, 0x6500, 0x6F00, kPlain},
    /*43*/ {0x4300, 0x5C00, 0x6600, 0x7000, kPlain},
    /*44*/ {0x4400, 0x5D00, 0x6700, 0x7100, kPlain},
    /*45*/ {0, 0, 0, 0, kPlain},
    /*46*/ {0, 0, 0, 0, kPlain},
    /*47*/ {0x4700, 0x4737, 0x7700, 0, kKeypad},
    /*48*/ {0x4800, 0x4838, 0x8D00, 0, kKeypad},
    /*49*/ {0x4900, 0x4939, 0x8400, 0, kKeypad},
    /*4A*/ {0x4A2D, 0x4A2D, 0x8E00, 0x4AF0, kPlain},
    /*4B*/ {0x4B00, 0x4B34, 0x7300, 0, kKeypad},
    /*4C*/ {0x4CF0, 0x4C35, 0x8F00, 0, kKeypad},
    /*4D*/ {0x4D00, 0x4D36, 0x7400, 0, kKeypad},
    /*4E*/ {0x4E2B, 0x4E2B, 0x9000, 0x4EF0, kPlain},
    /*4F*/ {0x4F00, 0x4F31, 0x7500, 0, kKeypad},
    /*50*/ {0x5000, 0x5032, 0x9100, 0, kKeypad},
    /*51*/ {0x5100, 0x5133, 0x7600, 0, kKeypad},
    /*52*/ {0x5200, 0x5230, 0x9200, 0, kKeypad},
    /*53*/ {0x5300, 0x532E, 0x9300, 0, kKeypad},
    /*54*/ {0, 0, 0, 0, kPlain},
    /*55*/ {0, 0, 0, 0, kPlain},
    /*56*/ {0x565C, 0x567C, 0, 0, kPlain},
    /*57*/ {0x8500, 0x8700, 0x8900, 0x8B00, kPlain},
    /*58*/ {0x8600, 0x8800, 0x8A00, 0x8C00, kPlain},
};

// Alt with the grey cursor block (E0 prefix).
uint16_t AltGrey(uint8_t code) {
  switch (code) {
    case 0x47: return 0x9700;
    case 0x48: return 0x9800;
    case 0x49: return 0x9900;
    case 0x4B: return 0x9B00;
    case 0x4D: return 0x9D00;
    case 0x4F: return 0x9F00;
    case 0x50: return 0xA000;
    case 0x51: return 0xA100;
    case 0x52: return 0xA200;
    case 0x53: return 0xA300;
    default: return 0;
  }
}

int KeypadDigit(uint8_t code) {
  static constexpr int8_t kDigits[] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0};
  if (code < 0x47 || code > 0x52) return -1;
  return kDigits[code - 0x47];
}

}  // namespace

void Bios::Int09(Regs&) {
  m_.Out8(0x64, 0xAD);
  uint8_t code = m_.In8(0x60);
  Memory& mem = m_.mem();
  FarPtr status3{bda::kSegment, bda::kKbdStatus3};
  uint8_t s3 = mem.Read8(status3);
  bool after_e0 = s3 & kLastE0;
  mem.Write8(status3, static_cast<uint8_t>(s3 & ~kLastE0));
  if (code == 0xE0) {
    mem.Write8(status3, static_cast<uint8_t>(s3 | kLastE0));
  } else if (code == 0xE1 || code == 0xFA || code == 0xFE || code == 0x00 || code == 0xFF) {
    // Pause sequences, acknowledges and overruns carry no key.
  } else {
    uint8_t make = code & 0x7F;
    FarPtr flags{bda::kSegment, bda::kShiftFlags};
    uint8_t f = mem.Read8(flags);
    bool ctrl_break = make == 0x46 && (f & kCtrl) && !(code & 0x80);
    bool print_screen = !(code & 0x80) &&
                        ((after_e0 && make == 0x37 && !(f & kCtrl)) ||
                         (!after_e0 && make == 0x37 && (f & (kLShift | kRShift))));
    if (make == 0x53 && !(code & 0x80) && (f & kCtrl) && (f & kAlt)) {
      // Ctrl-Alt-Del: the warm boot, as the ROM does it; the machine's owner restarts it.
      mem.Write16(FarPtr{bda::kSegment, 0x0072}, 0x1234);
      m_.Out8(0x20, 0x20);
      m_.Out8(0x64, 0xAE);
      Regs reset;
      m_.FarCall(FarPtr{0xFFFF, 0x0000}, reset);
      return;
    }
    if (ctrl_break) {
      mem.Write16(FarPtr{bda::kSegment, bda::kKbdHead},
                  mem.Read16(FarPtr{bda::kSegment, bda::kKbdTail}));
      mem.Write8(FarPtr{bda::kSegment, bda::kBreakFlag}, 0x80);
      m_.Out8(0x20, 0x20);
      m_.Out8(0x64, 0xAE);
      Regs br;
      m_.Int(0x1B, br);
      BufferPut(0x0000);
      return;
    }
    if (print_screen) {
      m_.Out8(0x20, 0x20);
      m_.Out8(0x64, 0xAE);
      Regs ps;
      m_.Int(0x05, ps);
      return;
    }
    KeyEvent(code, after_e0);
  }
  m_.Out8(0x20, 0x20);
  m_.Out8(0x64, 0xAE);
}

void Bios::KeyEvent(uint8_t code, bool e0) {
  Memory& mem = m_.mem();
  FarPtr flags_at{bda::kSegment, bda::kShiftFlags};
  FarPtr flags2_at{bda::kSegment, uint16_t(bda::kShiftFlags + 1)};
  FarPtr status3_at{bda::kSegment, bda::kKbdStatus3};
  uint8_t f = mem.Read8(flags_at), f2 = mem.Read8(flags2_at), s3 = mem.Read8(status3_at);
  bool brk = code & 0x80;
  uint8_t make = code & 0x7F;
  auto save = [&] {
    mem.Write8(flags_at, f);
    mem.Write8(flags2_at, f2);
    mem.Write8(status3_at, s3);
  };
  auto hold = [&](uint8_t& byte, uint8_t bit) {
    byte = static_cast<uint8_t>(brk ? (byte & ~bit) : (byte | bit));
  };
  // The fake shifts an enhanced keyboard wraps around its grey keys carry nothing.
  if (e0 && (make == 0x2A || make == 0x36)) return;
  switch (make) {
    case 0x2A: hold(f, kLShift); save(); return;
    case 0x36: hold(f, kRShift); save(); return;
    case 0x1D:
      hold(e0 ? s3 : f2, e0 ? kRCtrlDown : kLCtrlDown);
      f = static_cast<uint8_t>(((f2 & kLCtrlDown) || (s3 & kRCtrlDown)) ? f | kCtrl : f & ~kCtrl);
      save();
      return;
    case 0x38: {
      hold(e0 ? s3 : f2, e0 ? kRAltDown : kLAltDown);
      bool down = (f2 & kLAltDown) || (s3 & kRAltDown);
      f = static_cast<uint8_t>(down ? f | kAlt : f & ~kAlt);
      save();
      // Releasing Alt after keypad digits enters that character code.
      FarPtr acc{bda::kSegment, kAltKeypad};
      if (!down) {
        uint8_t v = mem.Read8(acc);
        mem.Write8(acc, 0);
        if (v) BufferPut(v);
      }
      return;
    }
    case 0x3A:
    case 0x45:
    case 0x46: {
      uint8_t down = make == 0x3A ? kCapsDown : make == 0x45 ? kNumDown : kScrollDown;
      uint8_t lock = make == 0x3A ? kCapsOn : make == 0x45 ? kNumOn : kScrollOn;
      if (!brk && !(f2 & down)) f ^= lock;
      hold(f2, down);
      save();
      return;
    }
    default:
      break;
  }
  // Ins toggles the insert state, unless Num Lock (or Shift) makes the keypad key a 0.
  bool keypad_digit = !e0 && (((f & kNumOn) != 0) != ((f & (kLShift | kRShift)) != 0));
  if (make == 0x52 && !(f & kAlt) && !keypad_digit) {
    if (!brk && !(f2 & kInsDown) && !(f & kCtrl)) f ^= kInsertOn;
    hold(f2, kInsDown);
    save();
  }
  if (brk || make >= 0x59) return;
  const KeyRow& row = kKeys[make];
  bool shift = f & (kLShift | kRShift);
  uint16_t word;
  if (f & kAlt) {
    int digit = e0 ? -1 : KeypadDigit(make);
    if (digit >= 0) {
      FarPtr acc{bda::kSegment, kAltKeypad};
      mem.Write8(acc, static_cast<uint8_t>(mem.Read8(acc) * 10 + digit));
      return;
    }
    word = e0 ? AltGrey(make) : row.alt;
    if (e0 && make == 0x1C) word = 0xA600;
    if (e0 && make == 0x35) word = 0xA400;
  } else if (f & kCtrl) {
    word = row.ctrl;
    if (e0 && make == 0x35) word = 0x9500;
  } else {
    bool upper = shift;
    if (row.kind == kLetter && (f & kCapsOn)) upper = !upper;
    if (row.kind == kKeypad && !e0 && (f & kNumOn)) upper = !upper;
    if (row.kind == kKeypad && e0) upper = false;
    word = upper ? row.shift : row.normal;
  }
  if (word == 0) return;
  // Grey keys: the cursor block keeps E0h in the low byte, grey Enter and / keep the scan
  // code E0h, so that the enhanced functions can tell them from the keypad's.
  if (e0) {
    if (make == 0x1C || make == 0x35) {
      if (!(f & kAlt)) word = static_cast<uint16_t>(0xE000 | (word & 0xFF));
    } else if (row.kind == kKeypad && !(f & kAlt) && (word & 0xFF) == 0) {
      word = static_cast<uint16_t>(word | 0xE0);
    }
  }
  BufferPut(word);
}

}  // namespace platform
