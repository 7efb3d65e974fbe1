#include "foundation/diagnostic_line.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <clocale>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "locales.h"
#include "test_support.h"

namespace quorvel {
namespace {

// Both standard streams caught, and the category's rules as a test sets
// them, put back afterwards.
class DiagnosticLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_out_ = std::cout.rdbuf(out_.rdbuf());
    old_err_ = std::cerr.rdbuf(err_.rdbuf());
  }
  void TearDown() override {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
    QLoggingCategory::setFilterRules(QString());
  }
  std::ostringstream out_, err_;

 private:
  std::streambuf* old_out_ = nullptr;
  std::streambuf* old_err_ = nullptr;
};

// The same writes under each rule: plain lines around the category's.
void write_mixed() {
  std::cout << "fixed one" << std::endl;
  diagnostic() << "diagnostic " << 1 << ' ' << 2.5;
  std::cout << "fixed two" << std::endl;
  diagnostic_error() << "error " << std::string("three");
  diagnostic() << "";
  std::cout << "fixed three" << std::endl;
}

TEST_F(DiagnosticLineTest, EachRuleKeepsTheFixedLinesAndTheOrder) {
  struct Row {
    const char* rules;
    const char* out;
    const char* err;
  };
  const std::vector<Row> rows = {
      {"", "fixed one\ndiagnostic 1 2.5\nfixed two\n\nfixed three\n", "error three\n"},
      {"*.debug=false", "fixed one\ndiagnostic 1 2.5\nfixed two\n\nfixed three\n", "error three\n"},
      {"quorvel.diagnostic=false", "fixed one\nfixed two\nfixed three\n", ""},
      {"quorvel.diagnostic.info=false", "fixed one\nfixed two\nfixed three\n", "error three\n"},
      {"quorvel.diagnostic.warning=false", "fixed one\ndiagnostic 1 2.5\nfixed two\n\nfixed three\n", ""},
      {"*=false\nquorvel.diagnostic=true", "fixed one\ndiagnostic 1 2.5\nfixed two\n\nfixed three\n", "error three\n"},
  };
  for (const Row& row : rows) {
    QLoggingCategory::setFilterRules(QString::fromUtf8(row.rules));
    out_.str("");
    err_.str("");
    write_mixed();
    EXPECT_EQ(out_.str(), row.out) << row.rules;
    EXPECT_EQ(err_.str(), row.err) << row.rules;
  }
}

// A line's numbers are written with a point under the locales that write a
// decimal comma too, whichever of the C library's and C++'s is set.
TEST_F(DiagnosticLineTest, NumbersHaveAPointUnderEveryLocale) {
  testing::TempDir folder;
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(testing::use_locale_everywhere(locale, folder.path()));
    out_.str("");
    err_.str("");
    diagnostic() << "spacing " << -2.5 << ' ' << 1234567.0 << ' ' << 0.1f;
    diagnostic_error() << "ratio " << 0.75;
    EXPECT_EQ(out_.str(), "spacing -2.5 1.23457e+06 0.1\n");
    EXPECT_EQ(err_.str(), "ratio 0.75\n");
  }
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quorvel
