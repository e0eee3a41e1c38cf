// `Reader`: the print file being interpreted. The buffer side (one read buffer in the heap,
// look-ahead, numeric parameters, a stack of suspended files for redirection) and the PCL
// interpreter that runs as its step function: control codes, escape dispatch tables,
// parameter groups, invalid-token counting, HP-GL/2 and PostScript detection, redirection,
// the in-text PCX merge command, font selection and downloads, raster graphics and macros.
// It calls the Page, the Writer, the font classes (Font, SoftFont, WidthTable), the Macro
// and the Host.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "overlays/laser/fonts/request.h"
#include "overlays/laser/job.h"
#include "overlays/laser/page.h"

namespace lzr {

// Reader flags.
enum ReaderFlag : uint16_t {
  kLineCrLf = 0x0001,  // CR also feeds a line
  kLineLfCr = 0x0002,  // LF also returns the carriage
  kLineFfCr = 0x0004,  // FF also returns the carriage
  kRasterActive = 0x0008,
  kRasterLeftEdge = 0x0010,      // ESC *r0A: rows start at the left edge
  kRasterPresentation = 0x0020,  // ESC *r0F: rows follow the print direction
  kReaderMacroCall = 0x0100,
  kReaderPageOutAtEnd = 0x0200,
  kReaderRestoreAtEnd = 0x0400,
  kReaderResumeMacro = 0x0800,
  kReaderBufferLent = 0x1000,
};

constexpr int kSavedFiles = 3;
constexpr uint16_t kMaxReaderBufferKb = 63;
constexpr uint16_t kPjlLineMax = 256;
constexpr uint16_t kMergeWindow = 88;
constexpr uint16_t kRedirectNameMax = 79;
// Parameters are parsed with three fraction digits.
constexpr int16_t kParamUnit = 1000;

// PostScript refused, and the code for input that is not PCL at all.
constexpr uint16_t kExitNotPcl = 120;
constexpr uint16_t kExitHpgl = 121;

// The raster seed row: the last decoded row, the reference of the delta-row method.
using RasterSeed = std::array<uint8_t, 512>;
// Decodes one row of `method` (0 to 3) into `seed`; methods 0 to 2 clear it first. Nothing
// is written beyond the seed row.
void DecodeRasterRow(uint8_t method, std::span<const uint8_t> data, RasterSeed& seed);
// The seed row at 300 / `res` dpi as 200-dpi page dots into `out` (210 bytes), starting at
// step `k` (the cursor's x in 300-dpi dots); the row's length without trailing white.
uint16_t ResampleRasterRow(const RasterSeed& seed, uint8_t res, int64_t k, uint8_t* out);

class Reader;
using StepFn = int (Reader::*)();

// One parameter letter of a group: its handler gets the letter (upper case).
struct GroupRow {
  char letter;
  int (Reader::*apply)(char letter);
};
struct Group {
  const GroupRow* rows;
  int count;
  uint16_t invalid_code;
};

class Reader {
 public:
  explicit Reader(Job& job);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool usable() const { return handle_ != -1 && step_ != nullptr; }
  int Step() { return (this->*step_)(); }

  // --- buffer side
  int NewBuffer();
  int FillBuf();
  int RePositionBuffer();
  // The byte n places ahead, -1 when it is not there.
  int Look(uint16_t n);
  uint8_t LookAt(FarPtr p);
  // Consumes n bytes (at most what is there).
  void Next(uint16_t n);
  // Up to `n` bytes of input into `out`, consumed; fewer at the end of the input.
  uint16_t Take(uint8_t* out, uint16_t n);
  void GetValue(int16_t& whole, Value& v);
  int ReDirectInput(const std::string& path, bool control_file = false);
  FarPtr ShareBuffer(uint16_t& size);
  // Ends the page; with `overlay`, through the overlay macro when one is enabled (the page
  // is then written when the macro's file ends).
  int WritePageOut(bool keep, bool overlay = true);
  bool ReadingControlFile() const { return control_depth_ > 0; }
  // Closes the input and every suspended file (macro files among them).
  void CloseInput();

  // --- interpreter
  int PCLSetup();
  int PCLToken();
  uint16_t PCLCntCodes(uint8_t code);
  int PCLFontSelection();
  int LookForPcxMerge();
  uint16_t invalid_tokens() const { return invalid_count_; }

  uint16_t flags = 0;

