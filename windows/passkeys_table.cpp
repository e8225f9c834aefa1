#include "windows/passkeys_table.h"

#include "credentials/csv.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QTreeWidget>

#include <algorithm>

namespace windows {

namespace {

constexpr qsizetype credential_id_column = 1;

// Escape in the filter line belongs to the line: it clears and hides it, and no shortcut of the
// window sees the key.
struct FilterEscape : QObject {
    QTreeWidget* table;
    FilterEscape(QLineEdit* filter, QTreeWidget* rows)
        : QObject(filter), table(rows)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
        if (!key || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            auto* filter = static_cast<QLineEdit*>(watched);
            filter->clear();
            filter->hide();
            table->setFocus();
        }
        return true;
    }
};

} // namespace

void fit_columns(QTreeWidget* table)
{
    constexpr int caps[] = {220, 300};
    for (int column : {0, 1})
        table->resizeColumnToContents(column);
    // Qt measures only the first 1,000 rows. Domains differ in length, and a block of rows shares
    // one, so the widest of every block's domain is found, and its cell measured as Qt would; the
    // credential IDs of a key are all about as long.
    const QFontMetrics metrics(table->font());
    int widest_row = -1;
    int widest = 0;
    QString previous;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const QString domain = table->topLevelItem(row)->text(0);
        if (domain != previous && metrics.horizontalAdvance(domain) > widest) {
            widest = metrics.horizontalAdvance(domain);
            widest_row = row;
        }
        previous = domain;
    }
    if (widest_row >= 0) {
        const int cell = table->sizeHintForIndex(table->model()->index(widest_row, 0)).width();
        table->setColumnWidth(0, std::max(table->columnWidth(0), cell));
    }
    for (int column : {0, 1})
        table->setColumnWidth(column, std::min(table->columnWidth(column), caps[column]));
}

void add_table_tools(QWidget* window, QTreeWidget* table, QBoxLayout* table_box)
{
    table->setTextElideMode(Qt::ElideMiddle);
    table->header()->setStretchLastSection(true);
    // No indicator: sorting "by column -1" leaves the rows as they are.
    table->header()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSortingEnabled(true);

    // Hidden, it takes no room: the window's layout is the one without it.
    auto* filter = new QLineEdit;
    filter->setObjectName(QStringLiteral("passkeys_filter"));
    filter->setAccessibleName(QStringLiteral("Filter passkeys"));
    filter->setPlaceholderText(QStringLiteral("Show only the rows that contain this text (Escape to close)"));
    filter->setClearButtonEnabled(true);
    filter->hide();
    table_box->insertWidget(0, filter);
    table_box->setSpacing(6);
    QObject::connect(filter, &QLineEdit::textChanged, table, [table](const QString& text) { filter_rows(table, text); });

    filter->installEventFilter(new FilterEscape(filter, table));

    auto* find = new QAction(QStringLiteral("Filter…"), table);
    find->setShortcut(QKeySequence::Find);
    QObject::connect(find, &QAction::triggered, filter, [filter] {
        filter->show();
        filter->setFocus();
        filter->selectAll();
    });
    auto* save = new QAction(QStringLiteral("Save as CSV…"), table);
    save->setShortcut(QKeySequence::Save);
    QObject::connect(save, &QAction::triggered, window, [window, table] { ui::run_handler([&] { save_as_csv(window, table); }); });
    table->addAction(find);
    table->addAction(save);
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void filter_rows(QTreeWidget* table, const QString& text)
{
    // By row number: an item's own setHidden() looks its row up, which costs a scan of the rows.
    const QModelIndex top;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = table->topLevelItem(row);
        bool shown = text.isEmpty();
        for (int column = 0; !shown && column < table->columnCount(); ++column)
            shown = item->text(column).contains(text, Qt::CaseInsensitive);
        if (table->isRowHidden(row, top) == shown)
            table->setRowHidden(row, top, !shown);
    }
}

QList<QStringList> shown_rows(const QTreeWidget* table)
{
    const int columns = table->columnCount();
    QList<QStringList> rows;
    QStringList headings;
    for (int column = 0; column < columns; ++column)
        headings << table->headerItem()->text(column);
    rows << headings;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        if (table->isRowHidden(row, QModelIndex()))
            continue;
        const QTreeWidgetItem* item = table->topLevelItem(row);
        QStringList cells;
        for (int column = 0; column < columns; ++column)
            cells << item->text(column);
        rows << cells;
    }
    return rows;
}

void save_as_csv(QWidget* window, const QTreeWidget* table)
{
    const std::optional<QString> path =
        dialogs::save_file_name(QStringLiteral("Save as CSV"), QDir::home().filePath(QStringLiteral("passkeys.csv")),
                                QStringLiteral("CSV files (*.csv);;All files (*)"), window);
    if (!path)
        return;
    // The credential IDs (base64) stay as they are; domains and users a spreadsheet would take for
    // a formula get a leading single quote.
    const QByteArray bytes = credentials::csv_text(shown_rows(table), {credential_id_column});
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        dialogs::error(QStringLiteral("Error"),
                       QStringLiteral("The passkeys could not be saved to %1: %2").arg(*path, file.errorString()), window);
}

} // namespace windows
