// INT 15h: system services. C0h points ES:BX at the system configuration table (when the
// profile has one), C2h goes to the PS/2 pointing device, 86h waits CX:DX microseconds of
// virtual time, 88h reports no extended memory (XMS owns it), 90h/91h (device busy and
// interrupt complete) return at once, 9002h after the key-block hooks; everything else is
// unsupported: carry set, AH = 86h. Also the machine's identity in ROM and the Micro Channel
// adapter setup ports.
#include "platform/bios/bios.h"
#include "platform/bios/private/wait.h"

namespace platform {

namespace {
constexpr uint16_t kModelBytes = 0xFFFE;   // model, submodel
constexpr uint16_t kConfigTable = 0xFFD0;  // {length 8, model, submodel, revision, features}
constexpr uint16_t kPosSystemSetup = 0x94, kPosAdapterSetup = 0x96, kPosId = 0x100;
}  // namespace

void Bios::InstallSystemProfile() {
  Memory& mem = m_.mem();
  const SystemProfile& p = config_.system;
  mem.Write8(FarPtr{kRomSegment, kModelBytes}, p.model);
  mem.Write8(FarPtr{kRomSegment, kModelBytes + 1}, p.submodel);
  const uint8_t table[10] = {8, 0, p.model, p.submodel, p.revision, p.feature1, 0, 0, 0, 0};
  mem.Write(FarPtr{kRomSegment, kConfigTable}, table);
  if (!p.micro_channel()) return;
  PortBus& bus = m_.ports();
  bus.Claim(kPosSystemSetup, 1, [this](uint16_t) { return pos_system_; },
            [this](uint16_t port, uint8_t v) { PosWrite(port, v); });
  bus.Claim(kPosAdapterSetup, 1, [this](uint16_t) { return pos_adapter_; },
            [this](uint16_t port, uint8_t v) { PosWrite(port, v); });
  bus.Claim(kPosId, 2, [this](uint16_t port) { return PosRead(port); }, nullptr);
}

void Bios::PosWrite(uint16_t port, uint8_t v) {
  if (port == kPosSystemSetup) pos_system_ = v;
  else pos_adapter_ = v;
}

// The ID bytes of what is in setup: the system board while 94h has bit 7 clear, else the
// slot 96h selects (08h + slot); nothing in setup reads FFh.
uint8_t Bios::PosRead(uint16_t port) const {
  const SystemProfile& p = config_.system;
  uint16_t id = 0xFFFF;
  if (!(pos_system_ & 0x80)) id = p.system_board_id;
  else if (pos_adapter_ & 0x08) id = p.slot_ids[pos_adapter_ & 7];
  return static_cast<uint8_t>(port == kPosId ? id : id >> 8);
}

void Bios::Int15(Regs& r) {
  switch (r.ah()) {
    case 0xC0:
      if (!config_.system.config_table) break;
      r.es = kRomSegment;
      r.bx = kConfigTable;
      r.set_ah(0);
      r.set_cf(false);
      return;
    case 0xC2:
      if (mouse_->PointingDevice(r)) return;
      break;
    case 0x86:
      WaitFor(m_, (uint64_t{r.cx} << 16 | r.dx) * kMicrosecond);
      r.set_cf(false);
      return;
    case 0x90:
      if (r.al() == 0x02) KeyBlockHooks();
      [[fallthrough]];
    case 0x91:
      r.set_ah(0);
      r.set_cf(false);
      return;
    case 0x88:
      r.ax = 0;
      r.set_cf(false);
      return;
    default:
      break;
  }
  r.set_ah(0x86);
  r.set_cf(true);
}

}  // namespace platform
