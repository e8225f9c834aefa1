#include "ui/pin_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace dialogs {

namespace {

constexpr QChar placeholder = u'*';

bool is_typed_text(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Takes text into the PIN and puts as many placeholders at the end of the field.
void take(QLineEdit* field, tool::HeldPin& typed, QStringView text)
{
    if (text.isEmpty() || !typed.append(text))
        return;
    field->end(false);
    field->insert(QString(text.size(), placeholder));
}

struct PinFilter : QObject {
    QLineEdit* field;
    tool::HeldPin& typed;

    PinFilter(QLineEdit* edit, tool::HeldPin& pin) : QObject(edit), field(edit), typed(pin) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != field)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            return key(static_cast<QKeyEvent*>(event));
        case QEvent::InputMethod: {
            auto* input = static_cast<QInputMethodEvent*>(event);
            take(field, typed, input->commitString());
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

    bool key(QKeyEvent* event)
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;   // the dialog's
        case Qt::Key_Backspace:
            for (int gone = typed.chop(); gone > 0; --gone) {
                field->end(false);
                field->backspace();
            }
            return true;
        default:
            break;
        }
        if (event->matches(QKeySequence::Paste)) {
            const QString pasted = QGuiApplication::clipboard()->text().section(u'\n', 0, 0);
            take(field, typed, pasted);
        } else if (is_typed_text(event->text())) {
            take(field, typed, event->text());
        }
        return true;
    }
};

} // namespace

void keep_pin_out_of(QLineEdit* field, tool::HeldPin& typed)
{
    typed.drop();
    field->clear();
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setDragEnabled(false);
    field->setAcceptDrops(false);
    field->installEventFilter(new PinFilter(field, typed));
}

} // namespace dialogs
