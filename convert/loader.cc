/*
 * Brings an overlay file into the simulated machine and runs its entry. LoadOverlay takes name and
 * home from the request, has Load check and place the file when the name differs from the last
 * one, then calls the entry through CallOverlayEntry and drops any hook the overlay registered.
 * loaded_name decides between loading and reuse, so each failing step goes through Failed, which
 * empties it. InitOverlayLoader must run first, since it supplies the scratch buffer the DOS calls
 * share and the service thunk handed to the overlay.
 */
#include "convert/loader.h"

#include <array>
#include <span>

namespace convert {

using platform::Memory;

namespace {

// DOS errors the loader maps (platform/dos/errors.h holds the same values).
constexpr uint16_t kDosFileNotFound = 2, kDosPathNotFound = 3, kDosAccessDenied = 5,
                   kDosNoMemory = 8, kDosBadFormat = 11;

// Open is operation 1 and overlay is file type 4, giving 0x0C00. A DOS error is ORed into the low
// byte, so file not found becomes 0x0C02.
constexpr uint16_t kStatusOpenOverlay =
    MakeStatus(FailedOperation::kOpen, FailedFileType::kOverlay, 0);
constexpr uint16_t kStatusReadOverlay =
    MakeStatus(FailedOperation::kRead, FailedFileType::kOverlay, 0);
constexpr uint16_t kStatusCloseOverlay =
    MakeStatus(FailedOperation::kClose, FailedFileType::kOverlay, 0);

// What a failed load reports: its status and the step's text.
struct LoadFailure {
  uint16_t status;
  const char* text;
};
constexpr LoadFailure kOpenFailed{kStatusOpenOverlay, "Error opening"};
constexpr LoadFailure kNotElf{kStatusNotExecutable, "Data error in"};
constexpr LoadFailure kTooLarge{kStatusNoMemoryToLoad, "Not enough memory to load"};

// 4B03h's DOS error to the loader's status and text.
struct ExecFailure {
  uint16_t dos_error;
  LoadFailure failure;
};
// The first three rows keep the DOS code in the status; no memory and bad format become the
// loader's own codes. A code not listed falls to kExecOther.
constexpr ExecFailure kExecFailures[] = {
    {kDosFileNotFound, {kStatusOpenOverlay | kDosFileNotFound, "File not found error while loading"}},
    {kDosPathNotFound, {kStatusOpenOverlay | kDosPathNotFound, "Path not found error while loading"}},
    {kDosAccessDenied, {kStatusOpenOverlay | kDosAccessDenied, "Access denied error while loading"}},
    {kDosNoMemory, {kStatusNoMemoryToLoad, "Not enough memory error while loading"}},
    {kDosBadFormat, {kStatusNotExecutable, "File format error in"}},
};
constexpr LoadFailure kExecOther{kStatusLoadFailed, "Unknown error while loading"};

// --- the ELF file: identification, program headers, and the overlay's image note
constexpr uint16_t kElfHeaderBytes = 64;
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint16_t kEiClass = 4, kEiData = 5;
constexpr uint8_t kElfClass64 = 2, kElfLittleEndian = 1;
constexpr uint16_t kEPhoff = 32, kEPhentsize = 54, kEPhnum = 56;
static_assert(kEPhnum + 2 <= kElfHeaderBytes);
constexpr uint16_t kPhdrBytes = 56;
constexpr uint16_t kPType = 0, kPOffset = 8, kPFilesz = 32;
static_assert(kPFilesz + 8 <= kPhdrBytes);
constexpr uint32_t kPtNote = 4;
constexpr uint16_t kMaxPhdrs = 64;
// Bounds both the part of a note segment that is read and each size field in it, so a note must
// lie within the segment's first 256 bytes to be found.
constexpr uint16_t kMaxNoteBytes = 256;
constexpr uint16_t kNoteHeader = 12;  // namesz, descsz, type
constexpr char kNoteName[] = "Telverine";
constexpr uint32_t kNoteImageType = 1;

uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{Le16(b, at)} | (uint32_t{Le16(b, at + 2)} << 16);
}
uint64_t Le64(std::span<const uint8_t> b, size_t at) {
  return uint64_t{Le32(b, at)} | (uint64_t{Le32(b, at + 4)} << 32);
}

// The image paragraphs a note block declares, or 0.
uint16_t ImageFromNotes(std::span<const uint8_t> notes) {
  size_t pos = 0;
  while (pos + kNoteHeader <= notes.size()) {
    // The overlay macro's note has namesz 10, descsz 4 and type 1: the name starts at 12 and is
    // padded to 12 bytes, so the paragraph count sits at 24 and the next note at 28.
    uint32_t namesz = Le32(notes, pos), descsz = Le32(notes, pos + 4), type = Le32(notes, pos + 8);
    // Sizes are capped before they are rounded up, as 0xFFFFFFFF + 3 would wrap in 32 bits and
    // round to 0.
    if (namesz > kMaxNoteBytes || descsz > kMaxNoteBytes) return 0;
    size_t name_at = pos + kNoteHeader;
    size_t desc_at = name_at + ((namesz + 3) & ~3u);
    size_t next = desc_at + ((descsz + 3) & ~3u);
    if (next > notes.size()) return 0;
    if (type == kNoteImageType && namesz == sizeof kNoteName && descsz >= 2 &&
        std::equal(kNoteName, kNoteName + sizeof kNoteName, notes.begin() + name_at))
      return Le16(notes, desc_at);
    pos = next;
  }
  return 0;
}

// Reads the header and the image note through DOS. `paragraphs` stays 0 without a note.
// Answers 0, or the DOS error of a failing read or seek.
uint16_t ReadOverlayFile(Machine& m, const DosScratch& s, uint16_t handle, bool& elf,
                         uint16_t& paragraphs) {
  std::array<uint8_t, kElfHeaderBytes> h{};
  uint16_t got = 0;
  if (uint16_t err = DosRead(m, s, handle, h, got)) return err;
  elf = got == h.size() && std::equal(kElfMagic, kElfMagic + 4, h.begin());
  paragraphs = 0;
  // An ELF file of another class or byte order still leaves elf true. With no size declared, Load
  // uses the default and leaves the verdict to EXEC.
  if (!elf || h[kEiClass] != kElfClass64 || h[kEiData] != kElfLittleEndian) return 0;
  uint64_t phoff = Le64(h, kEPhoff);
  uint16_t phentsize = Le16(h, kEPhentsize), phnum = Le16(h, kEPhnum);
  // These limits keep every header offset within 32 bits: at most about 2 GiB plus 63 x 65535.
  // Entries longer than 56 bytes are fine, since the loop steps by phentsize and reads just the
  // known part.
  if (phentsize < kPhdrBytes || phnum > kMaxPhdrs || phoff > UINT32_MAX / 2) return 0;
  for (uint16_t i = 0; i < phnum && paragraphs == 0; ++i) {
    std::array<uint8_t, kPhdrBytes> ph{};
    if (uint16_t err = DosSeek(m, handle, static_cast<uint32_t>(phoff + uint64_t{i} * phentsize)))
      return err;
    if (uint16_t err = DosRead(m, s, handle, ph, got)) return err;
    if (got != ph.size()) return 0;
    if (Le32(ph, kPType) != kPtNote || Le64(ph, kPOffset) > UINT32_MAX) continue;
    std::array<uint8_t, kMaxNoteBytes> notes{};
    uint64_t size = std::min<uint64_t>(Le64(ph, kPFilesz), notes.size());
    if (uint16_t err = DosSeek(m, handle, static_cast<uint32_t>(Le64(ph, kPOffset)))) return err;
    if (uint16_t err = DosRead(m, s, handle, std::span(notes).first(size), got)) return err;
    // A short read is passed on at its true length, so the walk does not take the zero fill for
    // notes.
    paragraphs = ImageFromNotes(std::span(notes).first(got));
  }
  return 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

// For C:\FAX\lzr.ovl the text names c:\fax\lzr.ovl and the SETUP hint names LZR.OVL. Clearing
// loaded_name makes the next request load again, even for the same name.
LoadResult Failed(OverlayLoader& l, const LoadFailure& f, const std::string& path,
                  uint8_t dos_error = 0) {
  l.loaded_name.clear();
  size_t cut = path.find_last_of('\\');
  std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  LoadResult r;
  r.status = static_cast<uint16_t>(f.status | dos_error);
  r.message = std::string(f.text) + " emulator overlay file " + Lower(path) +
              ".  Try running the \"Copy Telverine software\" option in SETUP to re-install the " +
              Upper(file) + " file.";
  return r;
}

// Steps before the call: header, size, EXEC. Answers an empty optional once loaded.
std::optional<LoadResult> Load(OverlayLoader& l, Machine& m, const LoadRequest& req,
                               const std::string& name, const std::string& home) {
  std::string path = home + name;
  l.loaded_name = name;
  uint16_t handle = 0;
  if (DosOpen(m, l.scratch, path, 0x00, handle) != 0) return Failed(l, kOpenFailed, path);
  bool elf = false;
  uint16_t declared = 0;
  uint16_t read_err = ReadOverlayFile(m, l.scratch, handle, elf, declared);
  // The file is closed before any result is looked at, so a failed read does not leave the handle
  // open. A read error is reported ahead of a close error.
  uint16_t close_err = DosClose(m, handle);
  if (read_err) return Failed(l, {kStatusReadOverlay, "Error reading"}, path, uint8_t(read_err));
  if (close_err)
    return Failed(l, {kStatusCloseOverlay, "Error closing"}, path, uint8_t(close_err));
  if (!elf) return Failed(l, kNotElf, path);

  uint16_t paragraphs = declared != 0 ? declared : kDefaultImageParagraphs;
  // The entry thunk and the result record take the first 0x20 bytes, so even a smaller declared
  // size counts as 2 paragraphs.
  paragraphs = std::max<uint16_t>(paragraphs, kImageData / 16);
  // Signed 32-bit, so an arena end below the load segment comes out negative and is refused. From
  // 0x2000 to 0x20FF there are 255 paragraphs, one short of the default 256.
  int32_t available = int32_t{req.arena_end} - int32_t{req.load_segment};
  if (paragraphs > available) return Failed(l, kTooLarge, path);

  // EXEC's parameter block {load segment, relocation factor}, then the path.
  Memory& mem = m.mem();
  constexpr uint16_t kBlockBytes = 4;
  // Block and path share the scratch: 4 bytes, then 508 of the minimum 512.
  DosScratch rest{l.scratch.at + kBlockBytes, static_cast<uint16_t>(l.scratch.bytes - kBlockBytes)};
  mem.Write16(l.scratch.at, req.load_segment);
  mem.Write16(l.scratch.at + 2, req.load_segment);
  if (path.size() + 1 > rest.bytes) return Failed(l, kExecOther, path);
  mem.WriteString(rest.at, path);
  Regs r;
  r.ax = 0x4B03;
  r.ds = rest.at.seg;
  r.dx = rest.at.off;
  r.es = l.scratch.at.seg;
  r.bx = l.scratch.at.off;
  m.Int(0x21, r);
  if (r.cf()) {
    for (const ExecFailure& e : kExecFailures)
      if (e.dos_error == r.ax) return Failed(l, e.failure, path);
    return Failed(l, kExecOther, path);
  }
  l.entry = FarPtr{req.load_segment, 0};
  l.load_paragraphs = paragraphs;
  return std::nullopt;
}

// Interrupts stay off while the three words change and come back on only if they were on before,
// so a caller that had them disabled keeps them so.
void ClearHook(OverlayLoader& l, Machine& m) {
  bool was = m.IF();
  m.Cli();
  l.hook = {};
  if (was) m.Sti();
}

}  // namespace

bool InitOverlayLoader(OverlayLoader& l, Machine& m, platform::ThunkArea& host_thunks,
                       FarPtr scratch, uint16_t scratch_bytes) {
  if (scratch_bytes < kLoaderScratchBytes) return false;
  l.scratch = {scratch, scratch_bytes};
  // The thunk keeps these two addresses, so loader and machine must stay in place for as long as
  // it can be called.
  OverlayLoader* loader = &l;
  Machine* machine = &m;
  l.service_callback = m.AllocThunk(
      host_thunks,
      [loader, machine](Regs& r) {
        if (r.bh() != kServiceRegisterHook) {
          r.ax = kServiceUnknown;
          return;
        }
        // The host may call the hook from interrupt-driven code: store all three words at once.
        bool was = machine->IF();
        machine->Cli();
        // Removing a hook with 0:0 needs no special case, since CallServiceHook takes seg 0 as
        // none.
        loader->hook = {r.ax, r.dx, r.ds};
        if (was) machine->Sti();
        r.ax = 0;
      },
      "ServiceCallback");
  return !l.service_callback.IsNull();
}

LoadResult LoadOverlay(OverlayLoader& l, Machine& m, const LoadRequest& req) {
  const Memory& mem = m.mem();
  std::string name = mem.ReadString(mem.ReadFar(req.request), kMaxArgLength);
  std::string home = mem.ReadString(mem.ReadFar(req.request + kSlotBytes), kMaxArgLength);
  // Without a reload, the entry is the one recorded earlier while arena_start comes from this
  // request's load_segment, so a repeated name must come with the same segment.
  if (l.loaded_name.empty() || name != l.loaded_name) {
    if (auto failed = Load(l, m, req, name, home)) return *failed;
  }
  EntryCall call;
  call.entry = l.entry;
  call.request = req.request;
  call.progress = req.progress;
  call.arena_start = static_cast<uint16_t>(req.load_segment + l.load_paragraphs);
  call.arena_end = req.arena_end;
  call.service = l.service_callback;
  call.host = req.host;
  EntryAnswer a = CallOverlayEntry(m, call);
  // A hook ends with the entry call that registered it, so CallServiceHook answers 0 between
  // calls.
  ClearHook(l, m);
  return LoadResult{a.status, std::move(a.message)};
}

uint16_t CallServiceHook(OverlayLoader& l, Machine& m) {
  if (l.hook.seg == 0) return 0;
  Regs r;
  r.ds = l.hook.ds;
  m.FarCall(FarPtr{l.hook.seg, l.hook.off}, r);
  return r.ax;
}

// This drops the record and releases no memory. The service callback and scratch stay, so
// LoadOverlay can follow without another InitOverlayLoader.
void UnloadOverlay(OverlayLoader& l) {
  l.loaded_name.clear();
  l.entry = {};
  l.load_paragraphs = 0;
}

}  // namespace convert
