/*
 * Assembles the PC from machine, BIOS, drives, DOS and memory drivers, and runs command lines on
 * it. The constructor builds the layers in the order in which they need each other; programs,
 * device drivers and files are then added from outside. The first Run boots, which processes
 * CONFIG.SYS once, and each Run executes COMMAND.COM inside the scheduler. Console output passes
 * through a tap on INT 29h that keeps a copy. Files that could not be installed are collected as
 * problems and do not stop the setup.
 */
#include "platform/pc/pc.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/outside/outside.h"
#include "platform/shell/shell.h"

namespace platform {

namespace {

// Where the assembly keeps its own thunks (the console tap): the top of the DOS kernel's
// reserved low memory is the drivers'; this sits in a block reserved like theirs.
constexpr uint16_t kTapParagraphs = 2;

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Host folders of the drives: a root that holds drive folders, or the C: folder itself.
void MapDrives(dos::FileSystem& fs, const PcConfig& config) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  if (config.root_is_drive_c) {
    stdfs::create_directories(config.root, ec);
    fs.MapDrive('C', config.root);
    return;
  }
  // Made if missing, so that a fresh root has the drive C: that the constructor goes on to select.
  stdfs::create_directories(config.root / "C", ec);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    stdfs::path dir = config.root / std::string(1, letter);
    if (stdfs::is_directory(dir, ec)) fs.MapDrive(letter, dir);
  }
}

}  // namespace

bool PcProfileByName(std::string_view name, PcProfile& out) {
  // Filled in a local copy, so `out` is left alone when the name is unknown. "at386" takes the
  // defaults as they are.
  PcProfile p;
  if (name == "at386") {
  } else if (name == "at386slow") {
    p.slow_after_670 = true;
  } else if (name == "at286") {
    p.cpu = CpuClass::k286;
  } else if (name == "xt") {
    p.cpu = CpuClass::k8086;
    p.system.model = 0xFE;
    p.system.submodel = 0x00;
    p.system.feature1 = 0x00;
    p.system.config_table = false;
  } else if (name == "mca") {
    p.system.model = 0xF8;
    p.system.submodel = 0x04;
    p.system.feature1 = 0x72;
    p.system.system_board_id = 0xFEF8;
  } else {
    return false;
  }
  out = p;
  return true;
}

Pc::Pc(const PcConfig& config) : config_(config), pc_ctx_(sched_.Add("pc")) {
  sched_.SetPaced(config.paced, config.pace_rate);
  // The hardware stays powered between command lines: a board's firmware goes on where it was.
  sched_.SetKeepContexts(true);
  machine_ = std::make_unique<Machine>(pc_ctx_);
  machine_->set_cpu_class(config.profile.cpu);
  // On this profile a write of 0 to port 670h slows the machine by a factor of 3, and any other
  // value brings back full speed.
  if (config.profile.slow_after_670)
    machine_->ports().Claim(0x670, 1, nullptr, [this](uint16_t, uint8_t v) {
      machine_->SetSlowdown(v == 0 ? 3 : 1);
    });
  BiosConfig bc;
  bc.system = config.profile.system;
  bc.boot_date = config.date;
  bc.boot_seconds = config.seconds;
  bc.video = config.video;
  bc.mouse = config.mouse;
  if (!config.diskettes.empty()) bc.diskette_drives = 2;
  bios_ = std::make_unique<Bios>(*machine_, bc);
  bios_->Install();
  // Needs the BIOS installed above, as the font call goes through its INT 10h; the smaller font
  // gives more text rows.
  if (config.rows > 25) {
    Regs r;
    r.ax = 0x1112;  // the 8x8 font
    machine_->Int(0x10, r);
  }
  // DOS is built on the file system, so dos_ is still null here; the clock callback answers 0
  // until it exists.
  fs_ = std::make_unique<dos::FileSystem>([this] { return dos_ ? dos_->PackedDateTime() : 0u; });
  MapDrives(*fs_, config);
  fs_->SetCurrentDrive('C');
  // Placed after the BIOS is made, so that InsertDiskette can tell it which drives hold a
  // diskette.
  if (config.diskette_in_a) InsertDiskette('A', config.diskette_in_a);
  if (config.diskette_in_b) InsertDiskette('B', config.diskette_in_b);
  dos_ = std::make_unique<dos::Dos>(*machine_, *fs_);
  dos_->SetVersion(config.dos_major, config.dos_minor);
  dos_->SetCountry(config.country);
  dos_->SetBootDateTime(config.date.year, config.date.month, config.date.day, config.seconds);
  dos_->SetEnvironment({"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\;C:\\FAX"});
  dos_->RegisterProgram(CommandComProgram());
  // The outside programs FAX works with, found on the PATH like any command.
  dos_->RegisterProgram(outside::FriezeProgram());
  dos_->RegisterProgram(outside::ViewerProgram());

  ems_ = std::make_unique<Ems>(*machine_, config.ems);
  if (config.ems.installed) {
    uint16_t seg = dos_->ReserveLowMemory(Ems::kDriverParagraphs);
    // Segment 0 means that no low memory was left; the driver is then not installed and the PC
    // runs without it.
    if (seg) ems_->Install(seg);
  }
  xms_ = std::make_unique<Xms>(*machine_, config.xms);
  if (config.xms.installed) {
    uint16_t seg = dos_->ReserveLowMemory(Xms::kDriverParagraphs);
    if (seg) xms_->Install(seg);
  }
  uint16_t tap = dos_->ReserveLowMemory(kTapParagraphs);
  tap_area_ = ThunkArea{FarPtr{tap, 0}, static_cast<uint16_t>(kTapParagraphs * 16), 0};
  HookConsoleTap();

  // COMMAND.COM must be on C: for EXEC to find it.
  ProvideFile("C:\\COMMAND.COM", "MZ", Refresh::kWhenMissing);
}

