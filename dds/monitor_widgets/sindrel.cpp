/*
 * Keeps the tree in step with domain snapshots by applying differences instead of rebuilding it. A
 * call of update_data() adds unknown topics and participants, deletes those the snapshot lacks,
 * prunes parents left empty and then rewrites the counts. The maps hold plain pointers to items
 * the tree owns, so an item and its map entry have to go together. Leaves carry a kind and an
 * identifier under Qt::UserRole, and on_item_changed() reads that pair to emit the matching
 * signal; inner nodes carry none and stay silent.
 */
#include "sindrel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QStringList>

namespace quorvel::monitor {

namespace {

// The four rules of the tree's style sheet, one declaration a line.
std::string tree_style(const char* background, const char* text, const char* selected_background,
                       const char* selected_text, const char* hover) {
  return std::string("QTreeWidget {\n    background-color: ") + background + ";\n    color: " + text +
         ";\n    border: none;\n    font-size: 12px;\n}\n"
         "QTreeWidget::item {\n    padding: 4px 8px;\n}\n"
         "QTreeWidget::item:selected {\n    background-color: " + selected_background + ";\n    color: " +
         selected_text + ";\n}\n"
         "QTreeWidget::item:hover {\n    background-color: " + hover + ";\n}\n";
}

}  // namespace

const std::string TREE_DARK_STYLE = tree_style("#1E1E1E", "#DCDCDC", "#3A3A3A", "#FFFFFF", "#2A2A2A");
const std::string TREE_LIGHT_STYLE = tree_style("#FAFAFA", "#333333", "#00BCD422", "#000000", "#00000008");

namespace {

// A missing key, or a record that is not an object, gives a shared empty object. It is neither an
// array nor a boolean, so text_list() reads it as no topics and the self test as false. The static
// keeps the returned reference valid after the call.
const Json& member_or_empty(const Json& record, const char* key) {
  static const Json empty = Json::object();
  if (!record.is_object()) return empty;
  auto it = record.find(key);
  return it == record.end() ? empty : *it;
}

// "/sensors/imu" gives {"sensors", "imu"} without empty pieces and {"", "sensors", "imu"} with
// them. With keep_empty the result has at least one piece, even for an empty text, and callers
// rely on that when they take front().
std::vector<std::string> split(const std::string& text, bool keep_empty) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    std::string piece = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (keep_empty || !piece.empty()) parts.push_back(std::move(piece));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Covers parts from up to but not including to: {"a", "b", "c"} from 1 to 3 gives "b/c".
std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? "/" : "") + parts[i];
  return out;
}

