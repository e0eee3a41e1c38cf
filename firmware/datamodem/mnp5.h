// MNP class 5 compression: run-length coding of repeated characters (three equal characters,
// then a count 0-250) under an adaptive code that gives the most frequent characters the
// shortest tokens. The MNP link encodes every DTE byte while it fills an LT frame, flushes at
// the end of the frame, and decodes the data of every LT frame it receives.
// Tokens are packed most significant bit first. Position 255 carries one extra 0 bit so that
// header 7 with eight 1 bits stays free for the flush token.
// Calls nothing; output goes to an `OctetSink`.
#pragma once

#include <array>
#include <cstdint>

#include "firmware/datamodem/octet_sink.h"

namespace firmware::datamodem {

constexpr uint8_t kMnp5RunStart = 3;      // equal characters coded before a count
constexpr uint8_t kMnp5MaxRepeat = 250;   // largest count in one count token
// Most octets one `Mnp5Encode` or `Mnp5Flush` writes (a count, a token, the pending bits).
constexpr uint16_t kMnp5MaxEncodeOctets = 4;
// Decoding into the DTE queue: stop below this much room, and after this many per call.
constexpr uint16_t kMnp5MinDteRoom = 10, kMnp5MaxPerCall = 100;

// Frequency table: counts sorted highest first, the character at each position, and each
// character's position.
struct Mnp5Table {
  std::array<uint8_t, 256> count{}, ch{}, rank{};
};

struct Mnp5Encoder {
  Mnp5Table table;
  uint8_t run_char = 0;
  uint8_t countdown = kMnp5RunStart;  // 0: counting repeats, a count is due
  uint8_t repeat = 0;
  uint32_t acc = 0;  // bits not yet in an octet, the oldest highest
  uint8_t bits = 0;
};

struct Mnp5Decoder {
  Mnp5Table table;
  uint8_t run_char = 0;
  uint8_t countdown = kMnp5RunStart;  // 0: the next token is a count
  uint16_t run_left = 0;              // repeats still to write when the DTE had no room
  uint32_t acc = 0;
  uint8_t bits = 0;
};

struct Mnp5State {
  Mnp5Encoder enc;
  Mnp5Decoder dec;
};

// Both tables and both run states start over.
void Mnp5Init(Mnp5State& s);
void Mnp5Encode(Mnp5State& s, uint8_t ch, OctetSink& out);
// A pending count, the flush token, the last octet padded with 1 bits; the run starts over.
void Mnp5Flush(Mnp5State& s, OctetSink& out);
// Decodes from `in` starting at `used` (advanced past what was taken) into `out` until the
// input ends or `out` is full; a run that does not fit is kept and written by later calls.
// The caller sizes `out` by the DTE queue's room (`Mnp5DteBudget`). Returns the bytes written.
uint16_t Mnp5Decode(Mnp5State& s, const uint8_t* in, uint16_t length, uint16_t& used,
                    OctetSink& out);
// How much one decoding pass may write into a DTE queue with `free` bytes of room.
uint16_t Mnp5DteBudget(uint16_t free);

}  // namespace firmware::datamodem
