#pragma once
#include <QString>

namespace app {

// The combo box's choice of an entry: PIN prompt, then the information table and button gating.
void on_device_selected();

} // namespace app
