#include "windows/passkey_discovery.h"

#include "credentials/passkey_report.h"
#include "keyinfo/pin_messages.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/pin.h"
#include "windows/main_window.h"
#include "windows/passkeys_window.h"

namespace windows {

namespace {

// One captured run with the PIN option; nullopt when it did not succeed, after the failure box
// unless the user cancelled it.
std::optional<QString> listing(ui::GivenPin& pin, const QStringList& options, const QString& device,
                               const QString& activity)
{
    const ui::PinRun run = ui::run_with_pin(pin, options, device, activity, /*cancellable=*/true);
    if (!run.result.succeeded()) {
        // The PIN is never shown, even where a tool repeats it on standard error.
        if (!run.result.cancelled)
            dialogs::error(QStringLiteral("Error"), ui::failure_text(QStringLiteral("Command execution failed"), run),
                           ui::root());
        return std::nullopt;
    }
    return run.result.out;
}

// The passkeys window's rows of a device: one relying-party listing, then one listing per relying
// party, each row read from the tool's own line.
std::optional<QList<credentials::PasskeyRow>> discover(ui::GivenPin& pin, const QString& device)
{
    const ui::BusySpan span;
    const auto parties = listing(pin, {QStringLiteral("-L"), QStringLiteral("-r")}, device,
                                 QStringLiteral("Reading passkeys: relying parties"));
    if (!parties)
        return std::nullopt;
    QList<credentials::PasskeyRow> rows;
    const QStringList rp_ids = credentials::relying_party_ids(*parties);
    for (qsizetype i = 0; i < rp_ids.size(); ++i) {
        const QString& rp_id = rp_ids.at(i);
        const auto credentials = listing(
            pin, {QStringLiteral("-L"), QStringLiteral("-k"), rp_id}, device,
            QStringLiteral("Reading passkeys: relying party %1 of %2").arg(i + 1).arg(rp_ids.size()));
        if (!credentials)
            return std::nullopt;
        rows += credentials::passkey_rows(rp_id, *credentials);
    }
    return rows;
}

} // namespace

void on_passkeys_button_click()
{
    const auto key = key_to_act_on();
    if (!key) {
        dialogs::information(QStringLiteral("Device Selected"), QStringLiteral("No digit found in the selected device"),
                             ui::root());
        return;
    }
    const QString device = key->device;
    if (device.isEmpty()) {
        ui::report_invalid_device(ui::root());
        return;
    }
    ui::GivenPin& pin = ui::session().pin;
    if (!ui::pin_held_for(pin, device, key->label, keyinfo::pin_of_another_device_message(key->label), ui::root()))
        return;
    if (const auto rows = discover(pin, device))
        show_output_in_new_window(*rows, *key);
}

} // namespace windows
