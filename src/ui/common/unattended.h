#pragma once
// A run that serves an outside agent over the model-context protocol:
// nobody may be there to answer a dialog, so nothing modal opens. Message
// boxes, the update offer, the settings notice and the load reports become
// lines on standard error instead; what a tool call needs to report goes
// back as its result.

#include <QString>

namespace quorvel::ui {

// Set once by the program entry, before the main window is built.
void set_unattended(bool unattended);
bool is_unattended();

// One report line on standard error: "[<title>] <text>" (text on one line).
void report_unattended(const QString& title, const QString& text);

}  // namespace quorvel::ui
