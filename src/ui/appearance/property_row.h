#pragma once
// One line of the theme editor's pages: a bold key label of fixed width on the
// left and the value editor on the right (stretched), styled once, when it is
// built, from the "property_row" object of a style map. Item 0 of the row's
// layout is always the label and item 1 the editor; the property search reads
// the label through the layout. The row holds no value and emits nothing.

#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>

namespace quorvel::ui {

class PropertyRow : public QWidget {
  Q_OBJECT
 public:
  // `styles` is read once, here; null stands for an empty map. A key that
  // its "property_row" object lacks takes the value of default_styles().
  // A non-empty `tooltip` goes on the label and on the editor, never on the
  // row.
  PropertyRow(const QString& key, QWidget* widget, const nlohmann::ordered_json* styles = nullptr,
              QWidget* parent = nullptr, const QString& tooltip = {});

  // The values used for keys a style map lacks (a dark look).
  static const nlohmann::ordered_json& default_styles();

 private:
  void setup_ui(const QString& key, QWidget* widget, const QString& tooltip,
                const nlohmann::ordered_json& row_styles);
};

}  // namespace quorvel::ui
