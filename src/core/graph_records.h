#pragma once
// The plain records a tab is saved as and rebuilt from, and the rules that
// turn a stored node record back into a definition: catalogue look-up with
// type-id migration between package roots, merge of stored values into the
// current package definition, the missing-package and outdated-version marks.
// Nothing here needs a node object; TabGraph applies these rules.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/node_id.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* MISSING_PACKAGE_MARK = "_missing_package_error";
// The outdated-version mark: the sentence a node shows, and the two
// versions it stands for (what the node holds of the mark).
inline constexpr const char* OUTDATED_VERSION_MARK = "_outdated_version_warning";
inline constexpr const char* OUTDATED_STORED_VERSION = "_outdated_stored_version";
inline constexpr const char* OUTDATED_FRESH_VERSION = "_outdated_fresh_version";

// True for the type of a GET or SET node (node_role.h).
bool is_variable_node_type(const std::string& type);
// The "type" of a node definition or record; empty when absent or not a text.
std::string record_type_of(const ordered_json& definition);
// The variable a variable-node definition stands for: the name of its first
// parameter, else of its first output; nullopt when absent or not a text.
std::optional<std::string> variable_name_of(const ordered_json& definition);

// A node-level member its package gives the node and a save never writes:
// node_visuals, description, tooltip.
bool written_by_package_only(const std::string& key);

// The marks a load gives a node (missing package, outdated version): the
// program's own, never written into a record.
bool is_load_mark(const std::string& key);

// The node record of a definition: a deep copy without the load marks and
// the members written_by_package_only names (node level only; a definition
// built without its package keeps those, being the record as it was), an
// outdated node at the version it was stored with, with position {x, y} as
// floats and id_in_grid set in place (keys it lacks go at the end in that
// order).
// A "position" object the definition holds gives the members beyond x and
// y a loaded record's position had.
ordered_json make_node_record(const ordered_json& definition, double x, double y, std::optional<NodeId> id_in_grid);

// The built-in templates (GET, SET, BEGIN: entries 0, 1 and 2 of the
// mandatory nodes document) carry the theme's visuals for their kind under
// "node_visuals"; gives them to a template that lacks them (a document the
// store read afresh has none).
void give_templates_their_visuals();
// A Begin, GET or SET definition that comes from elsewhere (the catalogue,
// when a project is opened) takes its template's visuals: saved records
// carry none, so without this a reopened node lost its theme outline.
void take_template_visuals(ordered_json& definition);

// "an object", "a text", "the number 1e999, which is out of range", ...:
// what a value is, for the lines that name a member of the wrong kind.
std::string json_kind_text(const ordered_json& value);
// What a member of the wrong kind is, against what it should be (`wanted`,
// "an integer", "a number", ...): "a text, not an integer"; a number out of
// range or an integer beyond 64 bits says so ("the integer 1000...0, which
// is out of range"), never that an integer is not one.
std::string wrong_kind_text(const ordered_json& value, const std::string& wanted);

// What a port, field or input entry is matched by between a record and a
// definition: its "name" as JSON text ("null" when it has none), as Python
// compares dict values.
std::string entry_name_key(const ordered_json& entry);

// What a load must know of a record's inputs, fields and outputs beyond the
// definition it makes of them.
struct StoredInputs {
  // Entries no port or field of the node holds: one the node type lacks (a
  // non-object, one without a name, one another version of its package
  // had), or a second entry of a name an earlier entry of the list holds
  // (the first is loaded). Their list ("parameters", "fields" or
  // "outputs"), their position in the stored list and their record, to be
  // written back where they stood; they keep their places in the port
  // numbering the record's wires use.
  struct Kept {
    std::string list;
    size_t position = 0;
    ordered_json record;
    bool second_of_its_name = false;
  };
  std::vector<Kept> lacking;
  // Inputs and outputs the node type has that the record lacks, which the
  // node takes from its type: ("parameters" or "outputs", name as JSON).
  std::vector<std::pair<std::string, std::string>> from_type;
  // Inputs whose two stored copies of the value were missing, unreadable or
  // in disagreement: `problem` says what the input holds; `stored` holds
  // the copies to write back as the file had them while the input keeps
  // what the load gave it (empty: the definition's copies stand).
  struct Copies {
    size_t position;    // in the merged parameters list
    std::string name;   // the stored "name", as JSON text
    ordered_json stored;
    std::string problem;
  };
  std::vector<Copies> copies;
};

