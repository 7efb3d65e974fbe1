#pragma once
// The theme editor: a frameless, modal dialog "Theme Editor" over a private
// working copy (`theme_data`) of the data store's theme document. Seven
// category pages show the document as collapsible sections of rows (colour
// buttons, number and text fields); every edit goes into the working copy at
// once, Apply writes the whole copy through the data store (and with it every
// canvas item, the sidebar and the properties panel restyle), Cancel puts the
// working copy and every editor back to the last applied state. A header
// search filters the rows; the "Saved Themes" page lists the shipped and the
// user's theme files, applies one, imports theme files into the user themes
// folder and exports the working copy.
//
// The main window builds one dialog at its first opening and runs the same
// object on every later one: edits, search text, selected page and list
// persist. It hands over the theme document it took at start-up, so the
// snapshot is the theme the application started with, as when the dialog
// was built with the main window.
//
// Every theme document read or written here (a saved theme opened, a file
// imported, the working copy applied) is checked against the shipped theme
// first, as the start-up check reads it: one whose member is of the wrong
// kind, or holds a colour or length its readers cannot read, is refused
// whole, with a box naming each such member, and nothing is written. Theme files written here
// (applied, imported) are completed from the shipped theme, so a theme that
// lacks a member never stops start-up, and every file is written through a
// temporary file and a rename.

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/data_manager.h"
#include "ui/chrome/window_drag.h"

class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace quorvel::ui {

class ModernCollapsibleSection;

// One step of a value path: a member name of an object, or a position
// (from 0) in an array.
using PathElement = std::variant<std::string, std::int64_t>;
// The steps from the root of a theme document to one value.
using ValuePath = std::vector<PathElement>;

// A theme editor's swatch for one colour value: shows `color` (the colour
// text, as stored) and knows its value path in the working copy.
class ColorButton : public QPushButton {
  Q_OBJECT
 public:
  ColorButton(QString color, ValuePath path);

  const ValuePath& path() const { return path_; }
  const QString& color() const { return color_; }
  void set_color(const QString& color) { color_ = color; }
  // Restyles the swatch for `color_string`; does not change color().
  void update_color(const QString& color_string);

 private:
  ValuePath path_;
  QString color_;
};

// The number a number field's text stands for: the theme's integer or
// floating-point value, or nullopt when the text is no finite number. Reads
// as a floating-point number (blanks around, a sign, digits with single
// underscores between them, a point, an exponent); a text with a point
// gives a floating-point value, a whole value without one an integer.
std::optional<nlohmann::ordered_json> theme_number_from_text(const QString& text);
// A switch (a true or false value of the theme) from a field's text: only
// True and False, in any letter case, keep its kind.
std::optional<nlohmann::ordered_json> theme_switch_from_text(const QString& text);
// A number's text in a number field ("12", "3.0", "1e+16", "True").
QString theme_number_text(const nlohmann::ordered_json& value);
// Title case of theme keys and theme file names: a cased letter is upper
// case after anything that is no cased letter, lower case after one.
QString theme_title_case(const QString& text);

class AppearanceWindow : public QDialog {
  Q_OBJECT
 public:
  // `theme`: the document the working copy and snapshot start from; without
  // one, the data store's theme as it is now.
  explicit AppearanceWindow(QWidget* parent = nullptr, DataDocument theme = nullptr);

  // ---- working copy and value paths ------------------------------------
  const nlohmann::ordered_json& theme_data() const { return theme_data_; }
  const nlohmann::ordered_json& original_theme() const { return original_theme_; }
  // The value `path` leads to in `data`, or nullptr (a member holding null
  // counts as no value for every caller).
  static const nlohmann::ordered_json* _get_value_from_path(const nlohmann::ordered_json& data,
                                                            const ValuePath& path);
  // Writes `value` into the working copy at `path`, creating the containers
  // that are missing on the way; a step that meets the wrong kind of
  // container writes nothing more. Nothing reaches the data store.
  void update_theme_value(const ValuePath& path, nlohmann::ordered_json value);

  // ---- Apply and Cancel --------------------------------------------------
  // Apply: checks, completes and writes the working copy as the
  // application's theme; a working copy with a member of the wrong kind is
  // refused with a box and nothing is written.
  // On success the snapshot becomes a copy of it and the Apply button shows
  // "✓ Applied!" for 2 s; a failed write says so and changes nothing.
  // Returns whether the theme was written.
  bool save_theme();
  // Cancel: the working copy and every editor back to the snapshot; then the
  // dialog closes as rejected. Writes nothing.
  void _revert_and_reject();
  // Every colour button under the dialog, in widget-tree order.
  std::vector<ColorButton*> find_color_buttons() const;
  // "✓ <text>" on the button for 2 s, accent colours turned green; a new
  // feedback on the same button within that time replaces the earlier one.
  void show_save_feedback(QPushButton* btn, const QString& text);

