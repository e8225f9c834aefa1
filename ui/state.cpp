#include "ui/state.h"

#include <QComboBox>

namespace ui {

State& state()
{
    static State s;
    return s;
}

QString device_var()
{
    const auto& combo = state().device_combobox;
    return combo ? combo->currentText() : QString();
}

} // namespace ui
