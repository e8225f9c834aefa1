#pragma once
#include <QString>

namespace installer {

// The bash script that links the "keymoss" command to the front end inside the installed
// application. The defaults are the paths it is shipped with; tests point them elsewhere.
QString installer_script(const QString& app_path = QStringLiteral("/Applications/keymoss.app"),
                         const QString& bin_dir = QStringLiteral("/usr/local/bin"),
                         const QString& symlink_target = QStringLiteral("/usr/local/bin/keymoss"));

} // namespace installer
