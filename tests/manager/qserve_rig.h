// A CAS test client and an installed QSERVE on a simulated PC, for the machine-level tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <span>
#include <vector>

#include "manager/cas.h"
#include "manager/queue_store.h"
#include "manager/test_fixture.h"

namespace manager::testing {

using platform::FarPtr;
using platform::Machine;

// What a scripted board posts, waiting for CMD_GET_EVENT; a post wakes the engine (CAS 80h)
// as the driver's message interrupt does.
class BoardPosts {
 public:
  void Post(Machine& m, Bytes msg) {
    posted_.push_back(std::move(msg));
    Regs r;
    r.ax = 0xCB80;
    m.Int(0x2F, r);
  }
  void Take(std::span<uint8_t> reply) {
    if (posted_.empty()) return;
    std::copy_n(posted_.front().begin(), std::min(posted_.front().size(), reply.size()), reply.begin());
    posted_.pop_front();
  }

 private:
  std::deque<Bytes> posted_;
};

// The buffer of a data command's packet (56, 57): offset, segment, count.
inline FarPtr DataBuffer(std::span<const uint8_t> p) {
  return FarPtr{static_cast<uint16_t>(p[2] | p[3] << 8), static_cast<uint16_t>(p[0] | p[1] << 8)};
}
inline uint16_t DataCount(std::span<const uint8_t> p) { return static_cast<uint16_t>(p[4] | p[5] << 8); }

// Lets `span` of virtual time pass with interrupts enabled and nothing else running.
inline void IdleFor(Machine& m, platform::VirtualTime span) {
  platform::VirtualTime end = m.Now() + span;
  while (m.Now() < end) m.Halt(end);
}

// The "were free" minus the "now free" figure of QSERVE's memory report.
inline long MemoryReportDrop(const std::string& out) {
  auto number_before = [&](const char* text) {
    size_t at = out.rfind(text);
    if (at == std::string::npos) return -1L;
    size_t start = out.rfind(' ', at - 1);
    return std::stol(out.substr(start + 1, at - start - 1));
  };
  return number_before(" bytes were free") - number_before(" bytes now free");
}

// A CAS client: a DOS program whose body the test supplies, with helpers for the calls.
struct Client {
  Machine& m;
  platform::dos::Process& p;
  FarPtr buf() const { return FarPtr{static_cast<uint16_t>(p.image_segment() + 0x40), 0}; }
  Regs Cas(uint8_t al, Regs r = {}) {
    r.ax = static_cast<uint16_t>(0xCB00 | al);
    m.Int(0x2F, r);
    return r;
  }
  Regs CasWithPath(uint8_t al, const std::string& path, Regs r = {}) {
    m.mem().WriteString(buf(), path);
    r.ds = buf().seg;
    r.dx = buf().off;
    return Cas(al, r);
  }
  Bytes Memory(FarPtr at, size_t n) {
    Bytes b(n);
    m.mem().Read(at, b);
    return b;
  }
  std::vector<uint16_t> Handles(uint8_t selector, uint16_t filter = 0xFFFF) {
    Regs r;
    r.bx = selector | 0x0100;
    r.cx = filter;
    r.ds = buf().seg;
    r.dx = 0x400;
    r = Cas(0x18, r);
    std::vector<uint16_t> out;
    if (static_cast<int16_t>(r.ax) < 0) return out;
    for (int i = 0; i < r.ax; ++i) out.push_back(m.mem().Read16(FarPtr{r.ds, static_cast<uint16_t>(0x400 + 2 * i)}));
    return out;
  }
};

struct QserveRig : Rig {
  std::function<void(Client&)> client_body;
  Qserve* resident = nullptr;
  explicit QserveRig(std::function<void(platform::PcConfig&)> tweak = nullptr) : Rig(tweak) {
    Register();
    Write("CLIENT.EXE", "MZ");
    Write("OTHER.EXE", "MZ");
    Write("DOCS\\LETTER.TXT", testing::TextLines(70));
    Write("DOCS\\LOGO.PCX", testing::PcxImage());
  }
  void Register() {
    pc->RegisterProgram(QserveProgram([this](Qserve& q) { resident = &q; }, nullptr));
    pc->RegisterProgram({"CLIENT.EXE", 0x200, [this](platform::dos::Process& p) -> uint16_t {
      Client c{p.machine(), p};
      client_body(c);
      return 0;
    }});
  }
  void RunClient(std::function<void(Client&)> body) {
    client_body = std::move(body);
    pc->Run("C:\\CLIENT");
  }
  int Install(const std::string& args = "") { return pc->Run("C:\\FAX\\QSERVE" + args); }
};

inline std::vector<FarPtr> VectorTable(Machine& m) {
  std::vector<FarPtr> v;
  for (int n = 0; n < 256; ++n) v.push_back(m.Vector(static_cast<uint8_t>(n)));
  return v;
}

// The MCB chain: segment, owner and size of every block.
inline std::vector<std::array<uint16_t, 3>> McbChain(platform::Pc& pc) {
  std::vector<std::array<uint16_t, 3>> out;
  auto& mem = pc.machine().mem();
  uint16_t seg = pc.dos().first_mcb();
  for (int guard = 0; guard < 1000; ++guard) {
    uint8_t kind = mem.Read8(FarPtr{seg, 0});
    out.push_back({seg, mem.Read16(FarPtr{seg, 1}), mem.Read16(FarPtr{seg, 3})});
    if (kind != 'M') break;
    seg = static_cast<uint16_t>(seg + 1 + mem.Read16(FarPtr{seg, 3}));
  }
  return out;
}

}  // namespace manager::testing
