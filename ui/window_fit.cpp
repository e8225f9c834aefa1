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

// The decorations are known only once the window manager has framed the window: then the frame,
// decorations included, is brought inside the area, the window shrinking by what stands out of it
// (down to its minimum size) and moving in. Once done, the filter goes.
struct KeepFrameInside : QObject {
    QRect area;
    KeepFrameInside(QWidget* window, const QRect& available) : QObject(window), area(available) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show)
            return false;
        auto* window = static_cast<QWidget*>(watched);
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        if (!window->isVisible() || frame == inner)
            return false;
        window->removeEventFilter(this);
        deleteLater();
        const QSize decorations = frame.size() - inner.size();
        const QSize size = inner.size()
                               .boundedTo(area.size() - decorations)
                               .expandedTo(window->minimumSize().boundedTo(area.size() - decorations));
        if (size != inner.size())
            window->resize(size);
        const QSize outer = size + decorations;
        const QPoint at(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - outer.width() + 1)),
                        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - outer.height() + 1)));
        if (at != frame.topLeft())
            window->move(at);
        return false;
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
    window->installEventFilter(new KeepFrameInside(window, area));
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
