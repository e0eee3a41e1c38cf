// The video adapters' ports. Retrace bits follow virtual time: a frame of 60 Hz on the colour
// adapters, its vertical retrace and the horizontal blanking of every line.
#include "platform/bios/video.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
constexpr VirtualTime kFrame = kSecond / 60;
constexpr VirtualTime kRetraceStart = 14 * kMillisecond, kRetraceEnd = 15300 * kMicrosecond;
constexpr VirtualTime kVisible = 12700 * kMicrosecond;  // 200 lines
constexpr VirtualTime kLine = 63500;                    // ns
constexpr VirtualTime kLineBlank = 15 * kMicrosecond;
// The Hercules model runs its vertical sync fast, so that a detection loop of 32768 reads
// sees it change a good ten times at the bus speed of the simulated PC.
constexpr VirtualTime kHercFrame = 4 * kMillisecond, kHercRetrace = 500 * kMicrosecond;
constexpr uint8_t kHercGraphics = 0x02;
}  // namespace

void Video::AttachPorts() {
  PortBus& bus = m_.ports();
  auto in = [this](uint16_t p) { return ReadPort(p); };
  auto out = [this](uint16_t p, uint8_t v) { WritePort(p, v); };
  switch (config_.adapter) {
    case Adapter::kHercules:
      // 3BCh-3BEh stay with the printer port on the same card.
      bus.Claim(0x3B4, 8, in, out);
      bus.Claim(0x3BF, 1, in, out);
      break;
    case Adapter::kMda:
      bus.Claim(0x3B4, 2, in, out);
      bus.Claim(0x3B8, 3, in, out);
      break;
    case Adapter::kCga:
      bus.Claim(0x3D4, 2, in, out);
      bus.Claim(0x3D8, 3, in, out);
      break;
    case Adapter::kEga:
    case Adapter::kVga:
      bus.Claim(0x3C0, 16, in, out);
      bus.Claim(0x3D4, 2, in, out);
      bus.Claim(0x3DA, 1, in, out);
      break;
  }
}

uint8_t Video::CgaStatus() const {
  VirtualTime t = m_.Now() % kFrame;
  bool vretrace = t >= kRetraceStart && t < kRetraceEnd;
  bool blank = t >= kVisible || (t % kLine) >= kLine - kLineBlank;
  return static_cast<uint8_t>(0xF0 | (vretrace ? 0x08 : 0) | (blank ? 0x01 : 0));
}

uint8_t Video::MonoStatus() const {
  VirtualTime t = m_.Now();
  uint8_t v = 0xF0;
  if ((t % kLine) >= kLine - kLineBlank) v |= 0x01;
  if (config_.adapter == Adapter::kHercules) {
    v &= 0x7F;
    if (t % kHercFrame >= kHercFrame - kHercRetrace) v |= 0x80;
    if (light_pen_) v |= 0x02;
  }
  return v;
}

uint8_t Video::ReadPort(uint16_t port) {
  switch (port) {
    case 0x3B5:
    case 0x3D5:
      return crtc_[crtc_index_ & 0x1F];
    case 0x3BA:
      return MonoStatus();
    case 0x3DA:
      attr_data_next_ = false;
      return CgaStatus();
    case 0x3D8:
      return cga_mode_;
    case 0x3C1:
      return attr_[attr_index_ % attr_.size()];
    case 0x3C5:
      return seq_[seq_index_ & 7];
    case 0x3CF:
      return gc_[gc_index_ & 15];
    case 0x3CC:
      return misc_;
    case 0x3C9: {
      uint8_t v = dac_[dac_read_ * 3 + dac_component_];
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_read_;
      }
      return v;
    }
    default:
      return 0xFF;
  }
}

void Video::WritePort(uint16_t port, uint8_t v) {
  switch (port) {
    case 0x3B4:
    case 0x3D4:
      crtc_index_ = v;
      return;
    case 0x3B5:
    case 0x3D5:
      crtc_[crtc_index_ & 0x1F] = v;
      return;
    case 0x3B8:
      mono_mode_ = v;
      LogPort(port, v);
      return;
    case 0x3B9:  // light pen latch: the CRTC catches the address being displayed
      light_pen_ = true;
      crtc_[0x10] = (mono_mode_ & kHercGraphics) ? 0x0F : 0x07;
      crtc_[0x11] = 0x80;
      return;
    case 0x3BB:
      light_pen_ = false;
      return;
    case 0x3BF:
      herc_config_ = v;
      LogPort(port, v);
      return;
    case 0x3D8:
      cga_mode_ = v;
      LogPort(port, v);
      return;
    case 0x3D9:
      cga_colour_ = v;
      LogPort(port, v);
      return;
    case 0x3C0:
      if (!attr_data_next_) {
        attr_index_ = v & 0x1F;
      } else if (attr_index_ < attr_.size()) {
        attr_[attr_index_] = v;
        if (attr_index_ < 16) palette_[attr_index_] = v;
        if (attr_index_ == 0x11) palette_[16] = v;
      }
      attr_data_next_ = !attr_data_next_;
      return;
    case 0x3C2:
      misc_ = v;
      return;
    case 0x3C4:
      seq_index_ = v;
      return;
    case 0x3C5:
      seq_[seq_index_ & 7] = v;
      return;
    case 0x3C7:
      dac_read_ = v;
      dac_component_ = 0;
      return;
    case 0x3C8:
      dac_write_ = v;
      dac_component_ = 0;
      return;
    case 0x3C9:
      dac_[dac_write_ * 3 + dac_component_] = v & 0x3F;
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_write_;
      }
      return;
    case 0x3CE:
      gc_index_ = v;
      return;
    case 0x3CF:
      gc_[gc_index_ & 15] = v;
      if ((gc_index_ & 15) == 4) MapPlanes();
      return;
    default:
      return;
  }
}

// In the planar modes A000h shows the plane the read map selects, for reading and writing
// alike: enough for a program that saves and restores one plane at a time.
void Video::MapPlanes() {
  Memory& mem = m_.mem();
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t at = 0xA0000 + i * Memory::kWindowSize;
    mem.MapWindow(at, planar_ ? planes_[gc_[4] & 3].data() + i * Memory::kWindowSize : nullptr);
  }
}

}  // namespace platform
