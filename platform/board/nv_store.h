// The board's nonvolatile store: 256 bytes that outlive the run in one file of the machine's
// folder. Bytes 0-127 are the serial EEPROM's 64 words (word w: byte 2w low, 2w + 1 high,
// as the chip holds them, so words 0 and 1 bit-reversed); bytes 128-255 are the monitor's
// own. The monitor's NV services and the ISA side's EEPROM reach the same bytes. Every
// change is written through to the file at once. Calls only the host's file functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::board {

constexpr size_t kNvSize = 256;

class NvStore {
 public:
  // `path` empty: kept in memory only. A missing or short file reads erased (FFh) beyond
  // what it holds.
  explicit NvStore(std::string path);

  // No file was there to load: a new machine's board.
  bool fresh() const { return fresh_; }
  const std::string& path() const { return path_; }
  uint8_t Read(uint8_t index) const { return bytes_[index]; }
  void Write(uint8_t index, uint8_t v);
  uint16_t Word(size_t w) const;
  void SetWord(size_t w, uint16_t v);

 private:
  void Save() const;

  std::string path_;
  std::array<uint8_t, kNvSize> bytes_{};
  bool fresh_ = true;
};

}  // namespace platform::board
