/*
 * Installs the manager as a resident DOS program and holds both ends of its unloading. QserveMain
 * drives the sequence: it opens the driver, takes the configuration, refuses a second copy,
 * optionally moves the data segment into expanded memory, starts board and queues, hooks the
 * vectors and stays resident. The steps share one Qserve object, and later ones rely on settings,
 * segment and flags left by earlier ones, so their order matters. UnloadByOption sends the unload
 * request from a second run of the program, and UnloadManager answers it in the resident copy.
 */
#include "manager/install.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "manager/board_channel.h"
#include "manager/cas.h"
#include "manager/control_file.h"
#include "manager/history.h"
#include "manager/messages.h"
#include "manager/queue_store.h"
#include "manager/resident.h"
#include "records/manager_config.h"

namespace manager {

namespace {

using platform::dos::Process;

constexpr const char* kNotInstalled = "QSERVE is NOT installed\r\n";
// Messages 1 to 12; codes 1-7 are followed by kNotInstalled.
constexpr const char* kMessages[13] = {
    "",
    "\aKavor fax board not responding\r\n",
    "\aUnable to access the Telverine Driver\r\n",
    "\aUnable to download the Telverine firmware\r\n",
    "\aUnable to load the fonts\r\n",
    "\aUnable to access the queues\r\n",
    "\aBad or missing configuration file\r\n",
    "\aThe Dialbridge cannot be used in the country selected.\r\n",
    "QSERVE removed from memory \r\n",
    "\aQSERVE is busy, can't uninstall\r\n",
    "\aOther programs have been loaded after QSERVE.  You must\r\n"
    "unload other programs before QSERVE can be unloaded.\r\n",
    "\aUnknown error, can't uninstall\r\n",
    "QSERVE is not installed, can't uninstall\r\n",
};
constexpr const char* kBanner =
    "\r\nCommunicating Applications Specification Manager (QSERVE) for your Telverine\r\n"
    "                                 Version 1.42\r\n";

// DOS reads the text from DS:DX, so it is first copied into machine memory at `buf`, which needs
// room for 256 bytes. A 600-byte text goes out as writes of 256, 256 and 88 bytes. Handle 1 is
// standard output and 2 is standard error.
void Print(Machine& m, FarPtr buf, std::string_view text, uint16_t handle = 1) {
  while (!text.empty()) {
    size_t n = std::min<size_t>(text.size(), 256);
    m.mem().Write(buf, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), n));
    Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = static_cast<uint16_t>(n);
    r.ds = buf.seg;
    r.dx = buf.off;
    m.Int(0x21, r);
    text.remove_prefix(n);
  }
}

// Results come back in `r` itself; the return value is the DOS error from AX when carry is set,
// otherwise 0.
uint16_t Dos(Machine& m, Regs& r) {
  m.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

// Reads the 768-byte record; false when missing or short.
bool ReadConfig(Qserve& q, const std::string& path, records::ManagerConfig& cfg) {
  int h = q.files.Open(path, q.files.modes.read_only);
  if (h < 0) return false;
  std::array<uint8_t, records::kManagerConfigSize> b{};
  int n = q.files.ReadExact(h, b);
  q.files.Close(h);
  if (n < 0) return false;
  // Both the parsed record and the raw bytes are set only after a full read, so a failed read
  // leaves `cfg` and the settings as they were. TakeConfig later needs the raw bytes as well.
  cfg = records::ParseRecord<records::ManagerConfig>(b);
  q.settings.raw = b;
  return true;
}

// An empty directory stays empty, so file names appended to it are relative to the current
// directory. "C:\FAX" becomes "C:\FAX\".
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir;
}

