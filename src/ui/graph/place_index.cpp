#include "ui/graph/place_index.h"

#include <algorithm>
#include <cmath>

namespace quorvel::ui {

namespace {

template <typename Entry>
void by_order(std::vector<const Entry*>& found) {
  std::sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
}

}  // namespace

void PlaceIndex::clear() {
  nodes_.clear();
  node_squares_.clear();
  wires_ = {};
  boxes_ = {};
}

PlaceIndex::Key PlaceIndex::key_of(std::int64_t column, std::int64_t row) const {
  return (column << 32) ^ (row & 0xffffffff);
}

PlaceIndex::Span PlaceIndex::span_of(const QRectF& area) const {
  auto square = [this](double at) {
    // Far outside any scene: clamped, so the span stays countable.
    return std::int64_t(std::floor(std::clamp(at, -1e12, 1e12) / square_));
  };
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
  std::vector<const Node*> found;
  auto take = [&](size_t index) {
    const Node& node = nodes_[index];
    if (area.contains(node.place)) found.push_back(&node);
  };
  const Span span = span_of(area);
  const double squares = double(span.right - span.left + 1) * double(span.bottom - span.top + 1);
  if (squares > double(node_squares_.size())) {
    // More squares to look at than squares holding nodes.
    for (const auto& [key, indexes] : node_squares_)
      for (size_t index : indexes) take(index);
  } else {
    for (std::int64_t column = span.left; column <= span.right; ++column)
      for (std::int64_t row = span.top; row <= span.bottom; ++row)
        if (auto it = node_squares_.find(key_of(column, row)); it != node_squares_.end())
          for (size_t index : it->second) take(index);
  }
  by_order(found);
  return found;
}

template <typename Entry>
std::vector<const Entry*> PlaceIndex::meeting(const Reaching<Entry>& from, const QRectF& area) const {
  std::vector<size_t> candidates = from.wide;
  const Span span = span_of(area);
  const double squares = double(span.right - span.left + 1) * double(span.bottom - span.top + 1);
  if (squares > double(from.squares.size())) {
    for (size_t index = 0; index < from.entries.size(); ++index) candidates.push_back(index);
  } else {
    for (std::int64_t column = span.left; column <= span.right; ++column)
      for (std::int64_t row = span.top; row <= span.bottom; ++row)
        if (auto it = from.squares.find(key_of(column, row)); it != from.squares.end())
          candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<const Entry*> found;
  for (size_t index : candidates)
    if (from.entries[index].reach.intersects(area)) found.push_back(&from.entries[index]);
  by_order(found);
  return found;
}

std::vector<const PlaceIndex::Wire*> PlaceIndex::wires_meeting(const QRectF& area) const { return meeting(wires_, area); }

std::vector<const PlaceIndex::Box*> PlaceIndex::boxes_meeting(const QRectF& area) const { return meeting(boxes_, area); }

}  // namespace quorvel::ui
