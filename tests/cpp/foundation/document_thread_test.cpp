#include "foundation/document_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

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
  auto first = document_thread::read([&] {
    // Long enough that the next ask waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    elsewhere = std::this_thread::get_id() != caller;
    order.push_back(1);
    return ordered_json::parse(R"({"z": 1, "a": [1, 2, {"b": null}]})");
  });
  auto failing = document_thread::read([&]() -> ordered_json {
    order.push_back(2);
    throw std::runtime_error("Project file not found: gone.qvl");
  });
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

// Documents handed over are freed there, after what was asked before (a
// batch handed back to the system at once among them), and the thread is
// idle once they are; a null document or an empty list asks nothing of it.
TEST(DocumentThread, HandedDocumentsAreFreedThereAfterTheEarlierAsks) {
  std::atomic<bool> read_done{false};
  auto reading = document_thread::read([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    read_done = true;
    return ordered_json::object();
  });
  ordered_json big = ordered_json::array();
  for (int i = 0; i < 20000; ++i) big.push_back({{"id_in_grid", i}, {"name", "node " + std::to_string(i)}});
  document_thread::dispose(std::move(big));
  std::vector<ordered_json> records(300, ordered_json{{"x", 1.5}, {"kept", "text"}});
  document_thread::dispose(std::move(records), true);
  document_thread::dispose(std::vector<ordered_json>(20, ordered_json::array({1, 2})));
  document_thread::dispose(ordered_json());
  document_thread::dispose(std::vector<ordered_json>{});
  // A read asked after them comes once they are done.
  document_thread::read([] { return ordered_json(); }).get();
  EXPECT_TRUE(read_done);
  EXPECT_TRUE(reading.get().empty());
}

}  // namespace
}  // namespace quorvel
