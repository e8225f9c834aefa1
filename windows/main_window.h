#pragma once
#include <QPointer>
#include <QStringList>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace windows {

// The main window's widgets that its handlers use, while it lives (the window itself is ui::root()).
struct MainWindow {
    QPointer<QComboBox> device_combobox;
    QPointer<QLabel> device_hint_label; // under the combo box; hidden while there is no hint
    QPointer<QTreeWidget> tree;         // shows ui::session().key_info
    QPointer<QPushButton> passkeys_button;
    QPointer<QPushButton> change_pin_button;
    QPointer<QPushButton> fingerprints_button;
};
MainWindow& main_window();

// The combo box's current text, typed or chosen.
QString device_var();

// The key a handler acts on: the one whose information the table shows, or while none is shown
// the one the combo box's text names. nullopt when neither names a device number; device is empty
// when the number maps to no device string.
struct ShownKey {
    QString number;
    QString device;
    QString label; // the main window's name for it ("Device [1] : ..."), its number included
};
std::optional<ShownKey> key_to_act_on();

// Builds the main window over the session, with the start-up entries in the combo box (the
// placeholder "No devices found." when the list is empty). Does not show it.
QWidget* build_main_window(const QStringList& labels);

// Start-up: locate the tool, read the device list, build the main window.
QWidget* start_up();
// The same with the tool given: the listing runs while the window is built.
QWidget* start_up(const QString& tool_path);

// "Refresh": empties the combo box and the table, disables two buttons, re-reads the devices.
void refresh_combobox();
// Its last steps: the labels of a new listing become the combo box's entries, nothing chosen, and
// the windows of keys that left the list since listed_before say so.
void show_listing(const QStringList& labels, const QStringList& listed_before);

void show_about_message();

} // namespace windows
