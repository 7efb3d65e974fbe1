#include "ui/common/ui_call_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvel::ui {
namespace {

// A call that pumps events (as a compile or a run does) holds back every
// queue's next call, its own and another server's, until it has returned.
TEST(UiCallQueue, NoCallStartsInsideAnotherCallsPump) {
  UiCallQueue tests("TEST API"), assistant("ASSISTANT");
  for (UiCallQueue* queue : {&tests, &assistant}) {
    queue->start();
    queue->open();
  }
  std::vector<std::string> order;
  bool pumping = false;
  tests.push([&] {
    order.push_back("pump begins");
    pumping = true;
    assistant.push([&] { order.push_back(pumping ? "assistant inside the pump" : "assistant"); });
    tests.push([&] { order.push_back(pumping ? "test inside the pump" : "test"); });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pumping = false;
    order.push_back("pump ends");
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, 30000));
  EXPECT_EQ(order[0], "pump begins");
  EXPECT_EQ(order[1], "pump ends");
  EXPECT_EQ(std::set<std::string>(order.begin() + 2, order.end()), (std::set<std::string>{"assistant", "test"}));
}

}  // namespace
}  // namespace quorvel::ui
