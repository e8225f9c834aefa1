#include "windows/gating.h"

#include "ui/state.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <optional>

namespace windows {

// The sign of a value that reads as an integer (-1, 0 or 1), or nullopt. Compared as text, so a
// number of any length reads without overflow.
static std::optional<int> integer_sign(const QString& value)
{
    static const QRegularExpression integer_re(QStringLiteral("^\\s*([+-]?)([0-9]+)\\s*$"));
    const auto match = integer_re.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    if (!match.capturedView(2).contains(QRegularExpression(QStringLiteral("[1-9]"))))
        return 0;
    return match.capturedView(1) == QLatin1String("-") ? -1 : 1;
}

bool positive_integer(const QString& value)
{
    return integer_sign(value) == 1;
}

bool non_negative_integer(const QString& value)
{
    const auto sign = integer_sign(value);
    return sign && *sign >= 0;
}

static bool counter_enables(const QList<TableRow>& rows, QLatin1String key, bool (*reads)(const QString&))
{
    for (const TableRow& row : rows)
        if (row.size() == 2 && row.at(0) == key && reads(row.at(1)))
            return true;
    return false;
}

bool passkeys_enabled(const QList<TableRow>& rows)
{
    return counter_enables(rows, QLatin1String("existing rk(s)"), positive_integer);
}

bool change_pin_enabled(const QList<TableRow>& rows)
{
    // A key whose passkey storage is full must still be able to change its PIN, and so must an
    // older key without credential management (no counters) when it says it has a PIN.
    return counter_enables(rows, QLatin1String("remaining rk(s)"), non_negative_integer)
           || counter_enables(rows, QLatin1String("pin set"), [](const QString& value) { return value == u"yes"; });
}

bool fingerprints_enabled(const QList<TableRow>& rows)
{
    for (const TableRow& row : rows)
        for (const QString& cell : row)
            if (cell.toLower().contains(QLatin1String("fingerprint")))
                return true;
    return false;
}

bool settings_enabled(const QList<TableRow>& rows)
{
    for (const TableRow& row : rows)
        if (row.size() == 2 && row.at(0) == QLatin1String("options")
            && row.at(1).split(QLatin1String(", ")).contains(QLatin1String("authnrCfg=true")))
            return true;
    return false;
}

std::optional<bool> always_uv_state(const QList<TableRow>& rows)
{
    for (const TableRow& row : rows) {
        if (row.size() != 2 || row.at(0) != QLatin1String("always uv"))
            continue;
        if (row.at(1) == QLatin1String("yes"))
            return true;
        if (row.at(1) == QLatin1String("no"))
            return false;
    }
    return std::nullopt;
}

QList<TableRow> table_rows()
{
    QList<TableRow> rows;
    QTreeWidget* tree = ui::state().tree;
    if (!tree)
        return rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        TableRow row;
        for (int c = 0; c < item->columnCount(); ++c)
            row << item->text(c);
        rows << row;
    }
    return rows;
}

void check_passkeys_button_state()
{
    ui::state().passkeys_button->setEnabled(passkeys_enabled(table_rows()));
}

void check_fingerprint_button_state()
{
    ui::state().fingerprints_button->setEnabled(fingerprints_enabled(table_rows()));
}

void check_changepin_button_state()
{
    ui::state().change_pin_button->setEnabled(change_pin_enabled(table_rows()));
}

} // namespace windows
