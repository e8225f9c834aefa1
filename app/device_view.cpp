#include "app/device_view.h"

#include "app/busy_run.h"
#include "app/device_list.h"
#include "app/dialogs.h"
#include "app/gating.h"
#include "app/state.h"
#include "terminal/handoff.h"
#include "tool/command.h"
#include "tool/lines.h"

#include <QTreeWidget>
#include <algorithm>

namespace app {

namespace {

const QString error_title = QStringLiteral("Error");
const QString reading_information = QStringLiteral("Reading the key's information");

struct ErrorName {
    QStringList names;
    StorageMessage message;
};

const QList<ErrorName>& error_names()
{
    static const QList<ErrorName> table = {
        {{QStringLiteral("FIDO_ERR_PIN_INVALID")}, {QStringLiteral("Invalid PIN provided"), StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_INVALID_ARGUMENT")}, {QStringLiteral("Invalid PIN provided"), StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_PIN_AUTH_BLOCKED")},
         {QStringLiteral("Wrong PIN provided too many times. Reinsert the key"), StorageVerdict::Stop}},
        // Blocked for good: no re-plug helps, so the box names the way out and what it costs.
        {{QStringLiteral("FIDO_ERR_PIN_BLOCKED")},
         {QStringLiteral("The PIN of this key is blocked: it was entered wrong too many times. Only a reset "
                         "makes the key usable again, and a reset erases all its passkeys and fingerprints. "
                         "To reset it, run in a terminal: keymoss -reset -device %1"),
          StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_PIN_REQUIRED"), QStringLiteral("FIDO_ERR_PIN_NOT_SET")},
         {QStringLiteral("No PIN set for this key. Passkeys can be managed only with a PIN set. You will be "
                         "prompted to create a PIN on the next window"),
          StorageVerdict::SetPin}},
        {{QStringLiteral("FIDO_ERR_INVALID_CBOR")},
         {QStringLiteral("This is an older key (probably FIDO2.0). No passkey management is possible with this "
                         "key. Only basic information will be shown."),
          StorageVerdict::Go}},
        {{QStringLiteral("FIDO_ERR_INTERNAL")},
         {QStringLiteral("Internal error communicating with the device. Please try unplugging and replugging "
                         "the device, then refresh the device list."),
          StorageVerdict::Stop}},
    };
    return table;
}

void append_rows(const QString& out)
{
    QTreeWidget* tree = state().tree;
    for (const QStringList& row : key_value_rows(out))
        tree->addTopLevelItem(new QTreeWidgetItem(row));
    // A long value widens its column, so the horizontal bar reaches it instead of an elided text.
    const int room = tree->viewport()->width() - tree->columnWidth(0);
    tree->resizeColumnToContents(1);
    tree->setColumnWidth(1, std::max(room, tree->columnWidth(1)));
}

void show_error(const QString& text)
{
    dialogs::error(error_title, text, state().root);
}

// "<prefix>: <failure description>" and, on the next line, "Output: " and the tool's error text.
void show_run_failure(const QString& prefix, const QStringList& argv, const tool::RunResult& run)
{
    show_error(tool::failure_text(prefix, argv, run));
}

} // namespace

QList<QStringList> key_value_rows(const QString& out)
{
    QList<QStringList> rows;
    const QLatin1String separator(": ");
    for (const QString& line : tool::split_lines(out)) {
        const qsizetype at = line.indexOf(separator);
        if (at >= 0)
            rows << QStringList{line.left(at), line.mid(at + separator.size())};
    }
    return rows;
}

QList<StorageMessage> storage_messages(const QString& err, const QString& number)
{
    QList<StorageMessage> messages;
    for (const ErrorName& row : error_names()) {
        const bool found = std::any_of(row.names.begin(), row.names.end(),
                                       [&](const QString& name) { return err.contains(name); });
        if (!found)
            continue;
        StorageMessage message = row.message;
        message.text.replace(QLatin1String("%1"), number);
        messages << message;
        if (row.message.verdict != StorageVerdict::Go)
            break;
    }
    return messages;
}

void set_pin()
{
    state().PIN = dialogs::prompt(QStringLiteral("PIN Code"),
                                  QStringLiteral("Enter PIN code (enter 0000 if no PIN is set/known):"),
                                  /*masked=*/true, state().root);
}

void on_device_selected()
{
    State& s = state();
    const auto number = device_number(device_var());
    s.PIN.reset();
    set_pin();
    if (!number) {
        dialogs::information(QStringLiteral("Device Selected"),
                             QStringLiteral("No digit found in the selected device"), s.root);
        return;
    }
    if (!s.PIN)
        return;
    execute_info_command(*number);
    check_passkeys_button_state();
    check_fingerprint_button_state();
    check_changepin_button_state();
}

void execute_info_command(const QString& number)
{
    const BusySpan span;
    State& s = state();
    s.tree->clear();
    const QString device = get_device_string(number);
    if (device.isEmpty()) {
        report_invalid_device(s.root);
        return;
    }

    const QStringList storage_argv =
        tool::command(s.FIDO2_TOKEN_CMD, {QStringLiteral("-I"), QStringLiteral("-c")}, s.PIN, device);
    const tool::RunResult storage = run_tool(storage_argv, reading_information);
    for (const StorageMessage& message : storage_messages(storage.err, number)) {
        show_error(message.text);
        if (message.verdict == StorageVerdict::Stop)
            return;
        if (message.verdict == StorageVerdict::SetPin) {
            const terminal::Handoff handoff =
                terminal::hand_off_activate({s.FIDO2_TOKEN_CMD, QStringLiteral("-S"), device},
                                            QStringLiteral("keymoss: set PIN"));
            if (!handoff.started)
                show_error(QStringLiteral("Storage command execution failed: ") + handoff.error
                           + QStringLiteral("\nOutput: ") + tool::shown_output(storage_argv, storage));
            return;
        }
    }
    if (!storage.succeeded()) {
        show_run_failure(QStringLiteral("Storage command execution failed"), storage_argv, storage);
        return;
    }
    append_rows(storage.out);

    const QStringList info_argv = tool::command(s.FIDO2_TOKEN_CMD, {QStringLiteral("-I")}, s.PIN, device);
    const tool::RunResult info = run_tool(info_argv, reading_information);
    if (!info.succeeded()) {
        show_run_failure(QStringLiteral("Info command execution failed"), info_argv, info);
        return;
    }
    append_rows(info.out);
}

} // namespace app
