#pragma once
// The main window's project files over the workspace's project document: the
// current file, new / open / save / save as, the last opened project and
// the recent list in the settings.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/load_entry.h"
#include "services/execution_signals.h"

namespace quorvel::ui {

class MainWindow;

class ProjectManager {
 public:
  using ordered_json = nlohmann::ordered_json;

  // Starts with no file and the project template; holds the workspace's
  // project document from then on (Workspace::set_document_exchange).
  explicit ProjectManager(MainWindow& main_window);
  ~ProjectManager();
  ProjectManager(const ProjectManager&) = delete;
  ProjectManager& operator=(const ProjectManager&) = delete;

  const std::optional<std::filesystem::path>& current_file() const { return current_file_; }
  // The project document (the template copy or the loaded data).
  const ordered_json& current_project_file() const { return document_; }

  // An untitled workspace with one tab "Group 1", once a run of the open
  // project has ended. Saves nothing: asking about unsaved edits is the
  // caller's (File > New asks first).
  void new_project();
  // The document starts afresh from the template (a cleared workspace):
  // nothing of the project before is saved with what comes. The file, the
  // title and the recent list stay.
  void start_new_document();
  enum class SaveResult { Saved, Cancelled, Failed };
  // Without a file: save_as_project(). A failed write is printed, kept in
  // last_save_error() and answered Failed; the old file stays whole (the
  // file is written beside it and renamed over it).
  SaveResult save_project();
  // Saves to `target`, which becomes the project's file.
  SaveResult save_project(const std::filesystem::path& target);
  // Asks for a file name ("Save As", *.qvl; a name that does not end in
  // ".qvl" gets it, and replacing an existing file is asked first); the
  // chosen file becomes the project's file and the last opened project even
  // when the save fails.
  SaveResult save_as_project();
  // `chosen` with ".qvl" added unless its name ends in ".qvl" (in any case).
  static QString with_project_extension(const QString& chosen);
  const std::string& last_save_error() const { return last_save_error_; }
  // Where the Open and Save As dialogs start: the current project's folder,
  // else the folder last chosen in one of them, else the last opened
  // project's folder, else the user's projects folder (never the program's
  // own folder, where start-up puts the working directory).
  QString dialog_start_folder() const;
  // A file the user chose in a file dialog: its folder is the last used one.
  void note_used_file(const QString& chosen);
  // Saves to `target` (it becomes the project's file) without any dialog,
  // for callers that answer with a text: none when the file was written,
  // else why not.
  std::optional<std::string> save_project_to(const std::filesystem::path& target);
  // The file chosen by the dialog; tests replace it. Empty: cancelled.
  std::function<QString()> ask_save_path;
  // std::runtime_error "Project file not found: <path>", a read / parse error
  // or std::invalid_argument for a document of the wrong shape: all before
  // anything changes. A file that is read ends a run of the open project
  // first (stopped for `cause`). A failure during the rebuild leaves the
  // project untitled, so no later save writes the partial workspace over the
  // file.
  void load_project(const std::filesystem::path& project_path, StopCause cause = StopCause::User);
  // Rebuilds the workspace from a project document under the loading
  // overlay. Refused before any change when the document has the wrong shape.
  void load_project_data(const ordered_json& project_data);
  // The same, taking the document over instead of copying it.
  void load_project_data(ordered_json&& project_data);
  // What the last load skipped, one line each (empty: everything loaded).
  // Records that could not be loaded are kept and written back on save.
  const std::vector<std::string>& load_problems() const;
  // The same lines as typed entries, one for one.
  const std::vector<LoadEntry>& load_entries() const;
  // What the last load added of its own so the project can be worked on
  // (a file without tabs gets one), one line each.
  const std::vector<std::string>& load_notices() const { return load_notices_; }
  // "Project partly loaded: " and the problems, one per line.
  static std::string partly_loaded_text(const std::vector<std::string>& problems);
  // What the "Project Partly Loaded" box says above the problems, and the
  // problems as its lines.
  static QString partly_loaded_intro() { return QStringLiteral("Parts of the project could not be loaded:"); }
  static QStringList partly_loaded_lines(const std::vector<std::string>& problems);
  ordered_json get_project_data() const;
  void update_main_window_infos();
  // "" without project_info, else the text of project_info.name.
  QString get_project_title() const;
  // The last opened project, or a new project when there is none or it fails.
  void load_last_project();
  // Puts the path first in window.recent_projects (at most `max_entries`)
  // and rebuilds Open Recent.
  void update_recent_projects(const std::string& project_path, size_t max_entries = 10);

 private:
  // Throws on failure; marks the undo stack clean on success.
  void write_to(const std::filesystem::path& path);
  // A project_info, or its name, of the wrong kind takes its default in the
  // document (the load has named it).
  void repair_project_info();

  MainWindow& main_window_;
  std::optional<std::filesystem::path> current_file_;
  ordered_json document_;
  std::string last_save_error_;
  std::vector<std::string> load_notices_;
  std::filesystem::path last_used_folder_;
};

}  // namespace quorvel::ui
