#include "popup/hotsend.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "popup/app.h"
#include "records/fax_config.h"

namespace popup {

namespace {

using platform::dos::Process;

constexpr const char* kNotInstalledBecause = "HOTSEND wasn't installed because ";
constexpr const char* kPortNotChanged = "The LPT port was not changed because ";
constexpr const char* kDiskSpace = "it needs more disk space.\r\n";
constexpr const char* kBadPort = "the LPT port must be 1, 2, 3 or 4.\r\n";
constexpr const char* kSwapOff =
    "HOTSEND stopped swapping after an error, so it will not pop up.\r\n";
constexpr const char* kRemovalWaits =
    "HOTSEND will be removed from memory when the print job is over.\r\n";

// Offsets of FAX.CFG that the install program reads.
namespace cfg {
constexpr size_t kDisplay = 49, kHercPage = 72, kColours = 181, kCover = 194;
constexpr size_t kAlert = 464, kPopupMode = 465, kPort = 466, kScan = 467, kShift = 468;
constexpr size_t kSwap = 469, kTimeout = 470, kVersion = 472, kModel = 483;
}  // namespace cfg

std::array<uint8_t, records::kFaxConfigSize> DefaultRecord() {
  std::array<uint8_t, records::kFaxConfigSize> b{};
  b[cfg::kDisplay] = 'V';
  const uint8_t colours[5] = {1, 7, 3, 4, 14};
  for (int i = 0; i < 5; ++i) b[cfg::kColours + 2 * i] = colours[i];
  b[cfg::kPopupMode] = 1;
  b[cfg::kPort] = 2;
  b[cfg::kScan] = 0x1F;
  b[cfg::kShift] = 0x08;
  b[cfg::kSwap] = 1;
  b[cfg::kTimeout] = 6;
  return b;
}

// A multiplex vector of 0:0 (DOS 2) gets a routine that only returns: an IRET that another
// unused vector already leads to.
void MakeMultiplexSafe(Machine& m) {
  if (!m.Vector(0x2F).IsNull()) return;
  for (int n = 0xFF; n >= 0x60; --n) {
    FarPtr v = m.Vector(static_cast<uint8_t>(n));
    if (!v.IsNull() && m.mem().Read8(v) == 0xCF) {
      m.SetVector(0x2F, v);
      return;
    }
  }
}

struct Install {
  Process& p;
  Machine& m;
  std::shared_ptr<Kernel> own;
  std::array<uint8_t, records::kFaxConfigSize> config{};
  bool manager = false, valid = false, resident = false;
  uint16_t resident_seg = 0;
  std::string fax_dir = "C:\\", program_dir;
  int port = 0;  // 0-3, 4 none

  FarPtr Scratch() const { return own->At(k::kVectorBuffer); }

  void Print(std::string_view text, uint16_t handle = 1) {
    while (!text.empty()) {
      size_t n = std::min<size_t>(text.size(), 512);
      m.mem().WriteString(Scratch(), text.substr(0, n), false);
      Regs r;
      r.ax = 0x4000;
      r.bx = handle;
      r.cx = static_cast<uint16_t>(n);
      r.ds = Scratch().seg;
      r.dx = Scratch().off;
      m.Int(0x21, r);
      text.remove_prefix(n);
    }
  }
  void Error(std::string_view text) { Print(text, 2); }

  void ReadConfig() {
    std::string path = (manager ? fax_dir : program_dir) + "FAX.CFG";
    m.mem().WriteString(Scratch(), path);
    Regs r;
    r.ax = 0x3D00;
    r.ds = Scratch().seg;
    r.dx = Scratch().off;
    m.Int(0x21, r);
    if (!r.cf()) {
      uint16_t h = r.ax;
      r = Regs{};
      r.ax = 0x3F00;
      r.bx = h;
      r.cx = records::kFaxConfigSize;
      r.ds = Scratch().seg;
      r.dx = Scratch().off;
      m.Int(0x21, r);
      if (!r.cf() && r.ax == records::kFaxConfigSize) {
        m.mem().Read(Scratch(), config);
        valid = config[cfg::kVersion] == '1';
      }
      Regs c;
      c.ax = 0x3E00;
      c.bx = h;
      m.Int(0x21, c);
    }
    if (!valid) config = DefaultRecord();
  }

