// Fuzz target over the PCL interpreter: any print data converts or fails with an exit code,
// never touches memory it should not, and never leaves its swap file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "overlays/laser/lzr.h"
#include "overlays/laser/test_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<lzr_test::LzrPc> t;
  if (!t) t = std::make_unique<lzr_test::LzrPc>("fuzz");
  // A size limit keeps each run short; the interpreter reads its input in blocks anyway.
  if (size > 65536) return 0;
  t->Write("IN.PCL", std::string(reinterpret_cast<const char*>(data), size));
  t->Write("PART.PCL", "\033*p10x10Y\033*c30a30b0Ptext");
  t->RunInProgram([](lzr::Host& host) {
    lzr::KMTfaxProcess(host, {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"}, {});
  });
  if (t->Exists("KMTFAX.SWP")) std::abort();
  return 0;
}
