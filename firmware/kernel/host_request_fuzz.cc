// Fuzzes the host request interface: each input is one request packet (length word and all)
// put into the monitor's mailbox of a board running DOWNLOAD. Whatever the packet says, the
// firmware answers 0 or FFFFh, posts at most its one reply of the table's length, and never
// stops or touches memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "firmware/kernel/host_request.h"
#include "firmware/kernel/kernel_image.h"
#include "platform/board/board.h"

namespace {

namespace pb = platform::board;
using firmware::kernel::CommandEntry;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > pb::kMaxPacket) return 0;
  platform::Scheduler sched;
  platform::Context& host = sched.Add("host");
  pb::Board board(sched, pb::BoardConfig{});
  firmware::kernel::StageDownload(board);
  board.LoadStaged();
  std::vector<uint8_t> packet(data, data + size);
  uint16_t cmd = static_cast<uint16_t>(packet[2] | (packet[3] << 8));
  // Keep the board from taking the line for long: requests that start sessions still run.
  host.SetBody([&] {
    pb::Monitor& mon = board.monitor();
    while (!mon.SubmitRequest(packet)) host.WaitUntil(host.Now() + platform::kMillisecond);
    platform::VirtualTime deadline = host.Now() + 30 * platform::kSecond;
    while (mon.request_busy() && host.Now() < deadline) host.WaitUntil(host.Now() + platform::kMillisecond);
    Check(!mon.request_busy());
    uint16_t result = mon.request_result();
    Check(result == 0 || result == 0xFFFF);
    std::vector<uint8_t> reply = mon.TakeReply();
    const CommandEntry* e = firmware::kernel::FindCommand(cmd);
    if (result == 0xFFFF || !e) Check(reply.empty());
    if (!reply.empty() && e->reply_length != firmware::kernel::kComputedLength)
      Check(reply.size() == e->reply_length);
    host.WaitUntil(host.Now() + 100 * platform::kMillisecond);
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  return 0;
}
