#pragma once
// What one load of a tab's records knows while it runs: the later steps of
// the load (the wires, restored once every tab's nodes exist, and the
// naming of records a save writes otherwise) look up what the node records
// came to. Made when a load of the tab begins, handed to the steps that
// need it, gone once its last step is over; nothing of it outlives the load
// (what the save needs of a loaded node stays on the node).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph_records.h"
#include "foundation/node_id.h"

namespace quorvel {

class NodeLogic;

class TabGraphLoad {
 public:
  // ---- the node records --------------------------------------------------
  // A load of `count` node records begins; with `own` the caller's records
  // are handed over (take_node_record), freed with `hand_back` their pages
  // handed back.
  void begin_node_records(size_t count, bool own, bool hand_back);
  // A stored id that more than one node record of the tab held (the first
  // kept it).
  void note_shared_id(std::int64_t stored) { shared_ids_.insert(stored); }
  bool is_shared_id(std::int64_t stored) const { return shared_ids_.count(stored) > 0; }
  // A stored id the model cannot keep, and the id its node was given: the
  // tab's wires that name the stored one follow the node.
  void note_renumbered(std::int64_t stored, NodeId now) { renumbered_ids_.emplace(stored, now); }
  // The stored id of a node record that could not be loaded: its wires
  // stay in the file with it.
  void note_unreadable_node(std::int64_t stored) { unreadable_node_ids_.insert(stored); }
  bool is_unreadable_node(std::int64_t stored) const { return unreadable_node_ids_.count(stored) > 0; }
  // The node a wire record names by its stored id, through the renumbered
  // ids; id_given_at_load is the same for a stored id of any size.
  NodeId node_id_now(std::int64_t stored) const { return static_cast<NodeId>(id_given_at_load(stored)); }
  std::int64_t id_given_at_load(std::int64_t stored) const {
    auto it = renumbered_ids_.find(stored);
    return it != renumbered_ids_.end() ? static_cast<std::int64_t>(it->second) : stored;
  }

  // ---- the ports of loaded nodes --------------------------------------------
  // Notes the ports of `node` whose ids its record gave another place
  // (`stored`: the record's ports as the file laid them out).
  void note_moved_ports(const NodeLogic& node, const std::vector<PortPlace>& stored);
  // Where the port the record of `node` numbered `stored` stands now, if
  // the package moved it: its id (-1: no port has it; -2 - k: it is the
  // node's k-th kept entry). Nothing for a port that stayed.
  std::optional<int> moved_port(const NodeLogic& node, int stored) const;
  // The port id a record of the tab names (`stored`, as the file has it) in
  // the records a save writes, for a wire record kept as it was.
  int written_port_id(const NodeLogic& node, int stored) const;

  // ---- the node records' texts -------------------------------------------------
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

  // ---- the wire records, waiting for every tab's nodes ---------------------------
  // Copied, or lent: the caller keeps them as they are until the restore or
  // until copy_lent_wires.
  void keep_wires(nlohmann::ordered_json records) { pending_connections_ = std::move(records); }
  void lend_wires(const nlohmann::ordered_json& records) { borrowed_connections_ = &records; }
  void copy_lent_wires();
  bool has_wires() const { return borrowed_connections_ || !pending_connections_.is_null(); }
  // The waiting records, taken once (the restore's): `records()` stays
  // valid while the taken object lives.
  class TakenWires {
   public:
    TakenWires(nlohmann::ordered_json own, const nlohmann::ordered_json* lent) : own_(std::move(own)), lent_(lent) {}
    const nlohmann::ordered_json& records() const { return lent_ ? *lent_ : own_; }

   private:
    nlohmann::ordered_json own_;
    const nlohmann::ordered_json* lent_ = nullptr;
  };
  TakenWires take_wires();

 private:
  nlohmann::ordered_json pending_connections_;
  const nlohmann::ordered_json* borrowed_connections_ = nullptr;
  std::unordered_set<std::int64_t> unreadable_node_ids_;
  std::unordered_map<std::int64_t, NodeId> renumbered_ids_;
  std::unordered_set<std::int64_t> shared_ids_;
  // Of a loaded node whose package lays its ports out otherwise than its
  // record did: the record's port id -> the id of the port of that place now
  // (see moved_port). Only ids that moved are held.
  std::unordered_map<const NodeLogic*, std::unordered_map<int, int>> port_remaps_;
  // Of the node records a node was built from, taken out of the records the
  // caller handed over: their texts one after another in a few large blocks
  // (which go together, leaving no gaps between the nodes built meanwhile),
  // and where each record's stands, by its place in the list (size 0: the
  // record stayed there).
  struct HeldText {
    std::uint32_t block = 0, offset = 0, size = 0;
  };
  std::vector<std::string> text_blocks_;
  std::vector<HeldText> node_record_texts_;
  // The records taken, freed on the document thread a batch at a time
  // (document_thread.h), with `hand_back_` each batch's pages handed back.
  std::vector<nlohmann::ordered_json> taken_records_;
  bool hand_back_ = true;
};

}  // namespace quorvel
