#pragma once
#include <QSize>

class QWidget;

namespace ui {

// Resizes a window to size, or, where that does not fit, to the available area of the screen it
// opens on (the main window's). Any other window then opens centred over the main window, moved
// inside that area where it would stand out of it. Once the window manager has put its frame
// around it, the frame, title bar included, is kept inside the area too.
void fit_window(QWidget* window, QSize size);

// Enter and Return on a focused button of the window press it, as Space does.
void enter_presses_buttons(QWidget* window);

} // namespace ui
