// The fax call: the connection-phase engine (a loop over the phase code, one routine per class:
// originate, answer, page transmit and receive, hang-up) and its T.30 steps (capability
// exchange, rate choice and fallback, training check, post-page commands and responses,
// polling). The main loop enters it through `Kernel::fax.originate` and `Kernel::fax.answer`;
// it returns when the call is over, the result code set for the main loop to post.
// Calls the operations table of the pump, the fax frames, the dialler, the page conversion
// drivers, the pool's page queries, the kernel's waits and messages.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Session result codes of the phases.
enum FaxResult : uint8_t {
  kFaxOk = 0,
  kFaxNoDis = 1,            // calling: no DIS within T1
  kFaxNotDis = 2,           // calling: the first frame was not DIS
  kFaxRxFailed = 3,         // frame reception failed
  kFaxNoTag = 4,            // block-transfer mode: the peer is not one of ours
  kFaxNoCfr = 5,            // DCS and training three times without CFR; pages rejected again and again
  kFaxNoRate = 6,           // no rate left that the peer and the capability mask allow
  kFaxNoDcsResponse = 7,    // nothing or DCN in answer to DCS
  kFaxNoPostPageResponse = 8,
  kFaxNothingToDo = 9,      // the peer can neither receive nor be polled, or no fine resolution
  kFaxNoDialTone = 10,
  kFaxBadPostPageResponse = 11,  // also DCN in answer to a post-page command
  kFaxBusy = 12,            // busy tone while listening for the answer
  kFaxNoNextPage = 13,      // receiving: nothing after a page that did not end the document
  kFaxBadPostPageCommand = 17,
  kFaxNoCommand = 21,       // called: no command within T1
  kFaxBlockExpected = 31,   // block-transfer mode receiver: a command where data was expected
  kFaxBarred = 96,
  kFaxNoAnswer = 99,
};

// Facsimile control fields. DIS, DTC and the frames that go with them have no X bit; the
// others carry it in bit 0.
enum Fcf : uint8_t {
  kFcfDis = 0x80, kFcfDtc = 0x81, kFcfDcs = 0x82, kFcfCsi = 0x40, kFcfCig = 0x41, kFcfTsi = 0x42,
  kFcfNsf = 0x20, kFcfNsc = 0x21, kFcfNss = 0x22, kFcfCfr = 0x84, kFcfFtt = 0x44, kFcfMps = 0x4E,
  kFcfEom = 0x8E, kFcfEop = 0x2E, kFcfMcf = 0x8C, kFcfRtn = 0x4C, kFcfRtp = 0xCC, kFcfPip = 0xAC,
  kFcfPin = 0x2C, kFcfDcn = 0xFA, kFcfCrp = 0x1A,
};
constexpr uint8_t kFcfX = 0x01, kFcfPri = 0x10;
// The FCF a received frame is judged by: the X bit cleared where the frame has one.
uint8_t FcfKind(uint8_t fcf);

// Capability fields: bit n of T.30 (from 1) in bit (n-1) mod 8 of byte (n-1) div 8.
constexpr std::array<uint8_t, kCapabilityBytes> kOwnDis = {0x00, 0xEE, 0xF8, 0x00};
constexpr uint8_t kDisPollable = 0x01, kDisReceiver = 0x02;  // byte 1: T.30 bits 9 and 10
constexpr uint8_t kRateFieldMask = 0x3C;                     // byte 1: bits 11-14
constexpr uint8_t kScanShift = 4, kScanMask = 0x70;          // byte 2: bits 21-23
constexpr uint8_t kDcsExtend = 0x80;                         // byte 2: bit 24
// The tag our non-standard frames begin with, and its flags word (bit 0: block mode offered).
constexpr std::array<uint8_t, 4> kNsfTag = {'T', 'L', 'V', 'R'};
constexpr size_t kNsfBytes = 6;
constexpr uint16_t kNsfBlockMode = 0x0001;
// DIS bits 13 and 14 (byte 1): without them only the V.27 ter and V.29 rates are left.
constexpr uint8_t kDisFastRates = 0x30;

