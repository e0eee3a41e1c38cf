// The overlay entry `lzr_convert` and its link to the host: argument rewriting, the heap in
// the arena, the ServiceHook, the final rename and the status and message.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "convert/overlay_abi.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/messages.h"
#include "overlays/laser/temp_files.h"

// The image: result record, strings, thunks and the message (kMaxMessageLength at most).
TELVERINE_OVERLAY_IMAGE(0x100);

namespace lzr {

int EMSremapCurrent();

namespace {

constexpr char kVersionText[] = "LZR.OVL-VERSION=1.41";
constexpr size_t kNameCopy = 78;
// The job writes to "lzr" + a number + ".dcx" in the output's directory, the first such name
// that no file has.
constexpr char kTempPrefix[] = "lzr";
constexpr char kTempExt[] = ".dcx";
constexpr int kTempNames = 1000;
constexpr uint16_t kExitOutputOpen = 51;

bool HasExtension(const std::string& s) {
  size_t cut = s.find_last_of("\\:");
  size_t dot = s.find_last_of('.');
  return dot != std::string::npos && (cut == std::string::npos || dot > cut);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string InputCopy(const std::string& in) {
  if (in.size() > kNameCopy) return in.substr(0, kNameCopy);
  return HasExtension(in) ? in : in + ".";
}

bool IsNul(const std::string& out) {
  std::string s = out.substr(0, kNameCopy);
  size_t cut = s.find_last_of("\\:");
  std::string l = Lower(cut == std::string::npos ? s : s.substr(cut + 1));
  return l == "nul" || l.rfind("nul.", 0) == 0;
}

// The output copy: NUL as it is, else a file of the job's own beside the caller's output,
// listed as temporary before it is made. 0, or the DOS error when no name could be had.
uint16_t OutputCopy(Host& host, const std::string& out, std::string& copy) {
  std::string s = out.substr(0, kNameCopy);
  if (IsNul(out)) {
    copy = s;
    return 0;
  }
  size_t cut = s.find_last_of("\\:");
  std::string dir = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
  uint16_t err = 0;
  for (int n = 0; n < kTempNames; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", n);
    copy = dir + kTempPrefix + number + kTempExt;
    if (Lower(copy) == Lower(out)) continue;
    uint16_t h = 0;
    err = host.Open(copy, 0, h);
    if (err == kDosFileNotFound) {
      NoteTemporary(host, copy);
      if (host.CreateNew(copy, h) == 0) host.Close(h);
      return 0;
    }
    // A directory that cannot be reached is the Writer's to report.
    if (err == kDosPathNotFound || err == kDosInvalidDrive) return 0;
    if (err == 0) host.Close(h);
    err = kDosFileExists;  // some file holds the name
  }
  return err;
}

}  // namespace

void LzrConvert(Machine& m, Regs& r) {
  (void)kVersionText;
  convert::OverlayCall call(m, r);
  Host host(m, call.arena_start(), call.arena_end());
  std::string home = call.Arg(0);
  std::string fonts = home + "lzrfonts";
  std::string switches = "-@" + home + "lzr.cfg";
  std::string in_caller = call.Arg(1), out_caller = call.Arg(2);
  std::string in_copy = InputCopy(in_caller);
  // A device other than NUL is no place for a fax document (nor for a delete and rename).
  if (IsDeviceName(out_caller) && !IsNul(out_caller)) {
    StatusAndMessage sm =
        BuildStatus({kExitOutputOpen, kDosAccessDenied, in_caller, out_caller, ""});
    return call.Return(sm.status, sm.message);
  }
  // What a job that never reached its end left goes first.
  host.temp_list = home + kTempListName;
  ClearTemporaryFiles(host);
  std::string out_copy;
  if (uint16_t err = OutputCopy(host, out_caller, out_copy)) {
    ClearTemporaryFiles(host);
    StatusAndMessage sm = BuildStatus({kExitOutputOpen, err, in_caller, out_copy, ""});
    return call.Return(sm.status, sm.message);
  }
  call.SetSlot(-1, call.PutString(fonts));
  call.SetSlot(0, call.PutString(switches));
  call.SetSlot(1, call.PutString(in_copy));
  call.SetSlot(2, call.PutString(out_copy));
  EntryFlags f;
  std::vector<std::string> argv = {fonts, switches, in_copy, out_copy};
  std::vector<std::string> options = call.Options();
  for (size_t i = 0; i < options.size(); ++i) {
    std::string o = options[i];
    if (o.size() >= 2 && o[0] == '/' && (o[1] == 'D' || o[1] == 'S' || o[1] == 'O')) {
      if (o[1] == 'D') f.trace = true;
      if (o[1] == 'S') f.silent = true;
      if (o[1] == 'O') f.override_errors = true;
      FarPtr at = call.Slot(int(3 + i));
      if (!at.IsNull()) m.mem().Write8(at, 0);
      o.clear();
    }
    argv.push_back(o);
  }
  if (f.silent) f.trace = false;
  for (const char* extra : {"-Sa -m-4", "", "-Wwidths.sft"})
    argv.push_back(*extra ? std::string(extra) : "-F" + fonts);
  call.AppendOptions({call.PutString(argv[argv.size() - 3]), call.PutString(argv[argv.size() - 2]),
                      call.PutString(argv.back())});

  host.progress = [&call](uint16_t word) {
    return call.Progress(uint8_t(word), uint8_t(word >> 8));
  };
  FarPtr hook = call.PutThunk([](Regs& hr) { hr.ax = uint16_t(EMSremapCurrent()); },
                              "LZR EMSremap");
  call.Service(convert::kServiceRegisterHook, hook);
  JobResult job = KMTfaxProcess(host, argv, f);
  call.Service(convert::kServiceRegisterHook, FarPtr{});

  // Only a finished job's own output replaces the caller's file; a failed job's output goes.
  MessageInput mi{job.exit_code, job.word7, in_caller, out_copy, job.name};
  if (!IsNul(out_caller)) {
    bool done = job.exit_code == 0 || job.exit_code == 2;
    if (done) {
      host.Delete(out_caller);
      if (uint16_t err = host.Rename(out_copy, out_caller)) {
        host.Delete(out_copy);
        mi = {kExitOutputOpen, err, in_caller, out_caller, ""};
      }
    } else {
      host.Delete(out_copy);
    }
  }
  ClearTemporaryFiles(host);
  StatusAndMessage sm = BuildStatus(mi);
  if (sm.status == 0) return call.Return(0);
  call.Return(sm.status, sm.message);
}

}  // namespace lzr
