// The launcher's PC options: each value reaches the PC's configuration, a wrong one is
// refused with what a good one is.
#include "launcher/pc_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs a table of good values, each with a predicate that looks at the fields the option should
// have set.
TEST(PcOptions, ValuesReachThePcConfiguration) {
  struct Case {
    const char* option;
    const char* value;
    std::function<bool(const platform::PcConfig&)> holds;
  } cases[] = {
      {"--video", "mda", [](const platform::PcConfig& c) { return c.video.adapter == platform::Adapter::kMda && c.video.initial_mode == 7; }},
      {"--video", "cga", [](const platform::PcConfig& c) { return c.video.adapter == platform::Adapter::kCga; }},
      {"--video", "vga132", [](const platform::PcConfig& c) {
         return c.video.adapter == platform::Adapter::kVga && c.video.initial_mode == platform::kMode132x25;
       }},
      {"--rows", "50", [](const platform::PcConfig& c) { return c.rows == 50; }},
      {"--mouse", "none", [](const platform::PcConfig& c) { return c.mouse == platform::MouseKind::kNone; }},
      {"--mouse", "serial", [](const platform::PcConfig& c) { return c.mouse == platform::MouseKind::kSerial; }},
      {"--country", "49", [](const platform::PcConfig& c) {
         // Checks several fields of the row for 49, so a country code stored without its date and
         // time settings would fail.
         return c.country.country == 49 && c.country.date_order == 1 && c.country.date_separator == '.' &&
                c.country.time_format == 1;
       }},
      {"--country", "81", [](const platform::PcConfig& c) { return c.country.date_order == 2; }},
      {"--code-page", "850", [](const platform::PcConfig& c) { return c.country.code_page == 850; }},
  };
  for (const Case& k : cases) {
    // A fresh configuration for each case keeps one option's result from hiding another's failure.
    platform::PcConfig c;
    std::string problem;
    EXPECT_TRUE(launcher::IsPcOption(k.option));
    // ASSERT ends the test here, as the predicate means nothing once the value has been refused.
    ASSERT_TRUE(launcher::ApplyPcOption(k.option, k.value, c, problem)) << k.option << " " << k.value;
    EXPECT_TRUE(k.holds(c)) << k.option << " " << k.value;
  }
}

TEST(PcOptions, WrongValuesAreRefused) {
  // The pairs cover an unknown word, wrong case, a number outside the list, digits with text
  // behind them and a minus sign.
  const std::pair<const char*, const char*> wrong[] = {
      {"--video", "tv"}, {"--video", "VGA"}, {"--rows", "30"}, {"--rows", "50x"}, {"--mouse", "usb"},
      {"--country", "7"}, {"--country", "-1"}, {"--code-page", "866"},
  };
  for (const auto& [option, value] : wrong) {
    // before stays at the defaults, to show that a refusal changed neither the rows nor the
    // country in c.
    platform::PcConfig c, before;
    std::string problem;
    EXPECT_FALSE(launcher::ApplyPcOption(option, value, c, problem)) << option << " " << value;
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(c.rows, before.rows);
    EXPECT_EQ(c.country.country, before.country.country);
  }
  // An option that is not among the PC's must not be claimed by IsPcOption.
  EXPECT_FALSE(launcher::IsPcOption("--board-model"));
}

}  // namespace
