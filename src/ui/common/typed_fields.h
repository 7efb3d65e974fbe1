#pragma once
// The fields a user types into, found by walking the widgets that belong to
// a window: its own, those the canvas shows in its scene, those of the
// windows typed into for it (the in-node editors' overlay) and of its
// popups. A field holds typed text while what it shows differs from what it
// showed when the keyboard came to it, or when its text was last taken: the
// project does not have that text yet.
//
// Taking a field's text ends its edit as a focus loss would (editingFinished
// for a line edit, the typed number read for a spin box; text editors write
// as they are typed): whatever the field does with an edit that ends, it
// does. A dialog's fields are the dialog's, applied when it is accepted; a
// field whose text is no part of the project (a search, what is asked of
// the assistant) says so with set_outside_project.

#include <QObject>
#include <QPointer>
#include <set>
#include <vector>

class QWidget;

namespace quorvel::ui {

// `field`'s text is no part of the project: it is neither taken nor counted
// as unsaved.
void set_outside_project(QWidget* field);
bool is_outside_project(const QWidget* field);

// `top`, a window of its own, is typed into for `window` (a process-wide
// editor opened over it): its fields are that window's.
void set_typed_for(QWidget* top, QWidget* window);

// Whether `widget` is a field a user types into (a line edit, a spin box, a
// text editor), editable now.
bool is_typed_field(const QWidget* widget);
// The text `field` shows.
QString field_text(const QWidget* field);

class TypedFields : public QObject {
  Q_OBJECT
 public:
  explicit TypedFields(QWidget& window);
  ~TypedFields() override;

  // Every field of the window shown now, top to bottom, left to right on the
  // screen; `project_only`: those whose text is the project's.
  std::vector<QWidget*> fields(bool project_only = true) const;
  // Ends every edit of the project's fields, so the project holds what
  // they show (an untouched one is dropped).
  void take_all();
  // Whether a field of the project shows text the project does not hold.
  bool any_typed() const { return typed_; }
  // Whether `field` does.
  bool holds_typed_text(const QWidget* field) const;

 Q_SIGNALS:
  void typed_changed(bool typed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool belongs(const QWidget* widget) const;
  void watch(QWidget* field);
  void start_from_here(QWidget* field);
  void recheck_later();
  void recheck();

  QPointer<QWidget> window_;
  // Compared, never followed.
  std::set<const QObject*> watched_;
  bool typed_ = false;
  bool recheck_scheduled_ = false;
};

}  // namespace quorvel::ui
