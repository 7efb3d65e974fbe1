#pragma once
// The program's own image files (centre-button glyphs, logo, splash, panel
// icons). Every widget that shows one asks here first: a file that cannot be
// read is reported once per path, so a damaged installation shows in the
// output and not only as a blank widget.

#include <QString>

namespace quorvel::ui {

// True when Qt reads an image from `path`. Otherwise false, and the first
// time for this path the line "[WARNING] Image file could not be read:
// <path>" is printed.
bool image_file_readable(const QString& path);

}  // namespace quorvel::ui
