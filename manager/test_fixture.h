// Test support for QSERVE: a simulated PC on a temporary drive C: with QSERVE.CFG, QSERVE.ERR
// and a driver device, a way to run code as a DOS program with a QSERVE state of its own
// (not resident), and builders for control files and images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "manager/install.h"
#include "manager/qserve.h"
#include "platform/pc/pc.h"
#include "records/manager_config.h"
#include "records/task_control.h"

namespace manager::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The board driver's device, answering nothing: QSERVE only opens it for now.
class NullDriver : public platform::dos::CharDevice {
 public:
  std::string name() const override { return "$TELVDRV"; }
};

// A file that cannot be opened reads as an empty string, not as an error; binary mode keeps CR LF
// pairs as they stand on the disk.
inline std::string ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program registered in Start captures this object's address, so a Rig has to stay where it
// was built for as long as its PC lives.
struct Rig {
  fs::path root;
  platform::PcConfig config;
  std::unique_ptr<platform::Pc> pc;
  std::function<void(Qserve&, platform::dos::Process&)> body;

  explicit Rig(std::function<void(platform::PcConfig&)> tweak = nullptr) {
    // The number is seeded from the suite and test name, so it is the same on each run of a test;
    // the process id keeps parallel processes apart. A repeat within one process meets the same
    // path, hence the removal before the directories are made.
    std::mt19937_64 rng(std::hash<std::string>{}(
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    root = fs::temp_directory_path() /
           ("telverine-qserve-" + std::to_string(getpid()) + "-" + std::to_string(rng()));
    fs::remove_all(root);
    fs::create_directories(root / "C" / "FAX" / "QUEUE");
    fs::create_directories(root / "D");
    config.root = root;
    // The tweak runs once the root is filled in and before the PC is built, so its settings are
    // there when Start uses the config.
    if (tweak) tweak(config);
    records::ManagerConfig cfg = records::DefaultManagerConfig();
    cfg.HistoryFile = 1;
    WriteConfig(cfg);
    Write("FAX\\QSERVE.EXE", "MZ");
    Write("QTEST.EXE", "MZ");
    Write("FAX\\QSERVE.ERR", ReadHostFile(QSERVE_ERR_FILE));
    Start();
  }
  ~Rig() {
    // The PC goes first, so that no simulated machine is still using the tree while it is deleted.
    pc.reset();
    fs::remove_all(root);
  }
  // A new PC on the same drives (a restart).
  void Start() {
    // The old PC is destroyed before the new one is made, so two never share the drives; what
    // survives a restart is the files alone.
    pc.reset();
    pc = std::make_unique<platform::Pc>(config);
    pc->fs().AddDevice(std::make_shared<NullDriver>());
    // The program looks up `body` when it runs, not when it is registered, so WithQserve can set a
    // new one each time. Its Qserve ends with the run.
    pc->RegisterProgram({"QTEST.EXE", kImageParagraphs, [this](platform::dos::Process& p) -> uint16_t {
      Qserve q(p.machine());
      // The data segment begins kThunkParagraphs past the image start, which leaves the front of
      // the image to the thunks.
      q.UseDataSegment(static_cast<uint16_t>(p.image_segment() + kThunkParagraphs));
      q.files.SetDosVersion(3, 30);
      q.res.psp = p.psp();
      q.board = std::make_unique<StubBoard>();
      ClearNextTask(q.engine);
      body(q, p);
      return 0;
    }});
  }
  void WriteConfig(const records::ManagerConfig& cfg) {
    auto b = records::SerializeRecord(cfg);
    Write("FAX\\QSERVE.CFG", std::string(b.begin(), b.end()));
  }
  // Maps a DOS path to the host: "FAX\QSERVE.CFG" on C becomes root/C/FAX/QSERVE.CFG. Give `rel`
  // without a leading backslash: it would turn into an absolute path, which replaces the root when
  // joined.
  fs::path Host(std::string rel, char drive = 'C') const {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return root / std::string(1, drive) / rel;
  }
  void Write(const std::string& rel, const std::string& bytes, char drive = 'C') {
    fs::create_directories(Host(rel, drive).parent_path());
    std::ofstream(Host(rel, drive), std::ios::binary) << bytes;
  }
  void Write(const std::string& rel, const Bytes& bytes, char drive = 'C') {
    Write(rel, std::string(bytes.begin(), bytes.end()), drive);
  }
  std::string Read(const std::string& rel, char drive = 'C') const { return ReadHostFile(Host(rel, drive)); }
  bool Exists(const std::string& rel, char drive = 'C') const { return fs::exists(Host(rel, drive)); }
  // Event files of the queue directory with an extension ("TSK").
  std::vector<std::string> QueueFiles(const std::string& ext) const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root / "C" / "FAX" / "QUEUE")) {
      std::string n = e.path().filename().string();
      // The comparison is case-sensitive, and a name consisting of the extension alone is left
      // out.
      if (n.size() > ext.size() && n.substr(n.size() - ext.size()) == ext) out.push_back(n);
    }
    // Directory iteration has no defined order; sorting makes the result comparable in a test.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs `fn` as a DOS program holding a fresh (not resident) QSERVE state on these drives.
  void WithQserve(std::function<void(Qserve&, platform::dos::Process&)> fn) {
    // The function stays stored after the run until the next call replaces it.
    body = std::move(fn);
    pc->Run("C:\\QTEST");
  }
};

