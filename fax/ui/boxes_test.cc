// The help viewer's page reading: lines cut at the window's width, a line of exactly the
// width followed by its line end, and a page without line ends.
#include "fax/ui/boxes.h"

#include <gtest/gtest.h>

namespace fax::ui {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  return HelpPageLines(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                text.size()));
}

TEST(HelpPages, LinesAtAndPastTheWidth) {
  const std::string full(52, 'a');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {full + "\r\nnext\r\n", {full, "next"}},
      {full + "b\r\n", {full, "b"}},
      {full + "\r\n\r\nafter a blank\r\n", {full, "", "after a blank"}},
      {std::string(52 * 20, 'x'), std::vector<std::string>(14, std::string(52, 'x'))},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.text.substr(0, 60);
}

}  // namespace
}  // namespace fax::ui
