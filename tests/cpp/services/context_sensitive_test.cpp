// Palette logic: text filter, relevance scores from the follow-up table and
// port compatibility, ranking, categories and display rows.

#include "services/context_sensitive.h"

#include <gmock/gmock.h>

#include "core/node_logic.h"
#include "core/port_logic.h"
#include "foundation/localization_manager.h"
#include "test_support.h"

namespace quorvel {
namespace {

using json = nlohmann::ordered_json;

// Stands in for a port of the node model.
class Port : public PaletteSourcePort {
 public:
  // The two strings are what the tests vary: the name picks a per-port follow-up list, and the
  // type string is matched against a definition's accepted types.
  Port(std::string name, std::string type_str) : name_(std::move(name)), type_str_(std::move(type_str)) {}
  std::string name() const override { return name_; }
  std::string port_type() const override { return "outputs"; }
  std::string type_str() const override { return type_str_; }
  std::string data_structure_str() const override { return "single"; }
  // With no parent reported, the scores below rest on the port's own name and type string.
  std::optional<ParentNode> parent_node() const override { return std::nullopt; }

 private:
  std::string name_, type_str_;
};

// Builds a palette definition as an object. `authorized` left at null leaves the key
// "authorized_types" out altogether instead of storing a null, so both kinds of definition can be
// tested.
json node(const std::string& name, const std::string& type, json parameters = json::array(),
          json authorized = nullptr) {
  json def = {{"name", name}, {"type", type}, {"parameters", std::move(parameters)}};
  if (!authorized.is_null()) def["authorized_types"] = std::move(authorized);
  return def;
}

// Reads the names through the pointers in `defs`, so the JSON list they were taken from must still
// be alive. Each definition needs a "name" key, because the lookup on a const object does not add
// a missing one.
std::vector<std::string> names(const NodeDefinitions& defs) {
  std::vector<std::string> out;
  for (const json* def : defs) out.push_back((*def)["name"].get<std::string>());
  return out;
}

// Parses the follow-up text into a shared document. Malformed JSON throws here, which fails the
// test before any score is taken.
DataDocument table(const std::string& text) { return std::make_shared<json>(json::parse(text)); }

// A filter in context mode for source node "src.node" over `followups`.
NodeFilter context_filter(const std::string& followups, std::string port_type = {},
                          std::shared_ptr<PaletteSourcePort> port = {}) {
  NodeFilter filter(true, "src.node", std::move(port_type), std::move(port));
  // The table is keyed by source node type, so only an entry under "src.node" can give this filter
  // follow-up points. "{}" gives none, which leaves port compatibility as the one source of
  // points.
  filter.use_followups(table(followups));
  return filter;
}

// Follow-up list "p.0" ... "p.29".
std::string numbered_followups() {
  // The numbers overlap as prefixes on purpose: "p.1" also begins "p.10" to "p.19", and "p.2"
  // begins "p.20" to "p.29". Tests that need one clean pattern per position build their own list.
  json list = json::array();
  for (int i = 0; i < 30; ++i) list.push_back("p." + std::to_string(i));
  return json{{"src.node", list}}.dump();
}

TEST(NodeFilterText, EmptyTextKeepsEverythingInOrder) {
  const json list = json::array({node("b", "x.b"), node("A", "x.a"), node("c", "x.c")});
  NodeFilter filter;
  // The order b, A, c shows that a filter outside context mode does not sort: by folded name "A"
  // would come first.
  EXPECT_EQ(names(filter.filter_nodes(definitions_of(list))), (std::vector<std::string>{"b", "A", "c"}));
  EXPECT_EQ(filter.get_relevance_score(list[0]), 0);
  // The text filter itself, given no text, keeps a nameless definition too.
  const json unnamed = json::array({node("", "x.d"), node("e", "x.e")});
  EXPECT_EQ(filter._apply_text_filter(definitions_of(unnamed), "").size(), 2u);
}

// The text is looked for inside the name and inside the name translated for the current locale,
// both case folded. "PRI" finds "Print" directly, while "affich" finds the same node through its
// French name.
TEST(NodeFilterText, MatchesNameOrLocalisedNameCaseFolded) {
  LocalizationManager& translations = LocalizationManager::get_instance();
  // The locale belongs to a process-wide singleton, so the old one is kept and set again at the
  // end. Otherwise later tests would see French names. The checks between are EXPECTs, which do
  // not leave the test early.
  const std::string before = translations.get_locale();
  translations.set_locale("fr");  // default.debug.print is "Afficher"
  // The third definition has "aff" in its description and nowhere in its name, so a search for
  // "aff" that returned it would show that descriptions are read.
  const json list = json::array({node("Print", "default.debug.print"), node("Concatenate", "default.text.join"),
                                 {{"name", "Length"}, {"type", "default.array.length"}, {"description", "aff"}},
                                 node("\u00c9crire ligne", "default.text.write_line")});
  const NodeFilter filter;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"PRI", {"Print"}},
      {"cOnCat", {"Concatenate"}},
      {"affich", {"Print"}},   // localised name only
      {"debug", {}},           // type identifiers do not count
      {"aff", {"Print"}},      // nor descriptions
      {" print", {}},          // no trimming
      {"xyz", {}},
      {"PRINTS", {}},                        // longer than the name
      {"\u00e9CR", {"\u00c9crire ligne"}},  // beyond ASCII, folded as well
      {"\u00e9", {"\u00c9crire ligne"}},    // only that name holds it
  };
  // The text is added to the message because all cases share one check, and a failure would
  // otherwise not say which search went wrong.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(names(filter.filter_nodes(definitions_of(list), text)), expected) << text;
  translations.set_locale(before);
}

