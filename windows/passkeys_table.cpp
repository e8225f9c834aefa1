#include "windows/passkeys_table.h"

#include "credentials/csv.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"

#include <QAction>
#include <QBoxLayout>
#include <QClipboard>
#include <QCollator>
#include <QGuiApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSaveFile>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <optional>

namespace windows {

bool close_filter_line(QLineEdit* filter, QTreeWidget* table)
{
    if (!filter->isVisible())
        return false;
    filter->clear();
    filter->hide();
    table->setFocus();
    return true;
}

namespace {

constexpr qsizetype credential_id_column = 1;

// Escape in the filter line belongs to the line: it clears and hides it, and no shortcut of the
// window sees the key.
struct FilterEscape : QObject {
    QTreeWidget* table;
    FilterEscape(QLineEdit* filter, QTreeWidget* rows) : QObject(filter), table(rows) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
        if (!key || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        event->accept();
        if (event->type() == QEvent::KeyPress)
            close_filter_line(static_cast<QLineEdit*>(watched), table);
        return true;
    }
};

// Sorts by collation keys, made once per cell when its column is first sorted by, so that a large
// table sorts by byte comparison rather than by a collation per comparison.
struct PasskeyItem : QTreeWidgetItem {
    using QTreeWidgetItem::QTreeWidgetItem;
    mutable std::array<std::optional<QCollatorSortKey>, 3> keys;

    const QCollatorSortKey& key(int column) const
    {
        static const QCollator collator = [] {
            // Qt's C locale compares code units alone, numbers and letter case included; the
            // window's own language then collates.
            const QLocale system;
            QCollator c(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
            c.setNumericMode(true);
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        auto& cached = keys.at(std::clamp(column, 0, 2));
        if (!cached)
            cached = collator.sortKey(text(column));
        return *cached;
    }
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const auto* passkey = dynamic_cast<const PasskeyItem*>(&other);
        if (!passkey || column < 0 || column > 2)
            return QTreeWidgetItem::operator<(other);
        const int order = key(column).compare(passkey->key(column));
        // Equal for the collator (letter case alone differs): the text decides, so the order is total.
        return order != 0 ? order < 0 : text(column) < other.text(column);
    }
};

// The selected rows' credential IDs, one a line in the order shown, onto the clipboard.
void copy_credential_ids(const QTreeWidget* table)
{
    QStringList ids;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = table->topLevelItem(row);
        if (item->isSelected() && !table->isRowHidden(row, QModelIndex()) && !item->text(1).isEmpty())
            ids << item->text(1);
    }
    if (!ids.isEmpty())
        QGuiApplication::clipboard()->setText(ids.join(u'\n'));
}

} // namespace

QTreeWidgetItem* passkey_item(const QStringList& cells)
{
    return new PasskeyItem(cells);
}

QString passkey_count_text(int total, int shown)
{
    const QLocale english(QLocale::English);
    QString text = english.toString(total) + (total == 1 ? QStringLiteral(" passkey") : QStringLiteral(" passkeys"));
    if (shown != total)
        text += QStringLiteral(", ") + english.toString(shown) + QStringLiteral(" shown");
    return text;
}

int shown_row_count(const QTreeWidget* table)
{
    int shown = 0;
    for (int row = 0; row < table->topLevelItemCount(); ++row)
        shown += table->isRowHidden(row, QModelIndex()) ? 0 : 1;
    return shown;
}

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
    QObject::connect(filter, &QLineEdit::textChanged, table,
                     [table](const QString& text) { filter_rows(table, text); });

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
    QObject::connect(save, &QAction::triggered, window,
                     [window, table] { ui::run_handler([&] { save_as_csv(window, table); }); });
    auto* copy = new QAction(QStringLiteral("Copy Credential ID"), table);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(copy, &QAction::triggered, table, [table] { copy_credential_ids(table); });
    table->addAction(copy);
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
    const std::optional<QString> path = dialogs::save_file_name(
        QStringLiteral("Save as CSV"), QDir::home().filePath(QStringLiteral("passkeys.csv")),
        QStringLiteral("CSV files (*.csv);;All files (*)"), window);
    if (!path)
        return;
    // The credential IDs (base64) stay as they are; domains and users a spreadsheet would take for
    // a formula get a leading single quote.
    const QByteArray bytes = credentials::csv_text(shown_rows(table), {credential_id_column});
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        dialogs::error(QStringLiteral("Error"),
                       QStringLiteral("The passkeys could not be saved to %1: %2").arg(*path, file.errorString()),
                       window);
        return;
    }
    const int saved = shown_row_count(table);
    dialogs::information(
        QStringLiteral("Save as CSV"),
        QStringLiteral("%1 saved to %2.").arg(passkey_count_text(saved, saved), QDir::toNativeSeparators(*path)),
        window);
}

} // namespace windows
