#include "foundation/shared_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Holders of equal texts share one copy; each still reads its own text
// after the others changed or went, including texts whose last holder went
// and which are made again, before and after the table sweeps dead entries.
TEST(SharedText, EqualTextsShareOneCopyAndEachKeepsItsOwn) {
  SharedText a = std::string("array");
  SharedText b = "array";
  EXPECT_EQ(&a.str(), &b.str());
  b = "single";
  EXPECT_EQ(a, "array");
  EXPECT_EQ(b, std::string("single"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(SharedText().empty());
  EXPECT_EQ(SharedText(""), SharedText());

  for (int round = 0; round < 3; ++round) {
    std::vector<std::optional<SharedText>> held;
    for (int i = 0; i < 500; ++i) held.emplace_back(SharedText("text " + std::to_string(i)));
    for (int i = 0; i < 500; i += 2) held[i].reset();
    for (int i = 0; i < 500; ++i) {
      const SharedText again = "text " + std::to_string(i);
      EXPECT_EQ(again.str(), "text " + std::to_string(i));
      if (held[i]) EXPECT_EQ(&held[i]->str(), &again.str());
    }
  }
  EXPECT_EQ("the " + a + " kind", "the array kind");
}

}  // namespace
}  // namespace quorvel
