#pragma once
// One thread for project documents: a file being opened is read and parsed
// there while the editor's thread lets go of the open project, and the
// documents a load is done with are freed there, after what was asked
// before them.
//
// A document lies in the heap of the thread that parsed it. Freed on the
// editor's thread, its blocks would be handed out again to the editor's own
// allocations, and the few of them that stay would hold most of that heap's
// pages; freed on its own thread, that heap is whole again once the load is
// done and goes back to the system.

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorvel::document_thread {

// `read` runs on the thread, after what was asked before it; its document,
// or what it threw, through the future.
std::future<nlohmann::ordered_json> read(std::function<nlohmann::ordered_json()> read);

// The documents are freed on the thread; with `hand_back`, what is free in
// the heaps then goes back to the system. The editor's allocations cannot
// take the blocks freed in this thread's heap: the records a long load is
// done with are handed back as it goes, or the load would hold them all
// until its end on top of what it built.
void dispose(nlohmann::ordered_json&& document);
void dispose(std::vector<nlohmann::ordered_json>&& documents, bool hand_back = false);

}  // namespace quorvel::document_thread