Pc::~Pc() {
  outside::ForgetMachine(*machine_);
  // The EMS driver unmaps its frame from the machine's memory: it goes first.
  ems_.reset();
  xms_.reset();
}

void Pc::HookConsoleTap() {
  // The old vector is saved before it is replaced, because each character is chained on to it;
  // without that, nothing would reach the screen. The copy in console_ keeps carriage returns,
  // while the mirror on stdout drops them and flushes at each line end.
  previous_int29_ = machine_->Vector(0x29);
  FarPtr tap = machine_->AllocThunk(tap_area_, [this](Regs& r) {
    char c = static_cast<char>(r.al());
    console_.push_back(c);
    if (mirror_ && c != '\r') {
      std::fputc(c, stdout);
      if (c == '\n') std::fflush(stdout);
    }
    machine_->Chain(previous_int29_, r);
  }, "console tap");
  if (!tap.IsNull()) machine_->SetVector(0x29, tap);
}

void Pc::RegisterProgram(dos::ProgramInfo info) {
  // The name is taken before `info` is moved from. InstallProgramFiles makes files for the names
  // in this list, so programs have to be registered before it runs. The ones that the constructor
  // registers go straight to dos_ and are not in the list.
  program_names_.push_back(info.name);
  dos_->RegisterProgram(std::move(info));
}

