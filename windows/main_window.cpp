#include "windows/main_window.h"

#include "tool/lines.h"
#include "tool/location.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/margins.h"
#include "ui/session.h"
#include "ui/window_fit.h"
#include "windows/change_pin.h"
#include "windows/device_view.h"
#include "windows/fingerprints_window.h"
#include "windows/key_menu.h"
#include "windows/key_watch.h"
#include "windows/key_windows.h"
#include "windows/keymoss_cli.h"
#include "windows/passkey_discovery.h"
#include "windows/window_icon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>

namespace windows {

namespace {

constexpr auto product_version = KEYMOSS_VERSION;
#ifdef Q_OS_MACOS
constexpr auto platform_name = "macOS";
#else
constexpr auto platform_name = "Linux";
#endif

// Enter in the combo box's text field must not count as choosing an entry.
struct SwallowEnter : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

QPushButton* make_button(const QString& text, bool enabled, void (*handler)())
{
    auto* button = new QPushButton(text);
    button->setEnabled(enabled);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [handler] { ui::run_handler(handler); });
    return button;
}

// The main window with an empty device list.
QWidget* build_widgets()
{
    MainWindow& s = main_window();
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    root->setWindowTitle(
        QStringLiteral("keymoss for %1 %2").arg(QLatin1String(platform_name), QLatin1String(product_version)));
    ui::fit_window(root, {800, 600});
    set_window_icon_after_first_paint(root);
    ui::set_root(root);

    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("device_combobox"));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    combo->setMinimumContentsLength(60);
    // Sixty characters wide where there is room; on a small screen it gives way, so that the
    // window still fits.
    combo->setMinimumWidth(combo->fontMetrics().averageCharWidth() * 20);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->lineEdit()->installEventFilter(new SwallowEnter(combo));
    // With no entry chosen, QComboBox picks the entry that the typed text names once the line edit
    // loses focus, and reports that as a choice; typing alone must never choose a device.
    QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
    QObject::connect(combo, &QComboBox::activated, combo, [] { ui::run_handler(on_device_selected); });
    s.device_combobox = combo;
    auto* label = new QLabel(QStringLiteral("Select Device:"));
    label->setBuddy(combo);
    top->addLayout(ui::with_margins(label, 10, 10));
    top->addLayout(ui::with_margins(combo, 10, 10));
    auto* refresh = make_button(QStringLiteral("Refresh"), true, refresh_combobox);
    refresh->setObjectName(QStringLiteral("refresh_button"));
    top->addLayout(ui::with_margins(refresh, 10, 10));
    top->addStretch(1);
    outer->addLayout(top);
    auto* hint = new QLabel;
    hint->setObjectName(QStringLiteral("device_hint"));
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    hint->hide();
    s.device_hint_label = hint;
    outer->addLayout(ui::with_margins(hint, 10, 0));
    auto* key_status = new QLabel;
    key_status->setObjectName(QStringLiteral("key_status"));
    key_status->setWordWrap(true);
    key_status->setTextFormat(Qt::PlainText);
    key_status->hide();
    outer->addLayout(ui::with_margins(key_status, 10, 0));