  // ---- rows and editors ----------------------------------------------------
  // A text the colour reader reads (ColorUtils::is_color).
  static bool is_color_string(const nlohmann::ordered_json& value);
  static QString format_section_title(const QString& name);
  static QString get_tooltip_for_key(const QString& key);
  // The row for one leaf value (a PropertyRow), or nullptr for a value that
  // is neither a colour text, a text nor a number.
  QWidget* create_editor_widget(const QString& key, const nlohmann::ordered_json& value, const ValuePath& path);
  ColorButton* create_color_button(const QString& color_value, const ValuePath& path);
  // The colour dialog of a colour button; a chosen colour goes into the
  // button and the working copy.
  void pick_color(ColorButton* btn, const ValuePath& path);
  // "Set Transparent" of a colour button's menu.
  void set_transparent(ColorButton* btn, const ValuePath& path);
  void populate_section_content(ModernCollapsibleSection* section, const nlohmann::ordered_json& data,
                                const ValuePath& path);
  QString get_scroll_styles() const;

  // ---- search -----------------------------------------------------------------
  void filter_properties(const QString& text);

  // ---- saved themes -----------------------------------------------------------
  void refresh_theme_list();
  void filter_theme_list(const QString& text);
  // Reads, tests, completes and writes the row's theme file; only once it is
  // written does it become the working copy (and the editors show it).
  void apply_selected_theme(QListWidgetItem* item);
  void import_theme();
  void export_theme();
  // A theme file's document passes when it is an object whose "global" and
  // "components" are objects.
  static bool passes_structure_test(const nlohmann::ordered_json& document);
  // Shows the "Invalid Theme" box and returns true when `document` fails the
  // structure test or holds a member of another kind than the shipped
  // theme's, or a colour or length its readers cannot read (the box names
  // them, a line each, the first 12 of them).
  bool refuse_unusable_theme(const nlohmann::ordered_json& document);
  // The name an imported file gets in the user themes folder: letters,
  // digits, " ", "_", "-" and "." of `file_name`, ending in ".json".
  static QString import_file_name(const QString& file_name);

  // The editor (colour button or line edit) made for `path`, or nullptr.
  QWidget* find_editor(const ValuePath& path) const;

  // ---- widgets --------------------------------------------------------------
  QWidget* container() const { return container_; }
  QListWidget* sidebar_list() const { return sidebar_list_; }
  QStackedWidget* stacked_widget() const { return stacked_widget_; }
  QPushButton* cancel_btn() const { return cancel_btn_; }
  QPushButton* apply_btn() const { return apply_btn_; }
  QLineEdit* search_bar() const { return search_bar_; }
  QPushButton* close_btn() const { return close_btn_; }
  QPushButton* import_btn() const { return import_btn_; }
  QPushButton* export_btn() const { return export_btn_; }
  QLineEdit* theme_search() const { return theme_search_; }
  QListWidget* themes_list() const { return themes_list_; }
  const std::optional<QPoint>& drag_pos() const { return drag_.pos(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // An editor made for one value, so Cancel and an applied theme can show
  // the working copy again.
  struct ValueEditor {
    enum class Kind { color, number, text };
    Kind kind;
    ValuePath path;
    QPointer<QWidget> widget;
  };
  struct Feedback {
    QTimer* timer = nullptr;
    QString text;
    QString style;
  };

  void setup_ui();
  void apply_sidebar_styles();
  void create_header(QVBoxLayout* parent_layout);
  void create_footer(QVBoxLayout* parent_layout);
  void populate_sections();
  void apply_theme();
  QWidget* create_number_editor(const nlohmann::ordered_json& value, const ValuePath& path);
  void show_color_menu(ColorButton* btn, const ValuePath& path, const QPoint& pos);
  // Every editor shows the working copy's value at its path (editors whose
  // path leads nowhere there keep what they show).
  void show_working_copy();
  // The fields whose text the theme could not take (their value paths as
  // titles, "Global > Fonts > Base Size").
  QStringList refused_fields() const;
  // Writes `document`, completed from the shipped theme, as the
  // application's theme; the reason in `error` on failure.
  bool write_theme(nlohmann::ordered_json& document, std::string* error);
  // An object member of app_config, or an empty one.
  const nlohmann::ordered_json& style_object(const char* name) const;

  nlohmann::ordered_json theme_data_;
  nlohmann::ordered_json original_theme_;
  nlohmann::ordered_json app_config_;
  nlohmann::ordered_json details_panel_styles_;
  WindowDrag drag_;
  std::vector<ValueEditor> editors_;
  QHash<QPushButton*, Feedback> feedback_;

  QWidget* container_ = nullptr;
  QWidget* middle_widget_ = nullptr;
  QHBoxLayout* middle_layout_ = nullptr;
  QListWidget* sidebar_list_ = nullptr;
  QStackedWidget* stacked_widget_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* apply_btn_ = nullptr;
  QLineEdit* search_bar_ = nullptr;
  QPushButton* close_btn_ = nullptr;
  QPushButton* import_btn_ = nullptr;
  QPushButton* export_btn_ = nullptr;
  QLineEdit* theme_search_ = nullptr;
  QListWidget* themes_list_ = nullptr;
};

}  // namespace quorvel::ui
