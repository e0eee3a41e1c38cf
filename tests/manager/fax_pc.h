// Two PCs on one exchange, each with its board, the firmware DOWNLOAD, QSERVE resident and a
// CAS client whose body the test supplies: the PC the launcher builds, one per process (the
// second runs in a forked child), joined through the exchange socket as two telverine
// processes are. QSERVE's board channel is wrapped so that the test sees the coded rows of
// every page it wrote to the board.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware/kernel/kernel_image.h"
#include "manager/board_channel.h"
#include "manager/install.h"
#include "manager/page_imaging.h"
#include "manager/test_fixture.h"
#include "platform/pc/board_setup.h"
#include "tests/manager/qserve_rig.h"

namespace manager::testing {

namespace fs = std::filesystem;

// The board channel with a record of the page rows that went out (command 56), one entry per
// page: a page ends where QSERVE asks for the transfer state after writing it.
class RecordingBoard : public BoardChannel {
 public:
  RecordingBoard(std::unique_ptr<BoardChannel> inner, Machine& m) : inner_(std::move(inner)), m_(m) {}
  std::vector<Bytes> pages;
  int originates = 0;
  uint16_t Command(uint8_t command, std::span<const uint8_t> payload, std::span<uint8_t> reply) override {
    uint16_t r = inner_->Command(command, payload, reply);
    if (command == CMD_ORIGINATE) ++originates;
    if (r == 0 && command == CMD_WRITE_DATA && payload.size() >= 6 && reply.size() >= 2) {
      FarPtr from{static_cast<uint16_t>(payload[2] | payload[3] << 8),
                  static_cast<uint16_t>(payload[0] | payload[1] << 8)};
      Bytes b(static_cast<size_t>(reply[0] | reply[1] << 8));
      m_.mem().Read(from, b);
      current_.insert(current_.end(), b.begin(), b.end());
    }
    if (r == 0 && command == CMD_GET_TRANSFER_STATE && !current_.empty()) {
      pages.push_back(std::move(current_));
      current_.clear();
    }
    return r;
  }

 private:
  std::unique_ptr<BoardChannel> inner_;
  Machine& m_;
  Bytes current_;
};

// Rows of a picture with something on every one of them, run-coded as PCX data.
inline Bytes PatternCodes(int rows, int seed) {
  Bytes codes;
  for (int y = 0; y < rows; ++y) {
    Bytes row(216, 0xFF);
    for (int x = 0; x < 216; ++x)
      if ((x * 7 + y * 3 + seed) % 11 < 3) row[x] = static_cast<uint8_t>(0x0F << ((x + y) % 5));
    CodeLine(row, row.size(), codes);
  }
  return codes;
}

inline Bytes Dcx(const std::vector<Bytes>& pages) {
  Bytes b(4 + 4 * 1024, 0);
  records::PutU32(b, 0, kDcxMagic);
  for (size_t i = 0; i < pages.size(); ++i) {
    records::PutU32(b, 4 + 4 * i, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), pages[i].begin(), pages[i].end());
  }
  return b;
}

struct FaxPc {
  fs::path root;
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<platform::BoardSetup> setup;  // goes before the PC: it runs on its scheduler
  Qserve* resident = nullptr;
  RecordingBoard* recorder = nullptr;
  std::function<void(Client&)> client_body;

