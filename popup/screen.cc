// The video state around a pop-up: the INT 10h hook's palette shadow, the BIOS video save
// pointer, saving and restoring the screen for text, CGA, EGA/VGA and Hercules modes, and the
// mouse driver and PS/2 pointing device.
#include <array>

#include "platform/machine/bda.h"
#include "popup/kernel.h"

namespace popup {

namespace {

// The first 17 shadow bytes are the 16 palette registers and the overscan colour. The save pointer
// table is seven far pointers.
constexpr uint16_t kShadowBytes = 24, kTableBytes = 28, kDynamicBytes = 256;
constexpr uint16_t kVgaStateBytes = 1280;

FarPtr Bda(uint16_t off) { return FarPtr{platform::bda::kSegment, off}; }

// With previous set, the call goes straight to the handler that was there before the kernel's
// hook, so Int10 does not record it and the foreground's palette and mode notes survive. If no
// previous vector is held, it falls back to INT 10h.
void Video(Kernel& k, Regs& r, bool previous = false) {
  if (previous && k.Previous(kH10).off != 0) k.m.Chain(k.Previous(kH10), r);
  else k.m.Int(0x10, r);
}

void SetVideoMode(Kernel& k, uint8_t mode) {
  Regs r;
  r.ax = mode;
  Video(k, r, true);
}

void ClearText(Kernel& k) {
  for (uint16_t i = 0; i < 2000; ++i) k.m.mem().Write16(FarPtr{0xB800, uint16_t(2 * i)}, 0x0720);
}

void Graphics(Machine& m, uint8_t index, uint8_t value) {
  m.Out8(0x3CE, index);
  m.Out8(0x3CF, value);
}

void Sequencer(Machine& m, uint8_t index, uint8_t value) {
  m.Out8(0x3C4, index);
  m.Out8(0x3C5, value);
}

// Puts back plain writes: no rotate or logical function, all bits of the mask open, all planes
// enabled. Without this, the register values left by SavePlanes would filter later writes to video
// memory.
void ResetPlanes(Machine& m) {
  Graphics(m, 3, 0);
  Graphics(m, 8, 0xFF);
  Sequencer(m, 2, 0xFF);
}

// The Hercules 6845 tables for text and graphics.
constexpr std::array<uint8_t, 12> kHercText = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06,
                                               0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C};
constexpr std::array<uint8_t, 12> kHercGraphics = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02,
                                                   0x57, 0x57, 0x02, 0x03, 0x00, 0x00};

void Load6845(Machine& m, const std::array<uint8_t, 12>& regs) {
  for (uint8_t i = 0; i < regs.size(); ++i) {
    m.Out8(0x3B4, i);
    m.Out8(0x3B5, regs[i]);
  }
}

// Returns as bit 7 goes from clear to set, so the caller starts from a known point in the frame.
// Both loops are bounded, so a port whose bit does not change delays the machine but cannot hang
// it.
void WaitRetrace(Machine& m) {
  for (int i = 0; i < 100000 && (m.In8(0x3BA) & 0x80); ++i) {
  }
  for (int i = 0; i < 100000 && !(m.In8(0x3BA) & 0x80); ++i) {
  }
}

}  // namespace

