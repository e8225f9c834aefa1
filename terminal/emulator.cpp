#include "terminal/emulator.h"

#include <QStandardPaths>

namespace terminal {

namespace {
struct Convention {
    const char* name;
    const char* title_option;   // the option that names the window; its value follows
    const char* title_prefix;   // put before the title in that value
    const char* command_option; // takes the rest of the command line as program and arguments
};

// -T and -e are what every x-terminal-emulator accepts. konsole names a window after its tab.
constexpr Convention conventions[] = {
    {"x-terminal-emulator", "-T", "", "-e"},
    {"gnome-terminal", "--title", "", "--"},
    {"konsole", "-p", "tabtitle=", "-e"},
    {"xfce4-terminal", "-T", "", "-x"},
    {"xterm", "-T", "", "-e"},
};
} // namespace

const QStringList& terminal_emulators()
{
    static const QStringList names = [] {
        QStringList list;
        for (const Convention& convention : conventions)
            list << QString::fromLatin1(convention.name);
        return list;
    }();
    return names;
}

Emulator find_emulator()
{
    for (const QString& name : terminal_emulators()) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return {name, path};
    }
    return {};
}

QStringList emulator_arguments(const QString& emulator, const QString& title, const QString& text)
{
    Convention convention = conventions[0];
    for (const Convention& known : conventions) {
        if (emulator == QLatin1String(known.name))
            convention = known;
    }
    return {QString::fromLatin1(convention.title_option),
            QString::fromLatin1(convention.title_prefix) + title,
            QString::fromLatin1(convention.command_option),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            text};
}

QString no_emulator_message()
{
    QStringList others = terminal_emulators();
    others.removeAll(QStringLiteral("xterm"));
    return QStringLiteral("No terminal emulator found: install xterm, or another terminal (%1)")
        .arg(others.join(QStringLiteral(", ")));
}

} // namespace terminal
