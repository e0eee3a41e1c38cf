// Fuzz target: the MNP 5 decoder on any frame bytes, in passes whose DTE room the first byte
// sets, and the encoder on the same bytes, whose frames must decode back to them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/datamodem/fuzz_check.h"
#include "firmware/datamodem/mnp5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace firmware::datamodem;
  if (size < 2 || size > 4096) return 0;
  const uint8_t room = data[0];
  const size_t frame_size = 1 + data[1] % 200;
  data += 2;
  size -= 2;

  static Mnp5State s;
  Mnp5Init(s);
  std::array<uint8_t, kMnp5MaxPerCall> buf;
  for (size_t at = 0; at < size; at += frame_size) {
    const uint16_t len = static_cast<uint16_t>(size - at < frame_size ? size - at : frame_size);
    uint16_t used = 0;
    for (int pass = 0; pass < 1000 && used < len; ++pass) {
      OctetSink out{buf.data(), Mnp5DteBudget(static_cast<uint16_t>(room + pass % 7))};
      const uint16_t before = used;
      const uint16_t n = Mnp5Decode(s, data + at, len, used, out);
      FuzzCheck(!out.overflow && used <= len && n == out.length);
      if (!n && used == before && out.capacity) break;
    }
  }

  // Frames of the input through the encoder and back.
  static Mnp5State enc, dec;
  Mnp5Init(enc);
  Mnp5Init(dec);
  std::vector<uint8_t> coded, got(frame_size + 300);
  for (size_t at = 0; at < size; at += frame_size) {
    const size_t end = size - at < frame_size ? size : at + frame_size;
    coded.clear();
    std::array<uint8_t, kMnp5MaxEncodeOctets> o;
    for (size_t i = at; i <= end; ++i) {
      OctetSink out{o.data(), o.size()};
      if (i < end) Mnp5Encode(enc, data[i], out);
      else Mnp5Flush(enc, out);
      FuzzCheck(!out.overflow);
      coded.insert(coded.end(), o.begin(), o.begin() + out.length);
    }
    uint16_t used = 0;
    OctetSink out{got.data(), static_cast<uint16_t>(got.size())};
    Mnp5Decode(dec, coded.data(), static_cast<uint16_t>(coded.size()), used, out);
    FuzzCheck(used == coded.size() && out.length == end - at);
    for (size_t i = 0; i < out.length; ++i) FuzzCheck(got[i] == data[at + i]);
  }
  return 0;
}
