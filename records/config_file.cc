#include "records/config_file.h"

#include <fstream>
#include <system_error>

namespace records {

ConfigFileImage LoadConfigFile(const std::filesystem::path& path, size_t recordSize) {
  ConfigFileImage image;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return image;
  image.found = true;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return image;  // found but unreadable: size 0 reads as the wrong size
  image.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  if (image.size != recordSize) return image;

  std::ifstream in(path, std::ios::binary);
  if (!in) return image;
  image.bytes.resize(recordSize);
  in.read(reinterpret_cast<char*>(image.bytes.data()), static_cast<std::streamsize>(recordSize));
  image.bytes.resize(static_cast<size_t>(in.gcount()));
  return image;
}

bool SaveConfigFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace records
