#pragma once
// The in-node value editor of a port or field (a graphics item inside the
// node). Minimal form until the painted field editors land: it keeps and
// converts its value by the spec the typed value gave (NodeEditorSpec) and
// paints the value as text; the painted editors keep this interface.
//
// Values are Python objects: get_value/set_value and value_changed need the
// GIL held (value_changed is emitted with it, on direct connections only).

#include <pybind11/pybind11.h>

#include <QGraphicsWidget>
#include <nlohmann/json.hpp>

#include "core/variable_types/editor_hooks.h"

namespace quorvel::ui {

namespace py = pybind11;

class NodeEditorWidget : public QGraphicsWidget {
  Q_OBJECT
 public:
  // `styles` and `logic` are the merged theme/definition settings.
  NodeEditorWidget(NodeEditorSpec spec, nlohmann::ordered_json styles, nlohmann::ordered_json logic,
                   QGraphicsItem* parent = nullptr);
  ~NodeEditorWidget() override;

  NodeEditorKind kind() const { return spec_.kind; }
  // The dropdown's items (a list), None for other editors.
  py::object items() const;
  const nlohmann::ordered_json& styles() const { return styles_; }
  const nlohmann::ordered_json& logic() const { return logic_; }
  bool read_only() const { return read_only_; }
  void set_read_only(bool read_only);

  py::object get_value() const;
  // Converts as the editor kind does; stores, repaints and emits
  // value_changed only when the result differs from the held value.
  void set_value(py::object value);

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 Q_SIGNALS:
  void value_changed(const pybind11::object& value);

 private:
  NodeEditorSpec spec_;
  nlohmann::ordered_json styles_;
  nlohmann::ordered_json logic_;
  py::object value_;
  QString shown_text_;
  bool read_only_ = false;
};

}  // namespace quorvel::ui