// A follow-up match is worth 200 less 10 for each position down the list, and the type matches a
// pattern by prefix. No match is worth 0.
TEST(NodeFilterScore, FollowUpPositionsAndPatterns) {
  const NodeFilter filter = context_filter(numbered_followups());
  // "p.10" is expected at 190 and not 100: "p.1" at position 1 already matches it, so its own
  // entry at position 10 is not reached.
  const std::vector<std::pair<std::string, int>> cases = {
      {"p.0", 200}, {"p.10", 200 - 10 * 1}, {"p.20", 200 - 10 * 2}, {"q.1", 0}, {"p.25", 200 - 10 * 2},
  };
  // "p.1" is a prefix of "p.10" and "p.2" of "p.20", "p.25": the earliest
  // matching pattern wins, whatever comes later.
  for (const auto& [type, score] : cases) EXPECT_EQ(filter.get_relevance_score(node("n", type)), score) << type;

  // One pattern per position, none a prefix of another.
  json separated = json::array();
  // The closing dot keeps the patterns apart. Without it "t1" would begin "t10" to "t19", and
  // those types would all score 190.
  for (int i = 0; i < 26; ++i) separated.push_back("t" + std::to_string(i) + ".");
  const NodeFilter positions = context_filter(json{{"src.node", separated}}.dump());
  // The score is not cut off at zero: position 20 gives 200 - 200 = 0, and position 25 gives 200 -
  // 250 = -50.
  const std::vector<std::pair<int, int>> by_position = {{0, 200}, {10, 100}, {20, 0}, {21, -10}, {25, -50}};
  for (const auto& [position, score] : by_position)
    EXPECT_EQ(positions.get_relevance_score(node("n", "t" + std::to_string(position) + ".node")), score)
        << position;
}

TEST(NodeFilterScore, FirstMatchEmptyPatternAndPackagePrefix) {
  // "y.ab" is matched by "y.a" at position 2, hence 200 - 20 = 180. Its exact entry at position 5
  // would give 150 and is neither preferred nor added.
  const NodeFilter filter =
      context_filter(R"({"src.node": ["q", "r", "y.a", "s", "t", "y.ab"], "other": []})");
  EXPECT_EQ(filter.get_relevance_score(node("n", "y.ab")), 180) << "only the first match counts";
  EXPECT_EQ(filter.get_relevance_score(node("n", "z.c")), 0);

  // An empty pattern is a prefix of every type. At position 0 it gives 200 to any node, even to a
  // definition without a "type" key.
  const NodeFilter any = context_filter(R"({"src.node": ["", "a"]})");
  EXPECT_EQ(any.get_relevance_score(node("n", "whatever.node")), 200);
  EXPECT_EQ(any.get_relevance_score({{"name", "no type"}}), 200);

  // A pattern ending in a dot stands for a whole package. It covers "default.math.add" at position
  // 1 (190) but not "default.mathx.add", since the dot has to match too.
  const NodeFilter package = context_filter(R"({"src.node": ["x", "default.math."]})");
  EXPECT_EQ(package.get_relevance_score(node("n", "default.math.add")), 190);
  EXPECT_EQ(package.get_relevance_score(node("n", "default.mathx.add")), 0);
}

