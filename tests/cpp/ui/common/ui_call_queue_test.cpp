#include "ui/common/ui_call_queue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quorvel::ui {
namespace {

// Runs the UI thread's event loop for `ms` and gives how often its event
// dispatcher woke from a wait meanwhile.
int wake_ups_over(int ms) {
  int woken = 0;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  const auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++woken; });
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(counting);
  return woken;
}

// A call that pumps events (as a compile or a run does) holds back every
// queue's next call, its own and another server's, until it has returned;
// then the held-back calls are served with no further push.
TEST(UiCallQueue, NoCallStartsInsideAnotherCallsPump) {
  UiCallQueue tests("TEST API"), assistant("ASSISTANT");
  tests.open();
  assistant.open();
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

// Calls pushed from request threads run on the UI thread, in the order each
// thread pushed them, while that thread only waits in its event loop.
TEST(UiCallQueue, CallsFromOtherThreadsRunOnTheUiThreadInArrivalOrder) {
  UiCallQueue queue("TEST API");
  queue.open();
  QThread* ui_thread = QThread::currentThread();
  std::vector<int> ran;
  bool all_on_ui = true;
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 3; ++sender)
    senders.emplace_back([&, sender] {
      for (int n = 0; n < 200; ++n)
        queue.push([&, value = sender * 1000 + n] {
          all_on_ui = all_on_ui && QThread::currentThread() == ui_thread;
          ran.push_back(value);
        });
    });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 600; }, 30000)) << ran.size() << " of 600 ran";
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(all_on_ui);
  for (int sender = 0; sender < 3; ++sender) {
    std::vector<int> own;
    for (int value : ran)
      if (value / 1000 == sender) own.push_back(value % 1000);
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << "sender " << sender;
  }
}

// Nothing runs before open(); what was queued then runs at open() in order,
// unless clear() dropped it first.
TEST(UiCallQueue, CallsWaitForOpenAndClearDropsThem) {
  struct Row {
    const char* name;
    bool cleared;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"held, then run at open", false, {"first", "second", "after open"}},
      {"cleared before open", true, {"after open"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UiCallQueue queue("MCP");
    std::vector<std::string> ran;
    queue.push([&] { ran.push_back("first"); });
    queue.push([&] { ran.push_back("second"); });
    wake_ups_over(100);
    EXPECT_TRUE(ran.empty());
    if (row.cleared) queue.clear();
    queue.open();
    queue.push([&] { ran.push_back("after open"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == row.expected.size(); }, 30000));
    wake_ups_over(50);
    EXPECT_EQ(ran, row.expected);
  }
}

// An open queue with nothing to do does not wake the UI thread: an idle
// editor sleeps. A queue that polled would wake it many times over the wait.
TEST(UiCallQueue, AnIdleQueueNeverWakesTheUiThread) {
  wake_ups_over(100);  // what earlier work left settles
  const int without = wake_ups_over(500);
  UiCallQueue tests("TEST API"), assistant("ASSISTANT");
  tests.open();
  assistant.open();
  bool served = false;
  tests.push([&] { served = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return served; }, 30000));
  wake_ups_over(100);
  const int with = wake_ups_over(500);
  EXPECT_LE(with, without + 5) << "woken " << with << " times with two idle queues, " << without << " without";
}

}  // namespace
}  // namespace quorvel::ui