// Call this only after ReadConfig has succeeded, since it also copies from `settings.raw`. The
// history and error paths are built from the fax directory, so that is set first.
void TakeConfig(Qserve& q, const records::ManagerConfig& c) {
  Settings& s = q.settings;
  s.fax_dir = WithSlash(c.FaxDirectory.Text());
  s.queue_dirs = {WithSlash(c.TaskQueueDirectory.Text()), WithSlash(c.ReceiveQueueDirectory.Text()),
                  WithSlash(c.LogQueueDirectory.Text())};
  s.history_path = s.fax_dir + "HISTORY.TXT";
  s.errors_path = s.fax_dir + "QSERVE.ERR";
  s.sender_name = c.SenderName.Text();
  s.logo_name = c.DefaultLogo.Text();
  s.history_on = c.HistoryFile != 0;
  s.keep_name = c.KeepNameRule == 0;
  s.retries_on = c.KeepNameRule == 0;
  s.beeps_on = c.CompletionSound != 0;
  s.retries = c.DialRetries > 15 ? 15 : c.DialRetries;
  s.board_type = c.BoardModel;
  s.log_limit = c.LogEntries;
  // A zero in the record selects the default multiplex number 0xCB, the same default
  // UnloadByOption uses to find the resident copy.
  q.res.multiplex = c.CasMultiplex ? c.CasMultiplex : 0xCB;
  q.counters.rings = c.AutoAnswer;
  q.counters.second_answer = c.SecondAnswerSetting;
  if (c.ManagerEms == 1) q.res.flags |= kNoEms;
  // The external data block: version 1.2, then bytes 0-147 of the record.
  std::array<uint8_t, data::kExternalDataSize> ext{};
  ext[0] = 1;
  ext[1] = 2;
  std::copy_n(q.settings.raw.begin(), 148, ext.begin() + 2);
  q.machine.mem().Write(q.Data(data::kExternalData), ext);
}

// "QSERVE /u": asks the resident copy to unload. Returns the message code.
int UnloadByOption(Qserve& q) {
  // The default stays in place when the configuration can't be read or holds zero, so the request
  // can still reach a copy installed under 0xCB.
  uint8_t mux = 0xCB;
  records::ManagerConfig cfg;
  if (ReadConfig(q, "QSERVE.CFG", cfg) && cfg.CasMultiplex) mux = cfg.CasMultiplex;
  Regs r;
  r.ax = static_cast<uint16_t>(mux << 8);
  q.machine.Int(0x2F, r);
  if (r.al() != 0xFF) return 12;
  r = Regs{};
  // With multiplex number 0xCB this makes AX 0xCB16. The three guard values must go along, because
  // UnloadManager rejects the call without them.
  r.ax = static_cast<uint16_t>(mux << 8 | 0x16);
  r.bx = kUnloadGuardBx;
  r.cx = kUnloadGuardCx;
  r.dx = kUnloadGuardDx;
  q.machine.Int(0x2F, r);
  switch (r.ax) {
    case 0: return 8;
    case kCasBusy: return 9;
    case kCasVectorsTaken: return 10;
    default: return 11;
  }
}

// Moves the data segment into four EMS pages. False leaves QSERVE in conventional memory.
bool MoveToEms(Qserve& q) {
  Machine& m = q.machine;
  FarPtr v = m.Vector(0x67);
  // An expanded memory driver is recognised by its device name at offset 0x0A of the segment its
  // interrupt vector points to. Calling Int 67h without this check could jump into unrelated code.
  if (v.IsNull() || m.mem().ReadString(FarPtr{v.seg, 0x0A}, 8) != "EMMXXXX0") return false;
  auto ems = [&](Regs& r) {
    m.Int(0x67, r);
    return r.ah();
  };
  Regs r;
  r.ax = 0x4000;
  if (ems(r)) return false;
  r = Regs{};
  r.ax = 0x4100;
  if (ems(r)) return false;
  uint16_t frame = r.bx;
  r = Regs{};
  r.ax = 0x4200;
  if (ems(r) || r.bx < 4) return false;
  r = Regs{};
  r.ax = 0x4300;
  r.bx = 4;
  if (ems(r)) return false;
  uint16_t handle = r.dx;
  // Logical pages 0 to 3 are mapped to the physical pages of the same number, so the frame shows
  // them as one continuous stretch. If a mapping fails, the handle is released before returning,
  // as DOS does not free expanded memory when a program ends.
  for (int page = 3; page >= 0; --page) {
    Regs p;
    p.ax = static_cast<uint16_t>(0x4400 | page);
    p.bx = static_cast<uint16_t>(page);
    p.dx = handle;
    if (ems(p)) {
      Regs f;
      f.ax = 0x4500;
      f.dx = handle;
      ems(f);
      return false;
    }
  }
  // Native code needs no segment fix-ups: moving the data is the whole relocation.
  m.mem().Move(FarPtr{frame, 0}.Linear(), q.Data(0).Linear(), data::kSize);
  q.res.ems_frame = frame;
  q.res.ems_handle = handle;
  q.res.flags |= kInEms;
  // The switch comes after the copy, because until now q.Data(0) still had to give the old segment
  // as the source.
  q.UseDataSegment(frame);
  return true;
}

