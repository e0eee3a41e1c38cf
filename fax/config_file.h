// FAX.CFG as FAX writes it back: the fields FAX changed go into the file as it stands, so a
// change another program made meanwhile survives and a failure leaves the old file whole.
// Calls fax/dos_library.h and records/fax_config.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fax/dos_library.h"
#include "records/fax_config.h"

namespace fax {

struct ConfigPatch {
  size_t offset;
  std::vector<uint8_t> bytes;
};
// A text field of `width` bytes, NUL-terminated and zero-filled.
ConfigPatch TextPatch(size_t offset, size_t width, const std::string& text);

using ConfigRecord = std::array<uint8_t, records::kFaxConfigSize>;

// Patches the file at `path` in place when it holds every patched field; otherwise writes
// `record` with the patches applied beside it (FAXCFG.$$$) and puts it in the file's place
// once it is complete. `record` gets the patches either way. 0, or the DOS error (the old
// file then stays as it was).
int PatchFaxConfig(DosLibrary& dos, const std::string& path, std::span<const ConfigPatch> patches,
                   ConfigRecord& record);

}  // namespace fax
