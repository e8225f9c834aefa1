#include "ui/handler_guard.h"

#include "tool/run.h"
#include "ui/busy_run.h"
#include "ui/state.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace ui {

namespace {

int handler_depth = 0;
QList<QPointer<QWidget>> closes_pending;

// Installed while a handler runs: a window closed meanwhile (by the user, by the application's
// quit, or by the handler itself) closes once the handler has ended, so that nothing the handler
// still uses goes away under it. Boxes, prompts and the progress window are dialogs and close as
// they always do.
struct CloseDeferral : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() != Qt::Window)
            return false;
        if (!closes_pending.contains(window))
            closes_pending << window;
        if (window == state().root) {
            state().program_ending = true;
            tool::cancel_run();
        }
        event->ignore();
        return true;
    }
};

void close_pending_windows()
{
    const QList<QPointer<QWidget>> windows = std::exchange(closes_pending, {});
    for (const QPointer<QWidget>& window : windows)
        if (window)
            window->close();
}

} // namespace

void run_handler(const std::function<void()>& handler)
{
    if (handler_depth > 0)
        return;
    CloseDeferral deferral;
    qApp->installEventFilter(&deferral);
    ++handler_depth;
    handler();
    --handler_depth;
    qApp->removeEventFilter(&deferral);
    close_pending_windows();
}

bool handler_running() { return handler_depth > 0; }

namespace {
// The windows disabled by the outermost WindowsDisabled, to enable again.
int disabled_depth = 0;
QList<QPointer<QWidget>> disabled_windows;
} // namespace

WindowsDisabled::WindowsDisabled()
{
    if (disabled_depth++ > 0)
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && window->isEnabled() && window != progress_window()) {
            window->setEnabled(false);
            disabled_windows << window;
        }
    }
}

WindowsDisabled::~WindowsDisabled()
{
    if (--disabled_depth > 0)
        return;
    for (const QPointer<QWidget>& window : std::exchange(disabled_windows, {}))
        if (window)
            window->setEnabled(true);
}

bool program_ending() { return state().program_ending; }

void set_program_ending() { state().program_ending = true; }

} // namespace ui
