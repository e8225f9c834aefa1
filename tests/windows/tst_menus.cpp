// The main window's menu bar: its items, their enabled and checked states for each kind of key,
// that each item does what its button does, "Reset Key…" and the key's settings; against the fake
// tool and the fake osascript.
#include "support.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "windows/key_settings.h"
#include "windows/main_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;
using dialogs::Kind;

namespace {

const QString pin = u"pin-SECRET-4711"_s;
const QByteArray one_device = "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n";
const QByteArray storage_out = "existing rk(s): 3\nremaining rk(s): 22\n";
// A CTAP 2.1 key with a sensor, authenticatorConfig and always-UV off.
const QByteArray config_info = "pin set: yes\nalways uv: no\nminimum pin length: 4\nuv modality: 0x2 (fingerprint)\n"
                               "options: rk=true, alwaysUv=false, credMgmt=true, authnrCfg=true, bioEnroll=true\n";

const QStringList always_on{u"refresh_action"_s, u"cli_action"_s, u"about_action"_s};

QAction* item(const QString& name)
{
    return ui::root()->findChild<QAction*>(name);
}

// The names of the enabled items of the menu bar, submenus included, in menu order.
QStringList enabled_items(const QMenu* menu)
{
    QStringList names;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            names << enabled_items(action->menu());
        else if (action->isEnabled() && !action->isSeparator())
            names << action->objectName();
    }
    return names;
}

QStringList enabled_items()
{
    QStringList names;
    for (QAction* action : ui::root()->findChild<QMenuBar*>()->actions())
        names << enabled_items(action->menu());
    return names;
}

// Texts of a menu's items, a submenu's after its own text in brackets, "-" for a separator.
QStringList item_texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? u"-"_s : action->text());
        if (action->menu())
            texts << u"["_s + item_texts(action->menu()).join(u" | "_s) + u"]"_s;
    }
    return texts;
}

} // namespace

class TstMenus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menus_and_their_keys();
    void menu_bar_above_the_top_bar();
    void items_follow_the_key_data();
    void items_follow_the_key();
    void items_do_what_their_buttons_do_data();
    void items_do_what_their_buttons_do();
    void reset_asks_then_hands_off_data();
    void reset_asks_then_hands_off();
    void reset_question_defaults_to_no();
    void actions_go_to_the_shown_key_data();
    void read_key_again_after_a_hand_off_data();
    void read_key_again_after_a_hand_off();
    void actions_go_to_the_shown_key();
    void settings_data();
    void settings();

private:
    fixture::MainWindowTest harness{{pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;

    void open(const QByteArray& listing = one_device)
    {
        harness.open(listing);
        QApplication::setActiveWindow(root);
        QVERIFY(QTest::qWaitForWindowActive(root));
    }
    // The first device chosen with the PIN given, its table filled from these outputs.
    void choose(const std::optional<QString>& answer, const QByteArray& storage, const QByteArray& info)
    {
        fake->answer(u"-I_-c"_s, storage);
        fake->answer(u"-I"_s, info);
        recorder.answers << answer;
        fixture::choose_entry(0);
        fake->clear_calls();
        recorder.shown.clear();
    }
};

void TstMenus::initTestCase()
{
    fixture::use_fake_osascript();
}

void TstMenus::init()
{
    harness.start();
}

void TstMenus::cleanup()
{
    harness.finish();
}

// Every item has a mnemonic; the everyday ones have shortcuts too, Refresh the platform's own and F5.
void TstMenus::menus_and_their_keys()
{
    open();
    const QMenuBar* bar = root->findChild<QMenuBar*>();
    QStringList menus;
    for (const QAction* action : bar->actions())
        menus << action->text() + u": "_s + item_texts(action->menu()).join(u" | "_s);
    QCOMPARE(menus,
             (QStringList{
                 u"&Key: &Refresh | Read Key &Again | &Passkeys | &Fingerprints | &Change PIN | - | R&eset Key… | - | "
                 "&Settings | [Always Require &User Verification | &Minimum PIN Length… | "
                 "Require a &New PIN…]"_s,
                 u"&Help: keymoss &CLI… | &About"_s}));
    QVERIFY(item(u"always_uv_action"_s)->isCheckable());
    QVERIFY(item(u"refresh_action"_s)->shortcuts().contains(QKeySequence(Qt::Key_F5)));
    // Ctrl+R, a Refresh key on some desktops, reads the key again instead.
    const QKeySequence ctrl_r(Qt::CTRL | Qt::Key_R);
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Refresh))
        QVERIFY(keys == ctrl_r || item(u"refresh_action"_s)->shortcuts().contains(keys));
    QCOMPARE(item(u"read_again_action"_s)->shortcuts(), QList<QKeySequence>{ctrl_r});
    QCOMPARE(item(u"about_action"_s)->menuRole(), QAction::AboutRole);
}

