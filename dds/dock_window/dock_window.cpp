/*
 * Carries polled commands through to changes in the tab registry. The command timer runs
 * process_commands, which passes what it polled one by one through dispatch and handle_command to
 * create_tab, update_tab or close_tab. Beside the registry, maps keyed by the same tab id hold
 * what belongs to an id without a working tab: updates that wait, the error dock, and the settings
 * that failed. Docks and tab widgets are held by QPointer, because Qt may delete them first, so a
 * null is checked before use. Teardown takes records out of the maps before it touches the docks,
 * which keeps late signals from finding half-closed tabs.
 */
#include "dock_window.h"

#include <qtadvanceddocking/DockAreaWidget.h>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/DockWidget.h>
#include <cxxabi.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <typeinfo>

#include "debug_log.h"
#include "lib/subprocess_command_listener.h"
#include "python_bridge.h"

namespace quorvel::dock {

namespace {

// Without an output buffer, __cxa_demangle allocates its result with malloc, so the name is copied
// into the string before the free. When demangling fails the mangled name serves instead, and
// freeing a null pointer does nothing.
std::string type_name(const std::exception& error) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(error).name();
  std::free(demangled);
  return name;
}

// The parameter a command reads: a text, "" when missing.
std::string text_param(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return "";
  // A key that is present with another type is an error, not a missing value: {} gives "", while
  // {"tab_id": 7} or a null throws.
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

// Hands back the reference it was given, so the result lives no longer than the argument; code
// that defers its work has to copy it.
const Json& require_object(const Json& params) {
  if (!params.is_object())
    throw std::invalid_argument("the parameters are not a dictionary but " + std::string(params.type_name()));
  return params;
}

// A tab's title: the payload's "title" (a text as it is, another value as
// JSON), else its id.
std::string tab_title(const std::string& tab_id, const Json& params) {
  // The contains test has to come before the lookup, because operator[] on a const Json may not be
  // used with an absent key. A title of 7 becomes "7".
  if (!params.is_object() || !params.contains("title")) return tab_id;
  const Json& title = params["title"];
  return title.is_string() ? title.get<std::string>() : title.dump();
}

// Runs `body`, logging what it throws under `where`; never throws.
template <class Body>
void guarded(const std::string& where, Body&& body) {
  // Timer callbacks go through here because Qt does not support exceptions that leave a slot and
  // enter its event loop.
  try {
    body();
  } catch (const std::exception& e) {
    log_failure(where, e);
  } catch (...) {
    log_unknown_failure(where);
  }
}

}  // namespace

void log_failure(const std::string& where, const std::exception& error) {
  dock_log(where + ": exception: " + error.what());
  // A Python failure brings its own trace, which says more than the C++ type; a failure without
  // one gets a second line naming its type and place instead.
  if (const auto* py_error = dynamic_cast<const PythonError*>(&error); py_error && !py_error->trace().empty())
    dock_log(py_error->trace());
  else
    dock_log("(" + type_name(error) + " raised in " + where + ")");
}

void log_unknown_failure(const std::string& where) {
  dock_log(where + ": exception: an unknown error");
  dock_log("(an exception of unknown type raised in " + where + ")");
}

DockWindow::DockWindow(const QString& title, int width, int height, const std::string& theme, int domain_id,
                       const std::string& instance_id, const std::string& command_token)
    : QMainWindow(nullptr), theme_(theme), domain_id_(domain_id), instance_id_(instance_id) {
  dock_log("DockWindow.__init__: start");
  setWindowTitle(title);
  resize(width, height);

  dock_log("DockWindow.__init__: configuring CDockManager flags");
  // These flags are static and are read while a manager is built, so they have to be set before
  // the CDockManager below is constructed.
  ads::CDockManager::setConfigFlag(ads::CDockManager::OpaqueSplitterResize, true);
  ads::CDockManager::setConfigFlag(ads::CDockManager::XmlCompressionEnabled, false);
  ads::CDockManager::setConfigFlag(ads::CDockManager::FocusHighlighting, true);
  // This version of the docking system has no auto-hide feature to switch on.

  dock_log("DockWindow.__init__: creating CDockManager");
  dock_manager_ = new ads::CDockManager(this);
  // Read before a theme is applied, so that it holds the default style and not a themed one.
  docking_stylesheet_ = dock_manager_->styleSheet();
  dock_log("DockWindow.__init__: CDockManager created OK");
  dock_log("DockWindow.__init__: setting dock manager as central widget");
  setCentralWidget(dock_manager_);
  dock_log("DockWindow.__init__: central widget set");

  // Only the comparison ignores case: "Dark" and "DARK" pick the dark theme, every other text, the
  // empty one included, the light theme. theme_ keeps the spelling it was given. The lambda takes
  // an unsigned char because tolower is undefined for negative char values.
  std::string lowered = theme;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered == "dark")
    apply_dark_theme();
  else
    apply_light_theme();

