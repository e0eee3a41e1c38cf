// Find first / find next: wildcard searches over one directory, with DOS's attribute rules.
//
// The 21 bytes kept in the caller's DTA between calls:
//   0 drive letter, 1-11 the pattern in directory-entry form, 12 search attribute,
//   13-14 position of the next entry, 15-18 the search directory's number, 19 flags,
//   20 check byte. Whatever the caller did to them, find next only walks again from the
//   drive's root by descriptor, so a damaged state ends the search (18), never more.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dos/filesystem.h"
#include "platform/dos/fs_internal.h"

namespace platform::dos {
namespace {

constexpr size_t kStDrive = 0, kStPattern = 1, kStAttr = 12, kStIndex = 13, kStDir = 15,
                 kStFlags = 19, kStCheck = 20;
static_assert(kStCheck + 1 == std::tuple_size_v<FindState>);
constexpr uint8_t kFlagDone = 0x01;

struct Search {
  char drive = 'C';
  fs::FcbName pattern{};
  uint8_t attr = 0;
  uint16_t index = 0;
  uint32_t dir = 0;
  uint8_t flags = 0;
};

uint8_t CheckByte(const FindState& st) {
  uint8_t c = 0x5A;
  for (size_t i = 0; i < kStCheck; ++i) c = static_cast<uint8_t>((c << 1 | c >> 7) ^ st[i]);
  return c;
}

void Store(const Search& s, FindState& st) {
  st[kStDrive] = static_cast<uint8_t>(s.drive);
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    st[kStPattern + i] = static_cast<uint8_t>(s.pattern[i]);
  }
  st[kStAttr] = s.attr;
  st[kStIndex] = static_cast<uint8_t>(s.index);
  st[kStIndex + 1] = static_cast<uint8_t>(s.index >> 8);
  for (size_t i = 0; i < 4; ++i) st[kStDir + i] = static_cast<uint8_t>(s.dir >> (8 * i));
  st[kStFlags] = s.flags;
  st[kStCheck] = CheckByte(st);
}

bool Load(const FindState& st, Search& s) {
  if (st[kStCheck] != CheckByte(st)) return false;
  s.drive = static_cast<char>(st[kStDrive]);
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    s.pattern[i] = static_cast<char>(st[kStPattern + i]);
  }
  s.attr = st[kStAttr];
  s.index = static_cast<uint16_t>(st[kStIndex] | st[kStIndex + 1] << 8);
  s.dir = 0;
  for (size_t i = 0; i < 4; ++i) s.dir |= uint32_t{st[kStDir + i]} << (8 * i);
  s.flags = st[kStFlags];
  return true;
}

Status Done(char drive) { return fs::MakeStatus(kErrNoMoreFiles, drive); }

// Normal files always match; hidden, system and directory entries only when asked for.
bool AttrMatches(uint8_t entry, uint8_t search) {
  return (entry & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~search) == 0;
}

}  // namespace

namespace fs {

void RefreshSlots(SearchDir& dir, int fd, const struct stat& st, uint64_t generation) {
  if (dir.generation == generation && dir.dev == st.st_dev && dir.ino == st.st_ino &&
      dir.mtime.tv_sec == st.st_mtim.tv_sec && dir.mtime.tv_nsec == st.st_mtim.tv_nsec) {
    return;
  }
  if (dir.dev != st.st_dev || dir.ino != st.st_ino) dir.slots.clear();  // another directory
  dir.generation = generation;
  dir.dev = st.st_dev;
  dir.ino = st.st_ino;
  dir.mtime = st.st_mtim;
  std::vector<HostEntry> now = ListHost(fd);  // sorted by DOS name
  auto lookup = [&](const std::string& dos) {
    auto it = std::lower_bound(now.begin(), now.end(), dos,
                               [](const HostEntry& e, const std::string& n) { return e.dos < n; });
    return it != now.end() && it->dos == dos ? &*it : nullptr;
  };
  std::vector<bool> placed(now.size(), false);
  for (SearchSlot& slot : dir.slots) {
    if (!slot.live) continue;
    if (const HostEntry* e = lookup(slot.dos)) {
      slot.host = e->host;
      placed[static_cast<size_t>(e - now.data())] = true;
    } else {
      slot.live = false;  // a hole for the next new name
    }
  }
  size_t hole = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    if (placed[i]) continue;
    while (hole < dir.slots.size() && dir.slots[hole].live) ++hole;
    SearchSlot fresh{now[i].dos, now[i].host, true};
    if (hole < dir.slots.size()) {
      dir.slots[hole] = std::move(fresh);
    } else {
      dir.slots.push_back(std::move(fresh));
    }
  }
}

}  // namespace fs