std::vector<std::string> text_list(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return out;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

Sindrel::Sindrel(const QString& theme, QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setIndentation(16);
  setMinimumWidth(200);
  setMaximumWidth(300);
  setAnimated(true);
  const bool dark = theme == "Dark";
  setStyleSheet(QString::fromStdString(dark ? TREE_DARK_STYLE : TREE_LIGHT_STYLE));
  const QColor root_color(dark ? "#DCDCDC" : "#333333");
  cat_color_ = dark ? "#888888" : "#999999";
  QFont bold;
  bold.setBold(true);
  topics_root_ = new QTreeWidgetItem(this, QStringList{"Topics"});
  topics_root_->setExpanded(true);
  topics_root_->setFont(0, bold);
  topics_root_->setForeground(0, QBrush(root_color));
  participants_root_ = new QTreeWidgetItem(this, QStringList{"Participants"});
  participants_root_->setExpanded(true);
  participants_root_->setFont(0, bold);
  participants_root_->setForeground(0, QBrush(root_color));
  connect(this, &QTreeWidget::currentItemChanged, this, &Sindrel::on_item_changed);
}

QTreeWidgetItem* Sindrel::topic_item(const std::string& name) const {
  auto it = topic_items_.find(name);
  return it == topic_items_.end() ? nullptr : it->second;
}

QTreeWidgetItem* Sindrel::participant_item(const std::string& key) const {
  auto it = participant_items_.find(key);
  return it == participant_items_.end() ? nullptr : it->second;
}

// A snapshot without a "topics" or "participants" member clears that section, while a member that
// is present but not an object leaves its items alone. Empty parents are swept last, so a node
// that gains a child in the same update survives.
void Sindrel::update_data(const Json& snapshot) {
  const Json& topics = member_or_empty(snapshot, "topics");
  if (topics.is_object()) {
    for (const auto& topic : topics.items()) {
      const std::string& name = topic.key();
      if (topic_items_.count(name)) continue;
      const std::vector<std::string> segments = split(name, false);
      QTreeWidgetItem* parent = topics_root_;
      // "/sensors/imu/raw" becomes a leaf "raw" under the nodes sensors and imu. A name made of
      // slashes alone has no segments and keeps its full name as label.
      std::string label = name;
      if (segments.size() > 1) {
        parent = path_node(std::vector<std::string>(segments.begin(), segments.end() - 1));
        label = segments.back();
      } else if (segments.size() == 1) {
        label = segments.front();
      }
      auto* leaf = new QTreeWidgetItem(parent, QStringList{text(label)});
      // "/a/b" and "a/b" share the node and the label, so the full name stored here is what tells
      // them apart for the signal.
      leaf->setData(0, Qt::UserRole, QStringList{"topic", text(name)});
      leaf->setToolTip(0, text(name));
      topic_items_[name] = leaf;
    }
    // A topic the domain no longer has leaves the tree, and so do the path
    // nodes it leaves empty (deepest first: their keys sort after their
    // parents').
    for (auto it = topic_items_.begin(); it != topic_items_.end();) {
      if (topics.contains(it->first)) {
        ++it;
        continue;
      }
      delete it->second;
      it = topic_items_.erase(it);
    }
    for (auto it = path_items_.rbegin(); it != path_items_.rend();) {
      if (it->second->childCount() > 0) {
        ++it;
        continue;
      }
      delete it->second;
      // base() of a reverse iterator points one past its element, so the next one's base() is the
      // element itself. erase() returns the entry after it, and reversing that lands on the entry
      // before: with a, a/b and a/c, erasing a/c continues at a/b.
      it = std::make_reverse_iterator(path_items_.erase(std::next(it).base()));
    }
  }
  const Json& participants = member_or_empty(snapshot, "participants");
  if (participants.is_object()) {
    for (const auto& [key, entry] : participants.items()) {
      const std::string display = derive_participant_name(key, entry);
      if (auto known = participant_names_.find(key); known != participant_names_.end() && known->second == display)
        continue;
      // A changed name can mean another group, so the item is deleted and made anew; a group left
      // empty by this goes in the sweep further down.
      if (auto old = participant_items_.find(key); old != participant_items_.end()) {
        QTreeWidgetItem* item = old->second;
        participant_items_.erase(old);
        if (item->parent()) item->parent()->removeChild(item);
        delete item;
      }
      participant_names_[key] = display;
      auto [parent, leaf_text] = participant_placement(display);
      auto* leaf = new QTreeWidgetItem(parent, QStringList{text(leaf_text)});
      leaf->setData(0, Qt::UserRole, QStringList{"participant", text(key)});
      leaf->setToolTip(0, text(display + "\nUUID: " + key));
      participant_items_[key] = leaf;
    }
    // A participant that left the domain leaves the tree, and so does a
    // group it leaves empty.
    for (auto it = participant_items_.begin(); it != participant_items_.end();) {
      if (participants.contains(it->first)) {
        ++it;
        continue;
      }
      QTreeWidgetItem* item = it->second;
      if (item->parent()) item->parent()->removeChild(item);
      delete item;
      // If the name stayed behind, a participant that came back under the same name would match it
      // above and get no item. It has to go before the next line, which frees the key that
      // it->first refers to.
      participant_names_.erase(it->first);
      it = participant_items_.erase(it);
    }
    for (auto it = group_items_.begin(); it != group_items_.end();) {
      if (it->second->childCount() > 0) {
        ++it;
        continue;
      }
      participants_root_->removeChild(it->second);
      delete it->second;
      it = group_items_.erase(it);
    }
  }
  topics_root_->setText(0, QString("Topics (%1)").arg(topic_items_.size()));
  participants_root_->setText(0, QString("Participants (%1)").arg(participant_items_.size()));
  for (const auto& [name, group] : group_items_)
    group->setText(0, text(name) + QString(" (%1)").arg(group->childCount()));
}

// Walks down from the Topics root and makes the nodes that are missing. Keys are whole paths, so
// {"a", "raw"} and {"b", "raw"} end in two nodes, "a/raw" and "b/raw", that both read raw.
QTreeWidgetItem* Sindrel::path_node(const std::vector<std::string>& segments) {
  QTreeWidgetItem* parent = topics_root_;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string key = join(segments, 0, i + 1);
    auto it = path_items_.find(key);
    if (it == path_items_.end()) {
      auto* node = new QTreeWidgetItem(parent, QStringList{text(segments[i])});
      node->setExpanded(true);
      node->setForeground(0, QBrush(QColor(cat_color_)));
      it = path_items_.emplace(key, node).first;
    }
    parent = it->second;
  }
  return parent;
}