  // A placeholder fills the centre until place() puts in the first real or error dock. Failing
  // here is not fatal: bootstrap_dock_ stays null and place() then has nothing to take away.
  try {
    auto* dock = new ads::CDockWidget("Initializing");
    auto* label = new QLabel("Initializing dock window...");
    label->setAlignment(Qt::AlignCenter);
    dock->setWidget(label);
    dock_manager_->addDockWidget(ads::CenterDockWidgetArea, dock);
    bootstrap_dock_ = dock;
    dock_log("DockWindow.__init__: bootstrap dock added");
  } catch (const std::exception& e) {
    dock_log(std::string("DockWindow.__init__: bootstrap dock add failed: ") + e.what());
  }

  if (command_token.empty()) {
    // Said where a user who started the window by hand looks, once.
    dock_log(std::string("DockWindow.__init__: ") + NO_TOKEN_MESSAGE + " (" + COMMAND_TOKEN_VARIABLE +
             " was not set)");
    statusBar()->showMessage(QString::fromUtf8(NO_TOKEN_MESSAGE));
  }
  listener_ = std::make_unique<dds::SubprocessCommandListener>(domain_id, instance_id, command_token);

  // Both timers are set up here but stay idle until start_command_processing. The style pass is
  // wrapped in guarded, while process_commands catches poll errors itself and sends its commands
  // through dispatch.
  cmd_timer_ = new QTimer(this);
  cmd_timer_->setInterval(16);
  connect(cmd_timer_, &QTimer::timeout, this, [this] { process_commands(); });
  tab_style_timer_ = new QTimer(this);
  tab_style_timer_->setInterval(250);
  connect(tab_style_timer_, &QTimer::timeout, this,
          [this] { guarded("_enforce_tab_text_colors", [this] { enforce_tab_text_colors(); }); });
}

// close_tab takes the entry out of tabs_ before it calls cleanup(), so a cleanup that throws is
// logged and the loop still moves on to the next tab.
DockWindow::~DockWindow() {
  // Tabs still open (the window was destroyed without closing) clean up now.
  while (!tabs_.empty()) guarded("~DockWindow", [this] { close_tab(tabs_.front().first); });
}

bool DockWindow::command_timer_active() const { return cmd_timer_->isActive(); }
bool DockWindow::style_timer_active() const { return tab_style_timer_->isActive(); }

// The isActive tests make a repeated call harmless. The first run is posted as a zero single shot,
// so it happens when the event loop turns and not inside this call.
void DockWindow::start_command_processing() {
  if (!cmd_timer_->isActive()) {
    dock_log("DockWindow: starting command timer");
    cmd_timer_->start();
    QTimer::singleShot(0, this, [this] { process_commands(); });
  }
  if (!tab_style_timer_->isActive()) {
    tab_style_timer_->start();
    QTimer::singleShot(0, this,
                       [this] { guarded("_enforce_tab_text_colors", [this] { enforce_tab_text_colors(); }); });
  }
}

