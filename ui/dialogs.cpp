#include "ui/dialogs.h"

#include "tool/held_pin.h"
#include "ui/handler_wait.h"
#include "ui/pin_field.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace dialogs {

namespace {
Recorder* g_recorder = nullptr;

QWidget* owner(QWidget* parent)
{
    return parent ? parent : QApplication::activeWindow();
}

// A box or prompt never stands in front of, or behind, the progress window of its handler; once
// the program is ending, none shows.
bool may_show()
{
    if (QWidget* progress = ui::progress_window())
        progress->hide();
    return !ui::program_ending();
}

void show_box(Kind kind, const QString& title, const QString& text, QWidget* parent)
{
    if (!may_show())
        return;
    if (g_recorder) {
        g_recorder->shown.append({kind, title, text});
        return;
    }
    const auto icon = kind == Kind::Error     ? QMessageBox::Critical
                      : kind == Kind::Warning ? QMessageBox::Warning
                                              : QMessageBox::Information;
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner(parent));
    box.exec();
}
} // namespace

void set_recorder(Recorder* recorder)
{
    g_recorder = recorder;
}

void information(const QString& title, const QString& text, QWidget* parent)
{
    show_box(Kind::Information, title, text, parent);
}

void warning(const QString& title, const QString& text, QWidget* parent)
{
    show_box(Kind::Warning, title, text, parent);
}

void error(const QString& title, const QString& text, QWidget* parent)
{
    show_box(Kind::Error, title, text, parent);
}

QMessageBox* make_question_box(const QString& title, const QString& text, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, owner(parent));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

bool question(const QString& title, const QString& text, QWidget* parent)
{
    if (!may_show())
        return false;
    if (g_recorder) {
        g_recorder->shown.append({Kind::Question, title, text});
        return !g_recorder->answers.isEmpty() && g_recorder->answers.takeFirst() == QStringLiteral("Yes");
    }
    QMessageBox* box = make_question_box(title, text, parent);
    const bool yes = box->exec() == QMessageBox::Yes;
    delete box;
    return yes;
}

QInputDialog* make_prompt_dialog(const QString& title, const QString& label, bool masked, QWidget* parent)
{
    auto* dialog = new QInputDialog(owner(parent));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    // A long question wraps rather than widening the prompt past a small screen.
    if (auto* text = dialog->findChild<QLabel*>())
        text->setWordWrap(true);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // The style's bullet is replaced by an asterisk for every typed character.
    if (masked)
        dialog->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return dialog;
}

namespace {
std::optional<QString> recorded_answer(const QString& title, const QString& text)
{
    g_recorder->shown.append({Kind::Prompt, title, text});
    if (g_recorder->answers.isEmpty())
        return std::nullopt;
    return g_recorder->answers.takeFirst();
}
} // namespace

std::optional<QString> save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                      QWidget* parent)
{
    if (!may_show())
        return std::nullopt;
    if (g_recorder)
        return recorded_answer(title, suggested);
    const QString chosen = QFileDialog::getSaveFileName(owner(parent), title, suggested, filter);
    return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
}

std::optional<QString> prompt(const QString& title, const QString& label, bool masked, QWidget* parent,
                              const QString& initial)
{
    if (!may_show())
        return std::nullopt;
    if (g_recorder) {
        const std::optional<QString> answer = recorded_answer(title, label);
        g_recorder->shown.last().initial = initial;
        return answer;
    }
    QInputDialog* dialog = make_prompt_dialog(title, label, masked, parent);
    if (!masked)
        dialog->setTextValue(initial);
    std::optional<QString> answer;
    if (dialog->exec() == QDialog::Accepted)
        answer = dialog->textValue();
    // The typed PIN does not outlive the prompt inside the widget.
    dialog->setTextValue(QString());
    delete dialog;
    return answer;
}

bool prompt_pin(const QString& title, const QString& label, tool::HeldPin& pin, QWidget* parent)
{
    pin.drop();
    if (!may_show())
        return false;
    if (g_recorder) {
        g_recorder->shown.append({Kind::Prompt, title, label});
        const std::optional<QString> answer = g_recorder->answers.isEmpty() ? std::nullopt
                                                                            : g_recorder->answers.takeFirst();
        return answer && pin.hold(*answer);
    }
    QInputDialog* dialog = make_prompt_dialog(title, label, /*masked=*/true, parent);
    tool::HeldPin typed;
    keep_pin_out_of(dialog->findChild<QLineEdit*>(), typed);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    if (!accepted)
        return false;
    if (!typed.held())
        typed.hold(QStringView()); // confirmed empty: a PIN given, and it is empty
    pin.take(typed);
    return true;
}

} // namespace dialogs
