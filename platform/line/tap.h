// A tap on a line of the exchange, for tests: it records, segment by segment, what the line
// sends (tones, silences, carriers and the octets of each carrier), and cuts the record into
// what a fax call is made of: the V.21 HDLC frames (with their FCS, as they went on the line)
// and the data of the high-speed carriers (training checks and pages, least significant bit
// first, as raw G3 is written for `fax2tiff` and `g3topbm -reversebits`).
// Calls platform/line only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/line.h"

namespace platform::line {

struct TapOctet {
  VirtualTime at = 0;  // send time
  uint8_t value = 0;
  uint8_t flags = 0;   // kOctetFrameEnd, kOctetAbort, kOctetBreak
};

struct TapSegment {
  VirtualTime start = 0;
  VirtualTime end = kNever;  // the next segment's start; kNever for the last one
  Signal s;
  std::vector<TapOctet> octets;
  // The octet values, in order (breaks and aborts, which carry no value, left out).
  std::vector<uint8_t> Bytes() const;
};

struct TapFrame {
  VirtualTime at = 0;          // its first octet's send time
  std::vector<uint8_t> bytes;  // address, control, FCF, information, then the two FCS octets
  // The FCS over the frame checks (CRC-16, initial FFFFh, complemented, low octet first).
  bool FcsGood() const;
  // Address FFh, control 03h/13h, then the FCF: the FCF without the X bit (0 when too short).
  uint8_t Fcf() const { return bytes.size() >= 3 ? static_cast<uint8_t>(bytes[2] & 0xFE) : 0; }
  // The control field's final-frame bit.
  bool final() const { return bytes.size() >= 2 && (bytes[1] & 0x10); }
};

class LineTap : public LineObserver {
 public:
  // Starts recording `line` (one tap per line); the destructor stops it.
  explicit LineTap(Line& line);
  ~LineTap() override;
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;

  const std::vector<TapSegment>& segments() const { return segments_; }
  // The frames of every V.21 channel 2 segment, in order; a frame cut off by an abort or by
  // the end of its carrier is left out.
  std::vector<TapFrame> Frames() const;
  // The segments of a modulation and, unless 0, rate that carried at least one octet.
  std::vector<const TapSegment*> Carriers(Modulation mod, uint16_t rate = 0) const;
  // The high-speed (V.27ter, V.29, V.17) segments with data that is not all zero: the pages,
  // without the training checks.
  std::vector<const TapSegment*> Pages() const;
  // The tones sent, as segments.
  std::vector<const TapSegment*> Tones() const;

  void OnSegment(VirtualTime t, const Signal& s) override;
  void OnOctet(VirtualTime t, uint8_t value, uint8_t flags) override;

 private:
  Line& line_;
  std::vector<TapSegment> segments_;
};

// CRC-16 of HDLC (reflected polynomial 8408h) over `n` octets, from `crc`.
uint16_t HdlcCrc(const uint8_t* p, size_t n, uint16_t crc = 0xFFFF);
// Whether `s` is one of the fax image carriers.
bool IsFaxImageCarrier(const Signal& s);
// Writes `bytes` to a file; false when it cannot.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace platform::line
