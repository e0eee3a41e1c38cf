// The overlay calling convention, shared by the hosts (PRTCONV, HOTSEND) and the emulation
// overlays (LZR, DOTEMU, ASCII). Everything one side hands the other lives in the simulated
// address space; this header gives both sides small helpers so that neither juggles offsets.
// It calls only platform/machine.
//
// The request (built by the host, in its own memory): an array of far pointers
//   slot 0 = P[-1] overlay file name ("lzr.ovl"), slot 1 = P[0] home directory (trailing
//   backslash), P[1] input, P[2] output, P[3].. option strings, then 0:0, then room for three
//   more pointers and a terminator (kSpareSlots zero slots counting the terminator).
// The entry: FarCall to load-segment:0000 with SS:SP at the 16-byte argument block, laid out
//   as the host would have pushed it: P, ProgressCallback, arena start, arena end,
//   ServiceCallback. DS is the host's. The entry returns DX:AX = its OverlayResult with the
//   host's DS, SS and SP unchanged.
// ProgressCallback: FarCall with DS = the host's DS and the word at SS:SP (low byte page,
//   high byte percent); AX = 0 goes on, anything else asks the overlay to stop (8008h).
// ServiceCallback: FarCall with BH = 1 and DX:AX = a ServiceHook to record (0:0 removes it),
//   answers AX = 0; any other BH answers FFFFh.
// OverlayResult: {status word, far pointer to a NUL-terminated message or 0:0}, in the
//   overlay's image; valid until the next call or load, so the host copies the message.
// The overlay's image in simulated memory: its entry thunk at load-segment:0000, its result
//   record at 0010h, its own data from 0020h up to the arena start (the size it declares
//   with TELVERINE_OVERLAY_IMAGE). The arena is from the arena start up to, not including,
//   the arena end.
// An overlay's native static data may outlive a replacement (a shared object is not
//   reliably unloaded): each entry call sets up everything it needs. No exception may leave
//   the entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace convert {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

// --- the request
constexpr uint16_t kSlotBytes = 4;
constexpr int kFixedSlots = 4;  // name, home, input, output
constexpr int kSpareSlots = 4;  // three more pointers and a terminator
// Strings an overlay reads from a slot are cut at this length (DOS paths are shorter).
constexpr size_t kMaxArgLength = 255;

// --- the entry's argument block at SS:SP
constexpr uint16_t kArgP = 0;
constexpr uint16_t kArgProgress = 4;
constexpr uint16_t kArgArenaStart = 8;
constexpr uint16_t kArgArenaEnd = 10;
constexpr uint16_t kArgService = 12;
constexpr uint16_t kArgBlockBytes = 16;
static_assert(kArgService + 4 == kArgBlockBytes);

// --- the result record and the overlay's image
constexpr uint16_t kResultStatus = 0;
constexpr uint16_t kResultMessage = 2;
constexpr uint16_t kResultBytes = 6;
static_assert(kResultMessage + 4 == kResultBytes);
constexpr uint16_t kImageResult = 0x0010;
constexpr uint16_t kImageData = 0x0020;
static_assert(kImageResult >= platform::kThunkSize && kImageResult + kResultBytes <= kImageData);
// Image size of an overlay that declares none (see TELVERINE_OVERLAY_IMAGE).
constexpr uint16_t kDefaultImageParagraphs = 0x100;
// Messages are carried whole up to this length; the longest real ones are about 300.
constexpr size_t kMaxMessageLength = 2048;

// --- ServiceCallback
constexpr uint8_t kServiceRegisterHook = 1;
constexpr uint16_t kServiceUnknown = 0xFFFF;

// --- ConversionStatus: 0 success; bit 15 an own code (message number in bits 0-6); else the
// DOS error in the low byte. Bits 11-13 the failed operation, 8-10 the file it concerned.
constexpr uint16_t kStatusOwn = 0x8000;
enum class FailedOperation : uint8_t { kNone = 0, kOpen, kClose, kRead, kWrite, kSeek, kCreate };
enum class FailedFileType : uint8_t {
  kFile = 0, kInput, kOutput, kPcxMerge, kOverlay, kPageImageTemp, kSoftFont, kPclRedirection
};
constexpr uint16_t MakeStatus(FailedOperation op, FailedFileType file, uint8_t low) {
  return static_cast<uint16_t>((uint16_t(op) << 11) | (uint16_t(file) << 8) | low);
}
constexpr FailedOperation StatusOperation(uint16_t s) { return FailedOperation((s >> 11) & 7); }
constexpr FailedFileType StatusFileType(uint16_t s) { return FailedFileType((s >> 8) & 7); }
constexpr bool IsOwnStatus(uint16_t s) { return (s & kStatusOwn) != 0; }
constexpr uint8_t StatusMessageNumber(uint16_t s) { return s & 0x7F; }

