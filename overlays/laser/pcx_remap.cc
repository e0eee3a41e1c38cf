#include "overlays/laser/pcx_remap.h"

namespace lzr {

std::string PCXremap(Job& job, std::string_view name) {
  Host& host = job.host;
  Memory& mem = host.mem();
  if (job.trace) host.Print("PCX merge pathname: '" + std::string(name) + "'\r\n");
  // The magic word, the name and the answer buffer, in our own memory.
  FarPtr area = host.MemAlloc(2 + 128 + kLookupBufferBytes);
  if (area.IsNull()) return std::string(name);
  FarPtr in = area + 2, out = area + 130;
  mem.Write16(area, kLookupMagic);
  Regs r;
  r.ax = 0xCA00;
  r.set_dl(0x86);
  r.es = area.seg;
  r.bx = area.off;
  host.machine().Int(0x2F, r);
  bool present = r.al() != 0 && mem.Read16(FarPtr{r.es, r.bx}) == kLookupMagic && r.es != area.seg;
  std::string result(name);
  if (!present) {
    if (job.trace) host.Print("Look up filename process not found\r\n");
  } else if (name.size() < 128) {
    mem.WriteString(in, name);
    mem.Fill(out.Linear(), 0, kLookupBufferBytes);
    Regs t;
    t.ax = 0xCA01;
    t.dx = 0x0486;
    t.ds = in.seg;
    t.si = in.off;
    t.es = out.seg;
    t.di = out.off;
    host.machine().Int(0x2F, t);
    // An answer without its NUL inside the buffer is no path.
    bool ok = false;
    result = mem.ReadString(out, kLookupBufferBytes, &ok);
    if (!ok) result.clear();
    if (job.trace) host.Print("Translated merge pathname: '" + result + "'\r\n");
  }
  host.MemFree(area);
  return result;
}

}  // namespace lzr
