/*
 * Runs the board's processor in its own scheduler context and joins it to the telephone line and
 * the PC. The context idles in Body until Load supplies a firmware, then runs it. AttachPc links
 * the ISA registers and places the modem's COM port, which moves when configuration register 1 is
 * written. Firmware reaches the line and the pump through the relay latch.
 */
#include "platform/board/board.h"

namespace platform::board {

namespace {
constexpr VirtualTime kIdleWait = 10 * kMillisecond;
}  // namespace

// Bits 0-1 choose the base and bit 2 switches to IRQ 5 or 2. Code 5 gives 2F8h with IRQ 2.
void ModemPort(uint8_t code, uint16_t& base, int& irq) {
  static constexpr uint16_t kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr int kIrq[8] = {4, 3, 4, 3, 5, 2, 5, 2};
  base = kBase[code & 3];
  irq = kIrq[code & 7];
}

uint16_t ModelSignature(int model) {
  switch (model) {
    case 1: return 0x8887;
    case 3: return 0x8885;
    default: return 0x8886;
  }
}

// memory_kb * 64 is the size in 16-byte paragraphs: 512 KB gives 8000h. It must stay below 1024 KB
// to fit 16 bits.
Board::Board(Scheduler& sched, BoardConfig cfg)
    : cfg_(std::move(cfg)),
      nv_(cfg_.nv_path),
      ctx_(sched.Add(cfg_.name)),
      cpu_(ctx_),
      host_(cpu_),
      monitor_(cpu_, host_, nv_, static_cast<uint16_t>(cfg_.memory_kb * 64)),
      pump_(cpu_),
      isa_(cpu_.mem(), nv_, cfg_.signature, uint32_t{cfg_.memory_kb} * 1024) {
  // Power-on: the configuration registers come from EEPROM words 0 and 1.
  if (nv_.fresh())
    isa_.SetConfig({0xFF, static_cast<uint8_t>((cfg_.modem_code & 7) | (cfg_.modem_off ? 8 : 0)),
                    static_cast<uint8_t>((cfg_.irq_code & 7) | ((cfg_.io_code & 15) << 3)),
                    0x07});  // scanner off
  else
    isa_.LoadConfig();
  cpu_.ClaimIo(kRelayLatch, 4,
               [this](uint16_t p, bool) -> uint16_t { return p == kBoardInputs ? Inputs() : outputs_; },
               [this](uint16_t p, uint16_t v, bool) {
                 if (p == kRelayLatch) LatchWrite(static_cast<uint8_t>(v));
               });
  ctx_.SetBody([this] { Body(); });
}

// The context stops before the members that Body uses are destroyed.
Board::~Board() { ctx_.Stop(); }

void Board::Body() {
  monitor_.Install();
  ctx_.At(kRingCycle, [this] { RingTick(kRingCycle); });
  // Interrupts stay off until the firmware has hooked its vectors and enables them itself:
  // a host request must not reach an empty INT 21h.
  while (!fw_) cpu_.Halt(cpu_.Now() + kIdleWait);
  // Running a copy keeps the callable alive if Load replaces fw_ meanwhile.
  FirmwareEntry fw = fw_;
  fw(*this);
  for (;;) cpu_.Halt(cpu_.Now() + kSecond);  // a firmware that returns leaves the board idle
}

void Board::Stage(std::string image_name, FirmwareEntry fw) {
  image_name_ = std::move(image_name);
  staged_ = std::move(fw);
}

bool Board::LoadStaged() {
  if (!staged_ || fw_) return false;
  Load(staged_);
  return true;
}

// fw_ is set before the poke, so the woken wait loop finds it.
void Board::Load(FirmwareEntry fw) {
  fw_ = std::move(fw);
  cpu_.Poke();
}

void Board::ConnectLine(line::Line* l) {
  line_ = l;
  pump_.ConnectLine(l);
}

void Board::AttachPc(Machine& pc) {
  if (pc_) return;
  pc_ = &pc;
  host_.SetHostContext(&pc.ctx());
  // On an AT bus the IRQ 2 line arrives as IRQ 9.
  isa_.Attach(pc.ports(), pc.ctx(), [&pc](int irq) { pc.RaiseIrq(irq == 2 ? 9 : irq); });
  isa_.on_config_write = [this](int n) {
    if (n == 1) PlaceComPort();
  };
  PlaceComPort();
}

void Board::PlaceComPort() {
  uint8_t code = isa_.config(1);
  uint16_t base = 0;
  int irq = 0;
  if (!(code & 0x08)) ModemPort(code, base, irq);
  // The old range is released first, so the port can be placed again at the same base.
  if (com_base_) pc_->ports().Release(com_base_, 8);
  com_base_ = base;
  if (!base) return;
  Machine* pc = pc_;
  host_.AttachComPort(pc->ports(), base, [pc, irq] { pc->RaiseIrq(irq == 2 ? 9 : irq); });
}

void Board::RaisePcIrq() {
  int irq = isa_.irq();
  if (pc_ && irq >= 0) pc_->RaiseIrq(irq == 2 ? 9 : irq);
}

// Bits 0-3 number an output and bit 7 is its new state: 83h sets output 3, 03h clears it. The old
// states are read first, so repeating a value is logged but triggers nothing.
void Board::LatchWrite(uint8_t v) {
  relay_log_.push_back({cpu_.Now(), v});
  int n = v & 0x0F;
  bool on = v & 0x80;
  bool was_off_hook = line_off_hook();
  bool was = relay(n);
  outputs_ = on ? static_cast<uint16_t>(outputs_ | (1u << n)) : static_cast<uint16_t>(outputs_ & ~(1u << n));
  if (n == kOutPumpReset && on != was) pump_.HardReset();
  if (line_ && line_off_hook() != was_off_hook) line_->SetHook(line_off_hook(), cpu_.Now());
}

uint8_t Board::Inputs() {
  uint8_t v = 0;
  VirtualTime now = cpu_.Now();
  if (line_ && line_->RingVoltage(now) && now % kRingCycle < kRingCycle / 2) v |= kInRing;
  if (handset_) v |= kInHandset;
  return v;
}

void Board::RingTick(VirtualTime at) {
  if (!cpu_.dead() && line_ && line_->RingVoltage(at)) cpu_.RaiseEdge(kSrcInt3);
  // Rescheduling from the planned time keeps ticks on multiples of kRingCycle, where the ring
  // input's on half begins.
  ctx_.At(at + kRingCycle, [this, at] { RingTick(at + kRingCycle); });
}

}  // namespace platform::board
