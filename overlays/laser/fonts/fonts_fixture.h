// Test fixture of the font modules: the DOS stand-in with drive C: in a fresh folder, the
// overlay's Host over an arena of conventional memory, a Job and a Menu whose fonts
// directory is C:\LZRFONTS\, and the page's motion index.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "overlays/laser/fonts/request.h"
#include "overlays/laser/host.h"
#include "overlays/laser/job.h"
#include "overlays/laser/menu.h"
#include "platform/dos/test_fixture.h"

namespace lzr::testing {

class FontsTest : public platform::dos::testing::DosTest {
 protected:
  FontsTest();
  // Host files below C:\LZRFONTS (names as DOS shows them).
  void PutFile(const std::string& name, const std::string& bytes);
  std::string GetFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Copies the shipped typeface library into C:\LZRFONTS.
  void InstallTypefaces();
  MotionIndex Motion() { return {&hmi, &page_flags}; }

  Host host{m, 0x2000, 0x9000};
  Job job{host};
  Menu menu{job};
  Value hmi{3600, 180};
  uint16_t page_flags = 0;
};

}  // namespace lzr::testing
