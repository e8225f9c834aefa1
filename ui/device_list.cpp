#include "ui/device_list.h"

#include "tool/lines.h"
#include "ui/busy_run.h"
#include "ui/dialogs.h"
#include "ui/state.h"

#include <QRegularExpression>

namespace ui {

QString device_hint(const QString& err)
{
    QString hint = tool::split_lines(err.trimmed()).value(0).left(max_hint_length);
    if (hint.startsWith(QLatin1String("fido2-korvex: ")))
        hint.remove(0, 14);
    if (!hint.isEmpty())
        hint[0] = hint.at(0).toUpper();
    return hint;
}

DeviceListing parse_device_list(const QString& out)
{
    static const QRegularExpression description_re(QStringLiteral("\\(([^)]+)\\)"));
    static const QRegularExpression space_re(QStringLiteral("\\s+"));
    DeviceListing listing;
    const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || !line.contains(QLatin1Char(':')))
            continue;
        QString device;
        QString description;
        if (line.contains(QLatin1String("pcsc://slot0:"))) {
            device = description = QStringLiteral("pcsc://slot0");
        } else {
            device = line.trimmed().split(space_re).first();
            if (device.endsWith(QLatin1Char(':')))
                device.chop(1);
            const auto match = description_re.match(line);
            description = match.hasMatch() ? match.captured(1) : device;
        }
        listing.device_strings << device;
        listing.labels << QStringLiteral("Device [%1] : %2").arg(listing.labels.size() + 1).arg(description);
    }
    return listing;
}

std::optional<QString> device_number(const QString& text)
{
    static const QRegularExpression number_re(QStringLiteral("\\[([0-9]+)\\]"));
    const auto match = number_re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString get_device_string(const QString& number)
{
    bool ok = false;
    const qlonglong n = number.toLongLong(&ok, 10);
    const auto& strings = state().device_strings;
    if (!ok || n - 1 < 0 || n - 1 >= strings.size())
        return {};
    return strings.at(n - 1);
}

std::optional<QString> number_of_device(const QString& device)
{
    const qsizetype at = state().device_strings.indexOf(device);
    if (device.isEmpty() || at < 0)
        return std::nullopt;
    return QString::number(at + 1);
}

void report_invalid_device(QWidget* parent)
{
    dialogs::error(QStringLiteral("Error"), QStringLiteral("Invalid device selection"), parent);
}

QStringList get_device_list() { return finish_device_list(start_device_list()); }

tool::PendingRun start_device_list() { return tool::start_captured({state().FIDO2_TOKEN_CMD, QStringLiteral("-L")}); }

QStringList finish_device_list(tool::PendingRun run_started)
{
    State& s = state();
    const tool::RunResult run = wait_for_tool(std::move(run_started), QStringLiteral("Looking for security keys"));
    s.device_hint.clear();
    if (!run.ran) {
        tool::print_line(QStringLiteral("Error executing device list command: ") + run.error);
        return {};
    }
    if (run.exit_status != 0) {
        tool::print_line(QStringLiteral("Error executing ") + s.FIDO2_TOKEN_CMD + QStringLiteral(" -L: ") + run.err);
        return {};
    }
    // No system has this many keys: such a listing is a failed run, not a list to build.
    if (tool::more_lines_than(run.out, tool::max_listed_rows)) {
        tool::print_line(QStringLiteral("Error executing device list command: ")
                         + tool::too_many_lines(s.FIDO2_TOKEN_CMD, tool::max_listed_rows));
        return {};
    }
    DeviceListing listing = parse_device_list(run.out);
    s.device_strings = listing.device_strings;
    s.device_hint = listing.labels.isEmpty() ? device_hint(run.err) : QString();
    return listing.labels;
}

} // namespace ui
