// The DOS file system stand-in: drives, path resolution, the system file table, file and
// directory calls. Searches are in fs_find.cc, the sharing rules in fs_share.cc.
#include "platform/dos/filesystem.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/dos/fs_internal.h"

namespace platform::dos {

using fs::Kind;
using fs::Located;

namespace {

// Reads give end of file, writes vanish.
class NulDevice : public CharDevice {
 public:
  // Look-ups compare names as whole strings, and FindDevice folds its input to upper case first,
  // so a device name must be upper case with no colon or extension to be found there.
  std::string name() const override { return "NUL"; }
  uint16_t Info() const override { return kDevIsDevice | kDevNul; }
};

// The attribute bits kept in the side table `attrs`, because the host file mode has no place for
// them. Read-only is left out: for a file it lives in the owner write bit.
constexpr uint8_t kExtraAttrs = kAttrHidden | kAttrSystem | kAttrArchive;
// 36h geometry: 4 KB clusters.
constexpr uint16_t kBytesPerSector = 512, kSectorsPerCluster = 8;
// 512 * 8 = 4096 bytes. With 65535 clusters the largest size FreeSpace can report is just under
// 256 MB.
constexpr uint32_t kClusterBytes = uint32_t{kBytesPerSector} * kSectorsPerCluster;
constexpr uint16_t kTotalClusters = 65535, kDefaultFreeClusters = 32768;

// Plain ASCII folding that ignores the locale. Other characters pass through unchanged, so callers
// that index `cwd` by letter must still check IsLetter.
char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

Status Err(uint16_t e, char drive) { return fs::MakeStatus(e, drive); }

// Reads `errno`, so it has to be called straight after the failed host call, before another call
// can overwrite it.
Status FromErrno(char drive, bool dir_context, bool writing) {
  return Err(fs::ErrnoToDos(errno, dir_context, writing), drive);
}

// Only the owner write bit counts: mode 0444 is read-only, 0644 is not.
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// The size at this moment, asked of the host each time. A failed fstat counts as size 0.
uint64_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Sets the host modification time (and access time) of an open file to a DOS stamp, which is
// `zone` seconds ahead of UTC.
void Stamp(int fd, uint16_t date, uint16_t time, int64_t zone) {
  struct timespec ts[2];
  // DosToUnix treats the stamp as if it were UTC, so the zone is taken off again: with zone 3600,
  // a stamp of 12:00 becomes 11:00 UTC. Readers add the zone back before UnixToDos.
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(fs::DosToUnix(date, time) - zone);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ::futimens(fd, ts);
}

// What a call that needs an existing file or directory entry answers when there is none:
// 2 for a bad or missing name, 3 when the path names no entry at all, 5 for a link.
uint16_t EntryError(const Located& loc) {
  // Locate answers kOk for a bad name, an absent entry and a link alike, so the cases are told
  // apart here. The order matters: a bad name also has `exists` false, and a trailing separator
  // gives 3 even when the entry is there.
  if (!loc.path.name_ok) return kErrFileNotFound;
  if (loc.path.trailing_sep || loc.path.name.empty()) return kErrPathNotFound;
  if (!loc.exists) return kErrFileNotFound;
  if (loc.kind == Kind::kOther) return kErrAccessDenied;
  return kOk;
}

}  // namespace

// --- Impl helpers

fs::Drive* FileSystem::Impl::drive(char letter) {
  // The map is keyed by upper-case letters, so the letter must be folded before it gets here.
  auto it = drives.find(letter);
  return it == drives.end() ? nullptr : &it->second;
}

// Looks for a planted media error that fits this access and turns it into a critical error status.
// The first fit in planting order wins; with no fit the status is a success that still carries the
// drive letter.
Status FileSystem::Impl::Strike(char letter, const std::string& canon, bool open, bool read,
                                bool write) {
  for (auto it = planted.begin(); it != planted.end(); ++it) {
    const std::string& p = it->path;
    // A two-character path such as "C:" stands for the whole drive.
    bool whole = p.size() == 2 && p[0] == letter;
    // An error on a directory also hits what lies below it. The backslash test keeps "C:\A" from
    // matching "C:\AB" while it still matches "C:\A\B".
    bool below = canon.size() > p.size() && canon.compare(0, p.size(), p) == 0 &&
                 canon[p.size()] == '\\';
    if (!whole && !below && p != canon) continue;
    // An error for another kind of access does not end the search, so one path can carry separate
    // errors for open, read and write.
    if (!((open && it->e.on_open) || (read && it->e.on_read) || (write && it->e.on_write))) {
      continue;
    }
    Status s;
    s.critical = true;
    s.critical_code = it->e.critical_code;
    // The DOS error numbers for critical errors run in step with the critical codes: code 0 gives
    // kErrWriteProtect itself, code 2 the error two above it.
    s.error = static_cast<uint16_t>(kErrWriteProtect + it->e.critical_code);
    s.writing = write;
    s.drive = letter;
    // A count of 1 fires once and is removed, while a count of 0 stays until it is cleared. The
    // status is filled in beforehand because erasing invalidates `it`.
    if (it->e.count > 0 && --it->e.count == 0) planted.erase(it);
    return s;
  }
  Status ok;
  ok.drive = letter;
  return ok;
}

uint8_t FileSystem::Impl::AttrOf(const struct stat& st) const {
  // The key is the host device and inode, not the name, so attributes follow a file through a
  // rename.
  auto it = attrs.find({st.st_dev, st.st_ino});
  if (S_ISDIR(st.st_mode)) {
    // The read-only bit of a directory comes from the table, never from the host mode.
    return static_cast<uint8_t>(kAttrDirectory |
                                (it == attrs.end() ? 0 : (it->second & ~kAttrDirectory)));
  }
  // A file nobody has set attributes on shows as archive. Read-only is then added from the host
  // mode, so a chmod made on the host is seen too.
  uint8_t a = it == attrs.end() ? kAttrArchive : it->second;
  if (ReadOnly(st)) a |= kAttrReadOnly;
  return a;
}

void FileSystem::Impl::DosTime(const struct stat& st, uint16_t& date, uint16_t& time) const {
  if (S_ISDIR(st.st_mode)) {
    // The host changes a directory's modification time whenever an entry in it comes or goes. The
    // stamp MkDir recorded therefore takes precedence, and the host time serves only directories
    // without one.
    auto it = dir_times.find({st.st_dev, st.st_ino});
    if (it != dir_times.end()) {
      date = it->second.first;
      time = it->second.second;
      return;
    }
  }
  fs::UnixToDos(st.st_mtime + zone, date, time);
}

void FileSystem::Impl::SetExtraAttr(const struct stat& st, uint8_t attr) {
  // A directory's read-only bit is kept here: on the host it would stop files being created.
  uint8_t keep = S_ISDIR(st.st_mode) ? (kExtraAttrs | kAttrReadOnly) : kExtraAttrs;
  // Bits outside the mask are dropped silently. For a file that includes read-only, which the
  // caller must put into the host mode itself.
  attrs[{st.st_dev, st.st_ino}] = attr & keep;
}

// Resolves a DOS path to an open parent directory plus the entry in it. Success means only that
// the directories exist: the caller must still look at `dev`, `name_ok`, `exists` and `kind`.
// `open` and `write` select which planted errors may strike; with both false none do.
Status FileSystem::Impl::Locate(std::string_view path, bool allow_wild, Located& out,
                                char current_drive, bool open, bool write) {
  out = Located{};
  uint16_t e = fs::ParsePath(path, current_drive, cwd, allow_wild, out.path);
  char letter = out.path.drive;
  if (e != kOk) return Err(e, letter);
  // With an unusable name the canonical path is that of the directory, so an error planted on the
  // directory or above it still strikes.
  out.canon = fs::JoinDos(letter, out.path.dirs, out.path.name_ok ? out.path.name : "");
  // Before the drive is looked at: an unmapped A: can still be "not ready".
  if (open || write) {
    Status s = Strike(letter, out.canon, open, false, write);
    if (!s.ok()) return s;
  }
  auto d = drives.find(letter);
  if (d == drives.end()) return Err(kErrPathNotFound, letter);
  // Opening "." gives a new descriptor for the root. `out.parent` takes ownership of it, and the
  // drive's own root descriptor stays where it is.
  fs::Fd dir(::openat(d->second.root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return FromErrno(letter, true, false);
  // Walks down one directory at a time, each look-up relative to the descriptor of the one before.
  // LookupHost supplies the host's spelling of the DOS name, and that spelling is what gets
  // opened.
  for (const std::string& name : out.path.dirs) {
    fs::HostEntry he;
    if (!fs::LookupHost(dir.get(), name, he) || fs::KindOf(he.st) != Kind::kDir) {
      return Err(kErrPathNotFound, letter);
    }
    fs::Fd next = fs::OpenDirAt(dir.get(), he.host);
    if (!next.valid()) return Err(kErrPathNotFound, letter);
    // The host spellings are kept for HostPath, which rebuilds the host path, and for Rename,
    // which compares the two parents.
    out.host_dirs.push_back(he.host);
    dir = std::move(next);
  }
  out.parent = std::move(dir);
  // The root has no name, so `entry.host` stays empty and callers must test `path.name` before
  // using it.
  if (out.path.name.empty()) {  // the root itself
    out.exists = ::fstat(out.parent.get(), &out.entry.st) == 0;
    out.kind = Kind::kDir;
    return Err(kOk, letter);
  }
  if (!out.path.name_ok) return Err(kOk, letter);
  std::string_view base = fs::BaseName(out.path.name);
  // Devices come before host files, so a device name hides a host file of that name in every
  // directory. They come after the walk, so a missing directory is an error even for a device.
  for (const auto& dev : devices) {
    if (dev->name() == base) {
      out.dev = dev;
      return Err(kOk, letter);
    }
  }
  if (out.path.colon) {  // "NAME:" is only good for a device
    out.path.name_ok = false;
    return Err(kOk, letter);
  }
  // For a wildcard name `exists` stays false, since there is no single entry to look up.
  if (!out.path.wild) {
    out.exists = fs::LookupHost(out.parent.get(), out.path.name, out.entry);
    if (out.exists) out.kind = fs::KindOf(out.entry.st);
  }
  return Err(kOk, letter);
}

// Compares device and inode, so a file counts as open whichever name it was opened by. Character
// device entries are skipped because they stand for no host file.
bool FileSystem::Impl::IsOpen(const struct stat& st) const {
  for (const fs::OpenFile& o : sft) {
    if (o.refs > 0 && !o.dev && o.host_dev == st.st_dev && o.host_ino == st.st_ino) return true;
  }
  return false;
}

// The lowest free slot, or -1 when the table is full.
int FileSystem::Impl::FreeSlot() const {
  for (size_t i = 0; i < sft.size(); ++i) {
    if (sft[i].refs == 0) return static_cast<int>(i);
  }
  return -1;
}

// The shared end of FileSystem::Open and Create. `loc` must come from a successful Locate, and the
// caller must already have refused bad names and entries that are not plain files. `truncate` is
// also true for a new file and brings in the handling of `create_attr`.
Status FileSystem::Impl::Open(Located& loc, uint8_t mode, bool truncate, uint8_t create_attr,
                              uint16_t& slot_out) {
  char letter = loc.path.drive;
  // The hook may run other file calls (a resident program's INT 13h handler): take the
  // slot only after it.
  if (!loc.dev) Disk(letter, truncate || !loc.exists);
  int slot = FreeSlot();
  if (slot < 0) return Err(kErrTooManyOpenFiles, letter);
  fs::OpenFile f;
  f.mode = mode;
  f.drive = letter;
  f.canon = loc.canon;
  if (loc.dev) {
    f.dev = loc.dev;
  } else {
    uint8_t access = mode & 7;
    bool exists = loc.exists;
    if (exists) {
      bool ro = ReadOnly(loc.entry.st);
      // Checked here and not left to the host, which would let a privileged process write to the
      // file anyway.
      if (ro && (access != kAccessRead || truncate)) return Err(kErrAccessDenied, letter);
      // The new mode has to agree with every open of the same file, not just the first one found.
      for (const fs::OpenFile& o : sft) {
        if (o.refs == 0 || o.dev || o.host_dev != loc.entry.st.st_dev ||
            o.host_ino != loc.entry.st.st_ino) {
          continue;
        }
        fs::ShareAnswer a = fs::ShareCheck(o.mode, mode, ro);
        if (a == fs::ShareAnswer::kViolation) return Err(kErrSharingViolation, letter);
        if (a == fs::ShareAnswer::kDenied) return Err(kErrAccessDenied, letter);
      }
    }
    // O_NOFOLLOW makes the open fail if the name has become a link since the look-up. O_NONBLOCK
    // keeps it from hanging on a FIFO, which the S_ISREG test below then refuses.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    flags |= access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
    if (truncate) flags |= O_TRUNC;
    // If a file of this name has appeared since the look-up, O_EXCL makes the open fail instead of
    // emptying that file.
    if (!exists) flags |= O_CREAT | O_EXCL;
    // An existing file is opened by its host spelling; a new one gets the DOS name as it stands.
    const std::string& host = exists ? loc.entry.host : loc.path.name;
    uint64_t old_size = exists ? static_cast<uint64_t>(loc.entry.st.st_size) : 0;
    f.fd = fs::Fd(::openat(loc.parent.get(), host.c_str(), flags, 0666));
    if (!f.fd.valid()) return FromErrno(letter, false, truncate);
    // The counter moves when a directory entry is added, removed or renamed. Truncating an
    // existing file leaves it alone.
    if (!exists) ++generation;
    struct stat st;
    if (::fstat(f.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Err(kErrAccessDenied, letter);
    }
    f.host_dev = st.st_dev;
    f.host_ino = st.st_ino;
    if (truncate) {
      fs::Drive* d = drive(letter);
      // The bytes the truncated file held go back to the drive's free space. For a new file
      // `old_size` is 0.
      if (d != nullptr && d->free_bytes) *d->free_bytes += old_size;
      SetExtraAttr(st, create_attr | kAttrArchive);
      mode_t m = st.st_mode & 07777;
      // The mode changes only after the file is open, so a file created read-only can still be
      // written through this handle while later opens for writing are refused. For example 0644
      // becomes 0444.
      mode_t want = (create_attr & kAttrReadOnly) ? (m & ~0222) : (m | S_IWUSR);
      if (want != m) ::fchmod(f.fd.get(), want);
      f.created = true;
    }
  }
  // The slot is filled last, so an error return above leaves the table as it was.
  f.refs = 1;
  sft[slot] = std::move(f);
  slot_out = static_cast<uint16_t>(slot);
  return Err(kOk, letter);
}

// --- construction and drives

FileSystem::FileSystem(std::function<uint32_t()> now) : impl_(std::make_unique<Impl>()) {
  impl_->now = std::move(now);
  impl_->sft.resize(kDefaultFiles);
  // NUL starts as the only device and AddDevice inserts in front of it, so it stays last in the
  // list.
  impl_->devices.push_back(std::make_shared<NulDevice>());
}

// Defined here, where Impl is a complete type, which unique_ptr needs in order to delete it.
FileSystem::~FileSystem() = default;

void FileSystem::SetFilesLimit(uint16_t files) {
  // Limits outside 1 to 255 are ignored without an error.
  if (files == 0 || files > 255) return;
  for (size_t i = files; i < impl_->sft.size(); ++i) {
    // Open files are never cut off: with slot 12 in use, a limit of 10 changes nothing.
    if (impl_->sft[i].refs != 0) return;
  }
  impl_->sft.resize(files);
}

// The zone applies to host times as they are converted. Stamps in `dir_times` are already in DOS
// form and do not move with it.
void FileSystem::SetHostZone(int64_t seconds_east) { impl_->zone = seconds_east; }

// The hook may call back into the file system, so code that calls Disk must look up table slots
// again afterwards.
void FileSystem::SetDiskHook(std::function<void(char, bool)> hook) {
  impl_->disk_hook = std::move(hook);
}

uint16_t FileSystem::MapDrive(char letter, const std::filesystem::path& host_dir) {
  letter = UpperLetter(letter);
  if (!IsLetter(letter)) return kErrInvalidDrive;
  // Opened before the table is touched, so a bad directory leaves an earlier mapping of the letter
  // intact.
  fs::Fd root(::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return kErrPathNotFound;
  fs::Drive& d = impl_->drives[letter];
  // Mapping a letter again drops its old label and free space limit. Files already open keep their
  // own descriptors and are not affected.
  d = fs::Drive{};
  d.host = host_dir;
  d.root = std::move(root);
  impl_->cwd[letter - 'A'].clear();
  return kOk;
}

bool FileSystem::HasDrive(char letter) const {
  return impl_->drives.count(UpperLetter(letter)) != 0;
}

uint16_t FileSystem::SetCurrentDrive(char letter) {
  letter = UpperLetter(letter);
  if (!HasDrive(letter)) return kErrInvalidDrive;
  current_drive_ = letter;
  return kOk;
}

// Each directory is given with a leading backslash: "\A\B" for B inside A, and an empty string for
// the root or a letter outside A to Z.
std::string FileSystem::CurrentDir(char letter) const {
  letter = UpperLetter(letter);
  if (!IsLetter(letter)) return "";
  std::string s;
  for (const std::string& d : impl_->cwd[letter - 'A']) s += "\\" + d;
  return s;
}

Status FileSystem::ChDir(std::string_view path) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, true, false);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.dev || !loc.path.name_ok || !loc.exists || loc.kind != Kind::kDir) {
    return Err(kErrPathNotFound, letter);
  }
  std::vector<std::string> dirs = loc.path.dirs;
  if (!loc.path.name.empty()) dirs.push_back(loc.path.name);
  // The 2 taken off is for the drive letter and colon, which do not count towards the limit.
  if (fs::JoinDos(letter, dirs, "").size() - 2 > fs::kMaxCurrentDir) {
    return Err(kErrPathNotFound, letter);
  }
  // Only the DOS names are stored and no descriptor is held, so each relative path is walked again
  // from the root. The old directory stays in force until all the checks have passed.
  impl_->cwd[letter - 'A'] = std::move(dirs);
  return s;
}

Status FileSystem::MkDir(std::string_view path) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, false, true);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  // Something that already exists, be it a file, a directory, a device or the root, gives access
  // denied and not "file exists".
  if (loc.path.name.empty() || loc.dev || loc.exists) return Err(kErrAccessDenied, letter);
  if (!loc.path.name_ok || loc.path.wild || loc.canon.size() - 2 > fs::kMaxCurrentDir) {
    return Err(kErrPathNotFound, letter);
  }
  impl_->Disk(letter, true);
  if (::mkdirat(loc.parent.get(), loc.path.name.c_str(), 0777) != 0) {
    return FromErrno(letter, true, true);
  }
  ++impl_->generation;
  struct stat st;
  // Records the virtual clock as the directory's stamp, date in the high word and time in the low
  // word. If the stat fails the directory is still made, and DosTime falls back on the host's
  // time.
  if (::fstatat(loc.parent.get(), loc.path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    uint32_t now = impl_->Now();
    impl_->dir_times[{st.st_dev, st.st_ino}] = {static_cast<uint16_t>(now >> 16),
                                                 static_cast<uint16_t>(now)};
  }
  return s;
}

Status FileSystem::RmDir(std::string_view path) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, false, true);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.path.name.empty()) return Err(kErrAccessDenied, letter);
  if (loc.dev || !loc.exists || loc.kind != Kind::kDir) return Err(kErrPathNotFound, letter);
  std::vector<std::string> dirs = loc.path.dirs;
  dirs.push_back(loc.path.name);
  // Only the exact current directory of that drive needs this test. A parent of it is not empty,
  // so the host refuses to remove it.
  if (impl_->cwd[letter - 'A'] == dirs) return Err(kErrRemoveCurrentDir, letter);
  impl_->Disk(letter, true);
  if (::unlinkat(loc.parent.get(), loc.entry.host.c_str(), AT_REMOVEDIR) != 0) {
    return FromErrno(letter, true, true);
  }
  ++impl_->generation;
  // The host may give the inode number to a new entry, which would otherwise inherit the old
  // attributes and stamp.
  impl_->attrs.erase({loc.entry.st.st_dev, loc.entry.st.st_ino});
  impl_->dir_times.erase({loc.entry.st.st_dev, loc.entry.st.st_ino});
  return s;
}

