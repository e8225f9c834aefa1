#include "tool/command.h"

namespace tool {

bool pin_applies(const std::optional<QStringView>& pin)
{
    return pin.has_value() && !pin->isEmpty() && *pin != QLatin1String("0000");
}

QStringList command(const QString& tool, const QStringList& options, const std::optional<QStringView>& pin,
                    const QString& device)
{
    QStringList argv{tool};
    argv << options;
    if (pin_applies(pin))
        argv << QStringLiteral("--pin-stdin");
    argv << device;
    return argv;
}

// The index of the PIN of a "-w PIN" argument list, or -1: "-w PIN" stands right before the
// device string, wherever else a word reads "-w". As the tool reads it, "--pin-stdin" there is the
// option after a relying party "-w", not a PIN.
static qsizetype pin_index(const QStringList& argv)
{
    const qsizetype n = argv.size();
    return n >= 4 && argv.at(n - 3) == QLatin1String("-w") && argv.at(n - 2) != QLatin1String("--pin-stdin") ? n - 2
                                                                                                             : -1;
}

QString masked_command_line(const QStringList& argv)
{
    QStringList shown = argv;
    if (const qsizetype pin = pin_index(argv); pin >= 0)
        shown[pin] = QStringLiteral("********");
    return shown.join(QLatin1Char(' '));
}

QString failure_description(const QStringList& argv, bool ran, int exit_status, const QString& error)
{
    if (!ran)
        return error;
    if (exit_status < 0)
        return QStringLiteral("Command '%1' was terminated by signal %2.")
            .arg(masked_command_line(argv), QString::number(-exit_status));
    return QStringLiteral("Command '%1' returned non-zero exit status %2.")
        .arg(masked_command_line(argv), QString::number(exit_status));
}

bool repeats_pin(const RunResult& run, const std::optional<QStringView>& pin)
{
    return pin && !pin->isEmpty() && output_part(run).contains(*pin);
}

QString shown_output(const QStringList& argv, const RunResult& run, bool repeats_pin)
{
    // Masking the PIN inside the text would still show where it stands among known words.
    const QString output = output_part(run);
    const qsizetype index = pin_index(argv);
    const bool repeats_argument = index >= 0 && !argv.at(index).isEmpty() && output.contains(argv.at(index));
    if (repeats_argument || repeats_pin)
        return QStringLiteral("(not shown: it repeats the PIN)");
    return output;
}

QString shown_output(const QStringList& argv, const RunResult& run, const std::optional<QStringView>& pin)
{
    return shown_output(argv, run, repeats_pin(run, pin));
}

QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run, bool repeats_pin)
{
    return prefix + QStringLiteral(": ") + failure_description(argv, run.ran, run.exit_status, run.error)
           + QStringLiteral("\nOutput: ") + shown_output(argv, run, repeats_pin);
}

QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run,
                     const std::optional<QStringView>& pin)
{
    return failure_text(prefix, argv, run, repeats_pin(run, pin));
}

} // namespace tool
