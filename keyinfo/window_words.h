#pragma once
#include <QString>

namespace keyinfo {

// The tool's advice in the window's words: where it names one of its own options as the way out
// (fido2-korvex -L, -R, -C, -S), the window's button or menu item instead.
QString in_window_words(QString text);

} // namespace keyinfo