// Of a node built without its package: the record the file had, and the
// node's definition as the load left it (NodeLogic::record_as_loaded).
struct RecordAsLoaded {
  ordered_json record;
  ordered_json definition;
};

// Where a record's ports and fields stand in its numbering (ids from 1 on):
// the main entry, the main exit unless it is deferred, every entry of
// parameters, fields and outputs in their order (an entry no port holds
// included), then a deferred main exit. Each place is its list ("main" for
// the main ports) and its name as JSON ("entry"/"exit" for the main ports).
struct PortPlace {
  std::string list;
  std::string name;
  bool operator==(const PortPlace&) const = default;
};
std::vector<PortPlace> record_port_places(const ordered_json& record);

// Whether a value is what an input or variable of `type` and `structure`
// holds as a file writes it: a single value of the type's kind (an int an
// integer, a float any number, a bool a truth value, a text a text), a list
// of them, or an object of them; a type of no one kind takes anything.
bool value_fits(const ordered_json& value, const std::string& type, const std::string& structure);

// Of an input's two stored copies of its value (`stored`'s "default" and
// the "editable_default" its editor starts from), judged against the type
// and data structure of `entry`, its definition entry with the stored
// values merged in: a missing or unreadable copy never replaces the other,
// where both are readable and differ the editable_default holds, and a
// copy that cannot be used is kept as the file had it. `entry` takes the
// copies the input starts from; `inputs` hears what the input holds that
// the file does not say (the input at `position` of the merged list).
// `blank`, when given, is a value the input's definition starts from that
// counts as readable whatever the type (a variable node's "").
void judge_input_copies(ordered_json& entry, const ordered_json& stored, size_t position, StoredInputs* inputs,
                        const ordered_json* blank = nullptr);

// What a variable node's record holds that its template does not make
// (members this version does not know, of the record and of its first
// input and output entries) goes into the node's definition, where the
// template has none of that name: a save writes it back.
void carry_unknown_record_members(ordered_json& definition, const ordered_json& record);

// Stored values merged into a fresh definition (neither is changed): the
// parameters, outputs and fields rules and port_groups replacement. Of an
// input's two stored copies (default, editable_default) a missing or
// unreadable one never replaces the other, and where both are readable and
// differ the editable_default holds; `inputs`, when given, hears what the
// merge could not take in.
ordered_json merge_node_data(const ordered_json& fresh_def, const ordered_json& saved_data,
                             StoredInputs* inputs = nullptr);

// The first catalogue definition of `type` (in `catalogue`), trying the
// other package root ("default." <-> "plugins.") or, for an id without a
// root, "default." then "plugins."; prints the [NodeLoad] lines. Null when
// none.
//
// `index`, when given, must have been built from this catalogue: it finds the
// first definition of a type without scanning the list (a load of many nodes
// would scan it once per node).
class CatalogueIndex {
 public:
  explicit CatalogueIndex(const ordered_json& catalogue);
  // The position in catalogue["nodes"] of the first definition of `type`.
  std::optional<size_t> first_of(const std::string& type) const;

 private:
  std::unordered_map<std::string, size_t> first_;
};
// `quiet`: no [NodeLoad] lines (a look that only asks whether there is one).
const ordered_json* find_fresh_definition(const ordered_json& catalogue, const std::string& type,
                                         const CatalogueIndex* index = nullptr, bool quiet = false);

// Within one such scope (a project load) the node catalogue is built again
// at most once: when a record's type is not in it while the folder of the
// package it names is there. Another process may have put the package back
// since the catalogue was built, and tells this one nothing. Scopes nest;
// outside any, the catalogue is never built again here.
class CatalogueRefreshScope {
 public:
  CatalogueRefreshScope();
  ~CatalogueRefreshScope();
  CatalogueRefreshScope(const CatalogueRefreshScope&) = delete;
  CatalogueRefreshScope& operator=(const CatalogueRefreshScope&) = delete;
};
// Builds the catalogue again when `catalogue` (the one at hand, null for
// none) has no definition of `type`, the package folder of `type` is there,
// and the current scope has not built it yet; true when it did (the data
// store then hands out the new one).
bool refresh_catalogue_for(const ordered_json* catalogue, const std::string& type, const CatalogueIndex* index);
// A stored node record (not a variable node) turned into the definition to
// build, as a project load does: the current package definition of its type
// (find_fresh_definition) with the stored values merged in, marked outdated
// when the package is newer than the stored version; without a package
// definition, the record itself marked as missing its package. Prints the
// loader's lines. `fresh_out`, when given, receives the package definition
// found (nullopt: none). Needs the GIL when the interpreter is running.
ordered_json definition_from_record(const ordered_json& catalogue, ordered_json record,
                                    std::optional<ordered_json>* fresh_out = nullptr,
                                    const CatalogueIndex* index = nullptr, StoredInputs* inputs = nullptr);
