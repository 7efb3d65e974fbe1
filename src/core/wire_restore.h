#pragma once
// The wires' restore of one tab's load, once every tab's nodes exist, as the
// steps a reader follows: each record is read and its two ports found
// (find_ends), the record that holds a port taking one wire is chosen
// (choose_holders), the wires are made in the order of their records (join),
// and what the tab's other wires took back (name_taken_back) or left
// otherwise than the file has it (name_retyped_inputs) is named. It changes
// the tab only by joining its ports; the records it kept and what it named
// come back in an Outcome, in the order of the records, for the tab to keep.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph_records.h"
#include "core/load_entry.h"
#include "core/node_logic.h"
#include "foundation/node_id.h"
#include "foundation/shared_text.h"

namespace quorvel {

class Connection;
class PortLogic;
class TabGraphLoad;

class WireRestore {
 public:
  using NodePtr = std::shared_ptr<NodeLogic>;
  using Numbered = std::vector<std::pair<size_t, nlohmann::ordered_json>>;
  struct Outcome {
    // The records kept in the file as they were, by their place (from 0).
    Numbered kept;
    // The broken-connection records, by record number (from 1), in order.
    Numbered broken;
    // The report's entries, by record number, in order.
    std::vector<std::pair<size_t, LoadEntry>> lines;
    // Each wire made, and the number of its record.
    std::unordered_map<const Connection*, size_t> made_from;
  };

  // `nodes`: the tab's nodes in item order (of nodes that share an id the
  // first takes its wires); `tab_name` as the report shows it. The nodes at
  // the ends of the wires made are laid out once `relayouts` is released.
  WireRestore(const TabGraphLoad& load, const std::vector<NodePtr>& nodes, std::string tab_name,
              NodeRelayoutHold& relayouts);
  // The GIL held. Each record of `records` comes to a wire, or is kept.
  Outcome run(const nlohmann::ordered_json& records);

 private:
  // A record whose two ports are found and fit, waiting for its turn.
  struct Joinable {
    size_t number;
    const nlohmann::ordered_json* stored;
    WireRecord wire;
    NodePtr start_node, end_node;
    std::shared_ptr<PortLogic> start_port, end_port;
    // Its input as the file has it, taken before any wire is made.
    SharedText end_type, end_structure;
    // The wire made from it, while it counts as joined.
    std::weak_ptr<Connection> made;
    bool joined = false;
  };

  // ---- the steps ----
  void read_record(size_t number, const nlohmann::ordered_json& stored);
  void find_ends(size_t number, const nlohmann::ordered_json& stored, WireRecord wire);
  void keep_with_missing_node(size_t number, const nlohmann::ordered_json& stored, const WireRecord& wire,
                              const NodePtr& start_node, const NodePtr& end_node);
  void choose_holders();
  void note_inputs_as_stored();
  void join_all();
  void join(Joinable& record);
  void name_lacked_members(const Joinable& record);
  void name_taken_back();
  void name_retyped_inputs();

  // ---- what the steps share ----
  NodePtr lookup(std::int64_t stored) const;
  std::optional<RegisteredItem> port_named(const NodePtr& node, int stored, std::optional<int>* moved) const;
  bool held_by_another(const Joinable& record, const PortLogic& port) const;
  void name(size_t number, LoadEntryKind kind, std::string what);
  void name(size_t number, LoadEntryKind kind, LoadPlace where, std::string what);
  // A wire record's end at `node` whose port the file numbers `stored` and
  // the save `written`.
  void name_port_numbered_otherwise(size_t number, LoadEntryKind kind, const NodeLogic& node, int stored,
                                    int written, std::string what);
  void print_skipped(size_t number, const char* why);
  void keep_as_written(size_t number, const nlohmann::ordered_json& stored, const WireRecord* wire);
  void keep_broken(size_t number, const nlohmann::ordered_json& stored, const WireRecord& wire,
                   const std::string& why);
  void keep_failed(size_t number, const nlohmann::ordered_json& stored, const WireRecord* wire, const char* why);

  const TabGraphLoad& load_;
  std::unordered_map<NodeId, NodePtr> index_;
  std::string tab_name_;
  NodeRelayoutHold& relayouts_;
  std::vector<Joinable> joinable_;
  std::unordered_map<const PortLogic*, const Joinable*> holder_;
  size_t printed_ = 0;
  Outcome outcome_;
};

}  // namespace quorvel
