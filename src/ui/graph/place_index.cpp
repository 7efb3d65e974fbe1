/*
 * Files nodes, wires and boxes by the squares of a grid and answers which of them lie in or meet
 * an area. A lookup marks the entries found in the area's squares, tests each marked one exactly,
 * then sorts them by rank. The answers are pointers into the index's own lists, so they hold only
 * until the next add or clear. What the node reach has grown by since the last clear is added at
 * lookup, so wires need not be filed again.
 */
#include "ui/graph/place_index.h"

#include <algorithm>
#include <cmath>

namespace quorvel::ui {

namespace {

template <typename Entry>
void by_order(std::vector<const Entry*>& found) {
  // Entries may be filed in any order: the rank each carries decides, not its position in the
  // list.
  std::sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
}

}  // namespace

void PlaceIndex::clear() {
  // Right only together with emptying the wires: their growth is node_reach_ less filed_reach_, so
  // wires still filed would lose what they had grown by.
  filed_reach_ = node_reach_;
  nodes_.clear();
  node_squares_.clear();
  wires_ = {};
  boxes_ = {};
}

PlaceIndex::Key PlaceIndex::key_of(std::int64_t column, std::int64_t row) const {
  // The column takes the upper 32 bits, the row the lower. The mask matters for negative rows: row
  // -1 becomes 0xffffffff, where its sign bits would otherwise flip the column.
  return (column << 32) ^ (row & 0xffffffff);
}

PlaceIndex::Span PlaceIndex::span_of(const QRectF& area) const {
  auto square = [this](double at) {
    // Far outside any scene: clamped, so the span stays countable.
    return std::int64_t(std::floor(std::clamp(at, -1e12, 1e12) / square_));
  };
  // Rounded down, so squares on either side of zero stay apart: with squares of 1024, -1 lies in
  // column -1. An area from 0 to 1024 spans columns 0 and 1.
  return {square(area.left()), square(area.top()), square(area.right()), square(area.bottom())};
}

void PlaceIndex::add(const Node& node) {
  nodes_.push_back(node);
  const Span at = span_of(QRectF(node.place, QSizeF(0, 0)));
  node_squares_[key_of(at.left, at.top)].push_back(nodes_.size() - 1);
}

template <typename Entry>
void PlaceIndex::add_reaching(Reaching<Entry>& into, const Entry& entry) {
  into.entries.push_back(entry);
  const size_t index = into.entries.size() - 1;
  const Span span = span_of(entry.reach);
  // A reach of 16 by 16 squares (256) is still filed by square; one of 16 by 17 (272) goes to the
  // wide list and is a candidate at every lookup.
  if ((span.right - span.left + 1) * (span.bottom - span.top + 1) > MAX_SQUARES) {
    into.wide.push_back(index);
    return;
  }
  for (std::int64_t column = span.left; column <= span.right; ++column)
    for (std::int64_t row = span.top; row <= span.bottom; ++row) into.squares[key_of(column, row)].push_back(index);
}

void PlaceIndex::add(const Wire& wire) { add_reaching(wires_, wire); }
void PlaceIndex::add(const Box& box) { add_reaching(boxes_, box); }

std::vector<const PlaceIndex::Node*> PlaceIndex::nodes_in(const QRectF& area) const {
  return nodes_in(std::vector<QRectF>{area});
}

std::vector<const PlaceIndex::Node*> PlaceIndex::nodes_in(const std::vector<QRectF>& areas) const {
  // A node in several of the areas is marked once.
  std::vector<char> marked(nodes_.size(), 0);
  for (const QRectF& area : areas) {
    auto take = [&](size_t index) {
      if (area.contains(nodes_[index].place)) marked[index] = 1;
    };
    const Span span = span_of(area);
    const double squares = double(span.right - span.left + 1) * double(span.bottom - span.top + 1);
    if (squares > double(node_squares_.size())) {
      // More squares to look at than squares holding nodes.
      for (size_t index = 0; index < nodes_.size(); ++index) take(index);
    } else {
      for (std::int64_t column = span.left; column <= span.right; ++column)
        for (std::int64_t row = span.top; row <= span.bottom; ++row)
          if (auto it = node_squares_.find(key_of(column, row)); it != node_squares_.end())
            for (size_t index : it->second) take(index);
    }
  }
  std::vector<const Node*> found;
  for (size_t index = 0; index < marked.size(); ++index)
    if (marked[index]) found.push_back(&nodes_[index]);
  by_order(found);
  return found;
}

template <typename Entry>
std::vector<const Entry*> PlaceIndex::meeting(const Reaching<Entry>& from, const std::vector<QRectF>& areas,
                                              double grown) const {
  // A long wire is filed in many squares: each candidate marked once (a
  // view's squares name tens of thousands, mostly the same few thousand
  // entries).
  std::vector<char> marked(from.entries.size(), 0);
  for (size_t index : from.wide) marked[index] = 1;
  for (const QRectF& area : areas) {
    // An entry grown right and down meets the area where it was filed up
    // and left of it within that growth.
    const Span span = span_of(grown > 0 ? area.adjusted(-grown, -grown, 0, 0) : area);
    const double squares = double(span.right - span.left + 1) * double(span.bottom - span.top + 1);
    if (squares > double(from.squares.size())) {
      std::fill(marked.begin(), marked.end(), 1);
      break;
    }
    for (std::int64_t column = span.left; column <= span.right; ++column)
      for (std::int64_t row = span.top; row <= span.bottom; ++row)
        if (auto it = from.squares.find(key_of(column, row)); it != from.squares.end())
          for (size_t index : it->second) marked[index] = 1;
  }
  std::vector<const Entry*> found;
  for (size_t index = 0; index < marked.size(); ++index) {
    if (!marked[index]) continue;
    const QRectF& filed = from.entries[index].reach;
    // With squares of 1024, a reach ending at 950 and grown by 100 ends at 1050 and meets an area
    // starting at 1040. That area was looked up from 940, so in column 0 too, where the entry was
    // filed. A negative growth leaves the reach as filed.
    const QRectF reach = grown > 0 ? filed.adjusted(0, 0, grown, grown) : filed;
    if (std::any_of(areas.begin(), areas.end(), [&](const QRectF& area) { return reach.intersects(area); }))
      found.push_back(&from.entries[index]);
  }
  by_order(found);
  return found;
}

std::vector<const PlaceIndex::Wire*> PlaceIndex::wires_meeting(const QRectF& area) const {
  return meeting(wires_, std::vector<QRectF>{area}, wires_grown());
}

std::vector<const PlaceIndex::Wire*> PlaceIndex::wires_meeting(const std::vector<QRectF>& areas) const {
  return meeting(wires_, areas, wires_grown());
}

std::vector<const PlaceIndex::Box*> PlaceIndex::boxes_meeting(const QRectF& area) const {
  return meeting(boxes_, std::vector<QRectF>{area}, 0.0);
}

}  // namespace quorvel::ui
