#include "windows/fingerprints_window.h"

#include "credentials/fingerprint_list.h"
#include "keyinfo/pin_messages.h"
#include "keyinfo/storage_messages.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/margins.h"
#include "ui/pin.h"
#include "ui/session.h"
#include "ui/window_fit.h"
#include "windows/device_view.h"
#include "windows/handoff_failure.h"
#include "windows/key_windows.h"
#include "windows/main_window.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace windows {

namespace {

const QString error_title = QStringLiteral("Error");

tool::RunResult template_listing(ui::GivenPin& pin, const QString& device)
{
    return ui::run_with_pin(pin, {QStringLiteral("-L"), QStringLiteral("-e")}, device,
                            QStringLiteral("Reading the fingerprints"))
        .result;
}

// Why a failed listing did not read the fingerprints, when its standard error names why.
std::optional<QString> why_not_read(const tool::RunResult& run, const QString& device)
{
    return keyinfo::listing_failure_message(run.err, ui::number_of_device(device).value_or(QString()));
}

// The "An error occurred: " box, then the window comes up again.
void fail(QWidget* window, const QString& why)
{
    dialogs::error(error_title, QStringLiteral("An error occurred: ") + why, window);
    show_message_and_lift(window, why, error_title);
}

// The template ID of the window's selected entry; nullopt once the user has been told why not.
std::optional<QString> selected_template_id(const FingerprintsWindow& w)
{
    const QList<QListWidgetItem*> selected = w.list->selectedItems();
    if (selected.isEmpty()) {
        dialogs::warning(QStringLiteral("Warning"), QStringLiteral("No item selected."), w.window);
        show_message_and_lift(w.window, QStringLiteral("No item selected."), QStringLiteral("Warning"));
        return std::nullopt;
    }
    const auto id = credentials::template_id(selected.first()->text());
    if (!id)
        fail(w.window, QStringLiteral("the selected entry \"%1\" holds no template ID.").arg(selected.first()->text()));
    return id;
}

// Hands a keep-open command to Terminal, telling the user when osascript could not be started.
void hand_off_or_fail(const QStringList& command, const QString& title, QWidget* window)
{
    const terminal::Handoff handoff = terminal::hand_off_keep_open(command, title, /*announce=*/false);
    if (!handoff.started)
        fail(window, QStringLiteral("the command could not be handed to Terminal: ") + handoff.error);
    else
        offer_read_again();
}

QPushButton* add_button(QBoxLayout* row, const QString& text, void (*handler)(const FingerprintsWindow&),
                        const FingerprintsWindow& w)
{
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, w.window, [handler, w] { ui::run_handler([&] { handler(w); }); });
    row->addLayout(ui::with_margins(button, 5, 0));
    return button;
}

// A window opened while another Fingerprints window is open stands this far down and right of
// the last one, so that it does not hide it exactly.
constexpr int cascade = 32;

void place_after(QWidget* window, const QWidget* previous)
{
    if (!previous || !previous->isVisible())
        return;
    QRect placed(previous->pos() + QPoint(cascade, cascade), window->size());
    if (const QScreen* screen = previous->screen()) {
        const QRect area = screen->availableGeometry();
        if (!area.contains(placed))
            placed.moveTopLeft(area.topLeft());
    }
    window->move(placed.topLeft());
}

