#include "app/device_view.h"

namespace app {

void on_device_selected() {}

} // namespace app
