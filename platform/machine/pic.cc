/*
 * Keeps request, in-service and mask bits for two chips and decides which vector the processor
 * takes next. Raise sets request bits, Pending weighs them against masks and levels in service,
 * Acknowledge moves the winner from requested to in service, and an EOI written to the command
 * port frees its level again.
 */
#include "platform/machine/pic.h"

#include "platform/machine/ports.h"

namespace platform {

void Pic::AttachPorts(PortBus& bus) {
  bus.Claim(0x20, 2, [this](uint16_t p) { return Read(0, p); },
            [this](uint16_t p, uint8_t v) { Write(0, p, v); });
  bus.Claim(0xA0, 2, [this](uint16_t p) { return Read(1, p); },
            [this](uint16_t p, uint8_t v) { Write(1, p, v); });
}

int Pic::Highest(uint8_t bits) {
  for (int i = 0; i < 8; ++i)
    if (bits & (1 << i)) return i;
  return -1;
}

void Pic::Raise(int irq) {
  if (irq < 0 || irq > 15) return;
  if (irq < 8) {
    chip_[0].irr |= static_cast<uint8_t>(1 << irq);
  } else {
    chip_[1].irr |= static_cast<uint8_t>(1 << (irq - 8));
  }
}

// The highest request on `chip` that is unmasked and outranks everything in service.
int Pic::Pending(int chip) const {
  const Chip& c = chip_[chip];
  uint8_t req = c.irr & ~c.imr;
  // The slave's request is computed here and not stored in irr, which is how Acknowledge tells it
  // from a direct Raise(2).
  if (chip == 0 && Pending(1) >= 0 && !(c.imr & 0x04)) req |= 0x04;
  int r = Highest(req);
  if (r < 0) return -1;
  int s = Highest(c.isr);
  // Lower numbers win, and an equal level blocks too: with 1 in service, request 3 waits while 0
  // gets through.
  if (s >= 0 && s <= r) return -1;
  return r;
}

bool Pic::HasDeliverable() const { return Pending(0) >= 0; }

int Pic::Acknowledge() {
  int r = Pending(0);
  if (r < 0) return -1;
  if (r == 2 && !(chip_[0].irr & 0x04)) {
    int s = Pending(1);
    // Both chips go in service, so the handler owes an EOI to each. IRQ 14 gives s = 6 and, at
    // base 0x70, vector 0x76.
    chip_[0].isr |= 0x04;
    chip_[1].irr &= static_cast<uint8_t>(~(1 << s));
    chip_[1].isr |= static_cast<uint8_t>(1 << s);
    return chip_[1].base + s;
  }
  chip_[0].irr &= static_cast<uint8_t>(~(1 << r));
  chip_[0].isr |= static_cast<uint8_t>(1 << r);
  return chip_[0].base + r;
}

uint8_t Pic::Read(int chip, uint16_t port) {
  Chip& c = chip_[chip];
  if (port & 1) return c.imr;
  return c.read_isr ? c.isr : c.irr;
}

void Pic::Write(int chip, uint16_t port, uint8_t v) {
  Chip& c = chip_[chip];
  if (port & 1) {
    switch (c.init_step) {
      case 1:
        c.base = v & 0xF8;
        c.init_step = 2;
        return;
      case 2:
        c.init_step = c.icw4 ? 3 : 0;
        return;
      case 3:
        c.init_step = 0;
        return;
      default:
        c.imr = v;
        return;
    }
  }
  if (v & 0x10) {  // ICW1
    c.init_step = 1;
    c.icw4 = v & 0x01;
    c.imr = c.isr = c.irr = 0;
    c.read_isr = false;
    return;
  }
  if (v & 0x08) {  // OCW3
    if (v & 0x02) c.read_isr = v & 0x01;
    return;
  }
  // OCW2
  int cmd = v >> 5;
  if (cmd == 1) {  // non-specific EOI
    int s = Highest(c.isr);
    if (s < 0) {
      ++spurious_eois_;
      return;
    }
    c.isr &= static_cast<uint8_t>(~(1 << s));
  } else if (cmd == 3) {  // specific EOI
    c.isr &= static_cast<uint8_t>(~(1 << (v & 7)));
  }
}

}  // namespace platform
