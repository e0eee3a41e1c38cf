// The page image store: media choice, the window of two frames, frame moves and the
// read-out.
#include <algorithm>
#include <array>
#include <cstring>

#include "overlays/laser/menu.h"
#include "overlays/laser/page.h"
#include "overlays/laser/reader.h"

namespace lzr {

namespace {
constexpr char kSwapExt[] = ".SWP";
}

void Page::Zero(FarPtr at, uint16_t bytes) { job_.host.mem().Fill(at.Linear(), 0, bytes); }

// Takes EMS only when the free pages, a handle and the page frame are all obtained. Any false
// return leaves no handle behind, so the constructor can go on to the next medium.
bool Page::ChooseEms() {
  Machine& m = job_.host.machine();
  if (!EMSpresent(m) || EMSavailable(m) < kEmsPages) return false;
  uint16_t h = EMSallocate(m, kEmsPages);
  FarPtr frame = EMSaddress(m);
  if (h == 0 || frame.IsNull()) {
    if (h != 0) EMSfree(m, h);
    return false;
  }
  // Saved before anything is mapped; the destructor restores through the same handle and frees it
  // only afterwards.
  EMSsave(m, h);
  handle_ = h;
  store_ = Store::kEms;
  flags |= kPageEms;
  slot_a_ = frame;
  // Both slots lie in the one page frame segment, but slot B starts at its own offset. The
  // read-out therefore treats EMS slots one at a time and not as a single run.
  slot_b_ = FarPtr{frame.seg, kEmsSlotB};
  return true;
}

bool Page::ChooseXms() {
  Machine& m = job_.host.machine();
  if (!XMSpresent(m, xms_)) return false;
  // The descriptor stays allocated even if XMS is refused further on; the destructor frees it
  // whichever store was chosen.
  xms_.descriptor = job_.host.MemAlloc(kXmsDescriptorBytes);
  if (xms_.descriptor.IsNull() || XMSavailable(m, xms_) < kXmsKb) return false;
  uint16_t h = XMSallocateEMB(m, xms_, kXmsKb);
  if (h == 0) return false;
  FarPtr buf = XMSallocateUMB(m, xms_, kUmbParagraphs);
  // The window buffer is tried as an upper memory block, then the HMA, then ordinary memory. The
  // kind is kept in flags because each source needs a different release call in the destructor.
  uint16_t kind = kPageUmb;
  if (buf.IsNull()) buf = XMSallocateHMA(m, xms_), kind = kPageHma;
  if (buf.IsNull()) buf = job_.host.MemAlloc(kWindowBytes), kind = 0;
  if (buf.IsNull()) {
    XMSfreeEMB(m, xms_, h);
    return false;
  }
  handle_ = h;
  store_ = Store::kXms;
  flags |= kPageXms | kind;
  window_buffer_ = slot_a_ = buf;
  slot_b_ = buf + kFrameBytes;
  return true;
}

bool Page::ChooseSwap() {
  const Menu& mnu = *job_.mnu;
  if (!mnu.temp_path.empty() && uint8_t(mnu.temp_path[0]) == 0xFF) {
    job_.SetExit(60, kReasonOwn);
    return false;
  }
  std::string dir = mnu.temp_path;
  if (dir.empty()) dir = job_.host.Environment("TEMP");
  if (dir.empty()) dir = HomeDirectory(mnu);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != ':') dir += '\\';
  std::string name = mnu.base_name + kSwapExt;
  uint16_t h = 0;
  uint16_t err = job_.host.Create(dir + name, h);
  swap_path_ = dir + name;
  if (err != 0) {
    // If the directory refuses the file, the bare name is tried in the current directory, and
    // swap_path_ follows so that deletion finds the right file.
    err = job_.host.Create(name, h);
    swap_path_ = name;
  }
  store_ = Store::kSwapFile;
  if (err != 0) {
    job_.SetExit(61, err);
    job_.mnu->current_file = swap_path_;
    // Cleared only after current_file has taken the name for the error report; an empty path keeps
    // the destructor from deleting a file that was not created.
    swap_path_.clear();
    return false;
  }
  // Handle and path are both set before the buffer is requested, so if that allocation fails the
  // destructor still closes and deletes the file.
  handle_ = h;
  window_buffer_ = job_.host.MemAlloc(kWindowBytes);
  if (window_buffer_.IsNull()) {
    job_.SetExit(60, kReasonAlloc);
    return false;
  }
  slot_a_ = window_buffer_;
  slot_b_ = window_buffer_ + kFrameBytes;
  return true;
}

