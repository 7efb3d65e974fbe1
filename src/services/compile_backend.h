#pragma once
// The run controller's compile step made of the compile glue: the tabs are
// taken afresh at every compile from `tabs` (on the compile thread, GIL
// held), compiled by compile_tabs and written by write_run_script.

#include <functional>
#include <memory>
#include <vector>

#include "core/compile_glue.h"
#include "services/execution_manager.h"

namespace quorvel {

CompileBackend make_compile_backend(std::function<std::vector<CompileTab>()> tabs);
// The tabs of `workspace` (none once it is gone), their GET and SET nodes
// checked against its variables.
CompileBackend make_compile_backend(std::weak_ptr<Workspace> workspace);

}  // namespace quorvel
