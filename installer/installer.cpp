#include "installer/installer.h"

namespace installer {
void terminal_path() {}
} // namespace installer
