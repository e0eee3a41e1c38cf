// The host side of the DOS file system: directories walked by descriptor so that nothing
// planted in a drive folder (a link, an absolute path) can lead outside it, errno mapping
// and DOS time stamps.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/fs_internal.h"

namespace platform::dos::fs {

// Wraps host descriptors so they close themselves, and turns DOS names, errors and time stamps
// into host ones and back. Name lookup and listing share one scan, which skips host names that
// have no DOS form, and they must agree on which host file stands for a DOS name. Paths are opened
// one component at a time with OpenDirAt. The time stamp functions work through day counts since
// 1970 and apply no time zone.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor does not close the descriptor a second time.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Callers stat without following links, so a link lands in kOther and find next skips it.
Kind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  return Kind::kOther;
}

namespace {

// Calls `fn(host_name, dos_name)` for each entry of `dir` with a valid DOS name.
template <typename Fn>
void ForEachHost(int dir, Fn fn) {
  // Opened anew because closedir closes the descriptor it was given, and a dup would share its
  // read position with the caller's. On failure the scan yields no entries and reports nothing.
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return;
  }
  std::string dos;
  while (struct dirent* e = ::readdir(d)) {
    if (HostToDos(e->d_name, dos)) fn(std::string(e->d_name), dos);
  }
  ::closedir(d);
}

}  // namespace

bool LookupHost(int dir, std::string_view dos, HostEntry& out) {
  out.dos = std::string(dos);
  // The exact spelling wins and saves a scan of the directory.
  if (::fstatat(dir, out.dos.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0) {
    out.host = out.dos;
    return true;
  }
  std::string best;
  ForEachHost(dir, [&](const std::string& host, const std::string& name) {
    // readdir order is arbitrary, so the smallest host name in byte order is taken: of "a.txt" and
    // "A.txt", the latter.
    if (name == dos && (best.empty() || host < best)) best = host;
  });
  if (best.empty() || ::fstatat(dir, best.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  out.host = best;
  return true;
}

std::vector<HostEntry> ListHost(int dir) {
  std::vector<HostEntry> all;
  ForEachHost(dir, [&](const std::string& host, const std::string& name) {
    HostEntry e;
    e.host = host;
    e.dos = name;
    all.push_back(std::move(e));
  });
  // RefreshSlots searches the result by halves and needs the DOS order. The host order within one
  // DOS name puts LookupHost's choice first, unless an exact spelling replaces it below.
  std::sort(all.begin(), all.end(), [](const HostEntry& a, const HostEntry& b) {
    return a.dos != b.dos ? a.dos < b.dos : a.host < b.host;
  });
  // Two host names for one DOS name ("a.txt", "A.TXT"): DOS sees the one lookup finds.
  std::vector<HostEntry> seen;
  for (HostEntry& e : all) {
    if (!seen.empty() && seen.back().dos == e.dos) {
      if (e.host == e.dos) seen.back() = std::move(e);
      continue;
    }
    seen.push_back(std::move(e));
  }
  return seen;
}

// O_NOFOLLOW guards just the last component, so host must be a single name. Failure gives an
// invalid Fd.
Fd OpenDirAt(int dir, const std::string& host) {
  return Fd(::openat(dir, host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

uint16_t ErrnoToDos(int err, bool dir_context, bool writing) {
  switch (err) {
    case ENOENT: return dir_context ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: return kErrPathNotFound;
    case EMFILE: case ENFILE: return kErrTooManyOpenFiles;
    case EACCES: case EPERM: case ELOOP: case EISDIR: case EEXIST: case ENOTEMPTY:
    case EBUSY: case ETXTBSY: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNoMemory;
    case EROFS: return kErrWriteProtect;
    case EIO: return writing ? kErrWriteFault : kErrReadFault;
    case EXDEV: return kErrNotSameDevice;
    default: return kErrGeneralFailure;
  }
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: 1980-01-01 becomes month 10 of
  // 1979 and yields day 3652.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

int64_t DosToUnix(uint16_t date, uint16_t time) {
  unsigned year = 1980 + (date >> 9);
  // Fields can hold values no date has, so a zero month or day becomes 1; date 0 reads as
  // 1980-01-01.
  unsigned month = std::clamp<unsigned>((date >> 5) & 15, 1, 12);
  unsigned day = std::max<unsigned>(date & 31, 1);
  int64_t secs = int64_t{std::min(time >> 11, 23)} * 3600 +
                 int64_t{std::min((time >> 5) & 63, 59)} * 60 +
                 int64_t{std::min((time & 31) * 2, 58)};
  return DaysFromCivil(year, month, day) * 86400 + secs;
}

void UnixToDos(int64_t t, uint16_t& date, uint16_t& time) {
  const int64_t kFirst = DaysFromCivil(1980, 1, 1) * 86400;
  const int64_t kLast = DaysFromCivil(2107, 12, 31) * 86400 + 86399;
  // Keeps the year offset within its 7 bits (0 to 127) and t positive, so the division and
  // remainder below are sound.
  t = std::clamp(t, kFirst, kLast);
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  date = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
  // Seconds are stored halved, so an odd one is lost: 59 is stored as 29 and reads back as 58.
  time = static_cast<uint16_t>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) |
                               ((secs % 60) / 2));
}

}  // namespace platform::dos::fs
