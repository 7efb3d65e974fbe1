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
  QStringList types;
  const nlohmann::ordered_json table = port_type_table();
  for (const auto& [key, record] : table.items())
      if (key != "execution" && key != "main") types << QString::fromStdString(key);
  return types;
}

QString declaration(const theme::Section& section, theme::KeyPath path, const QString& prefix, const QString& suffix) {
  const auto* value = section.find(path);
  return value ? prefix + theme::style_text(*value) + suffix : QString();
}

}  // namespace quorvel::ui::sidebar
