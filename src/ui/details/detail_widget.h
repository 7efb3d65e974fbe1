#pragma once
// The properties panel: the right-hand pane of the main window. It shows the
// element selected last (a node's description, parameter and output cards;
// a variable's name, type, value editor and notes; a comment box's title
// and colour) or an empty state, and rebuilds its view from nothing on every
// selection and every theme change. Value edits go straight into the
// variable's typed value; comment-box edits are undo steps on the stack the
// main window hands the panel (written directly when it has none).
//
// Everything runs on the UI thread; building a view takes the GIL itself.

#include <pybind11/pybind11.h>

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/details/detail_styles.h"
#include "ui/details/eliding_label.h"
#include "ui/painters/detail_panel_painter.h"

class QFrame;
class QLabel;
class QScrollArea;
class QUndoStack;
class QVBoxLayout;

namespace quorvel {
class CommentBoxLogic;
class NodeLogic;
class TabGraph;
class Variable;
class VariableType;
}  // namespace quorvel

namespace quorvel::ui {


class ModernCollapsibleSection;

// What the properties panel shows: a node, a comment box, a sidebar variable,
// another element (only its name is shown) or nothing. `model` keeps the
// element's model object alive while shown.
struct DetailElement {
  enum class Kind { None, Node, CommentBox, Variable, Other };
  Kind kind = Kind::None;
  std::shared_ptr<void> model;
  // The shown name of an Other element (empty: "Unknown Element"); the other
  // kinds take theirs from the model.
  QString name;
  // The tab of a comment box, for its undo steps; when empty the panel looks
  // the box up among the tab graphs it was handed.
  std::weak_ptr<TabGraph> graph;

  bool is_variable() const { return kind == Kind::Variable; }

  static DetailElement node(std::shared_ptr<NodeLogic> node);
  static DetailElement comment_box(std::shared_ptr<CommentBoxLogic> box, std::shared_ptr<TabGraph> graph = nullptr);
  static DetailElement variable(std::shared_ptr<Variable> variable);
  static DetailElement other(QString name);
};

class DetailWidget : public QWidget {
  Q_OBJECT
 public:
  // Throws theme::ThemeKeyError when the theme lacks the details header.
  explicit DetailWidget(QWidget* parent = nullptr);

  // Where comment-box edits go: the stack they are undo steps on, and the
  // tab graphs a box without its tab is looked up among (the main window's).
  using TabGraphs = std::function<std::vector<std::shared_ptr<TabGraph>>()>;
  void set_undo_stack(QUndoStack* stack) { undo_stack_ = stack; }
  void set_tab_graphs(TabGraphs graphs) { tab_graphs_ = std::move(graphs); }

  // Holds the element, empties the content column, sets the title ("Details"
  // or "Details - " + name) and builds the view of its kind.
  void set_selected_element(const DetailElement& element);
  const DetailElement& selected_element() const { return current_element_; }
  QString title_text() const;
  // Shows the held element again (texts of the current language).
  void refresh_localization();

  // Data store notification: "theme" restyles and rebuilds, others nothing.
  void on_theme_updated(const QString& key);
  void refresh_theme();

  // Stores a value reported by the variable view's editors into the shown
  // variable's typed value, then emits property_changed ("" as the id: a
  // variable has none). Nothing while no variable is shown. Needs the GIL.
  void on_property_changed(const QString& property_name, py::object value);

  // `pixmap` in one colour, keeping its opacity (a null pixmap comes back).
  static QPixmap colorize_icon(const QPixmap& pixmap, const QColor& color);
  static QPixmap colorize_icon(const QPixmap& pixmap, const QString& color);

  // The cards of the node view (parentless; GIL needed).
  QFrame* create_modern_parameter_widget(const QString& param_name, const VariableType& var_info,
                                         const QString& description = {});
  QFrame* create_modern_output_widget(const QString& output_name, const VariableType& var_info,
                                      const QString& description = {});

  const theme::Section& details_panel_styles() const { return details_panel_styles_; }
  QVBoxLayout* main_layout() const { return main_layout_; }
  QFrame* header_frame() const { return header_frame_; }
  // Its text is what fits; title_text() the whole title.
  ElidingLabel* title_label() const { return title_label_; }
  QScrollArea* scroll_area() const { return scroll_area_; }
  QWidget* content_widget() const { return content_widget_; }
  QVBoxLayout* content_layout() const { return content_layout_; }
  DetailPanelPainter& painter() { return painter_; }

 Q_SIGNALS:
  // Emitted with the GIL held; connect directly.
  void property_changed(const QString& element_id, const QString& property_name, const pybind11::object& value);

 public:
  // As wide as what it shows needs: the content column scrolls up and down
  // only, so its narrowest width, with the margins and a scroll bar, is the
  // panel's.
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  // What it shows changed the width it needs (minimumSizeHint).
  void needed_width_changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setup_ui();
  void create_header();
  void apply_header_style();
  void show_empty_state();
  void clear_content();
  void create_node_logic_details(const NodeLogic& node);
  void create_comment_box_details(const std::shared_ptr<CommentBoxLogic>& logic);
  void create_variable_details(const std::shared_ptr<Variable>& variable);
  void create_value_editor(const std::shared_ptr<VariableType>& variable_type, ModernCollapsibleSection* parent_section);
  QFrame* create_card(bool parameter, const QString& name, const VariableType& var_info, const QString& description);
  QWidget* create_header_widget(const QString& text, const QString& icon_path, int icon_size, const QString& icon_color);

  // The tab that holds `box`, or null.
  std::shared_ptr<TabGraph> find_comment_box_graph(const CommentBoxLogic& box) const;
  void commit_comment_box(const std::shared_ptr<CommentBoxLogic>& logic, const std::string& property_name,
                          const std::string& new_value);

  DetailPanelPainter painter_;
  DetailElement current_element_;
  theme::Section details_panel_styles_;
  QVBoxLayout* main_layout_ = nullptr;
  QFrame* header_frame_ = nullptr;
  ElidingLabel* title_label_ = nullptr;
  QScrollArea* scroll_area_ = nullptr;
  QWidget* content_widget_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QUndoStack* undo_stack_ = nullptr;
  TabGraphs tab_graphs_;
};

// The icon file `name` of the installation's details icons, with forward
// slashes.
QString details_icon_path(const QString& name);

}  // namespace quorvel::ui
