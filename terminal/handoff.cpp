#include "terminal/handoff.h"

#include "terminal/emulator.h"
#include "terminal/script.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

namespace terminal {

namespace {
Handoff start(const QString& program, const QStringList& arguments, bool wait)
{
    Handoff handoff;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!wait) {
        // Detached: the child is reparented and never left behind as a zombie.
        handoff.started = process.startDetached();
        if (!handoff.started)
            handoff.error = process.errorString();
        return handoff;
    }
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1)) {
        handoff.error = process.errorString();
        return handoff;
    }
    // Waited in a local event loop, so that the windows keep painting meanwhile: on macOS the first
    // hand-off may wait for the user to let the program automate Terminal. When the application
    // quits meanwhile, osascript is ended with it.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
    handoff.started = true;
    return handoff;
}

// Terminal's scripting through osascript wherever osascript is; elsewhere a terminal emulator.
bool has_osascript()
{
    return !QStandardPaths::findExecutable(QStringLiteral("osascript")).isEmpty();
}

// Never waited for: xterm stays in the foreground for the window's whole life, and the program
// must stay usable meanwhile. Started detached, it returns once the emulator runs.
Handoff run_in_emulator(const QString& title, const QString& text)
{
    const Emulator emulator = find_emulator();
    if (emulator.path.isEmpty())
        return {false, no_emulator_message()};
    return start(emulator.path, emulator_arguments(emulator.name, title, text), /*wait*/ false);
}

Handoff refused()
{
    return {false, QStringLiteral("a word of the command holds a control character")};
}
} // namespace

Handoff run_osascript(const QString& script, bool wait)
{
    return start(QStringLiteral("osascript"), {QStringLiteral("-e"), script}, wait);
}

Handoff hand_off_activate(const QStringList& command, const QString& title, bool wait, Pause pause)
{
    if (!typeable(command))
        return refused();
    if (has_osascript())
        return run_osascript(activate_script(command), wait);
    return run_in_emulator(title, paused_shell_text(command, pause));
}

Handoff hand_off_keep_open(const QStringList& command, const QString& title, bool announce)
{
    if (!typeable(command))
        return refused();
    if (has_osascript())
        return run_osascript(keep_open_script(command, announce), false);
    return run_in_emulator(title, keep_open_shell_text(command, announce, /*shell_fallback*/ true));
}

} // namespace terminal
