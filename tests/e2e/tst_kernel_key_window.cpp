// The window against keys as Linux shows USB security keys (tests/fixtures/kernel_key): the
// device list, a key's table and its passkeys through the tool, on both 2.1 profiles; two keys.
// The program runs itself in a keys' namespace, where every tool run the window makes is answered.
#include "kernel_key_fixture.h"
#include "tst_e2e.h"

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
        for (int node : {0, 1})
            keys.command({u"remove"_s, QString::number(node)});
    }
    void window_shows_the_key_and_its_passkeys_data();
    void window_shows_the_key_and_its_passkeys();
    void window_lists_two_keys();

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

int main(int argc, char** argv)
{
    kernel_key::run_in_session(argc, argv);
    QApplication application(argc, argv);
    TstKernelKeyWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kernel_key_window.moc"
