#pragma once
#include <QList>
#include <QString>
#include <optional>

class QInputDialog;
class QMessageBox;
namespace tool {
struct HeldPin;
}
class QWidget;

// Every message box and prompt of the program goes through here, so tests can record them and
// script the answers.
namespace dialogs {

enum class Kind { Information, Warning, Error, Prompt, Question };

struct Shown {
    Kind kind;
    QString title;
    QString text;
    QString initial = {}; // a prompt's prefilled answer
};

// Test seam: while set, nothing is shown; boxes are recorded and prompts take the next scripted
// answer (nullopt = cancelled; an empty queue cancels too); a question takes it too, "Yes" saying yes.
struct Recorder {
    QList<Shown> shown;
    QList<std::optional<QString>> answers;
};
void set_recorder(Recorder* recorder);

void information(const QString& title, const QString& text, QWidget* parent = nullptr);
void warning(const QString& title, const QString& text, QWidget* parent = nullptr);
void error(const QString& title, const QString& text, QWidget* parent = nullptr);

// A modal text prompt; masked input shows every character as "*". nullopt when cancelled.
// initial: the answer it starts with, selected (never for a masked prompt).
std::optional<QString> prompt(const QString& title, const QString& label, bool masked, QWidget* parent = nullptr,
                              const QString& initial = {});

// A warning that asks Yes or No, No being the default and the answer to Escape; true for Yes.
bool question(const QString& title, const QString& text, QWidget* parent = nullptr);
QMessageBox* make_question_box(const QString& title, const QString& text, QWidget* parent);

// The file-save dialog, starting at suggested; nullopt when cancelled. A recorder notes it as a
// prompt (title, suggested) and answers with the next scripted path.
std::optional<QString> save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                      QWidget* parent = nullptr);
// The masked PIN prompt: what is typed goes into pin (see pin_field.h), never into a QString.
// False, and nothing held, when cancelled. A recorder's answer is held the same way.
bool prompt_pin(const QString& title, const QString& label, tool::HeldPin& pin, QWidget* parent = nullptr);

// The prompt widget itself, unshown, for the real path and for tests of its look.
QInputDialog* make_prompt_dialog(const QString& title, const QString& label, bool masked, QWidget* parent);

} // namespace dialogs
