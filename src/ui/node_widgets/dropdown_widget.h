#pragma once
// Dropdown editor: the current choice at the left (elided, "—" while none)
// and "▾" at the right; a press opens the process-wide dropdown list below
// the editor and the chosen row becomes the value.

#include "ui/node_widgets/base.h"

namespace quorvel::ui {

namespace dropdown_editor {
inline constexpr const char* ACCENT = "#E6A817";
}

class DropdownEditorWidget : public NodeEditorWidget {
  Q_OBJECT
 public:
  // A `current` outside the items is kept until the first set_items or
  // change; an empty one selects the first item.
  explicit DropdownEditorWidget(const QStringList& items = {}, const QString& current = {},
                                const QString& accent_color = dropdown_editor::ACCENT,
                                QGraphicsItem* parent = nullptr,
                                const nlohmann::ordered_json& styles = nlohmann::ordered_json::object());
  // Items given as Python values (shown and matched by their text form);
  // items() hands the original list back. Needs the GIL.
  DropdownEditorWidget(py::object items, const QString& current, const nlohmann::ordered_json& styles);
  ~DropdownEditorWidget() override;

  NodeEditorKind kind() const override { return NodeEditorKind::dropdown; }
  py::object items() const override;
  const QStringList& item_texts() const { return _items; }
  const QString& current() const { return _current; }
  py::object get_value() const override;
  // The value's text form (None: "") handed to set_current_value.
  void set_value(py::object value) override;
  // Replaces the items; a current value not among them falls back to the
  // first item (or ""), without a signal.
  void set_items(const QStringList& items);
  // Selects an item: only a listed value that differs is stored and emitted.
  void set_current_value(const QString& value);
  // The popup's callback.
  void _on_selected(const QString& value);

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 protected:
  // Opens the list (not read-only, items present); the press goes on.
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  QStringList _items;
  QString _current;
  py::object original_items_;
};

}  // namespace quorvel::ui
