#include "ui/common/once_later.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvel::ui {
namespace {

// Notes its repaints in the order the test keeps.
class PaintedWidget : public QWidget {
 public:
  explicit PaintedWidget(std::vector<std::string>& order) : order_(order) {}

 protected:
  void paintEvent(QPaintEvent*) override { order_.push_back("repaint"); }

 private:
  std::vector<std::string>& order_;
};

// Work done while idle comes after the repaint and the calls asked for
// before it, even when it was asked for first: it must not hold back the
// frame of what came before it.
TEST(OnceWhenIdle, ComesAfterTheRepaintsAndCallsAskedForBeforeIt) {
  std::vector<std::string> order;
  PaintedWidget widget(order);
  widget.resize(40, 30);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  QCoreApplication::processEvents();
  order.clear();

  bool scheduled = false;
  once_when_idle(&widget, scheduled, [&] { order.push_back("idle work"); });
  widget.update();
  QMetaObject::invokeMethod(&widget, [&] { order.push_back("queued call"); }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() >= 3; }, 10000));
  EXPECT_EQ(order, (std::vector<std::string>{"queued call", "repaint", "idle work"}));
}

TEST(OnceWhenIdle, RunsOnceHoweverOftenAskedAndNotAfterItsContextWent) {
  int runs = 0;
  bool scheduled = false;
  {
    QObject context;
    for (int i = 0; i < 5; ++i) once_when_idle(&context, scheduled, [&] { ++runs; });
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
    // Asked again from now on, it runs again.
    EXPECT_FALSE(scheduled);
    once_when_idle(&context, scheduled, [&] { ++runs; });
    QTest::qWait(20);
    EXPECT_EQ(runs, 2);
    post_when_idle(&context, [&] { ++runs; });
  }
  QTest::qWait(20);
  EXPECT_EQ(runs, 2) << "a call of a context that went ran";
}

}  // namespace
}  // namespace quorvel::ui
