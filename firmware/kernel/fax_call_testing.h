// A scripted host for fax calls on a kernel rig, doing what QSERVE does through the driver:
// the local ID, pages written with their block flags and marked last, the dial text and an
// empty originate, the status record polled until the call is over, and received pages read
// back block by block; in block-transfer mode, files with their names and sizes both ways.
// Calls the kernel rig and the page coders' PCX rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/t4_page_image.h"

namespace firmware::kernel {

struct CallOutcome {
  int result = -1;             // the posted result code; 0 when the call ended with none
  bool ended = false;          // the phase came back to 0 with the line on hook
  std::vector<uint8_t> phases; // the phase byte's values in order, repeats left out
  std::vector<uint8_t> page_results;  // page numbers the board posted for resending
  std::string remote_id;       // `CMD_GET_REMOTE_ID`, blanks around it cut
  std::vector<std::vector<uint8_t>> traces;  // trace records (type FFFFh payloads)
};

void HostLocalId(KernelRig& rig, const std::string& id);
// Writes each page's rows into its own block (fine: block flag clear), then marks the last.
void HostWritePages(KernelRig& rig, const std::vector<PageImage>& pages, bool fine, bool mark_last = true);
void HostWritePage(KernelRig& rig, const PageImage& page, bool fine);
// Dial text (driver command 62), then `CMD_ORIGINATE` without payload; waits for the end.
CallOutcome HostOriginate(KernelRig& rig, const std::string& number, platform::VirtualTime limit);
// Polls events and the status record until the call is over or `limit` passed. `each` runs
// on every poll (a host that does something while the call runs).
CallOutcome HostAwaitCall(KernelRig& rig, platform::VirtualTime limit,
                          const std::function<void(CallOutcome&)>& each = nullptr);
// Every received page, one block each, decoded from its PCX rows.
std::vector<PageImage> HostReadPages(KernelRig& rig);

// A transfer of block-transfer mode: a file's name and bytes.
struct Transfer {
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t announced = 0;  // received: the size the board reports
  friend bool operator==(const Transfer& a, const Transfer& b) { return a.name == b.name && a.bytes == b.bytes; }
};
// Block-transfer mode, then each transfer in a block of its own (size, name, bytes); the last
// block marked. `mark_last` false leaves that to the caller.
void HostWriteTransfers(KernelRig& rig, const std::vector<Transfer>& files, bool mark_last = true);
// Every received transfer, block by block: the name and size the board reports, the bytes
// read up to the block's data end. Ends at the first block without a name.
std::vector<Transfer> HostReadTransfers(KernelRig& rig);

}  // namespace firmware::kernel