// A text, PCX or DCX document.
inline std::string TextLines(int lines, const char* eol = "\r\n") {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i) + eol;
  return s;
}

// The defaults describe 1728 dots (0 to 1727) in 216 bytes and ten rows (0 to 9). The arguments
// change the header only, so a test can make it disagree with the rows that follow.
inline Bytes PcxImage(uint16_t xmax = 1727, uint16_t bytes_per_line = 216, uint16_t xmin = 0) {
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 1;
  records::PutU16(b, 4, xmin);
  records::PutU16(b, 8, xmax);
  records::PutU16(b, 10, 9);
  b[65] = 1;
  records::PutU16(b, 66, bytes_per_line);
  // Each row is run-coded: three runs FF FF give 3 * 63 = 189 bytes of FF, and DB FF adds 27 more,
  // 216 in all.
  for (int row = 0; row < 10; ++row)  // ten white rows of 216 bytes
    for (uint8_t c : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF}) b.push_back(c);
  return b;
}

struct FileSpec {
  std::string path;
  uint8_t text_size = 0;
  int8_t inches = 0;
};

// A task control file: header, optional cover text, file records.
inline Bytes ControlFile(uint8_t type, uint8_t transfer, const std::string& phone,
                         const std::vector<FileSpec>& files, const std::string& cover = "",
                         int16_t status = 0) {
  namespace tcf = records::tcf;
  Bytes b(tcf::kHeaderSize, 0);
  b[tcf::kEventType] = type;
  b[tcf::kTransferType] = transfer;
  records::PutU16(b, tcf::kStatus, static_cast<uint16_t>(status));
  records::PutU16(b, tcf::kFileCount, static_cast<uint16_t>(files.size()));
  records::PutText(b, tcf::kPhone, tcf::kPhoneWidth, phone);
  records::PutText(b, tcf::kDestName, 32, "Dest");
  records::PutText(b, tcf::kSenderName, 32, "Sender");
  b[tcf::kCoverFlag] = cover.empty() ? 0 : 1;
  // The extra byte is the NUL after the cover text. It is there for an empty cover too, so the
  // first record then starts at kHeaderSize + 1.
  b.resize(tcf::kHeaderSize + cover.size() + 1, 0);
  std::copy(cover.begin(), cover.end(), b.begin() + tcf::kHeaderSize);
  // The offset is taken after the cover is in place and before any record is added, so it points
  // at the first record.
  records::PutU16(b, tcf::kRecordOffset, static_cast<uint16_t>(b.size()));
  for (const FileSpec& f : files) {
    Bytes r(tcf::kRecordSize, 0);
    r[tcf::kTextSize] = f.text_size;
    r[tcf::kPageInches] = static_cast<uint8_t>(f.inches);
    records::PutText(r, tcf::kPath, tcf::kPathWidth, f.path);
    size_t at = b.size();
    b.resize(at + r.size());
    std::copy(r.begin(), r.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return b;
}

}  // namespace manager::testing