// Works on the text alone: the drive must be mapped, but neither the directories nor the file need
// exist, and wildcards are allowed. A device comes out as its bare name, without drive or
// directory.
Status FileSystem::Canonical(std::string_view path, std::string& out) const {
  fs::DosPath p;
  uint16_t e = fs::ParsePath(path, current_drive_, impl_->cwd, true, p);
  if (e != kOk) return Err(e, p.drive);
  if (!HasDrive(p.drive) || !p.name_ok) return Err(kErrPathNotFound, p.drive);
  if (CharDevice* dev = FindDevice(p.name); dev != nullptr && !p.name.empty()) {
    out = dev->name();
  } else {
    out = fs::JoinDos(p.drive, p.dirs, p.name);
  }
  return Err(kOk, p.drive);
}

Status FileSystem::HostPath(std::string_view path, std::filesystem::path& out) const {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, false, false);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.dev) return Err(kErrAccessDenied, letter);
  if (!loc.path.name_ok || !loc.exists) return Err(kErrFileNotFound, letter);
  if (loc.kind == Kind::kOther) return Err(kErrAccessDenied, letter);
  // `at` cannot throw here, since Locate has just found the drive. The path is put together from
  // host spellings, which may differ from the DOS names.
  out = impl_->drives.at(letter).host;
  for (const std::string& h : loc.host_dirs) out /= h;
  if (!loc.path.name.empty()) out /= loc.entry.host;
  return s;
}

