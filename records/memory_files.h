// The phonebook's file calls over files held in memory by upper-cased path, with a failure
// injected at the n-th call and a disk that holds a fixed number of bytes: the tests' double,
// and the build-time tool that makes DEFAULT.PB through the store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/phonebook.h"

namespace records::testing {

// Handles are indexes into handles_, and paths are compared through Key. Failures return -1; the
// injected ones and those reported through Error also set last_error, while a bad handle leaves it
// unchanged.
class MemoryFiles : public PhonebookFiles {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  int calls = 0;
  // Only one call fails, because the counter moves on: 2 fails the third counted call and the
  // fourth works again. The default -1 never matches a count that starts at 0.
  int fail_at = -1;             // the call number (from 0) that fails with `fail_code`
  int fail_code = 5;
  size_t disk_bytes = SIZE_MAX;  // all files together

  // Changes ASCII letters only, so "default.pb" and "DEFAULT.PB" are one file.
  static std::string Key(std::string_view p) {
    std::string k(p);
    for (char& c : k) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return k;
  }
  size_t Used() const {
    size_t n = 0;
    for (const auto& [k, v] : files) n += v.size();
    return n;
  }
  int OpenHandles() const {
    int n = 0;
    for (const auto& h : handles_) n += h.open;
    return n;
  }

  int Open(std::string_view path, bool) override {
    if (Fails()) return -1;
    if (!files.count(Key(path))) return Error(2);
    return NewHandle(Key(path));
  }
  int Create(std::string_view path) override {
    if (Fails()) return -1;
    // An existing file is emptied, not refused.
    files[Key(path)].clear();
    return NewHandle(Key(path));
  }
  int Read(int h, std::span<uint8_t> out) override {
    if (Fails() || !Valid(h)) return -1;
    auto& f = files[handles_[h].name];
    size_t at = handles_[h].pos;
    // The first test keeps the subtraction from wrapping when the position is past the end.
    size_t n = at >= f.size() ? 0 : std::min(out.size(), f.size() - at);
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
    handles_[h].pos += n;
    // A short read still returns its count, so callers must compare it with the size they asked
    // for.
    if (n < out.size()) last_error = 13;
    return static_cast<int>(n);
  }
  int Write(int h, std::span<const uint8_t> in) override {
    if (Fails() || !Valid(h)) return -1;
    auto& f = files[handles_[h].name];
    size_t at = handles_[h].pos;
    // Only growth uses disk room; overwriting is free. With 10 bytes in the file, position 8, 6
    // bytes to write and room for 1, grow is 4 and n becomes 6 - 3 = 3, leaving 11 bytes.
    size_t grow = at + in.size() > f.size() ? at + in.size() - f.size() : 0;
    size_t room = disk_bytes > Used() ? disk_bytes - Used() : 0;
    size_t n = in.size();
    if (grow > room) n = in.size() - (grow - room);
    if (f.size() < at + n) f.resize(at + n);
    std::copy_n(in.begin(), n, f.begin() + static_cast<std::ptrdiff_t>(at));
    handles_[h].pos += n;
    if (n < in.size()) last_error = 8;
    return static_cast<int>(n);
  }
  int64_t Seek(int h, int32_t offset, uint8_t origin) override {
    if (Fails() || !Valid(h)) return -1;
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(handles_[h].pos)
                                                 : int64_t(files[handles_[h].name].size());
    handles_[h].pos = static_cast<size_t>(base + offset);
    return base + offset;
  }
  int Close(int h) override {
    // Checked before Fails, so closing a bad handle is not counted, unlike a Read, Write or Seek
    // on one.
    if (!Valid(h)) return -1;
    handles_[h].open = false;
    if (Fails()) return -1;  // the handle is gone all the same, as DOS does
    return 0;
  }
  int Delete(std::string_view path) override {
    if (Fails()) return -1;
    return files.erase(Key(path)) ? 0 : Error(2);
  }
  int Rename(std::string_view from, std::string_view to) override {
    if (Fails()) return -1;
    if (!files.count(Key(from))) return Error(2);
    // An existing target is refused, even when both paths have the same key.
    if (files.count(Key(to))) return Error(5);
    files[Key(to)] = std::move(files[Key(from)]);
    files.erase(Key(from));
    // Handles find their file by key, so open ones must take the new name to keep reaching the
    // same bytes.
    for (auto& h : handles_)
      if (h.name == Key(from)) h.name = Key(to);
    return 0;
  }
  // Not counted as a call, so extra checks do not shift which call fail_at hits.
  bool Exists(std::string_view path) override { return files.count(Key(path)) != 0; }

 private:
  struct Handle {
    std::string name;
    size_t pos = 0;
    bool open = false;
  };
  // Entries are never removed, so a closed handle's number is not given out again.
  std::vector<Handle> handles_;

  bool Fails() {
    if (calls++ != fail_at) return false;
    last_error = fail_code;
    return true;
  }
  int Error(int code) {
    last_error = code;
    return -1;
  }
  bool Valid(int h) const { return h >= 0 && h < int(handles_.size()) && handles_[h].open; }
  int NewHandle(const std::string& name) {
    handles_.push_back({name, 0, true});
    return static_cast<int>(handles_.size() - 1);
  }
};

}  // namespace records::testing
