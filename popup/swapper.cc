// The swapper: the vector slots in HOTSENDX.SW3, the exchange of the swap region with the
// foreground program's memory on disk, EMS or XMS, the medium choice at install, the video
// store and the release at removal. Any failure after the first foreground byte was touched
// is undone before the swap is reported as failed, so the foreground stays as it was.
#include <algorithm>

#include "popup/kernel.h"

namespace popup {

namespace {

constexpr uint16_t kSlotBytes = 1024, kScratchOffset = 3072, kSlotFileBytes = 4096;
constexpr uint16_t kDiskChunkParas = 2048;  // 32 KB
constexpr uint16_t kEmsChunkParas = 4096;   // 64 KB
constexpr uint32_t kEmsPage = 0x4000;
constexpr uint16_t kVideoStoreBytes = 16384;
constexpr char kSwapMessage[] = "Fax Pop-up Swapping...";

// DOS helpers on the kernel's own calls.
struct Files {
  Kernel& k;
  bool Open(const std::string& path, uint8_t mode, uint16_t& h) {
    k.m.mem().WriteString(k.At(k::kSwapPath), path.substr(0, 79));
    Regs r;
    r.ax = static_cast<uint16_t>(0x3D00 | mode);
    r.ds = k.seg;
    r.dx = k::kSwapPath;
    k.Dos(r);
    h = r.ax;
    return !r.cf();
  }
  bool Create(const std::string& path, uint16_t& h) {
    k.m.mem().WriteString(k.At(k::kSwapPath), path.substr(0, 79));
    Regs r;
    r.ax = 0x3C00;
    r.cx = 0;
    r.ds = k.seg;
    r.dx = k::kSwapPath;
    k.Dos(r);
    h = r.ax;
    return !r.cf();
  }
  void Delete(const std::string& path) {
    k.m.mem().WriteString(k.At(k::kSwapPath), path.substr(0, 79));
    Regs r;
    r.ax = 0x4100;
    r.ds = k.seg;
    r.dx = k::kSwapPath;
    k.Dos(r);
  }
  void Close(uint16_t h) {
    Regs r;
    r.ax = 0x3E00;
    r.bx = h;
    k.Dos(r);
  }
  bool Seek(uint16_t h, uint32_t pos, uint8_t how = 0, uint32_t* at = nullptr) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x4200 | how);
    r.bx = h;
    r.cx = static_cast<uint16_t>(pos >> 16);
    r.dx = static_cast<uint16_t>(pos);
    k.Dos(r);
    if (at) *at = uint32_t{r.dx} << 16 | r.ax;
    return !r.cf();
  }
  // Whole transfer at seg:off; reads may come back short (`done`).
  bool Io(bool write, uint16_t h, FarPtr at, uint16_t bytes, uint16_t* done = nullptr) {
    Regs r;
    r.ax = write ? 0x4000 : 0x3F00;
    r.bx = h;
    r.cx = bytes;
    r.ds = at.seg;
    r.dx = at.off;
    k.Dos(r);
    if (done) *done = r.ax;
    if (r.cf()) return false;
    return !write || r.ax == bytes;
  }
};

uint8_t Ems(Machine& m, Regs& r) {
  m.Int(0x67, r);
  return r.ah();
}

bool XmsCall(Kernel& k, Regs& r) {
  k.m.FarCall(k.Far(k::kXmsEntry), r);
  return r.ax == 1;
}

}  // namespace

std::string Kernel::SwapFile(char digit) const {
  std::string p = Text(k::kSwapPath, 80);
  if (!p.empty()) p.back() = digit;
  return p;
}

bool Kernel::SaveVectorSlot(int n) {
  Files f{*this};
  std::string path = SwapFile('3');
  uint16_t h;
  if (!f.Open(path, 2, h)) return false;
  FarPtr buf = At(k::kVectorBuffer);
  bool ok = f.Seek(h, kScratchOffset) && f.Io(true, h, buf, kSlotBytes);
  bool was = m.IF();
  m.Cli();
  m.mem().Move(buf.Linear(), 0, kSlotBytes);
  if (was) m.Sti();
  ok = ok && f.Seek(h, static_cast<uint32_t>(n) * kSlotBytes) && f.Io(true, h, buf, kSlotBytes);
  f.Seek(h, kScratchOffset);
  f.Io(false, h, buf, kSlotBytes);
  f.Close(h);
  return ok;
}