Status FileSystem::FreeSpace(char letter, uint16_t& sectors_per_cluster, uint16_t& free_clusters,
                             uint16_t& bytes_per_sector, uint16_t& total_clusters) const {
  letter = UpperLetter(letter);
  auto it = impl_->drives.find(letter);
  if (it == impl_->drives.end()) return Err(kErrInvalidDrive, letter);
  sectors_per_cluster = kSectorsPerCluster;
  bytes_per_sector = kBytesPerSector;
  total_clusters = kTotalClusters;
  // What a drive without a free space limit reports: 32768 clusters of 4 KB, or 128 MB.
  free_clusters = kDefaultFreeClusters;
  if (it->second.free_bytes) {
    // Rounds down to whole clusters, so 10000 bytes free give 2. The cap comes before the cast, as
    // 65536 clusters would otherwise turn into 0.
    uint64_t c = *it->second.free_bytes / kClusterBytes;
    free_clusters = static_cast<uint16_t>(c > kTotalClusters ? kTotalClusters : c);
  }
  return Err(kOk, letter);
}

// An empty optional removes the limit, and writes are then no longer held to a simulated room. An
// unmapped letter is ignored.
void FileSystem::SetFreeBytes(char letter, std::optional<uint64_t> bytes) {
  if (fs::Drive* d = impl_->drive(UpperLetter(letter))) d->free_bytes = bytes;
}

