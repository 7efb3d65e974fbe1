#pragma once
// The scenes of canvases gone, freed a few items at a time while the program
// is idle. A canvas of thousands of nodes takes a few hundred milliseconds to
// free: a project opened over it shows first, and the old items go after its
// canvas has drawn and done its own idle work, in slices as short as a
// canvas's (IdleWork::SLICE_MS), or, as many as it leaves time for, while
// its file is read.
//
// A scene handed here is shown by no view and the model points at none of
// its items (the canvas let go of them as it went): the items hold the model
// objects they show until they go, and nothing reaches them meanwhile.

#include <functional>

class QGraphicsScene;

namespace quorvel::ui {

// Takes `scene` (no view shows it any more) and frees it, its items first,
// in idle slices; what the heap then holds free is handed back.
void retire_scene(QGraphicsScene* scene);
// Every scene still waiting, freed now (the window's end, and the program's:
// what waits is never left behind).
void free_retired_scenes_now();
// Items of the scenes waiting, freed one after another for as long as
// `waiting()` holds (the interface waits for something of its own meanwhile);
// the rest go in idle slices as before.
void free_retired_scenes_while(const std::function<bool()>& waiting);
// Whether a scene is still waiting to be freed.
bool retired_scenes_pending();

}  // namespace quorvel::ui
