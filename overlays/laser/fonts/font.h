// `Font`: the printer's built-in scalable typefaces for the LZR interpreter. It reads the
// typeface list IF.DSC, funds and starts the outline font scaler (CGIF), matches each
// font request to a typeface (posture, stroke weight, family; relaxed step by step, then
// fixed fallbacks with emboldening and obliquing), and makes character images at the
// page grid of 200 dots per inch. The scaler's library files are read through the Host's
// DOS calls. Calls cgif, the Host (heap, DOS files), the Job and the Menu.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/fonts/request.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/page.h"

namespace lzr {

constexpr size_t kDscRecordSize = 144;
constexpr uint16_t kWorkBufferBytes = 2048;
constexpr uint16_t kMaxPoolKb = 63;
constexpr char kDfltFntPath[] = "C:\\TD\\TYPE";
constexpr char kDscFile[] = "IF.DSC";

// Statuses of our own beside the scaler's codes.
constexpr uint16_t kFontNoMemory = 65000, kFontNoIndex = 65001;

// Typefaces the matching names.
constexpr int32_t kTfMono = 93950, kTfSerif = 92500, kTfFamily6 = 93777, kTfFamily8 = 92783,
                  kTfFamily1 = 94021;

// One entry of the typeface list, from the typeface's classification segment (key 110).
struct TypefaceEntry {
  int32_t typeface = 0;
  uint8_t posture = 0;
  int8_t weight = 0;
  uint16_t family = 0;
  uint8_t spacing = 1;  // 0 fixed
  uint16_t flag = 0;    // 1: may serve as the default typeface
};

// The scaler's 48-byte font context: 200 dots per inch, half-dot spots, upright unless
// `italic`, emboldened when `bold`, turned a quarter turn per step of the orientation (0 to 3).
struct ContextSpec {
  int32_t typeface = 0;
  uint16_t size = 96, set_size = 96;  // eighths of a point
  uint16_t symbol_set = 0;            // the scaler's number
  uint8_t orientation = 0;
  bool bold = false, italic = false;
};
void BuildContext(uint8_t* ctx, const ContextSpec& spec);

// The PCL symbol-set code as the scaler's two-letter set; R8 for one not in the table.
uint16_t ScalerSymbolSet(uint16_t pcl_code);
// A scaler escapement at `size` eighths of a point, in dots.
Value CvtEscapement(uint16_t e, uint16_t size);
// The scaler pools in KB for `free_kb` of arena and the two options (0 = not set).
struct PoolSizes {
  uint16_t cache_kb = 0, buffer_kb = 0;
};
PoolSizes SharePools(uint32_t free_kb, uint16_t cache_opt, uint16_t buffer_opt);

class Font {
 public:
  Font(Job& job, MotionIndex hmi);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  uint16_t status() const { return status_; }
  void Setup();
  // 1, or 0 after a scaler failure (Error).
  int GetFont(const PCLfont& request);
  // `escapement` given (fixed pitch) or null (the character's own).
  int GetChar(uint8_t code, PCLchar& out, const Value* escapement);
  int Error();

  const std::vector<TypefaceEntry>& typefaces() const { return list_; }
  int32_t default_typeface() const { return default_typeface_; }
  int32_t typeface() const { return matched_; }
  bool emboldened() const { return ctx_bold_; }
  bool obliqued() const { return ctx_italic_; }
  uint16_t size() const { return size_; }

 private:
  void Start();
  bool InList(int32_t tf) const;
  int32_t Match(uint8_t posture, int8_t weight, uint16_t family) const;
  void BuildContext(uint8_t* ctx, int32_t typeface) const;

  Job& job_;
  Host& host_;
  MotionIndex hmi_;
  bool entered_ = false;
  uint16_t status_ = 0, dos_error_ = 0;
  std::vector<uint8_t> work_, buffer_pool_, cache_pool_;
  std::vector<FarPtr> reserve_;  // arena room the scaler's host-memory pools stand for
  FarPtr bounce_;                // library file reads pass through it
  FarPtr glyph_;     // the last character image, for the Page
  uint16_t glyph_size_ = 0;
  std::vector<TypefaceEntry> list_;
  int32_t default_typeface_ = 0, matched_ = 0;
  // The font context as last set.
  uint16_t size_ = 96, set_size_ = 96, symbol_set_ = 0;
  uint8_t orientation_ = 0;
  bool ctx_bold_ = false, ctx_italic_ = false;
};

}  // namespace lzr
