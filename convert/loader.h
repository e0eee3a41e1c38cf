// The overlay loader: loads the emulation overlay a request names from the request's home
// directory with the platform's EXEC load-overlay call (4B03h) at the host's load segment,
// far-calls its entry under the convention of convert/overlay_abi.h, and copies its result.
// An overlay of the same name that is still loaded is called again without reloading;
// another name loads over it. PRTCONV and HOTSEND each keep one OverlayLoader.
// It calls INT 21h and the overlay, nothing else.
//
// Overlay files are ELF shared objects ("lzr.ovl"): the loader checks the ELF magic and
// reads the image size the overlay declares (TELVERINE_OVERLAY_IMAGE) before DOS is asked,
// so a foreign file and an overlay too large for the arena fail with the loader's codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "convert/dos_call.h"
#include "convert/overlay_abi.h"

namespace convert {

// Scratch memory the loader needs in the host's data segment: paths, headers, the EXEC block.
constexpr uint16_t kLoaderScratchBytes = 512;

struct ServiceHook {
  uint16_t off = 0, seg = 0, ds = 0;  // seg 0: none
};

struct OverlayLoader {
  std::string loaded_name;  // the overlay loaded last; empty when none counts as loaded
  FarPtr entry;
  uint16_t load_paragraphs = 0;
  FarPtr service_callback;  // RegisterServiceHook's thunk
  ServiceHook hook;
  DosScratch scratch;
};

// Places the ServiceCallback thunk in the host's thunk area and records the scratch buffer.
// False when the thunk area is full or the scratch is too small.
bool InitOverlayLoader(OverlayLoader& l, Machine& m, platform::ThunkArea& host_thunks,
                       FarPtr scratch, uint16_t scratch_bytes);

struct LoadRequest {
  FarPtr request;             // slot 0 of the host's request (overlay_abi.h)
  uint16_t load_segment = 0;  // where the overlay is placed
  uint16_t arena_end = 0;     // the overlay may use paragraphs up to, not including, this
  FarPtr progress;            // the host's ProgressCallback
  Regs host;                  // the host's DS, SS and SP for the call
};

struct LoadResult {
  uint16_t status = 0;
  std::optional<std::string> message;
};

LoadResult LoadOverlay(OverlayLoader& l, Machine& m, const LoadRequest& req);

// Calls the registered ServiceHook with the DS saved at registration; 0 when there is none.
uint16_t CallServiceHook(OverlayLoader& l, Machine& m);

// Forgets the loaded overlay, for a host about to reuse or free the arena.
void UnloadOverlay(OverlayLoader& l);

}  // namespace convert
