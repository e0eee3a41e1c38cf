// Internals of the DOS file system stand-in, shared by its source files: DOS name and path
// syntax, the host side (walking directories by descriptor without following links, errno
// mapping, DOS time stamps), the sharing table and the state behind FileSystem.
// Nothing outside filesystem*.cc / fs_*.cc includes this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/filesystem.h"

namespace platform::dos::fs {

// --- names and paths (fs_path.cc)

// A name as a directory entry holds it: 8 + 3 characters, blank padded, upper case.
using FcbName = std::array<char, 11>;

constexpr size_t kMaxPathInput = 127;  // what fits in a DOS path buffer
constexpr size_t kMaxCurrentDir = 64;  // "\DIR\..." as 47h returns it

// One path component to "NAME.EXT" (or "NAME"), upper case, each part cut to 8 and 3 as DOS
// does. With `wild`, '?' is kept and '*' fills the rest of its part with '?'. False when the
// component holds a character DOS refuses or more than one dot.
bool NormalizeName(std::string_view in, bool wild, std::string& out);
FcbName ToFcb(std::string_view name83);
std::string FromFcb(const FcbName& fcb);
// '?' matches any character, a blank too, as in a directory search.
bool FcbMatch(const FcbName& pattern, const FcbName& name);
bool HasWild(std::string_view s);
// The DOS name a host directory entry is seen under; false when the host name is not valid
// 8.3 (such entries are invisible to DOS).
bool HostToDos(std::string_view host, std::string& out);
// The part before the dot, for device lookup ("CON.TXT" -> "CON").
std::string_view BaseName(std::string_view name83);

struct DosPath {
  char drive = 0;
  std::vector<std::string> dirs;  // normalized, from the root
  std::string name;               // final component normalized; "" when the path is a root
  bool name_ok = true;            // false: the final component is not a valid name
  bool wild = false;              // the final component holds ? or *
  bool colon = false;             // the final component ended in ':' ("LPT1:")
  bool trailing_sep = false;      // the path ended in a separator
};
using CurrentDirs = std::array<std::vector<std::string>, 26>;
// kOk, or kErrPathNotFound for a bad or wildcarded directory component or an over-long path.
// ".." above the root stays at the root.
uint16_t ParsePath(std::string_view path, char current_drive, const CurrentDirs& cwd,
                   bool allow_wild, DosPath& out);
// "C:\DIR\NAME.EXT" ("C:\" for the root) for the directories plus `name`.
std::string JoinDos(char drive, const std::vector<std::string>& dirs, std::string_view name);

// --- host side (fs_host.cc)

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Kind { kNone, kFile, kDir, kOther };  // kOther: a link, FIFO, socket, device node
Kind KindOf(const struct stat& st);

struct HostEntry {
  std::string dos;   // "NAME.EXT"
  std::string host;  // the name in the host folder
  struct stat st {};
};
// The entry that DOS name `dos` stands for in directory `dir` (not following links): the
// exact upper-case host name first, else the first case-insensitive match by host name.
bool LookupHost(int dir, std::string_view dos, HostEntry& out);
// The entries of `dir` that have valid DOS names (without their `st`), sorted by DOS name,
// so that searches are reproducible whatever order the host keeps.
std::vector<HostEntry> ListHost(int dir);
// Opens a subdirectory without following a link.
Fd OpenDirAt(int dir, const std::string& host);

uint16_t ErrnoToDos(int err, bool dir_context, bool writing);

// DOS packed date and time <-> seconds since 1970, as UTC so that the host's zone never
// shows. Dates outside 1980-2107 are clamped.
int64_t DosToUnix(uint16_t date, uint16_t time);
void UnixToDos(int64_t t, uint16_t& date, uint16_t& time);

// --- sharing (fs_share.cc)

enum class ShareAnswer : uint8_t { kYes, kDenied, kViolation };
// Whether a second open (mode byte `second`) may join an open made with mode byte `first`,
// as SHARE answers it: denied (error 5), or a sharing violation (error 32).
ShareAnswer ShareCheck(uint8_t first, uint8_t second, bool read_only_file);

// --- the state behind FileSystem

inline Status MakeStatus(uint16_t error, char drive) {
  Status s;
  s.error = error;
  s.drive = drive;
  return s;
}

struct Drive {
  std::filesystem::path host;
  Fd root;
  std::optional<uint64_t> free_bytes;
  std::string label;
};

struct OpenFile {
  int refs = 0;                     // 0: a free entry
  std::shared_ptr<CharDevice> dev;  // set for a device
  Fd fd;
  uint8_t mode = 0;
  uint32_t pos = 0;
  dev_t host_dev = 0;
  ino_t host_ino = 0;
  char drive = 'C';
  std::string canon;                // "C:\DIR\NAME.EXT", for media errors
  bool written = false;             // by a write since the open (4400h bit 6)
  bool created = false;             // made or truncated by this open: dated at close too
  bool time_set = false;            // 5701h: its date wins at close
  uint16_t time = 0, date = 0;
  bool Dated() const { return written || created || time_set; }
};

struct PlantedError {
  std::string path;  // canonical, or "X:" for the whole drive
  MediaError e;
};

// A directory searches run in, with its entries in a lasting order, as a FAT directory
// keeps them: a name that goes leaves a hole that a later name fills, so that find next
// (which goes on by position) neither passes over nor repeats anything when files are
// deleted or made during a search. The first listing is in DOS-name order.
struct SearchSlot {
  std::string dos, host;
  bool live = true;
};
struct SearchDir {
  char drive = 'C';
  std::vector<std::string> host_dirs;
  std::vector<SearchSlot> slots;
  // What the slots were read from: redone when a call here changed a directory, or the host
  // directory is another one or has another time.
  uint64_t generation = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
};
// Brings `dir`'s slots up to the entries of the host directory `fd` (fs_find.cc).
void RefreshSlots(SearchDir& dir, int fd, const struct stat& st, uint64_t generation);

// A located DOS path: its parent directory open, and what the final component is.
struct Located {
  DosPath path;
  std::string canon;
  Fd parent;                           // valid when the parent directories exist
  std::vector<std::string> host_dirs;  // host names walked from the root
  std::shared_ptr<CharDevice> dev;     // the final component names a device
  bool exists = false;
  HostEntry entry;                     // when it exists
  Kind kind = Kind::kNone;
};

}  // namespace platform::dos::fs

