#include "windows/device_view.h"

#include "keyinfo/gating.h"
#include "keyinfo/info_rows.h"
#include "keyinfo/pin_messages.h"
#include "keyinfo/storage_messages.h"
#include "keyinfo/window_words.h"
#include "terminal/handoff.h"
#include "tool/command.h"
#include "tool/lines.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/pin.h"
#include "windows/gating.h"
#include "windows/main_window.h"

#include <QComboBox>
#include <QLabel>
#include <QTreeWidget>
#include <algorithm>

namespace windows {

namespace {

const QString error_title = QStringLiteral("Error");
const QString reading_information = QStringLiteral("Reading the key's information");

// Adds the rows of a report to the key's information, then shows them in the table (whose changes
// the Key menu follows, so the information comes first).
void append_rows(const QString& out)
{
    const keyinfo::Rows rows = keyinfo::key_value_rows(out);
    ui::session().key_info += rows;
    QTreeWidget* tree = main_window().tree;
    for (const keyinfo::Row& row : rows)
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
    dialogs::error(error_title, text, ui::root());
}


} // namespace

void set_pin(ui::GivenPin& pin)
{
    dialogs::prompt_pin(QStringLiteral("PIN Code"), keyinfo::pin_prompt_text(), pin.PIN, ui::root());
}

void on_device_selected()
{
    ui::GivenPin& pin = ui::session().pin;
    const auto number = keyinfo::device_number(device_var());
    pin.PIN.drop();
    pin.forgotten = false;
    set_pin(pin);
    pin.device = number ? ui::get_device_string(*number) : QString();
    if (!number) {
        dialogs::information(QStringLiteral("Device Selected"), QStringLiteral("No digit found in the selected device"),
                             ui::root());
        return;
    }
    if (!pin.PIN.held()) {
        show_chosen_key_in_combobox();
        return;
    }
    show_device(*number, pin);
}

void show_chosen_key_in_combobox()
{
    if (const auto shown = ui::number_of_device(ui::session().shown_device))
        main_window().device_combobox->setCurrentIndex(shown->toInt() - 1);
}

void read_key_again()
{
    const QString& shown = ui::session().shown_device;
    const auto key = key_to_act_on();
    if (!key || shown.isEmpty() || key->device != shown)
        return;
    ui::GivenPin& pin = ui::session().pin;
    if (!ui::pin_held_for(pin, key->device, key->label, keyinfo::pin_of_another_device_message(key->label), ui::root()))
        return;
    show_device(key->number, pin);
}

void say_under_device_list(const QString& text)
{
    QWidget* root = ui::root();
    if (!root)
        return;
    if (auto* line = root->findChild<QLabel*>(QStringLiteral("key_status"))) {
        line->setText(text);
        line->setVisible(!text.isEmpty());
    }
}

void offer_read_again()
{
    if (ui::number_of_device(ui::session().shown_device))
        say_under_device_list(QStringLiteral("The terminal may have changed what the key holds: Key > Read Key "
                                             "Again (Ctrl+R) shows it as it is now."));
}

void show_device(const QString& number, ui::GivenPin& pin, bool new_pin_told)
{
    say_under_device_list({});
    execute_info_command(number, pin, new_pin_told);
    check_passkeys_button_state();
    check_fingerprint_button_state();
    check_changepin_button_state();
}

void execute_info_command(const QString& number, ui::GivenPin& pin, bool new_pin_told)
{
    const ui::BusySpan span;
    ui::session().key_info.clear();
    main_window().tree->clear();
    const QString device = ui::get_device_string(number);
    ui::session().shown_device = device;
    if (device.isEmpty()) {
        ui::report_invalid_device(ui::root());
        return;
    }

    ui::PinRun storage_run = ui::run_with_pin(pin, {QStringLiteral("-I"), QStringLiteral("-c")}, device,
                                              reading_information);
    const tool::RunResult& storage = storage_run.result;
    bool storage_read = true;
    // The older-key box waits until another box comes or the information step has shown what the
    // key is: a key that speaks only U2F gets a box of its own instead.
    std::optional<QString> older_key;
    const auto tell_older_key = [&] {
        if (older_key)
            show_error(*older_key);
        older_key.reset();
    };
    for (const keyinfo::StorageMessage& message : keyinfo::storage_messages(storage.err, number)) {
        if (message.verdict == keyinfo::StorageVerdict::Go) {
            older_key = message.text;
            continue;
        }
        tell_older_key();
        if (message.verdict == keyinfo::StorageVerdict::Inform) {
            dialogs::information(QStringLiteral("PIN Code"), message.text, ui::root());
            return;
        }
        if (message.verdict != keyinfo::StorageVerdict::InfoOnly || !new_pin_told)
            show_error(message.text);
        if (message.verdict == keyinfo::StorageVerdict::Stop)
            return;
        if (message.verdict == keyinfo::StorageVerdict::InfoOnly)
            storage_read = false;
        if (message.verdict == keyinfo::StorageVerdict::SetPin) {
            const terminal::Handoff handoff = terminal::hand_off_activate(
                {ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-S"), device}, QStringLiteral("keymoss: set PIN"));
            if (!handoff.started) {
                show_error(
                    QStringLiteral("Storage command execution failed: ") + handoff.error + QStringLiteral("\nOutput: ")
                    + keyinfo::in_window_words(tool::shown_output(storage_run.argv, storage, storage_run.repeats_pin)));
                return;
            }
            // The PIN is chosen in the terminal; whatever is held here is not the key's.
            ui::forget_pin(pin);
            offer_read_again();
            return;
        }
    }
    if (storage_read && (!storage.succeeded() || too_many_rows(storage_run))) {
        tell_older_key();
        show_error(ui::failure_text(QStringLiteral("Storage command execution failed"), storage_run));
        return;
    }
    if (storage_read)
        append_rows(storage.out);

    ui::PinRun info = ui::run_with_pin(pin, {QStringLiteral("-I")}, device, reading_information);
    if (!info.result.succeeded() || too_many_rows(info)) {
        tell_older_key();
        show_error(ui::failure_text(QStringLiteral("Info command execution failed"), info));
        return;
    }
    append_rows(info.result.out);
    if (older_key && keyinfo::u2f_only(ui::session().key_info)) {
        older_key.reset();
        dialogs::information(QStringLiteral("U2F Key"), keyinfo::u2f_only_message(), ui::root());
    }
    tell_older_key();
}

} // namespace windows