// Palette calls are noted in the shadow and then passed on at the end. A mode set is passed on
// inside its own branch and returns there, or the mode would be set twice.
void Kernel::Int10(Regs& r) {
  FarPtr shadow = At(k::kPaletteShadow);
  if (r.ax == 0x1002) {
    std::array<uint8_t, 17> block{};
    m.mem().Read(FarPtr{r.es, r.dx}, block);
    m.mem().Write(shadow, block);
  } else if (r.ax == 0x1000 && r.bl() < 16) {
    m.mem().Write8(shadow + r.bl(), r.bh());
  } else if (r.ax == 0x1001) {
    m.mem().Write8(shadow + 16, r.bh());
  } else if (r.ah() == 0x00) {
    Set8(k::kVideoMode, r.al() & 0x7F);
    m.Chain(Previous(kH10), r);
    Regs q;
    q.ax = 0x0F00;
    m.Chain(Previous(kH10), q);
    // The BIOS is asked which mode it is really in, since it may not have accepted the request.
    // Masking drops the keep-memory bit, so 0x83 is recorded as 3.
    Set8(k::kVideoMode, q.al() & 0x7F);
    // A mode set made while popped up belongs to the pop-up, so it must not replace what is
    // remembered for the foreground.
    if (!Has(KS_POPPED_UP)) {
      // Only a dynamic save area the BIOS really fills says what the palette now is.
      FarPtr table = m.mem().ReadFar(Bda(platform::bda::kVideoSavePtr));
      if (table == At(k::kSaveTable) && !Far(k::kSaveTable + 4).IsNull())
        m.mem().Move(shadow.Linear(), At(k::kDynamicArea).Linear(), 18);
      // 0xFF means no colour select has been seen since the mode set, and RestoreScreen then sends
      // none.
      Set8(k::kCgaSelect, 0xFF);
    }
    return;
  } else if (r.ah() == 0x0B && r.bh() == 0) {
    Set8(k::kCgaSelect, r.bl());
  }
  m.Chain(Previous(kH10), r);
}

void Kernel::InstallSavePointer(bool at_install) {
  FarPtr ptr = m.mem().ReadFar(Bda(platform::bda::kVideoSavePtr));
  FarPtr ours = At(k::kSaveTable);
  if (at_install) {
    // The filler marks the shadow as not yet written; PaletteFromShadow looks for it in the first
    // two bytes.
    m.mem().Fill(At(k::kPaletteShadow).Linear(), 0xFD, kShadowBytes);
    SetFar(k::kSavePtrInstall, ptr);
    SetFar(k::kSavePtrPopup, FarPtr{});
    if (ptr.IsNull()) return;
    // The BIOS's own table can be in ROM, so the dynamic area pointer at offset 4 is redirected in
    // a copy. The area's contents are copied too, which keeps the current palette known.
    m.mem().Move(ours.Linear(), ptr.Linear(), kTableBytes);
    FarPtr dyn = m.mem().ReadFar(ptr + 4);
    if (!dyn.IsNull()) {
      m.mem().Move(At(k::kDynamicArea).Linear(), dyn.Linear(), kDynamicBytes);
      SetFar(k::kSaveTable + 4, At(k::kDynamicArea));
    }
    m.mem().WriteFar(Bda(platform::bda::kVideoSavePtr), ours);
    return;
  }
  // Either the kernel's table is still in place or there is none. The null left here tells
  // RestoreSavePointer that it has nothing to undo.
  if (ptr == ours || ptr.IsNull()) {
    SetFar(k::kSavePtrPopup, FarPtr{});
    return;
  }
  // The foreground has put in a table of its own. It is remembered, and its dynamic area is copied
  // into the kernel's for the length of the pop-up.
  SetFar(k::kSavePtrPopup, ptr);
  FarPtr dyn = m.mem().ReadFar(ptr + 4);
  if (!dyn.IsNull()) m.mem().Move(At(k::kDynamicArea).Linear(), dyn.Linear(), kDynamicBytes);
  m.mem().WriteFar(Bda(platform::bda::kVideoSavePtr), ours);
}

void Kernel::RestoreSavePointer() {
  FarPtr remembered = Far(k::kSavePtrPopup);
  if (remembered.IsNull()) return;
  m.mem().WriteFar(Bda(platform::bda::kVideoSavePtr), remembered);
  FarPtr dyn = m.mem().ReadFar(remembered + 4);
  // The dynamic area goes back to its owner, so palette changes the BIOS recorded meanwhile are
  // not lost. Clearing the remembered pointer afterwards makes a second call do nothing.
  if (!dyn.IsNull()) m.mem().Move(dyn.Linear(), At(k::kDynamicArea).Linear(), kDynamicBytes);
  SetFar(k::kSavePtrPopup, FarPtr{});
}

