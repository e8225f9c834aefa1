#include "windows/key_watch.h"

#include "tool/lines.h"
#include "ui/device_list.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "windows/device_view.h"
#include "windows/gating.h"
#include "windows/key_windows.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileSystemWatcher>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>

#ifdef Q_OS_MACOS
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDKeys.h>
#include <IOKit/hid/IOHIDManager.h>
#endif

namespace windows {

namespace {

// Changes closer together than this are one: a key that re-enumerates leaves and comes back.
constexpr int settle_ms = 1000;
// While a handler, prompt or box is on, the re-read waits and looks again this often.
constexpr int busy_retry_ms = 250;

QSet<QString> hidraw_nodes(const QString& dir)
{
    const QStringList names = QDir(dir).entryList({QStringLiteral("hidraw*")}, QDir::System | QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

// Starts the settle timer again on each change; once it fires with nothing else on, reads again.
struct Watch : QObject {
    QTimer settle;
    explicit Watch(QObject* parent) : QObject(parent)
    {
        settle.setSingleShot(true);
        connect(&settle, &QTimer::timeout, this, [this] {
            if (ui::handler_running() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
                settle.start(busy_retry_ms);
                return;
            }
            read_devices_again();
        });
    }
    void changed() { settle.start(settle_ms); }
};

#ifdef Q_OS_MACOS
// IOKit calls these on the main run loop, which Qt's event loop runs.
void hid_device_event(void* context, IOReturn, void*, IOHIDDeviceRef)
{
    static_cast<Watch*>(context)->changed();
}

void watch_hid_devices(Watch* watch)
{
    IOHIDManagerRef manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    if (!manager)
        return;
    // FIDO keys: usage page 0xF1D0, usage 0x01 (CTAPHID).
    int page = 0xF1D0;
    int usage = 0x01;
    CFNumberRef page_number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &page);
    CFNumberRef usage_number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &usage);
    const void* keys[] = {CFSTR(kIOHIDDeviceUsagePageKey), CFSTR(kIOHIDDeviceUsageKey)};
    const void* values[] = {page_number, usage_number};
    CFDictionaryRef matching = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    IOHIDManagerSetDeviceMatching(manager, matching);
    CFRelease(matching);
    CFRelease(usage_number);
    CFRelease(page_number);
    IOHIDManagerRegisterDeviceMatchingCallback(manager, hid_device_event, watch);
    IOHIDManagerRegisterDeviceRemovalCallback(manager, hid_device_event, watch);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
    IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone);
    // The first matching calls name the keys already attached: one re-read of the same list.
    QObject::connect(watch, &QObject::destroyed, [manager] {
        IOHIDManagerUnscheduleFromRunLoop(manager, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
        IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
        CFRelease(manager);
    });
}
#endif

} // namespace

void watch_keys(QWidget* root, const QString& dir)
{
    auto* watch = new Watch(root);
#ifdef Q_OS_MACOS
    Q_UNUSED(dir);
    watch_hid_devices(watch);
#else
    // Writes to a node also notify the directory: only a change in the set of nodes counts.
    auto* watcher = new QFileSystemWatcher({dir}, watch);
    auto seen = std::make_shared<QSet<QString>>(hidraw_nodes(dir));
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watch, [watch, seen, dir] {
        QSet<QString> now = hidraw_nodes(dir);
        if (now == *seen)
            return;
        *seen = std::move(now);
        watch->changed();
    });
#endif
}

void read_devices_again()
{
    MainWindow& w = main_window();
    ui::Session& s = ui::session();
    if (!w.device_combobox || !w.tree)
        return;
    const std::optional<ShownKey> shown = s.shown_device.isEmpty() ? std::nullopt : key_to_act_on();
    const QStringList listed_before = s.device_strings;
    const QStringList labels = ui::get_device_list();
    // A listing that failed leaves everything as it was.
    if (labels.isEmpty() && s.device_strings == listed_before && !listed_before.isEmpty())
        return;
    show_listing(labels, listed_before);
    if (const auto number = ui::number_of_device(s.shown_device)) {
        w.device_combobox->setCurrentIndex(number->toInt() - 1);
        return;
    }
    if (!shown)
        return;
    // The chosen key was pulled out.
    s.shown_device.clear();
    s.key_info.clear();
    w.tree->clear();
    check_passkeys_button_state();
    check_fingerprint_button_state();
    check_changepin_button_state();
    s.pin.PIN.drop();
    s.pin.forgotten = false;
    s.pin.device.clear();
    say_under_device_list(removed_message(shown->label));
}

} // namespace windows
