/*
 * Searches claims from newest to oldest, so the latest live one answers for a port and releasing
 * it uncovers the one beneath.
 */
#include "platform/machine/ports.h"

namespace platform {

void PortBus::Claim(uint16_t first, uint16_t count, Reader in, Writer out) {
  ranges_.push_back({first, count, std::move(in), std::move(out)});
}

void PortBus::Release(uint16_t first, uint16_t count) {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (!it->released && it->first == first && it->count == count) {
      it->released = true;
      return;
    }
}

const PortBus::Range* PortBus::Find(uint16_t port) const {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (!it->released && port >= it->first && port - it->first < it->count) return &*it;
  return nullptr;
}

uint8_t PortBus::In(uint16_t port) const {
  const Range* r = Find(port);
  // A claim without a reader still hides older claims of the port, which then reads FFh.
  return (r && r->in) ? r->in(port) : 0xFF;
}

void PortBus::Out(uint16_t port, uint8_t value) const {
  const Range* r = Find(port);
  if (r && r->out) r->out(port, value);
}

}  // namespace platform
