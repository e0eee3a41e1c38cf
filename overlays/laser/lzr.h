// The LZR overlay ("lzr.ovl"): the LaserJet III (PCL 5) emulation that turns a print file
// into a DCX fax document when PRTCONV or HOTSEND calls it under the overlay calling
// convention (convert/overlay_abi.h). This header is the overlay's whole outside: its
// entry, and the conversion job for callers (tests) that drive it without the ABI.
// The overlay calls only the platform's machine (INT 21h, INT 2Fh, INT 67h, the XMS entry)
// and the two callbacks of its host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "overlays/laser/host.h"

namespace lzr {

// The far entry `lzr_convert`.
void LzrConvert(Machine& m, Regs& r);

// Options the entry takes itself (/D, /S, /O).
struct EntryFlags {
  bool trace = false, silent = false, override_errors = false;
};

// One conversion inside an arena: `argv` as the entry builds it ([0] fonts directory,
// [1] switch-file argument, [2] input, [3] output, options). Returns the job's exit code;
// `word7` and `name` receive KMTfaxData word 7 and the file a message concerns.
struct JobResult {
  uint16_t exit_code = 0;
  uint16_t word7 = 0;
  std::string name;
  uint16_t pages = 0;
  uint16_t medium = 0;  // the page store's medium flags (EMS, XMS, UMB, HMA; 0 swap file)
};
JobResult KMTfaxProcess(Host& host, const std::vector<std::string>& argv, const EntryFlags& f);

}  // namespace lzr
