#pragma once
#include <QString>
#include <QStringList>

namespace terminal {

struct Handoff {
    bool started = false;
    QString error;  // why osascript did not start
};

// Starts osascript with -e and the script; detached unless wait is asked for.
Handoff run_osascript(const QString& script, bool wait);

// Both forms refuse, without starting osascript, a command that is not typeable.
Handoff hand_off_activate(const QStringList& command, bool wait = false);
Handoff hand_off_keep_open(const QStringList& command, bool announce);

// The "Error" box for a hand-off that could not be started.
void report_handoff_failure(const Handoff& handoff);

} // namespace terminal
