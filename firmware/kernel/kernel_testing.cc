/*
 * Runs a board and a PC as contexts of one scheduler and lets a test body talk to the firmware
 * through the driver's IOCTLs. Start only hands the PC context its work; boot, driver installation
 * and the body itself happen once the scheduler runs. Command frames a request, Packet writes it
 * and reads the reply, and Event, Status, WriteData and ReadData are commands whose replies are
 * unpacked. The destructor turns fatal stops and processor faults into test failures.
 */
#include "firmware/kernel/kernel_testing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/drive_root.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
constexpr FarPtr kDriverAt{0x0600, 0};
constexpr FarPtr kCasAt{0x0610, 0};
constexpr FarPtr kPcData{0x2000, 0};

pb::BoardConfig Config(std::string nv, uint16_t kb) {
  pb::BoardConfig c;
  c.nv_path = std::move(nv);
  c.memory_kb = kb;
  return c;
}
}  // namespace

std::string TempPath(const std::string& what) {
  std::string name = what;
  for (char& c : name)
    if (c == '/') c = '_';
  auto p = telverine_test::TestScratch("fw") / name;
  // A leftover from an earlier run would be read as stored contents, so it goes first. A second
  // call with the same name deletes the file again; a test that reboots on one store keeps the
  // returned path.
  std::filesystem::remove(p);
  return p.string();
}

// The references bind to the rig's own scheduler and exchange, which are declared ahead of them
// and so exist before the board is built.
KernelRig::KernelRig(std::string nv_path, uint16_t memory_kb)
    : sched(own_sched_), pc_ctx(sched.Add("pc")), pc(pc_ctx), exchange(own_exchange_),
      board(sched, Config(std::move(nv_path), memory_kb)) {
  board.ConnectLine(&exchange.AddLine("5551001"));
}

KernelRig::KernelRig(platform::Scheduler& shared, platform::line::Exchange& shared_exchange,
                     const std::string& number, const std::string& name)
    : sched(shared), pc_ctx(sched.Add("pc " + name)), pc(pc_ctx), exchange(shared_exchange),
      board(sched, [&] {
        pb::BoardConfig c = Config("", 640);
        c.name = name;
        return c;
      }()) {
  board.ConnectLine(&exchange.AddLine(number));
}

KernelRig::~KernelRig() {
  // Checked at destruction, so a stop counts even when the body's own expectations all held.
  const auto& fatal = board.monitor().fatal();
  if (fatal && !fatal_expected)
    ADD_FAILURE() << "the firmware stopped fatally: code " << int(fatal->code) << " at "
                  << std::hex << fatal->caller.seg << ":" << fatal->caller.off;
  for (const auto& f : board.cpu().faults()) ADD_FAILURE() << "board fault: " << f.what;
}

void KernelRig::Run(std::function<void()> body, KernelStartHook on_start) {
  Start(std::move(body), std::move(on_start));
  sched.Run();
}

void KernelRig::Start(std::function<void()> body, KernelStartHook on_start) {
  // Captures `body` and `on_start` by value, because the context runs them after Start has
  // returned.
  pc_ctx.SetBody([this, body, on_start] {
    StageDownload(board, [this, on_start](Kernel& k) {
      kernel = &k;
      if (on_start) on_start(k);
    });
    dev_ = pb::InstallBoardDriver(pc, board, "/M:CB", kDriverAt);
    // Stands in for the resident program on INT 2Fh and counts only calls with AX = CB80h.
    pc.SetVector(0x2F, pc.InstallThunk(kCasAt, [this](Regs& r) {
      if (r.ax == 0xCB80) ++cas_wakes;
    }, "test cas"));
    pc.Sti();
    Idle(50 * platform::kMillisecond);  // start-up
    body();
  });
}

Reply KernelRig::Packet(std::vector<uint8_t> packet) {
  Reply r;
  EXPECT_TRUE(dev_->IoctlWrite(packet, r.written).ok());
  std::vector<uint8_t> buf(128);
  uint16_t done = 0;
  EXPECT_TRUE(dev_->IoctlRead(buf, done).ok());
  buf.resize(done);
  r.data = std::move(buf);
  return r;
}

Reply KernelRig::Command(uint16_t cmd, std::vector<uint8_t> payload) {
  // The first two bytes are filled in last, as the length counts the whole packet: command 14h
  // with payload {2} becomes 5, 0, 14h, 0, 2.
  std::vector<uint8_t> p = {0, 0, static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8)};
  p.insert(p.end(), payload.begin(), payload.end());
  p[0] = static_cast<uint8_t>(p.size());
  p[1] = static_cast<uint8_t>(p.size() >> 8);
  return Packet(std::move(p));
}

std::vector<uint8_t> KernelRig::Event() {
  Reply r = Command(59);
  // A reply of the 4-byte header alone means that no message was queued.
  if (r.data.size() <= 4) return {};
  return std::vector<uint8_t>(r.data.begin() + 4, r.data.end());
}

std::vector<uint8_t> KernelRig::Status() {
  Reply r = Command(0x1B);
  if (r.data.size() != 18) return {};
  return std::vector<uint8_t>(r.data.begin() + 4, r.data.end());
}

void KernelRig::Idle(platform::VirtualTime d) {
  // Halt can return early for an interrupt, so the time is checked again.
  platform::VirtualTime until = pc.Now() + d;
  while (pc.Now() < until) pc.Halt(until);
}

uint16_t KernelRig::WriteData(const std::vector<uint8_t>& data) {
  pc.mem().Write(kPcData, data);
  uint16_t n = static_cast<uint16_t>(data.size());
  // Far address 2000h:0 and then the byte count, low bytes first. The reply holds the count moved
  // in bytes 4 and 5; any other reply size reads as nothing taken.
  Reply r = Command(56, {0, 0, static_cast<uint8_t>(kPcData.seg), static_cast<uint8_t>(kPcData.seg >> 8),
                         static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
  if (r.data.size() != 6) return 0;
  return static_cast<uint16_t>(r.data[4] | (r.data[5] << 8));
}

std::vector<uint8_t> KernelRig::ReadData(uint16_t want) {
  Reply r = Command(57, {0, 0, static_cast<uint8_t>(kPcData.seg), static_cast<uint8_t>(kPcData.seg >> 8),
                         static_cast<uint8_t>(want), static_cast<uint8_t>(want >> 8)});
  if (r.data.size() != 6) return {};
  std::vector<uint8_t> out(r.data[4] | (r.data[5] << 8));
  pc.mem().Read(kPcData, out);
  return out;
}

}  // namespace firmware::kernel