void FileSystem::SetVolumeLabel(char letter, std::string_view label) {
  if (fs::Drive* d = impl_->drive(UpperLetter(letter))) {
    d->label.clear();
    // A DOS volume label holds 11 characters; anything longer is cut.
    for (char c : label.substr(0, 11)) d->label.push_back(UpperLetter(c));
  }
}

// --- files

Status FileSystem::Open(std::string_view path, uint8_t mode, uint16_t& sft) {
  // The access code sits in bits 0-2 and the sharing mode in bits 4-6. Mode 0x42 passes with
  // access 2 and sharing 4, while 0x03 fails on access and 0x50 on sharing.
  if ((mode & 7) > kAccessReadWrite || ((mode >> 4) & 7) > 4) {
    return Err(kErrInvalidAccess, current_drive_);
  }
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, true, false);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.dev) return impl_->Open(loc, mode, false, 0, sft);
  if (path.empty()) return Err(kErrFileNotFound, letter);
  if (uint16_t e = EntryError(loc)) return Err(e, letter);
  if (loc.kind != Kind::kFile) return Err(kErrAccessDenied, letter);
  return impl_->Open(loc, mode, false, 0, sft);
}

Status FileSystem::Create(std::string_view path, uint8_t attr, bool must_not_exist,
                          uint16_t& sft) {
  Located loc;
  // Creating counts as both an open and a write, so an error planted for either one strikes.
  Status s = impl_->Locate(path, false, loc, current_drive_, true, true);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (attr & (kAttrVolume | kAttrDirectory)) return Err(kErrAccessDenied, letter);
  // Creating a device name just opens the device. The attribute and `must_not_exist` play no part.
  if (loc.dev) return impl_->Open(loc, kAccessReadWrite, false, 0, sft);
  if (!loc.path.name_ok || loc.path.trailing_sep || loc.path.name.empty()) {
    return Err(kErrPathNotFound, letter);
  }
  if (loc.exists) {
    if (must_not_exist) return Err(kErrFileExists, letter);
    if (loc.kind != Kind::kFile) return Err(kErrAccessDenied, letter);
  }
  return impl_->Open(loc, kAccessReadWrite, true, attr, sft);
}

