// The pop-up's file readers on any bytes, inside a DOS program on a simulated PC; the first
// byte picks the reader:
//   0  a phonebook (two length bytes, the .PB, then the .IDX): the picker's list of entries
//      and the group control file of every group and individual in it;
//   1  HOTSEND.HLP: a context's topic, paged with up to four keys;
//   2  a file typed in File: its type, and the printer-type box of an unknown one;
//   3  a cover text file read with the editor's F7.
// The screen is left with ESC at every key wait the input does not script. Nothing may fault
// the machine, and what each reader hands on keeps its bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/headless.h"
#include "platform/pc/pc.h"
#include "popup/app_session.h"
#include "records/phonebook.h"
#include "records/task_control.h"

namespace {

namespace fs = std::filesystem;
using popup::app::Session;

struct ReadersRig {
  fs::path root = fs::temp_directory_path() / ("telverine-popup-readers-fuzz-" + std::to_string(getpid()));
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<platform::console::HeadlessConsole> con;
  std::function<void(Session&)> body;
  std::vector<std::string> keys;
  size_t next_key = 0;
  unsigned generation = 0;

  ReadersRig() {
    fs::remove_all(root);
    fs::create_directories(root / "C" / "FAX");
    std::ofstream(root / "C" / "READERS.EXE") << "MZ";
    platform::PcConfig c;
    c.root = root;
    c.run_autoexec = false;
    pc = std::make_unique<platform::Pc>(c);
    con = std::make_unique<platform::console::HeadlessConsole>(pc->machine(), pc->bios());
    pc->RegisterProgram({"READERS.EXE", 0x400, [this](platform::dos::Process& p) -> uint16_t {
      Session s(p.machine(), static_cast<uint16_t>(p.image_segment() + 0x20));
      s.st = popup::app::AppState{};
      popup::app::SetText(s.st.fax_dir, "C:\\FAX\\");
      s.InitPopupScreen();
      body(s);
      return 0;
    }});
  }
  ~ReadersRig() {
    con.reset();
    pc.reset();
    fs::remove_all(root);
  }
  void Write(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream out(root / "C" / "FAX" / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The scripted keys, then ESC at every key wait of this run.
  void Step(unsigned gen) {
    con->WhenIdle([this, gen] {
      if (gen != generation) return;
      con->Press(next_key < keys.size() ? keys[next_key++] : "Esc");
      Step(gen);
    });
  }
  void Run(std::function<void(Session&)> b, std::vector<std::string> k) {
    body = std::move(b);
    keys = std::move(k);
    next_key = 0;
    Step(++generation);
    pc->Run("C:\\READERS");
    ++generation;
  }
};

void Check(bool good) {
  if (!good) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReadersRig rig;
  if (size < 1) return 0;
  const uint8_t which = data[0] % 4;
  ++data, --size;
  for (const char* n : {"BOOK.PB", "BOOK.IDX", "HOTSEND.HLP", "IN.DAT"}) fs::remove(rig.root / "C" / "FAX" / n);
  if (which == 0) {
    if (size < 2) return 0;
    size_t pb = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    rig.Write("BOOK.PB", data + 2, pb);
    if (size - 2 > pb) rig.Write("BOOK.IDX", data + 2 + pb, size - 2 - pb);
    rig.Run([pb](Session& s) {
      std::vector<Session::BookEntry> entries = s.ReadEntries("BOOK");
      for (const Session::BookEntry& e : entries) {
        Check(e.name.size() <= records::pb::kNameWidth && e.phone.size() <= records::pb::kPhoneWidth);
        Check(e.offset >= records::pb::kHeaderSize && e.offset < pb);
        if (!s.AddSelection("BOOK", e)) break;
      }
      if (s.st.sel_count == 0) return;
      s.WriteGroupFile(popup::TaskFields{});
      // The group file holds whole records, each phone and name within its width.
      int h = s.dos.DosOpen("C:\\FAX\\KPGCF1.TMP", fax::kOpenRead);
      if (h < 0) return;
      std::vector<uint8_t> b(64 * 1024);
      int n = s.dos.DosRead(h, b);
      s.dos.DosClose(h);
      Check(n >= 0 && n % records::tcf::kGroupRecordSize == 0);
    }, {});
  } else if (which == 1) {
    static const char* kKeys[8] = {"PgDn", "PgUp", "End", "Home", "Down", "Up", "Enter", "A"};
    if (size < 3) return 0;
    int context = data[0] % 9 - 1;  // -1 has no topic
    std::vector<std::string> keys;
    for (int i = 0; i < data[1] % 5; ++i) keys.push_back(kKeys[(data[2] >> (2 * i)) & 7]);
    rig.Write("HOTSEND.HLP", data + 3, size - 3);
    rig.Run([context](Session& s) { s.ShowHelp(context); }, keys);
  } else if (which == 2) {
    rig.Write("IN.DAT", data, size);
    rig.Run([data, size](Session& s) {
      Check(s.DetectFileType("C:\\FAX\\IN.DAT") >= 0);
      s.st.user_file_mode = 1;
      popup::app::SetText(s.st.file, "C:\\FAX\\IN.DAT");
      int r = s.DetectSendFileType(0);
      bool dcx = size >= 4 && data[0] == 0xB1 && data[1] == 0x68 && data[2] == 0xDE && data[3] == 0x3A;
      // A DCX is sent as it is, and kept.
      if (dcx) Check(r == 0 && s.st.emulation == popup::app::kEmuDcx && s.st.keep_copy == 1);
    }, {});
  } else {
    rig.Write("IN.DAT", data, size);
    rig.Run([](Session& s) {
      popup::app::SetText(s.st.last_file, "C:\\FAX\\IN.DAT");
      std::vector<std::string> lines(36);
      if (s.InsertTextFile(lines) != 1) return;
      Check(lines.size() == 36);
      for (const std::string& l : lines) Check(l.size() <= 78);
    }, {"Enter"});
  }
  return 0;
}
