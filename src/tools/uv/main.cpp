// quorvel-uv: the program's own stand-in for the uv tool where no real uv is
// installed. It accepts the commands the run controller and the plug-in
// installer give uv (sync, run, pip install/show/compile, add, remove, venv)
// and does the work with Debian's python3: environments are made with
// `python3 -m venv --system-site-packages`, packages are installed with
// `python -m pip`, always offline (--no-index) over local archives
// (--find-links, UV_FIND_LINKS). `run` replaces itself with the
// interpreter, so exit codes, signals and the process group pass through.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/json_writer.h"
#include "services/pyproject_merge.h"

namespace fs = std::filesystem;
using quorvel::ChildProcess;
using quorvel::SpawnOptions;

namespace {

// The value fail returns when no code is given, so bad arguments, a missing interpreter and a
// spawn failure all end with status 2.
constexpr int USAGE_ERROR = 2;
// Used when no project environment or interpreter file is chosen. create_venv checks that it
// exists; resolve_interpreter offers it only to callers that allow it.
const char* BASE_PYTHON = "/usr/bin/python3";

// Filled once by parse_options and then only read by the commands. An unset python means nothing
// was asked for. A set one may hold a path or a bare version such as "3.13", and the commands tell
// them apart by testing for a file first and then for a slash.
struct Options {
  std::optional<std::string> python;
  std::vector<std::string> find_links;
  std::vector<std::string> positional;  // before the first target of `run`
  std::vector<std::string> passthrough;  // `run`: the script or -m module and its arguments
  std::optional<std::string> output_file;
};

// Prints the message and hands the exit code back, so a command can end with `return fail(...)`.
// It does not exit the process itself.
int fail(const std::string& message, int code = USAGE_ERROR) {
  std::cerr << "error: " << message << std::endl;
  return code;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Symbolic links are followed, so a bin/python that links to a real interpreter counts as a file
// and a dangling link does not.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path venv_python_of(const fs::path& venv) { return venv / "bin" / "python"; }

// Options shared by the subcommands; `run` stops at its target so the
// script's own arguments are never taken as ours.
std::optional<std::string> parse_options(const std::vector<std::string>& args, bool is_run,
                                         Options& options) {
  // Returns the error text, or nullopt when the arguments were accepted. Options are handled from
  // left to right and --directory takes effect at once, so a failure further along can leave the
  // working directory already changed.
  for (size_t i = 0; i < args.size(); ++i) {
    // This reference stays bound to the option even after value() has moved i on to its argument,
    // which is why later messages can still name the option.
    const std::string& a = args[i];
    // Takes the next argument as the option's value and advances the loop's own i, so the value is
    // not parsed again as an option or a positional. At the end of the list it returns nullopt and
    // leaves i alone.
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    if (a == "--python" || a == "-p") {
      auto v = value("--python");
      if (!v) return "a value is required for '--python <PYTHON>'";
      options.python = *v;
    } else if (a.starts_with("--python=")) {
      // The prefix "--python=" is 9 characters long, so "--python=3.13" leaves "3.13".
      options.python = a.substr(9);
    } else if (a == "--find-links" || a == "-f") {
      auto v = value("--find-links");
      if (!v) return "a value is required for '--find-links <FIND_LINKS>'";
      options.find_links.push_back(*v);
    } else if (a == "--directory" || a == "--project") {
      auto v = value("--directory");
      if (!v) return "a value is required for '" + a + " <DIR>'";
      std::error_code ec;
      // Changes the directory of the whole process. The commands look up .venv and pyproject.toml
      // through current_path, and relative paths are resolved only after parsing, so even a
      // relative --python given before this option is looked up in the new directory.
      fs::current_path(*v, ec);
      if (ec) return "cannot change into '" + *v + "': " + ec.message();
    } else if (a == "-o" || a == "--output-file") {
      auto v = value("--output-file");
      if (!v) return "a value is required for '--output-file <OUTPUT_FILE>'";
      options.output_file = *v;
    } else if (a == "-q" || a == "--quiet" || a == "--offline" || a == "--no-progress" ||
               a == "--no-index" || a == "--frozen" || a == "--locked" || a == "--no-sync" ||
               a == "--seed" || a == "--system-site-packages") {
      // Always offline; the rest has no meaning for the stand-in.
    } else if (is_run && (a == "-m" || a == "--module")) {
      // Keeps everything from the module switch onwards: `run -q -m pip list` gives {"-m", "pip",
      // "list"}. The first element is rewritten because Python knows only the short form, and
      // cmd_run also compares it with "-m".
      options.passthrough.assign(args.begin() + long(i), args.end());
      options.passthrough[0] = "-m";
      return std::nullopt;
    } else if (is_run && !a.empty() && a[0] != '-') {
      // The first word without a dash is the script, and parsing ends there. In `run --python 3.13
      // main.py -q` the -q therefore goes to main.py and is not taken as our quiet flag.
      options.passthrough.assign(args.begin() + long(i), args.end());
      return std::nullopt;
    } else if (a == "--") {
      if (is_run) {
        // The separator itself is left out. If nothing follows it, passthrough stays empty and
        // cmd_run reports the missing script.
        options.passthrough.assign(args.begin() + long(i) + 1, args.end());
        return std::nullopt;
      }
    } else if (!a.empty() && a[0] == '-') {
      return "unexpected argument '" + a + "' found";
    } else {
      options.positional.push_back(a);
    }
  }
  return std::nullopt;
}

// Puts the command line's links first and then those of UV_FIND_LINKS, which may be parted by
// commas, spaces or both.
std::vector<std::string> find_links_of(const Options& options) {
  std::vector<std::string> links = options.find_links;
  if (const char* env = std::getenv("UV_FIND_LINKS"); env && *env) {
    std::string all = env;
    size_t start = 0;
    // With "/a, /b" the first pass takes "/a" and moves start to 3. The space there gives an empty
    // piece that is skipped, and the last pass takes "/b" up to the end. Each pass sets start past
    // end, so the loop finishes even when the text ends in a separator.
    while (start <= all.size()) {
      size_t end = all.find_first_of(", ", start);
      if (end == std::string::npos) end = all.size();
      if (end > start) links.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  return links;
}

// The interpreter a command works with: an interpreter file named by
// --python, else the project's own environment, else Debian's python3 (a
// version request such as "3.13" is served by the one Python there is).
std::optional<fs::path> resolve_interpreter(const Options& options, bool allow_base) {
  if (options.python) {
    if (is_file(*options.python)) return fs::path(*options.python);
    // A value with a slash is meant as a path, so a missing file is an error rather than a reason
    // to use another Python. A bare "3.13" falls through to the choices below.
    if (options.python->find('/') != std::string::npos) return std::nullopt;
  }
  const fs::path project_python = venv_python_of(fs::current_path() / ".venv");
  if (is_file(project_python)) return project_python;
  // cmd_run allows this last choice. cmd_pip does not, so its packages reach the system
  // interpreter only when --python names it.
  if (allow_base && is_file(BASE_PYTHON)) return fs::path(BASE_PYTHON);
  return std::nullopt;
}

// Runs a program to its end on our own standard streams, so its output and prompts appear
// directly, and returns its status for use as our own. argv must not be empty, because the error
// message reads argv[0].
int run_child(const std::vector<std::string>& argv) {
  SpawnOptions spawn;
  spawn.argv = argv;
  spawn.stdin_mode = SpawnOptions::Stream::Inherit;
  spawn.stdout_mode = SpawnOptions::Stream::Inherit;
  spawn.stderr_mode = SpawnOptions::Stream::Inherit;
  try {
    const int code = ChildProcess::start(spawn)->wait();
    // A negative result is turned into the shell's number for a child ended by a signal: -9
    // becomes 137 and -15 becomes 143.
    return code < 0 ? 128 - code : code;
  } catch (const std::exception& e) {
    return fail(std::string("Failed to spawn: `") + argv[0] + "`\n  Caused by: " + e.what());
  }
}

// Builds an environment in the folder and returns the exit status. Because --clear is passed,
// whatever the folder already holds is deleted, so a caller that wants to keep an existing
// environment must check first, as ensure_project_venv does. A version without a slash, such as
// "3.13", keeps the base Python.
int create_venv(const fs::path& folder, const Options& options) {
  fs::path base = BASE_PYTHON;
  if (options.python && is_file(*options.python)) {
    std::error_code ec;
    const auto given = fs::weakly_canonical(*options.python, ec);
    const auto target = fs::weakly_canonical(folder, ec);
    // An interpreter inside the folder being replaced cannot make it.
    if (!given.string().starts_with(target.string() + "/")) base = *options.python;
  } else if (options.python && options.python->find('/') != std::string::npos) {
    return fail("No interpreter found for path `" + *options.python + "`");
  }
  if (!is_file(base)) return fail("No interpreter found");
  std::cerr << "Using Python interpreter at: " << base.string() << "\nCreating virtual environment at: "
            << folder.string() << std::endl;
  // The system's pip serves the environment through its site packages.
  return run_child({base.string(), "-m", "venv", "--system-site-packages", "--without-pip", "--clear",
                    folder.string()});
}

// Only a missing bin/python leads to creation. An existing environment is kept with its packages,
// and a --python option then has no effect on it. Returns 0 when the environment is usable, else
// the failing status for the caller to pass on.
int ensure_project_venv(const Options& options) {
  const fs::path venv = fs::current_path() / ".venv";
  if (is_file(venv_python_of(venv))) return 0;
  return create_venv(venv, options);
}

// Builds the common front of a pip call; callers append their packages or files afterwards. Only
// install gets the offline and link options, since `pip show` does not take them. With one extra
// link /p the result is python -m pip install --no-index --find-links /p, followed by the links of
// the options and the environment.
std::vector<std::string> pip_command(const fs::path& python, const std::string& action,
                                     const Options& options, const std::vector<std::string>& extra_links) {
  std::vector<std::string> argv{python.string(), "-m", "pip", action};
  if (action == "install") {
    argv.push_back("--no-index");
    for (const auto& link : extra_links) argv.insert(argv.end(), {"--find-links", link});
    for (const auto& link : find_links_of(options)) argv.insert(argv.end(), {"--find-links", link});
  }
  return argv;
}

// Fills text and returns nullopt, or returns the error to print. The callers do this before they
// touch an environment, so a folder without a project file does not gain a .venv.
std::optional<std::string> read_pyproject(std::string& text) {
  const fs::path file = fs::current_path() / "pyproject.toml";
  if (!is_file(file))
    return "No `pyproject.toml` found in current directory or any parent directory";
  try {
    text = quorvel::read_project_text(file);
  } catch (const std::exception& e) {
    return std::string("Failed to read `pyproject.toml`: ") + e.what();
  }
  return std::nullopt;
}

// Prints its own error, so callers only have to turn false into an exit status.
bool write_pyproject(const std::string& text) {
  std::string error;
  if (quorvel::write_file_atomic(fs::current_path() / "pyproject.toml", text, &error)) return true;
  fail("Failed to write `pyproject.toml`: " + error);
  return false;
}

int cmd_venv(const Options& options) {
  const fs::path folder = options.positional.empty() ? fs::path(".venv") : fs::path(options.positional[0]);
  return create_venv(folder, options);
}

// Installs the listed dependencies over what is already there; packages that are no longer listed
// stay installed.
int cmd_sync(const Options& options) {
  std::string text;
  if (auto error = read_pyproject(text)) return fail(*error);
  if (int rc = ensure_project_venv(options)) return rc;
  const auto deps = quorvel::parse_dependencies(text);
  // pip refuses an install without requirements, so an empty list ends here as a success, with the
  // environment already created.
  if (deps.empty()) return 0;
  auto argv = pip_command(venv_python_of(fs::current_path() / ".venv"), "install", options, {});
  argv.insert(argv.end(), deps.begin(), deps.end());
  return run_child(argv);
}

// Does not return when it succeeds, as execv puts the interpreter in place of this process. It
// neither creates an environment nor reads pyproject.toml, so a script also runs outside a
// project.
int cmd_run(const Options& options) {
  if (options.passthrough.empty()) return fail("a script or `-m <module>` is required");
  const auto python = resolve_interpreter(options, true);
  if (!python) return fail("No interpreter found for path `" + options.python.value_or("") + "`");
  std::vector<std::string> args{python->string()};
  args.insert(args.end(), options.passthrough.begin(), options.passthrough.end());
  // pip run through us stays offline, as every install of the stand-in.
  if (options.passthrough.size() >= 2 && options.passthrough[0] == "-m" && options.passthrough[1] == "pip")
    ::setenv("PIP_NO_INDEX", "1", 0);
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer build's graph process loads its instrumented modules: the
  // interpreter needs the sanitizer runtimes first, which no other program
  // is given (the tests name them).
  if (const char* runtimes = std::getenv("QUORVEL_SANITIZER_PRELOAD"); runtimes && *runtimes) {
    // Copied into a string before setenv changes the variable, as the pointer from getenv may not
    // survive that. The runtimes go in front of the libraries already listed. If they are already
    // in the list it stays unchanged, so nested runs do not make it grow.
    const std::string others = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
    if (others.find(runtimes) == std::string::npos)
      ::setenv("LD_PRELOAD", (std::string(runtimes) + (others.empty() ? "" : " " + others)).c_str(), 1);
  }
#endif
  // execv wants a null-terminated array of writable pointers. They point into the strings of args,
  // so args must not be changed or destroyed between here and the call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return fail(std::string("Failed to spawn: `") + args[0] + "`\n  Caused by: " + std::strerror(errno));
}

// The interpreter is settled first for each action, so without an environment that error comes
// before any complaint about missing packages.
int cmd_pip(const std::string& action, const Options& options) {
  const auto python = resolve_interpreter(options, false);
  if (!python) {
    if (options.python) return fail("No interpreter found for path `" + *options.python + "`");
    return fail("No virtual environment found; run `uv venv` to create an environment, or pass "
                "`--python` to name one");
  }
  if (action == "install") {
    if (options.positional.empty()) return fail("the following required arguments were not provided: <PACKAGE>");
    // With /p as the working directory, the target dist/a.whl adds /p/dist as a link. Names that
    // are not files add nothing and have to be found through the given links.
    std::vector<std::string> links;
    for (const auto& target : options.positional) {
      // An archive's neighbours (its own dependencies) are found beside it.
      if (is_file(target)) links.push_back(fs::absolute(target).parent_path().string());
    }
    auto argv = pip_command(*python, "install", options, links);
    argv.insert(argv.end(), options.positional.begin(), options.positional.end());
    return run_child(argv);
  }
  if (action == "show") {
    if (options.positional.empty()) return fail("the following required arguments were not provided: <PACKAGE>");
    auto argv = pip_command(*python, "show", options, {});
    argv.insert(argv.end(), options.positional.begin(), options.positional.end());
    return run_child(argv);
  }
  if (action == "compile") {
    if (options.positional.empty()) return fail("the following required arguments were not provided: <SRC_FILE>");
    // Resolve without installing: the exit status is the verdict.
    auto argv = pip_command(*python, "install", options, {});
    argv.insert(argv.end(), {"--dry-run", "--quiet"});
    for (const auto& file : options.positional) argv.insert(argv.end(), {"-r", file});
    // The output file is written only after pip has accepted the requirements, so a failed check
    // leaves an earlier output as it was. What is written is the text of the source files in the
    // order given, not the versions pip picked.
    const int rc = run_child(argv);
    if (rc == 0 && options.output_file) {
      std::string merged;
      for (const auto& file : options.positional) {
        try {
          merged += quorvel::read_project_text(file);
        } catch (const std::exception&) {
        }
      }
      std::string error;
      if (!quorvel::write_file_atomic(*options.output_file, merged, &error)) return fail(error, 1);
    }
    return rc;
  }
  return fail("unrecognized subcommand 'pip " + action + "'");
}

// The project text is read at the start and edited only after pip has succeeded; that same text is
// the base for the new dependency list.
int cmd_add(const Options& options) {
  if (options.positional.empty()) return fail("the following required arguments were not provided: <PACKAGES>");
  std::string text;
  if (auto error = read_pyproject(text)) return fail(*error);
  if (int rc = ensure_project_venv(options)) return rc;
  std::vector<std::string> links;
  for (const auto& entry : options.positional)
    if (is_file(entry)) links.push_back(fs::absolute(entry).parent_path().string());
  auto argv = pip_command(venv_python_of(fs::current_path() / ".venv"), "install", options, links);
  argv.insert(argv.end(), options.positional.begin(), options.positional.end());
  // Recorded only once installed, so a failed add leaves the project as it was.
  if (int rc = run_child(argv)) return rc;
  auto deps = quorvel::parse_dependencies(text);
  for (const auto& entry : options.positional) {
    const std::string name = quorvel::dep_base_name(entry);
    bool replaced = false;
    // An entry with the same base name is overwritten where it stands, so the order of the list is
    // kept and a changed version does not add a second line. There is no break, so repeated
    // entries for one name are all rewritten.
    for (auto& dep : deps) {
      if (quorvel::dep_base_name(dep) == name) {
        dep = entry;
        replaced = true;
      }
    }
    if (!replaced) deps.push_back(entry);
  }
  // If this write fails the status is 1, but the packages stay installed.
  return write_pyproject(quorvel::with_dependencies(text, deps)) ? 0 : 1;
}

// Works in the opposite order to cmd_add: the project file is changed first and the packages are
// uninstalled afterwards. If pip then fails, its status is returned and the entry is already gone
// from the file.
int cmd_remove(const Options& options) {
  if (options.positional.empty()) return fail("the following required arguments were not provided: <PACKAGES>");
  std::string text;
  if (auto error = read_pyproject(text)) return fail(*error);
  auto deps = quorvel::parse_dependencies(text);
  for (const auto& name : options.positional) {
    const std::string base = quorvel::dep_base_name(name);
    // The size shows whether the name matched anything. Edits go to a local list, so one unknown
    // name among several ends the command before anything is written. Naming the same package
    // twice also fails, as the first pass has removed it.
    const auto before = deps.size();
    std::erase_if(deps, [&](const std::string& dep) { return quorvel::dep_base_name(dep) == base; });
    if (deps.size() == before)
      return fail("The dependency `" + name + "` could not be found in `project.dependencies`");
  }
  if (!write_pyproject(quorvel::with_dependencies(text, deps))) return 1;
  const fs::path python = venv_python_of(fs::current_path() / ".venv");
  // Without an environment there is nothing to uninstall, so changing the file was the whole job.
  if (!is_file(python)) return 0;
  std::vector<std::string> argv{python.string(), "-m", "pip", "uninstall", "--yes", "--quiet"};
  argv.insert(argv.end(), options.positional.begin(), options.positional.end());
  return run_child(argv);
}

void usage() {
  std::cerr << "Usage: uv <COMMAND>\n\nCommands (stand-in):\n  sync     Create the project's "
               ".venv and install its dependencies\n  run      Run a script or `-m module` in the "
               "environment\n  pip      install | show | compile\n  add      Add and install "
               "dependencies\n  remove   Remove dependencies\n  venv     Create a virtual "
               "environment\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Options that come before the subcommand.
  while (!args.empty() && (args[0] == "-q" || args[0] == "--quiet" || args[0] == "--offline" ||
                           args[0] == "--no-progress"))
    args.erase(args.begin());
  // A bare call is a usage error with status 2, while asking for help succeeds with 0; both print
  // the same text.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    usage();
    return args.empty() ? USAGE_ERROR : 0;
  }
  if (args[0] == "--version" || args[0] == "-V" || args[0] == "version") {
    // Goes to standard output, unlike usage and errors, so a caller can capture it.
    std::cout << "uv 0.0.0 (quorvel stand-in)" << std::endl;
    return 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "pip") {
    if (args.empty()) return fail("'uv pip' requires a subcommand: install, show, compile");
    // Folds the action into the command, giving for example "pip install". The dispatch below
    // matches the prefix "pip " and cuts those 4 characters off again to get "install".
    command += " " + args[0];
    args.erase(args.begin());
  }
  Options options;
  // Runs before the command name is checked, so a bad option is reported ahead of an unknown
  // command. Only `run` makes the parser stop at its target.
  if (auto error = parse_options(args, command == "run", options)) return fail(*error);
  if (command == "sync") return cmd_sync(options);
  if (command == "run") return cmd_run(options);
  if (command == "venv") return cmd_venv(options);
  if (command == "add") return cmd_add(options);
  if (command == "remove") return cmd_remove(options);
  if (command.starts_with("pip ")) return cmd_pip(command.substr(4), options);
  return fail("unrecognized subcommand '" + command + "'");
}
