// The firmware image DOWNLOAD as the board loads it: the file name SETUP installs and the
// driver looks for, and the entry the board's monitor runs (kernel start-up, then the main
// loop for ever). Tests can look at the running kernel and install fax-path entries through
// the start hook, which runs after start-up and before the first pass.
// Calls the kernel's start-up and main loop, and platform/board.
#pragma once

#include <functional>

#include "firmware/kernel/kernel_data.h"
#include "platform/board/board.h"

namespace firmware::kernel {

constexpr char kDownloadImage[] = "DOWNLOAD.MDB";

using KernelStartHook = std::function<void(Kernel&)>;

// Runs the firmware on `board`; never returns.
[[noreturn]] void DownloadEntry(platform::board::Board& board, KernelStartHook on_start = nullptr);
// Stages the image on the board under its file name, for the driver to start.
void StageDownload(platform::board::Board& board, KernelStartHook on_start = nullptr);

}  // namespace firmware::kernel