  // The multiplex vector made safe, then the install check.
  void QueryResidentKernel() {
    MakeMultiplexSafe(m);
    Regs r;
    r.ax = 0x5453;
    r.bx = 0;
    r.cx = 0;
    m.mem().WriteString(Scratch(), kSignature, false);
    r.ds = Scratch().seg;
    r.si = Scratch().off;
    m.Int(0x2F, r);
    if (r.ax == 0xFFFF) {
      resident = true;
      own->Set16(k::kInstance, r.cx & 0xFF);
      Regs g;
      g.ax = 0x5453;
      g.bx = 4;
      g.cx = own->U16(k::kInstance);
      m.Int(0x2F, g);
      resident_seg = g.es;
    } else {
      resident = false;
      own->Set16(k::kInstance, r.cx);
    }
  }

  Regs Private(uint16_t fn) {
    Regs r;
    r.ax = 0x5453;
    r.bx = fn;
    r.cx = own->U16(k::kInstance);
    m.Int(0x2F, r);
    return r;
  }

  void CaptureAndAlertLines() {
    Print("Fax capture is");
    Print(port != kPortNone ? " turned on.\r\n" : " turned off.\r\n");
    Print("Fax alert is");
    Print(config[cfg::kAlert] ? " turned on.\r\n" : " turned off.\r\n");
  }
  void HotKeyLines() {
    if (port == kPortNone) return;
    Print("Your HOTSEND hot key is: ");
    Print(HotKeyName(config[cfg::kScan], config[cfg::kShift]));
    Print("\r\n");
    Print("Your fax capture port is: LPT");
    Print(std::string(1, static_cast<char>('1' + port)));
    Print("\r\n\r\n");
  }
  void ModeLines() {
    Print("HOTSEND will pop up in ");
    Print(config[cfg::kPopupMode] == 1 ? "all graphics and text modes.\r\n" : "text mode only.\r\n");
    Print("HOTSEND will swap to ");
    Print(config[cfg::kSwap] ? "EMS or XMS if available, and use disk if not.\r\n" : "disk.\r\n");
  }
  void UsageLines(const char* first) {
    Print(first);
    Print(" Fax capture port, type:  HOTSEND /LPTX\r\n");
    Print("  where X = 1, 2, 3, or 4.\r\n");
  }

  // False (after the message) when the resident copy's job forbids the change.
  bool ConfigureKernel(Kernel& target, bool own_kernel) {
    if (own_kernel) {
      std::string dir = fax_dir.substr(0, 67);
      m.mem().WriteString(target.At(k::kWorkDir), dir);
      target.Set8(k::kSwapMedium, static_cast<uint8_t>(1 - (config[cfg::kSwap] ? 1 : 0)));
    }
    target.Set8(k::kHotKeyEntry, config[cfg::kScan]);
    target.Set8(k::kHotKeyEntry + 1, config[cfg::kShift]);
    target.Set8(k::kHotKeyEntry + 2, 1);
    uint8_t display = 2;
    if (config[cfg::kDisplay] == 'H') display = config[cfg::kHercPage] == '1' ? 1 : 0;
    uint8_t mode = port != kPortNone ? CM_CAPTURE_ON : 0;
    if (config[cfg::kAlert]) mode |= CM_ALERT_ON;
    if (!own_kernel && target.CaptureState() != CAPTURE_IDLE &&
        !(port == target.Cb8(cb::kConfiguredPort) && (mode & CM_CAPTURE_ON))) {
      Error(kPortNotChanged);
      Error("a print job is currently in progress.\r\n");
      Error("Wait until print job is over and try again.\r\n");
      return false;
    }
    target.SetCb8(cb::kDisplayKind, display);
    target.UnpatchPrinterTable();
    target.SetCb8(cb::kConfiguredPort, static_cast<uint8_t>(port));
    target.SetCb8(cb::kCurrentPort, static_cast<uint8_t>(port));
    // A job that runs keeps its pending pop-up.
    uint8_t keep = target.CaptureState() != CAPTURE_IDLE ? (target.Mode() & CM_POPUP_DUE) : 0;
    target.SetMode(mode | keep);
    uint16_t seconds = static_cast<uint16_t>(config[cfg::kTimeout] | config[cfg::kTimeout + 1] << 8);
    target.SetCb16(cb::kIdleTimeout, static_cast<uint16_t>(18 * seconds));
    target.PatchPrinterTable();
    return true;
  }

