#pragma once
#include "tool/run.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The windows while a handler waits: one handler at a time, the other windows disabled while a
// run lasts, closes deferred to the handler's end, the busy cursor and the progress window.
namespace ui {

// The program's main window: the progress window stands over it, and closing it during a handler
// ends the program. Null until the main window is built.
QWidget* root();
void set_root(QWidget* window);

// One handler at a time. A handler that waits (a captured run, a waited hand-off, a prompt or a box)
// does so in a nested event loop; a press that reaches a control meanwhile, by whatever channel
// (mouse, keyboard, an accessibility action, a shortcut), would start a second handler inside the
// first. Every control's handler goes through here, and one that comes while another runs is
// dropped.
void run_handler(const std::function<void()>& handler);
bool handler_running();

// While a handler runs, a window closed meanwhile closes once it has ended; closing the main window
// also ends the run in progress, and the rest of the handler shows no boxes.

// While it lives, every window of the program but the progress window is disabled: it keeps
// painting, takes no input by any channel, and Qt's accessibility layer refuses its actions.
struct WindowsDisabled {
    WindowsDisabled();
    ~WindowsDisabled();
    WindowsDisabled(const WindowsDisabled&) = delete;
    WindowsDisabled& operator=(const WindowsDisabled&) = delete;
};

// True once the program is ending (its main window was closed during a handler, or the application
// quit during a run): the handler then shows no boxes and its prompts read as cancelled.
bool program_ending();
// Marks it; a run that the application's quit ended does.
void set_program_ending();

// One handler's runs: the progress window's half second counts from the span's start, the window
// stays up from run to run and goes when the outermost span ends. A run outside any span is a
// span of its own.
struct BusySpan {
    BusySpan();
    ~BusySpan();
    BusySpan(const BusySpan&) = delete;
    BusySpan& operator=(const BusySpan&) = delete;
};

// A captured run while the windows keep painting: the busy cursor shows and user input to every
// window is dropped until it ends. Once the span's runs have lasted about half a second, a modal
// progress window names the activity; with cancellable, its Cancel ends the run, which then
// reports cancelled (and so does every later run of the same span).
tool::RunResult run_tool(const QStringList& argv, const QString& activity, bool cancellable = false,
                         const std::optional<QByteArrayView>& input = std::nullopt);

// The same for a run already started.
tool::RunResult wait_for_tool(tool::PendingRun run, const QString& activity, bool cancellable = false);

// The progress window while it is up, else null.
QWidget* progress_window();

} // namespace ui
