#pragma once
// A live view of one DDS domain in a dock tab (widget type
// "network_monitor"): the domain view the standalone monitor shows, with its
// own discovery thread. Its errors go to the debug log, each text once.
// Updates are not acted on; `cleanup` stops the view and waits for its
// thread at most 2 s.

#include "dock_tab_widget.h"

namespace quorvel::monitor {
class DomainView;
}

namespace quorvel::dock {

class NetworkMonitorTab : public DockTabWidget {
  Q_OBJECT
 public:
  NetworkMonitorTab(std::string tab_id, Json params, QWidget* parent = nullptr);
  void cleanup() override;

  monitor::DomainView* view() const { return view_; }
  int domain_id() const { return domain_id_; }

 private:
  int domain_id_ = 0;
  monitor::DomainView* view_ = nullptr;
};

}  // namespace quorvel::dock
