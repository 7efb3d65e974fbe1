#include "ui/graph/proxied_label.h"

#include <QLabel>

namespace quorvel::ui {

void polish_before_style_sheet(QLabel& label) {
  label.setAttribute(Qt::WA_DontShowOnScreen);
  label.ensurePolished();
}

void hold_repaints_while_built(QWidget& label) { label.setAttribute(Qt::WA_UpdatesDisabled, true); }

// The attribute itself, not setUpdatesEnabled(true): that would ask for the
// very repaint that is held back.
void release_repaints(QWidget& label) { label.setAttribute(Qt::WA_UpdatesDisabled, false); }

}  // namespace quorvel::ui