bool Kernel::LoadVectorSlot(int n) {
  Files f{*this};
  uint16_t h;
  if (!f.Open(SwapFile('3'), 2, h)) return false;
  FarPtr buf = At(k::kVectorBuffer);
  bool ok = f.Seek(h, kScratchOffset) && f.Io(true, h, buf, kSlotBytes);
  uint16_t got = 0;
  ok = ok && f.Seek(h, static_cast<uint32_t>(n) * kSlotBytes) &&
       f.Io(false, h, buf, kSlotBytes, &got) && got == kSlotBytes;
  if (ok) {
    bool was = m.IF();
    m.Cli();
    m.mem().Move(0, buf.Linear(), kSlotBytes);
    if (was) m.Sti();
  }
  f.Seek(h, kScratchOffset);
  f.Io(false, h, buf, kSlotBytes);
  f.Close(h);
  return ok;
}

static uint16_t MessageSegment(Kernel& k) {
  return (k.m.mem().Read8(FarPtr{0x40, 0x49}) & 0x7F) == 7 ? 0xB000 : 0xB800;
}

void Kernel::ShowSwapMessage() {
  FarPtr screen{MessageSegment(*this), 0};
  m.mem().Move(At(k::kSwapMessageCells).Linear(), screen.Linear(), 44);
  for (uint16_t i = 0; i < 22; ++i) {
    m.mem().Write8(screen + static_cast<uint16_t>(2 * i), static_cast<uint8_t>(kSwapMessage[i]));
    m.mem().Write8(screen + static_cast<uint16_t>(2 * i + 1), 0xF0);
  }
}

void Kernel::HideSwapMessage() {
  m.mem().Move(FarPtr{MessageSegment(*this), 0}.Linear(), At(k::kSwapMessageCells).Linear(), 44);
}

namespace {

// Disk transfer of the region to or from one swap file, in 32 KB chunks.
bool DiskRegion(Kernel& k, const std::string& path, bool write) {
  Files f{k};
  uint16_t h;
  if (!(write ? f.Create(path, h) : f.Open(path, 0, h))) return false;
  uint16_t seg = k.SwapSegment();
  uint32_t left = k.U16(k::kRegion);
  bool ok = true;
  while (left > 0 && ok) {
    uint16_t paras = static_cast<uint16_t>(std::min<uint32_t>(left, kDiskChunkParas));
    uint16_t bytes = static_cast<uint16_t>(uint32_t{paras} * 16);
    uint16_t done = 0;
    ok = f.Io(write, h, FarPtr{seg, 0}, bytes, &done);
    if (ok && !write && done == 0) break;
    seg = static_cast<uint16_t>(seg + paras);
    left -= paras;
  }
  f.Close(h);
  return ok;
}

// The size of a swap file, or -1.
int64_t FileSize(Kernel& k, const std::string& path) {
  Files f{k};
  uint16_t h;
  if (!f.Open(path, 0, h)) return -1;
  uint32_t at = 0;
  bool ok = f.Seek(h, 0, 2, &at);
  f.Close(h);
  return ok ? int64_t{at} : -1;
}

// Maps the pages one chunk needs; false on a mapping error.
bool EmsMapChunk(Kernel& k, uint16_t handle, uint16_t first_page, uint32_t bytes) {
  uint16_t pages = static_cast<uint16_t>((bytes + kEmsPage - 1) / kEmsPage);
  for (uint16_t i = 0; i < pages; ++i) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x4400 | i);
    r.bx = static_cast<uint16_t>(first_page + i);
    r.dx = handle;
    if (Ems(k.m, r) != 0) return false;
  }
  return true;
}

