#include "windows/window_icon.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>
#include <QWidget>

namespace windows {

namespace {

struct IconAfterPaint : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // After this paint has been handled; the filter is done with its one job.
            QTimer::singleShot(0, qApp, [] { QApplication::setWindowIcon(window_icon()); });
            watched->removeEventFilter(this);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QIcon window_icon()
{
    return QIcon(QString::fromLatin1(window_icon_resource));
}

void set_window_icon_after_first_paint(QWidget* root)
{
    root->installEventFilter(new IconAfterPaint(root));
}

} // namespace windows
