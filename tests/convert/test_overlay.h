// A test overlay that walks every path of the overlay calling convention. Its behaviour is
// chosen by option strings (passed through PRTCONV as /*key=value):
//   pages=N        N pages of kStepsPerPage progress calls, each after a write to the output
//   percent=N      report this percent instead of the real one
//   rewrite        point P[-1]..P[2] at its own strings and append three options
//   hook=keep      register a ServiceHook and leave it; hook=remove removes it again
//   status=HHHH    end with this status (hex) and, with msg=TEXT (_ for blanks), a message
//   longmsg        end with a message of about 300 characters
// The output starts with a line "load=SSSS arena=AAAA-EEEE" so that a test of the built
// shared object sees what it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace convert_test {

constexpr int kStepsPerPage = 4;

// What the linked-in copy saw on its last call, and a hook the test may set.
struct TestOverlaySeen {
  int calls = 0;
  std::vector<std::string> args;  // P[-1], P[0], P[1], P[2]
  std::vector<std::string> options;
  bool spare_slots_empty = false;
  uint16_t load_segment = 0, arena_start = 0, arena_end = 0;
  uint16_t service_register = 0, service_other = 0;
  int progress_calls = 0;
  std::function<void(int step)> on_step;  // after each progress call
};
TestOverlaySeen& LastSeen();

void TestOverlayEntry(platform::Machine& m, platform::Regs& r);
// A second overlay for replacement: it also wipes its image before answering.
void OtherOverlayEntry(platform::Machine& m, platform::Regs& r);

}  // namespace convert_test
