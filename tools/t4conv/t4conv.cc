// t4conv: converts between a page (a raw PBM file, or a file of PCX-coded rows as the host
// and the board exchange them) and a raw T.4 stream, with the board's own coders. For tests,
// and for looking at what the board sent or received. A stream goes least significant bit
// first, as on the line; `-b msb` reads and writes the other order, the one Ghostscript's
// fax devices write and g3topbm reads by default. A file that decodes only in the order not
// asked for is refused with the option that reads it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/kernel/pcx_rows.h"
#include "firmware/kernel/t4_codes.h"
#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_encode.h"
#include "firmware/kernel/t4_page_image.h"

namespace {

using firmware::PageImage;

constexpr int EXIT_USAGE = 1;
// Bad lines or broken row data (the output is still written), or no line at all.
constexpr int EXIT_DAMAGED = 2;

const char USAGE[] =
    "usage: t4conv encode [options] PAGE T4FILE\n"
    "       t4conv decode [options] T4FILE PAGE\n"
    "  PAGE is a raw PBM (P4) file, or with -r a file of PCX-coded rows.\n"
    "  -2        two-dimensional coding (modified READ)\n"
    "  -k K      K factor for -2 when encoding (default 2)\n"
    "  -w PELS   line width of rows and T.4 lines (default 1728; PBM input gives its own)\n"
    "  -r        the page is PCX-coded rows, a set bit white\n"
    "  -a        byte-aligned EOL codes when encoding\n"
    "  -m BITS   minimum coded line length in bits when encoding\n"
    "  -e        no EOL codes at the line starts\n"
    "  -b ORDER  bit order of the T.4 file: lsb (default, the board's) or msb\n";

struct Options {
  bool encode = false;
  bool twoD = false;
  bool rows = false;
  bool align = false;
  bool eolOn = true;
  bool msbFirst = false;
  unsigned k = 2;
  unsigned width = 1728;
  unsigned minBits = 0;
  std::string in, out;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "t4conv: %s\n", message.c_str());
  return EXIT_USAGE;
}

// Reads or writes a whole file; on failure `error` says why (a folder, no permission, a full
// disk), as the system reports it.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  bool ok = !std::ferror(f);
  if (!ok) error = "cannot read " + path + ": " + std::strerror(errno);
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

bool ParseNumber(const char* text, unsigned low, unsigned high, unsigned& value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != 0 || v < low || v > high) return false;
  value = static_cast<unsigned>(v);
  return true;
}

// Each byte's bits the other way round: converts between the two bit orders of a T.4 file.
void ReverseBitOrder(std::vector<uint8_t>& bytes) {
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  }
}

const char* OrderOption(bool msbFirst) { return msbFirst ? "-b msb" : "-b lsb"; }

bool CheckWidth(unsigned width, std::string& error) {
  if (width == 0 || width % 8 != 0 || width > firmware::T4_MAX_WIDTH) {
    error = "line width " + std::to_string(width) + " is not a multiple of 8 up to " +
            std::to_string(firmware::T4_MAX_WIDTH);
    return false;
  }
  return true;
}

int Encode(const Options& o) {
  std::vector<uint8_t> input;
  std::string error;
  if (!ReadFile(o.in, input, error)) return Fail(error);
  PageImage page;
  bool broken = false;
  if (o.rows) {
    if (!CheckWidth(o.width, error)) return Fail(error);
    firmware::PcxRowsPage rows = firmware::DecodePcxRows(input, static_cast<uint16_t>(o.width / 8));
    broken = rows.result == firmware::PCX_ROW_BROKEN;
    page = std::move(rows.page);
  } else if (!firmware::ReadPbm(input, page, error)) {
    return Fail(o.in + ": " + error);
  }
  firmware::T4PageOptions t4{o.twoD, static_cast<uint16_t>(o.k), o.eolOn, o.align, 7, o.minBits};
  std::vector<uint8_t> stream = firmware::EncodeT4Page(page, t4);
  if (o.msbFirst) ReverseBitOrder(stream);
  if (!WriteFile(o.out, stream, error)) return Fail(error);
  if (broken) {
    std::fprintf(stderr, "t4conv: row data broken after row %u\n", page.rows);
    return EXIT_DAMAGED;
  }
  return EXIT_SUCCESS;
}

