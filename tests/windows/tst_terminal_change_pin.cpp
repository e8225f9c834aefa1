// "Change PIN" from the main window, and a hand-off that cannot start, with the fake osascript.
#include "fake_terminal.h"
#include "support.h"

#include "terminal/emulator.h"
#include "terminal/handoff.h"
#include "terminal/script.h"
#include "ui/session.h"
#include "windows/main_window.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using Words = QStringList;

namespace {

const QString device_two = QStringLiteral("ioreg://x'\"$(touch_me);`id`");

} // namespace

class TerminalChangePinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fixture::use_fake_osascript();
        // The keep-open form ends by exec'ing $SHELL in the window; here that ends at once.
        qputenv("SHELL", "/bin/true");
    }

    void change_pin_ignores_a_text_without_a_valid_device_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("boxes");
        const QStringList invalid{"Error", "Invalid device selection"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("no number") << "Device one" << QStringList{};
        QTest::newRow("placeholder") << "No devices found." << QStringList{};
        QTest::newRow("number past the list") << "Device [3] : gone" << invalid;
        QTest::newRow("number zero") << "Device [0] : none" << invalid;
        QTest::newRow("huge number") << "Device [99999999999999999999] : x" << invalid;
    }
    void change_pin_ignores_a_text_without_a_valid_device()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, boxes);
        fixture::MainWindowTest window({});
        window.start();
        window.open("ioreg://1001: (Key One)\nioreg://1002: (Key Two)\n");
        const fixture::FakeOsascript& osascript = *window.osascript;
        windows::MainWindow& s = windows::main_window();
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(text);
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        // A valid press afterwards: its hand-off must be the only one.
        s.device_combobox->setEditText(QStringLiteral("Device [1] : Key One"));
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        QVERIFY(osascript.wait_for_calls(1));
        QCOMPARE(osascript.calls(), (QList<QStringList>{{"-e", terminal::activate_script({ui::session().FIDO2_TOKEN_CMD,
                                                                                          "-C", "ioreg://1001"})}}));
        QStringList shown;
        for (const dialogs::Shown& box : window.recorder.shown)
            shown << box.title << box.text;
        QCOMPARE(shown, boxes);
    }

    void change_pin_hands_dash_c_to_terminal_without_the_pin()
    {
        fixture::MainWindowTest window({QStringLiteral("4711")});
        window.start(fixture::Osascript::runs_shell_text);
        window.open("ioreg://1001: (Key One)\n" + device_two.toUtf8() + ": (Key Two)\n");
        const fixture::FakeTool& fake = *window.fake;
        const fixture::FakeOsascript& osascript = *window.osascript;
        windows::MainWindow& s = windows::main_window();
        ui::session().pin.PIN.hold(QStringLiteral("4711"));
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(QStringLiteral("Device [2] : Key Two"));
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        QVERIFY(osascript.wait_for_calls(1));
        QVERIFY(QTest::qWaitFor([&] { return !fake.calls().isEmpty(); }, 10000));
        QCOMPARE(fake.calls(), (QList<QStringList>{{"-C", device_two}}));
        QVERIFY(!osascript.calls().at(0).at(1).contains(QStringLiteral("4711")));
        QVERIFY(window.recorder.shown.isEmpty());
    }

    void osascript_that_cannot_start_shows_an_error_box()
    {
        fixture::MainWindowTest window({});
        window.start();
        window.open("ioreg://1001: (Key One)\n");
        const fixture::FakeOsascript& osascript = *window.osascript;
        const dialogs::Recorder& recorder = window.recorder;
        windows::MainWindow& s = windows::main_window();
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(QStringLiteral("Device [1] : Key One"));
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toLocal8Bit());
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        qputenv("PATH", path);
        QCOMPARE(recorder.shown.size(), 1);
        QCOMPARE(recorder.shown.at(0).kind, dialogs::Kind::Error);
        QCOMPARE(recorder.shown.at(0).title, QStringLiteral("Error"));
        const QString prefix = QStringLiteral("The terminal hand-off could not be started: ");
        QVERIFY2(recorder.shown.at(0).text.startsWith(prefix), qPrintable(recorder.shown.at(0).text));
        QVERIFY(recorder.shown.at(0).text.size() > prefix.size());
        // The program goes on: the next press reaches osascript.
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        QVERIFY(osascript.wait_for_calls(1));
        QCOMPARE(recorder.shown.size(), 1);
    }
};

QTEST_MAIN(TerminalChangePinTest)
#include "tst_terminal_change_pin.moc"