// Exchanges (or copies into the pages) the region with the image pages, chunk by chunk.
// `from_chunk`..`to_chunk` are chunk numbers; returns the number of chunks done.
uint32_t EmsExchange(Kernel& k, bool copy_only, uint32_t from_chunk, uint32_t to_chunk) {
  Memory& mem = k.m.mem();
  uint16_t frame = k.U16(k::kEmsFrame);
  uint32_t region = uint32_t{k.U16(k::kRegion)} * 16;
  uint32_t done = from_chunk;
  for (uint32_t c = from_chunk; c < to_chunk; ++c) {
    uint32_t start = c * uint32_t{kEmsChunkParas} * 16;
    uint32_t bytes = std::min<uint32_t>(region - start, uint32_t{kEmsChunkParas} * 16);
    if (!EmsMapChunk(k, k.U16(k::kEmsImage), static_cast<uint16_t>(start / kEmsPage), bytes))
      break;
    uint32_t reg = (uint32_t{k.SwapSegment()} << 4) + start;
    uint32_t fr = uint32_t{frame} << 4;
    for (uint32_t i = 0; i < bytes; i += 2) {
      uint16_t a = mem.Read16(reg + i), b = mem.Read16(fr + i);
      mem.Write16(fr + i, a);
      if (!copy_only) mem.Write16(reg + i, b);
    }
    done = c + 1;
  }
  return done;
}

uint32_t EmsChunks(Kernel& k) {
  return (uint32_t{k.U16(k::kRegion)} + kEmsChunkParas - 1) / kEmsChunkParas;
}

bool XmsMove(Kernel& k, bool to_block, uint16_t handle) {
  // The move record lives in the kernel's scratch of the vector buffer's neighbour: the
  // failure-record area is free while swapping.
  FarPtr rec = k.At(k::kCaptureBuffer + 400);
  Memory& mem = k.m.mem();
  uint32_t len = uint32_t{k.U16(k::kRegion)} * 16;
  uint32_t region = uint32_t{k.SwapSegment()} << 16;
  mem.Write32(rec, len);
  mem.Write16(rec + 4, to_block ? 0 : handle);
  mem.Write32(rec + 6, to_block ? region : 0);
  mem.Write16(rec + 10, to_block ? handle : 0);
  mem.Write32(rec + 12, to_block ? 0 : region);
  Regs r;
  r.ax = 0x0B00;
  r.ds = rec.seg;
  r.si = rec.off;
  return XmsCall(k, r);
}

void SwapMcb(Kernel& k) {
  Memory& mem = k.m.mem();
  uint32_t live = uint32_t(k.Psp() - 1) << 4, kept = k.At(k::kMcbImage).Linear();
  for (uint32_t i = 0; i < 16; ++i) {
    uint8_t a = mem.Read8(live + i), b = mem.Read8(kept + i);
    mem.Write8(live + i, b);
    mem.Write8(kept + i, a);
  }
}

void SwitchSwappingOff(Kernel& k) {
  k.Set8(k::kSwapMedium, kMediumNone);
  k.Set8(k::kSwapFailed, 1);
  k.ClearBits(KS_ENABLED);
}

}  // namespace

