#pragma once
// The model of one comment box on a tab: id (from the workspace's node-id
// counter), title, colour and rectangle {x, y, width, height} kept exactly as
// given. Its item, when a canvas shows it, attaches through `ui`.

#include <nlohmann/json.hpp>
#include <cstdint>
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
      : id_in_grid(id_in_grid), title(std::move(title)), color(std::move(color)), rect(std::move(rect)),
        sequence(next_sequence()) {}

  // The comment record of the project file: id_in_grid, title, color, rect,
  // then the members of the record it was loaded from that it does not know.
  ordered_json to_record() const;
  // {"x": 0, "y": 0, "width": 200, "height": 150}, a fresh object each call.
  static ordered_json default_rect();

  NodeId id_in_grid;
  std::string title;
  std::string color;
  ordered_json rect;
  // An object of members the box does not know, carried as loaded; null
  // when there are none.
  ordered_json other_members;
  std::string display_name = "Comment Box";
  // The view's item, opaque to the model (null headless).
  void* ui = nullptr;
  // Rises with every box made: boxes that came onto a tab later have
  // higher ones (a view stacks their items by it).
  const std::uint64_t sequence;

 private:
  static std::uint64_t next_sequence();
};

}  // namespace quorvel
