// Quorvel.core.run_paths (RunLayout), Quorvel.core.plugin_installer
// (PluginInstaller, log_plugin_install_error),
// Quorvel.core.security.signature_verifier (SignatureVerifier) and
// Quorvel.core.version_compatibility (VersionCompatibility). Installer
// operations wait on files and child processes: they run with the GIL
// released, and a progress callback takes it back for each report.

#include <pybind11/functional.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>

#include "bindings/binding_registry.h"
#include "foundation/child_process.h"
#include "foundation/constants.h"
#include "services/plugin_installer.h"
#include "services/run_paths.h"
#include "services/security/signature_verifier.h"
#include "services/version_compatibility.h"

namespace py = pybind11;

namespace quorvel {
namespace {

// A Python progress callback (or None) as the installer takes it. The
// callable is shared through a pointer whose last owner drops it under the
// GIL, so copies made while the GIL is released never touch its count.
PluginProgress progress_from(const py::object& callback) {
  if (callback.is_none()) return nullptr;
  // Copying the callable raises its reference count, so this function has to run while the GIL is
  // still held; callers build the callback before they release it.
  std::shared_ptr<py::object> fn(new py::object(callback), [](py::object* p) {
    py::gil_scoped_acquire gil;
    delete p;
  });
  return [fn](const std::string& title, const std::string& status) {
    // A report can come while the GIL is released, and turning the two strings into Python objects
    // already needs it. An exception raised by the callback leaves this lambda as a C++ exception,
    // into the operation that reported.
    py::gil_scoped_acquire gil;
    (*fn)(title, status);
  };
}

// Copies what the log needs out of a Python exception into plain strings. The result holds no
// Python object, so it can be used after the GIL is released; the function itself needs the GIL.
InstallErrorReport report_from(const py::handle& error) {
  py::module_ traceback = py::module_::import("traceback");
  InstallErrorReport report;
  report.type_name = py::str(py::type::handle_of(error).attr("__name__"));
  report.message = py::str(error);
  std::string text;
  // format_exception returns pieces that carry their own line ends, so plain joining restores the
  // printed layout. The loop after it drops the final ones: a text whose last line is "ValueError:
  // bad" then ends right after "bad".
  for (const auto& line : traceback.attr("format_exception")(error)) text += line.cast<std::string>();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  report.traceback = text;
  return report;
}

// A Python callable (or None) asked while the operation waits or runs
// whether it is to stop (InstallerLockWait).
std::function<bool()> cancel_from(const py::object& callback) {
  if (callback.is_none()) return nullptr;
  std::shared_ptr<py::object> fn(new py::object(callback), [](py::object* p) {
    py::gil_scoped_acquire gil;
    delete p;
  });
  return [fn] {
    py::gil_scoped_acquire gil;
    // py::bool_ applies Python's truth test, so the callback need not return a real bool: None, 0
    // and an empty list mean go on, 1 or a non-empty text means stop.
    return py::bool_((*fn)()).cast<bool>();
  };
}

// Turns an optional number of seconds into whole milliseconds, so 2.5 gives 2500. No value stays
// no value, which lets a caller tell "use the default" from a given limit.
std::optional<std::chrono::milliseconds> seconds_arg(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  // Written as a negated comparison so that NaN is refused along with zero and negative numbers:
  // comparing NaN gives false, so a test for <= 0 would let it through.
  if (!(*seconds > 0)) throw py::value_error("a time-out must be a positive number of seconds");
  return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
}

}  // namespace
}  // namespace quorvel