// Re-programs the palette from the shadow, where the BIOS's own record does not already
// hold it.
static void PaletteFromShadow(Kernel& k) {
  FarPtr shadow = k.At(k::kPaletteShadow);
  // Palette registers hold six bits, so 0xFD cannot be a real entry: no palette has been recorded.
  if (k.m.mem().Read16(shadow) == 0xFDFD) return;
  FarPtr table = k.m.mem().ReadFar(Bda(platform::bda::kVideoSavePtr));
  FarPtr dyn = table.IsNull() ? FarPtr{} : k.m.mem().ReadFar(table + 4);
  bool same = false;
  if (!dyn.IsNull()) {
    std::array<uint8_t, 17> a{}, b{};
    k.m.mem().Read(dyn, a);
    k.m.mem().Read(shadow, b);
    same = a == b;
  }
  if (same) return;
  Regs r;
  r.ax = 0x1002;
  r.es = shadow.seg;
  r.dx = shadow.off;
  Video(k, r, true);
}

// The answer is kept in kHercules: 0xFF is untested, 1 yes, 0 no. The probe wants ten changes of
// bit 7 at port 0x3BA within 32768 reads, then checks that the light-pen latch, bit 1, can be set
// and cleared.
static bool DetectHercules(Kernel& k) {
  uint8_t found = k.U8(k::kHercules);
  if (found != 0xFF) return found == 1;
  bool yes = false;
  if (k.Cb8(cb::kDisplayKind) != 2) {
    Machine& m = k.m;
    int changes = 0;
    uint8_t last = m.In8(0x3BA) & 0x80;
    for (int i = 0; i < 32768 && changes < 10; ++i) {
      uint8_t b = m.In8(0x3BA) & 0x80;
      if (b != last) ++changes;
      last = b;
    }
    if (changes >= 10) {
      m.Out8(0x3B9, 0);
      bool set = m.In8(0x3BA) & 0x02;
      m.Out8(0x3BB, 0);
      bool cleared = !(m.In8(0x3BA) & 0x02);
      yes = set && cleared;
    }
  }
  k.Set8(k::kHercules, yes ? 1 : 0);
  return yes;
}

// The light-pen latch is cleared and then triggered just after the retrace edge, so register 0x10
// holds the high byte of the address the 6845 had reached. Above 0x0D means graphics. Otherwise
// bit 1 of the BIOS's mode control copy decides.
static bool HerculesInGraphics(Kernel& k) {
  Machine& m = k.m;
  WaitRetrace(m);
  m.Out8(0x3BB, 0);
  m.Out8(0x3B9, 0);
  m.Out8(0x3B4, 0x10);
  if (m.In8(0x3B5) > 0x0D) return true;
  return m.mem().Read8(Bda(platform::bda::kModeControl)) & 0x02;
}

static void HerculesToText(Kernel& k) {
  Machine& m = k.m;
  // The display is off while the 6845 is reloaded and comes on again after the retrace wait.
  m.Out8(0x3B8, 0);
  Load6845(m, kHercText);
  WaitRetrace(m);
  m.Out8(0x3B8, 0x08);
  // This word is the mode byte and the low byte of the column count. 0x5007 is therefore mode 7
  // with 80 columns; HerculesToGraphics writes the saved word back.
  k.Set16(k::kScreenRecord + sr::kSavedMode49, m.mem().Read16(Bda(platform::bda::kVideoMode)));
  m.mem().Write16(Bda(platform::bda::kVideoMode), 0x5007);
  for (uint16_t i = 0; i < 2000; ++i) m.mem().Write16(FarPtr{0xB000, uint16_t(2 * i)}, 0x0720);
}

static void HerculesToGraphics(Kernel& k) {
  Machine& m = k.m;
  m.Out8(0x3B8, 0x02);
  Load6845(m, kHercGraphics);
  uint16_t saved = k.U16(k::kScreenRecord + sr::kSavedMode49);
  // The second graphics page needs bit 1 at port 0x3BF to open the upper 32 KB and bit 7 at 0x3B8
  // to show it.
  bool page1 = (saved & 0xFF) == 5 || k.Cb8(cb::kDisplayKind) == 1;
  m.Out8(0x3BF, page1 ? 0x03 : 0x01);
  m.Out8(0x3B8, page1 ? 0x8A : 0x0A);
  m.mem().Write16(Bda(platform::bda::kVideoMode), saved);
}

