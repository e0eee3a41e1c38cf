// A FramePort over files held in memory, for the tests and the fuzz target of the dot-matrix
// and text overlays: records the console text and the progress words, can run out of disk
// space and can answer as the file-name lookup service. Calls nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "overlays/dotmatrix/frame.h"

namespace dotmatrix {

class MemoryPort : public FramePort {
 public:
  std::map<std::string, std::string> files;
  std::string console;
  std::vector<uint16_t> progress;
  std::function<bool(uint16_t)> stop;          // answers the progress call
  std::optional<size_t> disk_space;            // bytes the disk still takes
  std::function<std::optional<std::string>(std::string_view)> lookup;  // absent when unset

  uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle) override;
  uint16_t Create(std::string_view path, uint16_t& handle) override;
  uint16_t Close(uint16_t handle) override;
  uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& got) override;
  uint16_t Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& written) override;
  uint16_t Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position) override;
  uint16_t Delete(std::string_view path) override;
  uint8_t ExtendedError() override { return last_error_; }
  void Print(std::string_view text) override { console += text; }
  bool Progress(uint16_t word) override;
  std::optional<std::string> TranslatePath(std::string_view path) override;

  size_t open_handles() const { return open_.size(); }

 private:
  uint16_t Failed(uint8_t code) {
    last_error_ = code;
    return code;
  }
  struct Open_ {
    std::string name;
    size_t position = 0;
  };
  std::map<uint16_t, Open_> open_;
  uint16_t next_handle_ = 5;
  uint8_t last_error_ = 0;
};

}  // namespace dotmatrix
