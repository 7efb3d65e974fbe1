#pragma once
// The get/set popup a canvas opens where variables were dropped: two rows,
// "get" and "set", chosen with the mouse, Up/Down and Return/Enter, or the
// letters G and S; Escape closes without a choice. A choice emits
// option_selected(option, scene x, scene y) and closes the menu. Every closing
// calls the parent's slot `_variable_menu_closed()` when it has one.
// Looks come from the theme's components.widgets.menu section.

#include <QListWidget>
#include <QPoint>
#include <QVBoxLayout>
#include <QWidget>
#include <nlohmann/json.hpp>

namespace quorvel::ui {

class VariableMenu : public QWidget {
  Q_OBJECT
 public:
  // Scene coordinates where the nodes go; `parent` is the canvas. Hidden
  // until show_menu.
  VariableMenu(double scene_pos_x, double scene_pos_y, QWidget* parent = nullptr);

  // Top-left corner at `global_pos` (no screen-edge correction), shown, the
  // list focused.
  void show_menu(const QPoint& global_pos);

  double initial_scene_pos_x() const { return initial_scene_pos_x_; }
  double initial_scene_pos_y() const { return initial_scene_pos_y_; }
  QListWidget* option_list_widget() const { return option_list_widget_; }

  // The theme's menu section as the theme holds it now (an empty object
  // when the theme has none).
  static nlohmann::ordered_json menu_json();
  // The style sheet for a menu section (exposed for tests).
  static QString style_sheet_for(const nlohmann::ordered_json& menu, const QString& menu_selector);

  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void option_selected(const QString& option, double scene_x, double scene_y);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_ui();
  void apply_stylesheet();
  void populate_list();
  void adjust_size_to_content();
  void trigger_selection_from_list_item();
  void handle_enter_key();

  double initial_scene_pos_x_;
  double initial_scene_pos_y_;
  QVBoxLayout* layout_ = nullptr;
  QListWidget* option_list_widget_ = nullptr;
};

}  // namespace quorvel::ui
