/*
 * Builds the compile and write callbacks of a run; the workspace overload wraps the compile step
 * of the general one to add variable names.
 */
#include "services/compile_backend.h"

#include "core/workspace.h"

namespace quorvel {

CompileBackend make_compile_backend(std::function<std::vector<CompileTab>()> tabs) {
  CompileBackend backend;
  backend.compile_workspace = [tabs = std::move(tabs)](const CompileRequest& request) {
    // Calling an empty std::function would throw, so a missing supplier counts as no tabs.
    return compile_tabs(tabs ? tabs() : std::vector<CompileTab>{}, request);
  };
  backend.write_script = [](const CompiledWorkspace& compiled, const py::object& variables,
                            const fs::path& output_file) { write_run_script(compiled, variables, output_file); };
  return backend;
}

CompileBackend make_compile_backend(std::weak_ptr<Workspace> workspace) {
  CompileBackend backend = make_compile_backend([workspace] {
    auto alive = workspace.lock();
    return alive ? compile_tabs_of(*alive) : std::vector<CompileTab>{};
  });
  // GET and SET nodes are checked against the variables the run will have.
  backend.compile_workspace = [workspace, compile = std::move(backend.compile_workspace)](
                                  const CompileRequest& request) {
    CompileRequest checked = request;
    // The tab supplier locks the workspace again by itself. If it is gone by now, the request
    // keeps its own variable names and there are no tabs to compile.
    if (auto alive = workspace.lock()) {
      const auto names = alive->variables().get_variable_names();
      checked.variable_names.emplace(names.begin(), names.end());
    }
    return compile(checked);
  };
  return backend;
}

}  // namespace quorvel