Status FileSystem::CreateUnique(std::string_view dir, uint8_t attr, std::string& name,
                                uint16_t& sft) {
  Located loc;
  // No planted error is looked for here; Create does that for the full name of each attempt.
  Status s = impl_->Locate(dir, false, loc, current_drive_, false, false);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.dev || !loc.path.name_ok || !loc.exists || loc.kind != Kind::kDir) {
    return Err(kErrPathNotFound, letter);
  }
  std::string base = loc.canon;
  // The root's canonical path already ends in a backslash, so one is added only where it is
  // missing.
  if (base.back() != '\\') base += "\\";
  // Names from the virtual clock, so that a run gives the same names each time.
  uint32_t seed = impl_->Now();
  for (uint32_t i = 0; i < 4096; ++i) {
    char buf[9];
    // The name is eight hex digits: a clock value of 0x5A210800 gives 5A210800, then 5A210801 if
    // that is taken.
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(seed + i));
    s = Create(base + buf, attr, true, sft);
    // Only a name already in use leads to another try. Any other error goes straight back to the
    // caller, with `name` untouched.
    if (s.error != kErrFileExists) {
      if (s.ok()) name = buf;
      return s;
    }
  }
  return Err(kErrAccessDenied, letter);
}

namespace {

// Null for a slot that is closed or out of range. The pointer goes into the table's vector, so it
// must not be kept across anything that can close the slot or resize the table.
fs::OpenFile* Entry(std::vector<fs::OpenFile>& sft, uint16_t i) {
  return i < sft.size() && sft[i].refs > 0 ? &sft[i] : nullptr;
}

}  // namespace

Status FileSystem::Impl::BeginTransfer(uint16_t slot, bool writing, fs::OpenFile*& f) {
  f = Entry(sft, slot);
  if (f == nullptr) return Err(kErrInvalidHandle, 'C');
  // Reading is refused on a write-only handle and writing on a read-only one; a read-write handle
  // passes both ways.
  if ((f->mode & 7) == (writing ? kAccessRead : kAccessWrite)) {
    return Err(kErrAccessDenied, f->drive);
  }
  return Err(kOk, f->drive);
}

// Runs the planted error check and the disk hook for one transfer. It is for disk files only, so
// device entries must be handled before it. `f` is replaced through the reference, and on an
// invalid handle it comes back null.
Status FileSystem::Impl::DiskTransfer(uint16_t slot, bool writing, fs::OpenFile*& f) {
  // Copied out first, because `f` may no longer be valid once the hook has run.
  char letter = f->drive;
  Status s = Strike(letter, f->canon, false, !writing, writing);
  if (!s.ok()) return s;
  Disk(letter, writing);
  f = Entry(sft, slot);  // the hook may have run other file calls
  return f == nullptr ? Err(kErrInvalidHandle, letter) : s;
}

Status FileSystem::Close(uint16_t sft) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  // A handle shared through AddRef stays open until its last reference goes, and only then is the
  // file stamped.
  if (--f->refs > 0) return Err(kOk, f->drive);
  char letter = f->drive;
  if (!f->dev && f->Dated()) {
    uint32_t now = impl_->Now();
    // A time given through SetTime takes precedence over the virtual clock. The stamp must be set
    // before the entry is reset, as that gives up the descriptor.
    uint16_t date = f->time_set ? f->date : static_cast<uint16_t>(now >> 16);
    uint16_t time = f->time_set ? f->time : static_cast<uint16_t>(now);
    Stamp(f->fd.get(), date, time, impl_->zone);
  }
  *f = fs::OpenFile{};
  return Err(kOk, letter);
}

