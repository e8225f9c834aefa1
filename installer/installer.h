#pragma once

namespace installer {

// "keymoss CLI": writes the installer script to a temporary file and runs it in Terminal.
void terminal_path();

} // namespace installer
