/*
 * Answers the numbered requests that reach the kernel through software interrupt 21h. Each request
 * is a length word, a command word and a payload from byte 4; the command picks a row of one
 * table, whose lengths are checked before the handler runs. Handlers run to the end on the
 * caller's stack: they store a setting, raise a flag or pending request in the Kernel, or call the
 * pool, stream, pump and message routines. Data goes back through PostReply, while the returned
 * word only says done or refused. The last functions convert dial strings and fax identifications
 * between the host's form and the stored one.
 */
#include "firmware/kernel/host_request.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/pump_ops.h"
#include "firmware/kernel/stream.h"

namespace firmware::kernel {

namespace {
constexpr char kImageName[13] = "DOWNLOAD.MDB";  // also the file SETUP installs
constexpr char kImageVersion[5] = "3.10";
constexpr uint8_t kSelfTestBusy = 0x40;
constexpr size_t kIdChars = 20;
// Frame bytes to skip before the identification digits start.
constexpr size_t kIdFrameHeader = 3;  // address, control, FCF
// The values RequestAction accepts; any other is refused.
constexpr uint8_t kLineRequests[] = {0, 1, 2, 4, 8, 0x88};

// Byte and Word do not look at the request's length: the fixed lengths in kCommandTable guarantee
// that the payload holds what they read.
uint8_t Byte(Kernel& k, FarPtr req) { return k.mem.Read8(req + 4); }
uint16_t Word(Kernel& k, FarPtr req) { return k.mem.Read16(req + 4); }
// Needs len of at least 4, since len - 4u is unsigned and 3 would ask for about 4 GB. HostRequest
// ensures this through RequestLengthOk.
std::vector<uint8_t> Payload(Kernel& k, FarPtr req, uint16_t len) {
  std::vector<uint8_t> p(len - 4u);
  k.mem.Read(req + 4, p);
  return p;
}
uint16_t Done() { return kRequestDone; }
uint16_t Refused() { return kRequestRefused; }
// Sends the word low byte first, so 1234h leaves as 34h, 12h.
uint16_t ReplyWord(Kernel& k, uint16_t cmd, uint16_t w) {
  const uint8_t p[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  PostReply(k, cmd, p);
  return Done();
}

// --- handlers, in command order

uint16_t GetFirmwareId(Kernel& k, FarPtr, uint16_t) {
  PostFirmwareId(k);
  return Done();
}

uint16_t Reset(Kernel& k, FarPtr, uint16_t) {
  KernelReset(k);
  return Done();
}

// The test runs only while the modem is in its command state. Otherwise nothing is started and the
// reply carries kSelfTestBusy.
uint16_t SelfTest(Kernel& k, FarPtr, uint16_t) {
  uint8_t result = kSelfTestBusy;
  if (k.modem.modem_state == datamodem::kModemCommand) result = PumpSelfTest(k);
  const uint8_t p[1] = {result};
  PostReply(k, 0x0C, p);
  return Done();
}

// An empty payload (length 4) selects manual dialing. The payload's size decides this, not the
// resulting string: a lone zero byte gives an empty string but leaves dial_manual false. The
// pending request is written last, after the string and the flag it goes with.
uint16_t Originate(Kernel& k, FarPtr req, uint16_t len) {
  if (len > kMaxTextRequest) return Refused();
  std::vector<uint8_t> p = Payload(k, req, len);
  StoreDialString(p, k.dial_string);
  k.dial_manual = p.empty();
  k.pending_request = kOwnFaxRequest | kOwnOriginate;
  return Done();
}

// Commands that store their one byte.
template <uint8_t SessionParams::*Field>
uint16_t SetParam(Kernel& k, FarPtr req, uint16_t) {
  // No range check: the byte is stored as it came, and the table's length of 5 ensures there is
  // one.
  k.params.*Field = Byte(k, req);
  return Done();
}

// Length 4 means action 1 and length 5 names the action. The value replaces whatever request was
// pending instead of being merged with it, and 0, being in the list, clears it.
uint16_t RequestAction(Kernel& k, FarPtr req, uint16_t len) {
  uint8_t v = 1;
  if (len == 5) v = Byte(k, req);
  else if (len != 4) return Refused();
  if (std::find(std::begin(kLineRequests), std::end(kLineRequests), v) == std::end(kLineRequests))
    return Refused();
  k.pending_request = v;
  return Done();
}

uint16_t SetTimeLimit(Kernel& k, FarPtr req, uint16_t) {
  // The largest byte gives 255 * 100 = 25500, which fits the 16-bit field.
  k.params.time_limit = static_cast<uint16_t>(Byte(k, req) * 100);
  return Done();
}

uint16_t SetBlockFlag(Kernel& k, FarPtr req, uint16_t) {
  PoolSetBlockFlag(k, Byte(k, req) & 1);
  return Done();
}

uint16_t SetLocalId(Kernel& k, FarPtr req, uint16_t len) {
  if (len < kMinRequest) return Refused();
  std::vector<uint8_t> p = Payload(k, req, len);
  if (StoreLocalId(p, k.local_id)) k.local_id_present = true;
  return Done();
}

uint16_t GetRemoteId(Kernel& k, FarPtr, uint16_t) {
  std::array<char, kIdChars> id;
  RemoteIdFromFrame(std::span<const uint8_t>(k.remote_frame.data(), k.remote_frame_len), id);
  // One byte more than the identification: the last stays zero and ends the string, because id
  // itself has no terminator. With no frame stored the host gets 20 spaces.
  uint8_t p[kIdChars + 1] = {};
  std::memcpy(p, id.data(), kIdChars);
  PostReply(k, 0x19, p);
  return Done();
}

uint16_t Abort(Kernel& k, FarPtr, uint16_t) {
  k.stop = true;
  k.result_code = kResultAborted;
  return Done();
}

uint16_t GetStatus(Kernel& k, FarPtr, uint16_t) {
  // The refresh must come before the reply, which sends k.status as it stands.
  KernelStatusRefresh(k);
  PostReply(k, 0x1B, k.status);
  return Done();
}

uint16_t SetPumpOption(Kernel& k, FarPtr req, uint16_t) {
  PumpOptionSet(k, Byte(k, req));
  return Done();
}

// Accepts 0 to 3; a larger value is refused and the old setting stays.
template <uint8_t SessionParams::*Field>
uint16_t SetLevelChoice(Kernel& k, FarPtr req, uint16_t) {
  uint8_t v = Byte(k, req);
  if (v > 3) return Refused();
  k.params.*Field = v;
  return Done();
}

// Fill and drain differ only in the direction given to TransferSetup and in the reply's type,
// which repeats the command's number.
uint16_t Transfer(Kernel& k, FarPtr req, bool fill) {
  TransferRecord rec = TransferSetup(k, fill, Word(k, req));
  PostReply(k, fill ? 0x21 : 0x22, rec);
  return Done();
}
uint16_t PoolFillStart(Kernel& k, FarPtr req, uint16_t) { return Transfer(k, req, true); }
uint16_t PoolDrainStart(Kernel& k, FarPtr req, uint16_t) { return Transfer(k, req, false); }

// A header that the host's reading moved up (page mode keeps only its first 16 bytes there)
// lies directly below data not yet read: the name's place is that data.
bool HostHeaderIsWhole(const Kernel& k) {
  // The distance, in 16-byte paragraphs, from the header's start to the read pointer. It turns
  // negative once the pointer has wrapped to the pool's bottom, and adding the pool's size
  // corrects that: with base 2000h, top 6000h, block 5FF0h and pointer 2010h, -3FE0h + 4000h =
  // 20h.
  int32_t gap = int32_t{k.pool.host.ptr.Paragraph()} - int32_t{k.pool.host.block};
  if (gap < 0) gap += k.pool.top - k.pool.base;
  return gap >= kHeaderParagraphs;
}

uint16_t SetFileName(Kernel& k, FarPtr req, uint16_t len) {
  if (len < kMinRequest || len > kMaxTextRequest) return Refused();
  std::vector<uint8_t> p = Payload(k, req, len);
  // Zero-filled and given at most kNameBytes - 1 characters, so a longer name is cut and still
  // ends in a zero.
  uint8_t name[kNameBytes] = {};
  std::copy_n(p.begin(), std::min(p.size(), kNameBytes - 1), name);
  // Held over both the check and the write, so that the answer of HostHeaderIsWhole still holds
  // when the name is stored. If the header is not whole the name is dropped, yet the request
  // counts as done.
  Masked masked(k);
  if (HostHeaderIsWhole(k)) k.mem.Write(k.pool.host.block * 16u + kHdName, name);
  return Done();
}

uint16_t GetFileName(Kernel& k, FarPtr, uint16_t) {
  std::string name = k.mem.ReadString(FarPtr{k.pool.host.block, kHdName}, kNameBytes - 1);
  std::vector<uint8_t> p(name.begin(), name.end());
  p.push_back(0);
  PostReply(k, 0x24, p);
  return Done();
}

uint16_t SetFileSize(Kernel& k, FarPtr req, uint16_t) {
  // Outside block-transfer mode the size is ignored and the request still returns done.
  if (k.status[0] & kModeBlockTransfer) k.mem.Write32(k.pool.host.block * 16u + kHdSize, k.mem.Read32(req + 4));
  return Done();
}

uint16_t GetFileSize(Kernel& k, FarPtr, uint16_t) {
  uint32_t s = k.pool.host_size;
  const uint8_t p[4] = {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8),
                        static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 24)};
  PostReply(k, 0x26, p);
  return Done();
}

// Mode 0 is neither block nor stream, 1 is block transfer, 2 is stream. Both refusals come before
// the first change, so a bad request leaves the running mode alone.
uint16_t SetTransferMode(Kernel& k, FarPtr req, uint16_t len) {
  if (len < 5) return Refused();
  uint8_t v = Byte(k, req);
  if (v > 2) return Refused();
  // Read before the flags are overwritten below, as the DMA stop and the later reset both depend
  // on the old mode.
  bool was_stream = k.stream.flags & kStreamMode;
  if (was_stream) StreamDmaStop(k);
  k.status[0] = static_cast<uint8_t>(k.status[0] & ~kModeBlockTransfer);
  if (v == 1) k.status[0] |= kModeBlockTransfer;
  // An assignment, not an OR: options added by SetStreamOptions are dropped too. Asking for mode 2
  // while in mode 2 therefore stops the DMA and clears the options, but keeps the pool's contents.
  k.stream.flags = v == 2 ? kStreamMode : 0;
  // The ring is the top 16 KB of the pool: a switch in or out of stream mode starts both afresh.
  if (was_stream != (v == 2)) {
    PoolReset(k);
    StreamClear(k);
  }
  return Done();
}

uint16_t GetTransferState(Kernel& k, FarPtr, uint16_t) { return ReplyWord(k, 0x28, PoolHostNextBlock(k)); }

uint16_t ClearTransfer(Kernel& k, FarPtr, uint16_t) {
  KernelClearTransfer(k);
  return Done();
}

uint16_t ClearModeBit5(Kernel& k, FarPtr, uint16_t) {
  k.status[0] = static_cast<uint8_t>(k.status[0] & ~kModeHostFlag);
  return Done();
}

uint16_t MarkLastBlock(Kernel& k, FarPtr, uint16_t) {
  PoolMarkLast(k);
  return Done();
}

uint16_t SetTrace(Kernel& k, FarPtr req, uint16_t) {
  k.trace.flags = Word(k, req);
  return Done();
}

// Unlike Abort, this leaves result_code alone and posts the host's own word.
uint16_t StopWithCode(Kernel& k, FarPtr req, uint16_t) {
  k.stop = true;
  PostStopCode(k, Word(k, req));
  return Done();
}

uint16_t SetModeBit5(Kernel& k, FarPtr, uint16_t) {
  k.status[0] |= kModeHostFlag;
  return Done();
}

uint16_t Tone(Kernel& k, FarPtr req, uint16_t) {
  // Set for tone off as well as on; nothing in these handlers clears it.
  k.tone_flags |= kToneInUse;
  uint8_t v = Byte(k, req);
  if (v == 0) PumpToneOff(k);
  else PumpToneLoad(k, v);
  return Done();
}

uint16_t LineControl(Kernel& k, FarPtr req, uint16_t) {
  // The whole byte goes to the latch, so every relay bit is set at once, not just one.
  k.cpu.Out8(platform::board::kRelayLatch, Byte(k, req));
  return Done();
}

uint16_t SetToneFlags(Kernel& k, FarPtr req, uint16_t) {
  k.tone_flags = static_cast<uint8_t>(Byte(k, req) | kToneInUse);
  return Done();
}

uint16_t SetLineConfig(Kernel& k, FarPtr req, uint16_t) {
  k.mem.Read(req + 4, k.line_config);
  return Done();
}

// Options 1 and 2 are used directly as flag bits and add up: 1 followed by 2 leaves both set.
// Option 0 removes them, keeping only the mode and fill bits, after the DMA has stopped.
uint16_t SetStreamOptions(Kernel& k, FarPtr req, uint16_t) {
  uint8_t v = Byte(k, req);
  if (v > 2) return Refused();
  if (v == 0) {
    StreamDmaStop(k);
    k.stream.flags = static_cast<uint8_t>(k.stream.flags & (kStreamMode | kStreamFill));
  } else {
    k.stream.flags |= v;
    StreamDmaStart(k);
  }
  return Done();
}

uint16_t SetStreamThreshold(Kernel& k, FarPtr req, uint16_t) {
  StreamSetThreshold(k, Word(k, req));
  return Done();
}

uint16_t DialNow(Kernel& k, FarPtr, uint16_t len) {
  if (len < kMinRequest) return Refused();
  const uint8_t p[1] = {KernelDialNow(k)};
  PostReply(k, 0x41, p);
  return Done();
}

uint16_t SetLineOption(Kernel& k, FarPtr req, uint16_t) {
  k.hook_messages = Byte(k, req) != 0;
  return Done();
}

uint16_t GetDtmfDigits(Kernel& k, FarPtr, uint16_t) {
  std::vector<uint8_t> p;
  {
    // The copy and the reset of the count belong together: a digit added between them would be
    // lost. The reply is posted after this scope ends. Reading empties the store, so a second
    // request at once gets just the closing zero.
    Masked masked(k);
    p.assign(k.dtmf.begin(), k.dtmf.begin() + k.dtmf_count);
    k.dtmf_count = 0;
  }
  p.push_back(0);
  PostReply(k, 0x43, p);
  return Done();
}

uint16_t Unused(Kernel&, FarPtr, uint16_t) { return Refused(); }

using P = SessionParams;
// Keeps the rows after a gap in place; such commands are refused.
constexpr CommandEntry kUnused{Unused, 0, 0};
// Indexed by command - kFirstCommand, so a row's position is its command number. Each row gives
// handler, request length and reply length, both lengths including the 4-byte header: 5 means a
// one-byte payload, and a reply of 4 carries no data. Handlers with kAnyLength check the length
// themselves.
constexpr CommandEntry kCommandTable[] = {
    {GetFirmwareId, 4, 22},                          // 0Ah
    {Reset, 4, 4},                                   // 0Bh
    {SelfTest, 4, 5},                                // 0Ch
    {Originate, kAnyLength, 4},                      // 0Dh
    {SetParam<&P::pause_s>, 5, 4},                   // 0Eh
    {SetParam<&P::blind_wait_s>, 5, 4},              // 0Fh
    {SetParam<&P::dialtone_mode>, 5, 4},             // 10h
    {SetParam<&P::originate_option>, 5, 4},          // 11h
    {SetParam<&P::connect_wait_s>, 5, 4},            // 12h
    {SetParam<&P::tone_ms>, 5, 4},                   // 13h
    {SetParam<&P::auto_answer_rings>, 5, 4},         // 14h
    {RequestAction, kAnyLength, 4},                  // 15h
    {SetTimeLimit, 5, 4},                            // 16h
    {SetBlockFlag, 5, 4},                            // 17h
    {SetLocalId, kAnyLength, 4},                     // 18h
    {GetRemoteId, 4, 25},                            // 19h
    {Abort, 4, 4},                                   // 1Ah
    {GetStatus, 4, 18},                              // 1Bh
    {SetParam<&P::capability_mask>, 5, 4},           // 1Ch
    {SetParam<&P::level>, 5, 4},                     // 1Dh
    {SetPumpOption, 5, 4},                           // 1Eh
    {SetLevelChoice<&P::level_base>, 5, 4},          // 1Fh
    {SetLevelChoice<&P::level_offset>, 5, 4},        // 20h
    {PoolFillStart, 6, 12},                          // 21h
    {PoolDrainStart, 6, 12},                         // 22h
    {SetFileName, kAnyLength, 4},                    // 23h
    {GetFileName, 4, kComputedLength},               // 24h
    {SetFileSize, 8, 4},                             // 25h
    {GetFileSize, 4, 8},                             // 26h
    {SetTransferMode, kAnyLength, 4},                // 27h
    {GetTransferState, 4, 6},                        // 28h
    {ClearTransfer, 4, 4},                           // 29h
    {ClearModeBit5, 4, 4},                           // 2Ah
    {MarkLastBlock, 4, 4},                           // 2Bh
    {SetTrace, 6, 4},                                // 2Ch
    {StopWithCode, 6, 6},                            // 2Dh (posted as type FFF8h)
    {SetModeBit5, 4, 4},                             // 2Eh
    {Tone, 5, 4},                                    // 2Fh
    {LineControl, 5, 4},                             // 30h
    {SetToneFlags, 5, 4},                            // 31h
    kUnused,                                         // 32h
    {SetLineConfig, 15, 4},                          // 33h
    {SetStreamOptions, 5, 4},                        // 34h
    {SetStreamThreshold, 6, 4},                      // 35h: posts no reply of its own
    kUnused, kUnused, kUnused, kUnused, kUnused,     // 36h-3Ah
    kUnused, kUnused, kUnused, kUnused, kUnused,     // 3Bh-3Fh
    kUnused,                                         // 40h
    {DialNow, kAnyLength, 5},                        // 41h
    {SetLineOption, 5, 4},                           // 42h
    {GetDtmfDigits, 4, kComputedLength},             // 43h
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kCommandTable) == kLastCommand - kFirstCommand + 1);

