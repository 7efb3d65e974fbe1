#pragma once
// Text editor: the text elided at its right end ("text" while empty); a
// click opens the in-place text input over the editor, a sideways drag of
// DRAG_THRESHOLD px or more opens nothing.

#include "ui/node_widgets/base.h"

namespace quorvel::ui {

namespace string_editor {
inline constexpr const char* ACCENT = "#9E9E9E";
inline constexpr int DRAG_THRESHOLD = PressTracker::DRAG_THRESHOLD;
}  // namespace string_editor

class StringEditorWidget : public NodeEditorWidget {
  Q_OBJECT
 public:
  explicit StringEditorWidget(const QString& accent_color = string_editor::ACCENT, QGraphicsItem* parent = nullptr,
                              const nlohmann::ordered_json& styles = nlohmann::ordered_json::object());

  NodeEditorKind kind() const override { return NodeEditorKind::string_editor; }
  const QString& value() const { return _value; }
  py::object get_value() const override;
  // None gives "", text stays, other values their text form.
  void set_value(py::object value) override;
  void set_text(const QString& text);
  // The callback of the in-place text input: the text exactly as typed.
  void _commit_from_input(const QString& raw);

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  QString _value;
  PressTracker press_;
};

}  // namespace quorvel::ui
