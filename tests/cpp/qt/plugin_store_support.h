#pragma once
// What the tests of the plug-in store on the real main window share: the
// boxes the window shows (recorded and answered), the store opened from the
// Plugins menu with real clicks, its tabs and its cards' buttons pressed as a
// user does, and how long the user-interface thread went without answering.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/plugins/plugin_card.h"
#include "ui/plugins/plugin_list_widget.h"
#include "ui/plugins/plugin_manager_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/top_app_menu.h"

namespace quorvel::testing {

using ui::plugin_manager::PluginCard;
using ui::plugin_manager::PluginListWidget;
using ui::plugin_manager::PluginManagerDialog;

// Every modal box that shows, answered with its first button once
// `keep_open_ms` has passed; `on_box` sees each one first, while it is up.
class BoxRecorder : public QObject {
 public:
  struct Box {
    QString title;
    QString text;
    QString lines;  // the plain lines below the text, where the box has them
    QPointer<ui::CustomMessageBox> box;
    QPointer<QWidget> parent;
  };
  std::vector<Box> boxes;
  std::function<void(const Box&)> on_box;
  int keep_open_ms = 0;

  BoxRecorder() {
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { look(); });
    poll_.start();
  }
  bool shown(const QString& title, const QString& text_start = {}) const {
    for (const Box& box : boxes)
      if (box.title == title && box.text.startsWith(text_start)) return true;
    return false;
  }
  const Box* find(const QString& title) const {
    for (const Box& box : boxes)
      if (box.title == title) return &box;
    return nullptr;
  }
  QString all() const {
    QStringList lines;
    for (const Box& box : boxes) lines << box.title + ": " + box.text;
    return lines.join(" | ");
  }

 private:
  void look() {
    auto* box = qobject_cast<ui::CustomMessageBox*>(QApplication::activeModalWidget());
    // By guarded pointer: a new box may take the place of one that has gone.
    if (!box || std::any_of(seen_.begin(), seen_.end(), [&](const QPointer<QWidget>& s) { return s == box; })) return;
    seen_.push_back(box);
    Box record;
    record.box = box;
    record.parent = box->parentWidget();
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      if (record.title.isEmpty())
        record.title = label->text();
      else if (record.text.isEmpty())
        record.text = label->text();
    }
    if (auto* list = box->findChild<QPlainTextEdit*>()) record.lines = list->toPlainText();
    boxes.push_back(record);
    if (on_box) on_box(record);
    QPointer<ui::CustomMessageBox> alive = box;
    QTimer::singleShot(keep_open_ms, box, [alive] {
      if (alive) alive->done(ui::CustomMessageBox::Ok);
    });
  }
  QTimer poll_;
  std::vector<QPointer<QWidget>> seen_;
};

// A tab's list once its catalogue request has answered.
inline bool listed(PluginListWidget& tab) {
  return tab.stack()->currentIndex() != 1 && (!tab.fetcher_thread() || tab.fetcher_thread()->isFinished());
}

// The card of `tab` whose record is `id` (or whose folder is `folder`).
inline PluginCard* card_of(PluginListWidget& tab, const std::string& id, const std::filesystem::path& folder = {}) {
  for (PluginCard* card : tab.cards())
    if ((!id.empty() && card->plugin_id() == id) || (!folder.empty() && card->plugin_path() == folder)) return card;
  return nullptr;
}

// Shows `tab` with a click on its tab, as a user does.
inline void show_tab(PluginManagerDialog& dialog, PluginListWidget* tab) {
  QTabBar* bar = dialog.tabs()->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(dialog.tabs()->indexOf(tab)).center());
}

// A click on the action button of the card of `id` in `tab` once it shows
// `text`; false when no such card came.
inline bool press_card(PluginManagerDialog& dialog, PluginListWidget* tab, const std::string& id, const QString& text,
                       const std::filesystem::path& folder = {}) {
  show_tab(dialog, tab);
  PluginCard* card = nullptr;
  if (!wait_until(
          [&] {
            card = listed(*tab) ? card_of(*tab, id, folder) : nullptr;
            return card && card->action_btn()->text() == text && card->action_btn()->isEnabled();
          },
          60000))
    return false;
  QTest::mouseClick(card->action_btn(), Qt::LeftButton);
  return true;
}

// Opens the store as a user does, with a click on the menu bar's Plugins
// button and one on `entry`, and hands the dialog to `act` once it is up;
// its close button ends it (when `act` left it open). False when the store
// never came or never ended.
inline bool in_plugin_manager(ui::MainWindow& window, const QString& entry,
                              const std::function<void(PluginManagerDialog&)>& act) {
  QToolButton* plugins = window.menu_bar()->menu_bar()->get_menu_button("Plugins");
  if (!plugins) return false;
  bool ran = false;
  QTimer menu_poll;
  QTimer dialog_poll;
  menu_poll.setInterval(10);
  dialog_poll.setInterval(20);
  QObject::connect(&menu_poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    for (QAction* action : menu->actions()) {
      if (action->text() != entry) continue;
      // The pointer first: the click goes only once the menu itself says the
      // entry is under it (a menu still settling its layout would take a
      // click where its neighbour is).
      const QPoint centre = menu->actionGeometry(action).center();
      if (menu->activeAction() != action) {
        QTest::mouseMove(menu, centre);
        return;
      }
      menu_poll.stop();
      dialog_poll.start();
      QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
      return;
    }
  });
  QObject::connect(&dialog_poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<PluginManagerDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    dialog_poll.stop();
    act(*dialog);
    ran = true;
    if (dialog->isVisible()) QTest::mouseClick(dialog->close_btn(), Qt::LeftButton);
  });
  menu_poll.start();
  QTest::mouseClick(plugins, Qt::LeftButton);
  return wait_until([&] { return ran && !QApplication::activeModalWidget(); }, 120000);
}

// How long the user-interface thread went without running a 10 ms timer:
// the longest time the window did not answer input while this was on.
class AnswerMonitor : public QObject {
 public:
  AnswerMonitor() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      longest_ = std::max(longest_, since_.restart());
    });
    since_.start();
    timer_.start();
  }
  qint64 longest_ms() const { return std::max(longest_, since_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

// The window must answer within 100 ms; the checks allow a second, which a
// loaded machine never keeps a timer waiting, while every wait they catch
// (for the installer lock, for a slow answer) lasts several seconds.
inline constexpr qint64 ANSWERS_WITHIN_MS = 1000;

}  // namespace quorvel::testing
