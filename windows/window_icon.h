#pragma once

class QIcon;
class QWidget;

namespace windows {

// The desktop icon, kept in the program's resources.
inline constexpr auto window_icon_resource = ":/icons/keymoss.png";

// The application's icon; a null icon when the resource is missing.
QIcon window_icon();

// Sets the application's icon (every window of the program, its boxes included) once root has
// been painted for the first time: reading the PNG and handing its pixels to the window system
// would otherwise hold up the window's first map.
void set_window_icon_after_first_paint(QWidget* root);

} // namespace windows
