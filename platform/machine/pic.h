// The two cascaded 8259A interrupt controllers (master at 20h/21h, slave at A0h/A1h on IRQ 2).
// Edge-triggered requests, the mask registers, non-specific and specific EOI, OCW3 reads of
// the in-service and request registers, and the ICW initialisation sequence for the vector
// base. A non-specific EOI with nothing in service is ignored, as on the chip.
#pragma once

#include <cstdint>

namespace platform {

class PortBus;

class Pic {
 public:
  void AttachPorts(PortBus& bus);
  // Raises IRQ line 0-15 (an edge).
  void Raise(int irq);
  // The vector of the request the processor would take now, marking it in service; or -1.
  int Acknowledge();
  bool HasDeliverable() const;

  uint8_t mask(int chip) const { return chip_[chip].imr; }
  uint8_t in_service(int chip) const { return chip_[chip].isr; }
  uint8_t requests(int chip) const { return chip_[chip].irr; }
  // EOIs that found nothing in service: lets tests catch a double EOI.
  uint32_t spurious_eois() const { return spurious_eois_; }

 private:
  struct Chip {
    uint8_t irr = 0, isr = 0, imr = 0;
    uint8_t base = 0;
    bool read_isr = false;
    int init_step = 0;  // 0 = operating; 1..3 = expecting ICW2..ICW4
    bool icw4 = false;
  };
  uint8_t Read(int chip, uint16_t port);
  void Write(int chip, uint16_t port, uint8_t v);
  static int Highest(uint8_t bits);
  int Pending(int chip) const;

  Chip chip_[2] = {{0, 0, 0, 0x08}, {0, 0, 0, 0x70}};
  uint32_t spurious_eois_ = 0;
};

}  // namespace platform