// Reports the growth since the last line. With 5 already logged and a counter at 12, the line says
// 7 dropped and 12 since start.
void DockWindow::log_strangers() {
  const std::uint64_t dropped = listener_->stranger_records();
  if (dropped == strangers_logged_) return;
  const auto now = std::chrono::steady_clock::now();
  // Returning here leaves both fields as they are, so drops within the same second are not lost
  // but added to a later line. The first report has no earlier time to compare with and goes out
  // at once.
  if (strangers_logged_at_ && now - *strangers_logged_at_ < std::chrono::seconds(1)) return;
  dock_log("_process_commands: dropped " + std::to_string(dropped - strangers_logged_) + " records on " +
           listener_->topic_name() + " that carry no valid signature of this window's command token or repeat an " +
           "old number (" + std::to_string(dropped) + " since start)");
  strangers_logged_ = dropped;
  strangers_logged_at_ = now;
}

void DockWindow::process_commands() {
  std::vector<dds::SubprocessCommandListener::Command> commands;
  try {
    if (!listener_) return;
    commands = listener_->poll_commands();
    for (const std::string& reason : listener_->take_dropped_reasons())
      dock_log("_process_commands: dropped a command: " + reason);
    log_strangers();
  } catch (const std::exception& e) {
    // A failed poll ends this tick alone; the timer keeps running and the next tick polls again.
    dock_log(std::string("_process_commands: poll failed: ") + e.what());
    return;
  }
  // Commands run in the order they were polled, and a failing one does not hold up those behind
  // it. If one of them closes the window, the command timer is stopped, and the isActive test
  // below then prevents another poll.
  for (const auto& c : commands) dispatch(c.command, c.params);
  // A full poll means more wait: take them at the next turn of the event
  // loop rather than a tick later, so a busy handle is kept up with.
  if (commands.size() >= dds::SubprocessCommandListener::DEFAULT_MAX_PER_POLL && cmd_timer_->isActive())
    QTimer::singleShot(0, this, [this] { process_commands(); });
}

void DockWindow::dispatch(const std::string& command, const Json& params) {
  guarded("_process_commands", [&] { handle_command(command, params); });
}

// A "ping" and an unknown command both leave nothing but the log line.
void DockWindow::handle_command(const std::string& command, const Json& params) {
  dock_log("_handle_command: " + command);
  if (command == "ping") return;
  if (command == "create_tab") {
    const Json& p = require_object(params);
    // Both texts are read before the work is deferred, so unreadable parameters throw to the
    // caller here and not later from the timer.
    const std::string tab_id = text_param(p, "tab_id");
    const std::string widget_type = text_param(p, "type");
    // The captures are copies, since the polled commands are gone when this runs. Because creation
    // waits for the event loop, an "update" polled together with its "create_tab" finds no tab
    // yet; it goes to pending_ and create_tab replays it.
    QTimer::singleShot(0, this, [this, tab_id, widget_type, p] {
      guarded("_create_tab", [&] { create_tab(tab_id, widget_type, p); });
    });
  } else if (command == "update") {
    const Json& p = require_object(params);
    update_tab(text_param(p, "tab_id"), p);
  } else if (command == "tab_subscribe_dds") {
    const Json& p = require_object(params);
    Json payload = Json::object();
    payload["action"] = "subscribe_dds";
    // Copied after the default action is set, so an "action" among the parameters replaces
    // "subscribe_dds".
    for (const auto& [k, v] : p.items()) payload[k] = v;
    update_tab(text_param(p, "tab_id"), payload);
  } else if (command == "close_tab") {
    close_tab(text_param(require_object(params), "tab_id"));
  } else if (command == "shutdown") {
    close();
  }
}

// The pointer leads into the tabs_ vector, so adding or erasing a tab invalidates it.
DockWindow::TabEntry* DockWindow::find_entry(const std::string& tab_id) {
  for (auto& [id, entry] : tabs_)
    if (id == tab_id) return &entry;
  return nullptr;
}

const DockWindow::TabEntry* DockWindow::find_entry(const std::string& tab_id) const {
  for (const auto& [id, entry] : tabs_)
    if (id == tab_id) return &entry;
  return nullptr;
}

// Takes the id out of the registry and nothing more; cleanup and the removal of the dock are up to
// close_tab.
void DockWindow::forget(const std::string& tab_id) {
  tabs_.erase(std::remove_if(tabs_.begin(), tabs_.end(), [&](const auto& t) { return t.first == tab_id; }),
              tabs_.end());
}