// On Linux the bar sits at the window's top edge and the top bar keeps its margins below it.
void TstMenus::menu_bar_above_the_top_bar()
{
    open();
    const QMenuBar* bar = root->findChild<QMenuBar*>();
    if (bar->isNativeMenuBar())
        QSKIP("the menu bar is the system's");
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(bar->width(), root->width());
    const QWidget* label = root->findChild<QLabel*>();
    QCOMPARE(label->mapTo(root, QPoint(0, 0)).x(), 10);
    const QWidget* combo = windows::main_window().device_combobox;
    QCOMPARE(combo->mapTo(root, QPoint(0, 0)).y(), bar->height() + 10);
}

void TstMenus::items_follow_the_key_data()
{
    QTest::addColumn<std::optional<QString>>("answer"); // at the PIN prompt; no row: nothing chosen
    QTest::addColumn<QByteArray>("storage");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<bool>("refresh");        // F5 afterwards
    QTest::addColumn<QStringList>("enabled"); // besides Refresh, keymoss CLI and About
    QTest::addColumn<bool>("checked");        // Always Require User Verification

    const QStringList buttons{u"passkeys_action"_s, u"fingerprints_action"_s, u"change_pin_action"_s};
    const QStringList settings{u"always_uv_action"_s, u"min_pin_length_action"_s, u"force_pin_change_action"_s};
    const QStringList reset{u"reset_action"_s};
    const QStringList read_again{u"read_again_action"_s}; // once a key's information is shown
    QTest::newRow("nothing chosen") << std::optional<QString>() << QByteArray() << QByteArray() << false
                                    << QStringList{} << false;
    QTest::newRow("prompt cancelled: reset only")
        << std::optional<QString>() << storage_out << config_info << false << reset << false;
    QTest::newRow("no authenticatorConfig")
        << std::optional<QString>(pin) << storage_out
        << QByteArray("always uv: not supported\noptions: rk=true, credMgmt=true, clientPin=true\n") << false
        << QStringList{u"passkeys_action"_s, u"change_pin_action"_s, u"reset_action"_s} + read_again << false;
    QTest::newRow("authenticatorConfig false")
        << std::optional<QString>(pin) << storage_out << QByteArray("always uv: no\noptions: authnrCfg=false\n")
        << false << QStringList{u"passkeys_action"_s, u"change_pin_action"_s, u"reset_action"_s} + read_again << false;
    QTest::newRow("settings, always-UV off") << std::optional<QString>(pin) << storage_out << config_info << false
                                             << buttons + reset + settings + read_again << false;
    QByteArray uv_on = config_info;
    uv_on.replace("always uv: no", "always uv: yes");
    QTest::newRow("settings, always-UV on")
        << std::optional<QString>(pin) << QByteArray("existing rk(s): 0\nremaining rk(s): 25\n") << uv_on << false
        << QStringList{u"fingerprints_action"_s, u"change_pin_action"_s} + reset + settings + read_again << true;
    QTest::newRow("key without always-UV")
        << std::optional<QString>(pin) << storage_out
        << QByteArray("always uv: not supported\noptions: authnrCfg=true\n") << false
        << QStringList{u"passkeys_action"_s, u"change_pin_action"_s, u"reset_action"_s, u"min_pin_length_action"_s,
                       u"force_pin_change_action"_s}
               + read_again
        << false;
    // Refresh empties the table and the choice, and disables two buttons as the Part says.
    QTest::newRow("after Refresh") << std::optional<QString>(pin) << storage_out << config_info << true
                                   << QStringList{u"fingerprints_action"_s} << false;
}

