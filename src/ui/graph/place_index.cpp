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
  wires_.clear();
  node_squares_.clear();
  wire_squares_.clear();
  wide_wires_.clear();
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

void PlaceIndex::add(const Wire& wire) {
  wires_.push_back(wire);
  const size_t index = wires_.size() - 1;
  const Span span = span_of(wire.reach);
  if ((span.right - span.left + 1) * (span.bottom - span.top + 1) > MAX_SQUARES) {
    wide_wires_.push_back(index);
    return;
  }
  for (std::int64_t column = span.left; column <= span.right; ++column)
    for (std::int64_t row = span.top; row <= span.bottom; ++row) wire_squares_[key_of(column, row)].push_back(index);
}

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

std::vector<const PlaceIndex::Wire*> PlaceIndex::wires_meeting(const QRectF& area) const {
  std::vector<size_t> candidates = wide_wires_;
  const Span span = span_of(area);
  const double squares = double(span.right - span.left + 1) * double(span.bottom - span.top + 1);
  if (squares > double(wire_squares_.size())) {
    for (size_t index = 0; index < wires_.size(); ++index) candidates.push_back(index);
  } else {
    for (std::int64_t column = span.left; column <= span.right; ++column)
      for (std::int64_t row = span.top; row <= span.bottom; ++row)
        if (auto it = wire_squares_.find(key_of(column, row)); it != wire_squares_.end())
          candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<const Wire*> found;
  for (size_t index : candidates)
    if (wires_[index].reach.intersects(area)) found.push_back(&wires_[index]);
  by_order(found);
  return found;
}

}  // namespace quorvel::ui
