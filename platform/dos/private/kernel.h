// Internals of the DOS stand-in shared by its source files: the layout of the kernel segment,
// of the PSP, MCB and find record, and the Kernel behind Dos with one handler per INT 21h
// function. Nothing outside platform/dos includes this.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/filesystem.h"
#include "platform/machine/machine.h"

namespace platform::dos {

// --- kernel segment 0070h, offsets
namespace kseg {
constexpr uint16_t kCritFlag300 = 0x0010;  // InDOS-1AAh (DOS 3.00's place)
constexpr uint16_t kCritPattern =
    0x0020;  // CMP BYTE [crit],0 / JNZ / MOV SP: what scanners look for
constexpr uint16_t kDiskHeader = 0x0030;   // block device header, BP:SI for disk errors
constexpr uint16_t kCharHeaders = 0x0050;  // character device headers, 18 bytes each
constexpr uint16_t kCharHeaderCount = 16;
constexpr uint16_t kDbcsTable = 0x0170;  // empty lead-byte table (63h)
constexpr uint16_t kCritFlag = 0x01B9;   // InDOS-1
constexpr uint16_t kInDos = 0x01BA;
constexpr uint16_t kCritFlag2x = 0x01BB;      // InDOS+1 (DOS 2.x)
constexpr uint16_t kUpperTable = 0x01C0;      // word 128, then 128 bytes
constexpr uint16_t kFileUpperTable = 0x0250;  // word 128, then 128 bytes
constexpr uint16_t kCollateTable = 0x02E0;    // word 256, then 256 bytes
constexpr uint16_t kThunks = 0x0400;
constexpr uint16_t kThunksSize = 0x0300;
}  // namespace kseg
static_assert(kseg::kCharHeaders + kseg::kCharHeaderCount * 18 <= kseg::kDbcsTable);
static_assert(kseg::kInDos - kseg::kCritFlag300 == 0x1AA);
static_assert(kseg::kCollateTable + 258 <= kseg::kThunks);
constexpr uint16_t kSystemPsp = 0x00E0;  // the PSP of "no program": the launcher's
constexpr uint16_t kRootEnv = 0x00F0;    // 256 bytes
constexpr uint16_t kRootEnvBytes = 256;
constexpr uint16_t kArenaStart = 0x0100;
static_assert(kseg::kThunks + kseg::kThunksSize <= (kSystemPsp - kKernelSegment) * 16);

// --- PSP
namespace psp {
constexpr uint16_t kSize = 0x100;
constexpr uint16_t kInt20 = 0x00;
constexpr uint16_t kTop = 0x02;
constexpr uint16_t kInt22 = 0x0A, kInt23 = 0x0E, kInt24 = 0x12;
constexpr uint16_t kParent = 0x16;
constexpr uint16_t kJft = 0x18;
constexpr uint16_t kJftEntries = 20;
constexpr uint16_t kEnv = 0x2C;
constexpr uint16_t kJftSize = 0x32, kJftPtr = 0x34;
constexpr uint16_t kPrevPsp = 0x38;
constexpr uint16_t kDosCall = 0x50;  // INT 21h / RETF
constexpr uint16_t kFcb1 = 0x5C, kFcb2 = 0x6C;
constexpr uint16_t kTail = 0x80;
constexpr uint16_t kTailMax = 126;
}  // namespace psp
static_assert(psp::kJft + psp::kJftEntries <= psp::kEnv);
static_assert(psp::kTail + 2 + psp::kTailMax == psp::kSize);

// --- MCB
namespace mcb {
constexpr uint16_t kSize = 16;  // one paragraph
constexpr uint16_t kSig = 0, kOwner = 1, kParas = 3, kName = 8;
constexpr uint8_t kMid = 'M', kLast = 'Z';
}  // namespace mcb

// --- find record in the DTA (4Eh/4Fh)
namespace find {
constexpr uint16_t kState = 0;  // 21 bytes of FindState
constexpr uint16_t kAttr = 21, kTime = 22, kDate = 24, kSizeField = 26, kName = 30;
constexpr uint16_t kRecord = 43;
}  // namespace find
static_assert(find::kName + 13 == find::kRecord);
static_assert(sizeof(FindState) == find::kAttr);

constexpr uint8_t kNoHandle = 0xFF;
constexpr uint16_t kCountryRecord = 34;  // the 38h record

// INT 24h answers.
enum CritAnswer : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };
// How a process ended (4Dh AH).
enum ExitKind : uint8_t { kExitNormal = 0, kExitCtrlC = 1, kExitCritical = 2, kExitResident = 3 };

