// Terminal emulator windows where there is no osascript: each titled with its operation, and never
// waited for, so that the program stays usable while one is open; the box when none is found.
#include "fake_terminal.h"
#include "support.h"

#include "terminal/emulator.h"
#include "terminal/handoff.h"
#include "ui/handler_wait.h"
#include "windows/fingerprints_window.h"
#include "windows/main_window.h"
#include "windows/passkey_discovery.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QPushButton* button_in(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QWidget* window_named(const QString& object_name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == object_name)
            return w;
    return nullptr;
}

void click(QWidget* button)
{
    QVERIFY(button);
    button->setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Each operation as the user starts it, from the main window with one key chosen.
enum class Operation { set_pin, change_pin, delete_passkey, enrol, delete_fingerprint, rename, install };

void start(Operation operation, fixture::FakeTool& fake, dialogs::Recorder& recorder)
{
    windows::MainWindow& s = windows::main_window();
    switch (operation) {
    case Operation::set_pin:
        fake.answer(u"-I_-c"_s, {}, "FIDO_ERR_PIN_NOT_SET\n", 1);
        recorder.answers << u"0000"_s;
        fixture::choose_entry(0);
        return;
    case Operation::change_pin:
        click(s.change_pin_button);
        return;
    case Operation::delete_passkey: {
        fake.answer(u"-L_-r"_s, "00: 1234 = example.com\n");
        fake.answer(u"-L_-k_example.com"_s, "00: Y3JlZA== alice\n");
        windows::on_passkeys_button_click();
        QWidget* window = window_named(u"passkeys_window"_s);
        QVERIFY(window);
        window->findChild<QTreeWidget*>()->topLevelItem(0)->setSelected(true);
        click(button_in(window, u"delete passkey"_s));
        return;
    }
    case Operation::enrol:
    case Operation::delete_fingerprint:
    case Operation::rename: {
        fake.answer(u"-L_-e"_s, "00: 0a01: thumb\n");
        windows::fingerprints();
        QWidget* window = window_named(u"fingerprints_window"_s);
        QVERIFY(window);
        window->findChild<QListWidget*>()->item(0)->setSelected(true);
        recorder.answers << u"index"_s;
        const char* button = operation == Operation::enrol    ? "Add"
                             : operation == Operation::rename ? "Rename"
                                                              : "Delete";
        click(button_in(window, QString::fromLatin1(button)));
        return;
    }
    case Operation::install:
        click(ui::root()->findChild<QPushButton*>(u"cli_button"_s));
        return;
    }
}

} // namespace
Q_DECLARE_METATYPE(Operation)

class TerminalWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("SHELL", "/bin/true"); }

    // The emulator is asked, with its own option, for a window named after what runs in it.
    void every_window_is_titled_with_its_operation_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("option"); // the tool option that tells the operation apart
        QTest::newRow("set PIN") << Operation::set_pin << "keymoss: set PIN"
                                 << "'-S' '/dev/hidraw1'";
        QTest::newRow("change PIN") << Operation::change_pin << "keymoss: change PIN"
                                    << "'-C'";
        QTest::newRow("delete passkey") << Operation::delete_passkey << "keymoss: delete passkey"
                                        << "'-D' '-i'";
        QTest::newRow("enrol fingerprint") << Operation::enrol << "keymoss: enrol fingerprint"
                                           << "Launching";
        QTest::newRow("delete fingerprint") << Operation::delete_fingerprint << "keymoss: delete fingerprint"
                                            << "'-D' '-e'";
        QTest::newRow("rename fingerprint") << Operation::rename << "keymoss: rename fingerprint"
                                            << "'-n' 'index'";
        QTest::newRow("install the command") << Operation::install << "keymoss: install the keymoss command"
                                             << "keymoss-installer-";
    }
    void every_window_is_titled_with_its_operation()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, title);
        QFETCH(QString, option);
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        fixture::MainWindowTest window({u"4711"_s});
        window.start(fixture::Osascript::none);
        window.open("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
        windows::main_window().device_combobox->setEditText(u"Device [1] : Yubico YubiKey"_s);
        fixture::hold_pin(u"4711"_s);
        QList<QStringList> calls;
        {
            fixture::FakeTerminals terminals({"xterm"});
            start(operation, *window.fake, window.recorder);
            QVERIFY(QTest::qWaitFor([&] { return !terminals.calls().isEmpty(); }, 10000));
            calls = terminals.calls();
        }
        window.close();
        qunsetenv("TMPDIR");
        QCOMPARE(calls.size(), 1);
        const QStringList call = calls.first();
        QCOMPARE(call.mid(0, 4), (QStringList{u"xterm"_s, u"-T"_s, title, u"-e"_s}));
        QVERIFY2(call.last().contains(option), qPrintable(call.last()));
        QVERIFY(!call.join(u' ').contains(u"4711"_s));
    }

    // A waited hand-off (the installer's) returns once the emulator runs, while its window is still
    // open, whatever the emulator; the window's command goes on to its end.
    void waited_hand_off_returns_while_the_window_is_open_data()
    {
        QTest::addColumn<QString>("emulator");
        for (const QString& emulator : terminal::terminal_emulators())
            QTest::newRow(qPrintable(emulator)) << emulator;
    }
    void waited_hand_off_returns_while_the_window_is_open()
    {
        QFETCH(QString, emulator);
        fixture::FakeTerminals terminals({emulator}, /*run_shell_text*/ true);
        // The window's command ends only when the test writes to this pipe.
        const QString fifo = terminals.dir.filePath(u"release"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QStringList command{u"/bin/sh"_s, u"-c"_s, u"read -r line < \"$1\"; exit 0"_s, u"sh"_s, fifo};
        const auto release = [&] {
            QFile pipe(fifo);
            if (pipe.open(QIODevice::WriteOnly))
                pipe.write("go\n");
        };
        // A hand-off that waited for the window would wait here for ever: released after 10 s.
        std::atomic<bool> returned{false};
        std::thread guard([&] {
            for (int i = 0; i < 100 && !returned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!returned)
                release();
        });
        const terminal::Handoff handoff = terminal::hand_off_activate(
            command, u"keymoss: install the keymoss command"_s, /*wait*/ true, terminal::Pause::on_failure);
        returned = true;
        guard.join();
        const QString done_on_return = terminals.done();
        release();
        QVERIFY2(handoff.started, qPrintable(handoff.error));
        QCOMPARE(done_on_return, QString());
        QVERIFY(QTest::qWaitFor([&] { return !terminals.done().isEmpty(); }, 10000));
        QCOMPARE(terminals.done(), u"0\n"_s);
    }

    void no_emulator_found_says_what_to_install()
    {
        fixture::MainWindowTest window({});
        window.start(fixture::Osascript::none);
        window.open("ioreg://1001: (Key One)\n");
        windows::MainWindow& s = windows::main_window();
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(QStringLiteral("Device [1] : Key One"));
        {
            fixture::FakeTerminals none({});
            QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
            const terminal::Handoff keep_open = terminal::hand_off_keep_open({"/t", "-S", "-e", "d"},
                                                                             "keymoss: enrol fingerprint", true);
            QVERIFY(!keep_open.started);
            QCOMPARE(keep_open.error, terminal::no_emulator_message());
        }
        window.close();
        const dialogs::Recorder& recorder = window.recorder;
        QCOMPARE(recorder.shown.size(), 1);
        QCOMPARE(recorder.shown.at(0).kind, dialogs::Kind::Error);
        QCOMPARE(recorder.shown.at(0).title, QStringLiteral("Error"));
        QCOMPARE(recorder.shown.at(0).text,
                 QStringLiteral("The terminal hand-off could not be started: No terminal emulator found: install "
                                "xterm, or another terminal (x-terminal-emulator, gnome-terminal, konsole, "
                                "xfce4-terminal)"));
    }
};

QTEST_MAIN(TerminalWindowsTest)
#include "tst_terminal_windows.moc"