namespace {

std::string InstallProblem(std::string_view path, const dos::Status& s,
                           const std::string& in_the_way) {
  std::string what = "not writing " + std::string(path) + ": ";
  // A named obstacle says more than the error code that comes with it, so it goes first.
  if (!in_the_way.empty())
    return what + in_the_way + " is in the way (a link, or not a plain file or folder)";
  if (s.error == dos::kErrDiskFull) return what + "the disk is full";
  return what + "DOS error " + std::to_string(s.error);
}

std::string ReadHostFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Writes a file unless the one in place will do; `when` decides what will do. With kWhenOtherSize,
// an existing file of 2 bytes is kept against a new "MZ" even if its bytes differ. The result is
// true if the file is there in the end, written or kept.
bool Pc::ProvideFile(std::string_view path, std::string_view bytes, Refresh when) {
  std::string have, in_the_way;
  dos::Status s = fs_->ReadWholeFile(path, have, &in_the_way);
  if (s.ok()) {
    // Equal bytes are left alone under each rule, so an up-to-date file is not rewritten.
    if (when == Refresh::kWhenMissing || have == bytes ||
        (when == Refresh::kWhenOtherSize && have.size() == bytes.size()))
      return true;
  } else if (s.error != dos::kErrFileNotFound) {
    install_problems_.push_back(InstallProblem(path, s, in_the_way));
    return false;
  }
  s = fs_->WriteWholeFile(
      path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &in_the_way);
  if (s.ok()) return true;
  install_problems_.push_back(InstallProblem(path, s, in_the_way));
  return false;
}

bool Pc::ProvideDirectory(std::string_view path) {
  std::string in_the_way;
  dos::Status s = fs_->MakeDirs(path, &in_the_way);
  if (s.ok()) return true;
  install_problems_.push_back(InstallProblem(path, s, in_the_way));
  return false;
}

bool Pc::InstallProgramFiles(std::string_view dir, const std::filesystem::path& files,
                             const std::vector<std::string>& other_files) {
  namespace stdfs = std::filesystem;
  std::string folder(dir);
  // Names are joined with a backslash below, so "C:\FAX\" and "C:\FAX" must come out the same.
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (!ProvideDirectory(folder)) return false;
  // The file makes the program's name known on the disk; its code is what RegisterProgram was
  // given. A file of that name that is already there is kept. A failure here adds to
  // install_problems_ but does not change this method's result.
  for (const std::string& name : program_names_)
    ProvideFile(folder + "\\" + name, "MZ", Refresh::kWhenMissing);
  for (const std::string& name : other_files)
    ProvideFile(folder + "\\" + name, "MZ", Refresh::kWhenMissing);
  std::error_code ec;
  if (files.empty() || !stdfs::is_directory(files, ec)) return true;
  // A folder comes before its contents, so ProvideDirectory has made the target folder by the time
  // its files are written. Host errors go to `ec` instead of being thrown.
  for (auto it = stdfs::recursive_directory_iterator(files, ec);
       it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const stdfs::directory_entry& entry = *it;
    std::string rel = stdfs::relative(entry.path(), files, ec).string();
    // "data/a.txt" becomes "C:\FAX\data\a.txt" for the folder "C:\FAX".
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::string target = folder + "\\" + rel;
    if (entry.is_directory(ec)) {
      if (!ProvideDirectory(target)) it.disable_recursion_pending();  // one word for it
    } else if (entry.is_regular_file(ec)) {
      ProvideFile(target, ReadHostFile(entry.path()), Refresh::kWhenDifferent);
      if (entry.path().extension() == ".ovl")
        dos_->RegisterOverlayFile(entry.path().filename().string(), entry.path());
    }
  }
  return true;
}

bool Pc::InsertDiskette(char drive, int number) {
  namespace stdfs = std::filesystem;
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  // Number 0 empties the drive, 1 up to the size of the set puts in that one diskette, and
  // kWholeSet puts in all of them, which needs a set. With the root as C: itself, a folder for A:
  // or B: would lie inside drive C:, so this is refused.
  if ((drive != 'A' && drive != 'B') || config_.root_is_drive_c || number < kWholeSet ||
      number > static_cast<int>(config_.diskettes.size()) || (number == kWholeSet && config_.diskettes.empty()))
    return false;
  stdfs::path dir = config_.root / std::string(1, drive);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  // The drive's folder is a working copy: what programs wrote to the last diskette goes, while the
  // folders in config_.diskettes stay as they are.
  for (const auto& e : stdfs::directory_iterator(dir, ec)) stdfs::remove_all(e.path(), ec);
  // Copied in order with overwriting, so for the whole set a file on a later diskette replaces one
  // of the same name from an earlier one. The first error ends the copying.
  for (size_t i = 0; i < config_.diskettes.size() && !ec; ++i)
    if (number == kWholeSet || static_cast<size_t>(number) == i + 1)
      stdfs::copy(config_.diskettes[i], dir, stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  if (!fs_->HasDrive(drive)) fs_->MapDrive(drive, dir);
  // Lifts the error that an empty drive was given earlier. It has to come before the next line,
  // which sets that error again for number 0.
  fs_->ClearDriveMediaError(drive);
  if (number == 0) fs_->InjectMediaError(std::string(1, drive) + ":", dos::MediaError{2, true, true, true, -1});
  if (bios_) bios_->SetDiskette(drive - 'A', number != 0);
  (drive == 'A' ? in_a_ : in_b_) = number;
  return true;
}

void Pc::RegisterDeviceDriver(std::string file_name, DeviceDriverInit init) {
  // Upper case, as ProcessConfigSys looks names up that way. A second driver under the same name
  // replaces the first, and one registered after Boot is not started, because CONFIG.SYS is read
  // once.
  drivers_[Upper(file_name)] = std::move(init);
}

void Pc::ProcessConfigSys() {
  std::string text;
  if (!fs_->ReadWholeFile("C:\\CONFIG.SYS", text).ok()) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at the line feed and leaves the carriage return of a DOS line, which would
    // end up in the path or arguments.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Upper(line.substr(0, eq));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "DEVICE" && key != "DEVICEHIGH") continue;
    std::string rest = line.substr(eq + 1);
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    rest = rest.substr(start);
    size_t end = rest.find_first_of(" \t");
    std::string path = rest.substr(0, end);
    // "C:\FAX\TELVERIN.SYS /M:CB" is split into the path, the arguments " /M:CB" with their
    // leading blank, and the name TELVERIN.SYS.
    std::string args = end == std::string::npos ? "" : rest.substr(end);
    std::string name = Upper(path.substr(path.find_last_of("\\:/") + 1));
    auto it = drivers_.find(name);
    std::string message;
    std::filesystem::path file;
    std::error_code ec;
    // A driver needs both its registered code and a file at the given path; lacking either, it is
    // reported as DOS would do it and the next line is processed.
    if (it == drivers_.end() || !fs_->HostPath(path, file).ok() ||
        !std::filesystem::is_regular_file(file, ec)) {
      message = "Bad or missing " + path + "\r\n";
    } else {
      // Set just for the duration of the call: the driver can learn from it which folder it was
      // loaded from.
      loading_device_ = path;
      if (!it->second(*this, args)) message = "Error in CONFIG.SYS line: " + line + "\r\n";
      loading_device_.clear();
    }
    for (char c : message) {
      Regs r;
      r.set_al(static_cast<uint8_t>(c));
      machine_->Int(0x29, r);
    }
  }
}

void Pc::Boot() {
  if (booted_) return;
  // Marked before the work starts, so later Run calls do not start the drivers a second time.
  booted_ = true;
  ProcessConfigSys();
}

// Runs `body` in the PC's scheduler context and waits for the scheduler to return. The lambda
// refers to this call's locals, so it is removed again before they go out of scope.
int Pc::RunInScheduler(std::function<int()> body) {
  int result = 0;
  pc_ctx_.SetBody([&] { result = body(); });
  sched_.Run();
  pc_ctx_.SetBody(nullptr);
  return result;
}

int Pc::Run(std::optional<std::string> line) {
  Boot();
  return RunInScheduler([&] {
    // With AUTOEXEC and the line "PROBE" the tail is " /P /C PROBE"; without a line COMMAND.COM is
    // interactive.
    std::string tail = config_.run_autoexec ? " /P" : "";
    if (line) tail += " /C " + *line;
    if (tail.size() > 126) {  // what a command tail holds: refused whole, never cut
      for (char c : std::string(shell::kLineTooLong) + "\r\n") {
        Regs r;
        r.set_al(static_cast<uint8_t>(c));
        machine_->Int(0x29, r);
      }
      return 1;
    }
    uint16_t exit_word = 0;
    uint16_t err = dos_->Exec("C:\\COMMAND.COM", tail, exit_word);
    // 255 when COMMAND.COM could not be started. Otherwise the low byte of the exit word is the
    // exit code, so a program that ends with 255 looks the same.
    if (err != dos::kOk) return 255;
    return static_cast<int>(exit_word & 0xFF);
  });
}

}  // namespace platform