bool Kernel::SwapIn() {
  bool was = m.IF();
  m.Cli();
  if (!SaveVectorSlot(1)) {
    SwitchSwappingOff(*this);
    HideSwapMessage();
    if (was) m.Sti();
    return false;
  }
  LoadVectorSlot(0);
  SwapMcb(*this);
  bool ok = false;
  uint32_t region_bytes = uint32_t{U16(k::kRegion)} * 16;
  switch (U8(k::kSwapMedium)) {
    case kMediumDisk:
      // The image must be whole before anything of the foreground is replaced.
      if (FileSize(*this, SwapFile('1')) == int64_t{region_bytes} &&
          DiskRegion(*this, SwapFile('2'), true)) {
        ok = DiskRegion(*this, SwapFile('1'), false);
        if (!ok) DiskRegion(*this, SwapFile('2'), false);
      }
      break;
    case kMediumEms: {
      Regs r;
      r.ax = 0x4700;
      r.dx = U16(k::kEmsImage);
      if (Ems(m, r) != 0) break;
      uint32_t n = EmsChunks(*this);
      uint32_t done = EmsExchange(*this, false, 0, n);
      ok = done == n;
      if (!ok) {
        // Exchange the done chunks back: the foreground's bytes return to the region.
        EmsExchange(*this, false, 0, done);
        r = Regs{};
        r.ax = 0x4800;
        r.dx = U16(k::kEmsImage);
        Ems(m, r);
      }
      break;
    }
    case kMediumXms:
      if (XmsMove(*this, true, U16(k::kXmsForeground))) {
        ok = XmsMove(*this, false, U16(k::kXmsImage));
        if (!ok) XmsMove(*this, false, U16(k::kXmsForeground));
      }
      break;
    default:
      break;
  }
  if (!ok) {
    LoadVectorSlot(1);
    SwapMcb(*this);
    SwitchSwappingOff(*this);
    HideSwapMessage();
    if (was) m.Sti();
    return false;
  }
  LoadVectorSlot(2);
  HideSwapMessage();
  if (was) m.Sti();
  return true;
}

void Kernel::SwapOut() {
  ShowSwapMessage();
  SaveVectorSlot(2);
  LoadVectorSlot(0);
  bool ok = false;
  switch (U8(k::kSwapMedium)) {
    case kMediumDisk:
      ok = DiskRegion(*this, SwapFile('1'), true);
      // The foreground comes back in full whatever happened to the image.
      DiskRegion(*this, SwapFile('2'), false);
      break;
    case kMediumEms: {
      uint32_t n = EmsChunks(*this);
      uint32_t done = EmsExchange(*this, false, 0, n);
      ok = done == n;
      // A chunk whose pages would not map is tried once more: the foreground is in them.
      if (!ok) done = EmsExchange(*this, false, done, n);
      if (done != n) m.RecordFault("HOTSEND: foreground memory left in EMS");
      Regs r;
      r.ax = 0x4800;
      r.dx = U16(k::kEmsImage);
      Ems(m, r);
      break;
    }
    case kMediumXms:
      ok = XmsMove(*this, true, U16(k::kXmsImage));
      if (!XmsMove(*this, false, U16(k::kXmsForeground)) &&
          !XmsMove(*this, false, U16(k::kXmsForeground)))
        m.RecordFault("HOTSEND: foreground memory left in XMS");
      break;
    default:
      break;
  }
  SwapMcb(*this);
  LoadVectorSlot(1);
  bool was = m.IF();
  m.Cli();
  HideSwapMessage();
  if (was) m.Sti();
  if (!ok) SwitchSwappingOff(*this);
}

