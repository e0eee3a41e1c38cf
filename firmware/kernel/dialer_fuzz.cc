// Fuzzes the dialler: each input is four set-up bytes (dial-tone mode, pulse default, dial
// tone present, line standard, pause, connect wait, tone length) and a dial string, dialled by
// `CMD_DIAL_NOW` on a board running DOWNLOAD with its line off hook. Whatever the string, the
// dialler answers 0, 10 or 96, leaves the loop closed and the speaker idle, puts on the line
// only digits that the barred check saw (all of them, in order, when nothing but digits and
// P/T is in the string), and touches nothing when the number is barred.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "firmware/kernel/dialer.h"
#include "firmware/kernel/host_request.h"
#include "firmware/kernel/kernel_image.h"
#include "platform/board/board.h"
#include "platform/line/line.h"

namespace {

namespace fk = firmware::kernel;
namespace pb = platform::board;
namespace pl = platform::line;
using platform::VirtualTime;

constexpr size_t kSetupBytes = 4;
constexpr uint8_t kDialToneModes[4] = {4, 2, 0, 1};
constexpr VirtualTime kLongestCharacter = 31 * platform::kSecond;  // "@" at most 30 s

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether `part` appears in `whole` in order.
bool Subsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

constexpr uint8_t kOffHook[] = {5, 0, 0x30, 0, 0x8D};  // CMD_LINE_CONTROL: the line relay on
constexpr uint8_t kDialNow[] = {4, 0, 0x41, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSetupBytes || size > kSetupBytes + fk::kDialStringChars) return 0;
  uint8_t flags = data[0], standard = data[1];
  uint8_t pause = data[2] % 3, connect = (data[2] >> 4) % 3;
  uint8_t tone_ms = static_cast<uint8_t>(30 + data[3] % 100);  // long enough to be decoded
  std::vector<uint8_t> payload(data + kSetupBytes, data + size);
  payload.push_back(0);
  std::array<char, 65> text{};
  fk::StoreDialString(payload, text);
  std::string_view dial(text.data());
  uint8_t options = (flags & 4) ? fk::kDialPulseDefault : 0;
  std::string digits = fk::DialledDigits(dial, options, standard);
  bool barred = fk::DialBarred(dial, options, standard);

  platform::Scheduler sched;
  platform::Context& host = sched.Add("host");
  pb::Board board(sched, pb::BoardConfig{});
  pl::Exchange exchange;
  pl::Line& line = exchange.AddLine("own");  // no digits reach it
  board.ConnectLine(&line);
  std::string first_number;
  for (char c : digits.substr(0, digits.find('!')))
    if (c >= '0' && c <= '9') first_number += c;
  exchange.AddNumber(first_number + "0", pl::PlanKind::kNoAnswer);  // keeps decoding
  line.faults().no_dial_tone = flags & 8;
  fk::StageDownload(board, [&](fk::Kernel& k) {
    k.dial_string = text;
    k.dial_options = options;
    k.line_standard = standard;
    k.params.dialtone_mode = kDialToneModes[flags & 3];
    k.params.blind_wait_s = 1;
    k.params.pause_s = pause;
    k.params.connect_wait_s = connect;
    k.params.tone_ms = tone_ms;
  });
  board.LoadStaged();
  uint8_t result = 0xFF;
  size_t breaks = 0;
  host.SetBody([&] {
    pb::Monitor& mon = board.monitor();
    auto request = [&](std::span<const uint8_t> packet, VirtualTime limit) {
      while (!mon.SubmitRequest(packet)) host.WaitUntil(host.Now() + platform::kMillisecond);
      VirtualTime deadline = host.Now() + limit;
      while (mon.request_busy() && host.Now() < deadline) host.WaitUntil(host.Now() + platform::kMillisecond);
      Check(!mon.request_busy() && mon.request_result() == fk::kRequestDone);
      return mon.TakeReply();
    };
    request(kOffHook, platform::kSecond);
    size_t log_from = board.relay_log().size();
    VirtualTime limit = 10 * platform::kSecond + dial.size() * kLongestCharacter;
    std::vector<uint8_t> reply = request(kDialNow, limit);
    Check(reply.size() == 5);
    result = reply[4];
    for (size_t i = log_from; i < board.relay_log().size(); ++i)
      if (board.relay_log()[i].value == (0x80 | pb::kOutLoopBreak)) ++breaks;
    host.WaitUntil(host.Now() + 400 * platform::kMillisecond);  // the last pulse train ends
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  Check(result == fk::kDialDone || result == fk::kDialNoDialTone || result == fk::kDialBarred);
  Check((result == fk::kDialBarred) == barred);
  Check(!board.relay(pb::kOutLoopBreak));
  Check(board.relay(pb::kOutSpeaker1) && !board.relay(pb::kOutSpeaker0));
  std::string on_line;
  for (char c : digits)
    if (c != '!') on_line += c;
  if (result != fk::kDialDone) Check(line.decoded().empty() && breaks == 0);
  Check(Subsequence(line.decoded(), on_line));
  bool plain = dial.find_first_of(",!W&@") == std::string_view::npos;
  if (result == fk::kDialDone && plain) Check(line.decoded() == on_line);
  return 0;
}
