#include "windows/gating.h"

#include "ui/state.h"

#include <QPushButton>
#include <QTreeWidget>

namespace windows {

keyinfo::Rows table_rows()
{
    keyinfo::Rows rows;
    QTreeWidget* tree = ui::state().tree;
    if (!tree)
        return rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        keyinfo::Row row;
        for (int c = 0; c < item->columnCount(); ++c)
            row << item->text(c);
        rows << row;
    }
    return rows;
}

void check_passkeys_button_state()
{
    ui::state().passkeys_button->setEnabled(keyinfo::passkeys_enabled(table_rows()));
}

void check_fingerprint_button_state()
{
    ui::state().fingerprints_button->setEnabled(keyinfo::fingerprints_enabled(table_rows()));
}

void check_changepin_button_state()
{
    ui::state().change_pin_button->setEnabled(keyinfo::change_pin_enabled(table_rows()));
}

} // namespace windows