// Turns unfinished receives into aborted log entries and removes their partial files.
void RecoverReceives(Qserve& q) {
  DosFiles& f = q.files;
  const std::string& rdir = q.settings.queue_dirs[kReceiveQueue];
  for (const std::string& n : f.FindAll(rdir + "????0000.CVT")) {
    // The handle comes from the four name characters the pattern leaves open: "00120000.CVT" gives
    // 0x12.
    int handle = ParseHex4(n);
    std::string cvt = rdir + n;
    int h = f.Open(cvt, f.modes.control);
    if (h >= 0) {
      std::array<uint8_t, 4> head{};
      if (f.ReadExact(h, head) == 0 && static_cast<int16_t>(records::GetU16(head, 2)) > 0) {
        records::PutU16(head, 2, 5);
        // The read left the file position at 4; without this seek the changed head would overwrite
        // the bytes after it.
        if (f.Seek(h, 0, 0) >= 0) f.WriteExact(h, head);
      }
      // The file is closed before it is moved or deleted below.
      f.Close(h);
    }
    if (handle > 0) {
      // Into the log directory, where LOG.Q and its rebuild look.
      std::string log = EventFilePath(q, kKindLog, static_cast<uint16_t>(handle), 0);
      f.Delete(log);
      MoveOrCopyFile(q, cvt, log);
      // The partial fax of the aborted receive: its page files.
      DeleteEventFiles(q, static_cast<uint16_t>(handle), 0, kKindReceive, true);
    }
  }
  // This sweep has to follow the loop, which still needs the control files. It also removes a
  // control file whose name gave no positive handle.
  for (const char* ext : {"????????.CVT", "????????.TRC"})
    for (const std::string& n : f.FindAll(rdir + ext)) f.Delete(rdir + n);
}

// At most this many messages left from before the install are dropped.
constexpr int kStaleMessages = 64;

// Board and queue start-up: 0 or a message code.
int StartBoardAndQueues(Qserve& q, FarPtr out) {
  Machine& m = q.machine;
  InstallFileLayerHandlers(q);
  q.files.LoadCountry();
  std::array<uint8_t, 20> status{};
  if (q.board->Command(CMD_GET_STATUS, {}, status)) return 1;
  m.mem().Write(q.Data(data::kHardwareStatus), status);
  q.pool_capacity = status[2];
  // What the board posted before QSERVE was there woke nobody; as every later wake fetches
  // one message, it would put each wake one message behind.
  for (int stale = 0; stale < kStaleMessages; ++stale) {
    std::array<uint8_t, kCommandBufferBytes> msg{};
    if (q.board->Command(CMD_GET_EVENT, {}, msg) || msg[2] == 0) break;
  }
  // The flag stays on through recovery and the queue checks, and is cleared on the failure path as
  // well as on success.
  q.progress_dots = true;
  RecoverReceives(q);
  Print(m, out, "Checking queues, please wait...", 2);
  q.counters.received_files = 0;
  for (int queue = 0; queue < kQueues; ++queue)
    if (QueueCheck(q, queue) < 0) {
      q.progress_dots = false;
      return 5;
    }
  Print(m, out, "\r\n", 2);
  q.progress_dots = false;
  ClearNextTask(q.engine);
  std::array<uint8_t, 18> id{};
  FarPtr hw = q.Data(data::kHardwareStatus);
  if (q.board->Command(CMD_GET_FIRMWARE_ID, {}, id)) return 1;
  // The 18-byte identification is split into 13 and 5 bytes. The firmware parts fill offsets 21-33
  // and 34-38 of the block, the monitor parts 39-51 and 52-56.
  m.mem().Write(hw + 21, std::span<const uint8_t>(id).first(13));
  m.mem().Write(hw + 34, std::span<const uint8_t>(id).subspan(13, 5));
  id.fill(0);
  if (q.board->Command(CMD_GET_MONITOR_ID, {}, id)) return 1;
  m.mem().Write(hw + 39, std::span<const uint8_t>(id).first(13));
  m.mem().Write(hw + 52, std::span<const uint8_t>(id).subspan(13, 5));
  // The ten characters fill offsets 78 to 87, and the three zero bytes after them run up to the
  // version text at 91.
  m.mem().WriteString(hw + 78, "QSERVE.EXE", false);
  m.mem().Fill((hw + 88).Linear(), 0, 3);
  m.mem().WriteString(hw + 91, kVersionText);
  uint8_t t = q.settings.board_type;
  // Types 0 to 2 give 'B', 3 gives 'D', 4 and 5 give 'E'; a higher type leaves the byte unchanged.
  if (t <= 2) m.mem().Write8(hw + 20, 'B');
  else if (t == 3) m.mem().Write8(hw + 20, 'D');
  else if (t <= 5) m.mem().Write8(hw + 20, 'E');
  return 0;
}