void DockWindow::create_tab(const std::string& tab_id, const std::string& widget_type, Json params) {
  dock_log("_create_tab: tab_id=" + tab_id + ", type=" + widget_type);
  if (find_entry(tab_id)) {
    dock_log("_create_tab: " + tab_id + " already exists, skipping");
    return;
  }
  if (!dock_manager_) return;  // the window closed meanwhile
  // The handle sends each create twice: the copy of one that failed would
  // only run the failing constructor again.
  if (auto failed = failed_params_.find(tab_id); failed != failed_params_.end() && failed->second == params) {
    dock_log("_create_tab: " + tab_id + " failed with these settings already, skipping");
    return;
  }
  // An unknown type gets no error tab and is not remembered as failed; updates that wait for the
  // id stay where they are.
  const WidgetType* type = find_widget_type(widget_type);
  if (!type) {
    dock_log("_create_tab: unknown widget type: " + widget_type);
    return;
  }
  DockTabWidget* tab_widget = nullptr;
  // Copied before the theme is filled in, because the repeat check above compares the settings as
  // they arrive. Stored with the added theme, they would not match a second copy sent without one.
  const Json asked = params;
  try {
    if (params.is_object() && !params.contains("theme")) params["theme"] = theme_;
    dock_log(std::string("_create_tab: creating widget class ") + type->class_name);
    tab_widget = type->make(tab_id, params);
    dock_log("_create_tab: widget created OK");
  } catch (const std::exception& e) {
    dock_log(std::string("_create_tab: widget creation FAILED: ") + e.what());
    const auto* py_error = dynamic_cast<const PythonError*>(&e);
    if (py_error && !py_error->trace().empty()) dock_log(py_error->trace());
    show_failure(tab_id, tab_title(tab_id, params),
                 py_error ? py_error->type() + ": " + e.what() : std::string(e.what()));
    failed_params_[tab_id] = asked;
    return;
  }
  // The old error dock leaves before place() runs, so the new tab is not put into the area of a
  // dock about to be deleted. If it was the sole dock, the new tab counts as the first again.
  drop_failure(tab_id);

  auto* dock = new ads::CDockWidget(QString::fromStdString(tab_title(tab_id, params)));
  dock->setWidget(tab_widget);
  dock->setFeature(ads::CDockWidget::DockWidgetFloatable, true);
  dock->setFeature(ads::CDockWidget::DockWidgetMovable, true);
  dock->setFeature(ads::CDockWidget::DockWidgetClosable, true);

  // Placing comes before the registry entry: place() looks through tabs_ for a neighbour and would
  // otherwise find the new dock itself.
  place(dock);
  tabs_.emplace_back(tab_id, TabEntry{dock, tab_widget});
  // A tab the user closes is cleaned up and forgotten.
  connect(dock, &ads::CDockWidget::closed, this, [this, dock] { on_closed_by_user(dock); });

  // Setting the application's style sheet polishes the widgets again, so the title colours are put
  // on after it.
  if (qApp && !theme_stylesheet_.isEmpty()) qApp->setStyleSheet(theme_stylesheet_);
  enforce_tab_text_colors();

  // The list is moved out and its entry erased before the replay, so an update that arrives
  // meanwhile goes straight to the tab, which is registered by now.
  std::vector<Json> waiting;
  if (auto it = pending_.find(tab_id); it != pending_.end()) {
    waiting = std::move(it->second);
    pending_.erase(it);
  }
  overflow_logged_.erase(tab_id);
  for (const Json& update : waiting) {
    // Caught one by one, so that a bad update does not cost the tab those that came after it.
    try {
      tab_widget->handle_update(update);
    } catch (const std::exception& e) {
      dock_log("_create_tab: pending update failed for " + tab_id + ": " + e.what());
      if (const auto* py_error = dynamic_cast<const PythonError*>(&e); py_error && !py_error->trace().empty())
        dock_log(py_error->trace());
    }
  }
}

