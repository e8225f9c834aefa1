#include "windows/key_menu.h"

#include "keyinfo/gating.h"
#include "ui/device_list.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "windows/device_view.h"
#include "windows/gating.h"
#include "windows/key_settings.h"
#include "windows/main_window.h"
#include "windows/reset_key.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>

namespace windows {

namespace {

// Keeps an item's enabled state equal to its button's, whoever changes the button.
struct FollowButton : QObject {
    QAction* item;
    FollowButton(QPushButton* button, QAction* action) : QObject(action), item(action)
    {
        item->setEnabled(button->isEnabled());
        button->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            item->setEnabled(static_cast<QPushButton*>(watched)->isEnabled());
        return QObject::eventFilter(watched, event);
    }
};

QAction* add_item(QMenu* menu, const QString& text, const char* name, const QKeySequence& keys = {})
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(keys);
    return action;
}

// An item that stands for a button of the window.
void add_button_item(QMenu* menu, const QString& text, const char* name, QPushButton* button,
                     const QKeySequence& keys = {})
{
    QAction* action = add_item(menu, text, name, keys);
    QObject::connect(action, &QAction::triggered, button, &QPushButton::click);
    new FollowButton(button, action);
}

bool device_chosen()
{
    const auto key = key_to_act_on();
    return key && !key->device.isEmpty();
}

struct KeyItems {
    QAction* read_again;
    QAction* reset;
    QAction* always_uv;
    QAction* min_pin_length;
    QAction* force_pin_change;
};

void update(const KeyItems& items)
{
    if (!main_window().tree || !main_window().device_combobox)
        return;
    const bool chosen = device_chosen();
    const keyinfo::Rows& rows = ui::session().key_info;
    const bool settings = chosen && keyinfo::settings_enabled(rows);
    const std::optional<bool> always_uv = keyinfo::always_uv_state(rows);
    items.read_again->setEnabled(chosen && ui::number_of_device(ui::session().shown_device).has_value());
    items.reset->setEnabled(chosen && !keyinfo::u2f_only(rows));
    items.always_uv->setEnabled(settings && always_uv.has_value());
    items.always_uv->setChecked(always_uv.value_or(false));
    items.min_pin_length->setEnabled(settings);
    items.force_pin_change->setEnabled(settings);
}

QKeySequence read_again_keys()
{
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}

// Ctrl+R, which some desktops count among their Refresh keys, is Read Key Again here.
QList<QKeySequence> refresh_keys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Refresh);
    keys.removeAll(read_again_keys());
    if (!keys.contains(QKeySequence(Qt::Key_F5)))
        keys.prepend(QKeySequence(Qt::Key_F5));
    return keys;
}

} // namespace

QMenuBar* build_menu_bar(QWidget* root)
{
    const MainWindow& s = main_window();
    auto* bar = new QMenuBar(root);
    bar->setObjectName(QStringLiteral("menu_bar"));
    auto button = [root](const char* name) { return root->findChild<QPushButton*>(QLatin1String(name)); };
    // Ctrl stands for Command on macOS, where menus have no mnemonics.
    const auto shift = [](Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };

    QMenu* key = bar->addMenu(QStringLiteral("&Key"));
    add_button_item(key, QStringLiteral("&Refresh"), "refresh_action", button("refresh_button"));
    key->actions().last()->setShortcuts(refresh_keys());
    KeyItems items{};
    items.read_again = add_item(key, QStringLiteral("Read Key &Again"), "read_again_action", read_again_keys());
    QObject::connect(items.read_again, &QAction::triggered, items.read_again, [] { ui::run_handler(read_key_again); });
    add_button_item(key, QStringLiteral("&Passkeys"), "passkeys_action", s.passkeys_button, shift(Qt::Key_P));
    add_button_item(key, QStringLiteral("&Fingerprints"), "fingerprints_action", s.fingerprints_button,
                    shift(Qt::Key_F));
    add_button_item(key, QStringLiteral("&Change PIN"), "change_pin_action", s.change_pin_button, shift(Qt::Key_C));
    key->addSeparator();
    items.reset = add_item(key, QStringLiteral("R&eset Key…"), "reset_action");
    QObject::connect(items.reset, &QAction::triggered, items.reset, [] { ui::run_handler(reset_key); });
    key->addSeparator();
    QMenu* settings = key->addMenu(QStringLiteral("&Settings"));
    settings->menuAction()->setObjectName(QStringLiteral("settings_menu"));
    items.always_uv = add_item(settings, QStringLiteral("Always Require &User Verification"), "always_uv_action",
                               shift(Qt::Key_U));
    items.always_uv->setCheckable(true);
    items.min_pin_length = add_item(settings, QStringLiteral("&Minimum PIN Length…"), "min_pin_length_action",
                                    shift(Qt::Key_L));
    items.force_pin_change = add_item(settings, QStringLiteral("Require a &New PIN…"), "force_pin_change_action",
                                      shift(Qt::Key_N));
    // The check mark shows the key's state, not the click: the table, read again afterwards, sets it.
    QObject::connect(items.always_uv, &QAction::triggered, items.always_uv, [items] {
        ui::run_handler(toggle_always_uv);
        update(items);
    });
    QObject::connect(items.min_pin_length, &QAction::triggered, items.min_pin_length,
                     [] { ui::run_handler(raise_min_pin_length); });
    QObject::connect(items.force_pin_change, &QAction::triggered, items.force_pin_change,
                     [] { ui::run_handler(require_new_pin); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add_button_item(help, QStringLiteral("keymoss &CLI…"), "cli_action", button("cli_button"));
    add_button_item(help, QStringLiteral("&About"), "about_action", button("about_button"));
    help->actions().last()->setMenuRole(QAction::AboutRole);

    const auto follow = [items] { update(items); };
    QAbstractItemModel* table = s.tree->model();
    QObject::connect(table, &QAbstractItemModel::rowsInserted, bar, follow);
    QObject::connect(table, &QAbstractItemModel::rowsRemoved, bar, follow);
    QObject::connect(table, &QAbstractItemModel::modelReset, bar, follow);
    QObject::connect(s.device_combobox, &QComboBox::editTextChanged, bar, follow);
    QObject::connect(s.device_combobox, &QComboBox::currentIndexChanged, bar, follow);
    update(items);
    // Children die in list order: first in the list, the bar takes its connections with it before
    // the table's model resets itself in its own destructor.
    bar->lower();
    return bar;
}

} // namespace windows