Status FileSystem::AddRef(uint16_t sft) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  ++f->refs;
  return Err(kOk, f->drive);
}

Status FileSystem::Read(uint16_t sft, std::span<uint8_t> buf, uint16_t& done) {
  done = 0;
  fs::OpenFile* f = nullptr;
  Status s = impl_->BeginTransfer(sft, false, f);
  if (!s.ok() || f == nullptr) return s;
  // DOS counts a transfer in 16 bits, so at most 65535 bytes move in one call.
  if (buf.size() > 0xFFFF) buf = buf.first(0xFFFF);
  if (f->dev) return f->dev->Read(buf, done);
  s = impl_->DiskTransfer(sft, false, f);
  if (!s.ok()) return s;
  size_t got = 0;
  while (got < buf.size()) {
    // Reads at the table's own position and not at the host descriptor's, so `pos` is the only
    // position there is. A short host read just goes round again for the rest.
    ssize_t n = ::pread(f->fd.get(), buf.data() + got, buf.size() - got,
                        static_cast<off_t>(f->pos) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An error after some bytes have arrived gives a short count with success. Only an error
      // before the first byte is reported.
      if (got == 0) return FromErrno(f->drive, false, false);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  done = static_cast<uint16_t>(got);
  f->pos += done;
  return s;
}

Status FileSystem::Write(uint16_t sft, std::span<const uint8_t> buf, uint16_t& done) {
  // A sector size of 0 makes the whole buffer one transfer with one check.
  return WriteSectors(sft, buf, 0, done);
}

Status FileSystem::WriteSectors(uint16_t sft, std::span<const uint8_t> buf, uint16_t sector,
                                uint16_t& done) {
  done = 0;
  fs::OpenFile* f = nullptr;
  Status s = impl_->BeginTransfer(sft, true, f);
  if (!s.ok() || f == nullptr) return s;
  if (buf.size() > 0xFFFF) buf = buf.first(0xFFFF);
  if (f->dev) return f->dev->Write(buf, done);
  s = impl_->DiskTransfer(sft, true, f);
  if (!s.ok()) return s;
  fs::Drive* d = impl_->drive(f->drive);
  // Null when the drive has no limit, which switches off the free space accounting below.
  std::optional<uint64_t>* free = d != nullptr && d->free_bytes ? &d->free_bytes : nullptr;
  const uint64_t pos = f->pos;
  if (buf.empty()) {  // truncate or extend to the position
    const uint64_t size = FileSize(f->fd.get());
    const uint64_t room = free ? size + **free : UINT64_MAX;
    // Extending stops where the room does: with size 1000, 500 bytes free and position 2000, the
    // file grows to 1500. Shrinking is never limited.
    uint64_t target = pos > size ? std::min(pos, room) : pos;
    if (::ftruncate(f->fd.get(), static_cast<off_t>(target)) != 0) {
      return FromErrno(f->drive, false, true);
    }
    // Since `target` is at most size plus free, this cannot go below zero. In the example above it
    // leaves 500 + 1000 - 1500 = 0.
    if (free) **free = **free + size - target;
    f->written = true;
    return s;
  }
  // What the disk has room for beyond the current end; only a drive of limited room needs
  // the file's size. Writing moves size and free space alike, so the room stays.
  const uint64_t size = free ? FileSize(f->fd.get()) : 0;
  const uint64_t room = free ? size + **free : UINT64_MAX;
  // The position is a 32-bit value, so a file is not written past 4 GB - 1 even on a drive without
  // a limit.
  const uint64_t limit = std::min<uint64_t>(room, 0xFFFFFFFFull);
  // Each further sector has the checks and the disk activity of a transfer of its own, up to
  // the one the disk has no room for; a sector that fails its check is not written.
  const size_t step = sector == 0 ? buf.size() : sector;
  // The first sector was already checked by the DiskTransfer above, so the loop runs only for
  // those after it. For 1300 bytes in sectors of 512, `ready` goes 512, 1024, 1300, which makes
  // three checks in all.
  size_t ready = std::min(step, buf.size());
  Status result = s;
  while (ready < buf.size() && pos + ready <= limit) {
    Status t = impl_->DiskTransfer(sft, true, f);
    if (!t.ok()) {
      result = t;  // once the sectors before it are written
      break;
    }
    ready += std::min(step, buf.size() - ready);
  }
  // Clips the write to the room left: at position 4000 with a limit of 4096, a sector of 512 bytes
  // is cut to 96.
  const uint64_t want = std::min<uint64_t>(ready, limit > pos ? limit - pos : 0);
  size_t put = 0;
  bool failed = false;
  while (put < want) {
    ssize_t n = ::pwrite(f->fd.get(), buf.data() + put, want - put,
                         static_cast<off_t>(pos + put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Inside a sector a short count, as DOS gives; at a sector's start that sector's error.
      if (errno == ENOSPC || errno == EFBIG || put % step != 0) break;
      // With nothing written the call fails outright, and the position and the written flag stay
      // as they were.
      if (put == 0) return FromErrno(f->drive, false, true);
      result = FromErrno(f->drive, false, true);
      failed = true;
      break;
    }
    if (n == 0) break;
    put += static_cast<size_t>(n);
  }
  if (free && pos + put > size) **free -= pos + put - size;
  done = static_cast<uint16_t>(put);
  f->pos = static_cast<uint32_t>(pos + put);
  f->written = true;
  // If the host stopped short of the checked sectors, a refused later sector was never reached, so
  // its error is dropped and the short count counts as success. Otherwise `result` is returned,
  // with `done` covering the sectors before the error.
  return put < ready && !failed ? s : result;
}

Status FileSystem::Seek(uint16_t sft, uint8_t method, int32_t offset, uint32_t& position) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  if (method > 2) return Err(kErrInvalidFunction, f->drive);
  if (f->dev) {
    // A device has no position; a seek on it succeeds and answers 0.
    position = 0;
    return Err(kOk, f->drive);
  }
  // Method 0 counts from the start, 1 from the current position and 2 from the end: with size 100,
  // an offset of -10 gives 90. Nothing is done on the host, so a position past the end is allowed
  // and the file does not grow until something is written.
  uint32_t base = method == 0 ? 0 : method == 1 ? f->pos
                                                : static_cast<uint32_t>(FileSize(f->fd.get()));
  // The position is a 32-bit value that wraps, as on DOS.
  f->pos = base + static_cast<uint32_t>(offset);
  position = f->pos;
  return Err(kOk, f->drive);
}

Status FileSystem::GetTime(uint16_t sft, uint16_t& time, uint16_t& date) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  uint32_t now = impl_->Now();
  // The order is the one Close uses: a time set by hand, then the clock for a file changed through
  // this handle. Only an untouched file shows the time stored on the host.
  if (f->time_set) {
    time = f->time;
    date = f->date;
  } else if (f->dev || f->written || f->created) {
    time = static_cast<uint16_t>(now);
    date = static_cast<uint16_t>(now >> 16);
  } else {
    struct stat st;
    if (::fstat(f->fd.get(), &st) != 0) return FromErrno(f->drive, false, false);
    fs::UnixToDos(st.st_mtime + impl_->zone, date, time);
  }
  return Err(kOk, f->drive);
}

Status FileSystem::SetTime(uint16_t sft, uint16_t time, uint16_t date) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  // The time is only noted here and put on the host file by Commit or Close, because a write in
  // between would change the host's time again. On a device the call succeeds without effect.
  if (!f->dev) {
    f->time_set = true;
    f->time = time;
    f->date = date;
  }
  return Err(kOk, f->drive);
}

