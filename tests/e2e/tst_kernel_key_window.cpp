// The window against keys as Linux shows USB security keys (tests/fixtures/kernel_key): the
// device list, a key's table and its passkeys through the tool, on both 2.1 profiles; two keys.
// The program runs itself in a keys' namespace, where every tool run the window makes is answered.
#include "kernel_key_fixture.h"
#include "tool_run.h"
#include "tst_e2e.h"
#include "windows/key_watch.h"

#include <QApplication>
#include <unistd.h>

using namespace e2e;

class TstKernelKeyWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("the keys' namespace needs root");
        fixture::use_fake_osascript();
    }
    void cleanup()
    {
        if (root)
            fixture::close_main_window(root);
        root = nullptr;
        for (int node : {0, 1, 2})
            keys.command({u"remove"_s, QString::number(node)});
    }
    void window_shows_the_key_and_its_passkeys_data();
    void window_shows_the_key_and_its_passkeys();
    void window_lists_two_keys();
    void reset_asks_again_for_a_twin_at_the_chosen_node();
    void window_follows_keys_pulled_out_and_plugged_in();

private:
    kernel_key::Fixture keys;
    dialogs::Recorder recorder;
    QWidget* root = nullptr;

    void open_window()
    {
        recorder = {};
        root = fixture::open_main_window_with_tool(kernel_key::tool(), &recorder);
        click(root->findChild<QPushButton*>(u"refresh_button"_s));
    }
};

void TstKernelKeyWindow::window_shows_the_key_and_its_passkeys_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("2.1") << u"2.1"_s;
    QTest::newRow("2.1-final") << u"2.1-final"_s;
}

void TstKernelKeyWindow::window_shows_the_key_and_its_passkeys()
{
    QFETCH(QString, profile);
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--profile"_s, profile, u"--seed-demo"_s, u"--pin"_s, pin}), 0);
    open_window();
    QCOMPARE(ui::session().device_strings, QStringList{u"/dev/hidraw0"_s});
    QCOMPARE(windows::main_window().device_combobox->itemText(0), u"Device [1] : Keymoss Virtual Key"_s);
    recorder.answers << pin;
    fixture::choose_entry(0);
    QVERIFY2(table_lines().contains(u"transports: usb"_s), qPrintable(table_lines().join(u'\n')));
    QVERIFY(windows::main_window().passkeys_button->isEnabled());
    QWidget* window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);
    QCOMPARE(passkey_rows(window).size(), 5);
    QVERIFY(passkey_rows(window).contains(QStringList{u"github.com"_s, u"monalisa"_s}));
    for (const dialogs::Shown& box : recorder.shown)
        QVERIFY2(!box.text.contains(pin), "the PIN appeared in a box");
}

void TstKernelKeyWindow::window_lists_two_keys()
{
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--profile"_s, u"2.1"_s}, {u"--serial"_s, u"KM0001"_s}), 0);
    QCOMPARE(keys.add({u"--profile"_s, u"2.1-final"_s}), 1);
    open_window();
    QCOMPARE(ui::session().device_strings, (QStringList{u"/dev/hidraw0"_s, u"/dev/hidraw1"_s}));
}

// Key A is pulled out during the guided reset and its twin B, same model, plugged in: Linux gives it
// A's node, the lowest free one. The tool names B and erases nothing unless asked again.
void TstKernelKeyWindow::reset_asks_again_for_a_twin_at_the_chosen_node()
{
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--seed-demo"_s, u"--pin"_s, pin}, {u"--serial"_s, u"A1"_s}), 0);
    QCOMPARE(keys.add({u"--profile"_s, u"2.1"_s}), 1); // another key, attached all along
    int twin = -1;
    const QList<vkey_fixture::Step> steps{{"keep it: ", "reset", {}},
                                          {"Unplug the key now.", {}, [&] { keys.unplug(0); }},
                                          {"Plug the key in again.",
                                           {},
                                           [&] {
        twin = keys.add({u"--seed-demo"_s, u"--pin"_s, pin}, {u"--serial"_s, u"B2"_s});
                                           }},
                                          {"anything else to keep it: ", "no", {}}};
    const vkey_fixture::ToolRun result = vkey_fixture::converse({u"-R"_s, u"/dev/hidraw0"_s}, steps);
    QCOMPARE(twin, 0);
    QCOMPARE(result.status, 1);
    vkey_fixture::expect_texts(
        result.out,
        {"The key that came back may not be the one you chose: its serial number (A1 was chosen) "
         "differ.",
         "Back is /dev/hidraw0 (Keymoss Virtual Key, serial B2).", "nothing erased"},
        {"The key is reset"});
    const vkey_fixture::ToolRun passkeys = vkey_fixture::run_tool({u"-L"_s, u"-r"_s, u"-w"_s, pin, u"/dev/hidraw0"_s});
    QVERIFY2(passkeys.out.contains("github.com"), passkeys.out + passkeys.err);
}

// The window watches /dev: the chosen key pulled out is said to be removed in the main window and
// in its Passkeys window, which refuses to delete; a key plugged in is listed, nothing chosen.
void TstKernelKeyWindow::window_follows_keys_pulled_out_and_plugged_in()
{
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--seed-demo"_s, u"--pin"_s, pin}, {u"--serial"_s, u"A1"_s}), 0);
    QCOMPARE(keys.add({}, {u"--serial"_s, u"B2"_s}), 1);
    open_window();
    windows::watch_keys(root);
    const QString a = u"Device [1] : Keymoss Virtual Key, serial A1"_s;
    QCOMPARE(windows::main_window().device_combobox->itemText(0), a);
    QCOMPARE(windows::main_window().device_combobox->itemText(1), u"Device [2] : Keymoss Virtual Key, serial B2"_s);
    recorder.answers << pin;
    fixture::choose_entry(0);
    QWidget* window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);

    QVERIFY(keys.unplug(0));
    auto* line = root->findChild<QLabel*>(u"key_status"_s);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), a + u" was removed."_s, 10000);
    QCOMPARE(ui::session().device_strings, QStringList{u"/dev/hidraw1"_s});
    QVERIFY(table_lines().isEmpty());
    QVERIFY(!windows::main_window().passkeys_button->isEnabled());
    QVERIFY(!ui::session().pin.PIN.held());
    QCOMPARE(window->findChild<QLabel*>(u"key_label"_s)->text(), a + u" was removed."_s);
    recorder.shown.clear();
    window->findChild<QTreeWidget*>()->topLevelItem(0)->setSelected(true);
    click(button_in(window, u"delete passkey"_s));
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().text, a + u" was removed."_s);

    // Plugged in again, at the lowest free node: listed, nothing chosen, nothing asked.
    recorder.shown.clear();
    QCOMPARE(keys.add({}, {u"--serial"_s, u"C3"_s}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ui::session().device_strings, (QStringList{u"/dev/hidraw0"_s, u"/dev/hidraw1"_s}), 10000);
    QCOMPARE(windows::main_window().device_combobox->currentText(), QString());
    QVERIFY(recorder.shown.isEmpty());
    // The old window's key does not come back with its node.
    click(button_in(window, u"delete passkey"_s));
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().text, a + u" was removed."_s);
}

int main(int argc, char** argv)
{
    kernel_key::run_in_session(argc, argv);
    QApplication application(argc, argv);
    TstKernelKeyWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kernel_key_window.moc"