void TstMenus::items_follow_the_key()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QByteArray, storage);
    QFETCH(QStringList, enabled);
    open();
    if (QByteArray(QTest::currentDataTag()) != "nothing chosen") {
        QFETCH(QByteArray, info);
        choose(answer, storage, info);
    }
    QFETCH(bool, refresh);
    if (refresh)
        QTest::keyClick(root, Qt::Key_F5);
    QStringList expected;
    for (const QAction* action : root->findChildren<QAction*>())
        if (always_on.contains(action->objectName()) || enabled.contains(action->objectName()))
            expected << action->objectName();
    QStringList shown = enabled_items();
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, expected);
    QTEST(item(u"always_uv_action"_s)->isChecked(), "checked");
}

void TstMenus::items_do_what_their_buttons_do_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QKeySequence>("keys"); // how the item is chosen; empty: from its menu
    QTest::addColumn<int>("handoffs");      // osascript runs each makes

    const auto shift = [](Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };
    QTest::newRow("Refresh, F5") << u"refresh_action"_s << u"refresh_button"_s << QKeySequence(Qt::Key_F5) << 0;
    QTest::newRow("Passkeys") << u"passkeys_action"_s << u"passkeys_button"_s << shift(Qt::Key_P) << 0;
    QTest::newRow("Fingerprints") << u"fingerprints_action"_s << u"fingerprints_button"_s << shift(Qt::Key_F) << 0;
    QTest::newRow("Change PIN") << u"change_pin_action"_s << u"change_pin_button"_s << shift(Qt::Key_C) << 1;
    QTest::newRow("keymoss CLI") << u"cli_action"_s << u"cli_button"_s << QKeySequence() << 1;
    QTest::newRow("About") << u"about_action"_s << u"about_button"_s << QKeySequence() << 0;
}

void TstMenus::items_do_what_their_buttons_do()
{
    QFETCH(QString, button);
    QFETCH(QKeySequence, keys);
    QFETCH(int, handoffs);
    open();
    fake->answer(u"-L_-r"_s, "Relying party 00: example.com\n");
    fake->answer(u"-L_-k_example.com"_s, "00: Y3JlZA== alice\n");
    fake->answer(u"-L_-e"_s, "01:thumb\n");
    choose(pin, storage_out, config_info);
    struct Effects {
        Calls calls;
        QStringList boxes;
        int handoffs;
    };
    auto effects = [&] {
        const bool handed_off = osascript->wait_for_calls(handoffs);
        QStringList boxes;
        for (const dialogs::Shown& box : recorder.shown)
            boxes << box.title + u"|"_s + box.text;
        const Effects seen{fixture::masked(fake->calls(), pin), boxes,
                           handed_off ? int(osascript->calls().size()) : -1};
        fake->clear_calls();
        recorder.shown.clear();
        QFile::remove(osascript->log_path());
        // Windows the first press opened close, so that the main window has the keys again.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != root && window->isVisible())
                window->close();
        QApplication::setActiveWindow(root);
        return seen;
    };
    fixture::click(root->findChild<QPushButton*>(button));
    const Effects by_button = effects();
    QVERIFY(!by_button.calls.isEmpty() || !by_button.boxes.isEmpty() || by_button.handoffs > 0);
    QFETCH(QString, item);
    if (keys.isEmpty()) {
        ::item(item)->trigger();
    } else {
        QVERIFY(QTest::qWaitForWindowActive(root));
        QTest::keySequence(root, keys);
    }
    const Effects by_item = effects();
    QCOMPARE(by_item.calls, by_button.calls);
    QCOMPARE(by_item.boxes, by_button.boxes);
    QCOMPARE(by_item.handoffs, by_button.handoffs);
}

