#pragma once
// The item of one node field inside the node item: the field's display name
// as a label and the widget that edits its value. Types with a painted
// editor ("int", "float", "str", "string", "bool", "select", "dropdown") get
// it from create_field_widget; the others get a standard widget through a
// proxy: a push button ("button"), a plain-text editor ("plain_text") or a
// line editor. The field model owns the value: the item mirrors it
// (FieldView) and hands every user edit to FieldLogic::_on_value_changed,
// which runs the hook, the stored value, the listeners and the write-back
// in that order, inside the widget's own signal; the model's value-changed
// and button-clicked listeners are the item's signals.

#include <QGraphicsProxyWidget>
#include <QGraphicsWidget>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/field_logic.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/linear_layout.h"

namespace quorvel::ui {

class NodeEditorWidget;
class PaintedLabel;

// The field section of the theme (components.node_graph.node.field); throws
// std::out_of_range naming it when it is missing.
const nlohmann::ordered_json& field_theme_section(const nlohmann::ordered_json& theme);
// The label's style sheet from the section's "label" entries (defaults
// "#FFFFFF", "transparent", "Arial", "12px", 500, "2px").
QString label_style_sheet(const nlohmann::ordered_json& field_section);
// The style line of a standard widget from one section ("input"/"button"):
// the six looks (padding "4px" by default), then border, border-radius and
// spacing when present.
QString _generate_standard_style(const nlohmann::ordered_json& style_def);
// "button" -> "button", "plain_text" -> "input", others "input".
const char* field_style_key(const std::string& var_type_str);

class FieldUI : public QGraphicsWidget, public FieldView, public NodeContentItem {
  Q_OBJECT
 public:
  // Reads the theme from the data store; throws std::out_of_range when it
  // has no field section. Attaches itself as the field's view.
  explicit FieldUI(std::shared_ptr<FieldLogic> field_logic);
  // `theme` given (tests, restyling with a known document).
  FieldUI(std::shared_ptr<FieldLogic> field_logic, const nlohmann::ordered_json& theme);
  ~FieldUI() override;

  const std::shared_ptr<FieldLogic>& field_logic() const { return field_logic_; }
  // The label: an item of the field's layout that draws the field's name.
  PaintedLabel* label_item() const { return label_; }
  NodeEditorWidget* editor_widget() const { return editor_widget_; }
  QWidget* input_widget() const { return input_widget_; }
  QGraphicsProxyWidget* proxy_widget() const { return proxy_widget_; }
  LinearLayout* field_layout() const { return layout_; }

  // What the editing widget shows (JSON scalar; "" for a button).
  nlohmann::ordered_json get_current_value() const;
  // Restyles label, editor (styles and scrub settings) or standard widget
  // from the data store's current theme.
  void update_theme() override;
  void update_theme(const nlohmann::ordered_json& theme);

  // A user edit of the widget (also the slot of every value signal).
  void _on_value_changed(const nlohmann::ordered_json& value);
  // A press of the button (also called to press a button field).
  void _on_button_clicked();

  // FieldView: mirror the model without reporting back.
  void show_value(const nlohmann::ordered_json& value) override;
  void show_button_caption(const std::string& caption) override;
  void show_dropdown_items(const std::vector<std::string>& items, const std::string& current) override;

 private:
  void build(const nlohmann::ordered_json& theme);
  void _create_label(LinearLayout* layout, const nlohmann::ordered_json& theme);
  QWidget* _create_input_widget(const nlohmann::ordered_json& theme);
  void _apply_styles(QWidget* widget, const std::string& var_type_str, const nlohmann::ordered_json& theme);

  std::shared_ptr<FieldLogic> field_logic_;
  PaintedLabel* label_ = nullptr;
  NodeEditorWidget* editor_widget_ = nullptr;
  QWidget* input_widget_ = nullptr;
  QGraphicsProxyWidget* proxy_widget_ = nullptr;
  LinearLayout* layout_ = nullptr;
  bool mirroring_ = false;  // a model redraw is in progress: edits are not reported
};

}  // namespace quorvel::ui
