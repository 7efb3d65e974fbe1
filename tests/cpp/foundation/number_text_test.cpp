// Fixed-point figures written the same under every locale: what printf's
// "%*.*f" writes under the C locale, whatever locale the process runs with.

#include "foundation/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "locales.h"
#include "test_support.h"

namespace {

std::string c_printf(double value, int decimals, int width) {
  char text[512];
  std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
  return text;
}

// Doubles of every size and sign, ties of the rounding among them, and the
// values printf spells in words.
std::vector<double> values() {
  std::vector<double> all = {0.0,    -0.0,   0.0005, 0.0015, 0.125,  2.5,    -2.5,  0.123, 1e-300,
                             1e22,   1e300,  std::numeric_limits<double>::max(),   -std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),            INFINITY,
                             -INFINITY, NAN, -NAN};
  std::mt19937_64 random(143);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  for (int i = 0; i < 2000; ++i) all.push_back(std::ldexp(mantissa(random), exponent(random) * 3));
  return all;
}

TEST(NumberText, FixedDecimalsAreWhatPrintfWritesUnderTheCLocaleUnderEveryLocale) {
  quorvel::testing::TempDir folder;
  ASSERT_TRUE(quorvel::testing::use_locale_everywhere("C", folder.path()));
  const auto numbers = values();
  std::vector<std::string> expected;
  const struct {
    int decimals, width;
  } forms[] = {{3, 8}, {3, 0}, {1, 0}, {0, 4}, {17, 0}};
  for (const double value : numbers)
    for (const auto& form : forms) expected.push_back(c_printf(value, form.decimals, form.width));
  EXPECT_EQ(quorvel::fixed_decimal(0.123, 3), "0.123");
  EXPECT_EQ(quorvel::fixed_decimal(2.5, 1), "2.5");
  EXPECT_EQ(quorvel::fixed_decimal(0.0005, 3, 8), "   0.001");

  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(quorvel::testing::use_locale_everywhere(locale, folder.path()));
    // The locale writes with a comma, as the toolkit would make it write.
    if (std::string(locale) != "C") ASSERT_EQ(c_printf(2.5, 1, 0), "2,5");
    size_t at = 0;
    for (const double value : numbers)
      for (const auto& form : forms)
        ASSERT_EQ(quorvel::fixed_decimal(value, form.decimals, form.width), expected[at++])
            << value << " with " << form.decimals << " decimals in " << form.width;
  }
  std::locale::global(std::locale::classic());
}

}  // namespace