void TstMenus::reset_asks_then_hands_off_data()
{
    QTest::addColumn<std::optional<QString>>("answer"); // to the question
    QTest::addColumn<bool>("handed_off");
    QTest::newRow("yes") << std::optional<QString>(u"Yes"_s) << true;
    QTest::newRow("no") << std::optional<QString>(u"No"_s) << false;
    QTest::newRow("box closed") << std::optional<QString>() << false;
}

void TstMenus::reset_asks_then_hands_off()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, handed_off);
    open();
    choose(pin, storage_out, config_info);
    recorder.answers << answer;
    item(u"reset_action"_s)->trigger();
    QCOMPARE(recorder.shown.size(), 1);
    const dialogs::Shown question = recorder.shown.first();
    QCOMPARE(question.kind, Kind::Question);
    QCOMPARE(question.title, u"Reset Key"_s);
    for (const QString& erased : {u"every passkey"_s, u"every fingerprint"_s, u"its PIN"_s, u"cannot be undone"_s})
        QVERIFY2(question.text.contains(erased), qPrintable(question.text));
    QVERIFY(fake->calls().isEmpty()); // the window runs nothing itself
    if (handed_off) {
        QVERIFY(osascript->wait_for_calls(1));
        QCOMPARE(osascript->calls().first(),
                 (QStringList{u"-e"_s, u"tell application \"Terminal\"\nactivate\ndo script \"'%1' '-R' "
                                       "'/dev/hidraw1'\"\nend tell"_s.arg(fixture::fake_tool_path())}));
    } else {
        QTest::qWait(200);
        QVERIFY(osascript->calls().isEmpty());
    }
    // After the hand-off the PIN is gone: the settings ask for the device to be chosen again.
    QCOMPARE(ui::session().pin.PIN.held(), !handed_off);
}

// The real box: a warning whose default, and Escape, is No.
void TstMenus::reset_question_defaults_to_no()
{
    std::unique_ptr<QMessageBox> box(dialogs::make_question_box(u"Reset Key"_s, u"Reset the key?"_s, nullptr));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
}

void TstMenus::actions_go_to_the_shown_key_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QList<std::optional<QString>>>("answers"); // to what the item asks
    QTest::addColumn<bool>("typed"); // the combo box's text typed over, instead of a cancelled choice

    const QList<std::optional<QString>> yes{u"Yes"_s};
    for (const bool typed : {false, true}) {
        const char* how = typed ? "typed" : "cancelled";
        QTest::addRow("Passkeys, %s", how) << u"passkeys_action"_s << QList<std::optional<QString>>{} << typed;
        QTest::addRow("Fingerprints, %s", how) << u"fingerprints_action"_s << QList<std::optional<QString>>{} << typed;
        QTest::addRow("Change PIN, %s", how) << u"change_pin_action"_s << QList<std::optional<QString>>{} << typed;
        QTest::addRow("Reset Key, %s", how) << u"reset_action"_s << yes << typed;
        QTest::addRow("Require a new PIN, %s", how) << u"force_pin_change_action"_s << yes << typed;
    }
}

