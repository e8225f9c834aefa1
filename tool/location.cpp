#include "tool/location.h"

#include "tool/lines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tool {

bool candidate_exists(const QString& path)
{
    // QFileInfo::exists follows links, so a dangling link does not count.
    return QFileInfo::exists(path);
}

// The first candidate that exists, or empty.
static QString first_existing(const QStringList& candidates)
{
    for (const QString& c : candidates)
        if (candidate_exists(c))
            return c;
    return {};
}

QString packaged_tool_path(const QString& base)
{
    const QDir b(base);
    const QString direct = b.filePath(tool_file_name);
    if (candidate_exists(direct))
        return direct;
    const QString parent = QFileInfo(QDir::cleanPath(b.absolutePath())).dir().absolutePath();
    const QDir p(parent);
    const QStringList candidates = {
        b.filePath(QStringLiteral("Contents/MacOS/") + tool_file_name),
        b.filePath(QStringLiteral("Contents/Frameworks/") + tool_file_name),
        b.filePath(QStringLiteral("MacOS/") + tool_file_name),
        b.filePath(QStringLiteral("Frameworks/") + tool_file_name),
        p.filePath(tool_file_name),
        p.filePath(QStringLiteral("MacOS/") + tool_file_name),
        p.filePath(QStringLiteral("Frameworks/") + tool_file_name),
    };
    const QString found = first_existing(candidates);
    return found.isEmpty() ? direct : found;
}

QString development_tool_path(const QString& start)
{
    const QDir s(QFileInfo(start).absoluteFilePath());
    const QStringList candidates = {
        s.filePath(QStringLiteral("build/staging/") + tool_file_name),
        s.filePath(QStringLiteral("staging/") + tool_file_name),
        s.filePath(QStringLiteral("build/tools/") + tool_file_name),
        s.filePath(QStringLiteral("tools/") + tool_file_name),
        s.filePath(tool_file_name),
    };
    return first_existing(candidates);
}

bool is_development_tree(const QString& executable_dir)
{
    return QFileInfo(QDir(executable_dir).filePath(QStringLiteral("CMakeCache.txt"))).isFile();
}

QString bundle_base_directory(const QString& executable_dir)
{
    const QDir exe(executable_dir);
    if (exe.dirName() == QLatin1String("MacOS")) {
        const QString resources = QDir::cleanPath(exe.filePath(QStringLiteral("../Resources")));
        if (QFileInfo(resources).isDir())
            return resources;
    }
    return exe.absolutePath();
}

QString get_fido2_binary_path(const QString& executable_dir)
{
    if (!is_development_tree(executable_dir))
        return packaged_tool_path(bundle_base_directory(executable_dir));
    const QString found = development_tool_path(executable_dir);
    if (!found.isEmpty())
        return found;
    print_line(QString::fromLatin1(tool_file_name));
    return QString::fromLatin1(tool_file_name);
}

QString get_fido2_binary_path()
{
    return get_fido2_binary_path(QCoreApplication::applicationDirPath());
}

} // namespace tool