// The caller passes the request's address in ES:DI and finds the result in AX.
void RequestEntry(Kernel& k, Regs& r) { r.ax = HostRequest(k, FarPtr{r.es, r.di}); }
}  // namespace

const CommandEntry* FindCommand(uint16_t command) {
  // The subtraction wraps for commands below the first: 9 - 0Ah becomes FFFFh, so one comparison
  // rejects both ends.
  uint16_t index = static_cast<uint16_t>(command - kFirstCommand);
  return index < std::size(kCommandTable) ? &kCommandTable[index] : nullptr;
}

bool RequestLengthOk(const CommandEntry& e, uint16_t length) {
  // Shorter than the header, or longer than the mailbox, never reaches a handler.
  if (length < kMinRequest || length > kMaxRequest) return false;
  return e.request_length == kAnyLength || e.request_length == length;
}

uint16_t HostRequest(Kernel& k, FarPtr request) {
  uint16_t length = k.mem.Read16(request), command = k.mem.Read16(request + 2);
  const CommandEntry* e = FindCommand(command);
  // The reply buffer gets the command even when it is unknown, and its length even when the
  // request's length is then refused.
  k.mem.Write16(kReplyBuffer + 2, command);
  // The caller's command word is replaced by the table index (0Ch becomes 2), so a buffer must
  // have its command written again before it is reused. Handlers must not read the command from
  // there.
  k.mem.Write16(request + 2, static_cast<uint16_t>(command - kFirstCommand));
  if (!e) return kRequestRefused;
  k.mem.Write16(kReplyBuffer, e->reply_length);
  if (!RequestLengthOk(*e, length)) return kRequestRefused;
  return e->handler(k, request, length);
}

