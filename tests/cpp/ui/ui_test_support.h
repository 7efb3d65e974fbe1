#pragma once
// Helpers of the widget tests: editing the data store's theme for one test,
// answering modal dialogs, and reading pixels of rendered widgets.

#include <QApplication>
#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>

#include "foundation/data_manager.h"

namespace quorvel::testing {

// The cached theme document, edited in place for one test; the cache entry is
// dropped afterwards so the next reader gets the file again.
class ThemeEdit {
 public:
  ThemeEdit() : document_(DataManager::get_data("theme")) {}
  ~ThemeEdit() { DataManager::clear_cache("theme"); }
  ThemeEdit(const ThemeEdit&) = delete;
  ThemeEdit& operator=(const ThemeEdit&) = delete;
  ordered_json& operator*() { return *document_; }
  ordered_json* operator->() { return document_.get(); }

 private:
  DataDocument document_;
};

// The steps that watch for modal boxes: how many wait for one now, and the
// boxes they are working on.
struct BoxWatchers {
  int waiting = 0;
  QSet<QWidget*> handled;
};
inline BoxWatchers& box_watchers() {
  static BoxWatchers watchers;
  return watchers;
}

// Hands each modal dialog other than `except` that comes up (a box over the
// dialog under test) to `act`, on the event loop of its exec, until `act`
// returns true: a step that waits for one dialog closes any other it meets
// and goes on watching. No dialog is handed over again while `act` runs.
inline void each_box(QWidget* except, std::function<bool(QWidget*)> act) {
  auto* poll = new QTimer();
  poll->setInterval(5);
  ++box_watchers().waiting;
  QObject::connect(poll, &QTimer::timeout, [poll, except, act = std::move(act)] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == except || !dialog->isVisible()) return;
    poll->stop();
    BoxWatchers& watchers = box_watchers();
    --watchers.waiting;
    watchers.handled.insert(dialog);
    const bool done = act(dialog);
    watchers.handled.remove(dialog);
    if (done) {
      poll->deleteLater();
    } else {
      ++watchers.waiting;
      poll->start();
    }
  });
  poll->start();
}

// While it lives, closes each modal box over `dialog` that no step waits
// for or works on (one that a stray key brought up, say), so the step that
// comes next is not held up by it; each one is named in the test's output.
class UnawaitedBoxCloser {
 public:
  explicit UnawaitedBoxCloser(QWidget* dialog) {
    QObject::connect(&poll_, &QTimer::timeout, [dialog] {
      QWidget* box = QApplication::activeModalWidget();
      const BoxWatchers& watchers = box_watchers();
      if (!box || box == dialog || !box->isVisible() || watchers.waiting > 0 || watchers.handled.contains(box))
        return;
      QStringList texts;
      for (auto* label : box->findChildren<QLabel*>()) texts << label->text();
      qWarning().noquote() << "closed a box no step waited for:" << texts.join(" | ");
      box->close();
    });
    poll_.start(20);
  }

 private:
  QTimer poll_;
};

// Once a modal dialog other than `except` is up, hands it to `act`.
inline void when_box(QWidget* except, std::function<void(QWidget*)> act) {
  each_box(except, [act = std::move(act)](QWidget* dialog) {
    act(dialog);
    return true;
  });
}

// Once a modal dialog is up, hands it to `act`.
inline void when_modal(std::function<void(QWidget*)> act) { when_box(nullptr, std::move(act)); }

// While it lives, closes every modal dialog that comes up and counts them:
// for steps that must open none (one would hold them until closed).
class ModalWatch {
 public:
  ModalWatch() {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++seen_;
        modal->close();
      }
    });
    poll_.start(20);
  }
  int seen() const { return seen_; }

 private:
  QTimer poll_;
  int seen_ = 0;
};

// The texts of the push buttons of `widget`, in creation order.
inline QStringList button_texts(QWidget* widget) {
  QStringList texts;
  for (auto* button : widget->findChildren<QPushButton*>()) texts << button->text();
  return texts;
}

inline QPushButton* button_with_text(QWidget* widget, const QString& text) {
  for (auto* button : widget->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

// The shipped catalogue's definition of a node type.
inline ordered_json catalogue_definition(const std::string& type) {
  auto nodes = DataManager::get_data(data_keys::NODES);
  for (const auto& d : nodes->at("nodes"))
    if (d.value("type", "") == type) return d;
  throw std::runtime_error("no definition " + type);
}

// The widget painted alone onto a transparent image (no window background).
inline QImage render_alone(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

}  // namespace quorvel::testing
