#include "ui/shell/project_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QUndoStack>
#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>

#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/document_thread.h"
#include "foundation/text_bounds.h"
#include "services/outside_paths.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/common/freed_memory.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/retired_scenes.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/top_app_menu.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* PROJECT_EXTENSION = "qvl";

ProjectManager::ordered_json project_template() {
  const DataDocument doc = DataManager::get_data(data_keys::PROJECT_TEMPLATE);
  return doc && doc->is_object() ? *doc : ProjectManager::ordered_json::object();
}

}  // namespace

ProjectManager::ProjectManager(MainWindow& main_window)
    : main_window_(main_window), document_(project_template()) {
  ask_save_path = [this] {
    QFileDialog dialog(&main_window_, "Save As", dialog_start_folder(), "Quorvel Files (*.qvl)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without extension becomes a file Open lists; the dialog
    // asks before replacing a file of the name it will write.
    dialog.setDefaultSuffix(PROJECT_EXTENSION);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  main_window_.workspace().set_document_exchange(
      [this](ordered_json document) { return std::exchange(document_, std::move(document)); });
}

ProjectManager::~ProjectManager() { main_window_.workspace().set_document_exchange({}); }

void ProjectManager::start_new_document() { document_ = project_template(); }

QString ProjectManager::dialog_start_folder() const {
  std::error_code ec;
  auto folder_of = [&ec](const fs::path& file) -> QString {
    const fs::path folder = file.parent_path();
    if (folder.empty() || !fs::is_directory(folder, ec)) return {};
    return QString::fromStdString(folder.string());
  };
  if (current_file_)
    if (QString folder = folder_of(*current_file_); !folder.isEmpty()) return folder;
  if (!last_used_folder_.empty() && fs::is_directory(last_used_folder_, ec))
    return QString::fromStdString(last_used_folder_.string());
  // Across sessions: where the last opened project lies.
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  if (settings && settings->is_object() && settings->contains("window") && (*settings)["window"].is_object()) {
    const auto& window = (*settings)["window"];
    if (window.contains("last_opened_project") && window["last_opened_project"].is_string()) {
      const std::string last = window["last_opened_project"].get<std::string>();
      if (!last.empty())
        if (QString folder = folder_of(fs::u8path(last)); !folder.isEmpty()) return folder;
    }
  }
  return QString::fromStdString(projects_folder().string());
}

void ProjectManager::note_used_file(const QString& chosen) {
  if (chosen.isEmpty()) return;
  last_used_folder_ = fs::path(chosen.toStdString()).parent_path();
}

void ProjectManager::new_project() {
  // The main window has asked about unsaved edits (or there were none): the
  // open file is left as it is on disk.
  main_window_.end_run_of_the_project(StopCause::User);
  current_file_.reset();
  document_ = project_template();
  main_window_.workspace().new_project();
  main_window_.set_window_title("Untitled Project");
}

void ProjectManager::write_to(const fs::path& path) {
  {
    const auto text = main_window_.workspace().project_file_pieces(document_, path.string());
    // The title follows the file name from now on.
    if (!document_.contains("project_info") || !document_["project_info"].is_object())
      document_["project_info"] = ordered_json::object();
    document_["project_info"]["name"] = path.filename().string();
    Workspace::write_project_text(path, text.pieces());
  }
  // The file's text, written, is freed between what stays: handed back.
  return_freed_memory_when_idle();
  main_window_.workspace().mark_saved();
}

ProjectManager::SaveResult ProjectManager::save_project(const fs::path& target) {
  current_file_ = target;
  return save_project();
}

ProjectManager::SaveResult ProjectManager::save_project() {
  if (!current_file_ || current_file_->empty()) return save_as_project();
  const fs::path path = *current_file_;
  try {
    write_to(path);
    std::cout << "Project saved successfully to: " << path.string() << std::endl;
    update_recent_projects(path.string());
    update_main_window_infos();
  } catch (const std::exception& e) {
    last_save_error_ = e.what();
    std::cout << "Error saving project to " << path.string() << ": " << e.what() << std::endl;
    return SaveResult::Failed;
  }
  return SaveResult::Saved;
}

std::optional<std::string> ProjectManager::save_project_to(const fs::path& target) {
  // An empty file would open the Save As dialog.
  if (target.empty()) return std::string("No path provided");
  if (save_project(target) == SaveResult::Saved) return std::nullopt;
  if (last_save_error_.empty()) return "Error saving project to " + target.string();
  return last_save_error_;
}

QString ProjectManager::with_project_extension(const QString& chosen) {
  // Dots inside a name ("release v1.2") are no extension of ours: File >
  // Open lists only project files.
  const QString extension = QStringLiteral(".") + PROJECT_EXTENSION;
  if (chosen.isEmpty() || QFileInfo(chosen).fileName().endsWith(extension, Qt::CaseInsensitive)) return chosen;
  return chosen + extension;
}

ProjectManager::SaveResult ProjectManager::save_as_project() {
  const QString given = ask_save_path ? ask_save_path() : QString();
  if (given.isEmpty()) return SaveResult::Cancelled;
  const QString chosen = with_project_extension(given);
  // A dialog that did not add the extension did not ask about that file.
  if (chosen != given && QFileInfo::exists(chosen)) {
    const int answer = CustomMessageBox::question(
        &main_window_, "Confirm Save As",
        QFileInfo(chosen).fileName() + " already exists.\nDo you want to replace it?",
        CustomMessageBox::StandardButton::Yes | CustomMessageBox::StandardButton::No,
        CustomMessageBox::StandardButton::No);
    if (answer != CustomMessageBox::StandardButton::Yes) return SaveResult::Cancelled;
  }
  note_used_file(chosen);
  const fs::path path = chosen.toStdString();
  current_file_ = path;
  DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, path.string());
  return save_project();
}

void ProjectManager::load_project(const fs::path& project_path, StopCause cause) {
  // The file is read on a thread of its own while the open project's
  // canvases go, their graphs kept until the file proves to be a project: a
  // project opened over another costs what the first open cost.
  std::future<ordered_json> reading = document_thread::read([project_path] {
    ordered_json data = Workspace::read_project_file(project_path);
    Workspace::check_project_data(data);
    return data;
  });
  const std::vector<QWidget*> pages = main_window_.get_all_canvas_pages();
  for (QWidget* page : pages) drop_page_canvas(page);
  // While the file is read, what the closed canvases made is freed here
  // rather than waited beside: the next project is then built into whole
  // free pages, not between the old items, each page of which its nodes
  // would hold once those items went. What the read leaves no time for goes
  // after the new canvas has drawn.
  free_retired_scenes_while(
      [&reading] { return reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready; });
  ordered_json data;
  try {
    data = reading.get();
  } catch (...) {
    // No project: the open one is shown again as it was.
    for (QWidget* page : pages) take_page_canvas_back(page);
    throw;
  }
  // What the canvases drew for the project that goes (their node and label
  // images kept in Qt's pixmap cache, one set for each scale the user zoomed
  // through) is never shown again: kept, it would fill the cache to its limit
  // over a few opens, on top of what the next project draws. The texts that
  // find the label images go with them: made as the user zoomed, scattered
  // between the items of that project, each would hold a page of the heap
  // once those items are freed.
  PaintedLabel::forget_kept_drawings();
  // Only a file that will be opened ends the run of the open project.
  main_window_.end_run_of_the_project(cause);
  current_file_ = project_path;
  std::cout << "DEBUG: Project loaded successfully from: " << project_path.string() << std::endl;
  try {
    load_project_data(std::move(data));
  } catch (...) {
    // Part of the file may be on screen now: it must not be saved over the
    // file that failed.
    current_file_.reset();
    throw;
  }
}

void ProjectManager::load_project_data(const ordered_json& project_data) {
  load_project_data(ordered_json(project_data));
}

void ProjectManager::load_project_data(ordered_json&& project_data) {
  Workspace::check_project_data(project_data);
  CircularProgress* overlay = main_window_.project_loading_progress();
  main_window_.set_loading_state(true);
  struct Finish {
    MainWindow& window;
    CircularProgress* overlay;
    ~Finish() {
      window.set_loading_state(false);
      if (overlay) overlay->hide();
      // What the load read and built on the way (the file's document, the
      // records) and the project before it are freed throughout the heap,
      // between what stays: handed back, the editor holds what the first
      // open of the project held. After the shown canvas has drawn what it
      // draws while idle, which the trim would otherwise hold up.
      GridView* shown = page_canvas(window.current_canvas_page());
      if (shown && shown->isVisible())
        shown->return_freed_memory_after_idle_work();
      else
        return_freed_memory_when_idle();
    }
  } finish{main_window_, overlay};
  // The closed project's canvases ask for a trim as they go.
  const FreedMemoryHold not_while_loading;
  if (overlay) {
    overlay->set_title("Loading Project");
    overlay->set_status("Initializing...");
    overlay->show();
    overlay->raise();
    overlay->resize(main_window_.size());
  }
  QApplication::processEvents();
  // The events are processed as often as the overlay shows a change, not
  // once a tab: each turn lays out and paints the window, and a file of a
  // thousand small tabs would cost that a thousand times.
  QElapsedTimer since_events;
  since_events.start();
  qint64 last_turn_ms = 0;
  auto progress = [this, overlay, &since_events, &last_turn_ms](int index, int count, const std::string& tab_name) {
    // The closed project goes before the first tab of this one is built.
    if (index == 0) main_window_.drop_closed_pages();
    if (overlay) {
      if (index < count) overlay->set_status("Loading Grid: " + QString::fromStdString(shown_name(tab_name)) + "...");
      // The bar would repaint itself at once, and through the dimmed
      // overlay the canvas under it; it is painted with the status text
      // by the event processing below instead.
      QProgressBar* bar = overlay->progress_bar();
      bar->setUpdatesEnabled(false);
      if (index == 0) bar->setMaximum(count);
      bar->setValue(index);
      bar->setUpdatesEnabled(true);
    }
    // At most a fifth of the load goes to them: a turn grows with the
    // window (a thousand tabs lay out a thousand pages).
    if (index < count && index > 0 && since_events.elapsed() < std::max<qint64>(40, 4 * last_turn_ms)) return;
    QElapsedTimer turn;
    turn.start();
    QApplication::processEvents();
    last_turn_ms = turn.elapsed();
    since_events.restart();
  };
  load_notices_.clear();
  // The tabs get their close buttons, and are measured and drawn, once they
  // are all there (the overlay covers them meanwhile).
  const EditableTabWidget::Batch tabs_together(main_window_.tab_widget());
  // What the project keeps of the document besides its tabs and variables,
  // taken before the load, which frees the records it is done with.
  ordered_json kept = Workspace::document_without_tabs_and_variables(project_data);
  main_window_.workspace().load_project_data(std::move(project_data), progress);
  // The tab the load left current is the one shown.
  if (auto* tabs = main_window_.tab_widget(); tabs && main_window_.workspace().get_current_tab_index() >= 0)
    tabs->setCurrentIndex(main_window_.workspace().get_current_tab_index());
  if (main_window_.workspace().tab_count() == 0) {
    // Nothing to work on otherwise; the file itself is not changed.
    main_window_.add_new_tab();
    // Where the project starts, as the load left it: no step to undo.
    main_window_.workspace().stack().clear();
    const std::string tab = main_window_.workspace().tab(0)->name();
    load_notices_.push_back("The project has no tabs: an empty tab \"" + tab + "\" was added.");
    std::cout << load_notices_.back() << std::endl;
  }
  // The loaded tabs and variables live in the workspace now.
  document_ = std::move(kept);
  repair_project_info();
  main_window_.workspace().mark_saved();
  update_main_window_infos();
  if (current_file_) {
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, current_file_->string());
    update_recent_projects(current_file_->string());
  }
}