bool Kernel::ChooseSwapMedium(uint8_t request) {
  uint32_t region = U16(k::kRegion);
  uint16_t pages = U16(k::kEmsPages);
  auto ems = [&]() -> bool {
    if (U16(k::kEmsFrame) == 0) return false;
    Regs r;
    r.ax = 0x4300;
    r.bx = pages;
    if (Ems(m, r) != 0) return false;
    uint16_t image = r.dx;
    r = Regs{};
    r.ax = 0x4300;
    r.bx = 1;
    if (Ems(m, r) != 0) {
      Regs f;
      f.ax = 0x4500;
      f.dx = image;
      Ems(m, f);
      return false;
    }
    Set16(k::kEmsImage, image);
    Set16(k::kEmsVideo, r.dx);
    if (U8(k::kEmsVersion) >= 4) {
      // Only the image handle carries the name: LIM 4.0 refuses a name twice, and a
      // naming error costs nothing.
      m.mem().WriteString(At(k::kCaptureBuffer + 420), kSignature, false);
      Regs n;
      n.ax = 0x5301;
      n.dx = image;
      n.ds = seg;
      n.si = k::kCaptureBuffer + 420;
      Ems(m, n);
    }
    Set8(k::kSwapMedium, kMediumEms);
    return true;
  };
  auto xms = [&]() -> bool {
    Regs r;
    r.ax = 0x4300;
    m.Int(0x2F, r);
    if (r.al() != 0x80) return false;
    r = Regs{};
    r.ax = 0x4310;
    m.Int(0x2F, r);
    SetFar(k::kXmsEntry, FarPtr{r.es, r.bx});
    uint16_t kb = static_cast<uint16_t>((pages + 1) * 16);
    r = Regs{};
    r.ax = 0x0800;
    XmsCall(*this, r);
    if (r.ax < kb) return false;
    uint16_t handles[3] = {};
    const uint16_t sizes[3] = {kb, kb, 16};
    for (int i = 0; i < 3; ++i) {
      Regs a;
      a.ax = 0x0900;
      a.dx = sizes[i];
      if (!XmsCall(*this, a)) {
        for (int j = 0; j < i; ++j) {
          Regs f;
          f.ax = 0x0A00;
          f.dx = handles[j];
          XmsCall(*this, f);
        }
        return false;
      }
      handles[i] = a.dx;
    }
    Set16(k::kXmsImage, handles[0]);
    Set16(k::kXmsForeground, handles[1]);
    Set16(k::kXmsVideo, handles[2]);
    Set8(k::kSwapMedium, kMediumXms);
    return true;
  };
  auto disk = [&]() -> bool {
    Files f{*this};
    for (char d : {'1', '2', '4'}) f.Delete(SwapFile(d));
    std::string path = SwapFile('1');
    Regs r;
    r.ax = 0x3600;
    r.dx = static_cast<uint16_t>((path[0] & ~0x20) - 'A' + 1);
    Dos(r);
    if (r.ax == 0xFFFF) return false;
    uint64_t free = uint64_t{r.ax} * r.bx * r.cx;
    if (free < 2 * region * 16 && free < (1u << 20)) return false;
    Set8(k::kSwapMedium, kMediumDisk);
    return true;
  };
  Set8(k::kSwapMedium, kMediumNone);
  bool got = false;
  switch (request) {
    case kMediumOff: break;
    case kMediumDisk: got = disk(); break;
    case kMediumEms: got = ems() || xms() || disk(); break;
    case kMediumXms: got = xms() || ems() || disk(); break;
    default: got = ems() || xms() || disk(); break;
  }
  Set8(k::kMediumChosen, U8(k::kSwapMedium));
  if (!got) return false;
  // The first image: the program as it is now.
  ShowSwapMessage();
  bool ok = false;
  switch (U8(k::kSwapMedium)) {
    case kMediumEms:
      ok = EmsExchange(*this, true, 0, EmsChunks(*this)) == EmsChunks(*this);
      if (!ok) {
        Regs f;
        for (uint16_t h : {U16(k::kEmsImage), U16(k::kEmsVideo)}) {
          f = Regs{};
          f.ax = 0x4500;
          f.dx = h;
          Ems(m, f);
        }
        Set8(k::kSwapMedium, kMediumDisk);
        Set8(k::kMediumChosen, kMediumDisk);
        [[fallthrough]];
      } else {
        break;
      }
    case kMediumDisk: {
      Files f{*this};
      uint16_t h;
      ok = f.Create(SwapFile('4'), h);
      if (ok) {
        ok = f.Seek(h, kVideoStoreBytes) && f.Io(true, h, At(k::kVectorBuffer), 0);
        f.Close(h);
      }
      ok = ok && DiskRegion(*this, SwapFile('2'), true) && DiskRegion(*this, SwapFile('1'), true);
      break;
    }
    case kMediumXms:
      ok = XmsMove(*this, true, U16(k::kXmsForeground)) && XmsMove(*this, true, U16(k::kXmsImage));
      break;
    default:
      break;
  }
  HideSwapMessage();
  if (!ok) Set8(k::kSwapMedium, kMediumNone);
  return ok;
}

