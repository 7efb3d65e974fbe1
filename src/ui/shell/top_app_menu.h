#pragma once
// The application menu bar: `MenuBar`, the controller whose signals carry
// every menu command and centre-button press to the main window; the visible
// strip `CustomMenuBar` (menu buttons at the left that switch on hover, a
// centred group of icon buttons, widgets at the right); `ZoomIconButton`, the
// centre buttons whose icon grows under the pointer; and `ClickableBadge`, the
// account button. Styled from the theme's components.main_window.menubar,
// read when they are built.
//
// The main window builds one MenuBar (with itself), places `menu_bar()` in
// its title bar and connects the signals; the run controller, the project
// manager and the undo commands reach set_compile_status,
// set_execution_state and populate_recent_projects through it.

#include <QAction>
#include <QIcon>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QToolButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "ui/common/theme_values.h"

class QActionGroup;
class QHBoxLayout;
class QMenu;
class QVariantAnimation;

namespace quorvel {
class AuthManager;
}

namespace quorvel::ui {

// Icon-only tool button whose icon zooms from 20 to 28 px under the pointer.
class ZoomIconButton : public QToolButton {
  Q_OBJECT
 public:
  explicit ZoomIconButton(QWidget* parent = nullptr);
  // The style sheet from components.main_window.menubar.execution_buttons
  // (every entry has a default); called by the constructor.
  void apply_theme_styles();

  QVariantAnimation* animation() const { return _anim; }
  QSize start_size() const { return _start_size; }
  QSize end_size() const { return _end_size; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QSize _start_size{20, 20};
  QSize _end_size{28, 28};
  QVariantAnimation* _anim = nullptr;
};

// The visible strip of the menu bar.
class CustomMenuBar : public QWidget {
  Q_OBJECT
 public:
  // Throws theme::ThemeKeyError when background_color, text_color or
  // item_selected_background_color of the menubar section is missing.
  explicit CustomMenuBar(QWidget* parent = nullptr);

  // A menu button at the right end of the left group; returns its menu.
  QMenu* add_menu(const QString& title, const QIcon& icon = QIcon());
  QToolButton* get_menu_button(const QString& title) const;
  // An icon button at the right end of the centre group.
  ZoomIconButton* add_action_button(const QIcon& icon, const QString& tooltip = {},
                                    std::function<void()> callback = nullptr);
  void add_right_widget(QWidget* widget);
  // Sizes the centre group to its buttons and centres it in the bar.
  void place_center_group();

  QToolButton* active_button() const { return active_button_; }
  QWidget* left_container() const { return left_container_; }
  QWidget* center_container() const { return center_container_; }
  QWidget* right_container() const { return right_container_; }

  bool eventFilter(QObject* obj, QEvent* event) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _on_menu_show(QToolButton* btn);
  void _on_menu_hide(QToolButton* btn);

  theme::Section theme_;
  QToolButton* active_button_ = nullptr;
  QMap<QString, QToolButton*> menu_buttons_;
  QWidget* left_container_ = nullptr;
  QHBoxLayout* left_layout_ = nullptr;
  QWidget* right_container_ = nullptr;
  QHBoxLayout* right_layout_ = nullptr;
  QWidget* center_container_ = nullptr;
  QHBoxLayout* center_layout_ = nullptr;
};

// A small text button that reads like a label (the account button).
class ClickableBadge : public QToolButton {
  Q_OBJECT
 public:
  explicit ClickableBadge(const QString& text, QWidget* parent = nullptr);

 private:
  void _on_click() {}
};

class MenuBar : public QObject {
  Q_OBJECT
 public:
  // Builds the whole bar: icons, the six menus, the centre buttons and the
  // account button. Every action has `main_window` as parent; those with a
  // shortcut are also added to it, so the keys work with no menu open.
  // The centre buttons' images come from `assets_path` (empty: IMG_PATH).
  explicit MenuBar(QWidget* main_window, std::filesystem::path assets_path = {});

  // Untinted icon from the path when the image cannot be read or no colour
  // is given; otherwise the image's silhouette in `color_str`.
  static QIcon colorize_icon(const QString& icon_path, const theme::Json* color_str);