// Runs of separators give no empty words, and the carriage return DOS puts at the end of a command
// tail counts as a separator.
std::vector<std::string> Words(const std::string& tail) {
  std::vector<std::string> words;
  std::string w;
  for (char c : tail) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

}  // namespace

uint16_t QserveMain(Process& p, const std::function<void(Qserve&)>& made,
                    const std::function<std::unique_ptr<BoardChannel>()>& board) {
  Machine& m = p.machine();
  // Shared ownership lets the state outlive this function: KeepAlive below takes a reference for
  // the resident part.
  auto state = std::make_shared<Qserve>(m);
  Qserve& q = *state;
  uint16_t image = p.image_segment();
  q.UseDataSegment(static_cast<uint16_t>(image + kThunkParagraphs));
  m.mem().Fill(q.Data(0).Linear(), 0, data::kSize);
  FarPtr out = q.Data(data::kScratch + 0x180);
  q.res.psp = p.psp();
  Print(m, out, kBanner);
  Regs r;
  r.ax = 0x3000;
  Dos(m, r);
  q.dos_major = r.al();
  q.dos_minor = r.ah();
  if (q.dos_major < 2) {
    Print(m, out, "\aDOS version 2.0 or higher required\r\n");
    return 0;
  }
  q.files.SetDosVersion(q.dos_major, q.dos_minor);
  if (board) {
    q.board = board();
    if (!q.board) q.board = std::make_unique<DriverBoard>(q);
  } else {
    q.board = std::make_unique<StubBoard>();
  }
  // Codes 1 to 7 are installation failures and get the extra line; 8 to 12 are the results of an
  // unload request and stand alone.
  auto fail = [&](int code, uint16_t exit_code) -> uint16_t {
    Print(m, out, kMessages[code]);
    if (code >= 1 && code <= 7) Print(m, out, kNotInstalled);
    return exit_code;
  };
  // The driver is opened as a DOS device by name. This comes before the command line is looked at,
  // so "/u" also needs the driver present.
  q.driver_handle = q.files.Open("$TELVDRV", 0x02);
  if (q.driver_handle < 0) return fail(2, kExitNoDriver);

  // The tail's length is at offset 0x80 of the PSP and its text starts at 0x81, which leaves 127
  // bytes before the PSP ends.
  uint8_t tail_len = std::min<uint8_t>(m.mem().Read8(FarPtr{p.psp(), 0x80}), 127);
  std::vector<std::string> words = Words(m.mem().ReadString(FarPtr{p.psp(), 0x81}, tail_len));
  if (words.size() > 1) Print(m, out, "Extra command line parameters ignored\r\n");
  if (!words.empty() && (words[0] == "/u" || words[0] == "/U"))
    return fail(UnloadByOption(q), kExitFailed);
  std::string cfg_path;
  if (!words.empty()) {
    cfg_path = words[0];
  } else {
    // The program's own path is used only from DOS 3 on; before that the file is looked for in the
    // current directory. "C:\FAX\QSERVE.EXE" gives "C:\FAX\". A path without a separator gives an
    // empty directory, because npos + 1 wraps to 0.
    std::string dir = q.dos_major >= 3 ? p.path().substr(0, p.path().find_last_of("\\:") + 1) : "";
    cfg_path = dir + "QSERVE.CFG";
  }
  records::ManagerConfig cfg;
  if (!ReadConfig(q, cfg_path, cfg)) return fail(6, kExitFailed);
  TakeConfig(q, cfg);
  if (q.settings.history_on && HistoryCreate(q)) {
    q.settings.history_on = false;
    return fail(6, kExitFailed);
  }
  // This needs the error file path that TakeConfig has just set.
  QsErrorIndexLoad(q);

  // Function 0x3300 reads the DOS break-checking state into DL and 0x3301 sets it. Checking is
  // turned off for the steps that follow, and the saved value is what restore_break puts back.
  Regs brk;
  brk.ax = 0x3300;
  Dos(m, brk);
  uint8_t break_state = brk.dl();
  brk = Regs{};
  brk.ax = 0x3301;
  brk.dx = 0;
  Dos(m, brk);
  auto restore_break = [&] {
    Regs b;
    b.ax = 0x3301;
    b.dx = break_state;
    Dos(m, b);
  };
  // A null vector has no handler to call, so the query is skipped. Otherwise a nonzero AL means
  // the configured multiplex number is already taken.
  if (!m.Vector(0x2F).IsNull()) {
    Regs c;
    c.ax = static_cast<uint16_t>(q.res.multiplex << 8);
    m.Int(0x2F, c);
    if (c.al() != 0) {
      restore_break();
      Print(m, out, "\aAlready Installed\r\n");
      return kExitAlreadyInstalled;
    }
  }
  // The move is tried before the resident size is worked out and the handlers are made; the size
  // depends on kInEms. A failed move is no error, as the data then stays where it is.
  if (!(q.res.flags & kNoEms)) MoveToEms(q);
  // The data segment may have changed, so the print buffer's address is taken again.
  out = q.Data(data::kScratch + 0x180);
  // The resident part: PSP, handlers, data (unless in EMS), engine stack and board buffer.
  uint16_t resident = static_cast<uint16_t>(0x10 + kThunkParagraphs + kStackParagraphs +
                                            kBoardBufferParagraphs +
                                            ((q.res.flags & kInEms) ? 0 : kDataParagraphs));
  // The environment block is not needed once resident, so it goes back to DOS. The PSP word is
  // then zeroed so that it no longer names freed memory.
  Regs env;
  env.ax = 0x4900;
  env.es = m.mem().Read16(FarPtr{p.psp(), 0x2C});
  if (env.es) Dos(m, env);
  m.mem().Write16(FarPtr{p.psp(), 0x2C}, 0);

  if (!CreateHandlers(q, p)) return fail(5, kExitFailed);
  // The block buffer sits behind the engine stack, in the part that stays resident.
  q.block_buffer = FarPtr{static_cast<uint16_t>(image + kThunkParagraphs + kStackParagraphs +
                                                ((q.res.flags & kInEms) ? 0 : kDataParagraphs)),
                          0};
  if (int code = StartBoardAndQueues(q, out)) {
    restore_break();
    // DOS reclaims conventional memory at exit but not expanded memory, so the handle has to be
    // released here.
    if (q.res.flags & kInEms) {
      Regs e;
      e.ax = 0x4500;
      e.dx = q.res.ems_handle;
      m.Int(0x67, e);
    }
    return fail(code, kExitFailed);
  }
  // DOS function 0x34 returns in ES:BX the address of the InDOS flag, which is nonzero while a DOS
  // call is running.
  Regs in;
  in.ax = 0x3400;
  Dos(m, in);
  q.res.indos = FarPtr{in.es, in.bx};
  uint16_t crit = q.dos_major < 3 ? in.bx + 1 : (q.dos_minor == 0 ? in.bx - 0x1AA : in.bx - 1);
  q.res.dos_critical = FarPtr{in.es, crit};

  // Busy is set before the vectors are hooked and cleared only after the installer's report and
  // clean-up, so the hooked handlers find it set for that whole stretch.
  q.res.busy = 1;
  // Exactly one of the two flags below is set: DOS 2.x and 3.0 get keyboard idling, 3.1 and later
  // get the Int 28h hook.
  bool old_dos = q.dos_major < 3 || (q.dos_major == 3 && q.dos_minor == 0);
  q.res.int28_hooked = !old_dos;
  q.res.keyboard_idling = old_dos;
  HookVectors(q);
  p.KeepAlive(state);
  if (made) made(q);

  Print(m, out, (q.res.flags & kInEms) ? "         Installed and Running in Expanded Memory\r\n"
                                       : "         Installed and Running\r\n");
  Regs mem;
  m.Int(0x12, mem);
  uint32_t total = uint32_t{mem.ax} * 1024;
  uint16_t top = m.mem().Read16(FarPtr{p.psp(), 0x02});
  uint32_t before = uint32_t(top - p.psp()) * 16;
  // One paragraph beyond the resident size is taken off as well. With top 0xA000, PSP 0x1000 and
  // 0x250 resident paragraphs, 589824 bytes were free and 580336 remain.
  uint32_t after = (uint32_t(top - p.psp()) - resident - 1) * 16;
  std::string report = "\r\n\r\n         " + std::to_string(total) + " bytes total memory\r\n" +
                       "         " + std::to_string(before) + " bytes were free\r\n" +
                       "         " + std::to_string(after) + " bytes now free\r\n";
  Print(m, out, report);
  // Handles 0 to 4 are the standard devices, which the resident part would otherwise keep open.
  // They are closed after the last Print, which still needs them.
  for (uint16_t h = 0; h <= 4; ++h) {
    Regs c;
    c.ax = 0x3E00;
    c.bx = h;
    Dos(m, c);
  }
  restore_break();
  q.res.busy = 0;
  Regs tsr;
  tsr.ax = 0x3100 | kExitInstalled;
  // The size is in paragraphs counted from the PSP: 0x250 (9472 bytes) with the 4 KB data segment
  // in conventional memory, 0x150 (5376 bytes) with it in expanded memory.
  tsr.dx = resident;
  Dos(m, tsr);
  return kExitInstalled;
}