// Device [1] is shown; then Device [2] is chosen and its prompt cancelled, or its label typed into
// the combo box: every item still acts on Device [1], the key whose rows the table shows.
void TstMenus::actions_go_to_the_shown_key()
{
    QFETCH(QString, item);
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(bool, typed);
    open(one_device + "/dev/hidraw2: vendor=0x1050, product=0x0407 (Yubico YubiKey Bio)\n");
    fake->answer(u"-L_-r"_s, "Relying party 00: example.com\n");
    fake->answer(u"-L_-k_example.com"_s, "00: Y3JlZA== alice\n");
    fake->answer(u"-L_-e"_s, "01:thumb\n");
    choose(pin, storage_out, config_info);
    const auto rows = fixture::table_rows();
    QComboBox* combo = windows::main_window().device_combobox;
    const QString first = u"Device [1] : Yubico YubiKey"_s;
    if (typed) {
        combo->setEditText(u"Device [2] : Yubico YubiKey Bio"_s);
    } else {
        recorder.answers << std::nullopt;
        fixture::choose_entry(1);
        QCOMPARE(combo->currentText(), first);
        QCOMPARE(fixture::table_rows(), rows);
        recorder.shown.clear();
    }
    QVERIFY(fake->calls().isEmpty());
    recorder.answers << answers;
    ::item(item)->trigger();
    const bool hands_off = item == u"change_pin_action"_s || item == u"reset_action"_s;
    if (hands_off) {
        QVERIFY(osascript->wait_for_calls(1));
        QVERIFY2(osascript->calls().first().last().contains(u"'/dev/hidraw1'"_s),
                 qPrintable(osascript->calls().first().last()));
    } else if (typed) {
        QVERIFY(!fake->calls().isEmpty());
    } else {
        // The cancelled prompt left no PIN: what needs one runs nothing, on either key.
        QVERIFY(fake->calls().isEmpty());
    }
    for (const QStringList& call : fake->calls())
        QCOMPARE(call.last(), u"/dev/hidraw1"_s);
    for (const dialogs::Shown& box : recorder.shown) {
        QVERIFY2(!box.text.contains(u"[2]"_s), qPrintable(box.text));
        if (box.title == u"Reset Key"_s)
            QVERIFY2(box.text.contains(first), qPrintable(box.text));
    }
}

void TstMenus::read_key_again_after_a_hand_off_data()
{
    QTest::addColumn<QString>("handoff"); // an item of the Key menu, or "Add" in a Fingerprints window
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<bool>("pin_forgotten");
    QTest::newRow("Change PIN") << u"change_pin_action"_s << QList<std::optional<QString>>{} << true;
    QTest::newRow("Reset Key") << u"reset_action"_s << QList<std::optional<QString>>{u"Yes"_s} << true;
    QTest::newRow("fingerprint added") << u"Add"_s << QList<std::optional<QString>>{} << false;
}

