/*
 * Serves INT 67h expanded memory calls by pointing windows of the simulated address space at
 * host-allocated pages. Install builds a device driver in simulated memory and hooks the vector;
 * from then on Interrupt looks up AH in the function table and puts the handler's status back in
 * AH. Handlers work on three shared pieces of state: the handles with their pages, the map of what
 * each frame window shows, and the saved maps. Window changes go through Apply, and page counts
 * change in Resize, which clears a page from the frame before releasing it. Output registers are
 * written only on success.
 */
#include "platform/memory/ems.h"

#include <algorithm>

namespace platform {

namespace {

// Layout of the driver's segment: the device header, then the thunks.
constexpr uint16_t kHeaderAttributes = 0xC000;  // character device, IOCTL supported
// The header takes 4 + 2 + 2 + 2 + 8 = 18 (12h) bytes, so the thunks sit at 12h, 1Ah and 22h and
// end at 2Ah. The destructor relies on the three being contiguous with this one first.
constexpr uint16_t kInt67Offset = 0x12;
constexpr uint16_t kStrategyOffset = kInt67Offset + kThunkSize;
constexpr uint16_t kInterruptOffset = kStrategyOffset + kThunkSize;
static_assert(kInterruptOffset + kThunkSize <= Ems::kDriverParagraphs * 16);
constexpr char kDeviceName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

// Serves both as the handle of an empty window and as the logical page number that asks for an
// unmap. It cannot clash with a real handle, because Install allows at most 255.
constexpr uint16_t kUnmapped = 0xFFFF;
constexpr uint16_t kFrameStep = Ems::kPageSize >> 4;  // paragraphs per physical page
// A nonzero start makes a zero-filled buffer fail the checksum test in ReadMap.
constexpr uint16_t kMapChecksumSeed = 0x454D;
static_assert(Ems::kMapArrayBytes == Ems::kPhysicalPages * 4 + 2);

// A buffer a caller hands the driver must lie inside its segment and the address space.
bool Fits(FarPtr p, uint32_t bytes) {
  // The sum is taken in 32 bits so that it cannot wrap: offset FFFCh with 4 bytes gives exactly
  // 10000h and passes, FFFDh does not.
  return uint32_t{p.off} + bytes <= 0x10000 && Memory::InRange(p.Linear(), bytes);
}

}  // namespace

// Indexed by AH - 40h; a null entry is a function this driver does not provide.
const Ems::Function Ems::kFunctions[] = {
    {0x32, &Ems::GetStatus},         {0x32, &Ems::GetPageFrame},
    {0x32, &Ems::GetPageCounts},     {0x32, &Ems::AllocatePages},
    {0x32, &Ems::MapPage},           {0x32, &Ems::FreePages},
    {0x32, &Ems::GetVersion},        {0x32, &Ems::SaveMap},
    {0x32, &Ems::RestoreMap},        {0x32, nullptr},  // 49h, 4Ah: gone since LIM 3.2
    {0x32, nullptr},                 {0x32, &Ems::GetHandleCount},
    {0x32, &Ems::GetHandlePages},    {0x32, &Ems::GetAllHandlePages},
    {0x32, &Ems::PageMapArray},      {0x40, nullptr},  // 4Fh partial page map
    {0x40, &Ems::MapMultiple},       {0x40, &Ems::Reallocate},
    {0x40, nullptr},                 {0x40, &Ems::HandleName},  // 52h attributes
    {0x40, &Ems::HandleDirectory},   {0x40, nullptr},
    {0x40, nullptr},                 {0x40, nullptr},
    {0x40, &Ems::MappableArray},     {0x40, &Ems::HardwareInfo},
};

Ems::Ems(Machine& m, const EmsConfig& config) : m_(m), config_(config) {}

Ems::~Ems() {
  if (!present_) return;
  // The windows point straight into pages owned by handles_, so they are detached before the
  // members are destroyed.
  for (int i = 0; i < kPhysicalPages; ++i) m_.mem().MapWindow(FrameLinear(i), nullptr);
  // The thunks refer to this object: wipe them so that a late call is a recorded fault.
  m_.mem().Fill(FarPtr{driver_segment_, kInt67Offset}.Linear(), 0, 3 * kThunkSize);
}

// Returns true without doing anything when the configuration leaves the driver out; present_ then
// stays false. Each refusal comes before the first change to memory or state.
bool Ems::Install(uint16_t driver_segment) {
  if (!config_.installed) return true;
  const EmsConfig& c = config_;
  // A second Install is refused too, since it would drop pages that windows may still show. The
  // frame has to start on a physical page boundary, which MapMultiple needs to turn segments into
  // page numbers.
  if (present_ || c.frame_segment % kFrameStep != 0 || c.frame_segment < 0xA000 ||
      c.frame_segment > 0xF000 || (c.version != 0x32 && c.version != 0x40) ||
      c.max_handles < 1 || c.max_handles > 255 || driver_segment == 0)
    return false;
  uint32_t driver = uint32_t{driver_segment} << 4, driver_end = driver + kDriverParagraphs * 16;
  uint32_t frame = FrameLinear(0), frame_end = FrameLinear(kPhysicalPages);
  // Both ranges are half-open, so a driver that ends exactly where the frame begins is accepted.
  // An overlap would let a mapped page hide the header and thunks.
  if (!Memory::InRange(driver, kDriverParagraphs * 16) ||
      (driver < frame_end && frame < driver_end))
    return false;

  handles_.clear();
  handles_.resize(c.max_handles);
  // Handle 0 is the system handle: open from the start and without pages. It counts towards
  // max_handles, so a limit of 255 leaves 254 for AllocatePages.
  handles_[0].open = true;
  saved_.assign(c.save_slots, std::nullopt);
  driver_segment_ = driver_segment;

  Memory& mem = m_.mem();
  FarPtr base{driver_segment, 0};
  mem.WriteFar(base, FarPtr{0xFFFF, 0xFFFF});  // no next device
  mem.Write16(base + 4, kHeaderAttributes);
  mem.Write16(base + 6, kStrategyOffset);
  mem.Write16(base + 8, kInterruptOffset);
  mem.Write(base + kDeviceNameOffset,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kDeviceName), 8));
  // The strategy call only remembers the request's address; the interrupt call that follows writes
  // the answer there.
  m_.InstallThunk(base + kStrategyOffset,
                  [this](Regs& r) { device_request_ = FarPtr{r.es, r.bx}; }, "emm-strategy");
  // Requests from DOS are answered "done": the driver has nothing to do for them.
  m_.InstallThunk(base + kInterruptOffset, [this](Regs&) {
    // The status word occupies bytes 3 and 4 of the request, hence the check for 5 bytes. A
    // request that does not fit gets no answer.
    if (Fits(device_request_, 5)) m_.mem().Write16(device_request_ + 3, 0x0100);
  }, "emm-interrupt");
  m_.SetVector(0x67, m_.InstallThunk(base + kInt67Offset, [this](Regs& r) { Interrupt(r); },
                                     "int67"));
  // Set last, because the destructor takes it to mean that the windows and thunks are in place.
  present_ = true;
  return true;
}

