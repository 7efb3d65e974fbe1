#pragma once
// The look the program entry gives the application before the main window
// is built: the Fusion style, a palette of 13 colour roles from the theme's
// global.colors.palette, and the application style sheet made from the
// theme. The
// benchmarks that build widgets or items apply the same, so their figures
// are what a user waits for.

class QApplication;

namespace quorvel::ui {

// Throws what the theme manager throws for a theme without its required
// members (the style sheet is then left as it was).
void apply_application_style(QApplication& app);

}  // namespace quorvel::ui