// The negotiation timers and tries, in 10 ms counts.
constexpr uint16_t kT1Calling = 3500, kT1Called = 2500, kT2 = 600, kT4 = 300;
constexpr uint8_t kTries = 3;
constexpr int8_t kPageRetries = 6;
// How long the sender waits for the host's next page (or its word that there is none) before
// it ends the document with EOP.
constexpr uint16_t kNextPageWait = 500;

// --- rates
struct FaxRate {
  uint8_t field;   // DCS rate field (mask 3Ch)
  uint8_t units;   // of 2400 bit/s
  uint8_t mask;    // capability-mask bit
  uint8_t lower;   // the field to fall back to; FFh none
  uint16_t bps;
};
// The entry for a rate field; null for one that names no rate.
const FaxRate* RateOf(uint8_t field);
// The first DCS rate for a DIS rate field.
uint8_t ChooseRate(uint8_t dis_field);
bool RateAllowed(const Kernel& k, uint8_t field);
// The next lower rate the capability mask allows; FFh when none is left.
uint8_t FallBackRate(const Kernel& k, uint8_t field);
// Bytes per coded line for a DCS: scan-time bytes x rate units.
uint8_t MinLineBytes(std::span<const uint8_t, kCapabilityBytes> dcs);
// The DCS scan-time code for a DIS code and the page's resolution.
uint8_t ScanCode(uint8_t dis_code, bool fine);
// DCS from the peer's DIS (rate not yet chosen): its bytes masked, the scan time in.
std::array<uint8_t, kCapabilityBytes> DcsFromDis(std::span<const uint8_t, kCapabilityBytes> dis, bool fine);

// --- the engine
// `OriginateSession` and `AnswerSession`: phase 10h or 20h, then the loop until the call is
// over. The result stays in Kernel::result_code.
void OriginateSession(Kernel& k);
void AnswerSession(Kernel& k);
// The loop from the phase code now set (the fuzzer starts it inside a call).
void RunPhases(Kernel& k);
// Resets the session variables as at the start of a call.
void SessionReset(Kernel& k);
// Installs both sessions as Kernel::fax.originate and Kernel::fax.answer.
void PhaseEngineInstall(Kernel& k);

// --- class routines (the step is the low three bits of the phase code)
void OriginatePhase(Kernel& k, uint8_t step);
void AnswerPhase(Kernel& k, uint8_t step);
void TransmitPhase(Kernel& k, uint8_t step);
void ReceivePhase(Kernel& k, uint8_t step);
void NegotiationPhase(Kernel& k, uint8_t step);  // 50h-57h
void PagePhase(Kernel& k, uint8_t step);         // 60h-64h
void HangUpPhase(Kernel& k, uint8_t step);

// --- frame routines of the steps
// A single final frame (X bit added where the frame has one); 0 or 93.
uint8_t SendSingleFrame(Kernel& k, uint8_t fcf, std::span<const uint8_t> info = {});
// What a reception gave.
enum class Heard : uint8_t {
  kFrame,    // a group ended with its final frame (Kernel::fax_pump.received)
  kNothing,  // the timer ran out, or the stop flag
  kGarbled,  // a response came bad, or as CRP
};
// Polls for a frame group until its final frame or until `timer` runs out (loaded by the
// caller). Keeps the group's non-standard, identification and capability fields (bounded).
// A command reception answers a bad frame with CRP and skips the echo of our own last
// frame; a response reception takes a bad frame or a CRP as garbled. While a frame is still
// arriving when the timer runs out, it is waited for (at most kFrameLate).
constexpr uint16_t kFrameLate = 300;
Heard ReceiveCommand(Kernel& k, TimerId timer);
Heard ReceiveResponse(Kernel& k);

}  // namespace firmware::kernel
