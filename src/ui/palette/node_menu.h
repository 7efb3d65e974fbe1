#pragma once
// The node palette: a popup with a search line over the catalogue's nodes
// under category headers, ranked by relevance when opened from a port. A
// choice is handed to the canvas through node_selected (the node definition,
// the scene position, whether to wire it to the source port, that port and
// the bend points of the dragged wire), then the palette closes and deletes
// itself. Opened from a data port it also offers "➕ Create variable…", which
// adds a sidebar variable named after the port and hands over its SET node.
//
// The canvas and the sidebar are reached through the two small interfaces
// below; a parent widget that does not implement NodeMenuHost is neither
// registered with nor told of the closing.

#include <QLineEdit>
#include <QListWidget>
#include <QList>
#include <QPointF>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/data_manager.h"
#include "services/context_sensitive.h"

namespace quorvel::ui {

// The variables sidebar, as the create-variable row needs it.
class NodeMenuSidebar {
 public:
  virtual ~NodeMenuSidebar() = default;
  // False when a variable already bears exactly this name.
  virtual bool is_valid_name(const std::string& name) const = 0;
  // Appends a variable of that type and structure (default value) named `name`.
  virtual void add_variable_frame(const std::string& type_str, const std::string& data_structure,
                                  const std::string& name) = 0;
};

class SearchableNodeMenu;

// The canvas that opens palettes (implemented by the canvas widget itself).
class NodeMenuHost {
 public:
  virtual ~NodeMenuHost() = default;
  // The canvas's record of its open palette (null: none).
  virtual void set_searchable_node_menu(SearchableNodeMenu* menu) = 0;
  // Called from every closing of the palette, before it is deleted. The
  // canvas asks was_item_selected(), removes the dangling wire of an
  // abandoned drag and forgets the palette.
  virtual void _searchable_node_menu_closed() = 0;
  // The main window's variables sidebar; null when there is none.
  virtual NodeMenuSidebar* sidebar_widget() = 0;
};

class SearchableNodeMenu : public QWidget {
  Q_OBJECT
 public:
  static constexpr int WIDTH = 260;
  static constexpr const char* CREATE_VARIABLE = "__create_variable__";
  // The row that says a search found no node ("No node matches ...").
  static constexpr const char* NO_MATCH = "__no_match__";

  // Hidden, filled, styled and registered with its canvas when `parent`
  // implements NodeMenuHost. In context mode the list is ranked for the
  // source and, for a data port, led by the create-variable row.
  SearchableNodeMenu(double scene_pos_x, double scene_pos_y, QWidget* parent, bool context_sensitive = false,
                     std::string source_node_type = {}, std::string source_port_type = {},
                     std::shared_ptr<PaletteSourcePort> source_port_logic = {},
                     QList<QPointF> intermediate_points = {});

  // Top-left corner at `global_pos`, shown, search line focused with its
  // text selected.
  void show_menu(const QPoint& global_pos);
  bool was_item_selected() const { return item_selected_; }
  // Switches an open palette into context mode for `port_logic`; bend points
  // given and not empty replace the palette's own.
  void set_source_port(std::shared_ptr<PaletteSourcePort> port_logic, const QList<QPointF>& intermediate_points = {});

  // The SET (GET) node definition of a variable: a copy of the built-in
  // template with the variable's name, type and structure on its value
  // input and output (its value output). Null when the template document
  // lacks the node or the port (a line says so).
  static ordered_json modify_set_var_infos(const std::string& name, const std::string& var_type_str,
                                           const std::string& var_type_structure);
  static ordered_json modify_get_var_infos(const std::string& name, const std::string& var_type_str,
                                           const std::string& var_type_structure);

  // Rebuilds the list from the catalogue, or from `node_definitions`
  // (kept by the palette until the next rebuild).
  void _populate_list_from_definitions();
  void _populate_list_from_definitions(const ordered_json& node_definitions);
  void _on_search_text_changed();
  void _on_current_item_changed(QListWidgetItem* current, QListWidgetItem* previous);
  void _handle_enter_key();
  // Acts on the list's current row: a node row is handed over, the
  // create-variable row makes the variable, a header passes to the first
  // selectable row below it.
  void _trigger_selection_from_list_item();

  bool eventFilter(QObject* watched_object, QEvent* event) override;

  // The node definition a row carries; null for headers and the
  // create-variable row.
  static const ordered_json* definition_of(const QListWidgetItem* item);
  static bool is_selectable(const QListWidgetItem* item);

  // The theme's components.widgets.menu record as the theme holds it now (an
  // empty object when it has none): a palette is styled when it opens.
  static ordered_json menu_json();
  // The built-in node templates (data key "mandatory_nodes"), read once.
  static const ordered_json& mandatory_nodes();
  // The palette's style sheet for a menu record; `selector` names the palette.
  static QString style_sheet_for(const ordered_json& menu, const QString& selector);

  NodeMenuHost* grid_view() const { return grid_view_; }
  double initial_scene_pos_x() const { return initial_scene_pos_x_; }
  double initial_scene_pos_y() const { return initial_scene_pos_y_; }
  const QList<QPointF>& intermediate_points() const { return intermediate_points_; }
  NodeFilter& node_filter() { return node_filter_; }
  const NodeGrouper& node_grouper() const { return node_grouper_; }
  QLineEdit* search_bar() const { return search_bar_; }
  QListWidget* node_list_widget() const { return node_list_widget_; }

 Q_SIGNALS:
  // The canvas's create_node_from_menu_selection receives it, directly.
  void node_selected(const nlohmann::ordered_json& node_json, double scene_x, double scene_y, bool auto_connect,
                     std::shared_ptr<quorvel::PaletteSourcePort> from_port, const QList<QPointF>& intermediate_points);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A list that grows as the search changes stays on the screen.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _init_ui();
  void _apply_stylesheet();
  void rebuild(const ordered_json& definitions);
  void run_create_variable();
  void emit_choice(const ordered_json& node_def);
  // "Search nodes (context: <what>)...": the source port's shown name, else its
  // value type, else `fallback`, else "unknown".
  QString context_placeholder(const std::string& fallback) const;
  int first_selectable_row() const;
  int last_selectable_row() const;
  bool is_search_char(const QKeyEvent* key_event) const;

  NodeMenuHost* grid_view_ = nullptr;
  // Where it opened (the screen's y): it opens upwards from there when it
  // does not fit below.
  std::optional<int> opened_at_y_;
  double initial_scene_pos_x_;
  double initial_scene_pos_y_;
  QList<QPointF> intermediate_points_;
  DataDocument nodes_json_;       // the catalogue document; rows point into it
  ordered_json given_definitions_;  // an explicit rebuild list; rows point into it
  NodeFilter node_filter_;
  NodeGrouper node_grouper_;
  bool item_selected_ = false;
  bool _skipping_header = false;
  QVBoxLayout* _layout = nullptr;
  QLineEdit* search_bar_ = nullptr;
  QListWidget* node_list_widget_ = nullptr;
};

}  // namespace quorvel::ui

Q_DECLARE_METATYPE(std::shared_ptr<quorvel::PaletteSourcePort>)
