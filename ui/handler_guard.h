#pragma once
#include <functional>

namespace ui {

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

} // namespace ui