const std::vector<std::string>& ProjectManager::load_problems() const {
  return main_window_.workspace().load_problems();
}

const std::vector<LoadEntry>& ProjectManager::load_entries() const {
  return main_window_.workspace().load_entries();
}

void ProjectManager::repair_project_info() {
  // The workspace has named what is of the wrong kind; the document takes
  // the defaults, so the title and every save use them.
  auto info = document_.find("project_info");
  if (info == document_.end()) return;
  if (!info->is_object()) {
    const ordered_json blank = project_template();
    *info = blank.contains("project_info") && blank["project_info"].is_object() ? blank["project_info"]
                                                                                : ordered_json::object();
  }
  auto name = info->find("name");
  // What every save of a file-backed project writes there.
  if (name != info->end() && !name->is_null() && !name->is_string())
    *name = current_file_ ? current_file_->filename().string() : std::string();
}

std::string ProjectManager::partly_loaded_text(const std::vector<std::string>& problems) {
  std::string text = "Project partly loaded:";
  for (const auto& line : problems) text += "\n" + line;
  return text;
}

QStringList ProjectManager::partly_loaded_lines(const std::vector<std::string>& problems) {
  QStringList lines;
  lines.reserve(int(problems.size()));
  for (const auto& line : problems) lines << QString::fromStdString(line);
  return lines;
}