  uint16_t StatusReport(bool usage) {
    if (!resident) {
      Error("HOTSEND is not installed.\r\n");
      UsageLines("To specify the");
      return kExitOk;
    }
    Error("HOTSEND is already installed.\r\n");
    Kernel target(m, resident_seg, Application{});
    if (target.U8(k::kSwapFailed)) Error(kSwapOff);
    CaptureAndAlertLines();
    HotKeyLines();
    ModeLines();
    if (usage) {
      Print("\r\nTo remove HOTSEND from memory, type:  HOTSEND /U\r\n");
      UsageLines("To change the");
    }
    return ConfigureKernel(target, false) ? kExitOk : kExitError;
  }

  uint16_t Remove() {
    if (!resident) {
      Error("HOTSEND isn't installed so you can't remove it.\r\n");
      return kExitError;
    }
    Kernel target(m, resident_seg, Application{});
    bool job = target.CaptureState() != CAPTURE_IDLE;
    target.UnpatchPrinterTable();
    Private(0x12);
    Regs idle;
    m.Int(0x28, idle);
    QueryResidentKernel();
    if (resident) {
      if (job && target.CaptureState() != CAPTURE_IDLE) {
        Error(kRemovalWaits);
      } else {
        Error("Other programs have been loaded after HOTSEND.  HOTSEND will\r\n");
        Error("be turned off NOW and will be automatically removed from\r\n");
        Error("memory WHEN the other programs are removed from memory.\r\n");
      }
      return kExitError;
    }
    Print("HOTSEND has been removed from memory.\r\n");
    return kExitOk;
  }
};

// The thunks: the resident hooks in the kernel's first KB, the call gate and the
// application's entries in the swap region.
void CreateHandlers(Kernel& kern, Process& p) {
  Machine& m = kern.m;
  Kernel* k = &kern;
  using Fn = void (Kernel::*)(Regs&);
  const Fn hooks[vt::kMainEntries] = {&Kernel::Int08, &Kernel::Int09, &Kernel::Int13,
                                      &Kernel::Int16, &Kernel::Int17, &Kernel::Int1C,
                                      &Kernel::Int21, &Kernel::Int28, &Kernel::Int2F,
                                      &Kernel::Int10, &Kernel::Int05};
  auto table_entry = [&](uint16_t table, int i, uint8_t number, platform::Handler h,
                         const char* name) {
    FarPtr at = m.AllocThunk(p.thunks(), std::move(h), name);
    uint16_t e = static_cast<uint16_t>(table + i * vt::kSize);
    kern.SetFar(e + vt::kPrevious, FarPtr{});
    kern.Set8(e + vt::kNumber, number);
    kern.Set16(e + vt::kHandler, at.off);
  };
  for (int i = 0; i < vt::kMainEntries; ++i) {
    Fn fn = hooks[i];
    table_entry(k::kMainTable, i, kHookNumbers[i], [k, fn](Regs& r) { (k->*fn)(r); },
                "HOTSEND hook");
  }
  // While popped up Ctrl-Break and Ctrl-C only return.
  table_entry(k::kPopupTable, 0, 0x1B, [](Regs&) {}, "HOTSEND Ctrl-Break");
  table_entry(k::kPopupTable, 1, 0x23, [](Regs&) {}, "HOTSEND Ctrl-C");
  table_entry(k::kPopupTable, 2, 0x24, [k](Regs& r) { k->PopupInt24(r); },
              "HOTSEND critical error");
  kern.SetFar(k::kFileCritErr, m.AllocThunk(p.thunks(), [k](Regs& r) { k->FileInt24(r); },
                                            "HOTSEND file critical error"));
  platform::ThunkArea swap{kern.At(k::kSwapThunks), k::kSwapThunksSize, 0};
  kern.SetFar(k::kGate, m.AllocThunk(swap, [k](Regs& r) { k->CallGate(r); }, "HOTSEND call gate"));
  kern.SetFar(k::kAlertEntry, m.AllocThunk(swap, [k](Regs& r) {
    AppContext ctx{k->m, r.ds};
    uint8_t al = k->app.alert ? k->app.alert(ctx, r.ax, r.bx, r.cx) : 0;
    r.set_al(al);
  }, "HOTSEND Fax Alert window"));
  kern.SetFar(k::kMainEntry, m.AllocThunk(swap, [k](Regs& r) {
    AppContext ctx{k->m, r.ds};
    r.ax = k->app.main ? k->app.main(ctx, static_cast<int16_t>(r.ax), FarPtr{r.es, r.di}, r.bx,
                                     FarPtr{r.dx, r.si})
                       : 0;
  }, "HOTSEND PopupMain"));
}

std::vector<std::string> Arguments(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= tail.size() || tail[i] == '\r') break;
    std::string a;
    bool quoted = false;
    while (i < tail.size() && tail[i] != '\r' && (quoted || (tail[i] != ' ' && tail[i] != '\t'))) {
      if (tail[i] == '"') quoted = !quoted;
      else a += tail[i];
      ++i;
    }
    out.push_back(a);
  }
  return out;
}

