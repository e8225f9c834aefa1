#pragma once
#include <array>

class QIcon;

namespace windows {

// The window icon's layers, smallest first. The build stores each as width x width pixels of
// premultiplied RGBA bytes, one after the other, so that start-up decodes nothing: reading a PNG
// through Qt would load every image-format plugin first.
inline constexpr std::array<int, 6> window_icon_sizes = {16, 32, 48, 64, 128, 256};
inline constexpr auto window_icon_resource = ":/icons/keymoss.rgba";

// The application's icon from the stored layers; a null icon when the resource is missing or short.
QIcon window_icon();

} // namespace windows
