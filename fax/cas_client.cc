/*
 * Turns fax manager requests into register loads, an INT 2Fh and a signed reading of the answer.
 * The request wrappers first pass Gate, which repeats the install check until one has succeeded;
 * without a manager they return kCasNoManager and send no request. Call puts the multiplex number
 * in AH and the function in AL. CallWithPath first copies its text into the one shared path
 * buffer, so each such call overwrites the previous path.
 */
#include "fax/cas_client.h"

namespace fax {

using platform::FarPtr;
using platform::Regs;

namespace {
constexpr uint8_t kMultiplexInterrupt = 0x2F;
int16_t Signed(uint16_t v) { return static_cast<int16_t>(v); }
}  // namespace

// The registers come by value and the returned copy holds the manager's answer. AX is built here,
// so a value the caller put there is lost: multiplex 0xCB and function 0x01 give 0xCB01.
Regs CasClient::Call(uint8_t function, Regs r) {
  r.ax = static_cast<uint16_t>(multiplex_ << 8 | function);
  ++calls_issued;
  m_.Int(kMultiplexInterrupt, r);
  return r;
}

Regs CasClient::CallWithPath(uint8_t function, std::string_view path, Regs r) {
  // 127 characters leave one byte of the 128-byte path buffer for the terminator; a longer path is
  // cut to that length.
  if (path.size() > 127) path = path.substr(0, 127);
  m_.mem().WriteString(path_, path);
  r.ds = path_.seg;
  r.dx = path_.off;
  return Call(function, r);
}

int CasClient::CasIsInstalled() {
  Regs v;
  // AX becomes 0x352F: DOS function 35h, asking for the vector of INT 2Fh, which comes back in
  // ES:BX.
  v.ax = 0x3500 | kMultiplexInterrupt;
  m_.Int(0x21, v);
  // A null vector means nobody handles the interrupt, and issuing it would jump to 0000:0000.
  if (v.es == 0 && v.bx == 0) return 0;
  Regs r = Call(0x00, Regs{});
  installed_ = r.al() == 0xFF;
  return installed_ ? 1 : 0;
}

// With a manager present, a first CasSubmitTask adds 2 to calls_issued (install check and
// request), the next one 1.
bool CasClient::Gate() { return installed_ || CasIsInstalled() == 1; }

// A macro, because the return has to leave the wrapper that uses it.
#define CAS_GATE() \
  if (!Gate()) return kCasNoManager

int16_t CasClient::CasSubmitTask(std::string_view path) {
  CAS_GATE();
  return Signed(CallWithPath(0x01, path, Regs{}).ax);
}

int16_t CasClient::CasAbortCurrentEvent() {
  CAS_GATE();
  return Signed(Call(0x02, Regs{}).ax);
}

int16_t CasClient::CasFindFirstEvent(uint8_t queue, uint8_t direction) {
  CAS_GATE();
  Regs r;
  r.set_dl(queue);
  r.set_dh(direction);
  r.cx = 0xFFFF;
  r = Call(0x05, r);
  // A nonzero AX wins over BX: AX = 0 with BX = 5 returns 5, while AX = 0xFDFC returns -516
  // whatever BX holds.
  return Signed(r.ax != 0 ? r.ax : r.bx);
}

int16_t CasClient::CasFindNextEvent(uint8_t queue) {
  CAS_GATE();
  Regs r;
  r.set_dl(queue);
  r = Call(0x06, r);
  return Signed(r.ax != 0 ? r.ax : r.bx);
}

int16_t CasClient::CasOpenEventFile(uint8_t kind, uint16_t handle, uint16_t file_number) {
  CAS_GATE();
  Regs r;
  r.set_dl(kind);
  r.bx = handle;
  r.cx = file_number;
  r = Call(0x07, r);
  return Signed(r.ax != 0 ? r.ax : r.bx);
}

int16_t CasClient::CasDeleteEventFile(uint8_t queue, uint16_t handle, uint16_t file_number) {
  CAS_GATE();
  Regs r;
  r.set_dl(queue);
  r.bx = handle;
  r.cx = file_number;
  return Signed(Call(0x08, r).ax);
}

int16_t CasClient::CasDeleteAllEventFiles(uint8_t queue) {
  CAS_GATE();
  Regs r;
  r.set_dl(queue);
  return Signed(Call(0x09, r).ax);
}

// The year goes whole into CX, the month into DH and the day into DL, the layout in which
// CasGetEventDateTime gets a date back.
int16_t CasClient::CasSetTaskDate(uint16_t handle, uint16_t year, uint8_t month, uint8_t day) {
  CAS_GATE();
  Regs r;
  r.bx = handle;
  r.cx = year;
  r.set_dh(month);
  r.set_dl(day);
  return Signed(Call(0x0B, r).ax);
}

// Needs two requests, 0x0A for the date and 0x0C for the time. `when` is written after both have
// succeeded, so a failure leaves the caller's value alone.
int16_t CasClient::CasGetEventDateTime(uint8_t queue, uint16_t handle, uint32_t& when) {
  CAS_GATE();
  Regs d;
  d.bx = handle;
  d.set_dl(queue);
  d = Call(0x0A, d);
  if (d.ax != 0) return Signed(d.ax);
  Regs t;
  t.bx = handle;
  t.set_dl(queue);
  t = Call(0x0C, t);
  if (t.ax != 0) return Signed(t.ax);
  // Years since 1980 start at bit 9 and the month at bit 5: 15 March 1995 gives 15 << 9 | 3 << 5 |
  // 15 = 0x1E6F.
  uint32_t date = static_cast<uint32_t>((d.cx - 1980) << 9 | d.dh() << 5 | d.dl());
  // Seconds are kept in steps of two, so 13:45:31 packs as 13 << 11 | 45 << 5 | 15 = 0x6DAF and
  // reads back as 13:45:30.
  uint32_t time = static_cast<uint32_t>(t.ch() << 11 | t.cl() << 5 | t.dh() / 2);
  // With the date in the high half, comparing two values as integers orders them by time.
  when = date << 16 | time;
  return 0;
}

int16_t CasClient::CasSetTaskTime(uint16_t handle, uint8_t hour, uint8_t minute, uint8_t second) {
  CAS_GATE();
  Regs r;
  r.bx = handle;
  r.set_ch(hour);
  r.set_cl(minute);
  r.set_dh(second);
  return Signed(Call(0x0D, r).ax);
}

namespace {
Regs WithBuffer(FarPtr buffer) {
  Regs r;
  r.ds = buffer.seg;
  r.dx = buffer.off;
  return r;
}
}  // namespace

int16_t CasClient::CasGetExternalDataBlock(FarPtr buffer) {
  CAS_GATE();
  return Signed(Call(0x0E, WithBuffer(buffer)).ax);
}

int16_t CasClient::CasGetSetAutoreceive(uint8_t mode, uint8_t rings) {
  CAS_GATE();
  Regs r;
  r.set_dl(mode);
  r.set_dh(rings);
  return Signed(Call(0x0F, r).ax);
}

int16_t CasClient::CasGetCurrentEventStatus(FarPtr buffer) {
  CAS_GATE();
  return Signed(Call(0x10, WithBuffer(buffer)).ax);
}

int16_t CasClient::CasGetQueueStatus(uint8_t selector, uint16_t& a, uint16_t& b, uint16_t& c) {
  CAS_GATE();
  Regs r;
  r.set_dl(selector);
  r = Call(0x11, r);
  a = r.ax;
  b = r.bx;
  c = r.cx;
  return 0;
}

int16_t CasClient::CasGetHardwareStatus(FarPtr buffer) {
  CAS_GATE();
  return Signed(Call(0x12, WithBuffer(buffer)).ax);
}

int16_t CasClient::CasRunDiagnostics(uint8_t mode) {
  CAS_GATE();
  Regs r;
  r.set_dl(mode);
  return Signed(Call(0x13, r).ax);
}

int16_t CasClient::CasMoveReceivedFile(uint16_t handle, uint16_t file_number,
                                       std::string_view path) {
  CAS_GATE();
  Regs r;
  r.bx = handle;
  r.cx = file_number;
  return Signed(CallWithPath(0x14, path, r).ax);
}

int16_t CasClient::CasSetCoverPageStatus(uint16_t handle, uint8_t status) {
  CAS_GATE();
  Regs r;
  r.bx = handle;
  r.set_cl(status);
  return Signed(Call(0x17, r).ax);
}

// Fetches the handles in up to four numbered blocks and lays them end to end in `buffer`; AX is
// the number of handles a block brought.
int16_t CasClient::CasListEventHandles(uint8_t selector, uint16_t filter, FarPtr buffer,
                                       int& count) {
  // Cleared ahead of the gate, so the caller reads 0 when no manager answers.
  count = 0;
  CAS_GATE();
  for (uint8_t block = 1; block <= 4; ++block) {
    Regs r;
    r.set_bl(selector);
    r.set_bh(block);
    r.cx = filter;
    r.ds = buffer.seg;
    // A handle takes two bytes: after a first block of 256 handles the second block is placed 512
    // bytes into the buffer.
    r.dx = static_cast<uint16_t>(buffer.off + 2 * count);
    r = Call(0x18, r);
    // Has to come before the sign test: 0xFDFC is negative as a signed value, yet here it just
    // ends the list.
    if (r.ax == kCasNoSuchBlock) break;
    if (r.ax == 0) return 0;
    // A negative answer would place the next block before the buffer.
    if (Signed(r.ax) < 0) return Signed(r.ax);
    count += r.ax;
    if (count >= kCasListCapacity) break;
  }
  if (count > kCasMaxListed) count = kCasMaxListed;
  return 0;
}

#undef CAS_GATE

}  // namespace fax
