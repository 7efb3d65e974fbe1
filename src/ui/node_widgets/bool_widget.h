#pragma once
// Bool editor: centered circle toggle. ○ = False, ● = True.

#include "ui/node_widgets/base.h"

namespace quorvel::ui {

inline constexpr const char* BOOL_ACCENT = "#9B59B6";

class BoolEditorWidget : public NodeEditorWidget {
  Q_OBJECT
 public:
  explicit BoolEditorWidget(const QString& accent_color = BOOL_ACCENT, QGraphicsItem* parent = nullptr,
                            const nlohmann::ordered_json& styles = nlohmann::ordered_json::object());

  NodeEditorKind kind() const override { return NodeEditorKind::bool_editor; }
  bool value() const { return _value; }
  py::object get_value() const override;
  // By truth value: None, False, zero, empty text and collections give false.
  void set_value(py::object value) override;
  void set_bool(bool value);

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 protected:
  // Toggles unless read-only; the press still goes on to the item beneath.
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  bool _value = false;
};

}  // namespace quorvel::ui