Status FileSystem::FindFirst(std::string_view pattern, uint8_t attr, FindState& state,
                             FindResult& out) {
  fs::Located loc;
  Status s = impl_->Locate(pattern, true, loc, current_drive_, true, false);
  if (!s.ok()) return s;
  char letter = loc.path.drive;
  Search srch;
  srch.drive = letter;
  srch.attr = attr;
  if (loc.dev) {  // "C:\DIR\NUL" is found, which is how programs test for a directory
    out = FindResult{};
    out.attr = 0x40;
    out.name = loc.dev->name();
    uint32_t now = impl_->Now();
    out.time = static_cast<uint16_t>(now);
    out.date = static_cast<uint16_t>(now >> 16);
    srch.flags = kFlagDone;
    Store(srch, state);
    return s;
  }
  if (!loc.path.name_ok) return fs::MakeStatus(kErrFileNotFound, letter);
  if (loc.path.name.empty() || loc.path.trailing_sep) return Done(letter);
  srch.pattern = fs::ToFcb(loc.path.name);
  if (attr == kAttrVolume) {  // the label alone, and only in the root
    srch.flags = kFlagDone;
    Store(srch, state);
    const fs::Drive* d = impl_->drive(letter);
    if (!loc.path.dirs.empty() || d == nullptr || d->label.empty()) return Done(letter);
    fs::FcbName label;
    label.fill(' ');
    for (size_t i = 0; i < d->label.size() && i < label.size(); ++i) label[i] = d->label[i];
    if (!fs::FcbMatch(srch.pattern, label)) return Done(letter);
    out = FindResult{};
    out.attr = kAttrVolume;
    out.name = fs::FromFcb(label);
    uint32_t now = impl_->Now();
    out.time = static_cast<uint16_t>(now);
    out.date = static_cast<uint16_t>(now >> 16);
    return s;
  }
  auto& dirs = impl_->search_dirs;
  size_t id = 0;
  while (id < dirs.size() && !(dirs[id].drive == letter && dirs[id].host_dirs == loc.host_dirs)) {
    ++id;
  }
  if (id == dirs.size()) {
    fs::SearchDir sd;
    sd.drive = letter;
    sd.host_dirs = loc.host_dirs;
    dirs.push_back(std::move(sd));
  }
  dirs[id].generation = 0;  // find first reads the directory afresh
  srch.dir = static_cast<uint32_t>(id);
  Store(srch, state);
  return FindNext(state, out);
}

Status FileSystem::FindNext(FindState& state, FindResult& out) {
  Search srch;
  if (!Load(state, srch)) return Done(current_drive_);
  if (srch.flags & kFlagDone) return Done(srch.drive);
  impl_->Disk(srch.drive, false);  // first: the hook may search too, and move search_dirs
  if (srch.dir >= impl_->search_dirs.size()) return Done(srch.drive);
  fs::SearchDir& sd = impl_->search_dirs[srch.dir];
  const fs::Drive* d = impl_->drive(sd.drive);
  if (d == nullptr || sd.drive != srch.drive) return Done(srch.drive);
  fs::Fd dir(::openat(d->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& h : sd.host_dirs) {
    if (!dir.valid()) break;
    dir = fs::OpenDirAt(dir.get(), h);
  }
  struct stat dst;
  if (!dir.valid() || ::fstat(dir.get(), &dst) != 0) return Done(srch.drive);
  fs::RefreshSlots(sd, dir.get(), dst, impl_->generation);
  const size_t dots = sd.host_dirs.empty() ? 0 : 2;  // "." and ".." first, as on a FAT disk
  for (size_t i = srch.index; i < dots + sd.slots.size(); ++i) {
    fs::HostEntry e;
    if (i < dots) {
      e.dos = i == 0 ? "." : "..";
      e.st = dst;
    } else {
      const fs::SearchSlot& slot = sd.slots[i - dots];
      if (!slot.live) continue;
      e.dos = slot.dos;
      if (::fstatat(dir.get(), slot.host.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    }
    if (fs::KindOf(e.st) == fs::Kind::kOther) continue;  // links and the like are not DOS's
    uint8_t a = impl_->AttrOf(e.st);
    if (!AttrMatches(a, srch.attr) || !fs::FcbMatch(srch.pattern, fs::ToFcb(e.dos))) continue;
    out = FindResult{};
    out.attr = a;
    out.name = e.dos;
    out.size = S_ISDIR(e.st.st_mode) ? 0 : static_cast<uint32_t>(e.st.st_size);
    impl_->DosTime(e.st, out.date, out.time);
    srch.index = static_cast<uint16_t>(std::min<size_t>(i + 1, 0xFFFF));
    if (i + 1 >= 0xFFFF) srch.flags |= kFlagDone;  // the position would not move on
    Store(srch, state);
    return fs::MakeStatus(kOk, srch.drive);
  }
  srch.flags |= kFlagDone;
  Store(srch, state);
  return Done(srch.drive);
}

}  // namespace platform::dos
