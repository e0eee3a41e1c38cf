/*
 * Keeps a line's traffic as a list of segments, each a signal with its octets, and answers
 * questions about it afterwards. The line's callbacks OnSegment and OnOctet extend the list; the
 * queries scan it and change nothing. Carriers, Pages and Tones return pointers into the list, so
 * use them before recording goes on: a further segment may move the storage.
 */
#include "platform/line/tap.h"

#include <algorithm>
#include <fstream>

namespace platform::line {

uint16_t HdlcCrc(const uint8_t* p, size_t n, uint16_t crc) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // Bits go in least significant first, hence the right shift. Nothing is complemented here, so
    // a result passed back as crc continues the sum over the next block.
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

bool IsFaxImageCarrier(const Signal& s) {
  return s.kind == Signal::kCarrier &&
         (s.mod == Modulation::kV27ter || s.mod == Modulation::kV29 || s.mod == Modulation::kV17);
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> TapSegment::Bytes() const {
  std::vector<uint8_t> v;
  v.reserve(octets.size());
  for (const TapOctet& o : octets)
    if (!(o.flags & (kOctetAbort | kOctetBreak))) v.push_back(o.value);
  return v;
}

bool TapFrame::FcsGood() const {
  // Over the frame and its FCS the CRC leaves the fixed residue.
  return bytes.size() >= 4 && HdlcCrc(bytes.data(), bytes.size()) == 0xF0B8;
}

LineTap::LineTap(Line& line) : line_(line) { line_.SetObserver(this); }

LineTap::~LineTap() { line_.SetObserver(nullptr); }

void LineTap::OnSegment(VirtualTime t, const Signal& s) {
  // A segment's end is known only when the next one starts: starts at 100 and 250 give the first
  // an end of 250 and leave the second at kNever.
  if (!segments_.empty()) segments_.back().end = t;
  segments_.push_back({t, kNever, s, {}});
}

void LineTap::OnOctet(VirtualTime t, uint8_t value, uint8_t flags) {
  // back() needs an element, so an octet that comes before any segment gets a silent one to hold
  // it.
  if (segments_.empty()) segments_.push_back({t, kNever, Silence(), {}});
  segments_.back().octets.push_back({t, value, flags});
}

std::vector<TapFrame> LineTap::Frames() const {
  std::vector<TapFrame> frames;
  for (const TapSegment& seg : segments_) {
    if (seg.s.kind != Signal::kCarrier || seg.s.mod != Modulation::kV21Ch2) continue;
    // Fresh for each segment, so octets left without a frame end are dropped and cannot run into
    // the next carrier's first frame.
    TapFrame f;
    for (const TapOctet& o : seg.octets) {
      if (o.flags & kOctetIdleFlag) continue;  // flags between frames belong to no frame
      if (o.flags & (kOctetAbort | kOctetBreak)) {
        f.bytes.clear();
        continue;
      }
      if (f.bytes.empty()) f.at = o.at;
      f.bytes.push_back(o.value);
      if (o.flags & kOctetFrameEnd) {
        frames.push_back(std::move(f));
        // A moved-from frame has no guaranteed content, and bytes must be empty for the next octet
        // to set a new start time.
        f = {};
      }
    }
  }
  return frames;
}

std::vector<const TapSegment*> LineTap::Carriers(Modulation mod, uint16_t rate) const {
  std::vector<const TapSegment*> v;
  for (const TapSegment& seg : segments_)
    if (seg.s.kind == Signal::kCarrier && seg.s.mod == mod && (!rate || seg.s.rate == rate) &&
        !seg.octets.empty())
      v.push_back(&seg);
  return v;
}

std::vector<const TapSegment*> LineTap::Pages() const {
  std::vector<const TapSegment*> v;
  // A segment without octets is left out like an all-zero one.
  for (const TapSegment& seg : segments_)
    if (IsFaxImageCarrier(seg.s) &&
        std::any_of(seg.octets.begin(), seg.octets.end(), [](const TapOctet& o) { return o.value; }))
      v.push_back(&seg);
  return v;
}

std::vector<const TapSegment*> LineTap::Tones() const {
  std::vector<const TapSegment*> v;
  for (const TapSegment& seg : segments_)
    if (seg.s.kind == Signal::kTone) v.push_back(&seg);
  return v;
}

}  // namespace platform::line