    auto* tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("tree"));
    tree->setAccessibleName(QStringLiteral("Device information"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    tree->setRootIsDecorated(false);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->header()->setStretchLastSection(false);
    tree->setColumnWidth(0, 240);
    tree->setColumnWidth(1, 520);
    s.tree = tree;
    outer->addLayout(ui::with_margins(tree, 10, 10), 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    s.passkeys_button = make_button(QStringLiteral("Passkeys"), false, windows::on_passkeys_button_click);
    s.change_pin_button = make_button(QStringLiteral("Change PIN"), false, windows::change_pin);
    s.fingerprints_button = make_button(QStringLiteral("fingerprints"), false, windows::fingerprints);
    auto* cli = make_button(QStringLiteral("keymoss CLI"), true, windows::terminal_path);
    auto* about = make_button(QStringLiteral("About"), true, show_about_message);
    s.passkeys_button->setObjectName(QStringLiteral("passkeys_button"));
    s.change_pin_button->setObjectName(QStringLiteral("change_pin_button"));
    s.fingerprints_button->setObjectName(QStringLiteral("fingerprints_button"));
    cli->setObjectName(QStringLiteral("cli_button"));
    about->setObjectName(QStringLiteral("about_button"));
    bottom->addLayout(ui::with_margins(s.passkeys_button, 5, 10));
    bottom->addLayout(ui::with_margins(s.change_pin_button, 5, 10));
    bottom->addLayout(ui::with_margins(s.fingerprints_button, 10, 10));
    bottom->addLayout(ui::with_margins(cli, 15, 10));
    bottom->addStretch(1);
    bottom->addLayout(ui::with_margins(about, 5, 10));
    outer->addLayout(bottom);
    // Above the top bar, outside its margins; on macOS the system's menu bar instead.
    outer->setMenuBar(build_menu_bar(root));
    ui::enter_presses_buttons(root);
    return root;
}

// Under the combo box while no key is listed: the last listing's hint (why keys may be missing),
// else that none was found. Hidden once a key is listed.
void show_device_hint(bool none_listed)
{
    const QString& hint = ui::session().device_hint;
    const QString text = !none_listed ? QString()
                         : !hint.isEmpty()
                             ? hint
                             : QStringLiteral("No security key was found. Plug one in, then press Refresh.");
    main_window().device_hint_label->setText(text);
    main_window().device_hint_label->setVisible(!text.isEmpty());
}

void fill_device_combobox(const QStringList& labels)
{
    show_device_hint(labels.isEmpty());
    QComboBox* combo = main_window().device_combobox;
    combo->addItems(labels.isEmpty() ? QStringList{QStringLiteral("No devices found.")} : labels);
    // Nothing is chosen until the user picks an entry, as after Refresh.
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
}

// The windows of keys that left the list say so: their device string may come back for another key.
void tell_windows_of_removed_keys(const QStringList& listed_before)
{
    for (const QString& device : listed_before)
        if (!ui::session().device_strings.contains(device))
            key_removed(device);
}

} // namespace

MainWindow& main_window()
{
    static MainWindow w;
    return w;
}

QString device_var()
{
    const auto& combo = main_window().device_combobox;
    return combo ? combo->currentText() : QString();
}

std::optional<ShownKey> key_to_act_on()
{
    const QString& shown = ui::session().shown_device;
    if (const auto number = ui::number_of_device(shown)) {
        const QComboBox* combo = main_window().device_combobox;
        return ShownKey{*number, shown, combo ? combo->itemText(number->toInt() - 1) : QString()};
    }
    const auto number = keyinfo::device_number(device_var());
    if (!number)
        return std::nullopt;
    return ShownKey{*number, ui::get_device_string(*number), device_var()};
}

QWidget* build_main_window(const QStringList& labels)
{
    QWidget* root = build_widgets();
    fill_device_combobox(labels);
    return root;
}

QWidget* start_up()
{
    return start_up(tool::get_fido2_binary_path());
}

QWidget* start_up(const QString& tool_path)
{
    ui::reset_session(tool_path);
    // The listing runs while the widgets are built; the window shows once it has its list.
    tool::PendingRun listing = ui::start_device_list();
    QWidget* root = build_widgets();
    fill_device_combobox(ui::finish_device_list(std::move(listing)));
    watch_keys(root);
    return root;
}

void refresh_combobox()
{
    MainWindow& s = main_window();
    s.device_combobox->setEditText(QString());
    ui::session().key_info.clear();
    ui::session().shown_device.clear();
    s.tree->clear();
    say_under_device_list({});
    s.passkeys_button->setEnabled(false);
    s.change_pin_button->setEnabled(false);
    const QStringList listed_before = ui::session().device_strings;
    const QStringList labels = ui::get_device_list();
    if (labels.isEmpty())
        tool::print_line(QStringLiteral("No devices found."));
    show_listing(labels, listed_before);
}

void show_listing(const QStringList& labels, const QStringList& listed_before)
{
    MainWindow& s = main_window();
    tell_windows_of_removed_keys(listed_before);
    show_device_hint(labels.isEmpty());
    s.device_combobox->clear();
    s.device_combobox->addItems(labels);
    // Adding entries to an empty combo box selects the first; the text stays empty as after step 1.
    s.device_combobox->setCurrentIndex(-1);
    s.device_combobox->setEditText(QString());
}

void show_about_message()
{
    const QString text = QStringLiteral(
        "keymoss " KEYMOSS_VERSION " is a utility designed to manage and interact with FIDO2.1 security keys.\r\n"
        "It provides functionalities to view information, manage relying parties, and perform "
        "various operations on connected FIDO2.1 devices.\r\n"
        "\r\n"
        "Keymoss Software Ltd.\r\n"
        "Zurich, Switzerland");
    dialogs::information(QStringLiteral("About"), text, ui::root());
}

} // namespace windows
