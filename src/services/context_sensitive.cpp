/*
 * Turns a list of node definitions into palette rows. filter_nodes drops what the search text does
 * not match and, in context mode, hands the rest to rank, which scores each definition by its
 * place in the follow-up list plus the fit of its parameters. organize_nodes_for_display then
 * groups the list by category, orders the categories by average score and emits headers and nodes.
 * Scores travel beside the definitions as a parallel list, so both must keep the same order
 * between the two calls. Definitions, facts and rows all point into the caller's document and own
 * none of it.
 */
#include "services/context_sensitive.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "core/node_logic.h"
#include "core/port_logic.h"
#include "foundation/localization_manager.h"

namespace quorvel {
namespace {

// Member names as strings: a const char* key would build a new string per
// look-up, and the palette looks up every catalogue entry on each keystroke.
const std::string NAME = "name";
const std::string TYPE = "type";
const std::string PARAMETERS = "parameters";
const std::string AUTHORIZED_TYPES = "authorized_types";
const std::string ALL = "all";

// Returns a reference into `def`, or to the static empty text when the member is missing or not a
// string, so callers need no check but must not outlive `def`.
const std::string& text_member(const ordered_json& def, const std::string& key) {
  static const std::string empty;
  if (!def.is_object()) return empty;
  auto it = def.find(key);
  return it != def.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

bool holds_text(const ordered_json& list, const std::string& wanted) {
  for (const auto& entry : list)
    if (entry.is_string() && entry.get_ref<const std::string&>() == wanted) return true;
  return false;
}

bool is_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Lower-cased text (Unicode mapping), as UTF-8: its bytes compare in
// code-point order, which UTF-16 QStrings do not, and a substring of it is a
// substring of the characters. ASCII, the common case, skips the conversion.
std::string folded_key(const std::string& text) {
  if (!is_ascii(text)) return QString::fromStdString(text).toLower().toStdString();
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The needle must already be folded: only the text's side is lower-cased here, so a needle "Get"
// would not be found in an ASCII text "Get".
bool contains_folded(const std::string& text, const std::string& folded_needle) {
  // Without this line std::search would return the end of an empty text and so report no match.
  if (folded_needle.empty()) return true;  // as find has it, an empty text included
  if (!is_ascii(text)) return folded_key(text).find(folded_needle) != std::string::npos;
  // ASCII folds byte by byte, so the text is searched as it stands.
  auto same = [](char in_text, char in_needle) {
    return (in_text >= 'A' && in_text <= 'Z' ? char(in_text - 'A' + 'a') : in_text) == in_needle;
  };
  return std::search(text.begin(), text.end(), folded_needle.begin(), folded_needle.end(), same) != text.end();
}

// A category as a reader names it: "flow_control" is "Flow Control", the
// dotted parts and the words of a name each a capitalised word; a short word
// without a vowel reads as the abbreviation it is ("dds_core": "DDS Core").
std::string category_title(const std::string& category) {
  QStringList words;
  for (const QString& word :
       QString::fromStdString(category).split(QRegularExpression(QStringLiteral("[._ ]+")), Qt::SkipEmptyParts)) {
    // "y" and digits count as vowels here: "http" becomes "HTTP", but "sync" becomes "Sync" and
    // "io" becomes "Io". Names of five or more letters are never taken as abbreviations.
    const bool abbreviation =
        word.size() <= 4 && !word.contains(QRegularExpression(QStringLiteral("[aeiouyAEIOUY0-9]")));
    words << (abbreviation ? word.toUpper() : word.left(1).toUpper() + word.mid(1));
  }
  return words.join(QLatin1Char(' ')).toStdString();
}

// The follow-up list for this source, or null.
const ordered_json* followup_list(const ordered_json& table, const std::string& source_node_type,
                                  const PaletteSourcePort* source_port) {
  if (!table.is_object()) return nullptr;
  auto it = table.find(source_node_type);
  if (it == table.end()) return nullptr;
  if (it->is_object()) {
    if (source_port) {
      // A port's own entry is final: if it is there but is not an array, the result is no list at
      // all, not the shared entry looked up below.
      auto own = it->find(source_port->name());
      if (own != it->end()) return own->is_array() ? &*own : nullptr;
    }
    auto any = it->find("");
    return any != it->end() && any->is_array() ? &*any : nullptr;
  }
  return it->is_array() ? &*it : nullptr;
}

// Category names in display order, with `score` giving each definition's
// relevance (the grouper hands in the scores it already computed).
template <class Groups, class Score>
std::vector<std::string> order_categories(const Groups& grouped_nodes, bool context_sensitive, Score score) {
  std::vector<std::pair<double, std::string>> keyed;
  keyed.reserve(grouped_nodes.size());
  for (const auto& [category, defs] : grouped_nodes) {
    // The average, not the sum, keeps a large category from winning by size: scores of 200 and 0
    // average 100 and come after a category whose single node scores 120. An empty category keeps
    // 0 and avoids a division by zero.
    double average = 0.0;
    if (context_sensitive && !defs.empty()) {
      long long sum = 0;
      for (const auto& def : defs) sum += score(def);
      average = double(sum) / double(defs.size());
    }
    keyed.emplace_back(average, category);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace

// The members a keystroke reads of one definition, found in one walk over
// its members: a search per member walks them again each time, and the
// palette reads every catalogue entry on each keystroke.
struct DefinitionFacts {
  // facts_of leaves none of these null. Each points into the definition or at a static empty
  // value, so the facts are valid only as long as the definition is unchanged.
  const std::string* name;
  const std::string* type;
  const ordered_json* parameters;
  const ordered_json* authorized_types;
};

namespace {

DefinitionFacts facts_of(const ordered_json& def) {
  static const std::string empty;
  static const ordered_json no_list = ordered_json::array();
  // These defaults stay in place for a member that is missing or has the wrong JSON type, so the
  // scoring code can read all four without checks.
  DefinitionFacts facts{&empty, &empty, &no_list, &no_list};
  if (!def.is_object()) return facts;
  // Member names are unique: one walk finds each of them.
  for (const auto& [key, value] : def.get_ref<const ordered_json::object_t&>()) {
    if (key == NAME) {
      if (value.is_string()) facts.name = &value.get_ref<const std::string&>();
    } else if (key == TYPE) {
      if (value.is_string()) facts.type = &value.get_ref<const std::string&>();
    } else if (key == PARAMETERS) {
      if (value.is_array()) facts.parameters = &value;
    } else if (key == AUTHORIZED_TYPES) {
      if (value.is_array()) facts.authorized_types = &value;
    }
  }
  return facts;
}

// The last dot splits the type: "default.mandatory.set" belongs to "default.mandatory". An empty
// type has no dot and so lands in "uncategorized" as well.
std::string category_of(const std::string& type) {
  const auto dot = type.rfind('.');
  return dot == std::string::npos ? std::string("uncategorized") : type.substr(0, dot);
}

// Categories in order of first appearance, each with the positions of its
// definitions in the input.
using GroupedPositions = std::vector<std::pair<std::string, std::vector<size_t>>>;

GroupedPositions group_positions(const std::vector<DefinitionFacts>& facts) {
  GroupedPositions groups;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < facts.size(); ++i) {
    std::string category = category_of(*facts[i].type);
    // groups.size() is the slot a new category is about to take. The index stores slots and not
    // pointers because `groups` may reallocate as it grows. try_emplace copies the key, which
    // leaves `category` intact for the move below.
    auto [it, added] = index.try_emplace(category, groups.size());
    if (added) groups.emplace_back(std::move(category), std::vector<size_t>{});
    groups[it->second].second.push_back(i);
  }
  return groups;
}

// Entry i describes node_definitions[i]; the grouping by position relies on this. The pointers are
// dereferenced unchecked, so the list must hold no nulls.
std::vector<DefinitionFacts> facts_of(const NodeDefinitions& node_definitions) {
  std::vector<DefinitionFacts> facts;
  facts.reserve(node_definitions.size());
  for (const ordered_json* def : node_definitions) facts.push_back(facts_of(*def));
  return facts;
}

}  // namespace

// A null port is allowed: the text getters then answer with empty texts and parent_node() with
// nothing.
PortLogicSource::PortLogicSource(std::shared_ptr<PortLogic> port) : port_(std::move(port)) {}

std::string PortLogicSource::name() const { return port_ ? port_->name() : std::string(); }
std::string PortLogicSource::display_name() const { return port_ ? port_->display_name() : std::string(); }
std::string PortLogicSource::port_type() const { return port_ ? port_->port_type() : std::string(); }
std::string PortLogicSource::type_str() const { return port_ ? port_->type_str() : std::string(); }

std::string PortLogicSource::data_structure_str() const {
  // A port may have no typed value; its data structure then reads as empty.
  return port_ && port_->var_type() ? port_->var_type()->get_data_structure_str() : std::string();
}

std::optional<PaletteSourcePort::ParentNode> PortLogicSource::parent_node() const {
  // The shared pointer keeps the node alive while its ports are read.
  const std::shared_ptr<NodeLogic> node = port_ ? port_->parent_node() : nullptr;
  if (!node) return std::nullopt;
  // The names are copied, so the result does not depend on the node afterwards. Null parameter
  // slots are skipped, which can make the list shorter than the node's own.
  ParentNode parent{node->node_type(), node->name, {}};
  for (const auto& parameter : node->ports().parameters)
    if (parameter) parent.parameter_names.push_back(parameter->name());
  return parent;
}

NodeDefinitions definitions_of(const ordered_json& list) {
  NodeDefinitions out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  // These are addresses of the array's elements: adding to or removing from the array later can
  // leave them dangling.
  for (const auto& def : list) out.push_back(&def);
  return out;
}

// In the initialisers the bare names inside std::move mean the parameters, not the members of the
// same name.
NodeFilter::NodeFilter(bool context_sensitive, std::string source_node_type, std::string source_port_type,
                       std::shared_ptr<PaletteSourcePort> source_port_logic)
    : context_sensitive(context_sensitive),
      source_node_type(std::move(source_node_type)),
      source_port_type(std::move(source_port_type)),
      source_port_logic(std::move(source_port_logic)),
      followups_(common_followups()) {}

DataDocument NodeFilter::common_followups() {
  // Taken once: a later reload of the store does not change the ranking.
  static const DataDocument table = DataManager::get_data(data_keys::CONTEXT_FOLLOWUPS);
  return table;
}

NodeDefinitions NodeFilter::filter_nodes(const NodeDefinitions& node_definitions,
                                         const std::string& search_text) const {
  return filter_nodes(node_definitions, search_text, nullptr);
}

NodeDefinitions NodeFilter::filter_nodes(const NodeDefinitions& node_definitions, const std::string& search_text,
                                         std::vector<int>* scores) const {
  // Filtering first means that only the matches are scored. Outside context mode the input order
  // stands here, and sorting by name is left to organize_nodes_for_display.
  NodeDefinitions result = search_text.empty() ? node_definitions : _apply_text_filter(node_definitions, search_text);
  if (!context_sensitive) {
    // Even without ranking the scores must be as long as the result, since the two are paired by
    // position.
    if (scores) scores->assign(result.size(), 0);
    return result;
  }
  return rank(result, scores);
}

NodeDefinitions NodeFilter::_apply_text_filter(const NodeDefinitions& node_definitions,
                                               const std::string& search_text) const {
  const std::string needle = folded_key(search_text);
  const LocalizationManager& translations = LocalizationManager::get_instance();
  NodeDefinitions kept;
  for (const ordered_json* def : node_definitions) {
    const DefinitionFacts facts = facts_of(*def);
    // A match on the definition's own name settles it: the translation is not looked up, and the
    // definition is not added a second time.
    if (contains_folded(*facts.name, needle)) {
      kept.push_back(def);
      continue;
    }
    const auto localised = translations.get_node_name(*facts.type);
    if (localised && !localised->empty() && contains_folded(*localised, needle)) kept.push_back(def);
  }
  return kept;
}

NodeDefinitions NodeFilter::_sort_nodes_by_relevance(const NodeDefinitions& node_definitions) const {
  if (!context_sensitive) return node_definitions;
  return rank(node_definitions, nullptr);
}

NodeDefinitions NodeFilter::rank(const NodeDefinitions& node_definitions, std::vector<int>* scores) const {
  struct Ranked {
    int score;
    std::string name_key;
    const ordered_json* def;
  };
  // Score and folded name are computed once per definition, before sorting, because the comparison
  // below reads them many times.
  std::vector<Ranked> ranked;
  ranked.reserve(node_definitions.size());
  const ScoreSource source = score_source();
  for (const ordered_json* def : node_definitions) {
    const DefinitionFacts facts = facts_of(*def);
    ranked.push_back({score_with(facts, source), folded_key(*facts.name), def});
  }
  // Positions are sorted, not the entries: moving an entry copies its key.
  std::vector<size_t> order(ranked.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Equal scores fall back to the folded name, and equal names to the input order: "Add" and "add"
  // with the same score stay as they came.
  std::stable_sort(order.begin(), order.end(), [&ranked](size_t left, size_t right) {
    const Ranked& a = ranked[left];
    const Ranked& b = ranked[right];
    if (a.score != b.score) return a.score > b.score;
    return a.name_key < b.name_key;
  });
  NodeDefinitions out;
  out.reserve(ranked.size());
  // Old entries are cleared so that scores[k] belongs to out[k], whatever the caller passed in.
  if (scores) scores->clear();
  for (size_t position : order) {
    out.push_back(ranked[position].def);
    if (scores) scores->push_back(ranked[position].score);
  }
  return out;
}

NodeFilter::ScoreSource NodeFilter::score_source() const {
  ScoreSource source;
  // The list pointer leads into this filter's table, so a ScoreSource must not be kept across
  // use_followups.
  if (followups_) source.followups = followup_list(*followups_, source_node_type, source_port_logic.get());
  if (source_port_logic) {
    // A separate flag, because a port whose value type is an empty text is not the same as no
    // port.
    source.has_port = true;
    source.port_value_type = source_port_logic->type_str();
  }
  return source;
}

int NodeFilter::_calculate_node_relevance_score(const ordered_json& node_def) const {
  if (!context_sensitive || source_node_type.empty()) return 0;
  // The source is looked up anew on each call; rank avoids that by calling score_with with one
  // shared source.
  return score_with(facts_of(node_def), score_source());
}

int NodeFilter::score_with(const DefinitionFacts& node_def, const ScoreSource& source) const {
  // Without a source node nothing is scored, not even the port's fit, so all definitions tie at 0.
  if (!context_sensitive || source_node_type.empty()) return 0;
  int score = 0;
  const std::string& type = *node_def.type;
  if (source.followups) {
    int position = 0;
    for (const auto& pattern : *source.followups) {
      // Entries that are not texts never match but keep their place.
      if (pattern.is_string() && type.starts_with(pattern.get_ref<const std::string&>())) {
        // Earlier entries weigh more: a match on the first adds 200, on the third 180. The test is
        // a plain prefix, so an entry "default.math" matches "default.math.add", and only the
        // first matching entry counts.
        score += 200 - 10 * position;
        break;
      }
      ++position;
    }
  }
  if (!source_port_type.empty()) score += compatibility_with(node_def, source);
  return score;
}

int NodeFilter::_calculate_port_compatibility_score(const ordered_json& node_def) const {
  // Unlike score_with, this does not test for context mode or a source node, so it can give points
  // where the relevance score is 0.
  return compatibility_with(facts_of(node_def), score_source());
}

int NodeFilter::compatibility_with(const DefinitionFacts& node_def, const ScoreSource& source) const {
  const ordered_json& parameters = *node_def.parameters;
  // Points are given per parameter, so a node without any gets 0 whatever types it accepts.
  if (parameters.empty()) return 0;
  const ordered_json& accepted = *node_def.authorized_types;
  const bool accepts_port_value = source.has_port && holds_text(accepted, source.port_value_type);
  // Accepting the port's own value type outranks accepting all, so the second search is needed
  // only when the first fails.
  const bool accepts_all = !accepts_port_value && holds_text(accepted, ALL);
  int score = 0;
  // Acceptance is a fact about the whole node and applies to each parameter whose type differs
  // from the source's. With three parameters, one of the same type, and the value type accepted,
  // the score is 75 + 50 + 50 = 175.
  for (const auto& port : parameters) {
    if (text_member(port, TYPE) == source_port_type)
      score += 75;
    else if (accepts_port_value)
      score += 50;
    else if (accepts_all)
      score += 25;
  }
  return score;
}

int NodeFilter::get_relevance_score(const ordered_json& node_def) const {
  return _calculate_node_relevance_score(node_def);
}

GroupedNodes NodeFilter::group_nodes_by_type(const NodeDefinitions& node_definitions) const {
  GroupedNodes groups;
  // The facts are a temporary, but the groups own their names and positions and need nothing of it
  // afterwards. Position i indexes the input list directly.
  for (auto& [category, positions] : group_positions(facts_of(node_definitions))) {
    NodeDefinitions defs;
    defs.reserve(positions.size());
    for (size_t i : positions) defs.push_back(node_definitions[i]);
    groups.emplace_back(std::move(category), std::move(defs));
  }
  return groups;
}

std::vector<std::string> NodeFilter::sort_types_by_relevance(const GroupedNodes& grouped_nodes) const {
  // Scores each definition again through the filter; organize_nodes_for_display passes in scores
  // it already has.
  return order_categories(grouped_nodes, context_sensitive,
                          [this](const ordered_json* def) { return get_relevance_score(*def); });
}

std::vector<DisplayRow> NodeGrouper::organize_nodes_for_display(const NodeDefinitions& node_definitions) const {
  std::vector<int> scores;
  if (node_filter.context_sensitive) {
    scores.reserve(node_definitions.size());
    // One score per definition, in input order, as the overload below expects.
    for (const ordered_json* def : node_definitions) scores.push_back(node_filter.get_relevance_score(*def));
  } else {
    scores.assign(node_definitions.size(), 0);
  }
  return organize_nodes_for_display(node_definitions, scores);
}

std::vector<DisplayRow> NodeGrouper::organize_nodes_for_display(const NodeDefinitions& node_definitions,
                                                                const std::vector<int>& scores) const {
  // The same categories as group_nodes_by_type, kept as input positions so
  // that each definition's score is found by position.
  const std::vector<DefinitionFacts> facts = facts_of(node_definitions);
  // Not const: outside context mode each group's positions are reordered in place below.
  GroupedPositions groups = group_positions(facts);
  std::unordered_map<std::string, std::vector<size_t>*> by_name;
  // The pointers stay valid because `groups` is neither resized nor moved after this.
  for (auto& [category, positions] : groups) by_name.emplace(category, &positions);
  const bool in_context = node_filter.context_sensitive;
  // A score list shorter than the definitions is tolerated: the entries beyond its end count as 0.
  auto score_of = [&](size_t i) { return in_context && i < scores.size() ? scores[i] : 0; };
  // Outside context mode every average is 0, so this is code-point order.
  const std::vector<std::string> order = order_categories(groups, in_context, score_of);
  const LocalizationManager& translations = LocalizationManager::get_instance();

  std::vector<DisplayRow> rows;
  rows.reserve(groups.size() + node_definitions.size());
  std::vector<DisplayRow> relevance;
  for (const std::string& category : order) {
    DisplayRow header;
    header.kind = DisplayRow::Kind::Header;
    const auto dot = category.find('.');
    // Only the first dotted part is dropped: "default.flow_control" gives the type "flow_control"
    // and the text "Flow Control", while a category without a dot is kept whole.
    header.type = dot == std::string::npos ? category : category.substr(dot + 1);
    header.text = category_title(header.type);
    rows.push_back(std::move(header));

    std::vector<size_t>& positions = *by_name.at(category);
    // In context mode the positions keep the input order, so a list from filter_nodes stays ranked
    // within each category.
    if (!in_context) {
      // The folded names are built once per definition and paired with their positions, then only
      // the sorted positions are written back.
      std::vector<std::pair<std::string, size_t>> keyed;
      keyed.reserve(positions.size());
      for (size_t i : positions) keyed.emplace_back(folded_key(*facts[i].name), i);
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t k = 0; k < positions.size(); ++k) positions[k] = keyed[k].second;
    }
    for (size_t i : positions) {
      const ordered_json* def = node_definitions[i];
      DisplayRow row;
      row.definition = def;
      row.relevance_score = score_of(i);
      const auto localised = translations.get_node_name(*facts[i].type);
      // The row shows the localised name when there is one, while the sort above goes by the
      // definition's own name.
      row.name = localised && !localised->empty() ? *localised : *facts[i].name;
      // The threshold is 80, so one parameter of the same type (75) is not enough. A score of 75 +
      // 25 = 100 gets the bullet, and the star starts at 101, as with a first follow-up match
      // (200).
      if (in_context && row.relevance_score >= RELEVANCE_THRESHOLD) {
        // A copy is marked, so a relevant node appears twice: here with its marker and in its own
        // category without. These rows follow the category order, not a single ranking by score.
        DisplayRow marked = row;
        marked.name = (row.relevance_score > 100 ? "\u2605 " : "\u2022 ") + row.name;
        relevance.push_back(std::move(marked));
      }
      rows.push_back(std::move(row));
    }
  }
  // When no node reaches the threshold the section is left out, header included.
  if (!in_context || relevance.empty()) return rows;
  std::vector<DisplayRow> result;
  result.reserve(1 + relevance.size() + rows.size());
  DisplayRow section;
  section.kind = DisplayRow::Kind::Header;
  section.text = "Relevance";
  section.type = "relevance";
  result.push_back(std::move(section));
  // The section goes before all categories; the rows are moved, so both source lists are spent
  // after this.
  for (auto& row : relevance) result.push_back(std::move(row));
  for (auto& row : rows) result.push_back(std::move(row));
  return result;
}

}  // namespace quorvel
