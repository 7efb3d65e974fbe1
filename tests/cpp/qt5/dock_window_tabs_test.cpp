// The dock window's tab lifecycle, bounds and looks: placement, the bootstrap
// dock, a tab the user closes, the queue of updates for a tab that never
// comes, the icon cache under many title-colour passes, the two themes.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <qtadvanceddocking/DockAreaTitleBar.h>
#include <qtadvanceddocking/DockAreaWidget.h>
#include <qtadvanceddocking/DockWidget.h>
#include <qtadvanceddocking/DockWidgetTab.h>

#include "plain_qtest_main.h"
#include "dock_test_support.h"
#include "dock_window/dock_window.h"
#include "dock_window/monitor_tab.h"

using namespace quorvel::dock;
using namespace quorvel::dock::testing;
using Json = nlohmann::ordered_json;

class DockWindowTabsTest : public QObject {
  Q_OBJECT
  int domain_ = 0;

  std::unique_ptr<DockWindow> make_window(const std::string& theme = "Dark") {
    auto w = make_dock_window(domain_, theme);
    w->show();
    return w;
  }
  static DockTabWidget* create(DockWindow& w, const std::string& id) { return create_and_wait(w, id, "monitor"); }

 private Q_SLOTS:
  void initTestCase() {
    domain_ = quorvel::dds::testing::claim_domain();
    start_python_with_plugin_folder();
  }

  void placementAndTheBootstrapDock() {
    auto w = make_window();
    QVERIFY(w->bootstrap_dock());
    QCOMPARE(w->bootstrap_dock()->windowTitle(), QString("Initializing"));
    LogView log;
    create(*w, "a");
    QVERIFY(log.has("_create_tab: bootstrap dock removed"));
    QVERIFY(wait_for([&] { return w->bootstrap_dock() == nullptr; }));
    // Without a title the dock widget is titled with the tab id.
    QCOMPARE(w->dock_widget("a")->windowTitle(), QString("a"));
    create(*w, "b");
    QCOMPARE(w->dock_widget("b")->dockAreaWidget(), w->dock_widget("a")->dockAreaWidget());
    QCOMPARE(w->dock_widget("a")->dockAreaWidget()->dockWidgetsCount(), 2);
    w->dispatch("close_tab", Json{{"tab_id", "a"}});
    w->dispatch("close_tab", Json{{"tab_id", "b"}});
    QVERIFY(w->tab_ids().empty());
    create(*w, "c");
    QVERIFY(w->dock_widget("c")->dockAreaWidget());
    QVERIFY(!log.has("_create_tab: bootstrap dock removal failed"));
  }

  // A tab the user closes (its dock widget closed through the docking API,
  // as its close button does) is cleaned up and forgotten: a later
  // create_tab for its id builds it anew.
  void aTabClosedByTheUserCanBeCreatedAgain() {
    auto w = make_window();
    auto* first = qobject_cast<MonitorTab*>(create(*w, "status"));
    QVERIFY(first);
    QPointer<MonitorTab> gone = first;
    LogView log;
    w->dock_widget("status")->closeDockWidget();
    QVERIFY(log.has("_on_tab_closed: status closed by the user"));
    QVERIFY(w->tab("status") == nullptr);
    QVERIFY(first->table() == nullptr);  // cleaned up
    QVERIFY(wait_for([&] { return gone.isNull(); }));
    w->dispatch("update", Json{{"tab_id", "status"}, {"rows", Json::array({Json::array({"x"})})}});
    QCOMPARE(w->pending_update_count("status"), std::size_t(1));
    auto* second = qobject_cast<MonitorTab*>(create(*w, "status"));
    QVERIFY(second);
    QVERIFY(!log.has("_create_tab: status already exists, skipping"));
    QCOMPARE(second->table()->item(0, 0)->text(), QString("x"));
  }

  // 10,000 updates for an id that never gets a tab keep 1,000, the newest,
  // with one log line; a close drops them.
  void updatesForATabThatNeverComesAreCapped() {
    auto w = make_window();
    LogView log;
    const std::string padding(1000, 'p');
    for (int i = 0; i < 10000; ++i) w->dispatch("update", Json{{"tab_id", "ghost"}, {"n", i}, {"padding", padding}});
    QCOMPARE(w->pending_update_count("ghost"), DockWindow::PENDING_UPDATE_LIMIT);
    QCOMPARE((*w->pending_updates("ghost")).front()["n"].get<int>(), 9000);
    QCOMPARE((*w->pending_updates("ghost")).back()["n"].get<int>(), 9999);
    QCOMPARE(log.count("_update_tab: more than 1000 updates wait for ghost"), 1);
    w->dispatch("close_tab", Json{{"tab_id", "ghost"}});
    QCOMPARE(w->pending_update_count("ghost"), std::size_t(0));
  }