struct ExtError {
  uint16_t code = 0;
  uint8_t error_class = 0, action = 0, locus = 0;
};

// A program running under EXEC: the innermost is the one executing.
struct Frame {
  uint16_t psp = 0;
  uint16_t parent = 0;
  FarPtr saved_dta;
  std::shared_ptr<Process> proc;
  bool ended = false;
  uint8_t code = 0;
  ExitKind kind = kExitNormal;
  uint16_t keep = 0;  // 31h: paragraphs kept
};

struct Block {
  uint16_t mcb;  // segment of the MCB; the block is mcb + 1
  uint16_t owner;
  uint16_t paras;
  bool last;
};

class Kernel {
 public:
  Kernel(Dos& dos, Machine& m, FileSystem& fs);
  ~Kernel();

  Dos& dos;
  Machine& m;
  Memory& mem;
  FileSystem& fs;

  // --- settings and state
  uint8_t version_major = 3, version_minor = 30, oem = 0;
  bool booted = false;
  bool std_handles = false;
  bool date_set = false;
  bool programs_started = false;
  uint16_t year = 1980;
  uint8_t month = 1, day = 1;
  uint16_t arena = kArenaStart;  // first MCB
  uint16_t current_psp = kSystemPsp;
  FarPtr dta{kSystemPsp, psp::kTail};
  bool break_check = false;
  bool verify = false;
  uint8_t alloc_strategy = 0;
  uint16_t return_code = 0;
  ExtError ext;
  uint8_t pending_scan = 0;  // second half of an extended key for 01h/07h/08h
  std::string con_line;      // cooked CON input not yet read
  std::string line_template;  // the last line entered, for F3
  bool break_went_on = false;  // a Ctrl-C whose INT 23h handler let the call go on
  int idle_level = -1;       // InDOS at which DOS issued INT 28h from a console wait
  std::vector<Frame> frames;
  std::map<std::string, ProgramInfo> programs;
  std::map<std::string, OverlayEntry> overlays;
  std::map<std::string, std::filesystem::path> overlay_files;  // the build's, by DOS name
  std::map<std::string, void*> dl_handles;
  std::map<uint16_t, std::vector<std::shared_ptr<void>>> resident;  // by PSP block
  std::vector<std::shared_ptr<void>> graveyard;
  std::vector<uint16_t> graveyard_blocks;
  ThunkArea thunks{FarPtr{kKernelSegment, kseg::kThunks}, kseg::kThunksSize, 0};
  std::map<std::string, uint16_t> device_headers;  // name -> offset in the kernel segment
  FarPtr case_map;
  CountryConfig country;
  std::shared_ptr<Kernel*> link;  // the devices' way back; null once the kernel is gone

  // --- int21.cc
  void Int21(Regs& r);
  void Boot();
  uint8_t InDos() const { return mem.Read8(FarPtr{kKernelSegment, kseg::kInDos}); }
  void SetInDos(uint8_t v) { mem.Write8(FarPtr{kKernelSegment, kseg::kInDos}, v); }
  void LowerInDos();
  // InDOS as it was before the current call, while a child, INT 23h or INT 24h runs.
  struct OutsideDos {
    explicit OutsideDos(Kernel& k) : k(k), saved(k.InDos()) {
      if (saved) k.SetInDos(static_cast<uint8_t>(saved - 1));
    }
    ~OutsideDos() { k.SetInDos(saved); }
    Kernel& k;
    uint8_t saved;
  };
  void Fail(Regs& r, uint16_t error);  // carry, AX = error, extended error set
  void Succeed(Regs& r) { r.set_cf(false); }
  // Reads an ASCIZ path at p; false (and error 3 in r) when it has no NUL in time.
  bool ReadPath(Regs& r, FarPtr p, std::string& out);
  bool SpanOk(FarPtr p, uint32_t count) const { return Memory::InRange(p.Linear(), count); }

