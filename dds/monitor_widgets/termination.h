#pragma once
// The bus's desktop programs end on SIGTERM and SIGINT the way their window's
// close button ends them: the signal closes the window from the event loop,
// so the window's close sequence (stopping its threads, leaving the DDS
// domain) runs before the process exits.

class QWidget;

namespace quorvel::desktop {

void close_on_termination_signals(QWidget* window);

}  // namespace quorvel::desktop
