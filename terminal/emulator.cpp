#include "terminal/emulator.h"

#include <QStandardPaths>

namespace terminal {

namespace {
struct Convention {
    const char* name;
    const char* wait_option;     // keeps the emulator in the foreground until the window closes
    const char* command_option;  // takes the rest of the command line as program and arguments
};

// gnome-terminal hands the window to a server and returns at once unless told to wait; so does
// xfce4-terminal, whose window belongs to this process without a server. xterm always waits, and
// -e is the convention every x-terminal-emulator accepts.
constexpr Convention conventions[] = {
    {"x-terminal-emulator", nullptr, "-e"},
    {"gnome-terminal", "--wait", "--"},
    {"konsole", "--nofork", "-e"},
    {"xfce4-terminal", "--disable-server", "-x"},
    {"xterm", nullptr, "-e"},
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

QStringList emulator_arguments(const QString& emulator, const QString& text, bool wait)
{
    Convention convention = conventions[0];
    for (const Convention& known : conventions) {
        if (emulator == QLatin1String(known.name))
            convention = known;
    }
    QStringList arguments;
    if (wait && convention.wait_option)
        arguments << QString::fromLatin1(convention.wait_option);
    arguments << QString::fromLatin1(convention.command_option) << QStringLiteral("sh") << QStringLiteral("-c")
              << text;
    return arguments;
}

QString no_emulator_message()
{
    QStringList others = terminal_emulators();
    others.removeAll(QStringLiteral("xterm"));
    return QStringLiteral("No terminal emulator found: install xterm, or another terminal (%1)")
        .arg(others.join(QStringLiteral(", ")));
}

} // namespace terminal
