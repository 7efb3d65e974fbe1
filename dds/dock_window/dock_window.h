#pragma once
// The dock window: a QMainWindow whose central widget is the docking
// system's dock manager, and the receiving end of the window's control
// topic. A 16 ms timer polls the command listener and dispatches each
// command on its own guard ("create_tab" deferred by a 0 ms single shot,
// "update", "tab_subscribe_dds", "close_tab" at once, "shutdown" closes the
// window); a 250 ms timer gives tab titles and title-bar buttons their theme
// colours again after the docking system re-polishes them.
//
// The listener obeys only commands signed with the window's command token
// (given by the handle that started it); a window without one obeys none and
// says so once, in its status bar and its log. Records it drops are counted
// in the log at most once a second.
//
// A tab whose content cannot be made shows why in a tab of its own (its
// title, the error's text) and is not recorded: updates for its id keep
// waiting, and a later create that succeeds replaces the error tab. A create
// with the same settings as the one that failed (the handle's second copy)
// is skipped while the error tab shows, so a failing constructor runs once.
//
// Tabs live in a registry by id (insertion order). Updates for an id that has
// no tab yet wait (at most PENDING_UPDATE_LIMIT per id, the oldest dropped)
// and are replayed when the tab comes; a close drops them. A tab the user
// closes by hand is cleaned up and forgotten, so a later create builds it
// again. Nothing a tab, a plug-in or a poll throws ends the process: each is
// caught at its boundary and logged with its trace.

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/DockWidget.h>

#include "dock_tab_widget.h"
#include "lib/participant.h"

class QTimer;

namespace quorvel::dds {
class SubprocessCommandListener;
}

namespace quorvel::dock {

// The environment variable through which the handle that starts a dock
// window gives it its command token (the process drops it at start-up).
inline constexpr const char* COMMAND_TOKEN_VARIABLE = "QUORVEL_DOCK_TOKEN";
inline constexpr const char* NO_TOKEN_MESSAGE = "no command token: commands are ignored";

class DockWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr std::size_t PENDING_UPDATE_LIMIT = 1000;
  static constexpr std::size_t ICON_CACHE_LIMIT = 256;
  // The text colour of a tab that says why it could not be made.
  static constexpr const char* FAILED_TAB_TEXT_COLOR = "#e04b4b";

  // Throws when the command listener cannot be made.
  DockWindow(const QString& title, int width, int height, const std::string& theme, int domain_id,
             const std::string& instance_id, const std::string& command_token = {});
  ~DockWindow() override;

  // Starts the command poll and the title-colour pass (each with one run
  // right away) unless they run already.
  void start_command_processing();

  // One tick: polls once, handles each command on its own guard.
  void process_commands();
  // Dispatches one command; throws for parameters it cannot read.
  void handle_command(const std::string& command, const Json& params);
  // handle_command in the guard of the command loop: a failure is logged
  // ("_process_commands: exception: ...", then its trace) and goes no further.
  void dispatch(const std::string& command, const Json& params);
  void create_tab(const std::string& tab_id, const std::string& widget_type, Json params);
  void update_tab(const std::string& tab_id, const Json& data);
  void close_tab(const std::string& tab_id);

  void enforce_tab_text_colors();
  QIcon make_square_icon(const QString& fg);
  // `icon` tinted to `fg`, through the bounded cache (keyed by the source
  // icon and the colour; a tinted icon maps back to its source).
  QIcon tinted_icon(const QIcon& icon, const QString& fg);
  static QString qtads_stylesheet(const QString& bg, const QString& bg_alt, const QString& fg, const QString& border,
                                  const QString& tab_active_bg, const QString& tab_active_fg,
                                  const QString& tab_inactive_bg, const QString& tab_inactive_fg,
                                  const QString& tab_hover_bg, const QString& titlebar_bg,
                                  const QString& titlebar_active_bg, const QString& titlebar_active_fg,
                                  const QString& close_hover, const QString& splitter_bg);

