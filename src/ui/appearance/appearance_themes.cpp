// The theme editor's "Saved Themes" page: the list of shipped and user theme
// files, applying one, importing a theme file into the user themes folder and
// exporting the working copy; and the one road by which a theme document
// becomes the application's theme.

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QListWidgetItem>
#include <QStringList>
#include <filesystem>
#include <iostream>
#include <optional>

#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_writer.h"
#include "foundation/theme_document.h"
#include "ui/appearance/appearance_window.h"
#include "ui/chrome/custom_message_box.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const char* const JSON_FILTER = "JSON Files (*.json)";

QString qt_path(const fs::path& path) { return QString::fromStdString(path.string()); }

// The shipped theme, read afresh (it is small); nullopt when it cannot be
// read, said with `what` happens then.
std::optional<ordered_json> read_shipped_theme(const char* then) {
  std::string error;
  auto shipped = DataManager::read_json_file(shipped_theme_path(), &error);
  if (!shipped) diagnostic() << "Warning: the shipped theme could not be read (" << error << "); " << then;
  return shipped;
}

// Fills what `document` lacks of the members the program needs from the
// shipped theme; a shipped theme that cannot be read completes nothing.
void complete_from_shipped(ordered_json& document) {
  if (auto shipped = read_shipped_theme("the theme is written as it is")) complete_theme(document, *shipped);
}

constexpr size_t PROBLEMS_NAMED = 12;

// What makes `document` unusable as a theme, for the user: each member of
// the wrong kind and each value its readers cannot read (a colour, a length),
// one a line; nullopt when there is none (or nothing to check against).
std::optional<QString> unusable_members(const ordered_json& document) {
  const auto shipped = read_shipped_theme("the theme's members are not checked");
  if (!shipped) return std::nullopt;
  const auto problems = wrong_kinds_in_theme(document, *shipped);
  if (problems.empty()) return std::nullopt;
  QStringList lines;
  for (size_t i = 0; i < problems.size() && i < PROBLEMS_NAMED; ++i) {
    QString line = QString::fromStdString(problems[i].describe());
    if (!line.isEmpty()) line[0] = line[0].toUpper();
    lines << line + ".";
  }
  if (problems.size() > PROBLEMS_NAMED) lines << QString("And %1 more.").arg(problems.size() - PROBLEMS_NAMED);
  return lines.join("\n");
}

}  // namespace

bool AppearanceWindow::refuse_unusable_theme(const ordered_json& document) {
  const std::optional<QString> wrong = unusable_members(document);
  if (!passes_structure_test(document)) {
    CustomMessageBox::warning(this, "Invalid Theme",
                              "File is missing required theme structures." + (wrong ? "\n\n" + *wrong : QString()));
    return true;
  }
  if (!wrong) return false;
  CustomMessageBox::warning(this, "Invalid Theme", "The theme cannot be used:\n" + *wrong);
  return true;
}

bool AppearanceWindow::passes_structure_test(const ordered_json& document) {
  // Objects, not only present: a "global" of another kind could not be
  // completed, and the next start could not read it.
  return document.is_object() && document.contains("global") && document["global"].is_object() &&
         document.contains("components") && document["components"].is_object();
}

QString AppearanceWindow::import_file_name(const QString& file_name) {
  QString kept;
  for (QChar ch : file_name)
    if (ch.isLetterOrNumber() || ch == ' ' || ch == '_' || ch == '-' || ch == '.') kept += ch;
  if (kept.toLower().endsWith(".json")) kept.chop(5);
  // No hidden file, no name of dots alone.
  while (!kept.isEmpty() && (kept.front() == '.' || kept.front() == ' ')) kept.remove(0, 1);
  while (!kept.isEmpty() && (kept.back() == '.' || kept.back() == ' ')) kept.chop(1);
  if (kept.isEmpty()) kept = "imported_theme";
  return kept + ".json";
}

bool AppearanceWindow::write_theme(ordered_json& document, std::string* error) {
  complete_from_shipped(document);
  if (!DataManager::update_data(data_keys::THEME, {}, document, error)) return false;
  // The next reader loads the theme afresh from the file just written.
  DataManager::clear_cache(data_keys::THEME);
  return true;
}

// ---- the list ----------------------------------------------------------------------------

