#pragma once
// The properties panel as the main window holds it: what it is shown and its
// empty state. Until the panel's own editors land it shows the selected
// element's title only.

#include <QString>
#include <QWidget>
#include <memory>

class QLabel;

namespace quorvel::ui {

// What the properties panel shows: a node, a comment box, a sidebar variable
// or nothing. `model` keeps the element's model object alive while shown.
struct DetailElement {
  enum class Kind { None, Node, CommentBox, Variable };
  Kind kind = Kind::None;
  std::shared_ptr<void> model;
  QString name;  // display name, or name

  bool is_variable() const { return kind == Kind::Variable; }
};

class DetailWidget : public QWidget {
  Q_OBJECT
 public:
  explicit DetailWidget(QWidget* parent = nullptr);

  // None shows "No element selected"; anything else the title
  // "Details - " + its name ("Unknown Element" without one).
  void set_selected_element(const DetailElement& element);
  const DetailElement& selected_element() const { return element_; }
  QString title_text() const;

 private:
  DetailElement element_;
  QLabel* title_ = nullptr;
};

}  // namespace quorvel::ui