void DockWindow::place(ads::CDockWidget* dock) {
  ads::CDockAreaWidget* area = nullptr;
  bool first = true;
  // Searches from the newest tab backwards for a dock that still sits in an area. With tabs a and
  // b, b is tried first and a if b has none. An entry whose dock is gone still makes this not the
  // first.
  for (auto it = tabs_.rbegin(); it != tabs_.rend() && !area; ++it) {
    first = false;
    if (it->second.dock) area = it->second.dock->dockAreaWidget();
  }
  for (const auto& [id, failed] : failed_) {
    // show_failure records its dock before it calls this, so the dock has to be kept from becoming
    // its own neighbour.
    if (!failed || failed == dock) continue;
    first = false;
    if (!area) area = failed->dockAreaWidget();
  }
  // Three cases: nothing recorded yet takes the centre, a known area takes the dock as a further
  // tab, and docks without an area send it to the right side.
  if (first)
    dock_manager_->addDockWidget(ads::CenterDockWidgetArea, dock);
  else if (area)
    dock_manager_->addDockWidget(ads::CenterDockWidgetArea, dock, area);
  else
    dock_manager_->addDockWidget(ads::RightDockWidgetArea, dock);

  if (bootstrap_dock_) {
    try {
      dock_manager_->removeDockWidget(bootstrap_dock_);
      bootstrap_dock_->deleteLater();
      dock_log("_create_tab: bootstrap dock removed");
    } catch (const std::exception& e) {
      dock_log(std::string("_create_tab: bootstrap dock removal failed: ") + e.what());
    }
    // Cleared even when the removal failed, so it is tried once and not with every new tab.
    bootstrap_dock_ = nullptr;
  }
}

void DockWindow::show_failure(const std::string& tab_id, const std::string& title, const std::string& reason) {
  const QString text = QString::fromStdString("This tab could not be created:\n" + reason);
  // The lookup creates an empty entry for a new id, and an empty pointer also means that the
  // earlier dock was deleted; both go on to build a dock. A dock still shown just gets the new
  // text and keeps its title.
  if (QPointer<ads::CDockWidget>& shown = failed_[tab_id]) {
    if (auto* label = qobject_cast<QLabel*>(shown->widget())) label->setText(text);
    return;
  }
  auto* dock = new ads::CDockWidget(QString::fromStdString(title));
  auto* label = new QLabel(text);
  label->setObjectName("failedTabReason");
  label->setStyleSheet(QString("color: %1;").arg(FAILED_TAB_TEXT_COLOR));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  dock->setWidget(label);
  dock->setFeature(ads::CDockWidget::DockWidgetClosable, true);
  failed_[tab_id] = dock;
  place(dock);
  // Closing the error tab by hand also forgets the failed settings, so the same create is then
  // tried again and not skipped.
  connect(dock, &ads::CDockWidget::closed, this, [this, tab_id] { drop_failure(tab_id); });
  if (qApp && !theme_stylesheet_.isEmpty()) qApp->setStyleSheet(theme_stylesheet_);
  enforce_tab_text_colors();
}

void DockWindow::drop_failure(const std::string& tab_id) {
  failed_params_.erase(tab_id);
  auto it = failed_.find(tab_id);
  if (it == failed_.end()) return;
  // The pointer is copied because erasing the entry would destroy it.
  QPointer<ads::CDockWidget> dock = it->second;
  failed_.erase(it);
  if (!dock) return;
  // Disconnected first, so that taking the dock out cannot lead back here through its closed
  // signal. The deletion is deferred because this may itself be running inside that signal.
  disconnect(dock, &ads::CDockWidget::closed, this, nullptr);
  if (dock_manager_) dock_manager_->removeDockWidget(dock);
  dock->deleteLater();
}

ads::CDockWidget* DockWindow::failed_tab(const std::string& tab_id) const {
  auto it = failed_.find(tab_id);
  return it == failed_.end() ? nullptr : it->second.data();
}

std::optional<dds::Participant> DockWindow::listener_participant() const {
  return listener_ ? listener_->participant() : std::nullopt;
}