Page::Page(Job& job) : job_(job) {
  const Menu& mnu = *job_.mnu;
  // Short-circuit order gives EMS, then XMS, then the swap file; the menu flags can rule out the
  // first two. If all fail, the exit code set by ChooseSwap stands and no frame is loaded.
  bool ok = (!(mnu.flags & kMenuNoEms) && ChooseEms()) ||
            (!(mnu.flags & kMenuNoXms) && ChooseXms()) || ChooseSwap();
  // Set before InitPage, whose full reset depends on the mark and clears it again.
  flags |= kPageMarked;
  if (ok) InitPage(false);
}

Page::~Page() {
  Machine& m = job_.host.machine();
  switch (store_) {
    case Store::kEms:
      if (handle_ != -1) {
        EMSrestore(m, uint16_t(handle_));
        EMSfree(m, uint16_t(handle_));
      }
      break;
    case Store::kXms:
      XMSfreeEMB(m, xms_, uint16_t(handle_));
      if (flags & kPageUmb)
        XMSfreeUMB(m, xms_, window_buffer_);
      else if (flags & kPageHma)
        XMSfreeHMA(m, xms_);
      else
        job_.host.MemFree(window_buffer_);
      break;
    case Store::kSwapFile:
      if (handle_ != -1) job_.host.Close(uint16_t(handle_));
      if (!swap_path_.empty()) job_.host.Delete(swap_path_);
      job_.host.MemFree(window_buffer_);
      break;
  }
  job_.host.MemFree(xms_.descriptor);
}

int Page::Reset() {
  // The defaults must be in place first, because InitPage derives the start position from cur.
  cur = dflt;
  InitPage(false);
  if (job_.mnu->flags & kMenuControlFile) {
    // The control file is not run again from within itself (its own ESC E would recurse).
    if (job_.red->ReadingControlFile()) return 1;
    if (!job_.red->ReDirectInput(HomeDirectory(*job_.mnu) + job_.mnu->control_file, true)) {
      job_.SetExit(4);
      return 0;
    }
  }
  return 1;
}

// With keep set, only the mark is dropped, and image and position stay. Otherwise the position is
// reset, and the image is discarded only if the page is marked.
void Page::InitPage(bool keep) {
  if (keep) {
    flags &= uint16_t(~kPageMarked);
    return;
  }
  if (marked()) {
    readout_ = {};
    readout_left_ = 0;
    rows_left_ = 0;
    written_ = 0;
    flags &= uint16_t(~(kPageMarked | kPageSlotAModified | kPageSlotBModified | kPageMergeRequested));
    // kFrames means no window is loaded. SwapFrame then has nothing to save, and with written_ at
    // zero it blanks both slots instead of fetching old contents.
    window_ = kFrames;
    SwapFrame(0);
  }
  stack.count = 0;
  SetX(int32_t(cur.left));
  SetY(int32_t(cur.top) + RoundDots(Scale(cur.vmi, 3, 4)));
}

int Page::SwapFrame(uint16_t f) {
  if (f >= kFrames) return 0;
  return store_ == Store::kEms ? SwapFrameEms(f) : SwapFrameFile(f);
}

// Drawing goes straight into the mapped pages, so nothing is copied here; a swap only records
// which frames hold data and maps another pair.
int Page::SwapFrameEms(uint16_t f) {
  if (window_ < kFrames) {
    // This must come before the zeroing below: a frame that stays in the new pair would otherwise
    // count as unwritten and lose its drawing.
    if (flags & kPageSlotAModified) written_ |= 1u << window_;
    if (flags & kPageSlotBModified) written_ |= 1u << (window_ + 1);
  }
  flags &= uint16_t(~(kPageSlotAModified | kPageSlotBModified));
  // Moving just past the window keeps the upper frame: with frames 2 and 3 mapped, a request for 4
  // maps 3 and 4. The last frame is also taken as the upper half of a pair, since f + 1 must
  // exist.
  if ((window_ < kFrames && f == window_ + 2) || f == kFrames - 1) --f;
  if (!EMSmapset(job_.host.machine(), uint16_t(handle_), f, 2, 2)) {
    job_.SetExit(65);
    return 0;
  }
  if (!Written(f)) Zero(slot_a_, kFrameBytes);
  if (!Written(f + 1)) Zero(slot_b_, kFrameBytes);
  window_ = f;
  return 1;
}

