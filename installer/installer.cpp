#include "installer/installer.h"

#include "app/dialogs.h"
#include "app/state.h"
#include "installer/installer_script.h"
#include "terminal/handoff.h"

#include <QDir>
#include <QTemporaryFile>

namespace installer {

namespace {
void report(const QString& step, const QString& why)
{
    dialogs::error(QStringLiteral("Error"), step + QStringLiteral(": ") + why, app::state().root);
}

// Writes the script to a new file in the temporary directory and closes it; returns its path, or
// an empty text after the box that says why not. QTemporaryFile keeps its descriptor open, for
// writing, until it is destroyed: a shell cannot execute a file in that state ("Text file busy"),
// so the file is let go here, before any terminal sees its path.
QString write_script(const QString& text)
{
    // An empty temporary path would put the file in the working directory instead.
    const QString dir = QDir::tempPath();
    if (dir.isEmpty()) {
        report(QStringLiteral("Could not create the installer script"),
               QStringLiteral("the temporary directory does not exist"));
        return {};
    }
    // Created exclusively under a fresh name; kept after the handler, for Terminal to run.
    QTemporaryFile file(QDir(dir).filePath(QStringLiteral("keymoss-installer-XXXXXX.sh")));
    file.setAutoRemove(false);
    if (!file.open()) {
        report(QStringLiteral("Could not create the installer script in ") + dir, file.errorString());
        return {};
    }
    const QString path = file.fileName();
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    if (!written || file.error() != QFileDevice::NoError) {
        report(QStringLiteral("Could not write the installer script ") + path, file.errorString());
        return {};
    }
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                      | QFileDevice::ExeOther;
    if (!file.setPermissions(mode)) {
        report(QStringLiteral("Could not make the installer script ") + path + QStringLiteral(" executable"),
               file.errorString());
        return {};
    }
    return path;
}

} // namespace

void run_installer_script(const QString& text)
{
    const QString path = write_script(text);
    if (path.isEmpty())
        return;
    // The script asks for Enter itself at its normal end; a terminal emulator's window waits for
    // Enter after an early exit too, so that its message can be read.
    const terminal::Handoff handoff = terminal::hand_off_activate(
        {path}, QStringLiteral("keymoss: install the keymoss command"), /*wait*/ true, terminal::Pause::on_failure);
    if (!handoff.started)
        terminal::report_handoff_failure(handoff);
}

void terminal_path()
{
    run_installer_script(installer_script());
}

} // namespace installer