void Ems::Interrupt(Regs& r) {
  uint8_t status = kEmsUndefinedFunction;
  // AH = 44h gives index 4, MapPage. An AH below 40h wraps to a huge index and is also caught by
  // the explicit test.
  unsigned index = r.ah() - 0x40u;
  if (r.ah() >= 0x40 && index < std::size(kFunctions)) {
    const Function& f = kFunctions[index];
    // A function newer than the configured version is reported as undefined, just like a null
    // entry: with version 32h, AH = 50h never reaches MapMultiple.
    if (f.fn && config_.version >= f.since_version) status = (this->*f.fn)(r);
  }
  r.set_ah(status);
}

const Ems::Handle* Ems::Find(uint16_t handle) const {
  if (handle >= handles_.size() || !handles_[handle].open) return nullptr;
  return &handles_[handle];
}

Ems::Handle* Ems::Find(uint16_t handle) {
  return const_cast<Handle*>(static_cast<const Ems*>(this)->Find(handle));
}

// Tells whether Apply may be given this mapping. An empty entry must carry page 0; any other needs
// an open handle that still has that page.
bool Ems::Valid(const Mapping& m) const {
  if (m.handle == kUnmapped) return m.page == 0;
  const Handle* h = Find(m.handle);
  return h && m.page < h->pages.size();
}

