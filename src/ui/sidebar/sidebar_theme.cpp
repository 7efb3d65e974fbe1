/*
 * Looks up what the sidebar's rows need from two data documents: the theme, for pieces of style
 * sheet text, and the port type table, for the types a variable may take. The table is asked for
 * at each call, but offered_types keeps its finished list until the store hands out another
 * document.
 */
#include "ui/sidebar/sidebar_theme.h"

#include "foundation/data_manager.h"

namespace quorvel::ui::sidebar {

theme::Section variable_section() { return theme::Section({"components", "sidebar", "variable"}); }

nlohmann::ordered_json port_type_table() {
  const DataDocument document = DataManager::get_data(data_keys::PORT_TYPES);
  if (document && document->is_object()) {
    auto types = document->find("types");
    if (types != document->end() && types->is_object()) return *types;
  }
  return nlohmann::ordered_json::object();
}

QStringList offered_types() {
  // One list for every row while the port type document stays the same:
  // the rows' dropdowns share its strings instead of holding copies.
  static DataDocument listed_from;
  static QStringList types;
  const DataDocument document = DataManager::get_data(data_keys::PORT_TYPES);
  // A null document never counts as a match, even before the first listing: the list is then built
  // anew from whatever port_type_table returns.
  if (document && document == listed_from) return types;
  QStringList fresh;
  const nlohmann::ordered_json table = port_type_table();
  for (const auto& [key, record] : table.items())
    if (key != "execution" && key != "main") fresh << QString::fromStdString(key);
  types = fresh;
  listed_from = document;
  return types;
}

QString declaration(const theme::Section& section, theme::KeyPath path, const QString& prefix, const QString& suffix) {
  const auto* value = section.find(path);
  return value ? prefix + theme::style_text(*value) + suffix : QString();
}

}  // namespace quorvel::ui::sidebar
