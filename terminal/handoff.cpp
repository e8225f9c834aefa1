#include "terminal/handoff.h"

#include "app/dialogs.h"
#include "app/state.h"
#include "terminal/script.h"

#include <QProcess>

namespace terminal {

Handoff run_osascript(const QString& script, bool wait)
{
    Handoff handoff;
    QProcess process;
    process.setProgram(QStringLiteral("osascript"));
    process.setArguments({QStringLiteral("-e"), script});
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
    process.waitForFinished(-1);
    handoff.started = true;
    return handoff;
}

namespace {
Handoff refused()
{
    return {false, QStringLiteral("a word of the command holds a control character")};
}
} // namespace

Handoff hand_off_activate(const QStringList& command, bool wait)
{
    if (!typeable(command))
        return refused();
    return run_osascript(activate_script(command), wait);
}

Handoff hand_off_keep_open(const QStringList& command, bool announce)
{
    if (!typeable(command))
        return refused();
    return run_osascript(keep_open_script(command, announce), false);
}

void report_handoff_failure(const Handoff& handoff)
{
    dialogs::error(QStringLiteral("Error"),
                   QStringLiteral("The terminal hand-off could not be started: ") + handoff.error,
                   app::state().root);
}

} // namespace terminal
