#pragma once
// Where a popup opens so that it shows whole: on the available area (no task
// bars) of the screen under the point it opens at.

#include <QRect>

class QWidget;

namespace quorvel::ui {

// `wanted` kept inside the available area of the screen that holds its
// top-left corner: one that passes the bottom opens upwards with its bottom
// edge at `flip_bottom` (the top of what it hangs from) where that fits,
// else moves up as far as needed; one that passes the right edge moves left.
// A popup larger than the area keeps its top-left corner inside it.
QRect placed_on_screen(const QRect& wanted, int flip_bottom);

// The same for `popup` as it stands (its frame included), moved there.
void keep_on_screen(QWidget& popup, int flip_bottom);

}  // namespace quorvel::ui
