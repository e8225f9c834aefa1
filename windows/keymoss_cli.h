#pragma once
#include <QString>

namespace windows {

// "keymoss CLI": writes the installer script to a temporary file and runs it in Terminal.
void terminal_path();

// Writes this script text to a new temporary file, closes it and hands its path to Terminal in the
// activate form, waited for; the button's handler with the script of its choice.
void run_installer_script(const QString& text);

} // namespace windows