namespace platform::dos {

struct FileSystem::Impl {
  std::function<uint32_t()> now;
  int64_t zone = 0;  // DOS times are this many seconds ahead of UTC
  std::function<void(char, bool)> disk_hook;
  std::map<char, fs::Drive> drives;
  fs::CurrentDirs cwd;
  std::vector<fs::OpenFile> sft;
  std::vector<std::shared_ptr<CharDevice>> devices;  // newest first: a later driver wins
  std::vector<fs::PlantedError> planted;
  // DOS attribute bits the host cannot hold (hidden, system, archive), by host inode.
  std::map<std::pair<dev_t, ino_t>, uint8_t> attrs;
  std::vector<fs::SearchDir> search_dirs;
  uint64_t generation = 1;  // moves on whenever a call here adds, removes or renames an entry
  // Dates of directories made here: the host moves a directory's time whenever an entry in
  // it changes, by its own clock.
  std::map<std::pair<dev_t, ino_t>, std::pair<uint16_t, uint16_t>> dir_times;

  fs::Drive* drive(char letter);
  // A planted media error that strikes `canon` (drive `letter`) for this kind of access.
  Status Strike(char letter, const std::string& canon, bool open, bool read, bool write);
  void Disk(char letter, bool writing) {
    if (disk_hook) disk_hook(letter, writing);
  }
  uint8_t AttrOf(const struct stat& st) const;
  void DosTime(const struct stat& st, uint16_t& date, uint16_t& time) const;
  uint32_t Now() const { return now ? now() : 0; }
  void SetExtraAttr(const struct stat& st, uint8_t attr);
  // Resolves `path`: parses, meets planted media errors for an open or a write, walks the
  // parent directories, looks up the final component. Fails only for what the parent cannot
  // give (3, a media error); a missing final component is not an error here.
  Status Locate(std::string_view path, bool allow_wild, fs::Located& out, char current_drive,
                bool open, bool write);
  Status Open(fs::Located& loc, uint8_t mode, bool truncate, uint8_t create_attr,
              uint16_t& sft);
  // The host path of what `loc` names (fs_whole.cc).
  std::string HostOf(const fs::Located& loc) const;
  // After Locate answered 3: the first directory of `path` that is there but no directory
  // (a link, a file), by host path into `out`.
  void NameInTheWay(std::string_view path, char current_drive, std::string* out);
  int FreeSlot() const;
  // SHARE refuses to delete or rename a file that is open.
  bool IsOpen(const struct stat& st) const;
  // A read or write on entry `slot`: the handle and its access, then (for a disk file) the
  // planted media errors and the disk hook, after which `f` is fetched again.
  Status BeginTransfer(uint16_t slot, bool writing, fs::OpenFile*& f);
  Status DiskTransfer(uint16_t slot, bool writing, fs::OpenFile*& f);
};

}  // namespace platform::dos
