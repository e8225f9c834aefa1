#include "windows/key_settings.h"

#include "keyinfo/pin_messages.h"
#include "keyinfo/setting_refusals.h"
#include "ui/busy_run.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/pin.h"
#include "ui/state.h"
#include "windows/device_view.h"
#include "windows/gating.h"

#include <optional>

namespace windows {

namespace {

const QString error_title = QStringLiteral("Error");
const QString changing = QStringLiteral("Changing the key's settings");

struct ChosenKey {
    QString number;
    QString device;
};

// The device in the combo box, when a PIN answer is held for it; nullopt after saying why not.
std::optional<ChosenKey> chosen_key()
{
    const ui::State& s = ui::state();
    const auto number = keyinfo::device_number(ui::device_var());
    if (!number)
        return std::nullopt;
    const QString device = ui::get_device_string(*number);
    if (device.isEmpty()) {
        ui::report_invalid_device(s.root);
        return std::nullopt;
    }
    if (!ui::pin_held_for(device, keyinfo::pin_of_another_device_message(ui::device_var()), s.root))
        return std::nullopt;
    return ChosenKey{*number, device};
}

void change_setting(const ChosenKey& key, const QStringList& options)
{
    const ui::BusySpan span;
    const ui::PinRun run = ui::run_with_pin(options, key.device, changing);
    if (!run.result.succeeded()) {
        dialogs::error(error_title,
                       keyinfo::setting_refusal_message(run.result.err, key.number)
                           .value_or(ui::failure_text(QStringLiteral("Settings command execution failed"), run)),
                       ui::state().root);
        return;
    }
    show_device(key.number);
}

} // namespace

void toggle_always_uv()
{
    const std::optional<bool> now = keyinfo::always_uv_state(table_rows());
    if (!now)
        return;
    if (const auto key = chosen_key())
        change_setting(*key, {QStringLiteral("-S"), QStringLiteral("-u"), *now ? QStringLiteral("off") : QStringLiteral("on")});
}

void raise_min_pin_length()
{
    const auto key = chosen_key();
    if (!key)
        return;
    QWidget* root = ui::state().root;
    const QString title = QStringLiteral("Minimum PIN Length");
    const std::optional<QString> length = dialogs::prompt(
        title, QStringLiteral("New minimum PIN length (4 to 63; a key only raises it):"), false, root);
    if (!length)
        return;
    bool is_number = false;
    const int value = length->trimmed().toInt(&is_number);
    if (!is_number || value < 4 || value > 63) {
        dialogs::error(error_title, QStringLiteral("The minimum PIN length is a whole number from 4 to 63."), root);
        return;
    }
    const std::optional<QString> sites = dialogs::prompt(
        title,
        QStringLiteral("Relying parties that may read the minimum PIN length, separated by commas (none when "
                       "left empty):"),
        false, root);
    if (!sites)
        return;
    QStringList options{QStringLiteral("-S"), QStringLiteral("-l"), QString::number(value)};
    QStringList ids;
    for (const QString& id : sites->split(u',', Qt::SkipEmptyParts))
        if (!id.trimmed().isEmpty())
            ids << id.trimmed();
    if (!ids.isEmpty())
        options << QStringLiteral("-r") << ids.join(u',');
    change_setting(*key, options);
}

void require_new_pin()
{
    const auto key = chosen_key();
    if (!key)
        return;
    if (!dialogs::question(QStringLiteral("Require a New PIN"),
                           QStringLiteral("The key will refuse its PIN until a new one is set with Change PIN. "
                                          "Require a new PIN now?"),
                           ui::state().root))
        return;
    change_setting(*key, {QStringLiteral("-S"), QStringLiteral("-f")});
}

} // namespace windows