// Checks nothing: the caller must have validated the mapping, as the handle and page are used
// directly as indexes. frame_ and the window change together, because SaveMap, WriteMap and Resize
// take frame_ as the truth.
void Ems::Apply(int physical, Mapping m) {
  frame_[physical] = m;
  uint8_t* backing = m.handle == kUnmapped ? nullptr : handles_[m.handle].pages[m.page]->data();
  m_.mem().MapWindow(FrameLinear(physical), backing);
}

void Ems::Resize(uint16_t handle, uint16_t pages) {
  Handle& h = handles_[handle];
  // Pages go from the end, so the remaining logical numbers keep their contents: shrinking from 5
  // to 3 drops page 4, then page 3.
  while (h.pages.size() > pages) {
    // A page that goes away must not stay visible in the frame.
    uint16_t last = static_cast<uint16_t>(h.pages.size() - 1);
    // Goes through the whole frame without stopping at a match, since one logical page can be
    // mapped in several windows at once.
    for (int i = 0; i < kPhysicalPages; ++i)
      if (frame_[i].handle == handle && frame_[i].page == last) Apply(i, Mapping{});
    h.pages.pop_back();
    --used_pages_;
  }
  while (h.pages.size() < pages) {
    // Each page is its own heap allocation, so growing the vector does not move bytes that a
    // window already points at.
    h.pages.push_back(std::make_unique<Page>());
    ++used_pages_;
  }
}

uint8_t Ems::GetStatus(Regs&) { return kEmsOk; }

uint8_t Ems::GetPageFrame(Regs& r) {
  r.bx = config_.frame_segment;
  return kEmsOk;
}

uint8_t Ems::GetPageCounts(Regs& r) {
  r.bx = free_pages();
  r.dx = config_.total_pages;
  return kEmsOk;
}

uint8_t Ems::AllocatePages(Regs& r) {
  if (r.bx == 0) return kEmsZeroPages;
  // Tested before the free count so that a request that can never succeed gets a different status
  // from one that may succeed after pages are freed.
  if (r.bx > config_.total_pages) return kEmsNotEnoughTotal;
  if (r.bx > free_pages()) return kEmsNotEnoughFree;
  // Starts at 1 because handle 0 is reserved; the lowest closed handle is taken.
  for (uint16_t h = 1; h < handles_.size(); ++h) {
    if (handles_[h].open) continue;
    handles_[h].open = true;
    Resize(h, r.bx);
    r.dx = h;
    return kEmsOk;
  }
  return kEmsNoHandles;
}

uint8_t Ems::MapPage(Regs& r) {
  // Injected failure: with the counter at 3, two calls go on as usual, the third returns the set
  // status, and the counter then rests at 0, which turns it off. Calls that fail for other reasons
  // count as well.
  if (fail_map_in_ && --fail_map_in_ == 0) return fail_map_status_;
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  if (r.al() >= kPhysicalPages) return kEmsPhysicalPageRange;
  // Below version 40h, FFFFh falls through to the range check and is refused there, as a handle
  // has at most FFFFh pages, numbered from 0.
  if (r.bx == kUnmapped && config_.version >= 0x40) {
    Apply(r.al(), Mapping{});
    return kEmsOk;
  }
  if (r.bx >= h->pages.size()) return kEmsLogicalPageRange;
  Apply(r.al(), Mapping{r.dx, r.bx});
  return kEmsOk;
}

