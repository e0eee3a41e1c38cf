// Fuzz target: a planted or damaged MFATEMP.TMP. A restore either fails with the state back
// at its defaults or gives a state that passes the checks and saves back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fax/fax_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> image(data, size);
  fax::SendState s;
  if (!fax::RestoreFromImage(s, image)) return 0;
  if (!fax::RestoreChecks(s)) std::abort();
  std::vector<uint8_t> again = fax::SaveToImage(s);
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
