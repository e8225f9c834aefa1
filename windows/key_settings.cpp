#include "windows/key_settings.h"

#include "keyinfo/pin_messages.h"
#include "keyinfo/setting_refusals.h"
#include "keyinfo/gating.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/pin.h"
#include "windows/device_view.h"
#include "windows/main_window.h"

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
std::optional<ChosenKey> chosen_key(ui::GivenPin& pin)
{
    const auto key = key_to_act_on();
    if (!key)
        return std::nullopt;
    if (key->device.isEmpty()) {
        ui::report_invalid_device(ui::root());
        return std::nullopt;
    }
    if (!ui::pin_held_for(pin, key->device, key->label, keyinfo::pin_of_another_device_message(key->label), ui::root()))
        return std::nullopt;
    return ChosenKey{key->number, key->device};
}

// Runs the setting, reads the table again and says in an information box what the key now holds
// (nothing when the table does not show it); the key asking for a new PIN is said there, not in
// an error box of the reading.
void change_setting(const ChosenKey& key, ui::GivenPin& pin, const QStringList& options, keyinfo::Setting setting)
{
    const ui::BusySpan span;
    const ui::PinRun run = ui::run_with_pin(pin, options, key.device, changing);
    if (!run.result.succeeded()) {
        dialogs::error(error_title,
                       keyinfo::setting_refusal_message(run.result.err, key.number)
                           .value_or(ui::failure_text(QStringLiteral("Settings command execution failed"), run)),
                       ui::root());
        return;
    }
    show_device(key.number, pin, /*new_pin_told=*/true);
    const QString confirmed = keyinfo::setting_confirmation(setting, ui::session().key_info);
    if (!confirmed.isEmpty())
        dialogs::information(QStringLiteral("Settings"), confirmed, ui::root());
}

// The PIN held, counted in Unicode code points as the key counts it; 0 when none travels.
qsizetype held_pin_length(const ui::GivenPin& given)
{
    const std::optional<QStringView> pin = given.PIN.value();
    if (!pin || pin->isEmpty() || *pin == QLatin1String("0000"))
        return 0;
    qsizetype points = 0;
    for (const QChar c : *pin)
        points += c.isLowSurrogate() ? 0 : 1;
    return points;
}

} // namespace

void toggle_always_uv()
{
    const std::optional<bool> now = keyinfo::always_uv_state(ui::session().key_info);
    if (!now)
        return;
    ui::GivenPin& pin = ui::session().pin;
    const auto key = chosen_key(pin);
    if (!key)
        return;
    // One chord changes how every site signs in: it asks first.
    const QString question =
        *now ? QStringLiteral("Turn always-UV off? Sites that do not ask for the PIN or a fingerprint will then sign "
                              "in with a touch of the key alone.")
             : QStringLiteral("Turn always-UV on? Every site will then ask for the key's PIN or a fingerprint at "
                              "each sign-in, also where a touch of the key was enough.");
    if (!dialogs::question(QStringLiteral("Always Require User Verification"), question, ui::root()))
        return;
    change_setting(*key, pin,
                   {QStringLiteral("-S"), QStringLiteral("-u"), *now ? QStringLiteral("off") : QStringLiteral("on")},
                   keyinfo::Setting::AlwaysUv);
}

void raise_min_pin_length()
{
    ui::GivenPin& pin = ui::session().pin;
    const auto key = chosen_key(pin);
    if (!key)
        return;
    QWidget* root = ui::root();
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
    if (const qsizetype held = held_pin_length(pin);
        held > 0 && held < value && !dialogs::question(title, keyinfo::pin_shorter_question(held, value), root))
        return;
    change_setting(*key, pin, options, keyinfo::Setting::MinPinLength);
}

void require_new_pin()
{
    ui::GivenPin& pin = ui::session().pin;
    const auto key = chosen_key(pin);
    if (!key)
        return;
    if (!dialogs::question(QStringLiteral("Require a New PIN"),
                           QStringLiteral("The key will refuse its PIN until a new one is set with Change PIN. "
                                          "Require a new PIN now?"),
                           ui::root()))
        return;
    change_setting(*key, pin, {QStringLiteral("-S"), QStringLiteral("-f")}, keyinfo::Setting::NewPin);
}

} // namespace windows