struct Decoded {
  firmware::DecodedPage page;
  unsigned good = 0, bad = 0;
};

// Decodes `stream` (least significant bit first) and counts its good and bad lines.
Decoded DecodeStream(const std::vector<uint8_t>& stream, const Options& o) {
  Decoded d;
  d.page = firmware::DecodeT4Page(stream, static_cast<uint16_t>(o.width / 8), o.twoD, o.eolOn);
  for (uint16_t result : d.page.results) {
    d.bad += result == firmware::T4_BAD_LINE || result == firmware::T4_BAD_LINE_NO_EOL;
    d.good += result == firmware::T4_LINE_DECODED;
  }
  return d;
}

int Decode(const Options& o) {
  std::string error;
  if (!CheckWidth(o.width, error)) return Fail(error);
  std::vector<uint8_t> input;
  if (!ReadFile(o.in, input, error)) return Fail(error);
  if (o.msbFirst) ReverseBitOrder(input);
  Decoded asked = DecodeStream(input, o);
  if (asked.good == 0 || asked.bad != 0) {
    // A file in the other bit order decodes to noise; say so, rather than write the noise.
    ReverseBitOrder(input);
    Decoded other = DecodeStream(input, o);
    if (other.good > asked.good && other.bad == 0) {
      return Fail(o.in + ": does not decode " +
                  (o.msbFirst ? "most" : "least") + " significant bit first; it does with " +
                  OrderOption(!o.msbFirst));
    }
  }
  const firmware::DecodedPage& decoded = asked.page;
  const unsigned good = asked.good, bad = asked.bad;
  if (good == 0) {
    std::fprintf(stderr, "t4conv: %s: no decodable T.4 lines, nothing written\n", o.in.c_str());
    return EXIT_DAMAGED;
  }
  std::vector<uint8_t> output =
      o.rows ? firmware::EncodePcxRows(decoded.page) : firmware::PbmOf(decoded.page);
  if (!WriteFile(o.out, output, error)) return Fail(error);
  if (decoded.results.empty() || decoded.results.back() != firmware::T4_PAGE_END) {
    std::fprintf(stderr, "t4conv: no RTC at the end of the page\n");
  }
  if (bad != 0) {
    std::fprintf(stderr, "t4conv: %u bad lines\n", bad);
    return EXIT_DAMAGED;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc < 2 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  o.encode = std::strcmp(argv[1], "encode") == 0;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    bool needsValue = arg == "-k" || arg == "-w" || arg == "-m" || arg == "-b";
    if (needsValue && i + 1 >= argc) return Fail(arg + " needs a value");
    if (arg == "-2") {
      o.twoD = true;
    } else if (arg == "-r") {
      o.rows = true;
    } else if (arg == "-a") {
      o.align = true;
    } else if (arg == "-e") {
      o.eolOn = false;
    } else if (arg == "-b") {
      std::string order = argv[++i];
      if (order != "lsb" && order != "msb") return Fail("bad bit order " + order + " (lsb or msb)");
      o.msbFirst = order == "msb";
    } else if (arg == "-k") {
      if (!ParseNumber(argv[++i], 1, 100, o.k)) return Fail("bad K factor");
    } else if (arg == "-w") {
      if (!ParseNumber(argv[++i], 8, firmware::T4_MAX_WIDTH, o.width)) return Fail("bad width");
    } else if (arg == "-m") {
      if (!ParseNumber(argv[++i], 0, firmware::T4_MAX_MIN_LINE_BITS, o.minBits)) {
        return Fail("bad minimum line length");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  o.in = files[0];
  o.out = files[1];
  return o.encode ? Encode(o) : Decode(o);
}
