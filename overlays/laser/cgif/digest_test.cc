// Every printable ASCII character of each shipped face, in the sizes, weights, slants and
// turns the emulation asks for, against digests of the records the scaler has always
// made: any change to a bitmap, its placement or its escapement shows here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/cgif/ix.h"
#include "overlays/laser/cgif/render.h"

namespace cgif {
namespace {

constexpr int32_t kFaces[] = {93950, 93951, 93952, 93953, 92500, 92501,
                              92502, 92503, 92700, 92701, 92702, 92703};

struct Variant {
  int points;
  bool bold, italic;
  int turn;  // quarter turns counter-clockwise
};
constexpr Variant kVariants[] = {
    {4, false, false, 0},  {7, false, false, 0}, {10, false, false, 0}, {14, false, false, 0},
    {24, false, false, 0}, {60, false, false, 0}, {10, true, false, 0},  {24, true, false, 0},
    {10, false, true, 0},  {10, true, true, 0},   {10, false, false, 1}, {10, false, false, 3},
};
constexpr int kNumVariants = sizeof kVariants / sizeof kVariants[0];

// FNV-1a over every record's header fields and bitmap, in code order.
constexpr uint64_t kDigests[][kNumVariants] = {
    {0x05524e30ea578afbu, 0x24be25cfaa0c4a93u, 0xb1503e9f81dd4af8u, 0xad5832a7d61ada73u,
     0xbde1cc63e13944afu, 0xb9770802e44f852cu, 0xae6aa441dced5077u, 0x283f451342c1034fu,
     0x2b27c707291e49ecu, 0xa62e36ddaf5bdd3fu, 0x4734bdbd5d93774fu, 0xca12a33bc65ff5ceu},
    {0x7725b042ac4a812eu, 0x2e235772bef7e4b9u, 0xf1b87c61e6fbca94u, 0x8e4b5e51a3b1dec4u,
     0x2b06ee0b53ef2676u, 0x3a26c3e440ba6b6eu, 0x581025eae50808c9u, 0x5a1edd479a9de07du,
     0xce7c6e556e8d2288u, 0x18ae9557715e72ddu, 0x5f5f84ab18cf3337u, 0xeff0460020508a49u},
    {0x97b238796e164dfeu, 0x4bae428e2062f3a1u, 0x5066af7df36c074au, 0xa3e6d140d06ac878u,
     0x3f76ecad00ffb439u, 0xfe2ac7b1248ac34fu, 0xf3d68d11b5de9ae7u, 0xe1534a867b95603du,
     0xd144fde12b6fc750u, 0x8f93a47a5667b986u, 0xa8c0d46925573b86u, 0x459bf9dd6a9722f2u},
    {0x8f602e7e0bb54572u, 0x8e44346d4f5d7a75u, 0x7dc29a3cb613abe0u, 0xc7842b3b4450f25au,
     0xcb7a82dedc056e39u, 0x92ade1158a4e8322u, 0x153cd4d72b980c3cu, 0x8a53419d3d06f8fdu,
     0x354c144f3ca05f14u, 0xa19766c413733c2bu, 0x273cc2ab54b5e914u, 0xf6e6f5211d38f717u},
    {0x19a266ec8e9048deu, 0x2f23a8a827e7f21fu, 0x364a1013870c47f6u, 0x46133f0442b4208du,
     0x16fa3e8de8029723u, 0x81149dc6ae473241u, 0x982b6fffe85ad3a2u, 0x1ce7b34ebce77a33u,
     0xfb2dd9b8a795af41u, 0xc4b6bd276505454eu, 0x741e68d6391ce40eu, 0xdc533e61d0129c49u},
    {0x26de717179944bb9u, 0x548c2de9a9da3fe7u, 0x13f92da847489fa2u, 0x9e81741da69c4c64u,
     0x55df3e2fe8f159a5u, 0x269617397c5fc6d9u, 0xaa844c0056f11faeu, 0x408be3e5cc5b3443u,
     0xd7c1820e141509cau, 0xcf95785ee9d7df44u, 0xceb4e4dc9272cc36u, 0xf3113d1ca71fe4c3u},
    {0x1f58ada6bab225d7u, 0x615250f696499e4cu, 0xa621c46f30fc0466u, 0x9cb27a2963ef0b68u,
     0x1cdd27f4affc9160u, 0x95a1f7cfc8f2ba3au, 0x24c1910d8cc89c2du, 0xafcd57f16f6e0c56u,
     0x592c2c20b3d9458au, 0xdb61ffd34d75e699u, 0xdc3714d623563347u, 0x8eb294dddd8295bcu},
    {0x65a5a25f129b510eu, 0xb8185b86e3ae9e6fu, 0x3cc80cf7b3d8bda8u, 0x9e97862c5f7112c2u,
     0x8f9632765494f882u, 0x9d5811511c9627e1u, 0xa5be6fd5bf9bffdau, 0xffb03ca72858e9c9u,
     0x13e8de10df552c35u, 0xc6bac74514b88128u, 0x74af243f37fd5cffu, 0xdebfde3d0686756du},
    {0x698de60904d17319u, 0x494a9917aaca07eau, 0xe20b74ca482f0060u, 0xff28b9a7a72e8892u,
     0x29d897532804dabcu, 0xacff5449a8d13868u, 0x4f9511994240eb9au, 0xcdc83e9378f5fe7du,
     0xba06bc8d006c1385u, 0x599e252f69d18f39u, 0x78c76ec0dd08d375u, 0x87e6f2d97489b650u},
    {0xd374205b7943a46au, 0x1ca6bb92ff058885u, 0xcc46a96ca0ce5353u, 0x289192fc33fa5edcu,
     0x04cb356f760201c1u, 0x061d2fcb39f8e4c4u, 0x744f3e7f76cf9f66u, 0xd77d25a1b0bd2a5du,
     0x6051070f033ce38eu, 0x25da0dc609498720u, 0xc4906a9974f7fe47u, 0x863bd4bc337d0d9au},
    {0x423a52b3d35d8e7fu, 0xc2ec700bfd05f110u, 0xae4b193e5c6529cau, 0x51ac99f3476eb7f5u,
     0x833639c2c0d978c1u, 0xa23132c0699b7988u, 0xd7bab331c7e8bc36u, 0x8d6152515ce74e6fu,
     0x59a433a0134e632au, 0x7054a6dd26cb22c6u, 0xa8c01875c127a43fu, 0x068bee5e5d161a08u},
    {0xd049963629c2bbb3u, 0x690a20d68f4426bdu, 0x7457b67022327f8du, 0x1690d3e3d83be855u,
     0x34f57a64ef15e3c4u, 0x9a93c396f78ab97fu, 0x344b44ac3a6fcb36u, 0xce33d5fc2fce6d35u,
     0x5d68800b6dca5288u, 0xce1c796a74961b39u, 0x686eb950ed0c0dd3u, 0xaef04d83dc593a60u},
};

struct Fnv {
  uint64_t h = 0xcbf29ce484222325u;
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3u;
  }
};

uint64_t Digest(int32_t typeface, const Variant& v) {
  FontContext f = HostContext(typeface, v.points * 8, 200, SymbolSetNumber('E', '1'), v.bold, v.italic);
  constexpr int32_t kCos[4] = {65536, 0, -65536, 0}, kSin[4] = {0, 65536, 0, -65536};
  f.rot_cos = kCos[v.turn];
  f.rot_sin = kSin[v.turn];
  uint8_t ctx[48];
  CGIFcontext(f, ctx);
  EXPECT_EQ(CGIFfont(ctx), 0);
  Fnv d;
  for (uint16_t code = 33; code < 127; ++code) {
    uint8_t* rec = nullptr;
    uint16_t r = CGIFchar(code, &rec, 0);
    d.Add(reinterpret_cast<const uint8_t*>(&r), sizeof r);
    EXPECT_EQ(r, 0) << typeface << " code " << code;
    if (r) continue;
    uint16_t row_bytes = uint16_t(rec[chr::kRowBytes] | rec[chr::kRowBytes + 1] << 8);
    uint16_t rows = uint16_t(rec[chr::kRows] | rec[chr::kRows + 1] << 8);
    d.Add(rec + chr::kRowBytes, chr::kBits - chr::kRowBytes);
    d.Add(rec + chr::kBits, size_t(row_bytes) * rows);
  }
  return d.h;
}

TEST(Digest, PrintableAsciiRecordsStayTheSame) {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  ASSERT_EQ(StartScaler(std::string(src ? src : ".") + "/fonts"), 0);
  std::string table;
  bool same = true;
  for (size_t f = 0; f < std::size(kFaces); ++f) {
    table += "    {";
    for (int k = 0; k < kNumVariants; ++k) {
      uint64_t got = Digest(kFaces[f], kVariants[k]);
      char hex[32];
      std::snprintf(hex, sizeof hex, "%s0x%016" PRIx64 "u", k ? (k % 4 ? ", " : ",\n     ") : "", got);
      table += hex;
      if (f >= std::size(kDigests) || got != kDigests[f][k]) {
        same = false;
        ADD_FAILURE() << "face " << kFaces[f] << " at " << kVariants[k].points << " pt"
                      << (kVariants[k].bold ? " bold" : "") << (kVariants[k].italic ? " italic" : "")
                      << " turned " << kVariants[k].turn;
      }
    }
    table += "},\n";
  }
  if (!same) std::printf("digests made now:\n%s", table.c_str());
  StopScaler();
}

}  // namespace
}  // namespace cgif
