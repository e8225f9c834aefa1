#include "windows/key_windows.h"

#include "ui/dialogs.h"
#include "ui/session.h"

#include <QApplication>
#include <QLabel>
#include <QVariant>

namespace windows {

namespace {

constexpr const char* device_property = "keymoss_key_device";
constexpr const char* key_label_property = "keymoss_key_label";
constexpr const char* removed_property = "keymoss_key_removed";
const QString label_name = QStringLiteral("key_label");

void show_removed(QWidget* window)
{
    window->setProperty(removed_property, true);
    if (auto* label = window->findChild<QLabel*>(label_name))
        label->setText(removed_message(window->property(key_label_property).toString()));
}

} // namespace

void belongs_to_key(QWidget* window, QLabel* label, const QString& device, const QString& key_label)
{
    window->setProperty(device_property, device);
    window->setProperty(key_label_property, key_label);
    label->setObjectName(label_name);
}

QString removed_message(const QString& key_label)
{
    return key_label + QStringLiteral(" was removed.");
}

void key_removed(const QString& device)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->property(device_property).toString() == device && !device.isEmpty())
            show_removed(window);
}

bool refused_for_removed_key(QWidget* window)
{
    // A device string that left the list may come back for another key: the window stays refused.
    const QString device = window->property(device_property).toString();
    if (device.isEmpty())
        return false; // no device string: the invalid-device box says so
    if (!window->property(removed_property).toBool() && ui::session().device_strings.contains(device))
        return false;
    show_removed(window);
    dialogs::error(QStringLiteral("Error"), removed_message(window->property(key_label_property).toString()), window);
    return true;
}

} // namespace windows
