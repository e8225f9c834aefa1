#pragma once

class QLayout;
class QWidget;

namespace ui {

// A layout holding only widget, with h pixels left and right of it and v above and below.
QLayout* with_margins(QWidget* widget, int h, int v);

} // namespace ui
