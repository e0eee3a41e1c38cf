// Multi-page fax TIFF files for the line tests: pages in the coders' row form (a set bit is
// white) written as TIFF/F (T.4 1D, 1728 pels at 204 dpi) with libtiff, and read back from
// any bilevel TIFF.
// Calls libtiff and firmware/kernel/t4_page_image.h.
#pragma once

#include <string>
#include <vector>

#include "firmware/kernel/t4_page_image.h"

namespace platform::line::testing {

// `fine`: 196 lines per inch, else 98. False when the file cannot be written.
bool WriteFaxTiff(const std::string& path, const std::vector<firmware::PageImage>& pages, bool fine);
// Every page of the file; empty when it cannot be read.
std::vector<firmware::PageImage> ReadFaxTiff(const std::string& path);

}  // namespace platform::line::testing