uint16_t HotsendMain(Process& p, const Application& app) {
  Machine& m = p.machine();
  auto kernel = std::make_shared<Kernel>(m, p.image_segment(), app);
  Kernel& kern = *kernel;
  m.mem().Fill(kern.At(0).Linear(), 0, k::kSwapBase);
  m.mem().WriteString(kern.At(k::kSignature), kSignature, false);
  kern.Set16(k::kStuffSlot, 0xFFFF);
  kern.Set8(k::kTries, 8);
  kern.Set8(k::kHercules, 0xFF);
  kern.Set8(k::kCgaSelect, 0xFF);
  kern.Set16(k::kAppData, static_cast<uint16_t>(kern.seg + k::kAppDataOffset / 16));
  kern.SetFar(k::kAppStack, kern.At(k::kAppStackTop));
  m.mem().Fill(kern.At(k::kAppDataOffset).Linear(), 0, k::kAppDataBytes);
  CreateHandlers(kern, p);
  Install in{p, m, kernel, {}, false, false, false, 0, "C:\\", "", 0};
  in.Print("\r\n");
  in.Print("      Kavor HOTSEND Program for your Telverine\r\n");
  in.Print("                     Version 1.41\r\n");
  const std::string& path = p.path();
  size_t cut = path.find_last_of("\\/:");
  in.program_dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  if (!in.program_dir.empty() && in.program_dir.back() != '\\') in.program_dir += '\\';
  MakeMultiplexSafe(m);
  Regs cas;
  cas.ax = 0xCB00;
  m.Int(0x2F, cas);
  if (cas.al() == 0xFF) {
    in.manager = true;
    Regs e;
    e.ax = 0xCB0E;
    e.ds = in.Scratch().seg;
    e.dx = in.Scratch().off;
    m.Int(0x2F, e);
    std::string dir = m.mem().ReadString(in.Scratch() + 2, 68);
    if (!dir.empty()) in.fax_dir = dir;
  }
  in.ReadConfig();
  in.QueryResidentKernel();
  if (in.resident) in.Private(0x13);
  uint8_t tail_len = std::min<uint8_t>(m.mem().Read8(FarPtr{p.psp(), 0x80}), 126);
  std::string tail = m.mem().ReadString(FarPtr{p.psp(), 0x81}, tail_len);
  Options opt = ParseOptions(tail);
  in.port = in.config[cfg::kPort] <= 4 ? in.config[cfg::kPort] : 4;
  if (opt.bad_port) {
    in.Error(in.resident ? kPortNotChanged : kNotInstalledBecause);
    in.Error(kBadPort);
    return kExitError;
  }
  if (opt.port >= 0) in.port = opt.port;
  if (opt.remove) return in.Remove();
  if (!opt.ignored.empty()) {
    in.Error("Command line parameter ignored: ");
    in.Error(opt.ignored);
    in.Error("\r\n");
    return in.StatusReport(true);
  }
  if (!in.manager && !opt.force && !in.resident) {
    in.Error(kNotInstalledBecause);
    if (in.valid && in.config[cfg::kModel] == 'E') {
      in.Error("the DATALINK program isn't\r\n");
      in.Error("installed.  Execute DATALINK and then execute HOTSEND.\r\n");
    } else {
      in.Error("the QSERVE program isn't\r\n");
      in.Error("installed.  Execute QSERVE and then execute HOTSEND.\r\n");
    }
    return kExitError;
  }
  if (!in.valid && !opt.force && !in.resident) {
    in.Error(kNotInstalledBecause);
    in.Error("the file FAX.CFG is\r\n");
    in.Error("corrupted or missing.  Run the SETUP program and then install\r\n");
    in.Error("HOTSEND.\r\n");
    return kExitError;
  }
  if (in.resident) return in.StatusReport(false);
  in.ConfigureKernel(kern, true);
  in.CaptureAndAlertLines();
  in.HotKeyLines();
  AppContext ctx{m, kern.U16(k::kAppData)};
  if (app.take_alert_baseline) app.take_alert_baseline(ctx);
  uint16_t state = KS_IDLE_POPUP | (in.config[cfg::kPopupMode] == 0 ? KS_TEXT_ONLY : 0);
  uint16_t top = m.mem().Read16(FarPtr{p.psp(), 0x02});
  uint16_t total = static_cast<uint16_t>(top - p.psp());
  p.KeepAlive(kernel);
  if (!kern.StartResident(p, total, state)) {
    in.Error(kNotInstalledBecause);
    in.Error(kDiskSpace);
    return kExitNotResident;
  }
  return kExitOk;
}

