#include "terminal/script.h"

namespace terminal {

QString quote_word(const QString& word)
{
    QString quoted = word;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shell_text(const QStringList& words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& word : words)
        quoted << quote_word(word);
    return quoted.join(QLatin1Char(' '));
}

QString applescript_embed(const QString& text)
{
    QString embedded = text;
    embedded.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    embedded.replace(QLatin1String("\""), QLatin1String("\\\""));
    return embedded;
}

QString keep_open_shell_text(const QStringList& command, bool announce, bool shell_fallback)
{
    QString text = QStringLiteral("(");
    if (announce)
        text += QStringLiteral("echo 'Launching...'; ");
    text += shell_text(command);
    text += shell_fallback ? QStringLiteral("; echo 'Done'; exec \"${SHELL:-/bin/sh}\")")
                           : QStringLiteral("; echo 'Done'; exec \"$SHELL\")");
    return text;
}

QString paused_shell_text(const QStringList& command, Pause pause)
{
    const QString prompt = QStringLiteral("printf '\\nPress Enter to close this window...'; read -r _");
    if (pause == Pause::always)
        return shell_text(command) + QStringLiteral("; ") + prompt;
    return shell_text(command) + QStringLiteral(" || { ") + prompt + QStringLiteral("; }");
}

bool typeable(const QStringList& words)
{
    for (const QString& word : words) {
        for (const QChar c : word) {
            if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7f)
                return false;
        }
    }
    return true;
}

QString activate_script(const QStringList& command)
{
    return QStringLiteral("tell application \"Terminal\"\nactivate\ndo script \"%1\"\nend tell")
        .arg(applescript_embed(shell_text(command)));
}

QString keep_open_script(const QStringList& command, bool announce)
{
    return QStringLiteral("tell application \"Terminal\" to do script \"%1\"")
        .arg(applescript_embed(keep_open_shell_text(command, announce)));
}

} // namespace terminal
