// Whole files for the host side: the launcher installs its files and the overlay call checks
// an overlay's bytes through these, by the same walk as DOS's own calls, so that a link
// planted in a drive folder is never followed and nothing is written outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/dos/fs_internal.h"

namespace platform::dos {

using fs::Kind;
using fs::Located;

namespace {

Status Err(uint16_t e, char drive) { return fs::MakeStatus(e, drive); }

// A name no DOS call can see or make (it starts with a dot), unique in this process.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  // The process id keeps apart processes that share a folder, and the counter keeps apart calls
  // within one process.
  return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool Refuse(const std::string& host, std::string* in_the_way) {
  if (in_the_way) *in_the_way = host;
  return false;
}

}  // namespace

std::string FileSystem::Impl::HostOf(const Located& loc) const {
  std::filesystem::path out = drives.at(loc.path.drive).host;
  for (const std::string& h : loc.host_dirs) out /= h;
  // An existing entry keeps its host spelling, such as "ascii.ovl" for ASCII.OVL; a missing one is
  // given by its DOS name.
  if (!loc.path.name.empty()) out /= loc.exists ? loc.entry.host : loc.path.name;
  return out.string();
}

void FileSystem::Impl::NameInTheWay(std::string_view path, char current_drive, std::string* out) {
  fs::DosPath p;
  if (!out || fs::ParsePath(path, current_drive, cwd, false, p) != kOk) return;
  std::vector<std::string> dirs;
  for (const std::string& d : p.dirs) {
    dirs.push_back(d);
    Located loc;
    // Each prefix is located as a path of its own, so that the directory in question is the final
    // component and `loc` describes it. The path's own final name is not looked at.
    if (!Locate(fs::JoinDos(p.drive, dirs, ""), false, loc, current_drive, false, false).ok())
      return;
    if (loc.exists && loc.kind != Kind::kDir) {
      *out = HostOf(loc);
      return;
    }
    // Nothing can lie below a missing directory, so the walk ends and `out` stays as it was.
    if (!loc.exists) return;
  }
}

// Goes down from the root and makes each directory that is missing. Repeating a call is harmless,
// but a failure part-way leaves the directories made so far.
Status FileSystem::MakeDirs(std::string_view path, std::string* in_the_way) {
  fs::DosPath p;
  if (uint16_t e = fs::ParsePath(path, current_drive_, impl_->cwd, false, p)) {
    return Err(e, p.drive);
  }
  if (!p.name_ok || p.wild) return Err(kErrPathNotFound, p.drive);
  std::vector<std::string> dirs = p.dirs;
  // For a root the name is empty, the loop has nothing to do and the call succeeds.
  if (!p.name.empty()) dirs.push_back(p.name);
  std::vector<std::string> upto;
  for (const std::string& d : dirs) {
    upto.push_back(d);
    std::string dos = fs::JoinDos(p.drive, upto, "");
    Located loc;
    Status s = impl_->Locate(dos, false, loc, current_drive_, false, true);
    if (!s.ok()) return s;
    if (loc.exists && loc.kind == Kind::kDir) continue;
    // A device name blocks a directory even when no host entry has that name.
    if (loc.exists || loc.dev) {
      Refuse(impl_->HostOf(loc), in_the_way);
      return Err(kErrAccessDenied, p.drive);
    }
    if (s = MkDir(dos); !s.ok()) return s;
  }
  return Err(kOk, p.drive);
}

// The bytes go to a temporary file in the target's own directory, which is then renamed over the
// target. Until that rename the old file is untouched, so any earlier failure leaves it whole.
Status FileSystem::WriteWholeFile(std::string_view path, std::span<const uint8_t> bytes,
                                  std::string* in_the_way) {
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, false, true);
  if (s.error == kErrPathNotFound) impl_->NameInTheWay(path, current_drive_, in_the_way);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (!loc.path.name_ok || loc.path.wild || loc.path.name.empty()) {
    return Err(kErrPathNotFound, letter);
  }
  if (loc.dev || (loc.exists && loc.kind != Kind::kFile)) {
    Refuse(impl_->HostOf(loc), in_the_way);
    return Err(kErrAccessDenied, letter);
  }
  // Renaming over a file needs no write permission on the file itself, so read-only and open files
  // have to be refused here.
  if (loc.exists && ((loc.entry.st.st_mode & S_IWUSR) == 0 || impl_->IsOpen(loc.entry.st))) {
    return Err(kErrAccessDenied, letter);
  }
  fs::Drive* d = impl_->drive(letter);
  uint64_t old_size = loc.exists ? static_cast<uint64_t>(loc.entry.st.st_size) : 0;
  // The old file's space counts as free: with 100 bytes free and an old file of 14, 110 bytes fit
  // and 200 do not.
  if (d->free_bytes && bytes.size() > *d->free_bytes + old_size) return Err(kErrDiskFull, letter);

