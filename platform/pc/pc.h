// The PC assembly: one simulated PC as the launcher and the machine-level tests use it. It
// wires the scheduler, the machine, the BIOS, the file system with its drives, DOS, the EMS
// and XMS drivers and COMMAND.COM together, runs CONFIG.SYS (DEVICE= lines for registered
// drivers) and AUTOEXEC.BAT, and runs command lines or the interactive prompt.
//
// Drives: the folder `root` holds one folder per drive letter ("C", and "A", "D"... when they
// exist); C: is created when missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/dos/filesystem.h"
#include "platform/machine/machine.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"

namespace platform {

// What kind of PC: its processor class, the ROM's description of the machine (model bytes,
// configuration table, Micro Channel) and a test control for the speed test's port 670h.
struct PcProfile {
  CpuClass cpu = CpuClass::k386;
  SystemProfile system;
  // Writing 0 to port 670h slows the processor threefold until another value is written.
  bool slow_after_670 = false;
};
// The profiles by name: "at386" (the default), "at386slow", "at286", "xt" (an 8086 without
// the configuration table) and "mca" (a Micro Channel 386). False for another name.
bool PcProfileByName(std::string_view name, PcProfile& out);

struct PcConfig {
  std::filesystem::path root = "C";  // a drive folder, or a folder of drive folders
  bool root_is_drive_c = false;
  EmsConfig ems;
  XmsConfig xms;
  VideoConfig video;
  MouseKind mouse = MouseKind::kPs2;  // a serial mouse sits on IRQ 4
  uint8_t dos_major = 3, dos_minor = 30;
  dos::CountryConfig country;  // date order, separators, clock, code page 437 or 850
  // The text rows the PC starts with (`video` gives the adapter, the start mode, 7 on MDA
  // and Hercules whatever is set, and the multitasker's shadow buffer): more than 25 loads
  // the 8x8 font, which gives 43 rows on an EGA and 50 on a VGA.
  uint8_t rows = 25;
  BiosDate date;
  uint32_t seconds = 8 * 3600;
  bool paced = false;
  uint32_t pace_rate = 1;  // virtual seconds to the wall-clock second, when paced
  bool run_autoexec = true;
  PcProfile profile;
  // The diskette set for drives A: and B:, a folder a diskette in order (with a root of drive
  // folders only), and the diskette each drive starts with (from 1; kWholeSet; 0 leaves the
  // drive's folder as it is).
  std::vector<std::filesystem::path> diskettes;
  int diskette_in_a = 0, diskette_in_b = 0;
};

// A device driver that CONFIG.SYS can load: gets the PC and the text after the file name.
// Answers false when it could not install (the line is then reported and skipped).
using DeviceDriverInit = std::function<bool(class Pc&, std::string_view args)>;

class Pc {
 public:
  explicit Pc(const PcConfig& config);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  Scheduler& scheduler() { return sched_; }
  Machine& machine() { return *machine_; }
  Bios& bios() { return *bios_; }
  dos::FileSystem& fs() { return *fs_; }
  dos::Dos& dos() { return *dos_; }
  Ems& ems() { return *ems_; }
  Xms& xms() { return *xms_; }

  // Registries: programs and overlays (by DOS file name) and CONFIG.SYS device drivers (by
  // file name, "TELVERIN.SYS"). Register before Boot.
  void RegisterProgram(dos::ProgramInfo info);
  // Makes sure the file of every registered program, and each of `other_files`, is in the DOS
  // folder `dir` (EXEC and the drivers need one; contents do not matter), and copies the host
  // folder `files` (the built overlays, QSERVE.ERR, the typefaces) beside them where missing
  // or different; the overlays among them become the build's own (Dos::RegisterOverlayFile).
  // Creates `dir` when needed; false when it cannot.
  bool InstallProgramFiles(std::string_view dir, const std::filesystem::path& files,
                           const std::vector<std::string>& other_files = {});
  // Installation writes into the drives, through the DOS file system's whole-file calls (no
  // link followed, nothing written outside a drive, a complete file or none): writes `bytes`
  // as the file `path` when it is missing, or also when its size or its bytes differ. False
  // when the file is not as asked; the reason is added to install_problems().
  enum class Refresh { kWhenMissing, kWhenOtherSize, kWhenDifferent };
  bool ProvideFile(std::string_view path, std::string_view bytes, Refresh when);
  bool ProvideDirectory(std::string_view path);
  // What installation could not write, one line each, naming what stood in the way.
  const std::vector<std::string>& install_problems() const { return install_problems_; }
  void RegisterDeviceDriver(std::string file_name, DeviceDriverInit init);
  // While a driver's init runs: its DOS path as CONFIG.SYS gives it.
  const std::string& loading_device() const { return loading_device_; }

  // Runs CONFIG.SYS. Called by Run (before the scheduler starts, so that the drivers may add
  // contexts: a board) when not yet done.
  void Boot();
  // Runs COMMAND.COM with AUTOEXEC.BAT and then `line`, or the interactive prompt when no
  // line is given. Returns the errorlevel (the exit code of the shell). Run again, the PC goes
  // on as it was left (resident programs, the boards' firmware, the clock).
  int Run(std::optional<std::string> line);
  // Runs `body` as the PC's context in the scheduler (with the boards, if any) and returns
  // its value.
  int RunInScheduler(std::function<int()> body);

  // Diskette drives A: and B: hold one diskette of the set or none. A diskette put in is a
  // copy of its folder in the drive's folder, so that nothing the PC does reaches the set; an
  // empty drive is "not ready" to DOS and times out in INT 13h. False for a number beyond the
  // set or a PC without drive folders.
  // kWholeSet puts every diskette's files in at once, as a copy of the set on a hard disk
  // would hold them (an unattended installation needs no diskette changes).
  static constexpr int kWholeSet = -1;
  bool InsertDiskette(char drive, int number);
  int diskette_in(char drive) const { return drive == 'B' || drive == 'b' ? in_b_ : in_a_; }
  int diskette_count() const { return static_cast<int>(config_.diskettes.size()); }

  // Output that reached the console (INT 29h), every byte; tests read it.
  const std::string& console_output() const { return console_; }
  // Also copies console output to the host's standard output (CR LF as LF).
  void MirrorConsoleToStdout(bool on) { mirror_ = on; }

 private:
  void ProcessConfigSys();
  void HookConsoleTap();

  PcConfig config_;
  Scheduler sched_;
  Context& pc_ctx_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<dos::FileSystem> fs_;
  std::unique_ptr<dos::Dos> dos_;
  std::unique_ptr<Ems> ems_;
  std::unique_ptr<Xms> xms_;
  std::map<std::string, DeviceDriverInit> drivers_;
  std::vector<std::string> program_names_;
  std::vector<std::string> install_problems_;
  std::string loading_device_;
  bool booted_ = false;
  int in_a_ = 0, in_b_ = 0;
  std::string console_;
  bool mirror_ = false;
  FarPtr previous_int29_;
  ThunkArea tap_area_;
};

// COMMAND.COM as a program: "/C line" runs the line and exits with its errorlevel; "/P" is
// the primary shell that runs AUTOEXEC.BAT first; without /C it prompts until EXIT.
dos::ProgramInfo CommandComProgram();

}  // namespace platform
