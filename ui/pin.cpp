#include "ui/pin.h"

#include "keyinfo/pin_messages.h"
#include "tool/command.h"
#include "tool/pin_errors.h"
#include "ui/busy_run.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/state.h"

namespace ui {

PinRun run_with_pin(const QStringList& options, const QString& device, const QString& activity, bool cancellable)
{
    State& s = state();
    PinRun run{tool::command(s.FIDO2_TOKEN_CMD, options, s.PIN.value(), device), false, {}};
    {
        // Its UTF-8 is wiped as soon as the run has it on its standard input.
        const tool::PinBytes input(s.PIN.value());
        run.result = run_tool(run.argv, activity, cancellable, input.input());
    }
    run.repeats_pin = tool::repeats_pin(run.result, s.PIN.value());
    if (tool::names_pin_error(run.result.err))
        forget_pin();
    return run;
}

QString failure_text(const QString& prefix, const PinRun& run)
{
    return tool::failure_text(prefix, run.argv, run.result, run.repeats_pin);
}

void forget_pin()
{
    State& s = state();
    s.PIN.drop();
    s.pin_forgotten = true;
}

bool pin_held(QWidget* parent)
{
    State& s = state();
    if (s.PIN.held())
        return true;
    if (!s.pin_forgotten)
        return false;
    if (!dialogs::prompt_pin(QStringLiteral("PIN Code"), keyinfo::forgotten_pin_prompt_text(device_var()), s.PIN, parent))
        return false;
    // Held as a choice of the combo box's device would hold it: for that device.
    s.pin_forgotten = false;
    s.pin_device = get_device_string(keyinfo::device_number(device_var()).value_or(QString()));
    return true;
}

bool pin_held_for(const QString& device, const QString& message, QWidget* parent)
{
    if (!pin_held(parent))
        return false;
    if (state().pin_device == device)
        return true;
    dialogs::information(QStringLiteral("PIN Code"), message, parent);
    return false;
}

} // namespace ui
