#include "foundation/document_thread.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime has it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvel {
namespace {

using nlohmann::ordered_json;

// A document read on the thread comes back whole, in its order; what the
// reading threw comes back as that exception; and each asks runs after the
// ones before it, on a thread other than the caller's.
TEST(DocumentThread, ReadsComeBackWholeOrAsTheirErrorInTheOrderAsked) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  std::vector<int> order;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  auto first = document_thread::read([&, gate] {
    // Held until the next ask is made: that one must wait for it.
    gate.wait();
    elsewhere = std::this_thread::get_id() != caller;
    order.push_back(1);
    return ordered_json::parse(R"({"z": 1, "a": [1, 2, {"b": null}]})");
  });
  auto failing = document_thread::read([&]() -> ordered_json {
    order.push_back(2);
    throw std::runtime_error("Project file not found: gone.qvl");
  });
  open.set_value();
  const ordered_json document = first.get();
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(document.dump(), R"({"z":1,"a":[1,2,{"b":null}]})");
  try {
    failing.get();
    ADD_FAILURE() << "the reading's error was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Project file not found: gone.qvl");
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The bytes the process's allocator holds for its callers now (the
// sanitizer build's allocator is not glibc's).
long long allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

// Documents handed over are freed there, after what was asked before (a
// batch handed back to the system at once among them), and the thread is
// idle once they are; a null document or an empty list asks nothing of it.
TEST(DocumentThread, HandedDocumentsAreFreedThereAfterTheEarlierAsks) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<bool> read_done{false};
  auto reading = document_thread::read([&, gate] {
    gate.wait();
    read_done = true;
    return ordered_json::object();
  });
  const long long before = allocated_bytes();
  ordered_json big = ordered_json::array();
  for (int i = 0; i < 20000; ++i) big.push_back({{"id_in_grid", i}, {"name", "node " + std::to_string(i)}});
  std::vector<ordered_json> records(300, ordered_json{{"x", 1.5}, {"kept", "text"}});
  const long long built = allocated_bytes() - before;
  ASSERT_GT(built, 1 << 20);
  document_thread::dispose(std::move(big));
  document_thread::dispose(std::move(records), true);
  document_thread::dispose(std::vector<ordered_json>(20, ordered_json::array({1, 2})));
  document_thread::dispose(ordered_json());
  document_thread::dispose(std::vector<ordered_json>{});
  // Held behind the read: not freed here, nor anywhere yet.
  EXPECT_GT(allocated_bytes() - before, built / 2);
  open.set_value();
  // A read asked after them comes once they are done.
  document_thread::read([] { return ordered_json(); }).get();
  EXPECT_TRUE(read_done);
  EXPECT_LT(allocated_bytes() - before, built / 2) << "the documents were not freed";
  EXPECT_TRUE(reading.get().empty());
}

}  // namespace
}  // namespace quorvel
