#include "firmware/datamodem/v42bis.h"

namespace firmware::datamodem {
namespace {

constexpr uint16_t kFirstChar = 3;  // entries 3-258: the single characters

uint16_t Find(const VbisState& v, const VbisDirection& d, uint16_t string, uint8_t ch) {
  const VbisDictionary& t = v.dict;
  uint16_t p = t.child[d.base + string];
  while (p && t.ch[d.base + p] < ch) p = t.sibling[d.base + p];
  return p && t.ch[d.base + p] == ch ? p : 0;
}

void Unlink(VbisState& v, const VbisDirection& d, uint16_t entry) {
  VbisDictionary& t = v.dict;
  const uint16_t parent = t.parent[d.base + entry];
  if (!parent) return;
  uint16_t* link = &t.child[d.base + parent];
  while (*link && *link != entry) link = &t.sibling[d.base + *link];
  if (*link) *link = t.sibling[d.base + entry];
  t.parent[d.base + entry] = 0;
  t.sibling[d.base + entry] = 0;
}

// The entry (string + ch) takes C1, in character order among the string's children; C1 then
// moves on, and once the dictionary has been filled it moves to the next leaf, which leaves
// its parent at once so that neither side can match it any more.
void Add(VbisState& v, VbisDirection& d, uint16_t string, uint8_t ch) {
  VbisDictionary& t = v.dict;
  const uint16_t e = d.next_free;
  t.ch[d.base + e] = ch;
  t.parent[d.base + e] = string;
  t.child[d.base + e] = 0;
  uint16_t* link = &t.child[d.base + string];
  while (*link && t.ch[d.base + *link] < ch) link = &t.sibling[d.base + *link];
  t.sibling[d.base + e] = *link;
  *link = e;
  d.last_created = e;
  uint16_t next = static_cast<uint16_t>(e + 1);
  if (!d.full && next < v.n2) {
    d.next_free = next;
    return;
  }
  d.full = true;
  for (uint16_t tries = 0; tries < v.n2; ++tries) {
    if (next >= v.n2) next = kVbisFirstEntry;
    if (!t.child[d.base + next] && next != e) break;
    ++next;
  }
  Unlink(v, d, next);
  d.next_free = next;
}

void DirectionInit(VbisState& v, VbisDirection& d, uint16_t base) {
  d = VbisDirection{};
  d.base = base;
  VbisDictionary& t = v.dict;
  for (uint16_t n = 0; n < v.n2; ++n) {
    t.ch[base + n] = static_cast<uint8_t>(n - kFirstChar);
    t.parent[base + n] = t.child[base + n] = t.sibling[base + n] = 0;
  }
}

// One byte through the string matching both sides run on plain data: the string grows on a
// match; otherwise it ends, (string + ch) is added when the string is short enough and no
// such entry exists, and the string restarts at ch. Returns the string that ended, or 0.
// A match with the entry the string before created, or right after a flush, counts as none:
// the peer's decoder cannot know that entry yet. A string that created none frees the next.
uint16_t Match(VbisState& v, VbisDirection& d, uint8_t ch, uint16_t* ended_match) {
  *ended_match = 0;
  if (!d.string) {
    d.string = static_cast<uint16_t>(ch + kFirstChar);
    d.length = 1;
    return 0;
  }
  const uint16_t m = Find(v, d, d.string, ch);
  if (m && m != d.last_created && !d.flushed) {
    d.string = m;
    ++d.length;
    return 0;
  }
  *ended_match = m;
  return d.string;
}

void Restart(VbisState& v, VbisDirection& d, uint16_t ended, uint16_t ended_match, uint8_t ch) {
  if (!ended_match && d.length < v.n7) Add(v, d, ended, ch);
  else d.last_created = 0;
  d.string = static_cast<uint16_t>(ch + kFirstChar);
  d.length = 1;
}

void PutBits(VbisDirection& d, uint16_t code, OctetSink& out) {
  d.acc |= static_cast<uint32_t>(code) << d.bits;
  d.bits = static_cast<uint8_t>(d.bits + d.codeword_bits);
  while (d.bits >= 8) {
    out.Put(static_cast<uint8_t>(d.acc));
    d.acc >>= 8;
    d.bits = static_cast<uint8_t>(d.bits - 8);
  }
}

void Pad(VbisDirection& d, OctetSink& out) {
  if (d.bits) out.Put(static_cast<uint8_t>(d.acc));
  d.acc = 0;
  d.bits = 0;
}

void SendCode(VbisState& v, uint16_t code, OctetSink& out) {
  VbisEncoder& e = v.enc;
  while (code >= e.threshold && e.dir.codeword_bits < v.n1) {
    PutBits(e.dir, kVbisStepup, out);
    ++e.dir.codeword_bits;
    e.threshold = static_cast<uint16_t>(e.threshold * 2);
  }
  PutBits(e.dir, code, out);
}

// Every test interval the encoder weighs the coded form against the plain one and changes
// mode when the other would save more than 16 bits.
void CompressionTest(VbisState& v, OctetSink& out) {
  VbisEncoder& e = v.enc;
  if (e.chars <= e.interval) return;
  const uint32_t plain = e.chars * 8u;
  if (e.dir.transparent && e.compressed_bits + 16 < plain) {
    out.Put(e.dir.escape);
    out.Put(kVbisEcm);
    e.dir.transparent = false;
    e.interval = 256;
  } else if (!e.dir.transparent && plain + 16 < e.compressed_bits) {
    PutBits(e.dir, kVbisEtm, out);
    Pad(e.dir, out);
    e.dir.transparent = true;
    e.interval = 64;
  }
  e.chars = 0;
  e.compressed_bits = 0;
}

void EncoderInit(VbisState& v, uint16_t base) {
  DirectionInit(v, v.enc.dir, base);
  v.enc.threshold = 512;
  v.enc.chars = 0;
  v.enc.compressed_bits = 0;
  v.enc.interval = 64;
}

void DecoderInit(VbisState& v) {
  DirectionInit(v, v.dec.dir, (v.p0 & kVbisEncode) ? v.n2 : 0);
  v.dec.escape_pending = false;
  v.dec.previous = 0;
  v.dec.previous_length = 0;
}

void Output(VbisDirection& d, uint8_t ch, OctetSink& out) {
  out.Put(ch);
  if (ch == d.escape) d.escape = static_cast<uint8_t>(d.escape + kVbisEscapeStep);
}

int DecodeError(VbisState& v) {
  DecoderInit(v);
  return -1;
}

int DecodeTransparent(VbisState& v, uint8_t octet, OctetSink& out) {
  VbisDecoder& dec = v.dec;
  VbisDirection& d = dec.dir;
  uint8_t ch = octet;
  if (dec.escape_pending) {
    dec.escape_pending = false;
    switch (octet) {
      case kVbisEcm:
        d.transparent = false;
        dec.previous = d.string;
        dec.previous_length = d.length;
        d.acc = 0;
        d.bits = 0;
        return 1;
      case kVbisEid: ch = d.escape; break;
      case kVbisReset: DecoderInit(v); return 1;
      default: return DecodeError(v);
    }
  } else if (octet == d.escape) {
    dec.escape_pending = true;
    return 1;
  }
  uint16_t ended_match;
  if (const uint16_t ended = Match(v, d, ch, &ended_match)) Restart(v, d, ended, ended_match, ch);
  d.flushed = false;
  Output(d, ch, out);
  return 0;
}

int DecodeCompressed(VbisState& v, uint8_t octet, OctetSink& out) {
  VbisDecoder& dec = v.dec;
  VbisDirection& d = dec.dir;
  d.acc |= static_cast<uint32_t>(octet) << d.bits;
  d.bits = static_cast<uint8_t>(d.bits + 8);
  if (d.bits < d.codeword_bits) return 1;
  const uint16_t code = static_cast<uint16_t>(d.acc & ((1u << d.codeword_bits) - 1));
  d.acc >>= d.codeword_bits;
  d.bits = static_cast<uint8_t>(d.bits - d.codeword_bits);
  switch (code) {
    case kVbisEtm:
      // Back to plain octets; the string the peer's encoder goes on matching is the one
      // that was just decoded.
      d.acc = 0;
      d.bits = 0;
      d.transparent = true;
      d.string = dec.previous;
      d.length = dec.previous_length;
      return 1;
    case kVbisFlush:
      d.acc = 0;
      d.bits = 0;
      d.flushed = true;
      return 1;
    case kVbisStepup:
      if (++d.codeword_bits > v.n1) return DecodeError(v);
      return 1;
    default: break;
  }
  if (code >= v.n2 || (code >= kVbisFirstEntry && !v.dict.parent[d.base + code])) {
    return DecodeError(v);
  }
  uint8_t n = 0;
  uint16_t p = code;
  const uint16_t* parent = v.dict.parent.data() + d.base;
  const uint8_t* chars = v.dict.ch.data() + d.base;
  for (; p >= kVbisFirstEntry; p = parent[p]) {
    if (n == dec.stack.size() - 1) return DecodeError(v);
    dec.stack[n++] = chars[p];
  }
  dec.stack[n++] = static_cast<uint8_t>(p - kFirstChar);
  const uint8_t first = dec.stack[n - 1];
  if (out.Room() >= n) {
    uint8_t* o = out.data + out.length;
    uint8_t escape = d.escape;
    for (uint8_t i = n; i > 0; --i) {
      const uint8_t ch = dec.stack[i - 1];
      *o++ = ch;
      if (ch == escape) escape = static_cast<uint8_t>(escape + kVbisEscapeStep);
    }
    d.escape = escape;
    out.length = static_cast<uint16_t>(out.length + n);
  } else {
    for (uint8_t i = n; i > 0; --i) Output(d, dec.stack[i - 1], out);
  }
  if (dec.previous && dec.previous_length < v.n7 && !Find(v, d, dec.previous, first)) {
    // Only a faulty peer makes the entry to be reused the string it extends.
    if (d.next_free == dec.previous) return DecodeError(v);
    Add(v, d, dec.previous, first);
  } else {
    d.last_created = 0;
  }
  dec.previous = code;
  dec.previous_length = n;
  d.flushed = false;
  return 0;
}

}  // namespace

void VbisInit(VbisState& v, uint8_t p0, uint16_t p1, uint8_t p2) {
  v.p0 = static_cast<uint8_t>(p0 & (kVbisEncode | kVbisDecode));
  v.n2 = p1 < kVbisMinP1 ? kVbisMinP1 : p1 > kVbisMaxP1 ? kVbisMaxP1 : p1;
  v.n7 = p2 < kVbisMinP2 ? kVbisMinP2 : p2 > kVbisMaxP2 ? kVbisMaxP2 : p2;
  v.n1 = 9;
  for (uint16_t size = kVbisMinP1; size < v.n2; size = static_cast<uint16_t>(size * 2)) ++v.n1;
  EncoderInit(v, 0);
  DecoderInit(v);
}

void VbisEncode(VbisState& v, uint8_t ch, OctetSink& out) {
  VbisEncoder& e = v.enc;
  VbisDirection& d = e.dir;
  ++e.chars;
  uint16_t ended_match;
  if (const uint16_t ended = Match(v, d, ch, &ended_match)) {
    if (!d.flushed) {
      if (!d.transparent) SendCode(v, ended, out);
      e.compressed_bits += d.codeword_bits;
    }
    CompressionTest(v, out);
    Restart(v, d, ended, ended_match, ch);
  }
  if (d.transparent) {
    out.Put(ch);
    if (ch == d.escape) out.Put(kVbisEid);
  }
  if (ch == d.escape) d.escape = static_cast<uint8_t>(d.escape + kVbisEscapeStep);
  d.flushed = false;
}

void VbisFlush(VbisState& v, OctetSink& out) {
  VbisEncoder& e = v.enc;
  VbisDirection& d = e.dir;
  if (d.transparent || d.flushed) return;
  if (d.string) {
    SendCode(v, d.string, out);
    e.compressed_bits += d.codeword_bits;
  }
  d.flushed = true;
  PutBits(d, kVbisFlush, out);
  Pad(d, out);
}

int VbisDecode(VbisState& v, uint8_t octet, OctetSink& out) {
  return v.dec.dir.transparent ? DecodeTransparent(v, octet, out) : DecodeCompressed(v, octet, out);
}

}  // namespace firmware::datamodem