TEST(NodeFilterScore, PerPortFollowUps) {
  // When the entry is an object, the list is chosen by the source port's name, and the key ""
  // holds the fallback list for other ports.
  const std::string per_port = R"({"src.node": {"out": ["a."], "": ["b."]}})";
  const std::string no_fallback = R"({"src.node": {"out": ["a."]}})";
  struct Case {
    std::string followups;
    std::shared_ptr<PaletteSourcePort> port;
    int score_a, score_b;
  };
  // A port's own list replaces the fallback and is not joined with it: for "out" the type "b.n"
  // scores 0 although the fallback names it. A port without an entry, or no port at all, takes the
  // fallback; if there is none either, nothing scores.
  const Case cases[] = {
      {per_port, std::make_shared<Port>("out", "int"), 200, 0},
      {per_port, std::make_shared<Port>("other", "int"), 0, 200},
      {per_port, nullptr, 0, 200},
      {no_fallback, std::make_shared<Port>("other", "int"), 0, 0},
  };
  for (const auto& c : cases) {
    // No source port type: port compatibility stays out of the sums.
    const NodeFilter filter = context_filter(c.followups, "", c.port);
    EXPECT_EQ(filter.get_relevance_score(node("n", "a.n", json::array({{{"type", "int"}}}))), c.score_a);
    EXPECT_EQ(filter.get_relevance_score(node("n", "b.n")), c.score_b);
  }
}

// Each parameter whose type equals the source port type adds 75. The definition's accepted list
// adds 50 once if it holds the port's type string or "all".
TEST(NodeFilterScore, PortCompatibility) {
  // The port's type string ("float") differs from the port type given to the filter ("int"), so a
  // case shows which of the two a rule compares.
  const auto port = std::make_shared<Port>("Result", "float");
  const json int_in = {{"type", "int"}};
  const json str_in = {{"type", "string"}};
  struct Case {
    const char* what;
    json def;
    int score;
  };
  // Worked sums: three int inputs give 3 * 75 = 225, and one int input with "float" accepted gives
  // 75 + 50 = 125. Two string inputs with "all" accepted give 50 and not 100, as that bonus is per
  // node. A node without parameters gets nothing, even when it accepts all.
  const Case cases[] = {
      {"three inputs of the port type", node("n", "q.n", json::array({int_in, int_in, int_in})), 225},
      {"accepted list names the port value", node("n", "q.n", json::array({str_in, int_in}), {"float"}), 75 + 50},
      {"accepted list holds all", node("n", "q.n", json::array({str_in, str_in}), {"all"}), 50},
      {"neither", node("n", "q.n", json::array({str_in}), {"bool"}), 0},
      {"no parameters", {{"name", "n"}, {"type", "q.n"}, {"authorized_types", {"all"}}}, 0},
      {"port types in the accepted list do not count",
       node("n", "q.n", json::array({{{"type", "string"}, {"authorized_types", {"all"}}}})), 0},
  };
  const NodeFilter filter = context_filter("{}", "int", port);
  for (const auto& c : cases) EXPECT_EQ(filter.get_relevance_score(c.def), c.score) << c.what;

  const NodeFilter without_port_type = context_filter("{}", "", port);
  // With an empty source port type the three int inputs have nothing to equal, so the 225 of this
  // case falls to 0.
  EXPECT_EQ(without_port_type.get_relevance_score(cases[0].def), 0);
  NodeFilter no_source_node = context_filter("{}", "int", port);
  no_source_node.source_node_type.clear();
  EXPECT_EQ(no_source_node.get_relevance_score(cases[0].def), 0) << "no source node: nothing is computed";
  NodeFilter outside = context_filter(numbered_followups(), "int", port);
  outside.context_sensitive = false;
  // In context mode this node would earn points both for follow-up position 0 and for its int
  // input. Outside it the score is 0 without looking at either.
  EXPECT_EQ(outside.get_relevance_score(node("n", "p.0", json::array({int_in}))), 0);
}

