/*
 * Plays an overlay whose behaviour the tests choose through option strings. An entry point wraps
 * the registers in an OverlayCall; the main one records the request in the shared LastSeen()
 * record, acts on the switches, then opens the input, writes the output and reports progress step
 * by step. Each path ends in one Return with a status and, for some, a message. The input is
 * opened but never read, so the output depends only on the options and the segments given.
 */
#include "tests/convert/test_overlay.h"

#include <cstdlib>
#include <map>

#include "convert/dos_call.h"
#include "convert/overlay_abi.h"

// 40h paragraphs, 1024 bytes; LoadsTheBuiltSharedObject expects the arena to start this far behind
// the load segment.
TELVERINE_OVERLAY_IMAGE(0x40);

namespace convert_test {

using convert::DosScratch;
using convert::FailedFileType;
using convert::FailedOperation;
using convert::MakeStatus;
using convert::OverlayCall;
using platform::FarPtr;

// One record serves the whole process. Run adds to calls but restarts progress_calls, and on_step
// stays set until someone replaces it.
TestOverlaySeen& LastSeen() {
  static TestOverlaySeen seen;
  return seen;
}

namespace {

// Splits at the first equals sign: "status=8014" becomes status and 8014, while "rewrite" gets an
// empty value. The last of several equal keys wins.
std::map<std::string, std::string> Switches(const std::vector<std::string>& options) {
  std::map<std::string, std::string> out;
  for (const std::string& o : options) {
    size_t eq = o.find('=');
    out[o.substr(0, eq)] = eq == std::string::npos ? "" : o.substr(eq + 1);
  }
  return out;
}

std::string Hex4(uint16_t v) {
  const char* d = "0123456789ABCDEF";
  return {d[v >> 12], d[(v >> 8) & 15], d[(v >> 4) & 15], d[v & 15]};
}

void Run(OverlayCall& call, TestOverlaySeen& seen) {
  platform::Machine& m = call.machine();
  ++seen.calls;
  seen.args = {call.Arg(-1), call.Arg(0), call.Arg(1), call.Arg(2)};
  seen.options = call.Options();
  // Slots 0 to 2 are the fixed arguments and options start at 3, so with two options the spare
  // slots begin at 5.
  int end = 3 + static_cast<int>(seen.options.size());
  seen.spare_slots_empty = true;
  for (int i = end; i < end + convert::kSpareSlots; ++i)
    if (!call.Slot(i).IsNull()) seen.spare_slots_empty = false;
  seen.load_segment = call.load_segment();
  seen.arena_start = call.arena_start();
  seen.arena_end = call.arena_end();
  seen.progress_calls = 0;
  auto sw = Switches(seen.options);
  // Taken from the copies made above, because rewrite is about to point the slots at other
  // strings.
  std::string input = seen.args[2], output = seen.args[3];

  if (sw.count("rewrite")) {
    call.SetSlot(-1, call.PutString("scratch"));
    for (int i = 0; i < 3; ++i) call.SetSlot(i, call.PutString("mine"));
    call.AppendOptions({call.PutString("-Sa -m-4"), call.PutString("-Ffonts"),
                        call.PutString("-Wwidths.sft")});
  }
  if (sw.count("hook")) {
    FarPtr hook = call.PutThunk([](platform::Regs& r) { r.ax = 1; }, "test ServiceHook");
    seen.service_register = call.Service(convert::kServiceRegisterHook, hook);
    seen.service_other = call.Service(2, hook);
    // A null pointer takes the hook out again.
    if (sw["hook"] == "remove") call.Service(convert::kServiceRegisterHook, FarPtr{});
  }

  DosScratch io{call.Reserve(256), 256};
  uint16_t in = 0, out = 0;
  if (uint16_t err = convert::DosOpen(m, io, input, 0, in))
    return call.Return(MakeStatus(FailedOperation::kOpen, FailedFileType::kInput, uint8_t(err)),
                       "Error opening input file '" + input + "'.");
  if (uint16_t err = convert::DosCreate(m, io, output, out)) {
    convert::DosClose(m, in);
    return call.Return(MakeStatus(FailedOperation::kOpen, FailedFileType::kOutput, uint8_t(err)),
                       "Error creating output file '" + output + "'.");
  }
  convert::DosWrite(m, io, out,
                    "load=" + Hex4(call.load_segment()) + " arena=" + Hex4(call.arena_start()) +
                        "-" + Hex4(call.arena_end()) + "\r\n");
  int pages = sw.count("pages") ? std::atoi(sw["pages"].c_str()) : 1;
  int steps = pages * kStepsPerPage;
  for (int step = 1; step <= steps; ++step) {
    convert::DosWrite(m, io, out, "page data\r\n");
    // One page gives 25, 50, 75 and 100.
    int percent = sw.count("percent") ? std::atoi(sw["percent"].c_str()) : step * 100 / steps;
    uint8_t page = static_cast<uint8_t>((step - 1) / kStepsPerPage + 1);
    ++seen.progress_calls;
    bool stop = call.Progress(page, static_cast<uint8_t>(percent));
    // Runs after the stop answer was fetched, so a key sent from here counts from the next step
    // on.
    if (seen.on_step) seen.on_step(step);
    if (stop) {
      // Both files are closed before the output is deleted.
      convert::DosClose(m, out);
      convert::DosClose(m, in);
      convert::DosDelete(m, io, output);
      return call.Return(convert::kStatusStopped, "Program terminated by ESC.");
    }
  }
  convert::DosClose(m, out);
  convert::DosClose(m, in);
  if (sw.count("longmsg")) {
    std::string msg = "DOS error: 'Sector not found' (27) during read on input file '" + input + "'.";
    while (msg.size() < 300) msg += " Check the diskette and try the conversion again.";
    return call.Return(MakeStatus(FailedOperation::kRead, FailedFileType::kInput, 27), msg);
  }
  if (sw.count("status")) {
    uint16_t status = static_cast<uint16_t>(std::strtoul(sw["status"].c_str(), nullptr, 16));
    if (!sw.count("msg")) return call.Return(status);
    std::string msg = sw["msg"];
    for (char& c : msg) c = c == '_' ? ' ' : c;
    return call.Return(status, msg);
  }
  call.Return(0);
}

}  // namespace

void TestOverlayEntry(platform::Machine& m, platform::Regs& r) {
  OverlayCall call(m, r);
  Run(call, LastSeen());
}

void OtherOverlayEntry(platform::Machine& m, platform::Regs& r) {
  OverlayCall call(m, r);
  // Linear addresses, segment times 16, need 32 bits. The fill spares the first kImageData bytes
  // of the image and ends where the arena starts.
  uint32_t from = uint32_t{call.load_segment()} * 16 + convert::kImageData;
  m.mem().Fill(from, 0xEE, uint32_t{call.arena_start()} * 16 - from);
  call.Return(0x8014, "Other overlay.");
}

}  // namespace convert_test
