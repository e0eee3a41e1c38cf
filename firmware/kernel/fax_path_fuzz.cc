// Fuzzes the fax path of the firmware with what reaches it from outside. An input's first
// byte picks the feed and the rest is that feed's own input; a feed is a row of `kFeeds`, and
// its seeds in testdata/fax_path_corpus carry its name.
//   'D' (DialFeed): a dial string, as the host stores it, dialled by `CMD_DIAL_NOW`.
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
#include "platform/board/pump.h"
#include "platform/line/line.h"

namespace {

namespace fk = firmware::kernel;
namespace pb = platform::board;
namespace pl = platform::line;
using platform::kMillisecond;
using platform::kSecond;
using platform::VirtualTime;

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

// One request through the monitor's host interface, answered within `limit`.
std::vector<uint8_t> Request(platform::Context& host, pb::Monitor& mon, std::span<const uint8_t> packet,
                             VirtualTime limit) {
  while (!mon.SubmitRequest(packet)) host.WaitUntil(host.Now() + kMillisecond);
  VirtualTime deadline = host.Now() + limit;
  while (mon.request_busy() && host.Now() < deadline) host.WaitUntil(host.Now() + kMillisecond);
  Check(!mon.request_busy() && mon.request_result() == fk::kRequestDone);
  return mon.TakeReply();
}

// --- 'D': four set-up bytes, then the dial string.
//   0: bits 0-1 the dial-tone mode (4, 2, 0, 1), 04h pulse default, 08h no dial tone on the
//      line, bits 4-7 a stop flag raised that many half seconds after the request (0: none)
//   1: the line standard
//   2: the pause (low nibble) and the connect wait (high nibble), 0-2 s each
//   3: the tone length, 30-129 ms (long enough for the exchange to decode)
// Whatever the string, the dialler answers 0, 10, 96 or (only after the stop) 100, leaves the
// loop closed, no tone on and the speaker idle, puts on the line only digits that the barred
// check saw (all of them, in order, when nothing but digits and P/T is in the string), and
// touches nothing when the number is barred.
constexpr size_t kDialSetupBytes = 4;
constexpr uint8_t kDialToneModes[4] = {4, 2, 0, 1};
constexpr VirtualTime kStopStep = 500 * kMillisecond;
constexpr VirtualTime kLongestCharacter = 31 * kSecond;  // "@" at most 30 s
constexpr uint8_t kOffHook[] = {5, 0, 0x30, 0, 0x8D};    // CMD_LINE_CONTROL: the line relay on
constexpr uint8_t kDialNow[] = {4, 0, 0x41, 0};

void DialFeed(std::span<const uint8_t> in) {
  if (in.size() < kDialSetupBytes || in.size() > kDialSetupBytes + fk::kDialStringChars) return;
  uint8_t flags = in[0], standard = in[1];
  uint8_t pause = (in[2] & 0x0F) % 3, connect = (in[2] >> 4) % 3;
  uint8_t tone_ms = static_cast<uint8_t>(30 + in[3] % 100);
  VirtualTime stop_after = (flags >> 4) * kStopStep;
  std::vector<uint8_t> payload(in.begin() + kDialSetupBytes, in.end());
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
  fk::Kernel* kernel = nullptr;
  fk::StageDownload(board, [&](fk::Kernel& k) {
    kernel = &k;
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
  bool stop_raised = false;
  host.SetBody([&] {
    pb::Monitor& mon = board.monitor();
    Request(host, mon, kOffHook, kSecond);
    size_t log_from = board.relay_log().size();
    if (stop_after) {
      board.cpu().ctx().At(host.Now() + stop_after, [&] {
        kernel->stop = true;
        stop_raised = true;
      });
    }
    VirtualTime limit = 10 * kSecond + dial.size() * kLongestCharacter;
    std::vector<uint8_t> reply = Request(host, mon, kDialNow, limit);
    Check(reply.size() == 5);
    result = reply[4];
    for (size_t i = log_from; i < board.relay_log().size(); ++i)
      if (board.relay_log()[i].value == (0x80 | pb::kOutLoopBreak)) ++breaks;
    host.WaitUntil(host.Now() + 400 * kMillisecond);  // the last pulse train ends
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  Check(result == fk::kDialDone || result == fk::kDialNoDialTone || result == fk::kDialBarred ||
        (result == fk::kDialStopped && stop_raised));
  Check((result == fk::kDialBarred) == barred);
  Check(!board.relay(pb::kOutLoopBreak));
  Check(board.relay(pb::kOutSpeaker1) && !board.relay(pb::kOutSpeaker0));
  Check(board.pump().ram(pb::kRamToneRow) == 0);
  std::string on_line;
  for (char c : digits)
    if (c != '!') on_line += c;
  if (result == fk::kDialBarred || result == fk::kDialNoDialTone) Check(line.decoded().empty() && breaks == 0);
  std::string decoded = line.decoded();
  // A stop in the middle of a pulse train leaves the pulses so far, which the exchange counts.
  if (result == fk::kDialStopped && !line.decoded_log().empty() && line.decoded_log().back().pulse)
    decoded.pop_back();
  Check(Subsequence(decoded, on_line));
  bool plain = dial.find_first_of(",!W&@") == std::string_view::npos;
  if (result == fk::kDialDone && plain) Check(line.decoded() == on_line);
}

struct Feed {
  uint8_t tag;
  void (*run)(std::span<const uint8_t>);
};
constexpr Feed kFeeds[] = {
    {'D', DialFeed},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  for (const Feed& f : kFeeds)
    if (f.tag == data[0]) f.run(std::span<const uint8_t>(data + 1, size - 1));
  return 0;
}
