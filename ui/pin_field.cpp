#include "ui/pin_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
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

void add_placeholders(QLineEdit* field, qsizetype count)
{
    field->end(false);
    field->insert(QString(count, placeholder));
}

// Takes text into the PIN and puts as many placeholders at the end of the field.
void take(QLineEdit* field, tool::HeldPin& typed, QStringView text)
{
    if (!text.isEmpty() && typed.append(text))
        add_placeholders(field, text.size());
}

// The clipboard's first line into the PIN, read as UTF-8 bytes and decoded straight into its
// buffer: no string of the text is made here, and the bytes read are wiped.
void take_pasted(QLineEdit* field, tool::HeldPin& typed)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    QByteArray bytes = data->data(QStringLiteral("text/plain;charset=utf-8"));
    if (bytes.isEmpty())
        bytes = data->data(QStringLiteral("text/plain"));
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype before = typed.size();
    if (typed.append_utf8(QByteArrayView(bytes).first(end < 0 ? bytes.size() : end)))
        add_placeholders(field, typed.size() - before);
    // Bytes shared with the clipboard's own copy are the clipboard's, not ours to wipe.
    if (bytes.isDetached())
        tool::wipe(bytes.data(), std::size_t(bytes.size()));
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
            return false; // the dialog's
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
            take_pasted(field, typed);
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