// With writing true the planes go to the store, otherwise they come back. The transfers carry no
// position, so a restore must repeat the blocks in the order and sizes of the save.
static void SavePlanes(Kernel& k, uint8_t mode, bool writing) {
  Machine& m = k.m;
  uint16_t regen = k.U16(k::kScreenRecord + sr::kRegen);
  if (mode == 0x11 || mode == 0x13) {
    k.VideoStoreTransfer(static_cast<uint16_t>(0xB800 + regen), 256, writing);
    k.VideoStoreTransfer(static_cast<uint16_t>(0xA000 + regen), 512, writing);
    return;
  }
  const struct {
    uint8_t map, mask;
    uint16_t paras;
  } planes[3] = {{0, 1, 256}, {1, 2, 256}, {2, 4, 512}};
  // The read map selects the plane for a save and the map mask selects it for a restore, so both
  // are set. In text mode characters, attributes and fonts use planes 0, 1 and 2, which is what
  // the pop-up's screen would overwrite. The blocks come to 1024 paragraphs, or 16 KB.
  for (auto p : planes) {
    Graphics(m, 4, p.map);
    Sequencer(m, 2, p.mask);
    k.VideoStoreTransfer(static_cast<uint16_t>(0xA000 + regen), p.paras, writing);
  }
}

void Kernel::SaveScreen() {
  FarPtr rec = At(k::kScreenRecord);
  Memory& mem = m.mem();
  // The EGA and VGA marks start at zero, and RestoreScreen reads them to choose its path.
  mem.Fill(rec.Linear(), 0, sr::kVgaState);
  VideoStoreOpen(true);
  Regs r;
  r.ax = 0x0F00;
  Video(*this, r);
  uint8_t mode = r.al() & 0x7F, page = r.bh();
  mem.Write8(rec + sr::kMode, mode);
  mem.Write8(rec + sr::kPage, page);
  Regs c;
  c.ax = 0x0300;
  c.bx = static_cast<uint16_t>(page << 8);
  Video(*this, c);
  mem.Write16(rec + sr::kCursor, c.dx);
  mem.Write16(rec + sr::kShape, c.cx);
  mem.Write16(rec + sr::kCursor0, mem.Read16(Bda(platform::bda::kCursorPos)));
  mem.Write8(rec + sr::kEgaInfo, mem.Read8(Bda(platform::bda::kEgaInfo)));
  // The page start is in bytes and becomes paragraphs, to be added to a segment: 0x1000 gives
  // 0x100, so text page 1 is at 0xB900.
  uint16_t regen = static_cast<uint16_t>(mem.Read16(Bda(platform::bda::kPageStart)) / 16);
  mem.Write16(rec + sr::kRegen, regen);
  if (mode >= 0x0D && mode <= 0x13) {
    mem.Write8(rec + sr::kEgaMark, 1);
    Regs q;
    q.ax = 0x1C00;
    q.cx = 7;
    Video(*this, q, true);
    // AL comes back as 0x1C when the BIOS can save its state, with the size in 64-byte blocks.
    // Twenty blocks are 1280 bytes, the room kept in the record.
    if (q.al() == 0x1C && q.bx <= 20) {
      FarPtr state = rec + sr::kVgaState;
      Regs s;
      s.ax = 0x1C01;
      s.cx = 7;
      s.es = state.seg;
      s.bx = state.off;
      Video(*this, s, true);
      mem.Write8(rec + sr::kVgaMark, 1);
    } else {
      PaletteFromShadow(*this);
    }
    // The planes must be saved before the mode set, which loads the text font over plane 2.
    SavePlanes(*this, mode, true);
    ResetPlanes(m);
    SetVideoMode(*this, 0x83);
    mem.Write8(Bda(platform::bda::kVideoMode), mem.Read8(Bda(platform::bda::kVideoMode)) & 0x7F);
    ClearText(*this);
  } else if (mode == 7) {
    if (DetectHercules(*this) && HerculesInGraphics(*this)) {
      // Mode 8 is the kernel's own mark for Hercules graphics; RestoreScreen turns it back into 7.
      mem.Write8(rec + sr::kMode, 8);
      VideoStoreTransfer(0xB000, 1024, true);
      HerculesToText(*this);
    } else {
      VideoStoreTransfer(static_cast<uint16_t>(0xB000 + regen), 256, true);
    }
  } else if (mode == 2 || mode == 3) {
    VideoStoreTransfer(static_cast<uint16_t>(0xB800 + regen), 768, true);
  } else {
    mem.Write8(rec + sr::kCgaPalette, mem.Read8(Bda(platform::bda::kPalette)));
    VideoStoreTransfer(static_cast<uint16_t>(0xB800 + regen), 1024, true);
    SetVideoMode(*this, 0x03);
    ClearText(*this);
  }
  VideoStoreClose();
}