uint8_t Ems::FreePages(Regs& r) {
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  // A handle that holds a saved map must restore it first; otherwise its save slot would stay
  // taken with no handle left to release it.
  if (h->save_slot >= 0) return kEmsSaveRestoreError;
  Resize(r.dx, 0);
  if (r.dx != 0) *h = Handle{};  // the system handle stays open
  return kEmsOk;
}

uint8_t Ems::GetVersion(Regs& r) {
  r.set_al(config_.version);
  return kEmsOk;
}

uint8_t Ems::SaveMap(Regs& r) {
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  if (h->save_slot >= 0) return kEmsAlreadySaved;
  // An empty optional marks a free slot. Slots are shared by all handles, so the area can be full
  // even though this handle has saved nothing.
  auto slot = std::find(saved_.begin(), saved_.end(), std::nullopt);
  if (slot == saved_.end()) return kEmsSaveAreaFull;
  *slot = frame_;
  h->save_slot = static_cast<int>(slot - saved_.begin());
  return kEmsOk;
}

uint8_t Ems::RestoreMap(Regs& r) {
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  if (h->save_slot < 0) return kEmsNotSaved;
  // Copied out before the slot is cleared. A save can be restored once; after that the handle can
  // save again or be freed.
  PageMap map = *saved_[h->save_slot];
  saved_[h->save_slot].reset();
  h->save_slot = -1;
  // Pages freed since the save are left unmapped rather than shown.
  for (int i = 0; i < kPhysicalPages; ++i) Apply(i, Valid(map[i]) ? map[i] : Mapping{});
  return kEmsOk;
}