  std::string temp;
  fs::Fd fd;
  // O_EXCL makes a taken name fail with EEXIST, the one error that leads to another name, up to 16
  // in all.
  for (int tries = 0; tries < 16 && !fd.valid(); ++tries) {
    temp = TemporaryName(loc.path.name);
    fd = fs::Fd(::openat(loc.parent.get(), temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return Err(fs::ErrnoToDos(errno, false, true), letter);
  }
  if (!fd.valid()) return Err(kErrAccessDenied, letter);
  // Takes the error by value, since unlinkat may change errno before it is mapped.
  auto fail = [&](int err) {
    ::unlinkat(loc.parent.get(), temp.c_str(), 0);
    return Err(err == ENOSPC || err == EFBIG || err == EDQUOT ? kErrDiskFull
                                                              : fs::ErrnoToDos(err, false, true),
               letter);
  };
  for (size_t put = 0; put < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a full disk; otherwise the loop could go on forever.
    if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
    put += static_cast<size_t>(n);
  }
  // Some file systems only report a full disk at close.
  if (::close(fd.release()) != 0) return fail(errno);
  // Writing LZR.OVL over "lzr.ovl" keeps the lower-case name, so a case-sensitive host does not
  // end up with both.
  const std::string& target = loc.exists ? loc.entry.host : loc.path.name;
  if (::renameat(loc.parent.get(), temp.c_str(), loc.parent.get(), target.c_str()) != 0) {
    return fail(errno);
  }
  // Tells searches that a directory changed, so their slots are read again.
  ++impl_->generation;
  // Adding before subtracting keeps the unsigned count from wrapping, as the check above ensures:
  // 100 + 14 - 110 leaves 4.
  if (d->free_bytes) *d->free_bytes = *d->free_bytes + old_size - bytes.size();
  return Err(kOk, letter);
}

// `bytes` is meaningful only when the status is ok; a read fault leaves it at full size, partly
// filled.
Status FileSystem::ReadWholeFile(std::string_view path, std::string& bytes,
                                 std::string* in_the_way) {
  bytes.clear();
  Located loc;
  Status s = impl_->Locate(path, false, loc, current_drive_, true, false);
  if (s.error == kErrPathNotFound) impl_->NameInTheWay(path, current_drive_, in_the_way);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  if (!loc.path.name_ok || loc.path.wild || loc.path.name.empty() || !loc.exists) {
    return Err(loc.dev ? kErrAccessDenied : kErrFileNotFound, letter);
  }
  if (loc.dev || loc.kind != Kind::kFile) {
    Refuse(impl_->HostOf(loc), in_the_way);
    return Err(kErrAccessDenied, letter);
  }
  // The entry may have changed since Locate. O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the
  // open from waiting on a FIFO, which the fstat check then turns away.
  fs::Fd fd(::openat(loc.parent.get(), loc.entry.host.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd.valid()) return Err(fs::ErrnoToDos(errno, false, false), letter);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Err(kErrAccessDenied, letter);
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(kErrReadFault, letter);
    // The file became shorter after fstat; the final resize cuts `bytes` to what was read. Growth
    // after fstat is not picked up.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return Err(kOk, letter);
}

}  // namespace platform::dos
