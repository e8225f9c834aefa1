#include "ui/device_list.h"

#include "keyinfo/device_list.h"
#include "tool/lines.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"

namespace ui {

QString get_device_string(const QString& number)
{
    return keyinfo::device_string(session().device_strings, number);
}

std::optional<QString> number_of_device(const QString& device)
{
    return keyinfo::number_of_device(session().device_strings, device);
}

void report_invalid_device(QWidget* parent)
{
    dialogs::error(QStringLiteral("Error"), QStringLiteral("Invalid device selection"), parent);
}

QStringList get_device_list()
{
    return finish_device_list(start_device_list());
}

tool::PendingRun start_device_list()
{
    return tool::start_captured({session().FIDO2_TOKEN_CMD, QStringLiteral("-L")});
}

QStringList finish_device_list(tool::PendingRun run_started)
{
    Session& s = session();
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
    keyinfo::DeviceListing listing = keyinfo::parse_device_list(run.out);
    s.device_strings = listing.device_strings;
    s.device_hint = listing.labels.isEmpty() ? keyinfo::device_hint(run.err) : QString();
    return listing.labels;
}

} // namespace ui