// An entry whose widget Qt has already deleted counts as no tab, so its updates wait like those
// for an unknown id. What handle_update throws goes on to the caller.
void DockWindow::update_tab(const std::string& tab_id, const Json& data) {
  if (TabEntry* entry = find_entry(tab_id); entry && entry->widget) {
    entry->widget->handle_update(data);
    return;
  }
  std::vector<Json>& waiting = pending_[tab_id];
  if (waiting.size() >= PENDING_UPDATE_LIMIT) {
    // Makes room before the append: with 1000 waiting, update 1001 pushes out the first and 2 to
    // 1001 remain. The flag keeps the log to one line until the tab is created or closed.
    waiting.erase(waiting.begin());
    if (!overflow_logged_[tab_id]) {
      overflow_logged_[tab_id] = true;
      dock_log("_update_tab: more than " + std::to_string(PENDING_UPDATE_LIMIT) + " updates wait for " + tab_id +
               ", which has no tab; dropping the oldest");
    }
  }
  waiting.push_back(data);
}

void DockWindow::close_tab(const std::string& tab_id) {
  // These three also run for an id without a tab, so a close clears its error dock and its waiting
  // updates too.
  drop_failure(tab_id);
  pending_.erase(tab_id);
  overflow_logged_.erase(tab_id);
  TabEntry* found = find_entry(tab_id);
  if (!found) return;
  // A copy, because forget() destroys the entry that found points to. Forgetting before cleanup()
  // means that a nested close of the same id finds nothing left to do.
  TabEntry entry = *found;
  forget(tab_id);
  // Without this, removing the dock could be taken for a close by the user.
  if (entry.dock) disconnect(entry.dock, &ads::CDockWidget::closed, this, nullptr);
  if (entry.widget) entry.widget->cleanup();
  if (entry.dock) {
    if (dock_manager_) dock_manager_->removeDockWidget(entry.dock);
    entry.dock->deleteLater();
  }
}

void DockWindow::on_closed_by_user(ads::CDockWidget* dock) {
  for (const auto& [id, entry] : tabs_) {
    if (entry.dock != dock) continue;
    // Copied because close_tab erases the entry that id refers to. The loop must end after it for
    // the same reason, as its iterators are no longer valid.
    const std::string tab_id = id;
    guarded("_on_tab_closed", [&] {
      dock_log("_on_tab_closed: " + tab_id + " closed by the user");
      close_tab(tab_id);
    });
    return;
  }
}

std::vector<std::string> DockWindow::tab_ids() const {
  std::vector<std::string> ids;
  for (const auto& t : tabs_) ids.push_back(t.first);
  return ids;
}

// Null both for an unknown id and for a tab whose widget has been deleted.
DockTabWidget* DockWindow::tab(const std::string& tab_id) const {
  const TabEntry* entry = find_entry(tab_id);
  return entry ? entry->widget.data() : nullptr;
}

ads::CDockWidget* DockWindow::dock_widget(const std::string& tab_id) const {
  const TabEntry* entry = find_entry(tab_id);
  return entry ? entry->dock.data() : nullptr;
}

std::size_t DockWindow::pending_update_count(const std::string& tab_id) const {
  auto it = pending_.find(tab_id);
  return it == pending_.end() ? 0 : it->second.size();
}

// Points into pending_ itself: do not keep it across a create or close of this tab, which erases
// the list.
const std::vector<Json>* DockWindow::pending_updates(const std::string& tab_id) const {
  auto it = pending_.find(tab_id);
  return it == pending_.end() ? nullptr : &it->second;
}

void DockWindow::closeEvent(QCloseEvent* event) {
  // Timers and listener stop before the tabs go, so no new tick brings in commands while they are
  // being closed.
  cmd_timer_->stop();
  tab_style_timer_->stop();
  guarded("closeEvent", [this] {
    if (listener_) listener_->close();
  });
  // Works on a copy of the ids, since close_tab shrinks tabs_ during the loop.
  std::vector<std::string> ids = tab_ids();
  for (const std::string& id : ids) guarded("closeEvent", [&] { close_tab(id); });
  while (!failed_.empty()) drop_failure(failed_.begin()->first);
  if (dock_manager_) dock_manager_->deleteLater();
  QMainWindow::closeEvent(event);
}

}  // namespace quorvel::dock
