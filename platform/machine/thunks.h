// Native handlers at real addresses: a thunk is 8 bytes in simulated memory,
// 0F FF <id lo> <id hi> CF followed by padding, whose id names a host handler in this table.
// The PC (Machine) and each board's processor (BoardMachine) keep one table over their own
// memory. A vector or far call that reaches an address without an intact thunk (code swapped
// out, freed and reused) is not run: Dispatch reports it, and an address holding CFh (IRET)
// simply returns. Calls Memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/memory.h"
#include "platform/machine/regs.h"

namespace platform {

using Handler = std::function<void(Regs&)>;

constexpr uint16_t kThunkSize = 8;

// A region inside an owner's memory where its thunks are placed, one after another.
struct ThunkArea {
  FarPtr base;
  uint16_t size = 0;
  uint16_t used = 0;
};

class ThunkTable {
 public:
  // `address_mask` folds linear addresses onto the memory's size (a board's 1 MiB).
  explicit ThunkTable(Memory& mem, uint32_t address_mask = 0xFFFFFFFFu)
      : mem_(mem), mask_(address_mask) {}
  ThunkTable(const ThunkTable&) = delete;
  ThunkTable& operator=(const ThunkTable&) = delete;

  // Places a thunk for `h` at `at` (kThunkSize bytes are written there). A thunk of the same
  // name already there is replaced; one of another name keeps its entry, for when its bytes
  // come back (a swapper's image).
  FarPtr Install(FarPtr at, Handler h, std::string_view name);
  // Places it at the next free slot of `area`; a null pointer when the area is full.
  FarPtr Alloc(ThunkArea& area, Handler h, std::string_view name);
  bool IsThunk(FarPtr p) const { return Find(p) != nullptr; }
  std::string Name(FarPtr p) const;
  // Runs the thunk at `target` with `cs` set to its segment for the call. False, with the
  // fault's text in `fault`, when neither a thunk nor IRET is there.
  bool Dispatch(FarPtr target, Regs& r, uint16_t& cs, std::string& fault);

 private:
  struct Thunk {
    uint32_t linear;
    Handler fn;
    std::string name;
  };
  const Thunk* Find(FarPtr p) const;

  Memory& mem_;
  uint32_t mask_;
  std::vector<Thunk> thunks_;
};

}  // namespace platform