// Ranking goes by score, highest first, then by case-folded name, then by input order. "Alpha" and
// "alpha" fold to the same text and both score 0, so they keep the order in which they were
// listed.
TEST(NodeFilterRanking, ScoreThenFoldedNameThenInputOrder) {
  const json list = json::array({node("beta", "z.1"), node("Alpha", "z.2"), node("gamma", "p.0"),
                                 node("alpha", "z.3"), node("late", "p.25"), node("Delta", "p.5")});
  const NodeFilter filter = context_filter(numbered_followups());
  // p.25 matches p.2 first (180), below p.0 (200) and above p.5 (150).
  EXPECT_EQ(names(filter.filter_nodes(definitions_of(list))),
            (std::vector<std::string>{"gamma", "late", "Delta", "Alpha", "alpha", "beta"}));

  // Context mode without a source node scores everything 0, so the ranking falls through to the
  // folded names.
  NodeFilter no_source = filter;
  no_source.source_node_type.clear();
  EXPECT_EQ(names(no_source.filter_nodes(definitions_of(list))),
            (std::vector<std::string>{"Alpha", "alpha", "beta", "Delta", "gamma", "late"}));

  NodeFilter outside = filter;
  outside.context_sensitive = false;
  // Outside context mode the matches stay in input order, so "late" comes before "Delta". "beta"
  // and "gamma" drop out because they hold no "l".
  EXPECT_EQ(names(outside.filter_nodes(definitions_of(list), "l")),
            (std::vector<std::string>{"Alpha", "alpha", "late", "Delta"}));

  // The list has 26 patterns with "z." last, at position 25. A node matched there scores -50 and
  // so ranks below a node that no pattern matches, which has 0.
  const NodeFilter negative = context_filter(R"({"src.node": ["a","b","c","d","e","f","g","h","i","j","k","l",
      "m","n","o","p","q","r","s","t","u","v","w","x","y","z."]})");
  const json tail = json::array({node("z last", "z.n"), node("plain", "0.n")});
  EXPECT_EQ(negative.get_relevance_score(tail[0]), -50);
  EXPECT_EQ(names(negative.filter_nodes(definitions_of(tail))), (std::vector<std::string>{"plain", "z last"}));
}

// A category is the type without its last dotted part: "a.b.c.d" belongs to "a.b.c". A type
// without a dot, or a missing type, goes to "uncategorized".
TEST(NodeFilterGroups, CategoriesAndTheirOrder) {
  const json list = json::array({node("a", "plugins.dds.x"), node("b", "nodot"), node("c", "default.math.add"),
                                 node("d", "custom.mine.y"), node("e", "a.b.c.d"), node("f", "default.math.sub"),
                                 {{"name", "g"}}});
  const NodeFilter filter;
  // Groups come out in the order their first node was met, and nodes keep the input order within a
  // group. Ordering the categories is a separate step, checked further down.
  const GroupedNodes groups = filter.group_nodes_by_type(definitions_of(list));
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  for (const auto& [category, defs] : groups) seen.emplace_back(category, names(defs));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                      {"plugins.dds", {"a"}},
                      {"uncategorized", {"b", "g"}},
                      {"default.math", {"c", "f"}},
                      {"custom.mine", {"d"}},
                      {"a.b.c", {"e"}}}));
  // Without context each average is 0, so the category names alone decide the order.
  EXPECT_EQ(filter.sort_types_by_relevance(groups),
            (std::vector<std::string>{"a.b.c", "custom.mine", "default.math", "plugins.dds", "uncategorized"}));

  const json tie = json::array({node("a", "b.one.p"), node("b", "a.two.p")});
  const NodeFilter tied = context_filter(R"({"src.node": ["b.one.", "a.two."]})");
  // 200 against 190: the higher average leads even against code-point order.
  EXPECT_EQ(tied.sort_types_by_relevance(tied.group_nodes_by_type(definitions_of(tie))),
            (std::vector<std::string>{"b.one", "a.two"}));
  // The empty pattern gives both nodes 200. The averages are equal, and the names put "a.two"
  // first although "b.one" was met first.
  const NodeFilter equal = context_filter(R"({"src.node": [""]})");
  EXPECT_EQ(equal.sort_types_by_relevance(equal.group_nodes_by_type(definitions_of(tie))),
            (std::vector<std::string>{"a.two", "b.one"}));
}

