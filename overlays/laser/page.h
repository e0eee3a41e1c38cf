// `Page`: the page model of the LZR emulation. One fax page of at most 2772 rows of 1680
// dots, one bit a dot (set = black), held as 18 frames of 154 rows of which two (the
// window) are addressable at a time; the others live in EMS, in an XMS block or in a swap
// file. The cursor (1/180 dot, physical frame), the units, the margins, the drawing of
// characters, raster rows, rules, shading and underlines, the PCX merge, and the read-out
// the Writer takes the finished page from. It calls the Host, xms_ems and the Reader (page
// end, redirection) and the Writer's progress step through the Job.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "overlays/laser/job.h"
#include "overlays/laser/xms_ems.h"

namespace lzr {

constexpr uint16_t kRowBytes = 210;
constexpr uint16_t kRowDots = 1680;
constexpr uint16_t kFrameRows = 154;
constexpr uint16_t kFrameBytes = kRowBytes * kFrameRows;  // 32,340
constexpr uint16_t kFrames = 18;
constexpr uint16_t kPageRows = kFrameRows * kFrames;      // 2772
constexpr uint16_t kWindowBytes = 2 * kFrameBytes;        // 64,680
constexpr uint16_t kEmsPages = 36;
constexpr uint16_t kXmsKb = 569;
constexpr uint16_t kUmbParagraphs = 4043;
constexpr uint16_t kEmsSlotB = 0x8000;
constexpr int32_t kSub = 180;  // internal cursor units per dot
static_assert(uint32_t(kFrameBytes) * kFrames <= uint32_t(kXmsKb) * 1024);

// Page flags.
enum PageFlag : uint16_t {
  kPageXms = 0x0001,
  kPageUmb = 0x0002,
  kPageHma = 0x0004,
  kPageEms = 0x0008,
  kPageMarked = 0x0010,
  kPageSlotAModified = 0x0020,
  kPageSlotBModified = 0x0040,
  kPageUnderline = 0x0080,
  kPagePerfSkip = 0x0100,
  kPageWrap = 0x0200,
  kPageLegal = 0x0400,
  kPageA4 = 0x0800,
  kPageHmiLocked = 0x1000,
  kPageBlankWindow = 0x2000,
  kPageMergeRequested = 0x4000,
};

struct PageFormat {
  uint8_t orientation = 0;
  uint8_t tab_factor = 1;
  uint16_t top = 0, left = 0, right = kRowDots, bottom = 2168;
  Value vmi{5940, 180};
  Value hmi{3600, 180};
};

enum Margin : int { kTop = 0, kLeft = 1, kRight = 2, kBottom = 3 };

enum MoveMode : int {
  kMoveAbsX = 1,
  kMoveAbsY = 2,
  kMoveNone = 3,
  kMoveRelX = 4,
  kMoveRelY = 5,
  kMoveCr = 6,
  kMoveLf = 7,
  kMoveReverseLf = 8,
  kMoveHalfLf = 9,
  kMoveSpace = 10,
  kMoveBackspace = 11,
  kMoveTab = 12,
};

// The user-visible cursor stack of the PCL push and pop: seven positions.
struct CoordStack {
  static constexpr uint16_t kDepth = 8;
  uint16_t count = 0;
  std::array<int32_t, kDepth> x{}, y{};
  int32_t cx = 0, cy = 0;  // the cursor
};

// The character image to place.
struct PCLchar {
  int16_t code = -1;
  uint16_t width_bytes = 0, height = 0;
  int16_t left = 0, top = 0;
  Value escapement;
  FarPtr bitmap;
};

// The Page's media, in the order the constructor tries them.
enum class Store : uint8_t { kEms, kXms, kSwapFile };

class Page {
 public:
  explicit Page(Job& job);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  bool usable() const { return handle_ != -1 && !slot_a_.IsNull(); }
  Store store() const { return store_; }
  uint16_t flags = 0;
  PageFormat dflt, cur;
  CoordStack stack;

  int Reset();
  void InitPage(bool keep);
  bool marked() const { return flags & kPageMarked; }

  // --- the store
  FarPtr GetFramePtr();
  int SwapFrame(uint16_t f);
  int GetImageInit();
  // 1 a row, 2 the end of the page, 0 a failure; length 0 for a blank row.
  int GetImageLine(FarPtr& row, uint16_t& length);
  uint16_t ImageRows() const { return image_rows_; }
  int EMSremap();

