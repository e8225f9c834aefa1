#include "windows/device_view.h"

#include "terminal/handoff.h"
#include "tool/command.h"
#include "tool/lines.h"
#include "ui/busy_run.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/pin.h"
#include "ui/state.h"
#include "windows/gating.h"

#include <QTreeWidget>
#include <algorithm>

namespace windows {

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
        {{QStringLiteral("FIDO_ERR_PIN_INVALID")}, {ui::invalid_pin_message({}), StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_INVALID_ARGUMENT")}, {QStringLiteral("Invalid PIN provided"), StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_PIN_AUTH_BLOCKED")}, {ui::pin_auth_blocked_message(), StorageVerdict::Stop}},
        // Blocked for good: no re-plug helps, so the box names the way out and what it costs.
        {{QStringLiteral("FIDO_ERR_PIN_BLOCKED")}, {ui::pin_blocked_message(QStringLiteral("%1")), StorageVerdict::Stop}},
        // The key has a PIN and none was given (0000 or nothing typed): nothing to set.
        {{QStringLiteral("FIDO_ERR_PIN_REQUIRED")},
         {QStringLiteral("This key has a PIN, and none was given. Choose the device again and enter its PIN."),
          StorageVerdict::Inform}},
        {{QStringLiteral("FIDO_ERR_PIN_NOT_SET")},
         {QStringLiteral("No PIN set for this key. Passkeys can be managed only with a PIN set. You will be "
                         "prompted to create a PIN on the next window"),
          StorageVerdict::SetPin}},
        {{QStringLiteral("FIDO_ERR_INVALID_CBOR")},
         {QStringLiteral("This is an older key (probably FIDO2.0). No passkey management is possible with this "
                         "key. Only basic information will be shown."),
          StorageVerdict::Go}},
        // A key told to require a new PIN refuses its PIN until then; what it tells without one still shows.
        {{QStringLiteral("FIDO_ERR_PIN_POLICY_VIOLATION")},
         {QStringLiteral("This key asks for a new PIN before it accepts its PIN again, so its passkeys cannot be "
                         "read now. Change the PIN first; only the key's information is shown."),
          StorageVerdict::InfoOnly}},
        {{QStringLiteral("FIDO_ERR_INTERNAL")},
         {QStringLiteral("Internal error communicating with the device. Please try unplugging and replugging "
                         "the device, then refresh the device list."),
          StorageVerdict::Stop}},
    };
    return table;
}

void append_rows(const QString& out)
{
    QTreeWidget* tree = ui::state().tree;
    for (const QStringList& row : key_value_rows(out))
        tree->addTopLevelItem(new QTreeWidgetItem(row));
    // A long value widens its column, so the horizontal bar reaches it instead of an elided text.
    const int room = tree->viewport()->width() - tree->columnWidth(0);
    tree->resizeColumnToContents(1);
    tree->setColumnWidth(1, std::max(room, tree->columnWidth(1)));
}

// No key reports this many rows, and a flood of them would cost gigabytes of table items: such a
// run is made a failed one, which keeps its standard error for the box.
bool too_many_rows(ui::PinRun& run)
{
    if (!run.result.succeeded() || !tool::more_lines_than(run.result.out, tool::max_listed_rows))
        return false;
    run.result.ran = false;
    run.result.out.clear();
    run.result.error = tool::too_many_lines(run.argv.value(0), tool::max_listed_rows);
    return true;
}

void show_error(const QString& text)
{
    dialogs::error(error_title, text, ui::state().root);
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
        if (row.names.first() == QLatin1String("FIDO_ERR_PIN_INVALID"))
            message.text = ui::invalid_pin_message(err);
        messages << message;
        if (row.message.verdict != StorageVerdict::Go)
            break;
    }
    return messages;
}

void set_pin()
{
    dialogs::prompt_pin(QStringLiteral("PIN Code"), ui::pin_prompt_text(), ui::state().PIN, ui::state().root);
}

void on_device_selected()
{
    ui::State& s = ui::state();
    const auto number = ui::device_number(ui::device_var());
    s.PIN.drop();
    s.pin_forgotten = false;
    set_pin();
    s.pin_device = number ? ui::get_device_string(*number) : QString();
    if (!number) {
        dialogs::information(QStringLiteral("Device Selected"),
                             QStringLiteral("No digit found in the selected device"), s.root);
        return;
    }
    if (!s.PIN.held())
        return;
    show_device(*number);
}

void show_device(const QString& number)
{
    execute_info_command(number);
    check_passkeys_button_state();
    check_fingerprint_button_state();
    check_changepin_button_state();
}

void execute_info_command(const QString& number)
{
    const ui::BusySpan span;
    ui::State& s = ui::state();
    s.tree->clear();
    const QString device = ui::get_device_string(number);
    if (device.isEmpty()) {
        ui::report_invalid_device(s.root);
        return;
    }

    ui::PinRun storage_run = ui::run_with_pin({QStringLiteral("-I"), QStringLiteral("-c")}, device, reading_information);
    const tool::RunResult& storage = storage_run.result;
    bool storage_read = true;
    for (const StorageMessage& message : storage_messages(storage.err, number)) {
        if (message.verdict == StorageVerdict::Inform) {
            dialogs::information(QStringLiteral("PIN Code"), message.text, s.root);
            return;
        }
        show_error(message.text);
        if (message.verdict == StorageVerdict::Stop)
            return;
        if (message.verdict == StorageVerdict::InfoOnly)
            storage_read = false;
        if (message.verdict == StorageVerdict::SetPin) {
            const terminal::Handoff handoff =
                terminal::hand_off_activate({s.FIDO2_TOKEN_CMD, QStringLiteral("-S"), device},
                                            QStringLiteral("keymoss: set PIN"));
            if (!handoff.started) {
                show_error(QStringLiteral("Storage command execution failed: ") + handoff.error
                           + QStringLiteral("\nOutput: ")
                           + tool::shown_output(storage_run.argv, storage, storage_run.repeats_pin));
                return;
            }
            // The PIN is chosen in the terminal; whatever is held here is not the key's.
            ui::forget_pin();
            return;
        }
    }
    if (storage_read && (!storage.succeeded() || too_many_rows(storage_run))) {
        show_error(ui::failure_text(QStringLiteral("Storage command execution failed"), storage_run));
        return;
    }
    if (storage_read)
        append_rows(storage.out);

    ui::PinRun info = ui::run_with_pin({QStringLiteral("-I")}, device, reading_information);
    if (!info.result.succeeded() || too_many_rows(info)) {
        show_error(ui::failure_text(QStringLiteral("Info command execution failed"), info));
        return;
    }
    append_rows(info.result.out);
}

} // namespace windows
