// The texts the dock window and the domain monitor show for numbers, under
// the C locale and under one that writes a decimal comma (as the toolkit
// sets the user's locale at start-up): Python's forms, with a point.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "../locales.h"
#include "lib/text_forms.h"

namespace quorvel::dds {
namespace {

// A folder of this test's own, for locales it compiles.
std::filesystem::path locale_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "quorvel-dds-locales";
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(TextForms, NumbersReadAsPythonWritesThemUnderEveryLocale) {
  struct Case {
    double value;
    const char* general6;  // format(value, ".6g")
    const char* fixed1;    // format(value, ".1f")
    const char* repr;      // repr(value)
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.5, "1.5", "1.5", "1.5"},
      {3.14159265, "3.14159", "3.1", "3.14159265"},
      {1234567.0, "1.23457e+06", "1234567.0", "1234567.0"},
      {0.0001, "0.0001", "0.0", "0.0001"},
      {1e-05, "1e-05", "0.0", "1e-05"},
      {1e16, "1e+16", "10000000000000000.0", "1e+16"},
      {-2.25, "-2.25", "-2.2", "-2.25"},  // the tie to even, as Python rounds
      {12.3456, "12.3456", "12.3", "12.3456"},
      {inf, "inf", "inf", "inf"},
      {-inf, "-inf", "-inf", "-inf"},
  };
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    ASSERT_TRUE(quorvel::testing::use_locale(locale, locale_folder())) << locale;
    if (std::string(locale) != "C") {
      // The C library writes a comma under it: what a form written with it
      // would show.
      char comma[16];
      std::snprintf(comma, sizeof comma, "%.1f", 1.5);
      ASSERT_STREQ(comma, "1,5") << locale;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.repr);
      EXPECT_EQ(python_general6(c.value), c.general6);
      EXPECT_EQ(python_fixed(c.value, 1), c.fixed1);
      EXPECT_EQ(python_float_repr(c.value), c.repr);
    }
    EXPECT_EQ(python_fixed(12345.678, 0), "12346") << locale;
    EXPECT_EQ(python_fixed(1e300, 2).size(), 304u) << locale;  // every whole digit, no cut
    EXPECT_EQ(python_str(nlohmann::ordered_json::parse("[1.5, 2.0, {\"a\": 0.25}]")), "[1.5, 2.0, {'a': 0.25}]")
        << locale;
    EXPECT_EQ(grouped_thousands(-1234567), "-1,234,567") << locale;
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quorvel::dds