uint16_t Ems::OpenHandles() const {
  return static_cast<uint16_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

uint8_t Ems::GetHandleCount(Regs& r) {
  r.bx = OpenHandles();
  return kEmsOk;
}

uint8_t Ems::GetHandlePages(Regs& r) {
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  r.bx = static_cast<uint16_t>(h->pages.size());
  return kEmsOk;
}

uint8_t Ems::GetAllHandlePages(Regs& r) {
  uint16_t count = OpenHandles();
  FarPtr out{r.es, r.di};
  // Four bytes per open handle, the system handle included: three open handles need 12 bytes.
  // Checked up front, so a buffer that is too small is not partly filled.
  if (!Fits(out, uint32_t{count} * 4)) return kEmsSoftwareFault;
  for (uint16_t h = 0; h < handles_.size(); ++h) {
    if (!handles_[h].open) continue;
    m_.mem().Write16(out, h);
    m_.mem().Write16(out + 2, static_cast<uint16_t>(handles_[h].pages.size()));
    out = out + 4;
  }
  r.bx = count;
  return kEmsOk;
}

// Writes a handle and page pair per window, then the checksum. The caller has already checked that
// kMapArrayBytes fit at `p`.
void Ems::WriteMap(FarPtr p) const {
  uint16_t sum = kMapChecksumSeed;
  for (const Mapping& m : frame_) {
    m_.mem().Write16(p, m.handle);
    m_.mem().Write16(p + 2, m.page);
    // The sum wraps at 16 bits: handle 1 with page 2 adds 3, while an empty window adds FFFFh,
    // which amounts to subtracting 1.
    sum = static_cast<uint16_t>(sum + m.handle + m.page);
    p = p + 4;
  }
  m_.mem().Write16(p, sum);
}

// Fills `out` even when it returns false, so the caller must then discard it. A correct checksum
// is not enough: pages may have been freed since the array was written, so each entry is checked
// against the current handles.
bool Ems::ReadMap(FarPtr p, PageMap& out) const {
  uint16_t sum = kMapChecksumSeed;
  for (Mapping& m : out) {
    m.handle = m_.mem().Read16(p);
    m.page = m_.mem().Read16(p + 2);
    sum = static_cast<uint16_t>(sum + m.handle + m.page);
    p = p + 4;
  }
  if (m_.mem().Read16(p) != sum) return false;
  return std::all_of(out.begin(), out.end(),
                     [this](const Mapping& m) { return Valid(m); });
}

uint8_t Ems::PageMapArray(Regs& r) {
  uint8_t sub = r.al();
  if (sub == 0x03) {
    r.set_al(kMapArrayBytes);
    return kEmsOk;
  }
  if (sub > 0x03) return kEmsInvalidSubfunction;
  FarPtr dst{r.es, r.di}, src{r.ds, r.si};
  PageMap map{};
  // Subfunction 0 stores the current map, 1 loads one, and 2 does both. The source is read in full
  // before the destination is written, so both may be the same buffer, and the new map is applied
  // last, so the destination receives the old one.
  if (sub != 0x00) {
    if (!Fits(src, kMapArrayBytes)) return kEmsSoftwareFault;
    if (!ReadMap(src, map)) return kEmsCorruptArray;
  }
  if (sub != 0x01) {
    if (!Fits(dst, kMapArrayBytes)) return kEmsSoftwareFault;
    WriteMap(dst);
  }
  if (sub != 0x00)
    for (int i = 0; i < kPhysicalPages; ++i) Apply(i, map[i]);
  return kEmsOk;
}

uint8_t Ems::MapMultiple(Regs& r) {
  if (r.al() > 0x01) return kEmsInvalidSubfunction;
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  FarPtr list{r.ds, r.si};
  // This bound also keeps the 16-bit offsets below from wrapping: at most 4000h entries fit, and
  // the last word is then at FFFEh.
  if (!Fits(list, uint32_t{r.cx} * 4)) return kEmsSoftwareFault;
  // Checked in full before anything changes, so a bad entry maps nothing.
  std::vector<std::pair<int, Mapping>> todo;
  for (uint16_t i = 0; i < r.cx; ++i) {
    uint16_t logical = m_.mem().Read16(list + uint16_t(i * 4));
    uint16_t physical = m_.mem().Read16(list + uint16_t(i * 4 + 2));
    if (r.al() == 0x01) {
      // With the frame at E000h, segment E800h gives 800h / 400h = physical page 2. A segment
      // below the frame would wrap here, so it is tested separately.
      uint16_t rel = static_cast<uint16_t>(physical - config_.frame_segment);
      if (physical < config_.frame_segment || rel % kFrameStep != 0)
        return kEmsPhysicalPageRange;
      physical = rel / kFrameStep;
    }
    if (physical >= kPhysicalPages) return kEmsPhysicalPageRange;
    if (logical != kUnmapped && logical >= h->pages.size()) return kEmsLogicalPageRange;
    todo.push_back({physical, logical == kUnmapped ? Mapping{} : Mapping{r.dx, logical}});
  }
  // Applied in list order, so the last entry for a physical page wins.
  for (const auto& [physical, m] : todo) Apply(physical, m);
  return kEmsOk;
}

uint8_t Ems::Reallocate(Regs& r) {
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  if (r.bx > config_.total_pages) return kEmsNotEnoughTotal;
  // Only growth needs free pages, and only the difference: going from 2 to 5 needs 3. A count of 0
  // is accepted and leaves the handle open, unlike FreePages.
  if (r.bx > h->pages.size() && r.bx - h->pages.size() > free_pages()) return kEmsNotEnoughFree;
  Resize(r.dx, r.bx);
  return kEmsOk;
}

uint8_t Ems::HandleName(Regs& r) {
  if (r.al() > 0x01) return kEmsInvalidSubfunction;
  Handle* h = Find(r.dx);
  if (!h) return kEmsInvalidHandle;
  if (r.al() == 0x00) {
    FarPtr out{r.es, r.di};
    if (!Fits(out, 8)) return kEmsSoftwareFault;
    m_.mem().Write(out, h->name);
    return kEmsOk;
  }
  FarPtr in{r.ds, r.si};
  std::array<uint8_t, 8> name{};
  if (!Fits(in, 8) || !m_.mem().Read(in, name)) return kEmsSoftwareFault;
  bool blank = std::all_of(name.begin(), name.end(), [](uint8_t c) { return c == 0; });
  // An all-zero name means no name, so many handles may have it. Skipping the handle itself below
  // lets it be given its current name again.
  if (config_.refuse_duplicate_names && !blank) {
    for (const Handle& other : handles_)
      if (&other != h && other.open && other.name == name) return kEmsDuplicateName;
  }
  h->name = name;
  return kEmsOk;
}

uint8_t Ems::HandleDirectory(Regs& r) {
  switch (r.al()) {
    case 0x00: {
      uint16_t count = OpenHandles();
      FarPtr out{r.es, r.di};
      // Each entry is 10 bytes: the handle number, then its 8-byte name.
      if (!Fits(out, uint32_t{count} * 10)) return kEmsSoftwareFault;
      for (uint16_t h = 0; h < handles_.size(); ++h) {
        if (!handles_[h].open) continue;
        m_.mem().Write16(out, h);
        m_.mem().Write(out + 2, handles_[h].name);
        out = out + 10;
      }
      // Fits in AL because Install limits the handles to 255.
      r.set_al(static_cast<uint8_t>(count));
      return kEmsOk;
    }
    case 0x01: {
      FarPtr in{r.ds, r.si};
      std::array<uint8_t, 8> name{};
      if (!Fits(in, 8) || !m_.mem().Read(in, name)) return kEmsSoftwareFault;
      if (std::all_of(name.begin(), name.end(), [](uint8_t c) { return c == 0; }))
        return kEmsDuplicateName;
      // When duplicate names are allowed, the lowest handle with the name is returned.
      for (uint16_t h = 0; h < handles_.size(); ++h) {
        if (handles_[h].open && handles_[h].name == name) {
          r.dx = h;
          return kEmsOk;
        }
      }
      return kEmsNameNotFound;
    }
    case 0x02:
      r.bx = config_.max_handles;
      return kEmsOk;
    default:
      return kEmsInvalidSubfunction;
  }
}

uint8_t Ems::MappableArray(Regs& r) {
  if (r.al() > 0x01) return kEmsInvalidSubfunction;
  // Subfunction 1 skips the array and returns only the count. With the frame at D000h, the entries
  // begin D000h/0, D400h/1, in ascending segment order.
  if (r.al() == 0x00) {
    FarPtr out{r.es, r.di};
    if (!Fits(out, kPhysicalPages * 4)) return kEmsSoftwareFault;
    for (uint16_t i = 0; i < kPhysicalPages; ++i) {
      m_.mem().Write16(out + uint16_t(i * 4), uint16_t(config_.frame_segment + i * kFrameStep));
      m_.mem().Write16(out + uint16_t(i * 4 + 2), i);
    }
  }
  r.cx = kPhysicalPages;
  return kEmsOk;
}

uint8_t Ems::HardwareInfo(Regs& r) {
  if (r.al() == 0x01) return GetPageCounts(r);  // raw pages are the standard 16 KB pages
  if (r.al() != 0x00) return kEmsInvalidSubfunction;
  FarPtr out{r.es, r.di};
  if (!Fits(out, 10)) return kEmsSoftwareFault;
  // Raw page size in paragraphs, alternate register sets, context save size, DMA register
  // sets, DMA channel operation.
  const uint16_t info[5] = {kFrameStep, 0, kMapArrayBytes, 0, 0};
  for (int i = 0; i < 5; ++i) m_.mem().Write16(out + uint16_t(i * 2), info[i]);
  return kEmsOk;
}

}  // namespace platform
