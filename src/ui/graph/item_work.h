#pragma once
// The canvas items' deferred work, held for three jobs of the canvas's
// IdleWork: the items' follow-ups (a hover change, a port move), run in the
// order asked at the next turn; the wires that wait for their nodes to
// settle before they route, routed together in one batch; and the items the
// canvas retired, deleted at the next turn or, when the canvas goes first,
// with it.

#include <QObject>
#include <QPointer>
#include <functional>
#include <unordered_map>
#include <vector>

#include "ui/graph/idle_work.h"

class QGraphicsItem;

namespace quorvel::ui {

class ConnectionUI;

// Items let go of by their owner, each to be deleted once: retired again, an
// item is held once; gone meanwhile (its guard with it), it is passed over.
class RetiredItems {
 public:
  // `item` lives as long as `guard` does.
  void add(QGraphicsItem& item, QObject& guard);
  // Deletes those still alive, the ones their deletions retire included.
  void delete_all();
  // Forgets those gone meanwhile.
  void drop_gone();
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

 private:
  std::unordered_map<QGraphicsItem*, QPointer<QObject>> items_;
};

class ItemWork {
 public:
  // How long a wire waits for its nodes to settle (an automatic or delayed
  // connection), from the first wire of its batch.
  static constexpr int SETTLE_MS = 20;

  // Binds its jobs of `idle` (item_follow_ups, wire_settle, retired_items).
  explicit ItemWork(IdleWork& idle);
  ItemWork(const ItemWork&) = delete;
  ItemWork& operator=(const ItemWork&) = delete;
  // Deletes the retired items left.
  ~ItemWork();

  // `work` at the next turn, in the order asked; with a `guard`, dropped
  // once the guard is gone. A follow-up asked by one that runs goes to the
  // turn after.
  void follow_up(QObject* guard, std::function<void()> work);
  // `wire` (its `guard` gone once the item is) routed with the batch that
  // waits; each wire once.
  void route_when_settled(ConnectionUI& wire, QObject* guard);
  void forget_wire(const ConnectionUI& wire);
  bool wire_waits(const ConnectionUI& wire) const { return waiting_wires_.count(&wire) != 0; }
  // `item`, which lives as long as `guard` does, is the queue's to delete
  // at the next turn: its owner has let go of it. Retired again, it is
  // deleted once; gone meanwhile (its guard with it), it is passed over.
  void retire(QGraphicsItem& item, QObject& guard);
  // The retired items deleted now (the canvas goes), those that the
  // deletions retire included.
  void delete_retired();

 private:
  struct FollowUp {
    bool guarded = false;
    QPointer<QObject> guard;
    std::function<void()> work;
  };
  void run_follow_ups();
  void route_waiting_wires();

  IdleWork& idle_;
  std::vector<FollowUp> follow_ups_;
  struct Waiting {
    ConnectionUI* wire = nullptr;
    QPointer<QObject> guard;
  };
  std::unordered_map<const ConnectionUI*, Waiting> waiting_wires_;
  RetiredItems retired_;
};

}  // namespace quorvel::ui