void open_window(const QString& device, const QString& key_label, const QStringList& entries)
{
    FingerprintsWindow w;
    w.device = device;
    w.label = key_label;
    auto* window = new QWidget(ui::root(), Qt::Window);
    w.window = window;
    window->setObjectName(QStringLiteral("fingerprints_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Fingerprints"));

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("List of Fingerprints for ") + w.label + u':');
    label->setAlignment(Qt::AlignCenter);
    belongs_to_key(window, label, w.device, w.label);
    outer->addLayout(ui::with_margins(label, 0, 10));

    auto* list = new QListWidget;
    w.list = list;
    list->setObjectName(QStringLiteral("fingerprint_list"));
    list->setAccessibleName(QStringLiteral("Fingerprints"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFixedWidth(list->fontMetrics().horizontalAdvance(u'0') * 50 + 2 * list->frameWidth());
    list->addItems(entries);
    outer->addLayout(ui::with_margins(list, 10, 10), 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(0);
    row->addStretch(1);
    add_button(row, QStringLiteral("Add"), open_terminal, w);
    add_button(row, QStringLiteral("Delete"), delete_selected, w);
    add_button(row, QStringLiteral("Rename"), rename_selected, w);
    add_button(row, QStringLiteral("Refresh"), refresh_terminal, w);
    row->addStretch(1);
    outer->addLayout(row);

    // F5 is Refresh; Escape closes the window.
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), window);
    QObject::connect(f5, &QShortcut::activated, window, [w] { ui::run_handler([&] { refresh_terminal(w); }); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
    ui::enter_presses_buttons(window);
    ui::fit_window(window, window->sizeHint());
    static QPointer<QWidget> last_opened;
    place_after(window, last_opened);
    last_opened = window;
    window->show();
}

// Whether the PIN held may go to this window's device; when it was entered for another one, the
// user is told whose window this is, and nothing runs.
bool pin_for_window(ui::GivenPin& pin, const FingerprintsWindow& w)
{
    const auto key = key_to_act_on();
    return ui::pin_held_for(pin, w.device, key ? key->label : device_var(),
                            QStringLiteral("This window belongs to ") + w.label
                                + QStringLiteral(". Choose that device in the main window and enter its PIN."),
                            w.window);
}

} // namespace

void fingerprints()
{
    const auto key = key_to_act_on();
    if (!key)
        return;
    const QString label = key->label;
    const QString device = key->device;
    if (device.isEmpty()) {
        ui::report_invalid_device(ui::root());
        return;
    }
    ui::GivenPin& pin = ui::session().pin;
    if (!ui::pin_held_for(pin, device, label, keyinfo::pin_of_another_device_message(label), ui::root()))
        return;
    const tool::RunResult run = template_listing(pin, device);
    if (!run.ran) {
        dialogs::error(error_title, QStringLiteral("An error occurred: ") + run.error, ui::root());
        return;
    }
    QStringList entries;
    if (run.exit_status == 0) {
        entries = credentials::template_entries(run.out);
    } else if (const auto why = why_not_read(run, device)) {
        dialogs::warning(error_title, *why, ui::root());
        return;
    } else {
        dialogs::warning(error_title, QStringLiteral("No fingerprints enrolled"), ui::root());
    }
    open_window(device, label, entries);
}

void open_terminal(const FingerprintsWindow& w)
{
    if (refused_for_removed_key(w.window))
        return;
    const terminal::Handoff handoff = terminal::hand_off_keep_open(
        {ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-S"), QStringLiteral("-e"), w.device},
        QStringLiteral("keymoss: enrol fingerprint"), /*announce=*/true);
    if (!handoff.started)
        report_handoff_failure(handoff);
    else
        offer_read_again();
}

void delete_selected(const FingerprintsWindow& w)
{
    if (refused_for_removed_key(w.window))
        return;
    const auto id = selected_template_id(w);
    if (!id)
        return;
    hand_off_or_fail({ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-i"),
                      *id, w.device},
                     QStringLiteral("keymoss: delete fingerprint"), w.window);
}

void rename_selected(const FingerprintsWindow& w)
{
    if (refused_for_removed_key(w.window))
        return;
    const auto id = selected_template_id(w);
    if (!id)
        return;
    // It starts with the name the entry shows, so that a small change is a small edit.
    const auto name = dialogs::prompt(
        QStringLiteral("Template Name"), QStringLiteral("Enter a friendly name for the finger:"),
        /*masked=*/false, w.window, credentials::template_name(w.list->selectedItems().first()->text()));
    if (!name || name->isEmpty())
        return;
    hand_off_or_fail({ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-S"), QStringLiteral("-e"), QStringLiteral("-i"),
                      *id, QStringLiteral("-n"), *name, w.device},
                     QStringLiteral("keymoss: rename fingerprint"), w.window);
}

void refresh_terminal(const FingerprintsWindow& w)
{
    show_message_and_lift(w.window, QStringLiteral("Refreshing the terminal for ") + device_var()
                                        + QStringLiteral(" with device: ") + w.device);
    update_fingerprint_list(w);
}

void update_fingerprint_list(const FingerprintsWindow& w)
{
    if (refused_for_removed_key(w.window))
        return;
    if (!keyinfo::device_number(device_var()))
        return;
    if (w.device.isEmpty()) {
        ui::report_invalid_device(w.window);
        show_message_and_lift(w.window, QStringLiteral("Invalid device selection"), error_title);
        return;
    }
    ui::GivenPin& pin = ui::session().pin;
    if (!pin_for_window(pin, w)) {
        show_message_and_lift(w.window, QStringLiteral("Another device's PIN"), error_title);
        return;
    }
    const tool::RunResult run = template_listing(pin, w.device);
    // The user may have closed the window during the run; it closes once this handler ends.
    if (!w.list)
        return;
    if (!run.ran) {
        fail(w.window, run.error);
        return;
    }
    if (run.exit_status == 0) {
        w.list->clear();
        w.list->addItems(credentials::template_entries(run.out));
        return;
    }
    const auto why = why_not_read(run, w.device);
    dialogs::warning(error_title, why.value_or(QStringLiteral("No fingerprints")), w.window);
    if (!why)
        w.list->clear();
    show_message_and_lift(w.window, why.value_or(QStringLiteral("No fingerprints")), error_title);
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
