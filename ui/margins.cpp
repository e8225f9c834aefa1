#include "ui/margins.h"

#include <QBoxLayout>

namespace ui {

QLayout* with_margins(QWidget* widget, int h, int v)
{
    auto* box = new QHBoxLayout;
    box->setContentsMargins(h, v, h, v);
    box->setSpacing(0);
    box->addWidget(widget);
    return box;
}

} // namespace ui