// Compares the stored name, not the item's text, which update_data() extends with a count.
QTreeWidgetItem* Sindrel::participant_group(const std::string& group_name) {
  for (const auto& [name, group] : group_items_)
    if (name == group_name) return group;
  auto* group = new QTreeWidgetItem(participants_root_, QStringList{text(group_name)});
  group->setExpanded(true);
  group->setForeground(0, QBrush(QColor(cat_color_)));
  group_items_.emplace_back(group_name, group);
  return group;
}

// "sensors/imu (2 pub)" splits at the last " (" and becomes "imu (2 pub)" in the group sensors;
// "sensors (pub)" has nothing after its first segment and keeps its whole name there. Names
// without a role, such as "Domain Monitor", and those starting with "P-" sit directly under the
// root.
std::pair<QTreeWidgetItem*, std::string> Sindrel::participant_placement(const std::string& display_name) {
  const auto role_at = display_name.rfind(" (");
  if (display_name.rfind("P-", 0) == 0 || role_at == std::string::npos) return {participants_root_, display_name};
  const std::string name = display_name.substr(0, role_at);
  const std::string role = display_name.substr(role_at);
  const std::vector<std::string> pieces = split(name, true);
  QTreeWidgetItem* group = participant_group(pieces.front());
  if (pieces.size() > 1) return {group, join(pieces, 1, pieces.size()) + role};
  return {group, display_name};
}

// Names a participant by the leading segments its topics share. Published topics decide, and
// subscribed ones count only when it publishes none: /sensors/imu and /sensors/gps published give
// "sensors (2 pub)", a single /sensors/imu gives "sensors/imu (pub)".
std::string Sindrel::derive_participant_name(const std::string& key, const Json& info) {
  // The monitor's own participant reads every topic: named after them it
  // would pass for a program of the domain.
  if (const Json& self = member_or_empty(info, "self"); self.is_boolean() && self.get<bool>()) return "Domain Monitor";
  const std::vector<std::string> pub = text_list(member_or_empty(info, "pub_topics"));
  const std::vector<std::string> sub = text_list(member_or_empty(info, "sub_topics"));
  const std::vector<std::string>& topics = pub.empty() ? sub : pub;
  if (topics.empty()) return "P-" + key.substr(0, 8) + "...";
  std::vector<std::vector<std::string>> lists;
  for (const std::string& topic : topics) {
    const auto first = topic.find_first_not_of('/');
    const auto last = topic.find_last_not_of('/');
    // Outer slashes are trimmed but inner empty segments stay, so each list has at least one
    // element and the front() calls below are valid even for "/".
    lists.push_back(split(first == std::string::npos ? std::string() : topic.substr(first, last - first + 1), true));
  }
  std::size_t shortest = lists.front().size();
  for (const auto& list : lists) shortest = std::min(shortest, list.size());
  std::vector<std::string> prefix;
  for (std::size_t i = 0; i < shortest; ++i) {
    bool same = true;
    for (const auto& list : lists) same = same && list[i] == lists.front()[i];
    if (!same) break;
    prefix.push_back(lists.front()[i]);
  }
  const std::size_t n = topics.size();
  const std::string role = pub.empty() ? "sub" : "pub";
  // With nothing in common the first topic's first segment stands in: a/x and b/y give "a (2
  // pub)".
  const std::string base = prefix.empty() ? lists.front().front() : join(prefix, 0, prefix.size());
  return n > 1 ? base + " (" + std::to_string(n) + " " + role + ")" : base + " (" + role + ")";
}

void Sindrel::on_item_changed(QTreeWidgetItem* current, QTreeWidgetItem*) {
  if (!current) return;
  const QStringList pair = current->data(0, Qt::UserRole).toStringList();
  if (pair.size() != 2) return;
  if (pair[0] == "topic") Q_EMIT topic_selected(pair[1]);
  if (pair[0] == "participant") Q_EMIT participant_selected(pair[1]);
}

}  // namespace quorvel::monitor
