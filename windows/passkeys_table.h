#pragma once
// The passkeys table beyond its rows: columns that fit the window, sorting by a heading, the
// filter line and "Save as CSV…".
#include <QList>
#include <QStringList>

class QBoxLayout;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace windows {

// Domain and Credential ID as wide as their text up to a cap, so that User keeps the rest of the
// default width; an elided cell shows whole in its tooltip.
void fit_columns(QTreeWidget* table);

// Sorting by a click on a heading (rows keep the report's order until then), the filter line
// above the table (Ctrl+F shows it, Escape clears and hides it) and "Save as CSV…" (Ctrl+S, and
// the table's context menu), "Copy Credential ID" (Ctrl+C, and the context menu). Call once the
// rows are in.
void add_table_tools(QWidget* window, QTreeWidget* table, QBoxLayout* table_box);

// A row of the table that sorts by a heading in natural, case-blind order: rp2 before rp10,
// "alice" beside "Alice".
QTreeWidgetItem* passkey_item(const QStringList& cells);

// "1,000 passkeys", and ", 12 shown" while the filter hides some.
QString passkey_count_text(int total, int shown);
int shown_row_count(const QTreeWidget* table);

// Clears and hides the filter line, the table taking the focus; false when the line was not shown.
bool close_filter_line(QLineEdit* filter, QTreeWidget* table);

// Hides the rows that hold text in none of their cells (case-insensitive). The table's
// selectedItems() leaves hidden rows out, so nothing unseen is deleted.
void filter_rows(QTreeWidget* table, const QString& text);

// The headings, then the rows the table shows, in the order it shows them.
QList<QStringList> shown_rows(const QTreeWidget* table);

// Asks for a file and writes the shown rows to it as CSV, a domain or user that a spreadsheet
// would take for a formula behind a single quote; a failure shows an error box.
void save_as_csv(QWidget* window, const QTreeWidget* table);

} // namespace windows
