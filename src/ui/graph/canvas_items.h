#pragma once
// Registers the editor's own items with the canvas: NodeUI for nodes,
// CommentBoxUI for comment boxes (following their tab's changes). The
// application does it once at start-up; without it the canvas uses plain
// stand-ins. The report of wires a load could not restore is the canvas's
// own (a window-modal dialog without a nested event loop).

namespace quorvel::ui {

void install_canvas_items();

}  // namespace quorvel::ui
