#include "ui/common/refusal_note.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <iostream>

#include "ui/common/unattended.h"

namespace quorvel::ui {

namespace {

constexpr const char* NOTE_NAME = "refusal_note";
constexpr int SHOWN_MS = 8000;

// Hides the note at the next key or press anywhere in the program.
class NoteCloser : public QObject {
 public:
  explicit NoteCloser(QLabel* note) : QObject(note), note_(note) { qApp->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (note_ && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::Wheel))
      note_->hide();
    return false;
  }

 private:
  QPointer<QLabel> note_;
};

}  // namespace

QLabel* shown_refusal_note(const QWidget* window) {
  if (!window) return nullptr;
  auto* note = window->findChild<QLabel*>(NOTE_NAME, Qt::FindDirectChildrenOnly);
  return note && note->isVisible() ? note : nullptr;
}

namespace {

void show_now(QWidget* anchor, const QString& text, const QRect& where) {
  QWidget* window = anchor->window();
  auto* note = window->findChild<QLabel*>(NOTE_NAME, Qt::FindDirectChildrenOnly);
  if (!note) {
    note = new QLabel(window);
    note->setObjectName(NOTE_NAME);
    note->setWordWrap(true);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setStyleSheet(
        "QLabel#refusal_note { background-color: #3f1d1d; color: #fecaca; border: 1px solid #ef4444;"
        " border-radius: 6px; padding: 6px 10px; font-size: 12px; }");
    new NoteCloser(note);
  }
  note->setText(text);
  note->setMaximumWidth(std::max(200, std::min(420, window->width() - 16)));
  note->adjustSize();
  const QRect field = where.isEmpty() ? anchor->rect() : where;
  QPoint at = anchor->mapTo(window, field.bottomLeft() + QPoint(0, 4));
  // Whole inside the window: above the field where there is no room below.
  if (at.y() + note->height() > window->height() - 4)
    at.setY(anchor->mapTo(window, field.topLeft()).y() - note->height() - 4);
  at.setX(std::clamp(at.x(), 4, std::max(4, window->width() - note->width() - 4)));
  at.setY(std::clamp(at.y(), 4, std::max(4, window->height() - note->height() - 4)));
  note->move(at);
  note->show();
  note->raise();
  // Only the note shown last goes after its time.
  const int shown = note->property("shown").toInt() + 1;
  note->setProperty("shown", shown);
  QPointer<QLabel> guarded(note);
  QTimer::singleShot(SHOWN_MS, note, [guarded, shown] {
    if (guarded && guarded->property("shown").toInt() == shown) guarded->hide();
  });
}

}  // namespace

void show_refusal_note(QWidget* anchor, const QString& text, const QRect& where) {
  std::cout << text.toStdString() << std::endl;
  if (!anchor) return;
  if (is_unattended()) {
    report_unattended("Refused", text);
    return;
  }
  // Shown once the gesture that ended the edit is over (its release, the
  // focus it moves), so that gesture does not close it; a field whose
  // window is going (a focus lost as it closes) shows none.
  QPointer<QWidget> guarded(anchor);
  QTimer::singleShot(0, qApp, [guarded, text, where] {
    if (guarded && guarded->isVisible()) show_now(guarded, text, where);
  });
}

}  // namespace quorvel::ui