QUORVEL_BINDING(services_plugin_installer, 40) {
  using namespace quorvel;
  using Release = py::call_guard<py::gil_scoped_release>;

  // Maps the services' C++ errors to Python types. The handlers are tried from top to bottom, so
  // one for a derived class has to stand above the one for its base. The translator is registered
  // globally and also serves bindings outside this function.
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      // Rethrowing is how the error's real type is recovered from the pointer. An error that
      // matches no handler leaves the translator, and pybind11 offers it to the translators
      // registered earlier.
      if (error) std::rethrow_exception(error);
    } catch (const PluginFileNotFoundError& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    } catch (const SecurityError& e) {
      // The run-time error type node packages and scripts already catch.
      try {
        // Looked up when an error is translated, not at registration, so the Python module need
        // not be importable while the bindings are being set up.
        py::object type = py::module_::import("Quorvel.core.errors").attr("SecurityError");
        PyErr_SetString(type.ptr(), e.what());
      } catch (py::error_already_set&) {
        // If the import or the attribute lookup fails, the original message still reaches the
        // caller, as a RuntimeError, instead of being replaced by the lookup failure.
        PyErr_SetString(PyExc_RuntimeError, e.what());
      }
    } catch (const PluginValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const CommandTimeoutError& e) {
      // In Python, TimeoutError is a subclass of OSError, so a caller that treats the two
      // differently must catch TimeoutError before OSError.
      PyErr_SetString(PyExc_TimeoutError, e.what());
    } catch (const InstallerBusyError& e) {
      PyErr_SetString(PyExc_TimeoutError, e.what());
    } catch (const ProcessError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
      // Without this handler pybind11's default translation would give a RuntimeError. Only the
      // message is set, so errno and filename on the Python exception stay None.
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });

  py::module_ paths = bindings::module_for("Quorvel.core.run_paths");
  py::class_<RunLayout>(paths, "RunLayout", "Where a run and the plug-in installer look for things.")
      .def(py::init([](std::optional<fs::path> root, std::optional<fs::path> user_data_path,
                       std::optional<fs::path> temp_root, std::optional<fs::path> uv_stand_in,
                       std::optional<bool> runtime_packaged, std::optional<std::string> search_path) {
             // Detection runs first and the arguments replace single fields afterwards. The rest
             // is not worked out again from them: RunLayout(root=x) changes root alone and keeps
             // the detected temp_root.
             RunLayout layout = RunLayout::detect();
             if (root) layout.root = *root;
             if (user_data_path) layout.user_data_path = *user_data_path;
             if (temp_root) layout.temp_root = *temp_root;
             if (uv_stand_in) layout.uv_stand_in = *uv_stand_in;
             // The argument is an optional bool, so False is a real override and differs from
             // None, which keeps the detected value.
             if (runtime_packaged) layout.runtime_packaged = *runtime_packaged;
             if (search_path) layout.search_path = *search_path;
             return layout;
           }),
           "The detected layout with the given fields replaced.", py::kw_only(), py::arg("root") = py::none(),
           py::arg("user_data_path") = py::none(), py::arg("temp_root") = py::none(),
           py::arg("uv_stand_in") = py::none(), py::arg("runtime_packaged") = py::none(),
           py::arg("search_path") = py::none())
      .def_static("detect", &RunLayout::detect)
      .def_readwrite("root", &RunLayout::root)
      .def_readwrite("user_data_path", &RunLayout::user_data_path)
      .def_readwrite("temp_root", &RunLayout::temp_root)
      .def_readwrite("uv_stand_in", &RunLayout::uv_stand_in)
      .def_readwrite("runtime_packaged", &RunLayout::runtime_packaged)
      .def_readwrite("search_path", &RunLayout::search_path)
      .def("is_packaged", &RunLayout::is_packaged)
      .def("uv_project_path", &RunLayout::uv_project_path)
      .def("install_uv_dir", &RunLayout::install_uv_dir);

  py::module_ m = bindings::module_for("Quorvel.core.plugin_installer");
  // The same class object under a second module name, so a RunLayout imported from either place
  // passes isinstance checks for the other.
  m.attr("RunLayout") = paths.attr("RunLayout");
  m.attr("UV_PROJECT_DIR") = get_uv_project_path();
  m.attr("BUNDLED_PLUGINS_PATH") = constants().PLUGINS_PATH;

  m.def("log_plugin_install_error", [](const std::string& out, const std::string& err, const py::object& exception) {
        std::optional<InstallErrorReport> report;
        // The exception has to be read before the release below, because report_from walks Python
        // objects. Without an exception the report stays empty.
        if (!exception.is_none()) report = report_from(exception);
        py::gil_scoped_release release;
        log_plugin_install_error(constants().USER_DATA_PATH, out, err, report);
      },
      "Writes the plug-in installation failure log (the latest failure only).", py::arg("stdout") = "",
      py::arg("stderr") = "", py::arg("exception") = py::none());

  m.def("recorded_setup_failures",
        [](const fs::path& plugins_root, const std::string& package_folder) {
          return recorded_setup_failures(plugins_root, package_folder);
        },
        "The recorded failed setup steps of an installed package folder.", py::arg("plugins_root"),
        py::arg("package_folder"));

  py::class_<PluginInstaller>(m, "PluginInstaller",
                              "Installs plug-in dependencies into the private environment and checks them.")
      .def(py::init([](const fs::path& plugins_root, std::optional<RunLayout> layout,
                       std::optional<double> command_timeout, std::optional<double> post_install_timeout) {
             PluginCommandTimeouts timeouts = PluginCommandTimeouts::from_settings();
             if (auto t = seconds_arg(command_timeout)) {
               // command_timeout replaces the install and resolve limits but can only shorten the
               // query and version test limits. With settings of, say, 600 s for install and 20 s
               // for query, an argument of 60 gives 60 and 20, and an argument of 5 gives 5 and 5.
               timeouts.install = timeouts.resolve = *t;
               timeouts.query = std::min(timeouts.query, *t);
               timeouts.version_test = std::min(timeouts.version_test, *t);
             }
             if (auto t = seconds_arg(post_install_timeout)) timeouts.post_install = *t;
             // The layout is copied, so changing the Python RunLayout afterwards has no effect on
             // an installer already built from it.
             RunLayout chosen = layout ? *layout : RunLayout::detect();
             py::gil_scoped_release release;
             return std::make_unique<PluginInstaller>(plugins_root, std::move(chosen), timeouts);
           }),
           py::arg("plugins_root"), py::kw_only(), py::arg("layout") = py::none(),
           py::arg("command_timeout") = py::none(), py::arg("post_install_timeout") = py::none())
      .def_property_readonly("plugins_root", &PluginInstaller::plugins_root)
      .def_property_readonly("downloaded_plugins_dir", &PluginInstaller::downloaded_plugins_dir)
      .def_property_readonly("uv_project_dir", &PluginInstaller::uv_project_dir)
      .def_property_readonly("failure_log_path", &PluginInstaller::failure_log_path)
      .def_property_readonly(
          "setup_failures",
          [](const PluginInstaller& self) {
            std::vector<std::string> texts;
            for (const auto& failure : self.setup_failures()) texts.push_back(failure.text());
            return texts;
          },
          "What failed in the last install's dependency setup, one text per step.")
      .def("check_all_plugins_dependencies",
           [](PluginInstaller& self, const py::object& progress_callback, const py::object& cancelled) {
             // The order of these lines matters. Both callbacks copy Python references and so are
             // built under the GIL, and the release comes last. Locals are destroyed in reverse,
             // so the GIL is back before the wait and the progress callback go.
             const PluginProgress progress = progress_from(progress_callback);
             // Only the cancel question is filled in. The object is not passed to the call below,
             // so it has to be a named local that lives until that call returns.
             InstallerLockWait wait({nullptr, cancel_from(cancelled), std::nullopt});
             py::gil_scoped_release release;
             self.check_all_plugins_dependencies(progress);
           },
           py::arg("progress_callback") = py::none(), py::kw_only(), py::arg("cancelled") = py::none())
      .def_property_readonly(
          "failed_setups",
          [](const PluginInstaller& self) {
            std::vector<std::pair<std::string, std::vector<std::string>>> failed;
            for (const auto& package : self.failed_setups()) failed.emplace_back(package.package, package.summaries);
            return failed;
          },
          "After the start-up check: (package, summaries) of each package whose setup failed.")
      .def_property_readonly(
          "changed_since_failure",
          [](const PluginInstaller& self) {
            // Filters the same records as failed_setups, so a name given here is also found there.
            std::vector<std::string> changed;
            for (const auto& package : self.failed_setups())
              if (package.changed_since) changed.push_back(package.package);
            return changed;
          },
          "After the start-up check: the packages whose failed setup changed since it failed.")
      .def("retry_setup",
           [](PluginInstaller& self, const fs::path& package, const py::object& progress_callback,
              const py::object& cancelled) {
             const PluginProgress progress = progress_from(progress_callback);
             InstallerLockWait wait({nullptr, cancel_from(cancelled), std::nullopt});
             py::gil_scoped_release release;
             self.retry_setup(package, progress);
           },
           py::arg("package"), py::arg("progress_callback") = py::none(), py::kw_only(),
           py::arg("cancelled") = py::none())
      .def("check_dependency_conflicts", &PluginInstaller::check_dependency_conflicts, py::arg("new_deps"),
           py::arg("plugin_id_to_skip") = "", py::arg("new_deps_links") = std::vector<fs::path>{}, Release())
      .def("cleanup_trash", &PluginInstaller::cleanup_trash, Release())
      .def("_get_uv_executable", &PluginInstaller::_get_uv_executable, Release())
      .def("_get_bundled_python", &PluginInstaller::_get_bundled_python, Release())
      .def("_get_or_create_venv_python", &PluginInstaller::_get_or_create_venv_python, Release())
      .def("_get_all_active_dependencies", &PluginInstaller::_get_all_active_dependencies,
           py::arg("exclude_plugin_path") = py::none(), Release())
      .def_static("_parse_wheel_name", &PluginInstaller::_parse_wheel_name, py::arg("filename"))
      .def("_is_package_installed_in_uv", &PluginInstaller::_is_package_installed_in_uv, py::arg("uv_exe"),
           py::arg("python_path"), py::arg("package_name"), Release())
      .def("_install_dependencies_to_uv",
           [](PluginInstaller& self, const fs::path& deps_folder, const py::object& progress_callback) {
             // This call takes no cancelled argument, so no wait object is set up; the progress
             // callback still has to be wrapped before the release.
             const PluginProgress progress = progress_from(progress_callback);
             py::gil_scoped_release release;
             self._install_dependencies_to_uv(deps_folder, progress);
           },
           py::arg("deps_folder"), py::arg("progress_callback") = py::none())
      .def("_uninstall_dependencies_from_uv", &PluginInstaller::_uninstall_dependencies_from_uv,
           py::arg("deps_folder"), py::arg("plugin_path"), Release())
      .def_property_readonly("public_key_path", &PluginInstaller::public_key_path)
      .def("install",
           [](PluginInstaller& self, const fs::path& source, const py::object& progress_callback,
              const py::object& cancelled) {
             const PluginProgress progress = progress_from(progress_callback);
             InstallerLockWait wait({nullptr, cancel_from(cancelled), std::nullopt});
             py::gil_scoped_release release;
             self.install(source, progress);
           },
           py::arg("source"), py::arg("progress_callback") = py::none(), py::kw_only(),
           py::arg("cancelled") = py::none())
      .def("download_plugin",
           [](PluginInstaller& self, const fs::path& source, const py::object& progress_callback) {
             const PluginProgress progress = progress_from(progress_callback);
             py::gil_scoped_release release;
             // The result is still a C++ value when the GIL is taken back at the end of the scope;
             // pybind11 converts it afterwards.
             return self.download_plugin(source, progress);
           },
           py::arg("source"), py::arg("progress_callback") = py::none())
      .def("uninstall", &PluginInstaller::uninstall, py::arg("plugin_dir"), Release())
      .def("_verify_security", &PluginInstaller::_verify_security, py::arg("zip_path"), Release())
      .def_static("trash_name", &PluginInstaller::trash_name, py::arg("folder_name"), py::arg("seconds"))
      .def("_set_test_hook",
           [](PluginInstaller& self, const py::object& hook) {
             if (hook.is_none()) return self.set_test_hook(nullptr);
             // The last copy of the hook may be dropped without the GIL, hence the deleter. It
             // also works when the hook is replaced from Python, because a thread that already
             // holds the GIL may acquire it again.
             std::shared_ptr<py::object> fn(new py::object(hook), [](py::object* p) {
               py::gil_scoped_acquire gil;
               delete p;
             });
             self.set_test_hook([fn](const std::string& step, const fs::path& path) {
               py::gil_scoped_acquire gil;
               (*fn)(step, path);
             });
           },
           "Calls hook(step, path) at the named steps of an installation (tests only).", py::arg("hook"))
      .def("_run_command_with_progress",
           [](PluginInstaller& self, const std::vector<std::string>& cmd, const fs::path& cwd,
              const std::map<std::string, std::string>& env, const py::object& progress_callback,
              const std::string& title, std::optional<double> timeout) {
             std::vector<std::string> entries;
             // The environment goes on as NAME=value texts: {"LANG": "C"} becomes "LANG=C". The
             // map keeps the names sorted, whatever the order of the Python dict.
             for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
             const PluginProgress progress = progress_from(progress_callback);
             // Zero, a negative number or NaN raises ValueError here, before the command is
             // started; None leaves the limit unset.
             const auto limit = seconds_arg(timeout);
             py::gil_scoped_release release;
             return self._run_command_with_progress(cmd, cwd, entries, progress, title, limit);
           },
           py::arg("cmd"), py::arg("cwd"), py::arg("env"), py::arg("progress_callback"), py::arg("title"),
           py::arg("timeout") = py::none());

  py::module_ security = bindings::module_for("Quorvel.core.security.signature_verifier");
  py::class_<SignatureVerifier>(security, "SignatureVerifier",
                                "Verifies digital signatures of plugins to ensure integrity and authenticity.")
      .def(py::init([](std::optional<fs::path> public_key_path) {
             return std::make_unique<SignatureVerifier>(
                 public_key_path ? *public_key_path : SignatureVerifier::default_public_key_path());
           }),
           py::arg("public_key_path") = py::none())
      .def_property_readonly("public_key_path", &SignatureVerifier::public_key_path)
      .def("verify_signature", &SignatureVerifier::verify_signature, py::arg("file_path"), py::arg("signature_path"),
           Release());

  py::module_ versions = bindings::module_for("Quorvel.core.version_compatibility");
  py::class_<VersionCompatibility>(versions, "VersionCompatibility",
                                   "Parses plugin compatibility strings and resolves compatible versions.")
      .def_static("parse_version", [](const std::string& version_str) {
        py::list parts;
        // The digits stay text until Python's int reads them, so a part too long for a C++ integer
        // does not overflow. A part with negative set and digits "3" becomes -3.
        for (const auto& part : VersionCompatibility::parse_version(version_str))
          parts.append(py::int_(py::str((part.negative ? "-" : "") + part.digits)));
        return parts;
      }, py::arg("version_str"))
      .def_static("is_compatible", &VersionCompatibility::is_compatible, py::arg("compatibility"),
                  py::arg("app_version"))
      .def_static("find_best_compatible_version", [](const py::sequence& entries, const std::string& app_version) {
        // Only the two keys that decide are handed over; the entry chosen is
        // the caller's own object.
        nlohmann::ordered_json summary = nlohmann::ordered_json::array();
        // Each entry adds one item to the summary, even an entry that is no dict, so positions in
        // both lists agree: [7, {"version": "1.0"}] becomes [null, {"version": "1.0"}], and index
        // 1 is the dict in either.
        for (const auto& entry : entries) {
          nlohmann::ordered_json item = nlohmann::ordered_json::object();
          if (py::isinstance<py::dict>(entry)) {
            const py::dict d = py::reinterpret_borrow<py::dict>(entry);
            for (const char* key : {"version", "compatibility"}) {
              // A missing key is left out of the item, while a key holding None is passed on as
              // null, so the two cases stay distinct.
              if (!d.contains(key)) continue;
              const py::object value = d[key];
              if (value.is_none())
                item[key] = nullptr;
              else if (py::isinstance<py::str>(value))
                item[key] = value.cast<std::string>();
              else
                item[key] = false;  // not text: never a valid version or expression
            }
          } else {
            item = nullptr;
          }
          summary.push_back(std::move(item));
        }
        const auto index = VersionCompatibility::best_compatible_index(summary, app_version);
        // The caller gets back the very object from its sequence, not a copy or the reduced
        // summary; None means no entry was chosen.
        return index ? py::object(entries[*index]) : py::object(py::none());
      }, py::arg("versions"), py::arg("app_version"));
}