Status FileSystem::Commit(uint16_t sft) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  // Writes go to the host at once and nothing is buffered here, so only the stamp is left to bring
  // up to date.
  if (!f->dev && f->Dated()) {
    uint32_t now = impl_->Now();
    Stamp(f->fd.get(), f->time_set ? f->date : static_cast<uint16_t>(now >> 16),
          f->time_set ? f->time : static_cast<uint16_t>(now), impl_->zone);
    f->written = f->created = false;
  }
  return Err(kOk, f->drive);
}

Status FileSystem::DeviceInfo(uint16_t sft, uint16_t& info) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  if (f == nullptr) return Err(kErrInvalidHandle, current_drive_);
  if (f->dev) {
    // The device bit is forced on, so that a device which leaves it out is not taken for a file.
    info = f->dev->Info() | kDevIsDevice;
  } else {
    // Bits 0-5 the drive (0 = A:), bit 6 "not written since opened".
    info = static_cast<uint16_t>((f->drive - 'A') & 0x3F);
    // A file on C: that has not been written gives 2 | 0x40 = 0x42.
    if (!f->written) info |= 0x40;
  }
  return Err(kOk, f->drive);
}

CharDevice* FileSystem::Device(uint16_t sft) {
  fs::OpenFile* f = Entry(impl_->sft, sft);
  // Null both for a closed slot and for a disk file. The caller does not own the pointer.
  return f == nullptr ? nullptr : f->dev.get();
}

uint8_t FileSystem::OpenMode(uint16_t sft) const {
  // A closed slot answers 0, which is also a valid mode, so this cannot be used to tell whether a
  // slot is open.
  return sft < impl_->sft.size() && impl_->sft[sft].refs > 0 ? impl_->sft[sft].mode : 0;
}

// --- directory entries

Status FileSystem::Delete(std::string_view path) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, false, true);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.dev) return Err(kErrAccessDenied, letter);
  if (uint16_t e = EntryError(loc)) return Err(e, letter);
  // The host would unlink an open or read-only file without complaint, so DOS's refusal has to be
  // made here.
  if (loc.kind != Kind::kFile || ReadOnly(loc.entry.st) || impl_->IsOpen(loc.entry.st)) {
    return Err(kErrAccessDenied, letter);
  }
  impl_->Disk(letter, true);
  if (::unlinkat(loc.parent.get(), loc.entry.host.c_str(), 0) != 0) {
    return FromErrno(letter, false, true);
  }
  ++impl_->generation;
  // A new file may get the same inode number and must not take over these attributes.
  impl_->attrs.erase({loc.entry.st.st_dev, loc.entry.st.st_ino});
  if (fs::Drive* d = impl_->drive(letter); d != nullptr && d->free_bytes) {
    *d->free_bytes += static_cast<uint64_t>(loc.entry.st.st_size);
  }
  return s;
}