  void set_compile_status(bool is_compiled);
  void set_execution_state(bool is_running);
  // Rebuilds "Open Recent" from window.recent_projects, dropping (and writing
  // back) paths that no longer exist.
  void populate_recent_projects();
  // Rebuilds "Examples" from the pkg_*/examples/*.qvl of the plug-in folders.
  void _populate_examples_menu();
  void update_account_badge();

  QWidget* main_window() const { return main_window_; }
  CustomMenuBar* menu_bar() const { return menu_bar_; }
  QMenu* recent_menu() const { return recent_menu_; }
  QMenu* examples_menu() const { return examples_menu_; }
  QActionGroup* lang_group() const { return lang_group_; }
  QAction* nuitka_action() const { return nuitka_action_; }
  ZoomIconButton* compile_action_btn() const { return compile_action_btn_; }
  ZoomIconButton* execute_action_btn() const { return execute_action_btn_; }
  ClickableBadge* account_btn() const { return account_btn_; }
  bool is_executing() const { return is_executing_; }
  const QIcon& play_icon() const { return play_icon_; }
  const QIcon& stop_icon() const { return stop_icon_; }
  const QIcon& compile_done_icon() const { return compile_done_icon_; }
  const QIcon& compile_undone_icon() const { return compile_undone_icon_; }
  // The entry of a top-level menu or submenu by its text, or null.
  QAction* find_action(const QString& menu_title, const QString& text) const;

  // The plug-in folders scanned for examples, in priority order; tests
  // replace them.
  std::vector<std::filesystem::path> example_scan_dirs;
  // Runs the sign-in dialog over the main window; the account flow provides
  // it.
  std::function<void(QWidget*)> run_login_dialog;

 Q_SIGNALS:
  void new_file();
  void open_file();
  void save_file();
  void save_as_file();
  void recent_project_selected(const QString& path);
  void export_data();
  void import_data();
  void exit_app();
  void compile();
  void execute();
  void stop_execution();
  void toggle_nuitka_compilation(bool on);
  void undo_action();
  void redo_action();
  void cut_action();
  void copy_action();
  void paste_action();
  void select_all();
  void find_replace();
  void shortcuts();
  void window_settings();
  void sidebar_settings();
  void grid_settings();
  void toggle_fullscreen();
  void toggle_ai_panel();
  // Display > Execution Console: the run console to the front.
  void show_execution_console();
  void about_app();
  void help_docs();
  void install_plugins();
  void manage_plugins();
  void example_selected(const QString& path);

 private:
  using Signal = void (MenuBar::*)();
  QAction* _create_action(const QString& text, Signal signal = nullptr, const QString& shortcut = {},
                          bool checkable = false, bool checked = false);
  void setup_menu_bar();
  void setup_center_buttons();
  void setup_account_badge();
  void _handle_execute_click();
  void show_button_state(ZoomIconButton* button, const QIcon& icon, bool icon_readable, const QString& text,
                         const QString& tooltip);
  void _handle_account_click();
  void _on_toggle_nuitka(bool checked);
  void _change_language(const std::string& locale_code);

  theme::Section app_theme_;
  QWidget* main_window_;
  ZoomIconButton* execute_action_btn_ = nullptr;
  ZoomIconButton* compile_action_btn_ = nullptr;
  bool is_executing_ = false;
  std::filesystem::path assets_path_;
  QIcon play_icon_, stop_icon_, compile_done_icon_, compile_undone_icon_;
  bool play_icon_readable_ = false, stop_icon_readable_ = false, compile_icon_readable_ = false;
  CustomMenuBar* menu_bar_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QActionGroup* lang_group_ = nullptr;
  QAction* nuitka_action_ = nullptr;
  QMenu* examples_menu_ = nullptr;
  ClickableBadge* account_btn_ = nullptr;
  AuthManager* auth_manager_ = nullptr;
  std::map<QString, QMenu*> menus_;
};

// The example catalogue: package folder name -> its example files, sorted;
// the first scan folder that supplies a package wins. Throws
// fs::filesystem_error when an existing folder cannot be listed.
std::map<std::string, std::vector<std::filesystem::path>> _scan_plugin_examples(
    const std::vector<std::filesystem::path>& scan_dirs);
// Menu texts, in Python's title case.
QString _format_pkg_name(const QString& pkg_dir_name);
QString _format_example_name(const QString& filename);
QString python_title_case(const QString& text);

}  // namespace quorvel::ui