// Own codes every overlay or the loader uses.
constexpr uint16_t kStatusStopped = 0x8008;          // the ProgressCallback asked to stop
constexpr uint16_t kStatusTooManyPages = 0x8009;
constexpr uint16_t kStatusDiskFull = 0x800F;         // with operation and file fields
constexpr uint16_t kStatusNotExecutable = 0x8011;    // loader
constexpr uint16_t kStatusNoMemoryToLoad = 0x8012;   // loader
constexpr uint16_t kStatusLoadFailed = 0x8013;       // loader
constexpr uint16_t kStatusWrongFormat = 0x8014;
constexpr uint16_t kStatusNoOutput = 0x8015;

// The DOS exit code of a status: own codes 128 + number, DOS failures (operation - 1) x 8 +
// file type. A failure is never reported as 0.
uint8_t ExitCodeForStatus(uint16_t status);

// ===== host side

struct OverlayRequestText {
  std::string overlay_name;  // "dotemu.ovl"
  std::string home;          // "C:\FAX\"
  std::string input, output;
  std::vector<std::string> options;
};

// Writes the strings and then the slots into [area, area + area_bytes) of the host's memory.
// `option_slots` counts the option strings plus kSpareSlots (at least that); unused slots are
// 0:0. Returns the request (slot 0), or a null pointer when it does not fit.
FarPtr BuildOverlayRequest(Machine& m, FarPtr area, uint16_t area_bytes,
                           const OverlayRequestText& text, int option_slots);

// Places a ProgressCallback thunk in the host's thunk area: `fn` gets the word and answers
// non-zero to stop. A null pointer when the area is full.
FarPtr InstallProgressCallback(Machine& m, platform::ThunkArea& area,
                               std::function<uint16_t(uint16_t word)> fn);

struct EntryCall {
  FarPtr entry;         // load-segment:0000
  FarPtr request;       // slot 0; P is slot 1
  FarPtr progress;
  uint16_t arena_start = 0, arena_end = 0;
  FarPtr service;
  Regs host;            // DS, SS and SP of the host; the argument block goes below SP
};
struct EntryAnswer {
  uint16_t status = 0;
  std::optional<std::string> message;  // copied out of the overlay's memory
};
// A null result pointer (no code at the entry) gives kStatusLoadFailed.
EntryAnswer CallOverlayEntry(Machine& m, const EntryCall& call);

// ===== overlay side

// What an overlay entry sees of its call. Construct it first thing in the entry from the
// machine and the registers it was given; end with Return.
class OverlayCall {
 public:
  OverlayCall(Machine& m, Regs& r);

  Machine& machine() const { return m_; }
  // P[i], i from -1 (the name slot) on; reading past the terminator is the overlay's affair.
  FarPtr Slot(int i) const;
  void SetSlot(int i, FarPtr p);
  // The string at P[i]; "" for a null slot.
  std::string Arg(int i) const;
  // The option strings P[3].. up to the terminator.
  std::vector<std::string> Options() const;
  // Appends up to three pointers and a new terminator behind the last option.
  bool AppendOptions(const std::vector<FarPtr>& extra);

  uint16_t load_segment() const { return load_seg_; }
  uint16_t arena_start() const { return arena_start_; }
  uint16_t arena_end() const { return arena_end_; }
  FarPtr progress() const { return progress_; }
  FarPtr service() const { return service_; }
  // The host's DS, for callbacks and for ServiceHook registration.
  uint16_t host_ds() const { return host_.ds; }

  // Calls the ProgressCallback; true when the host asks to stop.
  bool Progress(uint8_t page, uint8_t percent);
  // Calls the ServiceCallback; answers its AX.
  uint16_t Service(uint8_t bh, FarPtr hook);

  // The overlay's own data in its image, from kImageData up to the arena start: strings it
  // points slots at, and thunks (a ServiceHook). Null when the image is full.
  FarPtr PutString(std::string_view s);
  FarPtr PutThunk(platform::Handler h, std::string_view name);
  // Room for a buffer (a DosScratch, say).
  FarPtr Reserve(uint16_t bytes);

  // Writes the result record (and the message, when there is one) and sets DX:AX; the
  // host's DS, SS and SP are restored.
  void Return(uint16_t status, std::optional<std::string_view> message = std::nullopt);

 private:
  FarPtr SlotAddress(int i) const;

  Machine& m_;
  Regs& r_;
  Regs host_;
  uint16_t load_seg_;
  FarPtr p_, progress_, service_;
  uint16_t arena_start_, arena_end_;
  uint32_t data_next_, data_end_;  // linear
};

}  // namespace convert

// Declares the overlay's image size in paragraphs (its data at kImageData and up). Place it
// once in the overlay's sources; the loader reads it from the file before loading. The
// record is an ELF note: name "Telverine", type 1, a 16-bit paragraph count.
#define TELVERINE_OVERLAY_IMAGE(paragraphs)                                      \
  __asm__(".pushsection .note.telverine,\"a\",@note\n"                          \
          ".balign 4\n.long 10\n.long 4\n.long 1\n.asciz \"Telverine\"\n"       \
          ".balign 4\n.short " #paragraphs "\n.short 0\n.popsection\n")
