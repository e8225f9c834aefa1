#pragma once
#include <QString>

namespace installer {

// Where the application is installed, and the command-line front end inside it.
enum class System { macos, debian };
struct Package {
    QString app_path;
    QString cli_in_app;            // relative to app_path
    System system = System::macos; // whose installation the script's messages and steps fit
    QString packaged_command;      // the command the package itself installs, if any
};
const Package& mac_package();   // the keymoss.app bundle in /Applications
const Package& linux_package(); // the Linux package's own directory
const Package& this_package();  // the one of the system this program is built for

// The bash script that links the "keymoss" command to the front end inside the installed
// application. The defaults are the paths it is shipped with; tests point them elsewhere.
QString installer_script(const Package& package = this_package(),
                         const QString& bin_dir = QStringLiteral("/usr/local/bin"),
                         const QString& symlink_target = QStringLiteral("/usr/local/bin/keymoss"));

} // namespace installer