// The built-in pop-up's data: the count of pop-ups.
constexpr uint16_t kPopupCount = 0;

void DrawBox(Machine& m, const std::vector<std::string>& lines) {
  const uint16_t top = 8, left = 18, width = 44;
  auto cell = [&](uint16_t row, uint16_t col, uint8_t ch) {
    FarPtr at{0xB800, static_cast<uint16_t>((row * 80 + col) * 2)};
    m.mem().Write8(at, ch);
    m.mem().Write8(at + 1, 0x1F);
  };
  uint16_t height = static_cast<uint16_t>(lines.size() + 2);
  for (uint16_t r = 0; r < height; ++r)
    for (uint16_t c = 0; c < width; ++c) {
      uint8_t ch = ' ';
      bool edge_r = r == 0 || r == height - 1, edge_c = c == 0 || c == width - 1;
      if (edge_r && edge_c) ch = r == 0 ? (c == 0 ? 0xC9 : 0xBB) : (c == 0 ? 0xC8 : 0xBC);
      else if (edge_r) ch = 0xCD;
      else if (edge_c) ch = 0xBA;
      else if (c >= 2 && size_t(c - 2) < lines[r - 1].size()) ch = static_cast<uint8_t>(lines[r - 1][c - 2]);
      cell(static_cast<uint16_t>(top + r), static_cast<uint16_t>(left + c), ch);
    }
}

void WaitForEsc(Machine& m) {
  for (;;) {
    Regs r;
    r.ax = 0x0000;
    m.Int(0x16, r);
    if (r.al() == 0x1B) return;
  }
}

}  // namespace

Options ParseOptions(std::string_view tail) {
  Options o;
  for (const std::string& a : Arguments(tail)) {
    if (!a.empty() && a[0] == ' ') continue;
    std::string up;
    for (char c : a) up += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    bool option = !up.empty() && (up[0] == '/' || up[0] == '-');
    if (option && up.size() == 2 && up[1] == 'U') {
      o.remove = true;
      return o;
    }
    if (option && up.size() == 2 && up[1] == 'F') {
      o.force = true;
      continue;
    }
    if (option && up.compare(1, 3, "LPT") == 0) {
      if (up.size() == 5 && up[4] >= '1' && up[4] <= '4') {
        o.port = up[4] - '1';
        continue;
      }
      o.bad_port = true;
      return o;
    }
    o.ignored = a;
    return o;
  }
  return o;
}

Application MinimalPopup() {
  Application app;
  app.main = [](AppContext& c, int16_t code, FarPtr, uint16_t flags, FarPtr) -> uint16_t {
    FarPtr count{c.data_segment, kPopupCount};
    uint16_t n = static_cast<uint16_t>(c.m.mem().Read16(count) + 1);
    c.m.mem().Write16(count, n);
    std::string why = (flags & 4) ? "the hot key" : "a print job";
    DrawBox(c.m, {"HOTSEND", "", "Pop-up number " + std::to_string(n) + ", for " + why + ".",
                  "Capture state " + std::to_string(code) + ".", "", "Press Esc to return."});
    WaitForEsc(c.m);
    return 0;
  };
  app.alert = [](AppContext& c, uint16_t failed, uint16_t faxes, uint16_t files) -> uint8_t {
    DrawBox(c.m, {"Fax Alert", "", std::to_string(failed) + " failed sends, " +
                                       std::to_string(faxes) + " faxes, " +
                                       std::to_string(files) + " files received.",
                  "", "Press Esc to return."});
    WaitForEsc(c.m);
    return 0;
  };
  return app;
}

platform::dos::ProgramInfo HotsendProgram(Application app) {
  platform::dos::ProgramInfo info{"HOTSEND.EXE", k::kImageParagraphs,
                                  [app](Process& p) -> uint16_t { return HotsendMain(p, app); }};
  // The block is the image: PSP+02h names its end, the total the swapper splits.
  info.max_paragraphs = 0;
  return info;
}

platform::dos::ProgramInfo HotsendProgram() { return HotsendProgram(PopupApplication()); }

}  // namespace popup
