/*
 * Pages go out as bilevel rows, one TIFF directory per page, and come back as PageImage rows. Both
 * directions flip the bits where the file counts 0 as white, because a set bit is white in a
 * PageImage. The writer stops at the first row or directory that libtiff refuses and returns
 * false.
 */
#include "tests/line/fax_tiff.h"

#include <tiffio.h>

#include <cstdint>

namespace platform::line::testing {

bool WriteFaxTiff(const std::string& path, const std::vector<firmware::PageImage>& pages, bool fine) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  bool ok = true;
  std::vector<uint8_t> row;
  for (size_t p = 0; p < pages.size() && ok; ++p) {
    const firmware::PageImage& page = pages[p];
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t{page.rowBytes} * 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t{page.rows});
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // Zero asks for plain one-dimensional coding, with no fill bits before the EOLs.
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
    // The whole page is one strip, so its rows must be written in order from 0.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t{page.rows});
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(p), static_cast<uint16_t>(pages.size()));
    row.resize(page.rowBytes);
    for (unsigned r = 0; r < page.rows && ok; ++r) {
      const uint8_t* src = page.Row(r);
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(~src[i]);  // 1 = black
      ok = TIFFWriteScanline(t, row.data(), r, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return ok;
}

std::vector<firmware::PageImage> ReadFaxTiff(const std::string& path) {
  std::vector<firmware::PageImage> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  // TIFFOpen has already loaded the first directory, so its page is read before TIFFReadDirectory
  // moves on.
  do {
    uint32_t width = 0, length = 0;
    // This value stands if the file has no photometric tag, as TIFFGetField then leaves the
    // variable alone.
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    firmware::PageImage page;
    page.rowBytes = static_cast<uint16_t>(width / 8);
    page.rows = static_cast<uint16_t>(length);
    page.pels.resize(size_t{page.rowBytes} * length);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t r = 0; r < length; ++r) {
      if (TIFFReadScanline(t, row.data(), r, 0) != 1) return {};
      // Both bounds matter: a width of 1732 pels gives rowBytes 216 but a 217-octet scanline,
      // whose last 4 pels are dropped.
      for (size_t i = 0; i < page.rowBytes && i < row.size(); ++i)
        page.Row(r)[i] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(~row[i]) : row[i];
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

}  // namespace platform::line::testing
