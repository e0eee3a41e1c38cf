#include "platform/machine/thunks.h"

#include <cstdio>

namespace platform {

namespace {
constexpr uint8_t kThunkOp0 = 0x0F, kThunkOp1 = 0xFF, kIret = 0xCF;
}  // namespace

FarPtr ThunkTable::Install(FarPtr at, Handler h, std::string_view name) {
  uint32_t lin = at.Linear() & mask_;
  uint16_t id = 0xFFFF;
  // The same handler placed again at its address takes its old entry; another one there
  // gets its own, so code swapped out of that address (and its thunks) stays callable once
  // it is swapped back in.
  for (size_t i = 0; i < thunks_.size(); ++i)
    if (thunks_[i].linear == lin && thunks_[i].name == name) id = static_cast<uint16_t>(i);
  if (id == 0xFFFF) {
    id = static_cast<uint16_t>(thunks_.size());
    thunks_.push_back({lin, std::move(h), std::string(name)});
  } else {
    thunks_[id] = {lin, std::move(h), std::string(name)};
  }
  const uint8_t code[kThunkSize] = {kThunkOp0, kThunkOp1, uint8_t(id), uint8_t(id >> 8), kIret,
                                    0x90, 0x90, 0x90};
  mem_.Write(lin, code);
  return at;
}

FarPtr ThunkTable::Alloc(ThunkArea& area, Handler h, std::string_view name) {
  if (area.used + kThunkSize > area.size) return {};
  FarPtr at = area.base + area.used;
  area.used = static_cast<uint16_t>(area.used + kThunkSize);
  return Install(at, std::move(h), name);
}

const ThunkTable::Thunk* ThunkTable::Find(FarPtr p) const {
  uint32_t lin = p.Linear() & mask_;
  if (mem_.Read8(lin) != kThunkOp0 || mem_.Read8(lin + 1) != kThunkOp1) return nullptr;
  uint16_t id = mem_.Read16(lin + 2);
  if (id >= thunks_.size() || thunks_[id].linear != lin) return nullptr;
  return &thunks_[id];
}

std::string ThunkTable::Name(FarPtr p) const {
  const Thunk* t = Find(p);
  return t ? t->name : std::string();
}

bool ThunkTable::Dispatch(FarPtr target, Regs& r, uint16_t& cs, std::string& fault) {
  const Thunk* t = Find(target);
  if (!t) {
    if (mem_.Read8(target.Linear() & mask_) == kIret) return true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "no code at %04X:%04X", target.seg, target.off);
    fault = buf;
    return false;
  }
  // Copy: the handler may install or replace thunks, which can move the table.
  Handler fn = t->fn;
  uint16_t saved_cs = cs;
  cs = target.seg;
  fn(r);
  cs = saved_cs;
  return true;
}

}  // namespace platform