  // --- critical.cc: INT 24h, extended error, Ctrl-Break
  // Runs `op` and answers its media errors through INT 24h until it settles: kOk (also for
  // Ignore when `ignorable`), its DOS error, or 83 after Fail or Abort.
  uint16_t Settle(const std::function<Status()>& op, bool ignorable, bool* ignored = nullptr,
                  CharDevice* dev = nullptr);
  uint8_t RaiseCritical(const Status& s, CharDevice* dev, bool ignorable);
  void SetCritFlag(uint8_t v);
  uint8_t CritFlag() const { return mem.Read8(FarPtr{kKernelSegment, kseg::kCritFlag}); }
  void SetExtError(uint16_t code);
  // Takes a pending Ctrl-Break; true when INT 23h ended the program.
  bool BreakPending();
  bool CtrlC(const Regs& caller);
  void AbortProcess(ExitKind kind);
  bool Aborted() const { return !frames.empty() && frames.back().ended; }
  FarPtr DeviceHeader(CharDevice* dev);
  void GetExtError(Regs& r);    // 59h
  void SetExtErrorFn(Regs& r);  // 5Dh
  void BreakCheck(Regs& r);     // 33h

  // --- files.cc: handles and files
  FarPtr JftEntry(uint16_t handle, uint16_t owner_psp) const;  // null when out of the table
  int HandleSft(uint16_t handle) const;                        // -1 for a closed or bad handle
  int FreeHandle() const;
  uint16_t OpenHandle(uint16_t sft, uint8_t mode, uint16_t& handle);
  uint16_t ReadSft(uint16_t sft, FarPtr buf, uint16_t count, uint16_t& done);
  uint16_t WriteSft(uint16_t sft, std::span<const uint8_t> data, uint16_t& done);
  uint16_t WriteHandle(uint16_t handle, std::string_view bytes);
  uint16_t SftOf(Regs& r, uint16_t handle);  // 0xFFFF (and error 6 in r) for a bad handle
  void DiskActivity(char drive, bool writing);
  void CloseAll(uint16_t owner_psp);
  void CreateFile(Regs& r, bool must_not_exist);
  void PathCall(Regs& r, Status (FileSystem::*fn)(std::string_view));
  void Create(Regs& r);         // 3Ch
  void Open(Regs& r);           // 3Dh
  void Close(Regs& r);          // 3Eh
  void Read(Regs& r);           // 3Fh
  void Write(Regs& r);          // 40h
  void Delete(Regs& r);         // 41h
  void Seek(Regs& r);           // 42h
  void Attributes(Regs& r);     // 43h
  void Ioctl(Regs& r);          // 44h
  void Dup(Regs& r);            // 45h
  void ForceDup(Regs& r);       // 46h
  void GetCurrentDir(Regs& r);  // 47h
  void FindFirst(Regs& r);      // 4Eh
  void FindNext(Regs& r);       // 4Fh
  void Rename(Regs& r);         // 56h
  void FileTime(Regs& r);       // 57h
  void CreateUnique(Regs& r);   // 5Ah
  void CreateNew(Regs& r);      // 5Bh
  void Commit(Regs& r);         // 68h
  void ExtendedOpen(Regs& r);   // 6Ch
  void FreeSpace(Regs& r);      // 36h
  void GetDrive(Regs& r);       // 19h
  void SetDrive(Regs& r);       // 0Eh
  void MkDir(Regs& r);          // 39h
  void RmDir(Regs& r);          // 3Ah
  void ChDir(Regs& r);          // 3Bh
  void SetDta(Regs& r);         // 1Ah
  void GetDta(Regs& r);         // 2Fh
  void WriteFound(const FindState& st, const FindResult& f);

