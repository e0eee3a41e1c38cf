// Fuzzes the AT command side with host bytes in command mode. The input is cut into lines at
// its NUL bytes; each piece is typed after "AT" (so that lines, S-register writes, &Z,
// quote-E, quote-M and dial strings all come up) with a carriage return, and answered before
// the next is typed. Whatever is typed, the board keeps running, the line buffer stays within
// its 40 characters, and no byte of the store outside the modem part's 23h-7Fh changes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/datamodem/command_side.h"
#include "firmware/kernel/data_path_testing.h"

namespace {

namespace fk = firmware::kernel;
using platform::kMillisecond;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size && lines.size() <= 24; ++i) {
    if (data[i] == 0) lines.emplace_back();
    else lines.back() += static_cast<char>(data[i]);
  }
  fk::DataRig rig;
  rig.Start(false);
  std::vector<uint8_t> before(256), after(256);
  rig.Run([&] {
    rig.Idle(100 * kMillisecond);  // the power-up check has written the modem part's bytes
    for (int i = 0; i < 256; ++i) before[i] = rig.a.board.monitor().NvRead(static_cast<uint8_t>(i));
    fk::TestHost& host = rig.a.host;
    for (const std::string& l : lines) {
      std::string typed = "AT" + l + "\r";
      host.to_send.insert(host.to_send.end(), typed.begin(), typed.end());
      rig.Idle(200 * kMillisecond);
      host.received.clear();
    }
    for (int i = 0; i < 256; ++i) after[i] = rig.a.board.monitor().NvRead(static_cast<uint8_t>(i));
    Check(rig.a.k && rig.a.k->modem.cmd.ptr <= firmware::datamodem::kLineMax);
  });
  for (int i = 0; i < 256; ++i)
    if (i < firmware::datamodem::kNvFirst || i > firmware::datamodem::kNvChecksum) Check(before[i] == after[i]);
  Check(!rig.a.board.monitor().fatal().has_value());
  Check(rig.a.board.cpu().faults().empty());
  return 0;
}