  // --- cursor and units
  void SetX(Value v);
  void SetY(Value v);
  void SetX(int32_t dots) { SetX(Value{dots, 1}); }
  void SetY(int32_t dots) { SetY(Value{dots, 1}); }
  void SetXY(Value x, Value y) { SetX(x), SetY(y); }
  void IncX(Value v);
  void IncY(Value v);
  int32_t GetX() const;
  int32_t GetY() const;
  Value GetCursorXvalue() const;
  uint16_t PixelLength() const;
  void SetMargin();
  void SetMargin(Margin which);
  void SetMargin(Margin which, uint16_t dots);
  void SetMargin(uint16_t top, uint16_t left, uint16_t right, uint16_t bottom);
  void NormalizeCursor();
  int MoveCursor(MoveMode mode, uint16_t count);
  int MoveCursor(MoveMode mode, Value v);
  int Push();
  int Pop();

  // --- drawing
  int PrintMode(int32_t width, int32_t height);
  int PutChar(const PCLchar& c);
  int PutData(FarPtr row, uint16_t bytes);
  int Rectangle(int32_t width, int32_t height, uint8_t pattern);
  int Underline(Value length);
  int DoPcxMerge(std::string_view path, char placement);

 private:
  int SwapFrameEms(uint16_t f);
  int SwapFrameFile(uint16_t f);
  int GetImageNextFrame();
  int WriteFrame(uint16_t n, FarPtr from);
  int ReadFrame(uint16_t n, FarPtr to);
  int MoveFrame(uint16_t n, FarPtr at, bool to_store);
  int LoadFrame(uint16_t n, FarPtr to);
  FarPtr SlotB() const { return slot_b_; }
  bool Written(uint16_t n) const { return (written_ >> n) & 1; }
  void Zero(FarPtr at, uint16_t bytes);
  bool ChooseEms();
  bool ChooseXms();
  bool ChooseSwap();
  // Draws rows of source bytes at the cursor (the common row drawing).
  int DrawRows(FarPtr src, uint16_t width_bytes, uint16_t height, uint16_t stride);
  // The window address of byte `byte_x` of page row `row` (both on the page), its frame
  // swapped in and marked modified; null when the store fails.
  FarPtr RowPtr(int32_t row, int32_t byte_x);
  // ORs (`clear`: clears) `n` bytes into page row `row` from byte `byte_x` on, skipping what
  // lies off the page; bytes without ink touch no frame. 0 when the store fails.
  // Called within one drawing call only: see reach_.
  int OrRun(int32_t row, int32_t byte_x, const uint8_t* bytes, int32_t n, bool clear);
  uint16_t Limit(Margin which) const;
  int32_t RoundSub(int32_t sub) const;

  Job& job_;
  Store store_ = Store::kSwapFile;
  int32_t handle_ = -1;
  FarPtr slot_a_, slot_b_, window_buffer_;
  uint16_t window_ = kFrames;
  uint32_t written_ = 0;
  Xms xms_;
  std::string swap_path_;
  FarPtr readout_;
  uint32_t readout_left_ = 0;
  bool readout_in_a_ = false;
  uint16_t rows_left_ = 0;
  uint16_t image_rows_ = 0;
  std::vector<uint8_t> draw_in_, draw_out_;  // DrawRows' source and shifted row
  // The host bytes behind the window that OrRun reached last (up to the end of their mapped
  // window), so that the next rows need no lookup. Good for one drawing call: each one
  // starts without it, and a frame swap forgets it, as the mapping may change there.
  uint32_t reach_linear_ = 0;
  std::span<uint8_t> reach_;
};

inline FarPtr Page::RowPtr(int32_t r, int32_t byte_x) {
  uint16_t f = uint16_t(r / kFrameRows);
  if (window_ >= kFrames || (f != window_ && f != window_ + 1)) {
    reach_ = {};
    if (!SwapFrame(f)) return {};
  }
  int32_t e = r - int32_t(kFrameRows) * window_;
  flags |= kPageMarked;
  if (e >= kFrameRows) {
    flags |= kPageSlotBModified;
    return slot_b_ + uint16_t((e - kFrameRows) * kRowBytes + byte_x);
  }
  flags |= kPageSlotAModified;
  return slot_a_ + uint16_t(e * kRowBytes + byte_x);
}

// Whole dots of a cursor coordinate, a remainder of 90 or more rounding up.
inline int32_t SubToDots(int32_t sub) {
  int32_t q = sub / kSub, r = sub % kSub;
  if (r < 0) r += kSub, --q;
  return r >= kSub / 2 ? q + 1 : q;
}
// n/d dots in 1/180 dot, truncated.
int32_t ToSub(Value v);

}  // namespace lzr
