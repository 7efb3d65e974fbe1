#pragma once
// The model of one comment box on a tab: id (from the workspace's node-id
// counter), title, colour and rectangle {x, y, width, height} kept exactly as
// given. Its item, when a canvas shows it, attaches through `ui`.

#include <nlohmann/json.hpp>
#include <memory>
#include <string>

#include "foundation/node_id.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* COMMENT_DEFAULT_TITLE = "Comment";
inline constexpr const char* COMMENT_DEFAULT_COLOR = "#3f3f46";

class CommentBoxLogic {
 public:
  using Ptr = std::shared_ptr<CommentBoxLogic>;

  CommentBoxLogic(NodeId id_in_grid, std::string title, std::string color, ordered_json rect)
      : id_in_grid(id_in_grid), title(std::move(title)), color(std::move(color)), rect(std::move(rect)) {}

  // The comment record of the project file: id_in_grid, title, color, rect.
  ordered_json to_record() const;
  // {"x": 0, "y": 0, "width": 200, "height": 150}, a fresh object each call.
  static ordered_json default_rect();

  NodeId id_in_grid;
  std::string title;
  std::string color;
  ordered_json rect;
  std::string display_name = "Comment Box";
  // The view's item, opaque to the model (null headless).
  void* ui = nullptr;
};

}  // namespace quorvel
