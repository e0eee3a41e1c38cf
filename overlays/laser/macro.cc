/*
 * Keeps a list of macro ids with one file each, and writes at most one definition at a time.
 * AddMacro creates the file, AddData appends to it through handle_, and CloseMacro ends it;
 * GetMacro then turns an id into a path. handle_ and defining_ are set and cleared together.
 */
#include "overlays/laser/macro.h"

#include <algorithm>
#include <cstdio>

#include "overlays/laser/menu.h"
#include "overlays/laser/temp_files.h"

namespace lzr {

Macro::Macro(Job& job) : job_(job) {
  Menu* m = job_.mnu;
  // The first setting that is not empty wins; with none, file names stay relative to the current
  // directory.
  dir_ = m ? (!m->macro_path.empty() ? m->macro_path
              : !m->typeface_path.empty() ? m->typeface_path : m->fonts_dir)
           : std::string();
  if (!dir_.empty() && dir_.back() != '\\') dir_ += '\\';
}

Macro::~Macro() {
  CloseMacro();
  while (!list_.empty()) DelAt(list_.size() - 1);
}

int Macro::AddMacro(uint16_t id) {
  CloseMacro();
  char name[16];
  // At most twelve characters and the terminator: id 42 gives ~ID00042.MAC, and 65535 still fits
  // five digits.
  std::snprintf(name, sizeof name, "~ID%05u.MAC", unsigned(id));
  std::string path = PathOf(name);
  uint16_t h = 0;
  NoteTemporary(job_.host, path);
  if (uint16_t err = job_.host.Create(path, h)) {
    job_.SetExit(kExitMacCreate, err);
    if (job_.mnu) job_.mnu->current_file = Cut(path);
    return 0;
  }
  handle_ = h;
  defining_ = path;
  // A new definition of an id replaces the old one (whose file was just rewritten).
  auto old = std::find_if(list_.begin(), list_.end(), [id](const Node& n) { return n.id == id; });
  if (old != list_.end()) list_.erase(old);
  // Tested after the old node is gone, so an id can still be redefined when 1000 macros are held.
  if (list_.size() >= kMaxMacros) {
    CloseMacro();
    job_.host.Delete(path);
    job_.SetExit(kExitMacNode);
    return 0;
  }
  list_.insert(list_.begin(), Node{id, name, kMacTemporary});
  return 1;
}

int Macro::AddData(FarPtr data, uint16_t length) {
  // Data that arrives outside a definition is dropped and reported as success.
  if (handle_ < 0 || length == 0) return 1;
  uint16_t done = 0;
  uint16_t err = job_.host.Write(uint16_t(handle_), data, length, done);
  if (err == 0 && done == length) return 1;
  // A short write without a DOS error counts as a full disk and has its own exit code.
  job_.SetExit(err != 0 ? kExitMacWrite : kExitMacFull, err);
  if (job_.mnu) job_.mnu->current_file = Cut(defining_);
  // Copied because CloseMacro clears defining_.
  std::string path = defining_;
  CloseMacro();
  job_.host.Delete(path);
  list_.erase(std::remove_if(list_.begin(), list_.end(),
                             [&](const Node& n) { return PathOf(n.name) == path; }),
              list_.end());
  return 0;
}

void Macro::CloseMacro() {
  if (handle_ >= 0) job_.host.Close(uint16_t(handle_));
  handle_ = -1;
  defining_.clear();
}

std::string Macro::GetMacro(uint16_t id) const {
  for (const Node& n : list_)
    if (n.id == id) return PathOf(n.name);
  return {};
}

void Macro::ChgMacro(uint16_t id, uint8_t type) {
  for (Node& n : list_)
    if (n.id == id && n.type != type) {
      n.type = type;
      if (type == kMacTemporary) NoteTemporary(job_.host, PathOf(n.name));
      else NoteKept(job_.host, PathOf(n.name));
    }
}

void Macro::DelAt(size_t i) {
  if (PathOf(list_[i].name) == defining_) CloseMacro();
  if (list_[i].type == kMacTemporary) job_.host.Delete(PathOf(list_[i].name));
  list_.erase(list_.begin() + std::ptrdiff_t(i));
}

void Macro::DelMacro(uint16_t id) {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i].id == id) return DelAt(i);
}

void Macro::DelMacros(uint8_t type) {
  // Runs backwards, since erasing an entry shifts those after it.
  for (size_t i = list_.size(); i-- > 0;)
    if (list_[i].type <= type) DelAt(i);
}

}  // namespace lzr