void Kernel::RestoreScreen() {
  FarPtr rec = At(k::kScreenRecord);
  Memory& mem = m.mem();
  VideoStoreOpen(false);
  uint8_t mode = mem.Read8(rec + sr::kMode);
  uint16_t regen = mem.Read16(rec + sr::kRegen);
  bool ega = mem.Read8(rec + sr::kEgaMark);
  if (mode == 8) {
    HerculesToGraphics(*this);
    VideoStoreTransfer(0xB000, 1024, false);
    mode = 7;
  } else if (mode == 7) {
    VideoStoreTransfer(static_cast<uint16_t>(0xB000 + regen), 256, false);
  } else if (mode == 2 || mode == 3) {
    VideoStoreTransfer(static_cast<uint16_t>(0xB800 + regen), 768, false);
  } else if (ega) {
    SetVideoMode(*this, mode | 0x80);
    mem.Write8(Bda(platform::bda::kVideoMode), mem.Read8(Bda(platform::bda::kVideoMode)) & 0x7F);
    // SetVideoMode went past the kernel's hook, so the recorded mode is set by hand.
    Set8(k::kVideoMode, mode);
    if (mem.Read8(At(k::kPaletteShadow + 16)) != 1) {
      // Zeros in all 17 palette bytes keep the picture black while the planes are copied back.
      // They are written to scratch space just past the saved VGA state.
      std::array<uint8_t, 17> zeros{};
      FarPtr z = At(k::kScreenRecord + sr::kVgaState + kVgaStateBytes);
      mem.Write(z, zeros);
      Regs p;
      p.ax = 0x1002;
      p.es = z.seg;
      p.dx = z.off;
      Video(*this, p, true);
    }
  } else {
    SetVideoMode(*this, mode);
    uint8_t pal = mem.Read8(rec + sr::kCgaPalette);
    if (mode != 6) {
      Regs p;
      p.ax = 0x0B00;
      // Bit 5 of the saved byte selects the colour set; the second call sends the whole byte with
      // BH 0. For 0x30, BX is 0x0101 and then 0x0030.
      p.bx = static_cast<uint16_t>(0x0100 | ((pal >> 5) & 1));
      Video(*this, p, true);
      p = Regs{};
      p.ax = 0x0B00;
      p.bx = pal;
      Video(*this, p, true);
    }
    // The mode set above clears video memory, so the picture can go back only after it.
    VideoStoreTransfer(static_cast<uint16_t>(0xB800 + regen), 1024, false);
  }
  uint8_t page = mem.Read8(rec + sr::kPage);
  auto cursor = [&](uint8_t pg, uint16_t pos) {
    Regs c;
    c.ax = 0x0200;
    c.bx = static_cast<uint16_t>(pg << 8);
    c.dx = pos;
    Video(*this, c);
  };
  // Page 0 comes first, because the pop-up moved its cursor. If the foreground was on page 0, the
  // second call has the last word.
  cursor(0, mem.Read16(rec + sr::kCursor0));
  cursor(page, mem.Read16(rec + sr::kCursor));
  Regs s;
  s.ax = 0x0100;
  s.cx = mem.Read16(rec + sr::kShape);
  Video(*this, s);
  Regs ap;
  ap.ax = static_cast<uint16_t>(0x0500 | page);
  Video(*this, ap);
  if (ega) {
    // The planes go back before the VGA state, since SavePlanes changes graphics and sequencer
    // registers that the state restore reloads.
    SavePlanes(*this, mode, false);
    if (mem.Read8(rec + sr::kVgaMark)) {
      FarPtr state = rec + sr::kVgaState;
      Regs v;
      v.ax = 0x1C02;
      v.cx = 7;
      v.es = state.seg;
      v.bx = state.off;
      Video(*this, v, true);
    } else {
      PaletteFromShadow(*this);
    }
    ResetPlanes(m);
  }
  mem.Write8(Bda(platform::bda::kEgaInfo), mem.Read8(rec + sr::kEgaInfo));
  if (U8(k::kCgaSelect) != 0xFF) {
    Regs c;
    c.ax = 0x0B00;
    c.bx = U8(k::kCgaSelect);
    Video(*this, c, true);
  }
  VideoStoreClose();
}

