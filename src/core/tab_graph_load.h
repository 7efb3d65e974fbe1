#pragma once
// What one load of a tab's records knows while it runs: the later steps of
// the load (the wires, restored once every tab's nodes exist, and the
// naming of records a save writes otherwise) look up what the node records
// came to. Made when a load of the tab begins, handed to the steps that
// need it, gone once its last step is over; nothing of it outlives the load
// (what the save needs of a loaded node stays on the node).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph_records.h"
#include "foundation/node_id.h"

namespace quorvel {

class NodeLogic;

class TabGraphLoad {
 public:
  // The wire records waiting for every tab's nodes (null: none), or, where
  // the caller's own records stay as they are until the restore (a project
  // load's document), those records, uncopied.
  nlohmann::ordered_json pending_connections;
  const nlohmann::ordered_json* borrowed_connections = nullptr;
  // The stored ids of the node records that could not be loaded: their
  // wires stay in the file with them.
  std::unordered_set<std::int64_t> unreadable_node_ids;
  // Stored ids the model cannot keep, and the ids their nodes were given:
  // the tab's wires that name the stored one follow the node.
  std::unordered_map<std::int64_t, NodeId> renumbered_ids;
  // Stored ids that more than one node record of the tab held (the first
  // kept it).
  std::unordered_set<std::int64_t> shared_ids;
  // Of a loaded node whose package lays its ports out otherwise than its
  // record did: the record's port id -> the id of the port of that place now
  // (-1: no port has it; -2 - k: it is the node's k-th kept entry). Only ids
  // that moved are held.
  std::unordered_map<const NodeLogic*, std::unordered_map<int, int>> port_remaps;
  // Of the node records a node was built from, taken out of the records the
  // caller handed over (load_nodes_from_own_json): their texts one after
  // another in a few large blocks (which go together, leaving no gaps
  // between the nodes built meanwhile), and where each record's stands, by
  // its place in the list (size 0: the record stayed there).
  struct HeldText {
    std::uint32_t block = 0, offset = 0, size = 0;
  };
  std::vector<std::string> text_blocks;
  std::vector<HeldText> node_record_texts;
  // The records taken, freed on the document thread a batch at a time
  // (document_thread.h), with `hand_back` each batch's pages handed back.
  std::vector<nlohmann::ordered_json> taken_records;
  bool hand_back = true;

  // The node a wire record names by its stored id, through renumbered_ids.
  NodeId node_id_now(std::int64_t stored) const {
    auto it = renumbered_ids.find(stored);
    return it != renumbered_ids.end() ? it->second : static_cast<NodeId>(stored);
  }
  // The port id a record of the tab names (`stored`, as the file has it) in
  // the records a save writes, for a wire record kept as it was.
  int written_port_id(const NodeLogic& node, int stored) const;
  // Notes the ports of `node` whose ids its record gave another place
  // (`stored`: the record's ports as the file laid them out).
  void note_moved_ports(const NodeLogic& node, const std::vector<PortPlace>& stored);
  // Where `record` (the node record at `place` of the caller's list) reads
  // back the same from its text, the text is held and the record freed
  // (null in its place).
  void take_node_record(size_t place, nlohmann::ordered_json& record);
  // The records taken and not yet handed over go to be freed, with
  // `pages_back` their pages handed back.
  void free_taken_records(bool pages_back);
  // The node record at `place` as the file has it, `stored` being what the
  // list holds there now.
  nlohmann::ordered_json node_record_as_stored(size_t place, const nlohmann::ordered_json& stored) const;
};

}  // namespace quorvel