// A frame never stored has undefined contents in the store, so it is produced as zeros without any
// transfer.
int Page::LoadFrame(uint16_t n, FarPtr to) {
  if (!Written(n)) {
    Zero(to, kFrameBytes);
    return 1;
  }
  return ReadFrame(n, to);
}

int Page::SwapFrameFile(uint16_t f) {
  Memory& mem = job_.host.mem();
  uint16_t w = window_;
  // One step forward: the upper frame becomes the lower one. If modified it is moved in memory and
  // stays marked, which postpones its write.
  if (w < kFrames && f == w + 2) {
    if ((flags & kPageSlotAModified) && !WriteFrame(w, slot_a_)) return 0;
    if (flags & kPageSlotBModified) {
      mem.Move(slot_a_.Linear(), slot_b_.Linear(), kFrameBytes);
      flags |= kPageSlotAModified;
    } else {
      // An unmodified slot is loaded again and not copied, which also holds after the read-out has
      // advanced window_ over blank frames without filling the slots.
      if (!LoadFrame(w + 1, slot_a_)) return 0;
      flags &= uint16_t(~kPageSlotAModified);
    }
    if (!LoadFrame(f, slot_b_)) return 0;
    flags &= uint16_t(~kPageSlotBModified);
    window_ = uint16_t(w + 1);
    return 1;
  }
  // One step back, the mirror case: with frames 3 and 4 in the window, a request for 2 writes 4 if
  // modified, moves 3 to slot B and loads 2 into slot A.
  if (w < kFrames && w == f + 1) {
    if ((flags & kPageSlotBModified) && !WriteFrame(w + 1, slot_b_)) return 0;
    if (flags & kPageSlotAModified) {
      mem.Move(slot_b_.Linear(), slot_a_.Linear(), kFrameBytes);
      flags |= kPageSlotBModified;
    } else {
      if (!LoadFrame(f + 1, slot_b_)) return 0;
      flags &= uint16_t(~kPageSlotBModified);
    }
    if (!LoadFrame(f, slot_a_)) return 0;
    flags &= uint16_t(~kPageSlotAModified);
    window_ = f;
    return 1;
  }
  if (f == kFrames - 1) f = kFrames - 2;
  if (w < kFrames) {
    if ((flags & kPageSlotAModified) && !WriteFrame(w, slot_a_)) return 0;
    if ((flags & kPageSlotBModified) && !WriteFrame(w + 1, slot_b_)) return 0;
  }
  flags &= uint16_t(~(kPageSlotAModified | kPageSlotBModified));
  if (!LoadFrame(f, slot_a_) || !LoadFrame(f + 1, slot_b_)) return 0;
  window_ = f;
  return 1;
}

// Moves one frame between the window and the store (XMS or the swap file); 0 on failure.
int Page::MoveFrame(uint16_t n, FarPtr at, bool to_store) {
  uint32_t offset = uint32_t(n) * kFrameBytes;
  Machine& m = job_.host.machine();
  if (store_ == Store::kXms) {
    bool ok = to_store ? XMScopyTo(m, xms_, uint16_t(handle_), at, offset, kFrameBytes)
                       : XMScopyFrom(m, xms_, uint16_t(handle_), offset, at, kFrameBytes);
    if (!ok) job_.SetExit(64);
    return ok;
  }
  uint32_t pos = 0;
  uint16_t done = 0;
  uint16_t err = job_.host.Seek(uint16_t(handle_), int32_t(offset), SeekFrom::kStart, pos);
  if (err == 0)
    err = to_store ? job_.host.Write(uint16_t(handle_), at, kFrameBytes, done)
                   : job_.host.Read(uint16_t(handle_), at, kFrameBytes, done);
  if (err == 0 && done == kFrameBytes) return 1;
  // A seek or write error is reported with its DOS code; a short write is a full disk.
  if (to_store) job_.SetExit(err != 0 ? 63 : 68, err);
  else job_.SetExit(62, err != 0 ? err : kDosInvalidData);
  job_.mnu->current_file = swap_path_;
  return 0;
}