void Kernel::DetectPointingDevice() {
  uint8_t kind = 0;
  Regs r;
  r.ax = 0xC204;
  // Carry is set beforehand, so a BIOS that returns without touching the flags counts as having no
  // pointing device.
  r.set_cf(true);
  m.Int(0x15, r);
  if (!r.cf() && r.ah() == 0) kind = 0x02;
  Set16(k::kMouseStateSize, 0);
  FarPtr v = m.Vector(0x33);
  // A vector that points at an IRET (0xCF) has no driver behind it.
  if (!v.IsNull() && m.mem().Read8(v) != 0xCF) {
    Regs s;
    s.ax = 0x0015;
    m.Int(0x33, s);
    // A state larger than 1500 bytes leaves the driver bit off and the size at zero. Otherwise 16
    // spare bytes are added, so 400 becomes 416.
    if (s.bx <= 1500) {
      kind |= 0x01;
      Set16(k::kMouseStateSize, static_cast<uint16_t>(s.bx + 16));
      Regs t;
      t.ax = 0x0024;
      m.Int(0x33, t);
      // The driver reports type 4 for a PS/2 mouse. For another type the BIOS bit is dropped, and
      // kind 3 becomes 1.
      if (t.ch() != 4) kind = 0x01;
    }
  }
  Set8(k::kPointing, kind);
}

void Kernel::SavePointingDevice() {
  uint8_t kind = U8(k::kPointing);
  if (kind == 0) return;
  if (kind & 0x01) {
    Regs s;
    s.ax = 0x0016;
    s.es = seg;
    s.dx = k::kMouseState;
    m.Int(0x33, s);
  }
  if (!(kind & 0x02)) {
    Regs r;
    r.ax = 0x0000;
    m.Int(0x33, r);
    return;
  }
  Regs st;
  st.ax = 0xC206;
  st.bx = 0;
  m.Int(0x15, st);
  if (!st.cf() && (st.bl() & 0x20)) {
    Regs d;
    d.ax = 0xC200;
    d.bx = 0;
    m.Int(0x15, d);
    // Bit 0x04 records that the device was enabled and has been turned off here, so
    // RestorePointingDevice turns on just what this call turned off.
    Set8(k::kPointing, kind | 0x04);
  }
}

void Kernel::RestorePointingDevice() {
  uint8_t kind = U8(k::kPointing);
  if (kind & 0x04) {
    Regs e;
    e.ax = 0xC200;
    e.bx = 0x0100;
    m.Int(0x15, e);
    Set8(k::kPointing, kind & ~0x04);
  }
  if (kind & 0x01) {
    Regs r;
    r.ax = 0x0017;
    r.es = seg;
    r.dx = k::kMouseState;
    m.Int(0x33, r);
  }
}

}  // namespace popup
