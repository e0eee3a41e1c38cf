// V.42bis data compression inside LAPM links: an encoder for what this side sends and a
// decoder for what it receives, each in transparent or compressed mode, over one set of 4096
// dictionary entries (the decoder's half starts at N2 when both directions run).
// The encoder watches its own saving and switches modes (ECM, ETM) by the compression test;
// codewords are packed least significant bit first and a flush pads with 0 bits.
// An undefined codeword, a STEPUP past N1 or an unknown escape sequence is a decoding error:
// the decoder starts over and the link ends (reason 250).
// Calls nothing; output goes to an `OctetSink`.
#pragma once

#include <array>
#include <cstdint>

#include "firmware/datamodem/octet_sink.h"

namespace firmware::datamodem {

// Limits of the negotiated parameters.
constexpr uint16_t kVbisMinP1 = 512, kVbisMaxP1 = 2048;
constexpr uint8_t kVbisMinP2 = 6, kVbisMaxP2 = 250;
constexpr uint16_t kVbisEntries = 4096;
// Control codewords, the first string entry, the escape sequences' second octets.
constexpr uint16_t kVbisEtm = 0, kVbisFlush = 1, kVbisStepup = 2, kVbisFirstEntry = 259;
constexpr uint8_t kVbisEcm = 0x00, kVbisEid = 0x01, kVbisReset = 0x02;
constexpr uint8_t kVbisEscapeStep = 51;
// P0 bits.
constexpr uint8_t kVbisEncode = 1, kVbisDecode = 2;
// Most octets one `VbisEncode` or `VbisFlush` writes; one `VbisDecode` writes at most P2.
constexpr uint16_t kVbisMaxEncodeOctets = 12;

// The dictionary arrays; a direction's entry n sits at its base + n.
struct VbisDictionary {
  std::array<uint8_t, kVbisEntries> ch{};
  std::array<uint16_t, kVbisEntries> parent{}, child{}, sibling{};
};

// What the encoder and the decoder share: one direction's part of the dictionary and the
// string being matched.
struct VbisDirection {
  uint16_t base = 0;
  uint16_t next_free = kVbisFirstEntry;  // C1
  uint16_t last_created = 0;
  bool full = false;
  uint16_t string = 0;  // 0: none
  uint8_t length = 0;
  bool flushed = false;  // the string was sent by a flush and must not be sent again
  uint8_t escape = 0;
  uint8_t codeword_bits = 9;  // C2
  uint32_t acc = 0;
  uint8_t bits = 0;
  bool transparent = true;
};

struct VbisEncoder {
  VbisDirection dir;
  uint16_t threshold = 512;  // C3
  uint16_t chars = 0;        // since the last compression test
  uint32_t compressed_bits = 0;
  uint16_t interval = 64;
};

struct VbisDecoder {
  VbisDirection dir;
  bool escape_pending = false;
  uint16_t previous = 0;
  uint8_t previous_length = 0;
  std::array<uint8_t, kVbisMaxP2> stack{};
};

struct VbisState {
  uint8_t p0 = 0;
  uint16_t n2 = kVbisMinP1;
  uint8_t n7 = kVbisMinP2;
  uint8_t n1 = 9;
  VbisDictionary dict;
  VbisEncoder enc;
  VbisDecoder dec;
};

// P1 and P2 must lie within the limits above (LAPM checks them in the XID).
void VbisInit(VbisState& v, uint8_t p0, uint16_t p1, uint8_t p2);
void VbisEncode(VbisState& v, uint8_t ch, OctetSink& out);
// Ends the pending string at an octet boundary so the peer can decode all sent so far; in
// transparent mode, or twice in a row, nothing is sent.
void VbisFlush(VbisState& v, OctetSink& out);
// Returns 1 for an octet taken without output, 0 after output, -1 after an error (the
// decoder has started over).
int VbisDecode(VbisState& v, uint8_t octet, OctetSink& out);

}  // namespace firmware::datamodem
