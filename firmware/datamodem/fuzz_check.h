// The link codecs' fuzz targets stop on a broken promise with abort(), which libFuzzer and
// the replay driver both report with the input that did it.
// Calls nothing.
#pragma once

#include <cstdlib>

namespace firmware::datamodem {

inline void FuzzCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace firmware::datamodem