  // Group handlers (step functions while a group is read).
  int PCLCursorMove();
  int PCLUnderline();
  int PCLSetSpacing();
  int PCLPageCtrl();
  int PCLMacros();
  int PCLLineWrap();
  int PCLPixelMove();
  int PCLRasterCtrl();
  int PCLRasterRes();
  int PCLRasterData();
  int PCLFontMgmt();
  int PCLPrintMode();
  int PCLFontSelect();

  // Rows of the groups.
  int CursorColumns(char l);
  int CursorDecipoints(char l);
  int CursorRows(char l);
  int CursorMargin(char l);
  int CursorDirection(char l);
  int Accept(char l);
  int PixelMove(char l);
  int SpacingHmi(char l);
  int SpacingPitch(char l);
  int LineTermination(char l);
  int PageVmi(char l);
  int PageLpi(char l);
  int PageTopMargin(char l);
  int PageTextLength(char l);
  int PageSize(char l);
  int PageLength(char l);
  int PageOrientation(char l);
  int PagePaperSource(char l);
  int PagePerfSkip(char l);
  int LineWrap(char l);
  int UnderlineMode(char l);
  int PrintModeFeature(char l);
  int RectSize(char l);
  int RectFillId(char l);
  int RectFill(char l);
  int FontMgmtFeature(char l);
  int SkipData(char l);
  int RasterPlane(char l);
  int MacroId(char l);
  int MacroControl(char l);
  int CursorStack(char l);
  int RasterResolution(char l);
  int RasterControl(char l);
  int RasterMethod(char l);
  int RasterSkipRows(char l);
  int RasterTransfer(char l);
  int FontId(char l);
  int CharId(char l);
  int FontControl(char l);
  int FontAttribute(char l);
  int FontDownload(char l);

 private:
  int GroupStep(const Group& g);
  void InvalidToken(uint16_t code, bool terminated = false);
  int Escape();
  int EscapePercent();
  int EscapeFont(int which);
  int Redirect();
  int TransparentData();
  void SetPageDefaults(uint8_t size, uint8_t orient);
  int DefineMacro();
  void SavePCLState();
  void RestorePCLState();
  int PrintChar(uint8_t c);
  bool Refill();
  // A distance of the last parameter in `per` 1/180-dot units per whole.
  Value Distance(int64_t sub_per_whole) const;

  Job& job_;
  int32_t handle_ = -1;
  uint16_t size_ = 0;
  FarPtr buffer_;
  uint32_t look_linear_ = 0;
  std::span<const uint8_t> look_;  // see LookAt
  uint16_t left_ = 0;
  uint16_t pos_ = 0;  // offset of the read position in the buffer
  std::array<int32_t, kSavedFiles> saved_{-1, -1, -1};
  int control_depth_ = 0;
  std::array<bool, kSavedFiles> saved_control_{};
  bool current_control_ = false;
  StepFn step_ = nullptr;

  // PCL state.
  std::array<PCLfont, 2> font_{};
  int active_ = 0, select_ = 0;
  bool font_update_ = false;
  PCLchar char_data_;
  bool char_soft_ = false;    // char_data_ came from the soft-font store
  uint32_t char_stamp_ = 0;   // the store's image stamp it came with
  Value v_;
  int16_t i_ = 0;
  bool sign_seen_ = false;
  uint16_t font_id_ = 0;
  uint8_t char_id_ = 0;
  uint16_t macro_id_ = 0;
  uint8_t page_size_ = 2, orient_ = 0, orient_save_ = 0;
  uint8_t raster_res_ = 4;
  uint8_t compression_ = 0;
  RasterSeed seed_{};
  std::vector<uint8_t> raster_data_;  // a transfer's bytes, kept for the next row's
  uint16_t invalid_count_ = 0;
  int32_t rect_w_ = 0, rect_h_ = 0;
  uint16_t fill_id_ = 0;
  uint8_t last_char_ = ' ';
  // What a macro call or an overlay puts back when its file ends.
  struct SavedState {
    std::array<PCLfont, 2> font{};
    int active = 0;
    uint8_t orient = 0, page_size = 2, raster_res = 4;
    uint16_t font_id = 0, macro_id = 0;
    uint8_t char_id = 0;
    Value hmi, vmi;
    uint16_t top = 0, left = 0;
  } saved_state_;
};

}  // namespace lzr