  // Tab titles and title-bar buttons take the theme's colours; the menu
  // button shows a bold "v", the undock button a square outline; 100 passes
  // leave the icon cache where the first left it, and it never passes its
  // bound however many icons come.
  void titleColoursAndTheIconCache() {
    for (const std::string theme : {"Dark", "Light"}) {
      auto w = make_window(theme);
      create(*w, "one");
      create(*w, "two");
      QTest::qWait(50);
      w->enforce_tab_text_colors();
      const bool dark = theme == "Dark";
      QCOMPARE(w->tab_active_fg(), QString(dark ? "#ffffff" : "#1e1e1e"));
      QCOMPARE(w->tab_inactive_fg(), QString(dark ? "#d0d0d0" : "#4a4a4a"));
      ads::CDockWidgetTab* current = w->dock_widget("two")->tabWidget();
      ads::CDockWidgetTab* other = w->dock_widget("one")->tabWidget();
      QVERIFY(current->isActiveTab());
      auto* label = current->findChild<QLabel*>("dockWidgetTabLabel");
      QVERIFY(label);
      QCOMPARE(label->palette().color(QPalette::WindowText).name(), w->tab_active_fg());
      QCOMPARE(other->findChild<QLabel*>("dockWidgetTabLabel")->palette().color(QPalette::WindowText).name(),
               w->tab_inactive_fg());
      QCOMPARE(label->styleSheet(), "color: " + w->tab_active_fg() + ";");
      auto* bar = w->dock_widget("two")->dockAreaWidget()->titleBar();
      auto* menu = bar->findChild<QAbstractButton*>("tabsMenuButton");
      QVERIFY(menu);
      QCOMPARE(menu->text(), QString("v"));
      QVERIFY(menu->icon().isNull());
      QCOMPARE(menu->styleSheet(), "color: " + w->tab_inactive_fg() + "; font-weight: 700;");
      auto* undock = bar->findChild<QAbstractButton*>("detachGroupButton");
      QVERIFY(undock);
      QCOMPARE(undock->icon().cacheKey(), w->make_square_icon(w->tab_inactive_fg()).cacheKey());
      const std::size_t after_one = w->icon_cache_size();
      QVERIFY(after_one > 0);
      for (int i = 0; i < 100; ++i) w->enforce_tab_text_colors();
      QCOMPARE(w->icon_cache_size(), after_one);
      w->dispatch("close_tab", Json{{"tab_id", "one"}});
      w->dispatch("close_tab", Json{{"tab_id", "two"}});
    }
    auto w = make_window();
    for (int i = 0; i < 1000; ++i) {
      QPixmap pm(16, 16);
      pm.fill(QColor(i % 256, 0, 0));
      w->tinted_icon(QIcon(pm), "#123456");
    }
    QCOMPARE(w->icon_cache_size(), DockWindow::ICON_CACHE_LIMIT);
    // The square outline: 2 px margins, a one-pixel square, five sizes.
    const QIcon square = w->make_square_icon("#ff0000");
    QCOMPARE(square.availableSizes().size(), 5);
    const QImage image = square.pixmap(12, 12).toImage();
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    QCOMPARE(image.pixelColor(2, 2), QColor("#ff0000"));
    QCOMPARE(image.pixelColor(9, 5), QColor("#ff0000"));
    QCOMPARE(image.pixelColor(5, 5).alpha(), 0);
  }

  // The two looks: the application palette and style sheet.
  void themes() {
    struct Case {
      std::string theme;
      bool dark;
    };
    for (const Case& c : {Case{"Dark", true}, Case{"DARK", true}, Case{"dark", true}, Case{"Light", false},
                          Case{"", false}, Case{"purple", false}}) {
      auto w = make_window(c.theme);
      const QPalette p = QApplication::palette();
      QCOMPARE(p.color(QPalette::Window), c.dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
      QCOMPARE(p.color(QPalette::Link), c.dark ? QColor(220, 220, 220) : QColor(30, 30, 30));
      QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Active, QPalette::Text));
      QCOMPARE(p.color(QPalette::ToolTipBase), c.dark ? QColor(45, 45, 45) : QColor(255, 255, 225));
      const QString sheet = w->theme_stylesheet();
      QCOMPARE(qApp->styleSheet(), sheet);
      // The dock manager's own sheet (the docking system's default) ends with
      // the theme's rules, so they are the ones that hold for its widgets.
      QVERIFY(w->dock_manager()->styleSheet().endsWith(sheet));
      QVERIFY(sheet.contains(QString("QMainWindow { background-color: ") + (c.dark ? "#1e1e1e" : "#f0f0f0")));
      QVERIFY(sheet.contains("ads--CDockWidgetTab[activeTab=\"true\"] { background: " +
                             QString(c.dark ? "#2a82da" : "#ffffff") + "; color: " + (c.dark ? "#ffffff" : "#1e1e1e") +
                             "; border-bottom: 2px solid #0078d7; }"));
      QVERIFY(sheet.contains("#dockAreaCloseButton:hover, #tabCloseButton:hover { background: #e81123;"));
      QCOMPARE(sheet.count('\n'), 36);
    }
  }
};

QUORVEL_PLAIN_QTEST_MAIN(DockWindowTabsTest)
#include "dock_window_tabs_test.moc"
