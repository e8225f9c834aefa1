#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

namespace ui {

// Program-wide state: alive from start-up to exit, touched only by the user-interface thread.
struct State {
    QString FIDO2_TOKEN_CMD;
    std::optional<QString> PIN;
    // True when PIN was dropped because the key refused it or it was changed, not by a cancelled prompt.
    bool pin_forgotten = false;
    QStringList device_strings;
    QPointer<QWidget> root;
    QPointer<QComboBox> device_combobox;
    QPointer<QTreeWidget> tree;
    QPointer<QPushButton> passkeys_button;
    QPointer<QPushButton> change_pin_button;
    QPointer<QPushButton> fingerprints_button;
    // The list box of the most recently opened Fingerprints window; null once that window closed.
    QPointer<QListWidget> listbox;
};

State& state();

// The combo box's current text, typed or chosen.
QString device_var();

} // namespace ui
