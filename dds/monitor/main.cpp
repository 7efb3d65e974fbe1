// quorvel-dds-monitor: the DDS domain monitor, started by the graph
// process's Monitor Domain node; see monitor_window.h.

#include "monitor/monitor_window.h"

int main(int argc, char** argv) { return quorvel::monitor::monitor_main(argc, argv); }
