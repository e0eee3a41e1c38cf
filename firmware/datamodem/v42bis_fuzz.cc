// Fuzz target: the V.42bis decoder on any octets, with P1 and P2 from the first bytes: one
// octet never writes more than P2 bytes, and an error starts the decoder over. Then the
// encoder on the same bytes, flushed where the input says, must decode back to them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware/datamodem/fuzz_check.h"
#include "firmware/datamodem/v42bis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace firmware::datamodem;
  if (size < 3 || size > 16384) return 0;
  const uint16_t p1 = static_cast<uint16_t>(kVbisMinP1 + ((data[0] << 8 | data[1]) % 1537));
  const uint8_t p2 = static_cast<uint8_t>(kVbisMinP2 + data[2] % 245);
  const uint8_t p0 = data[2] & 0x80 ? kVbisDecode : kVbisEncode | kVbisDecode;
  data += 3;
  size -= 3;

  static auto v = std::make_unique<VbisState>();
  VbisInit(*v, p0, p1, p2);
  std::array<uint8_t, kVbisMaxP2 + 8> buf;
  for (size_t i = 0; i < size; ++i) {
    OctetSink out{buf.data(), p2};
    const int r = VbisDecode(*v, data[i], out);
    FuzzCheck(!out.overflow && r >= -1 && r <= 1 && (r != 0 || out.length > 0));
    if (r == -1) FuzzCheck(v->dec.dir.transparent && !v->dec.escape_pending);
  }

  static auto enc = std::make_unique<VbisState>(), dec = std::make_unique<VbisState>();
  VbisInit(*enc, kVbisEncode | kVbisDecode, p1, p2);
  VbisInit(*dec, kVbisEncode | kVbisDecode, p1, p2);
  std::vector<uint8_t> got;
  std::array<uint8_t, kVbisMaxEncodeOctets> o;
  auto decode = [&](const OctetSink& coded) {
    for (uint16_t j = 0; j < coded.length; ++j) {
      OctetSink out{buf.data(), p2};
      FuzzCheck(VbisDecode(*dec, o[j], out) >= 0 && !out.overflow);
      got.insert(got.end(), buf.begin(), buf.begin() + out.length);
    }
  };
  for (size_t i = 0; i <= size; ++i) {
    OctetSink coded{o.data(), o.size()};
    if (i < size) VbisEncode(*enc, data[i], coded);
    FuzzCheck(!coded.overflow);
    decode(coded);
    if (i == size || data[i] % 29 == 0) {
      OctetSink flushed{o.data(), o.size()};
      VbisFlush(*enc, flushed);
      FuzzCheck(!flushed.overflow);
      decode(flushed);
    }
  }
  FuzzCheck(got.size() == size);
  for (size_t i = 0; i < size; ++i) FuzzCheck(got[i] == data[i]);
  return 0;
}
