/*
 * Writes a comment box out as its JSON record, supplies the default rectangle and numbers boxes
 * from an atomic counter starting at 0.
 */
#include "core/comment_box_logic.h"

#include <atomic>

namespace quorvel {

std::uint64_t CommentBoxLogic::next_sequence() {
  static std::atomic<std::uint64_t> next{0};
  return next++;
}

ordered_json CommentBoxLogic::to_record() const {
  ordered_json record = ordered_json::object();
  record["id_in_grid"] = id_in_grid;
  record["title"] = title;
  record["color"] = color;
  record["rect"] = rect;
  // Copied last: a member with the same key as one above would replace its value.
  if (other_members.is_object())
    for (auto it = other_members.begin(); it != other_members.end(); ++it) record[it.key()] = *it;
  return record;
}

ordered_json CommentBoxLogic::default_rect() {
  ordered_json rect = ordered_json::object();
  rect["x"] = 0;
  rect["y"] = 0;
  rect["width"] = 200;
  rect["height"] = 150;
  return rect;
}

}  // namespace quorvel
