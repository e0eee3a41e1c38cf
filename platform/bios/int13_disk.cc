// INT 13h: the disk service. The DOS stand-in calls it once per sector it moves, so that
// resident programs hooking INT 13h see disk activity; it moves no data itself, it only takes
// the time of a transfer with interrupts enabled, as a real controller wait does. A call that
// arrives while another one runs is counted and recorded as a fault. Diskette units (DL below
// 80h) beyond the configured drives are invalid; an empty diskette drive times out.
#include "platform/bios/bios.h"
#include "platform/bios/private/wait.h"

namespace platform {

namespace {
constexpr uint8_t kInvalid = 0x01, kTimeOut = 0x80;
// The motor spins up and the controller gives up on an empty drive.
constexpr VirtualTime kDisketteTimeOut = kSecond;
}  // namespace

void Bios::Int13(Regs& r) {
  ++disk_calls_;
  if (disk_busy_) {
    ++disk_reentries_;
    m_.RecordFault("BIOS disk re-entered");
    r.set_ah(0xAA);  // drive not ready
    r.set_cf(true);
    return;
  }
  disk_busy_ = true;
  uint8_t fn = r.ah(), status = 0;
  bool transfer = fn == 0x02 || fn == 0x03 || fn == 0x04;
  bool diskette = r.dl() < 0x80;
  if (diskette && r.dl() >= config_.diskette_drives) {
    status = kInvalid;
  } else if (diskette && transfer && !diskette_in_[r.dl()]) {
    WaitFor(m_, kDisketteTimeOut);
    status = kTimeOut;
  } else {
    WaitFor(m_, config_.disk_sector_time * (transfer && r.al() ? r.al() : 1));
  }
  disk_busy_ = false;
  r.set_ah(status);
  r.set_cf(status != 0);
}

void Bios::SetDiskette(int unit, bool inserted) {
  if (unit >= 0 && unit < static_cast<int>(diskette_in_.size())) diskette_in_[unit] = inserted;
}

}  // namespace platform
