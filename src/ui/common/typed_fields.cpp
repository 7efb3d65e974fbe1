#include "ui/common/typed_fields.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "ui/common/once_later.h"

namespace quorvel::ui {

namespace {

constexpr const char* OUTSIDE = "quorvel_outside_project";
constexpr const char* START = "quorvel_typed_from";
constexpr const char* TYPED_FOR = "quorvel_typed_for";

// The widget that the window `top` belongs to: its parent's window, the
// window of the view showing it in a scene, or the window it is kept above.
QWidget* holder_of(QWidget* top) {
  if (QGraphicsProxyWidget* proxy = top->graphicsProxyWidget()) {
    QGraphicsScene* scene = proxy->scene();
    const QList<QGraphicsView*> views = scene ? scene->views() : QList<QGraphicsView*>();
    return views.isEmpty() ? nullptr : views.first();
  }
  if (QWidget* parent = top->parentWidget()) return parent;
  // Compared, never followed: the window it was typed for may be gone.
  const auto* typed_for = top->property(TYPED_FOR).value<QObject*>();
  if (typed_for)
    for (QWidget* candidate : QApplication::topLevelWidgets())
      if (candidate == typed_for) return candidate;
  QWindow* handle = top->windowHandle();
  QWindow* above = handle ? handle->transientParent() : nullptr;
  if (!above) return nullptr;
  for (QWidget* candidate : QApplication::topLevelWidgets())
    if (candidate->windowHandle() == above) return candidate;
  return nullptr;
}

}  // namespace

void set_typed_for(QWidget* top, QWidget* window) {
  if (top) top->setProperty(TYPED_FOR, QVariant::fromValue(static_cast<QObject*>(window)));
}

void set_outside_project(QWidget* field) {
  if (field) field->setProperty(OUTSIDE, true);
}

bool is_outside_project(const QWidget* field) { return field && field->property(OUTSIDE).toBool(); }

bool is_typed_field(const QWidget* widget) {
  if (!widget || !widget->isEnabled()) return false;
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
    // A spin box's or a combo box's own line edit is theirs.
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent)) return false;
    return !edit->isReadOnly();
  }
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  return false;
}

QString field_text(const QWidget* field) {
  if (auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->text();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(field)) return spin->text();
  if (auto* text = qobject_cast<const QTextEdit*>(field)) return text->toPlainText();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(field)) return plain->toPlainText();
  return {};
}

TypedFields::TypedFields(QWidget& window) : QObject(&window), window_(&window) { qApp->installEventFilter(this); }

TypedFields::~TypedFields() {
  if (qApp) qApp->removeEventFilter(this);
}

bool TypedFields::belongs(const QWidget* widget) const {
  if (!window_) return false;
  QWidget* at = const_cast<QWidget*>(widget);
  // Bounded: a chain of windows never loops, but a stale transient link
  // must not make it.
  for (int step = 0; at && step < 32; ++step) {
    QWidget* top = at->window();
    if (top == window_) return true;
    // A dialog's fields are the dialog's.
    if (qobject_cast<QDialog*>(top)) return false;
    at = holder_of(top);
  }
  return false;
}

std::vector<QWidget*> TypedFields::fields(bool project_only) const {
  std::vector<QWidget*> found;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (!widget->isVisible() || !is_typed_field(widget) || !belongs(widget)) continue;
    if (project_only && is_outside_project(widget)) continue;
    found.push_back(widget);
  }
  auto place = [](const QWidget* w) { return w->mapToGlobal(QPoint(0, 0)); };
  std::stable_sort(found.begin(), found.end(), [&](const QWidget* a, const QWidget* b) {
    const QPoint pa = place(a), pb = place(b);
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return found;
}

bool TypedFields::holds_typed_text(const QWidget* field) const {
  const QVariant start = field->property(START);
  return start.isValid() && start.toString() != field_text(field);
}

void TypedFields::take_all() {
  // An edit that ends may close other fields (a panel shown anew).
  std::vector<QPointer<QWidget>> open;
  for (QWidget* field : fields()) open.emplace_back(field);
  for (const QPointer<QWidget>& guarded : open) {
    QWidget* field = guarded.data();
    // A field with nothing typed into it has no edit to end.
    if (!field || !field->isVisible() || (!holds_typed_text(field) && !field->hasFocus())) continue;
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
      // The edit ends as a focus loss ends it.
      Q_EMIT edit->editingFinished();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) {
      spin->interpretText();
    }
  }
  // What the fields show now is the project's (a refused one shows the
  // project's text again).
  for (QWidget* field : fields()) start_from_here(field);
  recheck();
}

void TypedFields::start_from_here(QWidget* field) { field->setProperty(START, field_text(field)); }

void TypedFields::watch(QWidget* field) {
  // A field may outlive the window that watched it (the process-wide
  // overlay): each window watches it anew.
  if (!watched_.insert(field).second) return;
  auto changed = [this] { recheck_later(); };
  if (auto* edit = qobject_cast<QLineEdit*>(field)) {
    connect(edit, &QLineEdit::textChanged, this, [this, edit] {
      // Text the program sets is the project's, not typed.
      if (!edit->isModified()) start_from_here(edit);
      recheck_later();
    });
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
      start_from_here(edit);
      recheck_later();
    });
  } else if (auto* spin = qobject_cast<QSpinBox*>(field)) {
    connect(spin, &QSpinBox::textChanged, this, changed);
  } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(field)) {
    connect(spin, &QDoubleSpinBox::textChanged, this, changed);
  } else if (auto* text = qobject_cast<QTextEdit*>(field)) {
    connect(text, &QTextEdit::textChanged, this, changed);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
    connect(plain, &QPlainTextEdit::textChanged, this, changed);
  }
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
    connect(spin, &QAbstractSpinBox::editingFinished, this, [this, spin] {
      start_from_here(spin);
      recheck_later();
    });
  connect(field, &QObject::destroyed, this, [this, field] {
    watched_.erase(field);
    recheck_later();
  });
}

bool TypedFields::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::Hide &&
      type != QEvent::ReadOnlyChange && type != QEvent::EnabledChange)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !widget->isWidgetType()) return false;
  if (type == QEvent::FocusIn && is_typed_field(widget) && belongs(widget)) {
    // What the field shows as the keyboard comes to it is the project's.
    start_from_here(widget);
    watch(widget);
  }
  // A field made editable (a name opened for a rename) starts from what it
  // shows then.
  if (type == QEvent::ReadOnlyChange && is_typed_field(widget) && belongs(widget)) {
    start_from_here(widget);
    watch(widget);
  }
  if (watched_.count(widget)) recheck_later();
  return false;
}

void TypedFields::recheck_later() { once_later(this, recheck_scheduled_, [this] { recheck(); }); }

void TypedFields::recheck() {
  bool typed = false;
  for (QWidget* field : fields())
    if (holds_typed_text(field)) {
      typed = true;
      break;
    }
  if (typed == typed_) return;
  typed_ = typed;
  Q_EMIT typed_changed(typed);
}

}  // namespace quorvel::ui