  // State, for tests and diagnostics.
  std::vector<std::string> tab_ids() const;
  DockTabWidget* tab(const std::string& tab_id) const;
  ads::CDockWidget* dock_widget(const std::string& tab_id) const;
  // The tab showing why tab `tab_id` could not be made; nullptr when none.
  ads::CDockWidget* failed_tab(const std::string& tab_id) const;
  // The participant the command listener reads through (none once closed).
  std::optional<dds::Participant> listener_participant() const;
  std::size_t pending_update_count(const std::string& tab_id) const;
  const std::vector<Json>* pending_updates(const std::string& tab_id) const;
  ads::CDockWidget* bootstrap_dock() const { return bootstrap_dock_.data(); }
  ads::CDockManager* dock_manager() const { return dock_manager_.data(); }
  std::size_t icon_cache_size() const { return icon_cache_.size(); }
  const std::string& theme() const { return theme_; }
  const QString& theme_stylesheet() const { return theme_stylesheet_; }
  const QString& tab_active_fg() const { return tab_active_fg_; }
  const QString& tab_inactive_fg() const { return tab_inactive_fg_; }
  const QString& tab_focused_active_fg() const { return tab_focused_active_fg_; }
  bool command_timer_active() const;
  bool style_timer_active() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TabEntry {
    QPointer<ads::CDockWidget> dock;
    QPointer<DockTabWidget> widget;
  };
  using IconKey = std::pair<qint64, QString>;

  void apply_dark_theme();
  void apply_light_theme();
  void apply_theme(bool dark);
  TabEntry* find_entry(const std::string& tab_id);
  const TabEntry* find_entry(const std::string& tab_id) const;
  void forget(const std::string& tab_id);
  void on_closed_by_user(ads::CDockWidget* dock);
  // Puts a new dock widget beside the last one (the first in the centre) and
  // takes the bootstrap dock away.
  void place(ads::CDockWidget* dock);
  void show_failure(const std::string& tab_id, const std::string& title, const std::string& reason);
  void drop_failure(const std::string& tab_id);
  void store_icon(const IconKey& key, const QIcon& icon);
  // The count of dropped records since the last such line, at most once a second.
  void log_strangers();

  std::vector<std::pair<std::string, TabEntry>> tabs_;
  std::map<std::string, std::vector<Json>> pending_;
  std::map<std::string, QPointer<ads::CDockWidget>> failed_;
  std::map<std::string, Json> failed_params_;  // the create each error tab shows the failure of
  std::map<std::string, bool> overflow_logged_;
  QString theme_stylesheet_;
  QString docking_stylesheet_;  // the docking system's own default
  QString tab_active_fg_ = "#ffffff";
  QString tab_inactive_fg_ = "#d0d0d0";
  QString tab_focused_active_fg_ = "#ffffff";
  std::map<IconKey, std::pair<QIcon, std::list<IconKey>::iterator>> icon_cache_;
  std::list<IconKey> icon_order_;          // least recently used first
  std::map<qint64, qint64> tinted_source_; // tinted icon's key -> its source's key
  std::string theme_;
  QPointer<ads::CDockManager> dock_manager_;
  QPointer<ads::CDockWidget> bootstrap_dock_;
  int domain_id_;
  std::string instance_id_;
  std::unique_ptr<dds::SubprocessCommandListener> listener_;
  std::uint64_t strangers_logged_ = 0;
  std::optional<std::chrono::steady_clock::time_point> strangers_logged_at_;
  QTimer* cmd_timer_ = nullptr;
  QTimer* tab_style_timer_ = nullptr;
};

// Logs "<where>: exception: <text>" and then the failure's trace as a second
// entry; for the guards around commands, deferred work and timers.
void log_failure(const std::string& where, const std::exception& error);
void log_unknown_failure(const std::string& where);

}  // namespace quorvel::dock
