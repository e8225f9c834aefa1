#include "windows/fingerprints_window.h"

#include "credentials/fingerprint_list.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/margins.h"
#include "ui/pin.h"
#include "ui/state.h"
#include "windows/handoff_failure.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace windows {

namespace {

const QString error_title = QStringLiteral("Error");
const QString list_closed = QStringLiteral(
    "the fingerprint list was closed. Press \"fingerprints\" in the main window to open a new one.");

tool::RunResult template_listing(const QString& device)
{
    return ui::run_with_pin({QStringLiteral("-L"), QStringLiteral("-e")}, device, QStringLiteral("Reading the fingerprints"))
        .result;
}

// A failed listing's warning: the key's PIN message when it names a PIN error, else none_text.
void warn_listing_failed(const tool::RunResult& run, const QString& none_text, QWidget* parent)
{
    const QString number = ui::device_number(ui::device_var()).value_or(QString());
    dialogs::warning(error_title, ui::pin_error_message(run.err, number).value_or(none_text), parent);
}

// The "An error occurred: " box, then the window comes up again.
void fail(QWidget* window, const QString& why)
{
    dialogs::error(error_title, QStringLiteral("An error occurred: ") + why, window);
    show_message_and_lift(window, why, error_title);
}

// The template ID of the current list's selected entry; nullopt once the user has been told why not.
std::optional<QString> selected_template_id(QWidget* window)
{
    QListWidget* list = ui::state().listbox;
    if (!list) {
        fail(window, list_closed);
        return std::nullopt;
    }
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        show_message_and_lift(window, QStringLiteral("No item selected."), QStringLiteral("Warning"));
        return std::nullopt;
    }
    const auto id = credentials::template_id(selected.first()->text());
    if (!id)
        fail(window, QStringLiteral("the selected entry \"%1\" holds no template ID.").arg(selected.first()->text()));
    return id;
}

// Hands a keep-open command to Terminal, telling the user when osascript could not be started.
void hand_off_or_fail(const QStringList& command, const QString& title, QWidget* window)
{
    const terminal::Handoff handoff = terminal::hand_off_keep_open(command, title, /*announce=*/false);
    if (!handoff.started)
        fail(window, QStringLiteral("the command could not be handed to Terminal: ") + handoff.error);
}

QPushButton* add_button(QBoxLayout* row, const QString& text, void (*handler)(const QString&, QWidget*),
                        const QString& device, QWidget* window)
{
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, window, [handler, device, window] { handler(device, window); });
    row->addLayout(ui::with_margins(button, 5, 0));
    return button;
}

void open_window(const QString& device, const QStringList& entries)
{
    auto* window = new QWidget(ui::state().root, Qt::Window);
    window->setObjectName(QStringLiteral("fingerprints_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Fingerprints"));

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("List of Fingerprints for ") + ui::device_var() + u':');
    label->setAlignment(Qt::AlignCenter);
    outer->addLayout(ui::with_margins(label, 0, 10));

    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("fingerprint_list"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFixedWidth(list->fontMetrics().horizontalAdvance(u'0') * 50 + 2 * list->frameWidth());
    list->addItems(entries);
    outer->addLayout(ui::with_margins(list, 10, 10), 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(0);
    row->addStretch(1);
    add_button(row, QStringLiteral("Add"), open_terminal, device, window);
    add_button(row, QStringLiteral("Delete"), delete_selected, device, window);
    add_button(row, QStringLiteral("Rename"), rename_selected, device, window);
    add_button(row, QStringLiteral("Refresh"), refresh_terminal, device, window);
    row->addStretch(1);
    outer->addLayout(row);

    ui::state().listbox = list;
    window->show();
}

} // namespace

void fingerprints()
{
    const ui::State& s = ui::state();
    const auto number = ui::device_number(ui::device_var());
    if (!number)
        return;
    const QString device = ui::get_device_string(*number);
    if (device.isEmpty()) {
        ui::report_invalid_device(s.root);
        return;
    }
    if (!ui::pin_held(s.root))
        return;
    const tool::RunResult run = template_listing(device);
    if (!run.ran) {
        dialogs::error(error_title, QStringLiteral("An error occurred: ") + run.error, s.root);
        return;
    }
    QStringList entries;
    if (run.exit_status == 0)
        entries = credentials::template_entries(run.out);
    else
        warn_listing_failed(run, QStringLiteral("No fingerprints enrolled"), s.root);
    open_window(device, entries);
}

void open_terminal(const QString& device, QWidget* window)
{
    Q_UNUSED(window);
    const terminal::Handoff handoff = terminal::hand_off_keep_open(
        {ui::state().FIDO2_TOKEN_CMD, QStringLiteral("-S"), QStringLiteral("-e"), device},
        QStringLiteral("keymoss: enrol fingerprint"), /*announce=*/true);
    if (!handoff.started)
        report_handoff_failure(handoff);
}

void delete_selected(const QString& device, QWidget* window)
{
    const auto id = selected_template_id(window);
    if (!id)
        return;
    hand_off_or_fail({ui::state().FIDO2_TOKEN_CMD, QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-i"),
                      *id, device},
                     QStringLiteral("keymoss: delete fingerprint"), window);
}

void rename_selected(const QString& device, QWidget* window)
{
    const auto id = selected_template_id(window);
    if (!id)
        return;
    const auto name = dialogs::prompt(QStringLiteral("Template Name"), QStringLiteral("Enter a friendly name for the finger:"),
                                      /*masked=*/false, window);
    if (!name || name->isEmpty())
        return;
    hand_off_or_fail({ui::state().FIDO2_TOKEN_CMD, QStringLiteral("-S"), QStringLiteral("-e"), QStringLiteral("-i"),
                      *id, QStringLiteral("-n"), *name, device},
                     QStringLiteral("keymoss: rename fingerprint"), window);
}

void refresh_terminal(const QString& device, QWidget* window)
{
    show_message_and_lift(window,
                          QStringLiteral("Refreshing the terminal for ") + ui::device_var()
                              + QStringLiteral(" with device: ") + device);
    update_fingerprint_list(device, window);
}

void update_fingerprint_list(const QString& device, QWidget* window)
{
    if (!ui::device_number(ui::device_var()))
        return;
    if (device.isEmpty()) {
        ui::report_invalid_device(window);
        show_message_and_lift(window, QStringLiteral("Invalid device selection"), error_title);
        return;
    }
    if (!ui::pin_held(window))
        return;
    const tool::RunResult run = template_listing(device);
    if (!run.ran) {
        fail(window, run.error);
        return;
    }
    if (run.exit_status != 0)
        warn_listing_failed(run, QStringLiteral("No fingerprints"), window);
    QListWidget* list = ui::state().listbox;
    if (!list) {
        fail(window, list_closed);
        return;
    }
    list->clear();
    if (run.exit_status == 0) {
        list->addItems(credentials::template_entries(run.out));
        return;
    }
    show_message_and_lift(window, QStringLiteral("No fingerprints"), error_title);
}

void show_message_and_lift(QWidget* window, const QString& message, const QString& title)
{
    Q_UNUSED(message);
    Q_UNUSED(title);
    if (!window)
        return;
    window->raise();
    window->activateWindow();
}

} // namespace windows
