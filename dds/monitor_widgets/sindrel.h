#pragma once
// The topic and participant tree of a domain view. Topics are listed under
// "Topics" by the segments of their names (a leaf reads the last segment,
// whether the topic's descriptor came before it or after: its channel name
// is in the detail panel), participants under
// "Participants" grouped by a name derived from the topics they publish (or
// subscribe to). Updates add items, re-place participants whose derived
// name changed and remove those that left the domain (with a group they
// leave empty), and remove the topics the snapshot no longer has (with the
// path nodes they leave empty), so the user's expanded nodes and current
// item stay. The thread's own participant reads "Domain Monitor".

#include <QString>
#include <QTreeWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::monitor {

using Json = nlohmann::ordered_json;

// The tree's two style sheets.
extern const std::string TREE_DARK_STYLE;
extern const std::string TREE_LIGHT_STYLE;

class Sindrel : public QTreeWidget {
  Q_OBJECT
 public:
  explicit Sindrel(const QString& theme = "Dark", QWidget* parent = nullptr);

  void update_data(const Json& snapshot);

  // "sensors/imu (2 pub)", "P-01234567...".
  static std::string derive_participant_name(const std::string& key, const Json& info);

  QTreeWidgetItem* topics_root() const { return topics_root_; }
  QTreeWidgetItem* participants_root() const { return participants_root_; }
  QTreeWidgetItem* topic_item(const std::string& name) const;
  QTreeWidgetItem* participant_item(const std::string& key) const;
  QString category_color() const { return cat_color_; }

 Q_SIGNALS:
  void topic_selected(const QString& topic_name);
  void participant_selected(const QString& participant_key);

 private:
  QTreeWidgetItem* path_node(const std::vector<std::string>& segments);
  QTreeWidgetItem* participant_group(const std::string& group_name);
  std::pair<QTreeWidgetItem*, std::string> participant_placement(const std::string& display_name);
  void on_item_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous);

  QTreeWidgetItem* topics_root_ = nullptr;
  QTreeWidgetItem* participants_root_ = nullptr;
  QString cat_color_;
  std::map<std::string, QTreeWidgetItem*> topic_items_;
  std::map<std::string, QTreeWidgetItem*> path_items_;
  std::map<std::string, QTreeWidgetItem*> participant_items_;
  std::vector<std::pair<std::string, QTreeWidgetItem*>> group_items_;  // in the order made
  std::map<std::string, std::string> participant_names_;
};

}  // namespace quorvel::monitor
