#include "core/comment_box_logic.h"

namespace quorvel {

ordered_json CommentBoxLogic::to_record() const {
  ordered_json record = ordered_json::object();
  record["id_in_grid"] = id_in_grid;
  record["title"] = title;
  record["color"] = color;
  record["rect"] = rect;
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