Status FileSystem::Rename(std::string_view from, std::string_view to) {
  fs::DosPath source, target;
  // Compares the drives on the text alone, so that a rename across drives is reported before the
  // disk or a planted error comes into play. If either path does not parse, Locate below gives the
  // error.
  if (fs::ParsePath(from, current_drive_, impl_->cwd, false, source) == kOk &&
      fs::ParsePath(to, current_drive_, impl_->cwd, false, target) == kOk &&
      target.drive != source.drive) {
    return Err(kErrNotSameDevice, source.drive);
  }
  Located a, b;
  Status s = impl_->Locate(from, false, a, current_drive_, false, true);
  if (!s.ok()) return s;
  char letter = a.path.drive;
  if (a.dev) return Err(kErrAccessDenied, letter);
  if (uint16_t e = EntryError(a)) return Err(e, letter);
  if (impl_->IsOpen(a.entry.st)) return Err(kErrAccessDenied, letter);
  // Neither `open` nor `write` is set, so only errors planted on the source can strike a rename.
  s = impl_->Locate(to, false, b, current_drive_, false, false);
  if (!s.ok()) return s;
  if (b.dev) return Err(kErrAccessDenied, letter);
  if (!b.path.name_ok || b.path.trailing_sep || b.path.name.empty()) {
    return Err(kErrPathNotFound, letter);
  }
  // This also refuses renaming an entry to the name it already has.
  if (b.exists) return Err(kErrAccessDenied, letter);
  // A directory may change its name, not its place.
  if (a.kind == Kind::kDir && a.host_dirs != b.host_dirs) return Err(kErrAccessDenied, letter);
  impl_->Disk(letter, true);
  // RENAME_NOREPLACE makes the host refuse if the target has appeared since the check. The inode
  // stays the same, so the attributes need no moving.
  if (::renameat2(a.parent.get(), a.entry.host.c_str(), b.parent.get(), b.path.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return FromErrno(letter, false, true);
  }
  ++impl_->generation;
  return s;
}

Status FileSystem::GetAttr(std::string_view path, uint8_t& attr) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, true, false);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (loc.dev) {
    attr = 0;
    return s;
  }
  // The root directory has no entry of its own, so asking for its attributes gives path not found.
  if (uint16_t e = EntryError(loc)) return Err(e, letter);
  attr = impl_->AttrOf(loc.entry.st);
  return s;
}

Status FileSystem::SetAttr(std::string_view path, uint8_t attr) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, false, true);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  // The directory and volume bits cannot be set, and passing the directory bit is refused even
  // when the path is a directory.
  if (attr & ~(kAttrReadOnly | kExtraAttrs)) return Err(kErrAccessDenied, letter);
  if (loc.dev) return Err(kErrAccessDenied, letter);
  if (uint16_t e = EntryError(loc)) return Err(e, letter);
  impl_->Disk(letter, true);
  // A directory skips the host mode; its read-only bit is stored by SetExtraAttr below.
  if (loc.kind == Kind::kFile) {
    mode_t m = loc.entry.st.st_mode & 07777;
    // Setting read-only clears all the write bits, while clearing it gives back only the owner's:
    // 0666 becomes 0444 and then 0644.
    mode_t want = (attr & kAttrReadOnly) ? (m & ~0222) : (m | S_IWUSR);
    if (want != m) {
      // Through a descriptor opened without following links: the name cannot be swapped
      // for a link between the look-up and the change.
      fs::Fd fd(::openat(loc.parent.get(), loc.entry.host.c_str(),
                         O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (!fd.valid()) return FromErrno(letter, false, true);
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Err(kErrAccessDenied, letter);
      }
      // fchmod does not accept an O_PATH descriptor, so the change goes through its entry under
      // /proc.
      std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
      int r = ::chmod(proc.c_str(), want);
      if (r != 0 && errno == ENOENT) {  // no /proc: by name, as checked just now
        r = ::fchmodat(loc.parent.get(), loc.entry.host.c_str(), want, 0);
      }
      if (r != 0) return FromErrno(letter, false, true);
    }
  }
  // Comes last, so a failed change of the host mode leaves the stored attributes as they were.
  impl_->SetExtraAttr(loc.entry.st, attr);
  return s;
}

// --- devices

void FileSystem::AddDevice(std::shared_ptr<CharDevice> dev) {
  // Inserted in front, so a new device takes precedence over an older one of the same name, NUL
  // included.
  if (dev) impl_->devices.insert(impl_->devices.begin(), std::move(dev));
}

CharDevice* FileSystem::FindDevice(std::string_view name) const {
  // Drops the directory part, or else a drive prefix: "C:\TMP\nul.txt" and "A:NUL" both come down
  // to NUL. Unlike Locate, this does not check that the directory exists.
  if (size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  } else if (name.size() >= 2 && name[1] == ':') {
    name.remove_prefix(2);
  }
  std::string n;
  for (char c : name) {
    // An extension or a closing colon does not count towards the name.
    if (c == '.' || c == ':') break;
    n.push_back(UpperLetter(c));
  }
  if (n.empty()) return nullptr;
  for (const auto& dev : impl_->devices) {
    if (dev->name() == n) return dev.get();
  }
  return nullptr;
}

// --- tests

void FileSystem::InjectMediaError(std::string_view dos_path, const MediaError& e) {
  std::string key;
  if (dos_path.empty()) {
    // The braces build a two-character string such as "C:", the form Strike takes for the whole
    // drive. An empty path means the current drive.
    key = {current_drive_, ':'};
  } else if (dos_path.size() <= 3 && dos_path.size() >= 2 && dos_path[1] == ':' &&
             (dos_path.size() == 2 || dos_path[2] == '\\' || dos_path[2] == '/')) {
    // "a:", "a:\" and "a:/" all become "A:", so an error on the root covers the whole drive.
    key = {UpperLetter(dos_path[0]), ':'};
  } else {
    fs::DosPath p;
    if (fs::ParsePath(dos_path, current_drive_, impl_->cwd, false, p) != kOk) return;
    // The same canonical form that Locate builds, so Strike can compare the two directly. A path
    // that does not parse plants nothing.
    key = fs::JoinDos(p.drive, p.dirs, p.name);
  }
  impl_->planted.push_back({key, e});
}

void FileSystem::ClearMediaErrors() { impl_->planted.clear(); }

void FileSystem::ClearDriveMediaError(char letter) {
  std::string key = {UpperLetter(letter), ':'};
  // Removes only errors planted on the whole drive; those on single paths of the same drive stay.
  std::erase_if(impl_->planted, [&](const fs::PlantedError& e) { return e.path == key; });
}

}  // namespace platform::dos