void AppearanceWindow::refresh_theme_list() {
  themes_list_->clear();
  for (const fs::path& folder : {constants().BUILTIN_THEMES_PATH, constants().THEMES_PATH}) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      const QString stem = QString::fromStdString(it->path().stem().string());
      auto* item = new QListWidgetItem(theme_title_case(QString(stem).replace('_', ' ')));
      item->setData(Qt::UserRole, qt_path(it->path()));
      themes_list_->addItem(item);
    }
  }
}

void AppearanceWindow::filter_theme_list(const QString& text) {
  const QString search = text.toLower();
  for (int i = 0; i < themes_list_->count(); ++i) {
    QListWidgetItem* item = themes_list_->item(i);
    item->setHidden(!item->text().toLower().contains(search));
  }
}

void AppearanceWindow::apply_selected_theme(QListWidgetItem* item) {
  if (!item) return;
  const fs::path path = item->data(Qt::UserRole).toString().toStdString();
  std::string error;
  std::optional<ordered_json> document = DataManager::read_json_file(path, &error);
  if (!document) {
    CustomMessageBox::critical(this, "Error", "Failed to apply theme: " + QString::fromStdString(error));
    return;
  }
  // Refused whole: nothing is written, the working copy stays.
  if (refuse_unusable_theme(*document)) return;
  // The working copy changes only once the theme is the application's.
  if (!write_theme(*document, &error)) {
    CustomMessageBox::critical(this, "Error",
                               "Failed to apply theme: The theme could not be saved: " + QString::fromStdString(error));
    return;
  }
  theme_data_ = std::move(*document);
  original_theme_ = theme_data_;
  show_working_copy();
  std::cout << "Theme applied successfully!" << std::endl;
  show_save_feedback(apply_btn_, "Applied!");
  CustomMessageBox::information(this, "Theme Applied",
                                "The theme has been applied. Please restart Quorvel for all changes to take effect.");
}

// ---- import and export ---------------------------------------------------------------

void AppearanceWindow::import_theme() {
  const QString chosen = QFileDialog::getOpenFileName(this, "Import Theme", QDir::homePath(), JSON_FILTER);
  if (chosen.isEmpty()) return;
  std::string error;
  std::optional<ordered_json> document = DataManager::read_json_file(chosen.toStdString(), &error);
  if (!document) {
    CustomMessageBox::critical(this, "Error", "Failed to import: " + QString::fromStdString(error));
    return;
  }
  // Refused whole: nothing is copied.
  if (refuse_unusable_theme(*document)) return;
  // Only into the user themes folder, under a name that cannot lead
  // elsewhere.
  const QString name = import_file_name(QFileInfo(chosen).fileName());
  const fs::path destination = constants().THEMES_PATH / name.toStdString();
  std::error_code ec;
  if (fs::exists(destination, ec)) {
    const int answer = CustomMessageBox::question(
        this, "Overwrite File", "Theme " + name + " already exists. Do you want to overwrite it?",
        CustomMessageBox::StandardButton::Yes | CustomMessageBox::StandardButton::No);
    if (answer != CustomMessageBox::StandardButton::Yes) return;
  }
  // Completed, so applying it later can never leave the program without a
  // member it needs.
  complete_from_shipped(*document);
  std::string text;
  try {
    text = dump_json(*document, JSON_DATA_FILE);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty() || !write_file_atomic(destination, text, &error)) {
    CustomMessageBox::critical(this, "Error", "Failed to import: " + QString::fromStdString(error));
    return;
  }
  refresh_theme_list();
}

void AppearanceWindow::export_theme() {
  const QString chosen =
      QFileDialog::getSaveFileName(this, "Export Theme", QDir::home().filePath("custom_theme.json"), JSON_FILTER);
  if (chosen.isEmpty()) return;
  std::string error;
  std::string text;
  try {
    text = dump_json(theme_data_, JSON_DATA_FILE);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty() || !write_file_atomic(chosen.toStdString(), text, &error)) {
    CustomMessageBox::critical(this, "Error", "Failed to export: " + QString::fromStdString(error));
    return;
  }
  CustomMessageBox::information(this, "Success", "Live theme modifications exported successfully.");
}

}  // namespace quorvel::ui
