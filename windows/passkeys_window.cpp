#include "windows/passkeys_window.h"

#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "ui/window_fit.h"
#include "windows/device_view.h"
#include "windows/handoff_failure.h"
#include "windows/key_windows.h"
#include "windows/passkeys_table.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QScrollBar>
#include <QTreeWidget>

namespace windows {

namespace {

// Keeps a free-standing bar and one of the table's own, hidden, bars in step both ways.
void bind_scroll_bar(QScrollBar* shown, QScrollBar* inner)
{
    auto follow_range = [shown, inner] {
        shown->setRange(inner->minimum(), inner->maximum());
        shown->setPageStep(inner->pageStep());
        shown->setSingleStep(inner->singleStep());
        shown->setValue(inner->value());
    };
    follow_range();
    QObject::connect(inner, &QScrollBar::rangeChanged, shown, follow_range);
    QObject::connect(inner, &QScrollBar::valueChanged, shown, &QScrollBar::setValue);
    QObject::connect(shown, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

QTreeWidget* make_table()
{
    auto* table = new QTreeWidget;
    table->setObjectName(QStringLiteral("passkeys_table"));
    table->setAccessibleName(QStringLiteral("Passkeys"));
    table->setColumnCount(3);
    table->setHeaderLabels({QStringLiteral("Domain"), QStringLiteral("Credential ID"), QStringLiteral("User")});
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The window's own bars below the table scroll it.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return table;
}

void fill(QTreeWidget* table, const QList<credentials::PasskeyRow>& rows)
{
    QList<QTreeWidgetItem*> items;
    for (const credentials::PasskeyRow& row : rows) {
        QTreeWidgetItem* item = passkey_item(QStringList{row.domain, row.credential_id, row.user});
        item->setToolTip(0, row.domain);
        item->setToolTip(1, row.credential_id);
        item->setToolTip(2, row.user);
        items << item;
    }
    table->addTopLevelItems(items);
    fit_columns(table);
}

} // namespace

QWidget* show_output_in_new_window(const QList<credentials::PasskeyRow>& rows, const ShownKey& key)
{
    auto* window = new QWidget(ui::root(), Qt::Window);
    window->setObjectName(QStringLiteral("passkeys_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Resident Keys / Passkeys"));

    QTreeWidget* table = make_table();
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The line naming the key, 10 px from the window's edges and from the table below it.
    auto* key_label = new QLabel(QStringLiteral("Passkeys on ") + key.label);
    key_label->setTextFormat(Qt::PlainText);
    key_label->setWordWrap(true);
    belongs_to_key(window, key_label, key.device, key.label);
    auto* label_box = new QVBoxLayout;
    label_box->setContentsMargins(10, 10, 10, 0);
    label_box->addWidget(key_label);
    outer->addLayout(label_box);
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(10, 10, 10, 10);
    table_box->addWidget(table);
    outer->addLayout(table_box, 1);

    // The strip: button above the horizontal bar, the vertical bar at the right as tall as both.
    auto* button = new QPushButton(QStringLiteral("delete passkey"));
    button->setObjectName(QStringLiteral("delete_passkey_button"));
    button->setAutoDefault(false);
    // The count at the left; the button stays centred, with columns of equal stretch on both sides.
    auto* count = new QLabel;
    count->setObjectName(QStringLiteral("passkeys_count"));
    count->setIndent(10);
    auto* button_box = new QGridLayout;
    button_box->setContentsMargins(0, 10, 0, 10);
    button_box->addWidget(count, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    button_box->addWidget(button, 0, 1);
    button_box->setColumnStretch(0, 1);
    button_box->setColumnStretch(2, 1);
    auto* vertical = new QScrollBar(Qt::Vertical);
    vertical->setObjectName(QStringLiteral("passkeys_vertical_bar"));
    auto* horizontal = new QScrollBar(Qt::Horizontal);
    horizontal->setObjectName(QStringLiteral("passkeys_horizontal_bar"));
    auto* strip = new QGridLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    strip->addLayout(button_box, 0, 0);
    strip->addWidget(horizontal, 1, 0);
    strip->addWidget(vertical, 0, 1, 2, 1);
    outer->addLayout(strip);
    bind_scroll_bar(vertical, table->verticalScrollBar());
    bind_scroll_bar(horizontal, table->horizontalScrollBar());

    fill(table, rows);
    add_table_tools(window, table, table_box);
    const auto delete_passkey = [window, table, device = key.device] {
        ui::run_handler([&] { show_selected_value(window, table, device); });
    };
    QObject::connect(button, &QPushButton::clicked, window, delete_passkey);
    // Delete in the table does what the button does; Escape closes the window.
    auto* delete_key = new QShortcut(QKeySequence(QKeySequence::Delete), table, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(delete_key, &QShortcut::activated, window, delete_passkey);
    // Escape closes the filter line while it shows, wherever the focus is, and else the window.
    auto* filter = window->findChild<QLineEdit*>(QStringLiteral("passkeys_filter"));
    const auto show_count = [count, table] {
        count->setText(passkey_count_text(table->topLevelItemCount(), shown_row_count(table)));
    };
    show_count();
    QObject::connect(filter, &QLineEdit::textChanged, count, show_count);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, [window, filter, table] {
        if (!close_filter_line(filter, table))
            window->close();
    });
    ui::enter_presses_buttons(window);
    ui::fit_window(window, {800, 650});
    window->show();
    return window;
}

void show_selected_value(QWidget* window, QTreeWidget* table, const QString& device)
{
    const QList<QTreeWidgetItem*> selected = table->selectedItems();
    if (selected.size() > 1) {
        dialogs::information(QStringLiteral("Delete Passkey"),
                             QStringLiteral("%1 passkeys are selected. Select the one passkey to delete: they are "
                                            "deleted one at a time.")
                                 .arg(selected.size()),
                             window);
        return;
    }
    if (selected.isEmpty())
        return;
    const QString credential_id = selected.first()->text(1);
    if (credential_id.isEmpty()) // a shortened relying party's row: no passkey to delete
        return;
    if (device.isEmpty()) {
        ui::report_invalid_device(window);
        return;
    }
    if (refused_for_removed_key(window))
        return;
    window->close();
    const terminal::Handoff handoff = terminal::hand_off_activate(
        {ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-D"), QStringLiteral("-i"), credential_id, device},
        QStringLiteral("keymoss: delete passkey"));
    if (!handoff.started)
        report_handoff_failure(handoff);
    else
        offer_read_again();
}

} // namespace windows