  // `socket` empty: an exchange of this process alone; `lines` adds to it before it is joined.
  FaxPc(fs::path drives, const std::string& number, const std::string& socket,
        const records::ManagerConfig& cfg,
        const std::function<void(platform::line::Exchange&)>& lines = nullptr)
      : root(std::move(drives)) {
    fs::create_directories(root / "C" / "FAX" / "QUEUE");
    auto b = records::SerializeRecord(cfg);
    Write("FAX\\QSERVE.CFG", std::string(b.begin(), b.end()));
    Write("FAX\\QSERVE.ERR", ReadHostFile(QSERVE_ERR_FILE));
    for (const char* f : {"FAX\\QSERVE.EXE", "CLIENT.EXE", "FAX\\TELVERIN.SYS"}) Write(f, "MZ");
    Write("FAX\\DOWNLOAD.MDB", "");
    Write("CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS /M:CB\r\n");
    platform::PcConfig config;
    config.root = root;
    config.run_autoexec = false;
    config.date = {1995, 3, 14};
    config.seconds = 10 * 3600;
    pc = std::make_unique<platform::Pc>(config);
    platform::BoardSetupConfig bc;
    bc.number = number;
    bc.exchange_socket = socket;
    setup = std::make_unique<platform::BoardSetup>(bc);
    if (lines) lines(setup->exchange());
    setup->SetFirmware(firmware::kernel::kDownloadImage,
                       [](platform::board::Board& board) { firmware::kernel::DownloadEntry(board); });
    setup->Register(*pc);
    pc->RegisterProgram(QserveProgram(
        [this](Qserve& q) {
          resident = &q;
          auto r = std::make_unique<RecordingBoard>(std::move(q.board), q.machine);
          recorder = r.get();
          q.board = std::move(r);
        },
        [] { return std::unique_ptr<BoardChannel>(); }));
    pc->RegisterProgram({"CLIENT.EXE", 0x200, [this](platform::dos::Process& p) -> uint16_t {
      Client c{p.machine(), p};
      client_body(c);
      return 0;
    }});
  }
  ~FaxPc() {
    setup.reset();
    pc.reset();
  }
  fs::path Host(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return root / "C" / rel;
  }
  void Write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(Host(rel).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  void Write(const std::string& rel, const Bytes& bytes) const {
    Write(rel, std::string(bytes.begin(), bytes.end()));
  }
  std::string Read(const std::string& rel) const { return ReadHostFile(Host(rel)); }
  // A DOS path on drive C: ("C:\FAX\QUEUE\...") as a host path.
  fs::path HostOfDos(const std::string& dos) const { return Host(dos.size() > 3 ? dos.substr(3) : dos); }
  int Install() { return pc->Run("C:\\FAX\\QSERVE"); }
  void RunClient(std::function<void(Client&)> body) {
    client_body = std::move(body);
    pc->Run("CLIENT");
  }
};

// The files of a PC's drive C: that another process ran.
struct FaxPcReader {
  fs::path root;
  explicit FaxPcReader(fs::path drives) : root(std::move(drives)) {}
  std::string Read(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return ReadHostFile(root / "C" / rel);
  }
};

// Waits (host time, at most ten seconds) for a file another process makes.
inline bool AwaitFile(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A folder for the drives of a test's PCs (short: the exchange socket lives in it too).
struct TempFolder {
  fs::path dir;
  TempFolder() {
    static int serial = 0;
    dir = fs::temp_directory_path() / ("tv-pc-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempFolder() { fs::remove_all(dir); }
};

// The two processes of a call between PCs: a folder for their drives and the socket, and the
// order in which they join: A (this process) first, then B (the child), and A's PC runs only
// once B is in the plan, so neither runs ahead of the other in virtual time.
struct TwoPcs {
  TempFolder folder;
  fs::path dir = folder.dir;
  std::string socket = (dir / "x.sock").string();
  pid_t child = -1;
  ~TwoPcs() {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  // Starts B in a child process: `b` builds and runs it once A has joined, calling `joined`
  // after its boot; its value is the child's exit status.
  void StartB(std::function<int(const std::function<void()>& joined)> b) {
    child = ::fork();
    if (child == 0) {
      int rc = 90;
      if (AwaitFile(dir / "a.joined")) rc = b([this] { std::ofstream(dir / "b.joined") << "1"; });
      std::fflush(nullptr);
      ::_exit(rc);
    }
  }
  // A has booted (joined): lets B join and waits until it did.
  bool AJoined() {
    std::ofstream(dir / "a.joined") << "1";
    return AwaitFile(dir / "b.joined");
  }
  // B's exit status (-1 when it did not exit normally).
  int WaitB() {
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child) return -1;
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The two PCs' numbers, and the QSERVE.CFG both run with: history on, answering at the
// first ring, new names for resubmitted tasks, a local fax ID.
constexpr char kNumberA[] = "5551001", kNumberB[] = "5551002";
inline records::ManagerConfig TwoPcConfig() {
  records::ManagerConfig cfg = records::DefaultManagerConfig();
  cfg.HistoryFile = 1;
  cfg.AutoAnswer = 1;
  cfg.KeepNameRule = 0;
  cfg.LocalFaxId.Assign("TELVERINE TEST");
  return cfg;
}

// Lets virtual time pass until `done` holds, in one-second steps, for at most `limit`.
inline bool IdleUntil(Machine& m, platform::VirtualTime limit, const std::function<bool()>& done) {
  platform::VirtualTime end = m.Now() + limit;
  while (m.Now() < end) {
    if (done()) return true;
    IdleFor(m, platform::kSecond);
  }
  return done();
}

}  // namespace manager::testing