int Page::WriteFrame(uint16_t n, FarPtr from) {
  // From here on LoadFrame fetches this frame from the store instead of blanking it.
  written_ |= 1u << n;
  return MoveFrame(n, from, true);
}

int Page::ReadFrame(uint16_t n, FarPtr to) {
  return MoveFrame(n, to, false);
}

FarPtr Page::GetFramePtr() {
  int32_t r = SubToDots(stack.cy), x = SubToDots(stack.cx);
  // A position off the page yields a null pointer, which callers must check. Inside it, eight dots
  // share a byte, so dot 17 falls in byte 2 of its row.
  if (r < 0 || r >= kPageRows || x < 0 || x >= kRowDots) return {};
  return RowPtr(r, x / 8);
}

// Maps the current pair again without touching contents or flags; with another store or no window
// there is nothing to do and it reports success.
int Page::EMSremap() {
  if (store_ != Store::kEms || handle_ == -1 || window_ >= kFrames) return 1;
  return EMSmapset(job_.host.machine(), uint16_t(handle_), window_, 2, 2) ? 1 : 0;
}

int Page::GetImageInit() {
  const Menu& mnu = *job_.mnu;
  if (((mnu.flags & kMenuMergeEveryPage) || (flags & kPageMergeRequested)) &&
      !mnu.merge_file.empty()) {
    // Merged before the length is worked out, so that trimming sees the merged image too.
    if (!DoPcxMerge(mnu.merge_file, 'T')) return 0;
  }
  if (window_ >= kFrames && !SwapFrame(0)) return 0;
  uint32_t rows = PixelLength();
  if (mnu.flags & kMenuTrim) {
    // The frames the page has: those stored and those modified in the window.
    uint32_t have = written_;
    if (flags & kPageSlotAModified) have |= 1u << window_;
    if (flags & kPageSlotBModified) have |= 1u << (window_ + 1);
    // The search starts at the frame holding the page end, clamped to the last one, and steps down
    // to a frame with data, or to frame 0.
    int n = int(rows / kFrameRows);
    if (n >= kFrames) n = kFrames - 1;
    while (n > 0 && !((have >> n) & 1)) --n;
    if (uint16_t(n) != window_ && uint16_t(n) != window_ + 1 && !SwapFrame(uint16_t(n))) return 0;
    FarPtr slot = uint16_t(n) == window_ ? slot_a_ : slot_b_;
    int32_t last = -1;
    if ((have >> n) & 1) {
      for (int32_t i = kFrameBytes - 1; i >= 0; --i)
        if (job_.host.mem().Read8(slot + uint16_t(i)) != 0) {
          last = i;
          break;
        }
    }
    // Nothing drawn in that frame: keep only the margin rows below its start.
    uint32_t end = uint32_t(n) * kFrameRows + (last < 0 ? 0 : uint32_t(last / kRowBytes) + 1);
    rows = std::min<uint32_t>(std::min<uint32_t>(end + mnu.trim_rows, kPageRows), PixelLength());
    if (rows == 0) rows = 1;
  }
  if (mnu.flags & kMenuStandardRes) rows /= 2;
  image_rows_ = uint16_t(rows);
  rows_left_ = uint16_t(rows);
  if (window_ != 0 && !SwapFrame(0)) return 0;
  readout_ = slot_a_;
  readout_in_a_ = true;
  // The XMS and swap windows are one contiguous buffer, so both frames are read in a single run;
  // EMS needs a switch to slot B halfway.
  readout_left_ = store_ == Store::kEms ? kFrameBytes : kWindowBytes;
  Zero(job_.gbuffer, kGBufferBytes);
  bool blank = !Written(0) && !Written(1) &&
               !(flags & (kPageSlotAModified | kPageSlotBModified));
  flags = blank ? uint16_t(flags | kPageBlankWindow) : uint16_t(flags & ~kPageBlankWindow);
  return 1;
}

