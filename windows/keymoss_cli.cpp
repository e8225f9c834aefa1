#include "windows/keymoss_cli.h"

#include "installer/installer.h"
#include "installer/installer_script.h"
#include "terminal/handoff.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "windows/handoff_failure.h"

namespace windows {

void run_installer_script(const QString& text)
{
    const installer::ScriptFile script = installer::write_installer_script(text);
    if (script.path.isEmpty()) {
        dialogs::error(QStringLiteral("Error"), script.error, ui::root());
        return;
    }
    // The script asks for Enter itself at its normal end; a terminal emulator's window waits for
    // Enter after an early exit too, so that its message can be read.
    terminal::Handoff handoff;
    {
        const ui::WindowsDisabled disabled;
        handoff = terminal::hand_off_activate({script.path}, QStringLiteral("keymoss: install the keymoss command"),
                                              /*wait*/ true, terminal::Pause::on_failure);
    }
    if (!handoff.started)
        report_handoff_failure(handoff);
}

void terminal_path()
{
    run_installer_script(installer::installer_script());
}

} // namespace windows