// Rows as compact text: "[Text|type]" for headers, "name=score" for nodes.
std::vector<std::string> row_texts(const std::vector<DisplayRow>& rows) {
  // A marker or a translated name is part of the row's `name`, so the compact text shows both.
  std::vector<std::string> out;
  for (const auto& row : rows)
    out.push_back(row.kind == DisplayRow::Kind::Header ? "[" + row.text + "|" + row.type + "]"
                                                       : row.name + "=" + std::to_string(row.relevance_score));
  return out;
}

// Header text and type drop the leading "custom", "default" or "plugins". The categories are still
// kept apart by their full names, which is why "[Math|math]" appears twice. Nodes are sorted by
// folded name here, although the filter handed them over in input order.
TEST(NodeGrouperRows, OutsideContextMode) {
  const json list = json::array({node("zeta", "plugins.math.z"), node("Beta", "default.math.b"),
                                 node("alpha", "default.math.a"), node("ALPHA", "default.math.c"),
                                 node("solo", "loose"), node("mon", "plugins.dds.monitor.m"),
                                 node("mine", "custom.tools.t")});
  const NodeFilter filter;
  const NodeGrouper grouper(filter);
  const auto rows = grouper.organize_nodes_for_display(filter.filter_nodes(definitions_of(list)));
  EXPECT_EQ(row_texts(rows), (std::vector<std::string>{
                                 "[Tools|tools]", "mine=0",
                                 "[Math|math]", "alpha=0", "ALPHA=0", "Beta=0",
                                 "[DDS Monitor|dds.monitor]", "mon=0",
                                 "[Math|math]", "zeta=0",
                                 "[Uncategorized|uncategorized]", "solo=0"}));
  EXPECT_TRUE(grouper.organize_nodes_for_display({}).empty());
}

// Nodes scoring 80 or more are shown twice: first in a relevance section, then in their own
// category. The section follows the category order, so "Star low" with 190 stands after "Eighty"
// with 80.
TEST(NodeGrouperRows, RelevanceSectionMarkersAndOrder) {
  // Positions: 12 -> 80, 10 -> 100, 9 -> 110, 1 -> 190; "low." types fill a
  // category whose average the 190 node cannot lift above "high".
  json followups = json::array();
  // The filler entries match none of the node types below; they only push the four real patterns
  // to the positions their scores need.
  for (int i = 0; i < 14; ++i) followups.push_back("unused" + std::to_string(i));
  followups[1] = "low.star";
  followups[9] = "high.star";
  followups[10] = "high.hundred";
  followups[12] = "high.eighty";
  const json list = json::array({node("Star low", "low.star"), node("Dull", "low.dull1"), node("Dull2", "low.dull2"),
                                 node("Dull3", "low.dull3"), node("Hundred", "high.hundred"),
                                 node("Eighty", "high.eighty"), node("Star high", "high.star"),
                                 node("Seventy-five", "mid.x", json::array({{{"type", "int"}}}))});
  // The source port type "int" gives "Seventy-five" its 75 points through its one input. That is
  // just short of the relevance section.
  const NodeFilter filter = context_filter(json{{"src.node", followups}}.dump(), "int");
  const NodeGrouper grouper(filter);
  const auto rows = grouper.organize_nodes_for_display(filter.filter_nodes(definitions_of(list)));
  // high averages (110 + 100 + 80) / 3, low 190 / 4, mid 75.
  EXPECT_EQ(row_texts(rows), (std::vector<std::string>{
                                 "[Relevance|relevance]", "\u2605 Star high=110", "\u2022 Hundred=100",
                                 "\u2022 Eighty=80", "\u2605 Star low=190",
                                 "[High|high]", "Star high=110", "Hundred=100", "Eighty=80",
                                 "[Mid|mid]", "Seventy-five=75",
                                 "[Low|low]", "Star low=190", "Dull=0", "Dull2=0", "Dull3=0"}));
  // Row 1 is "Star high" in the relevance section and row 6 the same node under its category
  // header.
  EXPECT_EQ(rows[1].definition, rows[6].definition) << "both rows carry the input definition";
  // The palette hands the filter's scores on; the rows are the same.
  std::vector<int> scores;
  // The scores are written in step with the ranked definitions, one per entry. The size check
  // comes first because the loop below indexes both by the same number.
  const NodeDefinitions ranked = filter.filter_nodes(definitions_of(list), "", &scores);
  ASSERT_EQ(scores.size(), ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) EXPECT_EQ(scores[i], filter.get_relevance_score(*ranked[i]));
  EXPECT_EQ(row_texts(grouper.organize_nodes_for_display(ranked, scores)), row_texts(rows));
  // Rows point into the caller's list and hold no copy, so the list has to outlive them.
  EXPECT_EQ(rows[1].definition, &list[6]);

  // Nothing reaches 80: no section, categories and nodes as ranked.
  const json none_relevant = json::array({node("b", "z.b"), node("a", "y.a"), node("c", "y.c")});
  EXPECT_EQ(row_texts(grouper.organize_nodes_for_display(filter.filter_nodes(definitions_of(none_relevant)))),
            (std::vector<std::string>{"[Y|y]", "a=0", "c=0", "[Z|z]", "b=0"}));
}

