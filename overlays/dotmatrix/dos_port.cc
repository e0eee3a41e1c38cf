/*
 * Runs a conversion job for a loaded overlay by turning each request of the shared frame into a
 * DOS interrupt. Paths and data pass through scratch blocks reserved in the overlay's image,
 * because INT 21h takes segment:offset addresses in the machine's memory and cannot see host
 * buffers. The entry routine reserves the scratch, reads options and arguments, lets the frame run
 * the interpreter for the emulation, and returns status and message through the call object. File
 * calls answer 0 or a DOS error code, which the frame turns into its own statuses.
 */
#include "overlays/dotmatrix/dos_port.h"

#include <algorithm>

#include "overlays/dotmatrix/fx85.h"
#include "overlays/dotmatrix/text_layout.h"

namespace dotmatrix {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

namespace {

constexpr uint16_t kLookupSignature = 0x3449;
constexpr uint8_t kLookupMultiplex = 0xCA, kLookupFunction = 0x86;
constexpr size_t kMaxTranslated = 79;

// Read, Write and Print share one data block, so its contents are good only until the next of
// these calls.
class DosPort : public FramePort {
 public:
  explicit DosPort(convert::OverlayCall& call) : call_(call), m_(call.machine()) {
    path_ = call.Reserve(kPortPathBytes);
    data_ = call.Reserve(kPortDataBytes);
    lookup_ = call.Reserve(kLookupBufferBytes);
    signature_ = call.Reserve(2);
  }
  // A reservation can come back null; RunOverlayEntry checks this before it uses the port.
  bool ready() const { return !path_.IsNull() && !data_.IsNull() && !lookup_.IsNull() &&
                              !signature_.IsNull(); }

  uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle) override {
    Regs r;
    // A path too long for the scratch answers 3, DOS's "path not found", without calling DOS.
    if (!PutPath(path, r)) return 3;
    r.ax = static_cast<uint16_t>(0x3D00 | mode);
    uint16_t err = Dos(r);
    if (err == 0) handle = r.ax;
    return err;
  }
  uint16_t Create(std::string_view path, uint16_t& handle) override {
    Regs r;
    if (!PutPath(path, r)) return 3;
    r.ax = 0x3C00;
    r.cx = 0;
    uint16_t err = Dos(r);
    if (err == 0) handle = r.ax;
    return err;
  }
  uint16_t Close(uint16_t handle) override {
    Regs r;
    r.ax = 0x3E00;
    r.bx = handle;
    return Dos(r);
  }
  uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& got) override {
    Regs r;
    r.ax = 0x3F00;
    r.bx = handle;
    // One call moves at most kPortDataBytes, so a larger span is filled only in part and `got`
    // tells how far.
    r.cx = static_cast<uint16_t>(std::min<size_t>(out.size(), kPortDataBytes));
    r.ds = data_.seg;
    r.dx = data_.off;
    got = 0;
    if (uint16_t err = Dos(r)) return err;
    // The count is held to what was asked for, so the copy cannot run past `out`.
    got = std::min(r.ax, r.cx);
    m_.mem().Read(data_, out.first(got));
    return 0;
  }
  uint16_t Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& written) override {
    written = 0;
    // Empty data makes no DOS call: function 40h with a count of zero would set the file's length
    // to the current position.
    while (!data.empty()) {
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(data.size(), kPortDataBytes));
      m_.mem().Write(data_, data.first(n));
      Regs r;
      r.ax = 0x4000;
      r.bx = handle;
      r.cx = n;
      r.ds = data_.seg;
      r.dx = data_.off;
      if (uint16_t err = Dos(r)) return err;
      uint16_t took = std::min(r.ax, n);
      written = static_cast<uint16_t>(written + took);
      if (took < n) return 0;  // the disk is full: the caller sees the shortfall
      data = data.subspan(n);
    }
    return 0;
  }
  uint16_t Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position) override {
    Regs r;
    r.ax = static_cast<uint16_t>(0x4200 | mode);
    r.bx = handle;
    // CX:DX carries the signed offset as two halves; -2 goes out as FFFFh:FFFEh. The new position
    // comes back in DX:AX.
    r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    r.dx = static_cast<uint16_t>(offset);
    if (uint16_t err = Dos(r)) return err;
    position = (uint32_t{r.dx} << 16) | r.ax;
    return 0;
  }
  uint16_t Delete(std::string_view path) override {
    Regs r;
    if (!PutPath(path, r)) return 3;
    r.ax = 0x4100;
    return Dos(r);
  }
  uint8_t ExtendedError() override {
    Regs r;
    r.ax = 0x5900;
    r.bx = 0;
    m_.Int(0x21, r);
    return static_cast<uint8_t>(r.ax);
  }
  void Print(std::string_view text) override {
    // DOS 09h ends at '$'; the text goes in pieces that fit the scratch.
    while (!text.empty()) {
      // One byte of the block is kept for the '$', so 5000 characters go out as 4095 and 905.
      size_t n = std::min<size_t>(text.size(), kPortDataBytes - 1);
      std::string piece(text.substr(0, n));
      piece += '$';
      m_.mem().WriteString(data_, piece, false);
      Regs r;
      r.ax = 0x0900;
      r.ds = data_.seg;
      r.dx = data_.off;
      m_.Int(0x21, r);
      text.remove_prefix(n);
    }
  }
  bool Progress(uint16_t word) override {
    // The low byte is the page count and the high byte the percentage, as
    // OverlayFrame::ReportProgress packs them.
    return call_.Progress(static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8));
  }
  // Works in two calls: the first finds out whether the service is resident, the second translates
  // the name. Without the service the caller gets nothing and no translation is tried.
  std::optional<std::string> TranslatePath(std::string_view path) override {
    m_.mem().Write16(signature_, kLookupSignature);
    Regs r;
    r.ax = static_cast<uint16_t>(kLookupMultiplex << 8);
    r.set_dl(kLookupFunction);
    r.es = signature_.seg;
    r.bx = signature_.off;
    m_.Int(0x2F, r);
    // A chain that answers nothing leaves ES:BX at our own word.
    if (r.al() == 0 || m_.mem().Read16(FarPtr{r.es, r.bx}) != kLookupSignature ||
        r.es == call_.load_segment())
      return std::nullopt;
    Regs t;
    if (!PutPath(path, t)) return std::nullopt;
    // The block is cleared first, so no text of an earlier lookup can trail the new name.
    m_.mem().Fill(lookup_.Linear(), 0, kLookupBufferBytes);
    t.ax = static_cast<uint16_t>((kLookupMultiplex << 8) | 0x01);
    // PutPath left the path in DS:DX, but this service wants its function number in DX, so the
    // offset moves to SI; DS stays as set.
    t.si = path_.off;
    t.dx = kLookupFunction;  // DH = 0
    t.es = lookup_.seg;
    t.di = lookup_.off;
    m_.Int(0x2F, t);
    return m_.mem().ReadString(lookup_, kMaxTranslated);
  }

 private:
  uint16_t Dos(Regs& r) {
    m_.Int(0x21, r);
    // Carry with AX = 0 becomes FFh, since a plain 0 would read as success.
    return r.cf() ? (r.ax != 0 ? r.ax : 0xFF) : 0;
  }
  bool PutPath(std::string_view path, Regs& r) {
    // The NUL counts too, so the longest path is 127 characters.
    if (path.size() + 1 > kPortPathBytes) return false;
    m_.mem().WriteString(path_, path);
    r.ds = path_.seg;
    r.dx = path_.off;
    return true;
  }

  convert::OverlayCall& call_;
  Machine& m_;
  FarPtr path_, data_, lookup_, signature_;
};

}  // namespace

void RunOverlayEntry(Machine& m, Regs& r, Emulation e) {
  convert::OverlayCall call(m, r);
  DosPort port(call);
  // This has to come before the frame is built and run, as each file call writes to the scratch.
  if (!port.ready()) return call.Return(kStatusInternal, "Unknown error.");
  OverlayOptions options = ScanOptions(call.Options(), e);
  OverlayFrame frame(port, e, call.Arg(1), call.Arg(2), options);
  JobResult result = frame.Run(e == Emulation::kDotemu ? RunFx85 : RunText);
  if (result.status == 0) return call.Return(0);
  call.Return(result.status, result.message);
}

}  // namespace dotmatrix
