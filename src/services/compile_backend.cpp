#include "services/compile_backend.h"

#include "core/workspace.h"

namespace quorvel {

CompileBackend make_compile_backend(std::function<std::vector<CompileTab>()> tabs) {
  CompileBackend backend;
  backend.compile_workspace = [tabs = std::move(tabs)](const CompileRequest& request) {
    return compile_tabs(tabs ? tabs() : std::vector<CompileTab>{}, request);
  };
  backend.write_script = [](const CompiledWorkspace& compiled, const py::object& variables,
                            const fs::path& output_file) { write_run_script(compiled, variables, output_file); };
  return backend;
}

CompileBackend make_compile_backend(std::weak_ptr<Workspace> workspace) {
  return make_compile_backend([workspace = std::move(workspace)] {
    auto alive = workspace.lock();
    return alive ? compile_tabs_of(*alive) : std::vector<CompileTab>{};
  });
}

}  // namespace quorvel