// Sorted by what is shown, "Afficher" would lead. It stands second because the sort compares
// "Log", "Print" and "Zed". The last one has no translation and shows its definition name.
TEST(NodeGrouperRows, TranslatedNamesShownButNotSortedBy) {
  LocalizationManager& translations = LocalizationManager::get_instance();
  const std::string before = translations.get_locale();
  translations.set_locale("fr");
  // "Print" shows as "Afficher" and "Log" as "Journal"; the order stays by
  // definition name.
  const json list = json::array({node("Print", "default.debug.print"), node("Log", "default.debug.log"),
                                 node("Zed", "default.debug.nothing")});
  const NodeFilter filter;
  const NodeGrouper grouper(filter);
  EXPECT_EQ(row_texts(grouper.organize_nodes_for_display(definitions_of(list))),
            (std::vector<std::string>{"[Debug|debug]", "Journal=0", "Afficher=0", "Zed=0"}));
  translations.set_locale(before);
}

TEST(PortLogicSource, ReadsTheModelPort) {
  // Declared first and therefore released last, so the node and the port sources below are also
  // destroyed while the interpreter lock is held.
  pybind11::gil_scoped_acquire gil;
  const json def = {{"id", "set"}, {"name", "SET"}, {"type", "default.mandatory.set"}, {"main_input", true},
                    {"main_output", true}, {"fields", json::array()},
                    {"parameters", json::array({{{"name", "speed"}, {"type", "float"},
                                                 {"authorized_types", {"float"}}, {"data_structure", "array"}}})},
                    {"outputs", json::array({{{"name", ""}, {"type", "float"}, {"authorized_types", {"float"}},
                                              {"data_structure", "array"}}})}};
  const auto node = NodeLogic::create(3, def);
  const PortLogicSource value_in(node->ports().parameters.at(0));
  EXPECT_EQ(value_in.name(), "speed");
  EXPECT_EQ(value_in.port_type(), "parameters");
  EXPECT_EQ(value_in.type_str(), "float");
  EXPECT_EQ(value_in.data_structure_str(), "array");
  // The output has an empty name in the definition, yet its kind and its parent are still found
  // from the model port.
  const PortLogicSource out(node->ports().outputs.at(0));
  EXPECT_EQ(out.port_type(), "outputs");
  const auto parent = out.parent_node();
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->node_type, "default.mandatory.set");
  EXPECT_EQ(parent->name, "SET");
  // Only inputs are listed here; the output of the same node does not appear among the parameter
  // names.
  EXPECT_EQ(parent->parameter_names, std::vector<std::string>{"speed"});
  // The definition lists no entry port. It asks for a main input, and the model holds a port for
  // it.
  EXPECT_EQ(PortLogicSource(node->ports().entry.at(0)).port_type(), "entry");
  // A source made from no port is allowed and reports no parent.
  EXPECT_FALSE(PortLogicSource(nullptr).parent_node().has_value());
}

}  // namespace
}  // namespace quorvel
