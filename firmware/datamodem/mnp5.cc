#include "firmware/datamodem/mnp5.h"

#include <algorithm>

namespace firmware::datamodem {
namespace {

constexpr uint8_t kFlushHeaderBody = 0xFF;  // header 7, eight 1 bits
constexpr uint8_t kFlushBits = 11;

// Token of position r: the header and body as one value and its width.
struct Token {
  uint16_t code;
  uint8_t bits;
};

constexpr Token MakeToken(unsigned r) {
  if (r < 2) return {static_cast<uint16_t>(r), 4};
  unsigned h = 1;
  while ((2u << h) <= r) ++h;
  Token t{static_cast<uint16_t>((h << h) | (r - (1u << h))), static_cast<uint8_t>(3 + h)};
  if (r == 255) t = {static_cast<uint16_t>(t.code << 1), 11};  // the extra 0 bit
  return t;
}

constexpr std::array<Token, 256> MakeTokens() {
  std::array<Token, 256> t{};
  for (unsigned r = 0; r < 256; ++r) t[r] = MakeToken(r);
  return t;
}
constexpr std::array<Token, 256> kTokens = MakeTokens();

void TableInit(Mnp5Table& t) {
  for (unsigned i = 0; i < 256; ++i) {
    t.count[i] = 0;
    t.ch[i] = static_cast<uint8_t>(i);
    t.rank[i] = static_cast<uint8_t>(i);
  }
}

// One more use of the character at position r: it moves up past every lower count; when the
// top reaches 255 the counts are halved from the top down to the first that becomes 0.
void TableBump(Mnp5Table& t, unsigned r) {
  const uint8_t c = ++t.count[r];
  const uint8_t ch = t.ch[r];
  unsigned p = r;
  for (; p > 0 && t.count[p - 1] < c; --p) {
    t.count[p] = t.count[p - 1];
    t.ch[p] = t.ch[p - 1];
    t.rank[t.ch[p]] = static_cast<uint8_t>(p);
  }
  t.count[p] = c;
  t.ch[p] = ch;
  t.rank[ch] = static_cast<uint8_t>(p);
  if (t.count[0] == 255) {
    for (unsigned i = 0; i < 256; ++i) {
      t.count[i] = static_cast<uint8_t>(t.count[i] >> 1);
      if (t.count[i] == 0) break;
    }
  }
}

void PutBits(Mnp5Encoder& e, uint32_t value, uint8_t n, OctetSink& out) {
  e.acc = (e.acc << n) | value;
  e.bits = static_cast<uint8_t>(e.bits + n);
  while (e.bits >= 8) {
    e.bits = static_cast<uint8_t>(e.bits - 8);
    out.Put(static_cast<uint8_t>(e.acc >> e.bits));
  }
  e.acc &= (1u << e.bits) - 1;
}

void PutToken(Mnp5Encoder& e, unsigned r, OctetSink& out) {
  PutBits(e, kTokens[r].code, kTokens[r].bits, out);
}

void CodeChar(Mnp5Encoder& e, uint8_t ch, OctetSink& out) {
  const unsigned r = e.table.rank[ch];
  PutToken(e, r, out);
  TableBump(e.table, r);
}

void DecoderRunReset(Mnp5Decoder& d) {
  d.countdown = kMnp5RunStart;
}

}  // namespace

void Mnp5Init(Mnp5State& s) {
  s.enc = Mnp5Encoder{};
  s.dec = Mnp5Decoder{};
  TableInit(s.enc.table);
  TableInit(s.dec.table);
}

void Mnp5Encode(Mnp5State& s, uint8_t ch, OctetSink& out) {
  Mnp5Encoder& e = s.enc;
  if (e.countdown != kMnp5RunStart && ch == e.run_char) {
    if (e.countdown > 0) {
      --e.countdown;
      CodeChar(e, ch, out);
    } else if (++e.repeat == kMnp5MaxRepeat) {
      PutToken(e, e.repeat, out);
      e.repeat = 0;
      e.countdown = kMnp5RunStart;
    }
    return;
  }
  if (e.countdown == 0) {
    PutToken(e, e.repeat, out);
    e.repeat = 0;
  }
  CodeChar(e, ch, out);
  e.run_char = ch;
  e.countdown = kMnp5RunStart - 1;
}

void Mnp5Flush(Mnp5State& s, OctetSink& out) {
  Mnp5Encoder& e = s.enc;
  if (e.countdown == 0) PutToken(e, e.repeat, out);
  e.repeat = 0;
  e.countdown = kMnp5RunStart;
  PutBits(e, (7u << 8) | kFlushHeaderBody, kFlushBits, out);
  if (e.bits) PutBits(e, (1u << (8 - e.bits)) - 1, static_cast<uint8_t>(8 - e.bits), out);
}

uint16_t Mnp5Decode(Mnp5State& s, const uint8_t* in, uint16_t length, uint16_t& used,
                    OctetSink& out) {
  Mnp5Decoder& d = s.dec;
  const uint16_t start = out.length;
  // Loads whole octets until n bits wait; the token is only taken once all of it is there,
  // so a frame may end anywhere and the next call goes on.
  auto need = [&](uint8_t n) {
    while (d.bits < n) {
      if (used >= length) return false;
      d.acc = (d.acc << 8) | in[used++];
      d.bits = static_cast<uint8_t>(d.bits + 8);
    }
    return true;
  };
  auto peek = [&](uint8_t n) { return (d.acc >> (d.bits - n)) & ((1u << n) - 1); };
  for (;;) {
    for (; d.run_left && out.Room(); --d.run_left) out.Put(d.run_char);
    if (d.run_left || !out.Room() || !need(3)) break;
    const unsigned h = peek(3);
    const uint8_t body_bits = static_cast<uint8_t>(h ? h : 1);
    if (!need(static_cast<uint8_t>(3 + body_bits))) break;
    const unsigned body = peek(static_cast<uint8_t>(3 + body_bits)) & ((1u << body_bits) - 1);
    uint8_t total = static_cast<uint8_t>(3 + body_bits);
    if (h == 7 && body == 0x7F) {
      if (!need(kFlushBits)) break;
      if (peek(kFlushBits) & 1) {
        // Flush: the rest of this octet is padding, and the run starts over.
        d.bits = 0;
        d.acc = 0;
        DecoderRunReset(d);
        continue;
      }
      total = kFlushBits;
    }
    d.bits = static_cast<uint8_t>(d.bits - total);
    d.acc &= (1u << d.bits) - 1;
    const unsigned r = h ? (1u << h) + body : body;
    if (d.countdown == 0) {
      d.run_left = static_cast<uint16_t>(r);
      DecoderRunReset(d);
      continue;
    }
    const uint8_t ch = d.table.ch[r];
    TableBump(d.table, r);
    out.Put(ch);
    if (d.countdown == kMnp5RunStart || ch != d.run_char) {
      d.run_char = ch;
      d.countdown = kMnp5RunStart - 1;
    } else {
      --d.countdown;
    }
  }
  return static_cast<uint16_t>(out.length - start);
}

uint16_t Mnp5DteBudget(uint16_t free) {
  if (free < kMnp5MinDteRoom) return 0;
  return std::min<uint16_t>(kMnp5MaxPerCall, static_cast<uint16_t>(free - (kMnp5MinDteRoom - 1)));
}

}  // namespace firmware::datamodem
