#pragma once
// Shared by the palette's widget tests: a small catalogue served by the real
// data store, a canvas and a sidebar standing in for the ones the palette is
// written against, and a port of the node model.

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <optional>
#include <vector>

#include "foundation/data_manager.h"
#include "ui/palette/node_menu.h"

// JSON values compared with their texts in the failure message.
#define QCOMPARE_JSON(actual, expected)                                                              \
  QVERIFY2(nlohmann::ordered_json(actual) == nlohmann::ordered_json(expected),                       \
           qPrintable(QString::fromStdString(nlohmann::ordered_json(actual).dump() + " != " +       \
                                             nlohmann::ordered_json(expected).dump())))

namespace quorvel::ui::test {

using json = nlohmann::ordered_json;

// The catalogue: three categories, one translated type-less name clash.
inline json small_catalogue() {
  return json::parse(R"([
    {"name": "Print", "type": "default.debug.print", "parameters": [{"name": "ToPrint", "type": "string"}]},
    {"name": "Addition", "type": "default.math.addition",
     "parameters": [{"name": "A", "type": "float"}, {"name": "B", "type": "float"}]},
    {"name": "Absolute", "type": "default.math.absolute", "parameters": [{"name": "Value", "type": "float"}]},
    {"name": "Concatenate", "type": "default.text.concatenate", "parameters": [{"name": "A", "type": "string"}]},
    {"name": "Wait", "type": "default.timing.wait", "parameters": [{"name": "Seconds", "type": "float"}]}
  ])");
}

// Serves `nodes` as the store's catalogue document for the life of the object.
class CatalogueScope {
 public:
  explicit CatalogueScope(const json& nodes) {
    const std::filesystem::path file = std::filesystem::path(dir_.path().toStdString()) / "all_nodes.json";
    std::ofstream(file) << json{{"nodes", nodes}}.dump(2);
    DataManager::DataFileTable table = DataManager::data_files();
    for (auto& [key, path] : table)
      if (key == data_keys::NODES) path = file;
    DataManager::set_data_files_for_testing(table);
  }
  ~CatalogueScope() { DataManager::restore_data_files(); }

 private:
  QTemporaryDir dir_;
};

class Sidebar : public NodeMenuSidebar {
 public:
  struct Added {
    std::string type_str, data_structure, name;
  };
  std::vector<std::string> names;
  std::vector<Added> added;

  bool is_valid_name(const std::string& name) const override {
    return std::find(names.begin(), names.end(), name) == names.end();
  }
  void add_variable_frame(const std::string& type_str, const std::string& data_structure,
                          const std::string& name) override {
    names.push_back(name);
    added.push_back({type_str, data_structure, name});
  }
};

// The canvas: keeps the open palette, reads its choice when it closes.
class Canvas : public QWidget, public NodeMenuHost {
 public:
  explicit Canvas(bool with_sidebar = true) : has_sidebar(with_sidebar) {}
  SearchableNodeMenu* open_menu = nullptr;
  std::vector<bool> closings;  // was_item_selected() at each closing
  Sidebar sidebar;
  bool has_sidebar;

  void set_searchable_node_menu(SearchableNodeMenu* menu) override { open_menu = menu; }
  void _searchable_node_menu_closed() override {
    if (open_menu) closings.push_back(open_menu->was_item_selected());
    open_menu = nullptr;
  }
  NodeMenuSidebar* sidebar_widget() override { return has_sidebar ? &sidebar : nullptr; }
};

class Port : public PaletteSourcePort {
 public:
  Port(std::string name, std::string category, std::string type_str, std::string structure = "single",
       std::optional<ParentNode> parent = std::nullopt)
      : name_(std::move(name)),
        category_(std::move(category)),
        type_str_(std::move(type_str)),
        structure_(std::move(structure)),
        parent_(std::move(parent)) {}
  std::string name() const override { return name_; }
  std::string port_type() const override { return category_; }
  std::string type_str() const override { return type_str_; }
  std::string data_structure_str() const override { return structure_; }
  std::optional<ParentNode> parent_node() const override { return parent_; }

 private:
  std::string name_, category_, type_str_, structure_;
  std::optional<ParentNode> parent_;
};

// One emission of node_selected.
struct Choice {
  json node_json;
  double x = 0, y = 0;
  bool auto_connect = false;
  std::shared_ptr<PaletteSourcePort> from_port;
  QList<QPointF> points;
};

inline void record_choices(SearchableNodeMenu* menu, std::vector<Choice>* out) {
  QObject::connect(menu, &SearchableNodeMenu::node_selected,
                   [out](const json& node_json, double x, double y, bool auto_connect,
                         std::shared_ptr<PaletteSourcePort> port, const QList<QPointF>& points) {
                     out->push_back({node_json, x, y, auto_connect, std::move(port), points});
                   });
}

// The rows as texts, headers in brackets, the current row marked with ">".
inline QStringList rows_of(const SearchableNodeMenu* menu) {
  QStringList rows;
  QListWidget* list = menu->node_list_widget();
  for (int row = 0; row < list->count(); ++row) {
    const QListWidgetItem* item = list->item(row);
    QString text = SearchableNodeMenu::is_selectable(item) ? item->text() : "[" + item->text() + "]";
    if (row == list->currentRow()) text = ">" + text;
    rows << text;
  }
  return rows;
}

// Runs deferred deletions, so a closed palette is gone.
inline void flush_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace quorvel::ui::test
