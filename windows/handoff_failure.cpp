#include "windows/handoff_failure.h"

#include "ui/dialogs.h"
#include "ui/handler_wait.h"

namespace windows {

void report_handoff_failure(const terminal::Handoff& handoff)
{
    dialogs::error(QStringLiteral("Error"),
                   QStringLiteral("The terminal hand-off could not be started: ") + handoff.error, ui::root());
}

} // namespace windows
