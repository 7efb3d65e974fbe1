#pragma once
// The main window's project files over the workspace's project document: the
// current file, new / open / save / save as, the last opened project and
// the recent list in the settings.

#include <QString>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel::ui {

class MainWindow;

class ProjectManager {
 public:
  using ordered_json = nlohmann::ordered_json;

  // Starts with no file and the project template.
  explicit ProjectManager(MainWindow& main_window);

  const std::optional<std::filesystem::path>& current_file() const { return current_file_; }

  // Saves the current file first when there is one (a failure is printed),
  // then an untitled workspace with one tab "Group 1".
  void new_project();
  enum class SaveResult { Saved, Cancelled, Failed };
  // Without a file: save_as_project(). A failed write is printed, kept in
  // last_save_error() and answered Failed; the old file stays.
  SaveResult save_project();
  // Asks for a file name ("Save As", *.qvl).
  SaveResult save_as_project();
  const std::string& last_save_error() const { return last_save_error_; }
  // The file chosen by the dialog; tests replace it. Empty: cancelled.
  std::function<QString()> ask_save_path;
  // std::runtime_error "Project file not found: <path>" or a read / parse
  // error before anything changes.
  void load_project(const std::filesystem::path& project_path);
  // Rebuilds the workspace from a project document under the loading
  // overlay.
  void load_project_data(const ordered_json& project_data);
  ordered_json get_project_data() const;
  void update_main_window_infos();
  QString get_project_title() const;
  // The last opened project, or a new project when there is none or it fails.
  void load_last_project();
  // Puts the path first in window.recent_projects (at most `max_entries`)
  // and rebuilds Open Recent.
  void update_recent_projects(const std::string& project_path, size_t max_entries = 10);

 private:
  // Throws on failure; marks the undo stack clean on success.
  void write_to(const std::filesystem::path& path);
  SaveResult write_reporting(const std::filesystem::path& path);

  MainWindow& main_window_;
  std::optional<std::filesystem::path> current_file_;
  ordered_json document_;
  std::string last_save_error_;
};

}  // namespace quorvel::ui