  // --- mcb.cc: memory blocks
  void InitArena();
  // The chain from the first MCB; false when it is corrupted.
  bool Walk(std::vector<Block>& out) const;
  void WriteMcb(uint16_t seg, uint8_t sig, uint16_t owner, uint16_t paras);
  void Coalesce();
  uint16_t Allocate(uint16_t paras, uint16_t owner, uint16_t& seg, uint16_t& largest);
  uint16_t Free(uint16_t seg);
  uint16_t Resize(uint16_t seg, uint16_t paras, uint16_t& largest);
  void FreeOwnedBy(uint16_t owner);
  uint16_t BlockParas(uint16_t seg) const;
  void AllocateFn(Regs& r);  // 48h
  void FreeFn(Regs& r);      // 49h
  void ResizeFn(Regs& r);    // 4Ah
  void Strategy(Regs& r);    // 58h

  // --- process.cc: PSP, EXEC, terminate, overlays
  void BuildPsp(uint16_t seg, uint16_t top, uint16_t parent, uint16_t env);
  uint16_t Exec(const std::string& path, std::string_view tail, uint16_t env_src, FarPtr fcb1,
                FarPtr fcb2);
  uint16_t BuildEnvironment(uint16_t src, const std::string& prog, std::string& out) const;
  void Terminate(Frame& f);
  void MarkEnded(uint8_t code, ExitKind kind, uint16_t keep);
  void ScrubThunks(uint16_t seg, uint32_t paras);
  void FlushGraveyard();
  void ExecFn(Regs& r);  // 4Bh
  uint16_t LoadOverlay(const std::string& path, uint16_t load_seg);
  void ExitFn(Regs& r);      // 4Ch
  void OldExit(Regs& r);     // 00h
  void KeepFn(Regs& r);      // 31h
  void ReturnCode(Regs& r);  // 4Dh
  void SetPsp(Regs& r);      // 50h
  void GetPsp(Regs& r);      // 51h, 62h
  void CopyPsp(Regs& r);     // 26h
  void ChildPsp(Regs& r);    // 55h
  void Int20(Regs& r);
  void Int27(Regs& r);

  // --- console.cc
  void InstallDevices();
  bool StdinIsConsole() const;
  // A key from standard input, waiting (with INT 28h) when `wait`; -1 when none. ^C
  // handling when `check`.
  int GetKey(bool wait, bool check, const Regs& caller, bool end_at_reset = false);
  void Idle();
  uint16_t ReadLine(std::string& line, uint8_t max, const Regs& caller);
  uint16_t ConsoleRead(std::span<uint8_t> buf, uint16_t& done);  // CON through 3Fh
  void ConsoleOut(std::string_view s);                           // to standard output
  void InputEcho(Regs& r);                                       // 01h
  void Output(Regs& r);                                          // 02h
  void AuxIn(Regs& r);                                           // 03h
  void AuxOut(Regs& r);                                          // 04h
  void PrinterOut(Regs& r);                                      // 05h
  void DirectIo(Regs& r);                                        // 06h
  void DirectIn(Regs& r);                                        // 07h
  void InputNoEcho(Regs& r);                                     // 08h
  void OutputString(Regs& r);                                    // 09h
  void BufferedInput(Regs& r);                                   // 0Ah
  void InputStatus(Regs& r);                                     // 0Bh
  void FlushInput(Regs& r);                                      // 0Ch

  // --- country.cc
  void InitCountry();
  void WriteCountryTables();  // the tables of the configured code page
  void CountryInfo(Regs& r);     // 38h
  void ExtCountryInfo(Regs& r);  // 65h
  void LeadByteTable(Regs& r);   // 63h
  std::array<uint8_t, kCountryRecord> CountryRecord() const;

  // --- misc.cc: vectors, version, clock, flags
  void SetVector(Regs& r);  // 25h
  void GetVector(Regs& r);  // 35h
  void Version(Regs& r);    // 30h
  void GetDate(Regs& r);    // 2Ah
  void SetDate(Regs& r);    // 2Bh
  void GetTime(Regs& r);    // 2Ch
  void SetTime(Regs& r);    // 2Dh
  void SetVerify(Regs& r);  // 2Eh
  void GetVerify(Regs& r);  // 54h
  void InDosPtr(Regs& r);   // 34h
  uint32_t ReadTicks();     // INT 1Ah AH=00h, rolling the date at midnight
  void AddDays(int days);
  uint32_t PackedNow() const;
};

}  // namespace platform::dos