uint16_t UnloadManager(Qserve& q, Regs& f) {
  // All three refusals come before the first change, so a refused request leaves the resident copy
  // working as before.
  if (f.bx != kUnloadGuardBx || f.cx != kUnloadGuardCx || f.dx != kUnloadGuardDx)
    return kCasBadArgument;
  if (q.engine.state != 0 && q.engine.state != 31) return kCasBusy;
  if (!VectorsStillOurs(q)) return kCasVectorsTaken;
  UnhookVectors(q);
  // Auto answer is switched off while the driver is still open; the handle is closed after that
  // and marked with -1.
  SetAutoAnswer(q, 0);
  if (q.driver_handle >= 0) q.files.Close(q.driver_handle);
  q.driver_handle = -1;
  return 0;
}

platform::dos::ProgramInfo QserveProgram(std::function<void(Qserve&)> made,
                                         std::function<std::unique_ptr<BoardChannel>()> board) {
  // The lambda holds its own copies of both functions, so the program can be started after the
  // arguments are gone.
  return {"QSERVE.EXE", kImageParagraphs, [made, board](Process& p) -> uint16_t {
            return QserveMain(p, made, board);
          }};
}

platform::dos::ProgramInfo QserveProgram() {
  // A factory that gives no channel selects the driver's.
  return QserveProgram(nullptr, [] { return std::unique_ptr<BoardChannel>(); });
}

}  // namespace manager