void Kernel::ReleaseSwap() {
  RestoreSavePointer();
  FarPtr installed = Far(k::kSavePtrInstall);
  if (!installed.IsNull()) m.mem().WriteFar(FarPtr{0x40, 0xA8}, installed);
  Files f{*this};
  // By the medium that was set up, even when a failure has switched swapping off since.
  switch (U8(k::kMediumChosen)) {
    case kMediumDisk:
      for (char d : {'1', '2', '4'}) f.Delete(SwapFile(d));
      break;
    case kMediumEms:
      for (uint16_t h : {U16(k::kEmsImage), U16(k::kEmsVideo)}) {
        Regs r;
        r.ax = 0x4500;
        r.dx = h;
        Ems(m, r);
      }
      break;
    case kMediumXms:
      for (uint16_t h : {U16(k::kXmsImage), U16(k::kXmsForeground), U16(k::kXmsVideo)}) {
        Regs r;
        r.ax = 0x0A00;
        r.dx = h;
        XmsCall(*this, r);
      }
      break;
    default:
      break;
  }
  f.Delete(SwapFile('3'));
  Set8(k::kMediumChosen, kMediumNone);
  Set8(k::kSwapMedium, kMediumNone);
}

bool Kernel::VideoStoreOpen(bool writing) {
  Set16(k::kScreenRecord + sr::kStoreUsed, 0);
  if (U8(k::kSwapMedium) == kMediumDisk) {
    Files f{*this};
    uint16_t h;
    if (!f.Open(SwapFile('4'), writing ? 1 : 0, h)) return false;
    video_store_handle = h;
  } else if (U8(k::kSwapMedium) == kMediumEms) {
    Regs r;
    r.ax = 0x4400;
    r.bx = 0;
    r.dx = U16(k::kEmsVideo);
    return Ems(m, r) == 0;
  }
  return true;
}

bool Kernel::VideoStoreTransfer(uint16_t segment, uint16_t paragraphs, bool writing) {
  uint16_t used = U16(k::kScreenRecord + sr::kStoreUsed);
  uint32_t bytes = uint32_t{paragraphs} * 16;
  if (used + bytes > kVideoStoreBytes) return false;
  Set16(k::kScreenRecord + sr::kStoreUsed, static_cast<uint16_t>(used + bytes));
  uint32_t video = uint32_t{segment} << 4;
  switch (U8(k::kSwapMedium)) {
    case kMediumDisk: {
      if (video_store_handle < 0) return false;
      Files f{*this};
      uint16_t h = static_cast<uint16_t>(video_store_handle);
      if (writing) {
        m.mem().Move(At(k::kVideoBuffer).Linear(), video, bytes);
        return f.Io(true, h, At(k::kVideoBuffer), static_cast<uint16_t>(bytes));
      }
      return f.Io(false, h, FarPtr{segment, 0}, static_cast<uint16_t>(bytes));
    }
    case kMediumEms: {
      uint32_t frame = (uint32_t{U16(k::kEmsFrame)} << 4) + used;
      return writing ? m.mem().Move(frame, video, bytes) : m.mem().Move(video, frame, bytes);
    }
    case kMediumXms: {
      FarPtr rec = At(k::kCaptureBuffer + 400);
      Memory& mem = m.mem();
      mem.Write32(rec, bytes);
      uint16_t handle = U16(k::kXmsVideo);
      mem.Write16(rec + 4, writing ? 0 : handle);
      mem.Write32(rec + 6, writing ? (uint32_t{segment} << 16) : used);
      mem.Write16(rec + 10, writing ? handle : 0);
      mem.Write32(rec + 12, writing ? used : (uint32_t{segment} << 16));
      Regs r;
      r.ax = 0x0B00;
      r.ds = rec.seg;
      r.si = rec.off;
      return XmsCall(*this, r);
    }
    default:
      return false;
  }
}

void Kernel::VideoStoreClose() {
  if (video_store_handle >= 0) {
    Files f{*this};
    f.Close(static_cast<uint16_t>(video_store_handle));
  }
  video_store_handle = -1;
}

}  // namespace popup
