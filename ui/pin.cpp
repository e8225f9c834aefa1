#include "ui/pin.h"

#include "keyinfo/pin_messages.h"
#include "keyinfo/window_words.h"
#include "tool/command.h"
#include "tool/pin_errors.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"

namespace ui {

PinRun run_with_pin(GivenPin& pin, const QStringList& options, const QString& device, const QString& activity,
                    bool cancellable)
{
    PinRun run{tool::command(session().FIDO2_TOKEN_CMD, options, pin.PIN.value(), device), false, {}};
    {
        // Its UTF-8 is wiped as soon as it is in the run's pipe, before the run is waited for.
        tool::PinBytes input(pin.PIN.value());
        tool::PendingRun started = tool::start_captured(run.argv, input.input());
        input.wipe();
        run.result = wait_for_tool(std::move(started), activity, cancellable);
    }
    run.repeats_pin = tool::repeats_pin(run.result, pin.PIN.value());
    if (tool::names_pin_error(run.result.err))
        forget_pin(pin);
    return run;
}

QString failure_text(const QString& prefix, const PinRun& run)
{
    return keyinfo::in_window_words(tool::failure_text(prefix, run.argv, run.result, run.repeats_pin));
}

void forget_pin(GivenPin& pin)
{
    pin.PIN.drop();
    pin.forgotten = true;
}

bool pin_held(GivenPin& pin, const QString& chosen_label, QWidget* parent)
{
    if (pin.PIN.held())
        return true;
    if (!pin.forgotten)
        return false;
    if (!dialogs::prompt_pin(QStringLiteral("PIN Code"), keyinfo::forgotten_pin_prompt_text(chosen_label), pin.PIN,
                             parent))
        return false;
    // Held as a choice of the combo box's device would hold it: for that device.
    pin.forgotten = false;
    pin.device = get_device_string(keyinfo::device_number(chosen_label).value_or(QString()));
    return true;
}

bool pin_held_for(GivenPin& pin, const QString& device, const QString& chosen_label, const QString& message,
                  QWidget* parent)
{
    if (!pin_held(pin, chosen_label, parent))
        return false;
    if (pin.device == device)
        return true;
    dialogs::information(QStringLiteral("PIN Code"), message, parent);
    return false;
}

} // namespace ui
