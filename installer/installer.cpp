#include "installer/installer.h"

#include <QDir>
#include <QTemporaryFile>

namespace installer {

namespace {
ScriptFile failed(const QString& step, const QString& why)
{
    return {QString(), step + QStringLiteral(": ") + why};
}
} // namespace

// QTemporaryFile keeps its descriptor open, for writing, until it is destroyed: a shell cannot
// execute a file in that state ("Text file busy"), so the file is let go here, before any
// terminal sees its path.
ScriptFile write_installer_script(const QString& text)
{
    // An empty temporary path would put the file in the working directory instead.
    const QString dir = QDir::tempPath();
    if (dir.isEmpty())
        return failed(QStringLiteral("Could not create the installer script"),
                      QStringLiteral("the temporary directory does not exist"));
    // Created exclusively under a fresh name; kept after the handler, for Terminal to run.
    QTemporaryFile file(QDir(dir).filePath(QStringLiteral("keymoss-installer-XXXXXX.sh")));
    file.setAutoRemove(false);
    if (!file.open())
        return failed(QStringLiteral("Could not create the installer script in ") + dir, file.errorString());
    const QString path = file.fileName();
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    if (!written || file.error() != QFileDevice::NoError)
        return failed(QStringLiteral("Could not write the installer script ") + path, file.errorString());
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                      | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!file.setPermissions(mode))
        return failed(QStringLiteral("Could not make the installer script ") + path + QStringLiteral(" executable"),
                      file.errorString());
    return {path, QString()};
}

} // namespace installer
