/*
 * Builds one card of the plug-in manager from a package folder or a catalogue entry and turns its
 * button clicks into signals. The constructor fills the fields first and setup_ui then builds the
 * widgets from them, so state_, the notes and the version must be settled by that point. A newer
 * catalogue version may start a manifest request, whose answer changes the finished card through
 * set_update_available. A download click goes through _handle_download_click, download_choice and
 * continue_download, which writes the metadata and then emits the request. id_valid_ guards the
 * steps that would put the id into a request.
 */
#include "ui/plugins/plugin_card.h"

#include <QGraphicsDropShadowEffect>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "foundation/color_utils.h"
#include "foundation/json_reader.h"
#include "foundation/node_type_parts.h"
#include "services/auth_session.h"
#include "services/plugin_installer.h"
#include "services/plugin_service.h"
#include "services/version_compatibility.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/theme_values.h"
#include "ui/plugins/plugin_manifest_thread.h"

namespace quorvel::ui::plugin_manager {

namespace {

const char* const TAG = "[PLUGIN VERSION CHECK]";

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// "pkg_data_logger" -> "Data Logger".
QString name_from_path(const fs::path& path) {
  std::string stem = path.filename().string();
  // Cuts the last extension, but a dot in first place is kept, since cutting there would leave an
  // empty name.
  if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  // Removes the prefix wherever it occurs, not just at the front, searching from the start after
  // each cut.
  for (size_t at = stem.find("pkg_"); at != std::string::npos; at = stem.find("pkg_")) stem.erase(at, 4);
  for (char& c : stem)
    if (c == '_') c = ' ';
  QString name = QString::fromStdString(stem);
  bool after_letter = false;
  // A letter is raised after a non-letter and lowered after a letter, so a digit starts a new word
  // too: "DATA2logger" becomes "Data2Logger".
  for (QChar& c : name) {
    if (c.isLetter()) {
      c = after_letter ? c.toLower() : c.toUpper();
      after_letter = true;
    } else {
      after_letter = false;
    }
  }
  return name;
}

// Returns nothing on failure and puts the reason in `error`, which may be null. An array or a bare
// value counts as a failure, because the caller looks up keys in the result.
std::optional<ordered_json> parse_file(const fs::path& file, std::string* error) {
  try {
    ordered_json parsed = parse_ordered_json(read_plugin_json_file(file));
    if (!parsed.is_object()) {
      if (error) *error = "the file holds no JSON object";
      return std::nullopt;
    }
    return parsed;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string first_description(const ordered_json& object, const std::string& fallback) {
  // The first key that is present decides, whatever it holds; the later ones are not tried when
  // its text is empty.
  for (const char* key : {"shortDescription", "short_description", "description"})
    if (object.contains(key)) return id_text(object[key]);
  return fallback;
}

std::string version_text(const ordered_json& object, const char* fallback) {
  auto it = object.find("version");
  if (it == object.end()) return fallback;
  return id_text(*it);
}

// Whether this application can take a version of `compatibility`. One
// that cannot be read cannot: `why` then names it, as it names the one it
// does not satisfy.
bool application_takes(const std::optional<std::string>& compatibility, const std::string& app_version,
                       std::string* why) {
  // A plug-in that states no compatibility is taken by each application version.
  if (!compatibility) return true;
  try {
    if (VersionCompatibility::is_compatible(compatibility, app_version)) return true;
    if (why) *why = "needs another application version (" + *compatibility + ")";
  } catch (const std::exception& e) {
    // The opening words of this text are matched with starts_with in setup_ui and
    // show_catalogue_compatibility to tell an unreadable compatibility from an unsatisfied one.
    // Changing them here means changing them there as well.
    if (why) *why = "has a compatibility that cannot be read (" + *compatibility + "): " + e.what();
  }
  return false;
}

// A note wraps within the card's width (a long word or command never widens
// it) and is shown whole: the card grows to its height at its width.
void wrap_whole(QLabel* note) {
  note->setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  note->setSizePolicy(policy);
}

}  // namespace

// The order matters. id_valid_ is set first because the builders read it or turn it off; setup_ui
// comes last because it shows what they found. A record with a path is built from its folder,
// another from its entry, and a record with neither from an empty object, which gives the fallback
// texts.
PluginCard::PluginCard(PluginRecord plugin_data, QString state, QWidget* parent, std::optional<fs::path> local_path,
                       std::optional<std::string> update_version, SetupPtr setup, WorkerSet* workers)
    : QFrame(parent),
      setup_(setup ? std::move(setup) : default_setup()),
      workers_(workers),
      plugin_data_(std::move(plugin_data)),
      state_(std::move(state)),
      update_version_(std::move(update_version)),
      pm_theme_(plugin_manager_theme()) {
  id_valid_ = record_id_is_valid(plugin_data_);
  if (plugin_data_.path)
    build_folder_card(*plugin_data_.path);
  else
    build_entry_card(plugin_data_.entry.value_or(ordered_json::object()), local_path);
  setup_ui();
}

// Gives the id as text whatever its JSON type, and an empty text when the record has none;
// check_manifest_for_update relies on that to ask for nothing.
std::string PluginCard::plugin_id() const { return plugin_id_ ? id_text(*plugin_id_) : std::string(); }

// Works from the weakest source to the strongest: guesses from the folder name, then the manifest,
// then the installer's record of who owns the folder, which replaces the id of both.
void PluginCard::build_folder_card(const fs::path& path) {
  plugin_path_ = path;
  plugin_name_ = name_from_path(path);
  plugin_id_ = ordered_json(plugin_name_.toStdString());
  description_ = "A powerful plugin for your Quorvel project.";
  version_ = "1.0.0";
  std::error_code ec;
  // The guesses above stand when the path is no folder; there is then no manifest, failure record
  // or module name to look at.
  if (!fs::is_directory(path, ec)) return;
  if (auto manifest = read_manifest(path)) {
    // database_id wins over id when the manifest has both.
    plugin_id_ = manifest->contains("database_id") ? (*manifest)["database_id"] : (*manifest)["id"];
    if (manifest->contains("name")) plugin_name_ = QString::fromStdString(id_text((*manifest)["name"]));
    description_ = QString::fromStdString(first_description(*manifest, description_.toStdString()));
    version_ = version_text(*manifest, "1.0.0");
  }
  // Whose the folder is the installer's record says, not what a package wrote.
  if (auto owner = recorded_plugin_id(setup_->folders, path)) plugin_id_ = ordered_json(*owner);
  read_setup_failures(path);
  // The id becomes a request segment too.
  if (!is_valid_plugin_id(plugin_id())) id_valid_ = false;
  // Its node types and their code are found by the folder's name.
  const std::string folder = path.filename().string();
  // For "pkg_data_logger" the tested part is "data_logger". A folder without the prefix is not
  // tested.
  if (folder.starts_with("pkg_") && !is_node_type_part(folder.substr(4))) {
    // read_manifest may already have left a note, so this one goes on a line of its own instead of
    // replacing it.
    if (!record_note_.isEmpty()) record_note_ += '\n';
    record_note_ += "The folder name " + QString::fromStdString(folder) +
                    " is no module name: the nodes of this package cannot run.";
  }
}

// An uninstall is requested by folder path and not by id, so an installed package whose id is
// invalid can still be removed. _setup_button keeps the button of such a card alive.
bool PluginCard::removable_by_folder() const { return state_ == "installed" && plugin_data_.path.has_value(); }

// Fills the card from the catalogue entry, then looks for the version on disk and compares the
// two. An installed or bundled package is read from its manifest, a downloaded archive from the
// metadata beside it. In other states, or when nothing can be read, the state stays as it was
// given.
void PluginCard::build_entry_card(const ordered_json& entry, const std::optional<fs::path>& local_path) {
  plugin_path_ = local_path ? *local_path : fs::path(".");
  plugin_name_ = QString::fromStdString(entry.contains("name") ? id_text(entry["name"]) : "Unknown Plugin");
  if (entry.contains("id")) plugin_id_ = entry["id"];
  description_ = QString::fromStdString(first_description(entry, "No description available."));
  // Kept apart from version_, which may be set back to the local version below while the
  // comparison and the update offer still need the catalogue's.
  const std::string api_version = version_text(entry, "1.0.0");
  version_ = api_version;
  if (entry.contains("compatibility") && !entry["compatibility"].is_null())
    compatibility_ = id_text(entry["compatibility"]);
  std::optional<std::string> local_version;

  const std::string name = plugin_name_.toStdString();
  const std::string id_shown = plugin_id_ ? id_text(*plugin_id_) : "None";
  say(std::string(TAG) + " Plugin '" + name + "' (id=" + id_shown + "): state=" + state_.toStdString() +
      ", plugin_path=" + plugin_path_.string() + ", api_version=" + api_version);
  // "." means that no local path was given. It is turned into an empty name because "." is a real
  // directory: without this an installed card would read the working folder as its package.
  const std::string last = plugin_path_.filename().string() == "." ? std::string() : plugin_path_.filename().string();
  std::error_code ec;
  if ((state_ == "installed" || state_ == "bundled") && !last.empty() && fs::is_directory(plugin_path_, ec)) {
    read_setup_failures(plugin_path_);
    say(std::string(TAG) + "   Checking installed manifest in: " + plugin_path_.string());
    if (auto manifest = read_manifest(plugin_path_)) {
      // A manifest without a version counts as 0.0.0, below the 1.0.0 that a catalogue entry
      // without one gets, so the missing text does not hide a newer entry.
      local_version = version_text(*manifest, "0.0.0");
      say(std::string(TAG) + "   Found manifest: local_version=" + *local_version);
    } else if (!record_note_.isEmpty()) {
      say(std::string(TAG) + "   No manifest read: " + record_note_.toStdString());
    }
  } else if (state_ == "downloaded" && !last.empty() && fs::is_regular_file(plugin_path_, ec)) {
    fs::path meta = plugin_path_;
    // Appends to the archive's full name: "foo.zip" has its metadata in "foo.zip.meta.json".
    meta += ".meta.json";
    say(std::string(TAG) + "   Checking downloaded meta at: " + meta.string());
    if (fs::exists(meta, ec)) {
      std::string error;
      if (auto parsed = parse_file(meta, &error)) {
        local_version = version_text(*parsed, "0.0.0");
        say(std::string(TAG) + "   Found meta: local_version=" + *local_version);
      } else {
        say(std::string(TAG) + "   Error reading meta: " + error);
      }
    }
  } else {
    say(std::string(TAG) + "   No local version check path matched (state=" + state_.toStdString() +
        ", path.name=" + last + ")");
  }
  // Without a local version there is nothing to compare, so no update is looked for and the card
  // keeps showing the catalogue's version.
  if (local_version && !local_version->empty()) {
    const bool has_update = plugin_version_is_newer(api_version, *local_version);
    say(std::string(TAG) + "   Comparison: api=" + api_version + " vs local=" + *local_version +
        " -> has_update=" + (has_update ? "True" : "False"));
    if (has_update) {
      // The card shows the version it has until the newer one is known to
      // be one a download would fetch.
      version_ = *local_version;
      // The pre-release branch decides at once, while the other one waits for an answer from the
      // service and leaves state_ unchanged until then.
      if (setup_->folders.pre_release_mode) {
        // No manifest is asked for: the catalogue entry alone decides.
        if (entry_offers_update(api_version)) {
          // Setting the fields is enough here: the button does not exist yet, and setup_ui builds
          // it from state_. Once the card is built the same change has to go through
          // set_update_available.
          state_ = "update_available";
          update_version_ = api_version;
        }
      } else {
        check_manifest_for_update(api_version, *local_version);
      }
    }
  } else {
    say(std::string(TAG) + "   No local version found, keeping state=" + state_.toStdString());
  }
}

void PluginCard::read_setup_failures(const fs::path& folder) {
  // Failures are recorded for packages directly inside the user plug-ins folder, so a folder
  // elsewhere is left without failures. lexically_normal compares the paths as text, so that
  // "a/b/../c" equals "a/c" without a look at the disk.
  if (folder.parent_path().lexically_normal() != setup_->folders.user_plugins.lexically_normal()) return;
  // A record that cannot be read concerns every card: the tab says it once.
  setup_failures_ = recorded_setup_failures(setup_->folders.user_plugins, folder.filename().string());
}

// Besides returning the manifest this fills record_note_ with a reading error, and
// manifest_compatibility_ and manifest_file_ for the note that setup_ui makes. It must therefore
// run before setup_ui.
std::optional<ordered_json> PluginCard::read_manifest(const fs::path& folder) {
  std::string error;
  fs::path file;
  auto manifest = package_manifest(folder, &error, &file);
  // Assigns and does not append, so it has to come before other notes are added; build_folder_card
  // adds its own afterwards.
  if (!error.empty()) record_note_ = "The manifest " + QString::fromStdString(error);
  if (manifest) {
    // An explicit null is treated like a missing key: no compatibility is stated.
    const auto compatibility = manifest->find("compatibility");
    if (compatibility != manifest->end() && !compatibility->is_null()) {
      manifest_compatibility_ = id_text(*compatibility);
      manifest_file_ = file.filename().string();
    }
  }
  return manifest;
}

// Adds a line to the finished card when the catalogue's compatibility cannot be read. One that is
// satisfied, or merely asks for another application version, changes nothing here. Needs
// compatibility_note_, so it may be called once setup_ui has run.
void PluginCard::show_catalogue_compatibility(const std::string& compatibility) {
  std::string why;
  if (application_takes(compatibility, setup_->folders.app_version, &why) ||
      !why.starts_with("has a compatibility that cannot be read"))
    return;
  const QString line = "Compatibility cannot be read: " + QString::fromStdString(compatibility);
  // Splitting an empty text gives a list with one empty entry, which would leave a blank line
  // under the new one; hence the separate case.
  QStringList lines = compatibility_note_->text().isEmpty() ? QStringList() : compatibility_note_->text().split('\n');
  // Repeated calls with the same text add no second line.
  if (lines.contains(line)) return;
  lines.prepend(line);
  compatibility_note_->setText(lines.join('\n'));
  // setup_ui hides the label when it has no notes, and fit_height skips hidden notes, so it is
  // shown before the height is worked out.
  compatibility_note_->show();
  fit_height();
}

void PluginCard::fit_height() {
  // A theme height too small for the card's own contents would clip its
  // button and texts; each note takes the height its text needs at the
  // card's width, so it is shown whole.
  const ordered_json& card = theme::section(pm_theme_, {"card"});
  // The theme's height is a lower limit, 180 when the theme gives none.
  const int height = theme::whole_pixels(theme::find_member(card, {"height"})).value_or(180);
  const QMargins margins = layout()->contentsMargins();
  // The width left for text: a contents width of 300 with margins of 15 on both sides leaves 270.
  const int inner = contentsRect().width() - margins.left() - margins.right();
  // Before the card has a real width there is nothing to wrap against, so the notes are left
  // alone. Labels are picked by the ending "_note" of their object name; a new note needs that
  // ending to be shown whole, and the description, which lacks it, may be cut.
  if (inner > 0)
    for (QLabel* note : findChildren<QLabel*>())
      if (note->objectName().endsWith("_note") && !note->isHidden()) note->setMinimumHeight(note->heightForWidth(inner));
  // With a theme height of 180 and contents that need 230 the card becomes 230 high; with contents
  // that need 150 it stays at 180.
  setFixedHeight(std::max(height, layout()->minimumSize().height()));
}

void PluginCard::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // fit_height changes the height itself, which brings another resize event. Reacting to width
  // changes alone keeps that from calling it again.
  if (event->size().width() != event->oldSize().width()) fit_height();
}

bool PluginCard::event(QEvent* event) {
  // The base class handles the event first and its answer is returned unchanged, as the refit does
  // not consume the event. layout() is null until setup_ui has made it, and fit_height needs it.
  const bool handled = QFrame::event(event);
  // The notes' heights change once their style applies (their font), and
  // with their text: the card follows.
  if (event->type() == QEvent::LayoutRequest && layout()) fit_height();
  return handled;
}

// Builds the widgets from top to bottom: header, description, notes, button row. Theme values are
// read with a default beside them, so a theme that lacks a section or key still gives a complete
// card. Runs once, from the constructor.
void PluginCard::setup_ui() {
  const ordered_json& card = theme::section(pm_theme_, {"card"});
  const ordered_json& content = theme::section(pm_theme_, {"card_content"});
  const ordered_json& button = theme::section(pm_theme_, {"install_button"});
  auto t = [](const ordered_json& s, const char* k, const char* d) { return QString::fromStdString(theme::text_or(s, k, d)); };

  const int height = theme::whole_pixels(theme::find_member(card, {"height"})).value_or(180);
  // A first height from the theme alone; fit_height at the end raises it if the contents need
  // more.
  setFixedHeight(height);
  setStyleSheet(QString("QFrame { background-color: %1; border: %2; border-radius: %3; }"
                        "QFrame:hover { background-color: %4; border: %5; }")
                    .arg(t(card, "background_color", "#27272a"), t(card, "border", "1px solid #3f3f46"),
                         t(card, "border_radius", "12px"), t(card, "hover_background_color", "#3f3f46"),
                         t(card, "hover_border", "1px solid #52525b")));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(theme::pixel_length(theme::find_member(card, {"shadow_blur_radius"})).value_or(20));
  shadow->setOffset(theme::pixel_length(theme::find_member(card, {"shadow_offset_x"})).value_or(0),
                    theme::pixel_length(theme::find_member(card, {"shadow_offset_y"})).value_or(8));
  shadow->setColor(ColorUtils::parse_color(theme::text_or(card, "shadow_color", "rgba(0, 0, 0, 0.5)")));
  // The card takes ownership of the effect here.
  setGraphicsEffect(shadow);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(10);

  auto* header = new QHBoxLayout();
  const int icon_size = theme::whole_pixels(theme::find_member(content, {"icon_size"})).value_or(40);
  // The first letter of the name serves as the icon; an empty name leaves the square blank.
  auto* initial = new QLabel(plugin_name_.isEmpty() ? QString() : plugin_name_.left(1).toUpper());
  initial->setObjectName("card_initial");
  initial->setFixedSize(icon_size, icon_size);
  initial->setAlignment(Qt::AlignCenter);
  initial->setStyleSheet(QString("background-color: %1; color: %2; border-radius: %3; font-weight: bold; "
                                 "font-size: 18px; border: none;")
                             .arg(t(content, "icon_background_color", "#3f3f46"),
                                  t(content, "icon_text_color", "#ffffff"), t(content, "icon_border_radius", "8px")));
  header->addWidget(initial);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  auto* name = new QLabel(plugin_name_);
  name->setObjectName("card_name");
  name->setStyleSheet(QString("color: %1; font-size: %2; font-weight: %3; border: none; background: transparent;")
                          .arg(t(content, "title_color", "#ffffff"), t(content, "title_font_size", "16px"),
                               t(content, "title_font_weight", "bold")));
  auto* version = new QLabel("v" + QString::fromStdString(version_));
  version->setObjectName("card_version");
  version->setStyleSheet(QString("color: %1; font-size: %2; border: none; background: transparent;")
                             .arg(t(content, "version_color", "#a1a1aa"), t(content, "version_font_size", "12px")));
  titles->addWidget(name);
  titles->addWidget(version);
  header->addLayout(titles);
  header->addStretch();
  layout->addLayout(header);

  is_compatible_ = true;
  QStringList incompatible_notes;
  if (compatibility_) {
    std::string why;
    const bool takes = application_takes(compatibility_, setup_->folders.app_version, &why);
    // Tells the two refusals apart by the wording application_takes gives: unreadable ones are
    // quoted as they stand, unsatisfied ones become "Requires ...".
    const bool unreadable = !takes && why.starts_with("has a compatibility that cannot be read");
    // One that cannot be read is named as it stands, on every card; only a
    // plug-in not installed is held back by it.
    if (state_ != "installed" && state_ != "bundled") {
      // Reached for packages that are not installed or bundled, so an installed one stays
      // compatible and keeps its Uninstall button.
      is_compatible_ = takes;
      if (!takes)
        incompatible_notes << (unreadable ? "Compatibility cannot be read: " + QString::fromStdString(*compatibility_)
                                          : "Requires " + QString::fromStdString(*compatibility_));
    } else if (unreadable) {
      incompatible_notes << "Compatibility cannot be read: " + QString::fromStdString(*compatibility_);
    }
  }
  // The installed copy's own manifest: named when it cannot be read, on
  // both tabs; it holds nothing back (the copy is installed).
  if (manifest_compatibility_) {
    std::string why;
    // An installed copy that merely asks for another application version gets no note from its
    // manifest; one that cannot be read does.
    if (!application_takes(manifest_compatibility_, setup_->folders.app_version, &why) &&
        why.starts_with("has a compatibility that cannot be read"))
      incompatible_notes << "The compatibility in " + QString::fromStdString(manifest_file_) +
                                " cannot be read: " + QString::fromStdString(*manifest_compatibility_);
  }

  auto* description = new QLabel(description_);
  description->setObjectName("card_description");
  description->setWordWrap(true);
  // A long description is cut by the card's height, as the theme sets it.
  QSizePolicy described = description->sizePolicy();
  described.setHeightForWidth(false);
  description->setSizePolicy(described);
  description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  description->setStyleSheet(QString("color: %1; font-size: %2; border: none; background: transparent;")
                                 .arg(t(content, "description_color", "#d4d4d8"),
                                      t(content, "description_font_size", "12px")));
  layout->addWidget(description);
  if (!setup_failures_.empty()) {
    QString text = "Setup failed: " + QString::fromStdString(setup_failures_.front());
    // Three failures give the first one followed by " (and 2 more)"; the tooltip lists the three
    // in full.
    if (setup_failures_.size() > 1) text += QString(" (and %1 more)").arg(setup_failures_.size() - 1);
    auto* note = new QLabel(text);
    note->setObjectName("card_setup_note");
    wrap_whole(note);
    QFont small = note->font();
    small.setPixelSize(11);
    note->setFont(small);
    QStringList all;
    for (const auto& line : setup_failures_) all << QString::fromStdString(line);
    note->setToolTip(all.join("\n"));
    note->setStyleSheet("color: #ef4444; border: none; background: transparent;");
    layout->addWidget(note);
  }
  if (!record_note_.isEmpty()) {
    auto* note = new QLabel(record_note_);
    note->setObjectName("card_record_note");
    wrap_whole(note);
    note->setToolTip(record_note_);
    note->setStyleSheet("color: #f97316; font-size: 11px; border: none; background: transparent;");
    layout->addWidget(note);
  }
  // Made in every card: the Installed tab's update check may name the
  // catalogue's compatibility later.
  compatibility_note_ = new QLabel(incompatible_notes.join('\n'));
  compatibility_note_->setObjectName("card_compatibility_note");
  wrap_whole(compatibility_note_);
  compatibility_note_->setStyleSheet("color: #f97316; font-size: 11px; border: none; background: transparent;");
  compatibility_note_->setVisible(!incompatible_notes.isEmpty());
  layout->addWidget(compatibility_note_);
  layout->addStretch();

  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  action_btn_ = new QPushButton();
  action_btn_->setCursor(Qt::PointingHandCursor);
  // Deleting acts on the path of the downloaded archive, so a card whose id is not valid gets no
  // such button.
  if (state_ == "downloaded" && id_valid_) {
    delete_btn_ = new QPushButton(QString::fromUtf8("\u2715"));
    delete_btn_->setFixedSize(35, 35);
    delete_btn_->setCursor(Qt::PointingHandCursor);
    delete_btn_->setStyleSheet(
        "QPushButton { background-color: rgba(239, 68, 68, 0.2); color: #ef4444; border: 1px solid rgba(239, 68, "
        "68, 0.5); border-radius: 6px; font-weight: bold; font-size: 16px; }"
        "QPushButton:hover { background-color: rgba(239, 68, 68, 0.3); }");
    // The path is read from the card at the click, not when the button is made.
    connect(delete_btn_, &QPushButton::clicked, this,
            [this] { Q_EMIT delete_requested(QString::fromStdString(plugin_path_.string())); });
    row->addWidget(delete_btn_);
  }
  if (!setup_failures_.empty() && id_valid_ && (state_ == "installed" || state_ == "bundled")) {
    // The setup is not tried again at each start: here the user asks for it.
    retry_btn_ = new QPushButton("Retry Setup");
    retry_btn_->setObjectName("retry_setup_btn");
    retry_btn_->setCursor(Qt::PointingHandCursor);
    retry_btn_->setToolTip("Run the setup of this package in the environment again");
    retry_btn_->setStyleSheet(_default_style(button));
    connect(retry_btn_, &QPushButton::clicked, this,
            [this] { Q_EMIT retry_requested(QString::fromStdString(plugin_path_.string())); });
    row->addWidget(retry_btn_);
  }
  // Needs action_btn_ and is_compatible_ as set above, and overrides the button's text and cursor
  // where a case calls for it.
  _setup_button(button);
  // The stretch of 1 gives the main button the width that the delete and retry buttons leave.
  row->addWidget(action_btn_, 1);
  layout->addLayout(row);
  // Runs last, when the layout holds its widgets and can tell its minimum height.
  fit_height();
}

QString PluginCard::_default_style(const ordered_json& b) const {
  auto t = [&](const char* k, const char* d) { return QString::fromStdString(theme::text_or(b, k, d)); };
  // The call to arg with several texts replaces the markers in one pass, so a theme value that
  // itself contains "%1" is not filled in again.
  return QString("QPushButton { background-color: %1; color: %2; border: none; border-radius: %3; padding: %4; "
                 "font-weight: %5; } QPushButton:hover { background-color: %6; }")
      .arg(t("background_color", "#22d3ee"), t("text_color", "#000000"), t("border_radius", "6px"),
           t("padding", "8px 16px"), t("font_weight", "bold"), t("hover_background_color", "#06b6d4"));
}

// The red colours are fixed; the theme decides the corner radius, padding and font weight.
QString PluginCard::_uninstall_style(const ordered_json& b) const {
  auto t = [&](const char* k, const char* d) { return QString::fromStdString(theme::text_or(b, k, d)); };
  return QString("QPushButton { background-color: rgba(239, 68, 68, 0.2); color: #ef4444; border: 1px solid "
                 "rgba(239, 68, 68, 0.5); border-radius: %1; padding: %2; font-weight: %3; } "
                 "QPushButton:hover { background-color: rgba(239, 68, 68, 0.3); }")
      .arg(t("border_radius", "6px"), t("padding", "8px 16px"), t("font_weight", "bold"));
}

// Gives the button its text, style and click according to state_. The cases exclude one another,
// and the compatibility check after them has the last word.
void PluginCard::_setup_button(const ordered_json& b) {
  auto t = [&](const char* k, const char* d) { return QString::fromStdString(theme::text_or(b, k, d)); };
  const QString path = QString::fromStdString(plugin_path_.string());
  const QString grey = QString("QPushButton { background-color: #52525b; color: #71717a; border: none; "
                               "border-radius: %1; padding: %2; font-weight: bold; }")
                           .arg(t("border_radius", "6px"), t("padding", "8px 16px"));
  // Comes first and returns, so that no click is connected and the whole card is disabled. An
  // installed folder is let through because its removal needs no valid id.
  if (!id_valid_ && !removable_by_folder()) {
    // Nothing of this record may become a path or a request.
    action_btn_->setText("Invalid plug-in id");
    action_btn_->setEnabled(false);
    action_btn_->setCursor(Qt::ForbiddenCursor);
    action_btn_->setStyleSheet(grey);
    setEnabled(false);
    return;
  }
  if (state_ == "installed") {
    action_btn_->setText("Uninstall");
    action_btn_->setStyleSheet(_uninstall_style(b));
    connect(action_btn_, &QPushButton::clicked, this, [this, path] { Q_EMIT uninstall_requested(path); });
  } else if (state_ == "downloaded") {
    action_btn_->setText("Install");
    action_btn_->setStyleSheet(_default_style(b));
    connect(action_btn_, &QPushButton::clicked, this, [this, path] { Q_EMIT install_requested(path); });
  } else if (state_ == "bundled") {
    // No click is connected for a bundled package: the button is a label that says it belongs to
    // the application.
    action_btn_->setText("System");
    action_btn_->setStyleSheet(QString("background-color: #52525b; color: #a1a1aa; border: none; border-radius: %1; "
                                       "padding: %2; font-weight: bold;")
                                   .arg(t("border_radius", "6px"), t("padding", "8px 16px")));
  } else if (state_ == "update_available") {
    action_btn_->setText("Update");
    action_btn_->setStyleSheet(QString("background-color: #f59e0b; color: #000000; border: none; border-radius: %1; "
                                       "padding: %2; font-weight: bold;")
                                   .arg(t("border_radius", "6px"), t("padding", "8px 16px")));
    connect(action_btn_, &QPushButton::clicked, this, &PluginCard::_handle_download_click);
  } else {
    // A state that matches none of the names above is treated as a plug-in that can be downloaded.
    action_btn_->setText("Download");
    action_btn_->setStyleSheet(_default_style(b));
    connect(action_btn_, &QPushButton::clicked, this, &PluginCard::_handle_download_click);
  }
  // Laid over whatever the state chose. The click connected above stays, but a disabled button
  // does not emit clicked.
  if (!is_compatible_) {
    action_btn_->setText("Incompatible");
    action_btn_->setEnabled(false);
    action_btn_->setCursor(Qt::ForbiddenCursor);
    action_btn_->setStyleSheet(grey);
  }
}

// Turns a finished card into one that offers `latest_version`. The version label keeps showing the
// version the user has. A non-empty update_version_ also makes continue_download ask for
// installation right after the download.
void PluginCard::set_update_available(const QString& latest_version) {
  state_ = "update_available";
  update_version_ = latest_version.toStdString();
  // The button of an invalid id stays as _setup_button left it, so that it does not become a
  // download.
  if (!id_valid_) return;
  const ordered_json& b = theme::section(pm_theme_, {"install_button"});
  auto t = [&](const char* k, const char* d) { return QString::fromStdString(theme::text_or(b, k, d)); };
  action_btn_->setText("Update");
  action_btn_->setStyleSheet(QString("QPushButton { background-color: #eab308; color: #000000; border: none; "
                                     "border-radius: %1; padding: %2; font-weight: %3; } "
                                     "QPushButton:hover { background-color: #facc15; }")
                                 .arg(t("border_radius", "6px"), t("padding", "8px 16px"), t("font_weight", "bold")));
  // Drops the click of the earlier state. Without this an installed card would ask for the
  // uninstall and the download on the same click.
  QObject::disconnect(action_btn_, &QPushButton::clicked, nullptr, nullptr);
  connect(action_btn_, &QPushButton::clicked, this, &PluginCard::_handle_download_click);
}

void PluginCard::_handle_download_click() {
  if (!id_valid_ || request_pending_) return;
  // In pre-release mode no manifest is requested; the empty object makes download_choice fall back
  // to the version the card knows.
  if (setup_->folders.pre_release_mode) {
    continue_download(ordered_json::object());
    return;
  }
  // One request per click, and no second click until it has answered.
  request_pending_ = true;
  action_btn_->setEnabled(false);
  auto* worker = new PluginManifestThread(setup_->auth().api_client(), plugin_id());
  // With the card as context object the connection ends when the card is destroyed, so a late
  // answer does not reach a deleted card.
  connect(worker, &PluginManifestThread::manifest_ready, this, [this](bool ok, const ordered_json& manifest) {
    request_pending_ = false;
    // Set back to is_compatible_ and not simply to true, so that the answer cannot enable an
    // incompatible plug-in's button.
    action_btn_->setEnabled(is_compatible_);
    // A failed request is handled like a manifest without versions: the download goes on with the
    // version already known.
    continue_download(ok ? manifest : ordered_json::object());
  });
  // The set is optional; a card made without one starts its worker on its own.
  if (workers_)
    workers_->start(worker);
  else
    start_store_worker(worker);
}

// Picks the version to download. When the manifest lists versions, the best one for this
// application decides, and there may be none; otherwise the offered update is taken, or failing
// that the version on the card. It changes nothing on the card.
PluginCard::DownloadChoice PluginCard::download_choice(const ordered_json& manifest) const {
  DownloadChoice choice;
  ordered_json versions = manifest.is_object() ? manifest.value("versions", ordered_json::array()) : ordered_json();
  // A missing manifest or a "versions" that is not a list ends up as an empty list, so the code
  // below handles one kind of value.
  if (!versions.is_array()) versions = ordered_json::array();
  if (versions.empty()) {
    choice.version = update_version_ && !update_version_->empty() ? *update_version_ : version_;
    return choice;
  }
  // Lets continue_download tell "versions are listed but none fits" from "no versions are known";
  // best is empty in both cases.
  choice.from_manifest = true;
  choice.best = VersionCompatibility::find_best_compatible_version(versions, setup_->folders.app_version);
  if (choice.best) choice.version = id_text((*choice.best)["version"]);
  return choice;
}

bool PluginCard::entry_offers_update(const std::string& api_version) const {
  std::string why;
  if (application_takes(compatibility_, setup_->folders.app_version, &why)) {
    say(std::string(TAG) + "   \u2713 Setting state to 'update_available', update_version=" + api_version);
    return true;
  }
  // The reason completes the sentence, as in "1.4.0 needs another application version (>=2.0): no
  // update offered".
  say(std::string(TAG) + "   " + api_version + " " + why + ": no update offered");
  return false;
}

// Asks the service for the manifest and returns at once; the card changes when the answer arrives.
// An early return starts no request and emits no update_check_done, so a caller should look at
// update_check_pending_ before waiting for that signal.
void PluginCard::check_manifest_for_update(const std::string& api_version, const std::string& local_version) {
  if (!id_valid_ || plugin_id().empty()) return;  // nothing of it may become a request
  update_check_pending_ = true;
  auto* worker = new PluginManifestThread(setup_->auth().api_client(), plugin_id());
  // The two versions are captured by value, because the caller's texts are gone by the time the
  // answer comes.
  connect(worker, &PluginManifestThread::manifest_ready, this,
          [this, api_version, local_version](bool ok, const ordered_json& sent) {
            update_check_pending_ = false;
            const ordered_json manifest = ok ? sent : ordered_json::object();
            // The Installed tab's update check decides by the same rule.
            ordered_json entry = {{"version", api_version}};
            // Left out when the catalogue stated none, so that the entry does not claim a
            // compatibility.
            if (compatibility_) entry["compatibility"] = *compatibility_;
            std::string why;
            const auto offered = offered_update(manifest, entry, local_version, setup_->folders.app_version, &why);
            if (offered)
              say(std::string(TAG) + "   \u2713 Setting state to 'update_available', update_version=" + *offered + " (" +
                  why + ")");
            else
              say(std::string(TAG) + "   No update offered: " + why);
            if (offered) set_update_available(QString::fromStdString(*offered));
            // Emitted after the card has been changed, and also when the request failed or no
            // update is offered, so a listener sees the final state.
            Q_EMIT update_check_done();
          });
  if (workers_)
    workers_->start(worker);
  else
    start_store_worker(worker);
}

// Second half of a download click: settles the version, saves the metadata and emits the request.
// An empty manifest is valid input and leads to the version the card knows. The two early returns
// show a message and leave neither metadata nor a request behind.
void PluginCard::continue_download(const ordered_json& manifest) {
  const std::string id = plugin_id();
  const std::string app_version = setup_->folders.app_version;
  const DownloadChoice choice = download_choice(manifest);
  const std::optional<ordered_json>& best = choice.best;
  const std::string resolved = choice.version;
  if (choice.from_manifest && !best) {
    ordered_json versions = manifest.value("versions", ordered_json::array());
    // Entries that were passed over because they cannot be read are no
    // reason to call the plug-in incompatible.
    bool malformed = false;
    // Goes through the list again to find out why no version was chosen. One unreadable entry is
    // enough for the malformed message, since that entry might have been the one that fits.
    for (const auto& entry : versions) {
      if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_string()) {
        malformed = true;
        continue;
      }
      try {
        // Called for its exception alone; the result is dropped, and so is that of the
        // compatibility test below.
        VersionCompatibility::parse_version(entry["version"].get<std::string>());
        if (entry.contains("compatibility") && !entry["compatibility"].is_null())
          VersionCompatibility::is_compatible(id_text(entry["compatibility"]), app_version);
      } catch (const std::exception&) {
        malformed = true;
      }
    }
    if (malformed) {
      CustomMessageBox::warning(window(), "Malformed Plugin Entry",
                                "The catalogue entry of " + plugin_name_ + " is malformed");
      return;
    }
    const std::string latest_compat =
        manifest.contains("compatibility") ? id_text(manifest["compatibility"]) : std::string("unknown");
    CustomMessageBox::warning(window(), "Incompatible Plugin",
                              QString::fromStdString("No version of '" + plugin_name_.toStdString() +
                                                     "' is compatible with Quorvel " + app_version +
                                                     ".\n\nThe latest version requires " + latest_compat +
                                                     ".\nPlease update Quorvel to install this plugin."));
    return;
  }
  ordered_json meta = ordered_json::object();
  // Keeps the id in its JSON type, so that a number stays a number, while `id` is its text form
  // for the file and the request.
  meta["id"] = plugin_id_ ? *plugin_id_ : ordered_json(id);
  meta["name"] = plugin_name_.toStdString();
  meta["description"] = description_.toStdString();
  meta["version"] = resolved;
  // The chosen version's own compatibility is saved when there is one, otherwise the catalogue
  // entry's; null stands for none stated.
  if (best)
    meta["compatibility"] = best->contains("compatibility") ? (*best)["compatibility"] : ordered_json();
  else
    meta["compatibility"] = compatibility_ ? ordered_json(*compatibility_) : ordered_json();
  std::optional<std::string> meta_error;
  // Written before the request is emitted, so the metadata is in place when the download starts. A
  // failure is remembered and does not stop the download, as the metadata is not needed to fetch
  // the archive.
  try {
    write_download_metadata(setup_->folders.downloaded_plugins, id, meta);
  } catch (const std::exception& error) {
    meta_error = error.what();
    say(std::string("[ERROR] Failed to save plugin metadata: ") + error.what());
  }
  const bool auto_install = update_version_ && !update_version_->empty();
  Q_EMIT download_requested(QString::fromStdString(id + "@" + resolved + (auto_install ? "?auto=true" : "")));
  // The box comes after the signal, so the download has been requested before the user is told
  // about the metadata.
  if (meta_error)
    CustomMessageBox::warning(window(), "Error",
                              "The description of the download could not be saved: " +
                                  QString::fromStdString(*meta_error) +
                                  "\n\nThe download goes on; the Downloaded tab lists the archive by its file name.");
}

}  // namespace quorvel::ui::plugin_manager
