/*
 * Builds a dock tab that is filled by one domain view. The constructor reads the domain, refresh
 * rate and theme from the tab's parameters, each with a default, and hands them to the view
 * together with a log callback. Later, cleanup stops that view.
 */
#include "network_monitor_tab.h"

#include <QVBoxLayout>

#include "debug_log.h"
#include "monitor_widgets/domain_view.h"

namespace quorvel::dock {

namespace {

// A theme that is not a string becomes its JSON text, so a number 5 gives "5" where
// get<std::string> would throw.
QString theme_text(const Json& theme) {
  return QString::fromStdString(theme.is_string() ? theme.get<std::string>() : theme.dump());
}

}  // namespace

NetworkMonitorTab::NetworkMonitorTab(std::string id, Json payload, QWidget* parent)
    : DockTabWidget(std::move(id), std::move(payload), parent) {
  domain_id_ = int(to_integer(param("domain_id", 0), "domain_id"));
  const int rate = int(to_integer(param("refresh_rate", 10), "refresh_rate"));
  const QString theme = theme_text(param("theme", "Dark"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The thread may report after the tab went: the sink holds only its prefix.
  const std::string prefix = "NetworkMonitorTab[" + tab_id + "]: ";
  // The comparison ignores case: "dark" and "Dark" both give #333333, every other text #DDDDDD.
  view_ = new monitor::DomainView(domain_id_, rate, theme, theme.toLower() == "dark" ? "#333333" : "#DDDDDD",
                                  [prefix](const std::string& text) { dock_log(prefix + text); });
  layout->addWidget(view_);
}

void NetworkMonitorTab::cleanup() {
  if (!view_->stop()) log("the discovery thread did not end within 2 s");
}

}  // namespace quorvel::dock
