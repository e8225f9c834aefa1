#pragma once
#include "tool/run.h"

#include <QByteArray>
#include <QString>
#include <optional>

class QWidget;

namespace ui {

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
