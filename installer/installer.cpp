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
} // namespace

void terminal_path()
{
    // An empty temporary path would put the file in the working directory instead.
    const QString dir = QDir::tempPath();
    if (dir.isEmpty()) {
        report(QStringLiteral("Could not create the installer script"),
               QStringLiteral("the temporary directory does not exist"));
        return;
    }
    // Created exclusively under a fresh name; kept after the handler, for Terminal to run.
    QTemporaryFile file(QDir(dir).filePath(QStringLiteral("keymoss-installer-XXXXXX.sh")));
    file.setAutoRemove(false);
    if (!file.open()) {
        report(QStringLiteral("Could not create the installer script in ") + dir, file.errorString());
        return;
    }
    const QString path = file.fileName();
    const QByteArray bytes = installer_script().toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        report(QStringLiteral("Could not write the installer script ") + path, file.errorString());
        return;
    }
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                      | QFileDevice::ExeOther;
    if (!file.setPermissions(mode)) {
        report(QStringLiteral("Could not make the installer script ") + path + QStringLiteral(" executable"),
               file.errorString());
        return;
    }
    // The script asks for Enter itself at its normal end; a terminal emulator's window waits for
    // Enter after an early exit too, so that its message can be read.
    const terminal::Handoff handoff =
        terminal::hand_off_activate({path}, /*wait*/ true, terminal::Pause::on_failure);
    if (!handoff.started)
        terminal::report_handoff_failure(handoff);
}

} // namespace installer
