#pragma once
#include <QString>
#include <QStringList>

namespace terminal {

// One word quoted for a POSIX shell: it reaches the program as exactly one argument.
QString quote_word(const QString& word);

// Every word quoted, joined by single spaces.
QString shell_text(const QStringList& words);

// The content of an AppleScript string literal: backslash and double quote escaped.
QString applescript_embed(const QString& text);

// The shell text of the keep-open form: one subshell that runs the command, prints "Done" and is
// then replaced by the user's shell ($SHELL, expanded by the window's shell; with shell_fallback,
// sh where SHELL is unset, as it can be for a terminal emulator started from the desktop).
QString keep_open_shell_text(const QStringList& command, bool announce, bool shell_fallback = false);

// A terminal emulator closes its window when the command ends, where Terminal keeps it open: the
// activate form there waits for Enter afterwards, always or only after a failing command (for a
// command that asks for Enter itself at its normal end).
enum class Pause { always, on_failure };
QString paused_shell_text(const QStringList& command, Pause pause);

// Terminal types the shell text into the window's shell, so a control character would act there as
// a key (interrupt, erase, kill line, completion) instead of reaching the program. Line feeds are
// safe: inside single quotes the shell reads on. True when no word holds any other control code.
bool typeable(const QStringList& words);

// The whole scripts handed to osascript.
QString activate_script(const QStringList& command);
QString keep_open_script(const QStringList& command, bool announce);

} // namespace terminal
