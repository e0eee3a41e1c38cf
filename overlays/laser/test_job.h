// Test helpers: one whole LZR job on a simulated PC (the print file in, the DCX read back),
// and measures of the pages it gave.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "overlays/laser/dcx_read.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/test_pc.h"

namespace lzr_test {

// A folder name of the running test.
inline std::string Tag() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string t = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : t)
    if (c == '/') c = '_';
  return t;
}

struct Outcome {
  lzr::JobResult result;
  std::string dcx;
  bool output_exists = false;
};

// Converts `pcl` (C:\IN.PCL) to C:\OUT.DCX with the home directory C:\lzrfonts.
inline Outcome Convert(const std::string& pcl, std::vector<std::string> options = {},
                       lzr::EntryFlags flags = {}, std::function<bool(uint16_t)> progress = {}) {
  LzrPc t(Tag());
  t.Write("IN.PCL", pcl);
  Outcome run;
  t.RunInProgram([&](lzr::Host& host) {
    host.progress = progress;
    std::vector<std::string> argv = {"C:\\lzrfonts", "-@C:\\lzr.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"};
    argv.insert(argv.end(), options.begin(), options.end());
    run.result = lzr::KMTfaxProcess(host, argv, flags);
  });
  run.output_exists = t.Exists("OUT.DCX");
  if (run.output_exists) run.dcx = t.Read("OUT.DCX");
  return run;
}

inline int CountBlack(const Bitmap& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, b.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, b.width); ++x) n += b.Black(x, y);
  return n;
}

// The box of black dots inside a window (x1 < x0 when there are none).
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
inline Box Extent(const Bitmap& b, int wx0, int wy0, int wx1, int wy1) {
  Box r;
  for (int y = std::max(wy0, 0); y < std::min(wy1, b.height); ++y)
    for (int x = std::max(wx0, 0); x < std::min(wx1, b.width); ++x)
      if (b.Black(x, y)) {
        r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
        r.x1 = std::max(r.x1, x), r.y1 = std::max(r.y1, y);
      }
  return r;
}

}  // namespace lzr_test
