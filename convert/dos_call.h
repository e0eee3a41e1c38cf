// The few INT 21h file calls the converter, its loader and the overlays make, with the path
// or data in a scratch buffer of the caller's memory. Each answers a DOS error (0 on
// success). Calls only platform/machine (INT 21h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/machine/machine.h"

namespace convert {

struct DosScratch {
  platform::FarPtr at;  // in the caller's data segment
  uint16_t bytes = 0;
};

uint16_t DosOpen(platform::Machine& m, const DosScratch& s, std::string_view path, uint8_t mode,
                 uint16_t& handle);
// Create or truncate (3Ch) with normal attributes.
uint16_t DosCreate(platform::Machine& m, const DosScratch& s, std::string_view path,
                   uint16_t& handle);
uint16_t DosDelete(platform::Machine& m, const DosScratch& s, std::string_view path);
uint16_t DosClose(platform::Machine& m, uint16_t handle);
// Reads up to out.size() bytes (at most the scratch size); `done` is the count read.
uint16_t DosRead(platform::Machine& m, const DosScratch& s, uint16_t handle,
                 std::span<uint8_t> out, uint16_t& done);
uint16_t DosWrite(platform::Machine& m, const DosScratch& s, uint16_t handle,
                  std::string_view data);
uint16_t DosSeek(platform::Machine& m, uint16_t handle, uint32_t position);
// Find first with the given attributes; the DTA is set to the scratch buffer.
uint16_t DosFindFirst(platform::Machine& m, const DosScratch& s, std::string_view path,
                      uint16_t attributes);

}  // namespace convert
