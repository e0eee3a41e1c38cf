// The video adapter and its BIOS (INT 10h): text modes 0-3 and 7 in video memory at B800h
// (B000h in mode 7), 80x25/43/50 and 132x25 screens, the CGA/EGA/VGA graphics modes as far
// as a program saves and restores them, and the adapter's ports: the CGA mode, colour and
// status ports (3D8h/3D9h/3DAh, retrace bits toggling in virtual time), the MDA/Hercules
// ports 3B4h-3BFh (a Hercules model is optional), and the EGA/VGA sequencer, graphics
// controller, attribute controller and DAC with the four planes mapped at A000h by the read
// map. A switchable "multitasker" answers INT 10h FEh with a shadow buffer.
// Writes to the mode and colour ports and the FFh shadow updates are logged for tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"

namespace platform {

enum class Adapter : uint8_t { kMda, kHercules, kCga, kEga, kVga };

struct VideoConfig {
  Adapter adapter = Adapter::kVga;
  // Mode set at POST; 7 is forced on the monochrome adapters.
  uint8_t initial_mode = 3;
  // Answer INT 10h FEh with a shadow buffer (segment 0 = chosen by the mode).
  bool multitasker = false;
  uint16_t shadow_segment = 0;
};

// The text mode with 132 columns (an extended mode of the VGA BIOS).
constexpr uint8_t kMode132x25 = 0x55;

struct PortWrite {
  VirtualTime when;
  uint16_t port;
  uint8_t value;
};

struct ShadowUpdate {
  FarPtr start;
  uint16_t cells;
};

// Where the visible text page is, from the BIOS data area.
struct TextLayout {
  uint8_t mode = 3;        // bit 7 cleared
  bool text = true;
  uint16_t segment = 0xB800;
  uint16_t start = 0;      // regen start (byte offset)
  uint16_t columns = 80;
  uint16_t rows = 25;
};

class Video {
 public:
  explicit Video(Machine& m, const VideoConfig& config);
  ~Video();
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // POST part: ports, the save pointer table in ROM at `rom`, the initial mode.
  void Install(FarPtr rom_tables);
  void Int10(Regs& r);

  const VideoConfig& config() const { return config_; }
  TextLayout Layout() const;
  bool IsColour() const { return config_.adapter >= Adapter::kCga; }
  bool IsEgaOrBetter() const { return config_.adapter >= Adapter::kEga; }
  void SetMultitasker(bool on) { config_.multitasker = on; }

  const std::vector<PortWrite>& port_log() const { return port_log_; }
  const std::vector<ShadowUpdate>& shadow_log() const { return shadow_log_; }
  void ClearLogs() {
    port_log_.clear();
    shadow_log_.clear();
  }
  // Attribute controller palette (16 entries and the overscan), as the hardware holds it.
  const std::array<uint8_t, 17>& palette() const { return palette_; }
  uint8_t plane_byte(int plane, uint16_t offset) const { return planes_[plane][offset]; }

 struct ModeInfo;

 private:
  static const ModeInfo* FindMode(uint8_t mode);
  bool ModeAllowed(const ModeInfo& mi) const;
  void SetMode(uint8_t al);
  void SetRows(uint8_t font_height);
  uint32_t CellLinear(uint8_t page, unsigned row, unsigned col, unsigned index = 0) const;
  void Scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
              uint8_t right);
  void Teletype(uint8_t ch);
  void Beep();
  void PaletteCall(Regs& r);
  void FontCall(Regs& r);
  void StateCall(Regs& r);
  void FunctionalityInfo(Regs& r);
  void SaveToDynamicArea();
  FarPtr ShadowBuffer() const;

  // Ports (video_ports.cc).
  void AttachPorts();
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t v);
  uint8_t CgaStatus() const;
  uint8_t MonoStatus() const;
  void MapPlanes();
  void LogPort(uint16_t port, uint8_t v) { port_log_.push_back({m_.Now(), port, v}); }

  Machine& m_;
  VideoConfig config_;
  FarPtr save_table_;
  // CRTC (6845 or its EGA/VGA successor).
  uint8_t crtc_index_ = 0;
  std::array<uint8_t, 32> crtc_{};
  uint8_t cga_mode_ = 0x29, cga_colour_ = 0x30;
  // Monochrome / Hercules.
  uint8_t mono_mode_ = 0x08, herc_config_ = 0;
  bool light_pen_ = false;
  // EGA/VGA.
  uint8_t seq_index_ = 0, gc_index_ = 0, attr_index_ = 0, misc_ = 0x67;
  bool attr_data_next_ = false;
  std::array<uint8_t, 8> seq_{};
  std::array<uint8_t, 16> gc_{};
  std::array<uint8_t, 21> attr_{};
  std::array<uint8_t, 17> palette_{};
  std::array<uint8_t, 768> dac_{};
  uint8_t dac_read_ = 0, dac_write_ = 0, dac_component_ = 0;
  bool planar_ = false;
  std::array<std::vector<uint8_t>, 4> planes_;
  std::vector<PortWrite> port_log_;
  std::vector<ShadowUpdate> shadow_log_;
};

}  // namespace platform
