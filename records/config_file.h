// Host-side file layer for the record files: finds a record file, reads it only when its
// size is the record's (and never more than that), and writes a record whole. Programs inside
// the simulated PC bring the same ConfigFileImage through their own DOS file layer instead.
// Built on records/setup_config.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "records/setup_config.h"

namespace records {

ConfigFileImage LoadConfigFile(const std::filesystem::path& path, size_t recordSize);

// True when every byte was written and the file closed without error.
bool SaveConfigFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace records
