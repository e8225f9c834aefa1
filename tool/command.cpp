#include "tool/command.h"

namespace tool {

bool pin_applies(const std::optional<QString>& pin)
{
    return pin.has_value() && !pin->isEmpty() && *pin != QLatin1String("0000");
}

QStringList command(const QString& tool, const QStringList& options,
                    const std::optional<QString>& pin, const QString& device)
{
    QStringList argv{tool};
    argv << options;
    if (pin_applies(pin))
        argv << QStringLiteral("-w") << *pin;
    argv << device;
    return argv;
}

QString masked_command_line(const QStringList& argv)
{
    QStringList shown;
    shown.reserve(argv.size());
    for (qsizetype i = 0; i < argv.size(); ++i) {
        if (i > 0 && argv.at(i - 1) == QLatin1String("-w"))
            shown << QStringLiteral("********");
        else
            shown << argv.at(i);
    }
    return shown.join(QLatin1Char(' '));
}

QString failure_description(const QStringList& argv, bool ran, int exit_status, const QString& error)
{
    if (!ran)
        return error;
    return QStringLiteral("Command '%1' returned non-zero exit status %2.")
        .arg(masked_command_line(argv))
        .arg(exit_status);
}

QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run)
{
    QString output = output_part(run);
    const qsizetype w = argv.indexOf(QStringLiteral("-w"), 1);
    if (w > 0 && w + 1 < argv.size() && !argv.at(w + 1).isEmpty())
        output.replace(argv.at(w + 1), QStringLiteral("********"));
    return prefix + QStringLiteral(": ") + failure_description(argv, run.ran, run.exit_status, run.error)
           + QStringLiteral("\nOutput: ") + output;
}

} // namespace tool
