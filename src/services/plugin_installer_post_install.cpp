// Post-install commands: those an archive's entry lists, whether its package
// may run them (shipped with the installation or installed from a verified
// archive), and running them in the environment.

#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace plugin_installer_internal {

std::vector<std::vector<std::string>> post_install_commands(const ordered_json& description,
                                                            const std::string& archive_name) {
  std::vector<std::vector<std::string>> commands;
  const auto entry = description.find(archive_name);
  if (entry == description.end() || !entry->is_object()) return commands;
  const auto list = entry->find("post_install");
  if (list == entry->end()) return commands;
  if (!list->is_array())
    throw PluginValueError("post_install of " + archive_name + " is not a list of commands");
  if (list->size() > MAX_POST_INSTALL_COMMANDS)
    throw PluginValueError("post_install of " + archive_name + " lists " + std::to_string(list->size()) +
                           " commands; at most " + std::to_string(MAX_POST_INSTALL_COMMANDS) + " are run");
  for (const auto& command : *list) {
    if (!command.is_array() || command.empty())
      throw PluginValueError("a post_install command of " + archive_name + " is not a non-empty list of texts");
    if (command.size() > MAX_COMMAND_ARGUMENTS)
      throw PluginValueError("a post_install command of " + archive_name + " has " + std::to_string(command.size()) +
                             " arguments; at most " + std::to_string(MAX_COMMAND_ARGUMENTS) + " are taken");
    std::vector<std::string> argv;
    for (const auto& arg : command) {
      if (!arg.is_string())
        throw PluginValueError("a post_install command of " + archive_name + " holds an argument that is not a text");
      if (arg.get_ref<const std::string&>().size() > MAX_COMMAND_ARGUMENT_BYTES)
        throw PluginValueError("a post_install command of " + archive_name + " has an argument longer than " +
                               std::to_string(MAX_COMMAND_ARGUMENT_BYTES) + " bytes");
      argv.push_back(arg.get<std::string>());
    }
    commands.push_back(std::move(argv));
  }
  return commands;
}

}  // namespace plugin_installer_internal

bool PluginInstaller::may_run_post_install(const fs::path& deps_folder) const {
  if (resolves_inside(deps_folder, nodes_default_path()) || resolves_inside(deps_folder, bundled_plugins_path()))
    return true;
  // A package of the plug-in root that the installer itself recorded.
  const fs::path package = package_of(deps_folder);
  std::error_code ec;
  if (fs::weakly_canonical(package.parent_path(), ec) != fs::weakly_canonical(plugins_root_, ec) || ec) return false;
  std::string why;
  const bool recorded = read_package_owners(plugins_root_, &why).count(package.filename().string()) > 0;
  if (!why.empty())
    print(std::string(TAG) + why + " (" + package.filename().string() +
          " counts as not installed from a verified archive)");
  return recorded;
}

void PluginInstaller::run_post_install(const fs::path& deps_folder, const std::string& archive_name,
                                       const std::vector<std::vector<std::string>>& commands, const fs::path& python,
                                       const PluginProgress& progress, SetupStep& step) {
  if (progress) progress("Post-Install", "Running setup for " + archive_name + "...");
  for (auto argv : commands) {
    step = {"The post-install command", shown_command(argv), " of " + archive_name};
    if (argv[0] == "python") argv[0] = python.string();
    Frame frame("post-install command " + shown_command(argv));
    const QuietRun run = run_quietly(argv, uv_project_dir(), timeouts_.post_install);
    if (run.exit_code != 0) throw CommandFailedError(failed_message(argv, run.exit_code), run.exit_code, run.output);
  }
}

}  // namespace quorvel
