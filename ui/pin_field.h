#pragma once
// The PIN prompt's line edit never holds the PIN: each typed character goes into a HeldPin, and the
// field holds and shows one "*" for it. So neither the field's text, its undo history, the freed
// buffers it grew through nor the accessibility events it sends (text inserted) carry the PIN.
#include "tool/held_pin.h"

class QLineEdit;

namespace dialogs {

// From now on what is typed into field goes into typed, which must outlive the field's use.
// Typing, Backspace and pasting are taken; other editing (cutting, undo, drag and drop, the
// context menu, pasting the selection with the middle button) is refused.
void keep_pin_out_of(QLineEdit* field, tool::HeldPin& typed);

} // namespace dialogs
