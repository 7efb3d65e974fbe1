#pragma once
// Registers the editor's own items with the canvas: NodeUI for nodes,
// CommentBoxUI for comment boxes (following their tab's changes) and the
// report dialog for wires a load could not restore. The application does it
// once at start-up; without it the canvas uses plain stand-ins.

namespace quorvel::ui {

void install_canvas_items();

}  // namespace quorvel::ui