int Page::GetImageNextFrame() {
  if (store_ == Store::kEms) {
    if (readout_in_a_) {
      readout_in_a_ = false;
      readout_ = slot_b_;
      readout_left_ = kFrameBytes;
      return 1;
    }
  }
  // Modified slots go to the store first so that the next pair sees them.
  if (store_ == Store::kEms) {
    if (flags & kPageSlotAModified) written_ |= 1u << window_;
    if (flags & kPageSlotBModified) written_ |= 1u << (window_ + 1);
  } else {
    if ((flags & kPageSlotAModified) && !WriteFrame(window_, slot_a_)) return 0;
    if ((flags & kPageSlotBModified) && !WriteFrame(uint16_t(window_ + 1), slot_b_)) return 0;
  }
  flags &= uint16_t(~(kPageSlotAModified | kPageSlotBModified));
  window_ = uint16_t(window_ + 2);
  if (window_ + 1 >= kFrames + 1) return 0;  // past the page: the row count prevents this
  if (!Written(window_) && !Written(uint16_t(window_ + 1))) {
    flags |= kPageBlankWindow;
  } else {
    flags &= uint16_t(~kPageBlankWindow);
    if (store_ == Store::kEms) {
      if (!EMSmapset(job_.host.machine(), uint16_t(handle_), window_, 2, 2)) {
        job_.SetExit(65);
        return 0;
      }
      if (!Written(window_)) Zero(slot_a_, kFrameBytes);
      if (!Written(uint16_t(window_ + 1))) Zero(slot_b_, kFrameBytes);
    } else if (!LoadFrame(window_, slot_a_) || !LoadFrame(uint16_t(window_ + 1), slot_b_)) {
      return 0;
    }
  }
  readout_ = slot_a_;
  readout_in_a_ = true;
  readout_left_ = store_ == Store::kEms ? kFrameBytes : kWindowBytes;
  return 1;
}

// Returns 1 with a row, 2 when the rows are used up and 0 on failure. The row pointer refers to
// the window or the blank buffer, so use it before the next call.
int Page::GetImageLine(FarPtr& row, uint16_t& length) {
  if (rows_left_ == 0) {
    readout_ = {};
    readout_left_ = 0;
    return 2;
  }
  --rows_left_;
  if (readout_left_ == 0) {
    int r = GetImageNextFrame();
    if (r != 1) return r;
  }
  Memory& mem = job_.host.mem();
  bool blank = flags & kPageBlankWindow;
  row = blank ? job_.gbuffer : readout_;
  FarPtr first = readout_;
  readout_ = readout_ + kRowBytes;
  readout_left_ -= kRowBytes;
  if (job_.mnu->flags & kMenuStandardRes) {
    if ((job_.mnu->flags & kMenuStandardOr) && !blank) {
      // The second row of the pair is combined into the first within the window. Both must lie in
      // the same run, so a slot has to hold an even number of rows.
      for (uint16_t i = 0; i < kRowBytes; ++i)
        mem.Write8(first + i, uint8_t(mem.Read8(first + i) | mem.Read8(readout_ + i)));
    }
    readout_ = readout_ + kRowBytes;
    readout_left_ -= kRowBytes;
  }
  length = 0;
  if (!blank) {
    std::array<uint8_t, kRowBytes> bytes;
    mem.Read(row, bytes);
    // Ink anywhere, looked for eight bytes at a time (the last two words overlap).
    uint64_t any = 0;
    // For a row of 300 bytes the loop would cover bytes 0 to 295 and the tail word 292 to 299.
    for (size_t i = 0; i + 8 <= kRowBytes; i += 8) {
      uint64_t w;
      std::memcpy(&w, &bytes[i], 8);
      any |= w;
    }
    uint64_t tail;
    std::memcpy(&tail, &bytes[kRowBytes - 8], 8);
    if ((any | tail) != 0) length = kRowBytes;
  }
  if (rows_left_ % 4 == 0 && !job_.CountStep()) {
    job_.SetExit(3);
    return 0;
  }
  return 1;
}

}  // namespace lzr
