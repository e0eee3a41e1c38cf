/*
 * Runs the command interpreter as a DOS program: it trims its own memory, gives the shell a work
 * block and the inherited environment, then acts on its command tail. With /P it runs AUTOEXEC.BAT
 * first; with /C it runs one command and ends, otherwise it reads commands until the user leaves.
 * The last errorlevel becomes its exit code.
 */
#include <string>

#include "platform/pc/pc.h"
#include "platform/shell/shell.h"

namespace platform {

namespace {

std::string TailOf(Machine& m, uint16_t psp) {
  // The count is capped at 127, the bytes that the PSP has after it.
  uint8_t len = m.mem().Read8(FarPtr{psp, 0x80});
  std::string tail;
  for (uint8_t i = 0; i < len && i < 127; ++i)
    tail.push_back(static_cast<char>(m.mem().Read8(FarPtr{psp, uint16_t(0x81 + i)})));
  return tail;
}

uint16_t CommandMain(dos::Process& p) {
  Machine& m = p.machine();
  // Keep just the image, so that programs run from here get the rest of memory.
  Regs r;
  r.ax = 0x4A00;
  r.es = p.psp();
  // 10h paragraphs of PSP and 40h of image. Until the block shrinks, the allocation below may find
  // no free memory.
  r.bx = 0x10 + 0x40;
  m.Int(0x21, r);
  r = Regs{};
  r.ax = 0x4800;
  r.bx = shell::Shell::kWorkParagraphs;
  m.Int(0x21, r);
  // 8 is the DOS code for insufficient memory.
  if (r.cf()) return 8;
  uint16_t work = r.ax;
  shell::Shell sh(m, work);
  // The environment it was given (PATH among it) is the shell's to hand on.
  uint16_t env = m.mem().Read16(FarPtr{p.psp(), 0x2C});
  for (uint16_t off = 0; env && off < 0x8000;) {
    std::string var = m.mem().ReadString(FarPtr{env, off}, 256);
    if (var.empty()) break;
    size_t eq = var.find('=');
    if (eq != std::string::npos) sh.SetVariable(var.substr(0, eq), var.substr(eq + 1));
    off = static_cast<uint16_t>(off + var.size() + 1);
  }

  std::string tail = TailOf(m, p.psp());
  std::string upper = tail;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool primary = upper.find("/P") != std::string::npos;
  size_t c_at = upper.find("/C");
  if (primary) sh.RunBatch("C:\\AUTOEXEC.BAT");
  uint16_t code;
  if (c_at != std::string::npos) {
    // The upper-case copy serves just the search; the command is cut from `tail` and keeps its
    // case. If AUTOEXEC.BAT asked for an exit, the command is skipped.
    code = sh.exit_requested() ? sh.errorlevel() : sh.Execute(tail.substr(c_at + 2));
  } else {
    sh.Interact();
    code = sh.errorlevel();
  }
  Regs f;
  f.ax = 0x4900;
  f.es = work;
  m.Int(0x21, f);
  Regs x;
  x.ax = static_cast<uint16_t>(0x4C00 | (code & 0xFF));
  m.Int(0x21, x);
  return code;
}

}  // namespace

dos::ProgramInfo CommandComProgram() { return {"COMMAND.COM", 0x40, &CommandMain}; }

}  // namespace platform