void HostRequestInstall(Kernel& k) {
  // The thunk keeps a reference to k, which must outlive the vector.
  k.cpu.SetVector(0x21, k.cpu.AllocThunk(k.thunks, [&k](Regs& r) { RequestEntry(k, r); },
                                         "kernel host request"));
}

void PostFirmwareId(Kernel& k) {
  // 13 bytes of name and 5 of version, each with its closing zero; with the header that makes the
  // 22 bytes given in the table.
  uint8_t id[18] = {};
  std::memcpy(id, kImageName, sizeof kImageName);
  std::memcpy(id + 13, kImageVersion, sizeof kImageVersion);
  PostReply(k, kFirstCommand, id);
}

// Only a to z are raised to capitals. The last byte copied is always overwritten by a zero, so the
// payload should bring its own terminator: "5w1" with its zero gives "5W1", without it "5W".
void StoreDialString(std::span<const uint8_t> payload, std::span<char> out) {
  std::fill(out.begin(), out.end(), '\0');
  size_t n = std::min(payload.size(), out.size());
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(payload[i]);
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (n) out[n - 1] = '\0';
}

// Stores the text before the first zero backwards, padded with spaces: "123" becomes "321" and 17
// spaces. Of more than 20 characters the last 20 are kept. An empty text returns false with id
// already blanked.
bool StoreLocalId(std::span<const uint8_t> payload, std::span<char, 20> id) {
  std::fill(id.begin(), id.end(), ' ');
  size_t n = std::find(payload.begin(), payload.end(), uint8_t{0}) - payload.begin();
  if (n == 0) return false;
  size_t keep = std::min(n, kIdChars);
  for (size_t i = 0; i < keep; ++i) id[i] = static_cast<char>(payload[n - 1 - i]);
  return true;
}

// Undoes the reversal, since fax identification frames carry the last character first. A frame
// with nothing after its three header bytes gives all spaces, and no more than 20 information
// bytes are used.
void RemoteIdFromFrame(std::span<const uint8_t> frame, std::span<char, 20> id) {
  std::fill(id.begin(), id.end(), ' ');
  if (frame.size() <= kIdFrameHeader) return;
  std::span<const uint8_t> info = frame.subspan(kIdFrameHeader);
  size_t n = std::min(info.size(), kIdChars);
  for (size_t i = 0; i < n; ++i) id[i] = static_cast<char>(info[n - 1 - i]);
}

}  // namespace firmware::kernel