ProjectManager::ordered_json ProjectManager::get_project_data() const {
  return main_window_.workspace().get_project_data(document_, current_file_ ? current_file_->string() : "");
}

void ProjectManager::update_main_window_infos() { main_window_.set_window_title(get_project_title()); }

QString ProjectManager::get_project_title() const {
  auto info = document_.find("project_info");
  if (info == document_.end() || !info->is_object() || info->empty()) return {};
  auto name = info->find("name");
  if (name == info->end() || name->is_null()) return {};
  return QString::fromStdString(name->is_string() ? name->get<std::string>() : name->dump());
}

void ProjectManager::load_last_project() {
  std::string last;
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  if (settings && settings->is_object() && settings->contains("window") && (*settings)["window"].is_object()) {
    const auto& window = (*settings)["window"];
    if (window.contains("last_opened_project") && window["last_opened_project"].is_string())
      last = window["last_opened_project"].get<std::string>();
  }
  std::error_code ec;
  if (!last.empty() && fs::exists(last, ec)) {
    try {
      load_project(last);
      return;
    } catch (const std::exception& e) {
      std::cout << "Could not load last project '" << last << "': " << e.what() << std::endl;
    }
  }
  new_project();
}

void ProjectManager::update_recent_projects(const std::string& project_path, size_t max_entries) {
  ordered_json list = ordered_json::array();
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  if (settings && settings->is_object() && settings->contains("window") && (*settings)["window"].is_object()) {
    const auto& window = (*settings)["window"];
    if (window.contains("recent_projects") && window["recent_projects"].is_array()) list = window["recent_projects"];
  }
  ordered_json kept = ordered_json::array({project_path});
  for (const auto& entry : list)
    if (entry != project_path && kept.size() < max_entries) kept.push_back(entry);
  DataManager::update_data(data_keys::APP_CONFIG, {"window", "recent_projects"}, kept);
  if (MenuBar* bar = main_window_.menu_bar()) bar->populate_recent_projects();
}

}  // namespace quorvel::ui
