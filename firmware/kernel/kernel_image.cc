/*
 * Starts and runs the kernel in a local Kernel that KernelRun, by never returning, keeps alive for
 * the interrupt handlers holding references to it.
 */
#include "firmware/kernel/kernel_image.h"

#include "firmware/kernel/kernel_main.h"

namespace firmware::kernel {

void DownloadEntry(platform::board::Board& board, KernelStartHook on_start) {
  Kernel k(board.cpu());
  KernelStart(k);
  if (on_start) on_start(k);
  KernelRun(k);
}

void StageDownload(platform::board::Board& board, KernelStartHook on_start) {
  board.Stage(kDownloadImage, [on_start](platform::board::Board& b) { DownloadEntry(b, on_start); });
}

}  // namespace firmware::kernel
