// The job shared by every object of one LZR conversion: the job record `KMTfaxData`, the
// exit code (the first failure wins), the general buffer `GBuffer`, the object pointers
// and the progress bridge. Also `Value`, the distance type of the emulation. Objects of the
// emulation include this and host.h, nothing of the host program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "overlays/laser/host.h"

namespace lzr {

// A distance: amount / unit in the unit of its context (page dots for positions).
struct Value {
  int32_t amount = 0;
  int16_t unit = 1;
};
constexpr Value MakeValue(int32_t amount, int16_t unit) {
  return {amount, int16_t(unit <= 0 ? 1 : unit)};
}
constexpr Value Negate(Value v) { return {-v.amount, v.unit}; }
// Whole dots, rounded half up.
int32_t RoundDots(Value v);
// v x num / den, kept with v's unit.
Value Scale(Value v, int32_t num, int32_t den);

// KMTfaxData words.
enum FaxWord : int {
  kFaxInterval = 0,
  kFaxSteps = 1,
  kFaxLengthLo = 2,
  kFaxLengthHi = 3,
  kFaxConsumedLo = 4,
  kFaxConsumedHi = 5,
  kFaxPages = 6,
  kFaxCode = 7,  // reason, DOS error, invalid-token code, HP-GL/2 report or feature bits
};
constexpr uint16_t kFaxHpglReport = 0x0080;
constexpr uint16_t kFirstInvalidTokenCode = 1000;

// Reasons in word 7 for the general exit codes.
constexpr uint16_t kReasonNone = 0, kReasonOwn = 1, kReasonAlloc = 2;

constexpr uint16_t kGBufferBytes = 512;

class Menu;
class Reader;
class Writer;
class Page;
class Macro;
class Font;
class SoftFont;
class WidthTable;

struct Job {
  explicit Job(Host& h) : host(h) {}
  Host& host;
  std::array<uint16_t, 10> fax{};
  uint16_t exit_code = 0;
  // Feature bits of unsupported commands. Kept out of word 7, where they would hide
  // invalid-token codes and read as reports.
  uint16_t features = 0;
  uint16_t count = 0;  // KMTfaxCount
  FarPtr gbuffer;      // 512 bytes of heap
  Menu* mnu = nullptr;
  Reader* red = nullptr;
  Writer* wrt = nullptr;
  Page* pag = nullptr;
  Macro* mac = nullptr;
  WidthTable* wid = nullptr;
  SoftFont* sft = nullptr;
  Font* fnt = nullptr;
  // KMTfaxCallBack: true to go on.
  std::function<bool()> callback;
  bool trace = false;

  void SetExit(uint16_t code) {
    if (exit_code == 0) exit_code = code;
  }
  void SetExit(uint16_t code, uint16_t word7) {
    if (exit_code == 0) {
      exit_code = code;
      fax[kFaxCode] = word7;
    }
  }
  uint32_t Length() const { return fax[kFaxLengthLo] | (uint32_t(fax[kFaxLengthHi]) << 16); }
  void SetLength(uint32_t n) {
    fax[kFaxLengthLo] = uint16_t(n);
    fax[kFaxLengthHi] = uint16_t(n >> 16);
  }
  uint32_t Consumed() const {
    return fax[kFaxConsumedLo] | (uint32_t(fax[kFaxConsumedHi]) << 16);
  }
  void AddConsumed(uint32_t n) {
    uint32_t c = Consumed() + n;
    fax[kFaxConsumedLo] = uint16_t(c);
    fax[kFaxConsumedHi] = uint16_t(c >> 16);
  }
  // The progress step of the page read-out and the step loop: false when the user stops.
  bool CountStep();
};

}  // namespace lzr