// After a hand-off the line under the device list offers Read Key Again; Ctrl+R reads the shown key
// anew, asking in place for a PIN the hand-off made the window forget, and keeps the choice.
void TstMenus::read_key_again_after_a_hand_off()
{
    QFETCH(QString, handoff);
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(bool, pin_forgotten);
    open(one_device + "/dev/hidraw2: vendor=0x1050, product=0x0407 (Yubico YubiKey Bio)\n");
    fake->answer(u"-L_-e"_s, "01:thumb\n");
    choose(pin, storage_out, config_info);
    auto* line = root->findChild<QLabel*>(u"key_status"_s);
    QVERIFY(line && line->isHidden());
    recorder.answers << answers;
    if (handoff == u"Add"_s) {
        ::item(u"fingerprints_action"_s)->trigger();
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"fingerprints_window"_s && w->isVisible())
                window = w;
        QVERIFY(window);
        fixture::click(fixture::button_in(window, handoff));
        QVERIFY(osascript->wait_for_calls(1));
        window->close();
        QTRY_VERIFY(!window->isVisible());
    } else {
        ::item(handoff)->trigger();
    }
    QVERIFY(osascript->wait_for_calls(1));
    QVERIFY(!line->isHidden());
    QVERIFY2(line->text().contains(u"Read Key Again (Ctrl+R)"_s), qPrintable(line->text()));
    QCOMPARE(ui::session().pin.PIN.held(), !pin_forgotten);

    const QString new_pin = u"pin-NEW-0815"_s;
    fake->answer(u"-I_-c"_s, "existing rk(s): 2\nremaining rk(s): 23\n");
    fake->answer(u"-I"_s, "pin set: yes\n");
    fake->clear_calls();
    recorder.shown.clear();
    recorder.answers << new_pin;
    root->activateWindow();
    QApplication::setActiveWindow(root);
    QVERIFY(QTest::qWaitForWindowActive(root));
    QTest::keySequence(root, QKeySequence(Qt::CTRL | Qt::Key_R));
    QCOMPARE(recorder.shown.size(), pin_forgotten ? 1 : 0);
    if (pin_forgotten) {
        QCOMPARE(recorder.shown.first().kind, Kind::Prompt);
        QVERIFY2(recorder.shown.first().text.contains(u"Device [1] : Yubico YubiKey"_s),
                 qPrintable(recorder.shown.first().text));
    }
    QCOMPARE(fixture::masked(fake->calls(), pin_forgotten ? new_pin : pin),
             (Calls{{u"-I"_s, u"-c"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s},
                    {u"-I"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    QCOMPARE(fake->inputs(), QStringList(2, pin_forgotten ? new_pin : pin));
    QCOMPARE(fixture::table_rows(),
             (Calls{{u"existing rk(s)"_s, u"2"_s}, {u"remaining rk(s)"_s, u"23"_s}, {u"pin set"_s, u"yes"_s}}));
    QCOMPARE(windows::main_window().device_combobox->currentText(), u"Device [1] : Yubico YubiKey"_s);
    QVERIFY(line->isHidden());
}

void TstMenus::settings_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("info");     // what the table shows before
    QTest::addColumn<QStringList>("answers"); // to the prompts and questions that come
    QTest::addColumn<QString>("op");          // the fake's answer to this operation...
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");        // ...and its exit status
    QTest::addColumn<Calls>("calls");       // "<DEV>" is the device string
    QTest::addColumn<QStringList>("boxes"); // kind letter, title and text of each box after the prompts

    // A run with the PIN on standard input for the device.
    const auto run = [](QStringList words) { return words << u"--pin-stdin"_s << u"<DEV>"_s; };
    const Calls reread{run({u"-I"_s, u"-c"_s}), run({u"-I"_s})};
    QByteArray uv_on = config_info;
    uv_on.replace("always uv: no", "always uv: yes");
    const QString invalid = u"E|Error|Invalid PIN provided\nPIN retries left: 7"_s;

    // The fake's table stays as it was: the box says what the table reads afterwards, not what was asked.
    QTest::newRow("always-UV turned on") << u"always_uv_action"_s << config_info << QStringList{u"Yes"_s}
                                         << u"-S_-u_on"_s << QByteArray() << 0
                                         << Calls{run({u"-S"_s, u"-u"_s, u"on"_s})} + reread
                                         << QStringList{u"I|Settings|Always-UV is now off."_s};
    QTest::newRow("always-UV turned off")
        << u"always_uv_action"_s << uv_on << QStringList{u"Yes"_s} << u"-S_-u_off"_s << QByteArray() << 0
        << Calls{run({u"-S"_s, u"-u"_s, u"off"_s})} + reread << QStringList{u"I|Settings|Always-UV is now on."_s};
    QTest::newRow("always-UV left as it was") << u"always_uv_action"_s << config_info << QStringList{u"No"_s}
                                              << QString() << QByteArray() << 0 << Calls{} << QStringList{};
    QTest::newRow("minimum with relying parties")
        << u"min_pin_length_action"_s << config_info << QStringList{u" 6 "_s, u" a.example, ,b.example "_s}
        << u"-S_-l_6_-r_a.example_b.example"_s << QByteArray() << 0
        << Calls{run({u"-S"_s, u"-l"_s, u"6"_s, u"-r"_s, u"a.example,b.example"_s})} + reread
        << QStringList{u"I|Settings|The minimum PIN length is now 4."_s};
    QTest::newRow("minimum alone") << u"min_pin_length_action"_s << config_info << QStringList{u"8"_s, QString()}
                                   << u"-S_-l_8"_s << QByteArray() << 0
                                   << Calls{run({u"-S"_s, u"-l"_s, u"8"_s})} + reread
                                   << QStringList{u"I|Settings|The minimum PIN length is now 4."_s};
    QTest::newRow("minimum not a number")
        << u"min_pin_length_action"_s << config_info << QStringList{u"six"_s} << QString() << QByteArray() << 0
        << Calls{} << QStringList{u"E|Error|The minimum PIN length is a whole number from 4 to 63."_s};
    QTest::newRow("minimum past 63") << u"min_pin_length_action"_s << config_info << QStringList{u"64"_s} << QString()
                                     << QByteArray() << 0 << Calls{}
                                     << QStringList{
                                            u"E|Error|The minimum PIN length is a whole number from 4 to 63."_s};
    QTest::newRow("relying parties cancelled") << u"min_pin_length_action"_s << config_info << QStringList{u"6"_s}
                                               << QString() << QByteArray() << 0 << Calls{} << QStringList{};
    QTest::newRow("new PIN required") << u"force_pin_change_action"_s << config_info << QStringList{u"Yes"_s}
                                      << u"-S_-f"_s << QByteArray() << 0 << Calls{run({u"-S"_s, u"-f"_s})} + reread
                                      << QStringList{};
    QTest::newRow("new PIN not required after all")
        << u"force_pin_change_action"_s << config_info << QStringList{u"No"_s} << QString() << QByteArray() << 0
        << Calls{} << QStringList{};
    QTest::newRow("wrong PIN") << u"always_uv_action"_s << config_info << QStringList{u"Yes"_s} << u"-S_-u_on"_s
                               << QByteArray("fido2-korvex: always uv: FIDO_ERR_PIN_INVALID (PIN retries left: 7)\n")
                               << 1 << Calls{run({u"-S"_s, u"-u"_s, u"on"_s})} << QStringList{invalid};
    QTest::newRow("length below the current one")
        << u"min_pin_length_action"_s << config_info << QStringList{u"5"_s, QString()} << u"-S_-l_5"_s
        << QByteArray("fido2-korvex: minimum pin length: FIDO_ERR_PIN_POLICY_VIOLATION (a key only raises its minimum "
                      "PIN length; it is 8 now)\n")
        << 1 << Calls{run({u"-S"_s, u"-l"_s, u"5"_s})}
        << QStringList{
               u"E|Error|The key refused this setting: a key only raises its minimum PIN length; it is 8 now"_s};
    QTest::newRow("no authenticatorConfig after all")
        << u"force_pin_change_action"_s << config_info << QStringList{u"Yes"_s} << u"-S_-f"_s
        << QByteArray("fido2-korvex: force pin change: FIDO_ERR_UNSUPPORTED_OPTION (this key has no settings to "
                      "change (CTAP 2.1 authenticatorConfig))\n")
        << 1 << Calls{run({u"-S"_s, u"-f"_s})}
        << QStringList{u"E|Error|This key has no such setting: it does not offer it through CTAP 2.1 "
                       "authenticatorConfig."_s};
}

void TstMenus::settings()
{
    QFETCH(QString, item);
    QFETCH(QByteArray, info);
    QFETCH(QStringList, answers);
    QFETCH(QString, op);
    open();
    choose(pin, storage_out, info);
    if (!op.isEmpty()) {
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        fake->answer(op, "", err, status);
    }
    for (const QString& answer : answers)
        recorder.answers << std::optional<QString>(answer);
    ::item(item)->trigger();

    Calls calls = fixture::masked(fake->calls(), pin);
    for (QStringList& call : calls)
        call.replaceInStrings(u"/dev/hidraw1"_s, u"<DEV>"_s);
    QTEST(calls, "calls");
    // Every run of the PIN got it on standard input, and only there.
    QCOMPARE(fake->inputs(), QStringList(calls.size(), pin));
    QStringList boxes;
    for (const dialogs::Shown& box : recorder.shown)
        if (box.kind != Kind::Prompt && box.kind != Kind::Question)
            boxes << (box.kind == Kind::Error ? u"E|"_s : u"I|"_s) + box.title + u"|"_s + box.text;
    QTEST(boxes, "boxes");
    // The check mark shows what the table says, whatever the click did.
    const bool table_says_on = fixture::table_rows().contains(QStringList{u"always uv"_s, u"yes"_s});
    QCOMPARE(::item(u"always_uv_action"_s)->isChecked(), table_says_on);
}

QTEST_MAIN(TstMenus)
#include "tst_menus.moc"
