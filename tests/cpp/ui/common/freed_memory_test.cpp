#include "ui/common/freed_memory.h"

#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <memory>
#include <vector>

#include "test_support.h"

namespace quorvel::ui {
namespace {

// Whether this build's allocator is AddressSanitizer's.
constexpr bool kept_by_the_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

long resident_pages() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident;
}

#if defined(__GLIBC__)
// The trim handed to its thread counts as under way from the call until it
// ended (what the canvas's idle work waits on), and the heap's free pages
// between the blocks still in use come back to the system by then.
TEST(FreedMemory, HandedBackApartIsUnderWayUntilThePagesAreBack) {
  ASSERT_TRUE(QTest::qWaitFor([] { return !freed_memory_returning(); }, 20000));
  // 64 MB in small blocks, one in 64 kept: the free runs lie between
  // blocks in use, where only a trim hands them back.
  constexpr size_t BLOCKS = 64 * 1024, BLOCK = 1024;
  std::vector<std::unique_ptr<char[]>> blocks(BLOCKS);
  for (auto& block : blocks) {
    block.reset(new char[BLOCK]);
    std::fill_n(block.get(), BLOCK, char(1));
  }
  for (size_t at = 0; at < BLOCKS; ++at)
    if (at % 64) blocks[at].reset();
  const long freed_pages = long(BLOCKS / 64 * 63 * BLOCK / 4096);
  const long before = resident_pages();
  const auto pages_are_back = [&] { return before - resident_pages() > freed_pages / 2; };
  return_freed_memory_apart();
  // Its thread may be done already, but then so is the trim.
  const bool under_way_or_done = freed_memory_returning() || pages_are_back();
  ASSERT_TRUE(QTest::qWaitFor([] { return !freed_memory_returning(); }, 20000));
  if (kept_by_the_sanitizer()) {
    GTEST_SKIP() << "AddressSanitizer's allocator keeps what is freed (its quarantine, its own free lists), where "
                    "malloc_trim does not reach: the pages handed back are not measured here";
  }
  EXPECT_TRUE(under_way_or_done) << "the trim was neither under way nor done";
  EXPECT_TRUE(pages_are_back()) << "before " << before << " pages, now " << resident_pages();
}
#endif

// Asked for while a hold lasts, the trim is dropped (the holder trims when it
// is done); asked for after the last hold went, it runs.
TEST(FreedMemory, AskedForWhileHeldIsDropped) {
  ASSERT_TRUE(QTest::qWaitFor([] { return !freed_memory_returning(); }, 20000));
  const long before = freed_memory_returns_asked();
  {
    const FreedMemoryHold outer;
    {
      const FreedMemoryHold inner;
      return_freed_memory_apart();
    }
    return_freed_memory_apart();
    EXPECT_FALSE(freed_memory_returning());
    EXPECT_EQ(freed_memory_returns_asked(), before);
  }
  return_freed_memory_apart();
  EXPECT_EQ(freed_memory_returns_asked(), before + 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return !freed_memory_returning(); }, 20000));
}

}  // namespace
}  // namespace quorvel::ui
