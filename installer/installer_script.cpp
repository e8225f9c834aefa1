#include "installer/installer_script.h"

#include "terminal/script.h"

namespace installer {

namespace {
// %1 to %3: the application, the directory of the command and the command, each shell-quoted;
// %4: the front end's path inside the application, escaped for double quotes; %5 to %8: the
// system's own lines (where to get the application, making the front end executable, handing a new
// command directory to the user, the command the package installed already).
const char16_t script_template[] = uR"sh(#!/bin/bash
# Links the "keymoss" command to the command-line front end inside the application.
set -e

APP_PATH=%1
CLI_SCRIPT="$APP_PATH/%4"
BIN_DIR=%2
SYMLINK_TARGET=%3

# Anything but y or Y, blanks and tabs around it aside, cancels; end of input stops the script.
confirm_replace() {
    echo "Do you want to replace it? (y/N)"
    IFS=$' \t' read -r answer
    case "$answer" in
        y | Y) ;;
        *)
            echo "Installation cancelled."
            exit 1
            ;;
    esac
}

echo "=== Keymoss CLI Installer ==="
echo ""

if [ ! -f "$CLI_SCRIPT" ]; then
    echo "❌ Keymoss app not found at: $APP_PATH"
    echo "%5"
    exit 1
fi

echo "✅ Found Keymoss app"
%8%6

if [ ! -d "$BIN_DIR" ]; then
    echo "📂 $BIN_DIR does not exist. Creating..."
    sudo mkdir -p "$BIN_DIR"
%7    echo "✅ $BIN_DIR created"
fi

if [ -L "$SYMLINK_TARGET" ]; then
    CURRENT_TARGET="$(readlink "$SYMLINK_TARGET")"
    if [ "$CURRENT_TARGET" = "$CLI_SCRIPT" ]; then
        echo "✅ CLI already installed - keymoss command is available"
        echo ""
        echo "Test it: keymoss -help"
        exit 0
    fi
    echo "⚠️  Existing keymoss command found pointing to: $CURRENT_TARGET"
    confirm_replace
    sudo rm "$SYMLINK_TARGET"
elif [ -f "$SYMLINK_TARGET" ]; then
    echo "⚠️  Existing keymoss file found (not a symlink)"
    confirm_replace
    sudo rm "$SYMLINK_TARGET"
fi

echo "Creating symlink: $SYMLINK_TARGET -> $CLI_SCRIPT"
# A directory in the way would take the link inside itself: only a link at the path counts.
if sudo ln -sfn "$CLI_SCRIPT" "$SYMLINK_TARGET" && [ -L "$SYMLINK_TARGET" ]; then
    echo "✅ CLI installed successfully!"
    echo ""
    echo "You can now use: keymoss -help"
    echo "Examples:"
    echo "  keymoss -list"
    echo "  keymoss -info -device 1"
    echo "  keymoss -storage -device 1"
    echo ""
else
    echo "❌ Failed to create symlink. You may need administrator privileges."
    exit 1
fi

echo ""
printf '%s' "Press Enter to close this window..."
read -r
)sh";
// Between double quotes only these four characters are special to the shell.
QString double_quoted_content(QString text)
{
    for (const char* special : {"\\", "\"", "$", "`"})
        text.replace(QLatin1String(special), QLatin1String("\\") + QLatin1String(special));
    return text;
}
} // namespace

const Package& mac_package()
{
    static const Package package{QStringLiteral("/Applications/keymoss.app"),
                                 QStringLiteral("Contents/Frameworks/keymoss-mac.sh"), System::macos};
    return package;
}

const Package& linux_package()
{
    static const Package package{QStringLiteral("/usr/lib/keymoss"), QStringLiteral("keymoss-mac.sh"), System::debian,
                                 QStringLiteral("/usr/bin/keymoss")};
    return package;
}

const Package& this_package()
{
#ifdef Q_OS_MACOS
    return mac_package();
#else
    return linux_package();
#endif
}

QString installer_script(const Package& package, const QString& bin_dir, const QString& symlink_target)
{
    const bool mac = package.system == System::macos;
    // The bundle is dragged into place and may come without modes; the package installs the front
    // end as root's and executable, where a plain chmod would fail, so only a copy that is not
    // executable gets its mode set (by its owner, else through sudo). Debian has no group admin.
    const QString install_hint = mac ? QStringLiteral(
                                     "Please install the app first by dragging it to Applications folder.")
                                     : QStringLiteral("Please install the keymoss package first: "
                                                      "sudo apt-get install ./keymoss_" KEYMOSS_VERSION "_amd64.deb");
    const QString permissions = mac ? QStringLiteral("echo \"setting permissions\"\nchmod 755 \"$CLI_SCRIPT\"")
                                    : QStringLiteral("if [ ! -x \"$CLI_SCRIPT\" ]; then\n"
                                                     "    echo \"setting permissions\"\n"
                                                     "    if [ -O \"$CLI_SCRIPT\" ]; then\n"
                                                     "        chmod 755 \"$CLI_SCRIPT\"\n"
                                                     "    else\n"
                                                     "        sudo chmod 755 \"$CLI_SCRIPT\"\n"
                                                     "    fi\n"
                                                     "fi");
    const QString hand_over = mac ? QStringLiteral("    sudo chown \"$(id -un):admin\" \"$BIN_DIR\"\n") : QString();
    // The package's own command already reaches the front end: nothing to link, no sudo.
    const QString packaged =
        package.packaged_command.isEmpty()
            ? QString()
            : QStringLiteral(
                  "PACKAGE_COMMAND=%1\n"
                  "if [ \"$(readlink -f \"$PACKAGE_COMMAND\")\" = \"$(readlink -f \"$CLI_SCRIPT\")\" ]; then\n"
                  "    echo \"✅ The keymoss package has installed the keymoss command: $PACKAGE_COMMAND\"\n"
                  "    echo \"\"\n"
                  "    echo \"Test it: keymoss -help\"\n"
                  "    echo \"\"\n"
                  "    printf '%s' \"Press Enter to close this window...\"\n"
                  "    read -r\n"
                  "    exit 0\n"
                  "fi\n")
                  .arg(terminal::quote_word(package.packaged_command));
    return QString::fromUtf16(script_template)
        .arg(terminal::quote_word(package.app_path), terminal::quote_word(bin_dir),
             terminal::quote_word(symlink_target), double_quoted_content(package.cli_in_app), install_hint, permissions,
             hand_over, packaged);
}

} // namespace installer