// The package named by a type id: the second part after "default"/"plugins",
// else the first; "unknown" for a single part.
std::string package_name_of(const std::string& type);
// "Missing package definition: <package>".
std::string missing_package_text(const std::string& type);
// "Outdated node (v<old>). Current package is v<new>. Please verify
// connections and parameters."
std::string outdated_version_text(const std::string& stored, const std::string& current);

// Whether `current` orders after `stored` under PEP 440 (Python's packaging
// library; without it the numeric parts of parse_v). Throws
// std::invalid_argument for a version text PEP 440 rejects. Needs the GIL
// when the interpreter is running.
bool is_newer_version(const std::string& current, const std::string& stored);
// The all-digit parts of a dotted version, as integers ("1.2b3.7" -> 1, 7).
std::vector<long long> parse_v(const std::string& version);

// A comment record read whole: id_in_grid (an id the model keeps), title and
// color (texts), rect with finite x, y, width and height; members it does
// not know are carried as they are.
struct CommentRecord {
  std::optional<NodeId> id_in_grid;
  std::string title;
  std::string color;
  ordered_json rect;
  ordered_json other_members;  // null: none
};
// std::invalid_argument naming what is missing or of the wrong kind: such a
// record is kept as it is, never filled in with defaults.
CommentRecord read_comment_record(const ordered_json& record);
// The same without an exception: nullopt, and `why` says what it lacks.
std::optional<CommentRecord> try_read_comment_record(const ordered_json& record, std::string& why);

// A wire record read strictly: start/end {node_id, port_id} and bend points.
// std::invalid_argument for a missing key, an end that is null or empty, or
// a value of the wrong kind. A record without `type` or without
// `intermediate_points` is read all the same (what the wire takes then is
// its start port's type, no bend point), and says so.
struct WireRecord {
  std::string type;
  std::int64_t start_node = 0, end_node = 0;  // as stored
  int start_port = 0, end_port = 0;
  std::vector<std::pair<double, double>> points;
  bool lacks_type = false;
  bool lacks_points = false;
};
WireRecord read_wire_record(const ordered_json& record);
// What a wire record holds beyond what a wire is made of, to be written
// back with the wire: members other than type, start_port, end_port and
// intermediate_points, those of its ends other than node_id and port_id,
// those of its bend points other than x and y (by the point's place), and
// bend points no wire can pass through (not finite), by their place. Null
// when there is none.
ordered_json wire_record_extras(const ordered_json& record);
// A wire's record with those put back where they stood.
void put_back_wire_extras(ordered_json& record, const ordered_json& extras);

// Two graph records are the same graph: equal JSON, numbers compared by value
// (1 equals 1.0). On a difference `where` names the first differing path.
bool records_equal(const ordered_json& a, const ordered_json& b, std::string* where = nullptr);
// The same to the last bit: each value of the same kind (an integer is not a
// float), floats by their bits, members in the same order; what a save
// writes of both is then the same text.
bool same_json(const ordered_json& a, const ordered_json& b);
// same_json, but a whole number is the same signed or unsigned (the writer
// writes both as the same digits, which a load reads back unsigned): what a
// node writes back from its values against what a load read from the file.
bool same_json_written(const ordered_json& a, const ordered_json& b);
// records_equal with the members of objects in any order: what a record holds,
// not how it lays it out.
bool values_equal(const ordered_json& a, const ordered_json& b, std::string* where = nullptr);

// A record as one line of text that the project's reader (keep_raw, as a
// project load reads) reads back as the same document (same_json): a few
// times smaller than the parsed record, for a load that holds records it
// is done with but one. nullopt where the text would read back otherwise:
// a zero integer the file wrote as -0 (read back unsigned), a raw number.
std::optional<std::string> text_read_back_same(const ordered_json& record);
// What parse_ordered_json makes of such a text.
ordered_json read_back(std::string_view text);

}  // namespace quorvel
