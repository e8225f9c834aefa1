#include "ui/window_fit.h"

#include "ui/handler_wait.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ui {

namespace {

QRect available_area(const QWidget* window)
{
    const QWidget* main = root();
    QScreen* screen = main && main != window ? main->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

struct EnterPresses : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* button = qobject_cast<QPushButton*>(watched);
            if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
                button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void fit_window(QWidget* window, QSize size)
{
    const QRect area = available_area(window);
    if (area.isEmpty()) {
        window->resize(size);
        return;
    }
    size = size.boundedTo(area.size()).expandedTo(window->minimumSize().boundedTo(area.size()));
    window->resize(size);
    const QWidget* main = root();
    if (!main || main == window)
        return;
    QRect placed(QPoint(), size);
    placed.moveCenter(main->geometry().center());
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() - size.width() + 1));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() - size.height() + 1));
    window->move(placed.topLeft());
}

void enter_presses_buttons(QWidget* window)
{
    auto* filter = new EnterPresses(window);
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->installEventFilter(filter);
}

} // namespace ui
