// A booted PC without DOS for the BIOS tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/bios/bios.h"
#include "platform/machine/bda.h"

namespace platform {

struct BiosFixture : ::testing::Test {
  BiosConfig cfg;
  // A Bios lives as long as its machine (its devices sit on the port bus), so every boot
  // gets a new machine.
  std::unique_ptr<Bios> bios;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<Scheduler> sched;
  Machine* m = nullptr;
  ThunkArea tsr{FarPtr{0x2000, 0}, 0x200, 0};

  // `power_on` sets the virtual clock before the machine exists (the BIOS counts the boot
  // date and time from virtual time 0).
  void Boot(VirtualTime power_on = 0) {
    bios.reset();
    machine.reset();
    sched = std::make_unique<Scheduler>();
    Context& pc = sched->Add("pc");
    pc.WaitUntil(power_on);
    machine = std::make_unique<Machine>(pc);
    m = machine.get();
    tsr.used = 0;
    bios = std::make_unique<Bios>(*m, cfg);
    bios->Install();
    m->set_cs(0x3000);
  }
  // Lets virtual time pass with interrupts enabled, as a program's busy loop does.
  void Run(VirtualTime t) {
    VirtualTime end = m->Now() + t;
    while (m->Now() < end) m->Yield(50 * kMicrosecond);
  }
  Regs Call(uint8_t vec, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m->Int(vec, r);
    return r;
  }
  uint8_t Bda8(uint16_t off) { return m->mem().Read8(FarPtr{bda::kSegment, off}); }
  uint16_t Bda16(uint16_t off) { return m->mem().Read16(FarPtr{bda::kSegment, off}); }
  uint32_t Bda32(uint16_t off) { return m->mem().Read32(FarPtr{bda::kSegment, off}); }
  // A resident hook on `vec`, as a TSR installs it; returns the previous vector.
  FarPtr Hook(uint8_t vec, Handler h) {
    FarPtr prev = m->Vector(vec);
    m->SetVector(vec, m->AllocThunk(tsr, std::move(h), "test hook"));
    return prev;
  }
};

}  // namespace platform
