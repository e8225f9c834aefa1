// The "keymoss CLI" button: a new script each time, handed to Terminal or a terminal emulator, and
// its failures.
#include "fake_terminal.h"
#include "support.h"

#include "installer/installer_script.h"
#include "terminal/script.h"
#include "windows/keymoss_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using fixture::mode_bits;
using fixture::read_text;
using fixture::write_file;

class InstallerButtonTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture::use_fake_osascript(); }

    void keymoss_cli_button_writes_and_hands_off_a_new_script_each_time()
    {
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        fixture::MainWindowTest window({});
        window.start();
        auto* button = window.open({})->findChild<QPushButton*>(QStringLiteral("cli_button"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        window.close();
        qunsetenv("TMPDIR");

        const QStringList names = QDir(tmp.path()).entryList(QDir::Files);
        QCOMPARE(names.size(), 2);
        QList<QStringList> expected;
        for (const QString& name : names) {
            QVERIFY2(name.startsWith(QStringLiteral("keymoss-installer-")) && name.endsWith(QStringLiteral(".sh")),
                     qPrintable(name));
            const QString path = tmp.filePath(name);
            QCOMPARE(mode_bits(path), 0755);
            QCOMPARE(read_text(path), installer::installer_script());
            expected << QStringList{"-e", terminal::activate_script({path})};
        }
        QList<QStringList> calls = window.osascript->calls(); // waited for: both are in already
        std::sort(calls.begin(), calls.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(calls, expected);
        QVERIFY(window.recorder.shown.isEmpty());
    }

    // Without osascript the script runs in a terminal emulator, titled; the window also waits for
    // Enter when the script stops early, so that its message can be read.
    void keymoss_cli_button_without_osascript_starts_an_emulator()
    {
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        fixture::MainWindowTest window({});
        window.start(fixture::Osascript::none);
        QWidget* root = window.open({});
        QList<QStringList> calls;
        {
            fixture::FakeTerminals terminals({"konsole", "xterm"});
            QTest::mouseClick(root->findChild<QPushButton*>(QStringLiteral("cli_button")), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return !terminals.calls().isEmpty(); }, 10000));
            calls = terminals.calls();
        }
        window.close();
        qunsetenv("TMPDIR");

        const QStringList names = QDir(tmp.path()).entryList(QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString path = tmp.filePath(names.first());
        QCOMPARE(read_text(path), installer::installer_script());
        const QString text = terminal::quote_word(path)
                             + QStringLiteral(" || { printf '\\nPress Enter to close this window...'; read -r _; }");
        QCOMPARE(calls, (QList<QStringList>{{"konsole", "-p", "tabtitle=keymoss: install the keymoss command", "-e",
                                             "sh", "-c", text}}));
        QVERIFY(window.recorder.shown.isEmpty());
    }

    // The script is a complete, closed file when the terminal's shell executes its path: through
    // osascript that happens while the handler still waits, as it does in Terminal.
    void script_is_closed_before_the_shell_executes_it_data()
    {
        QTest::addColumn<QString>("through");
        QTest::newRow("osascript, waited for") << "osascript";
        QTest::newRow("xterm") << "xterm";
    }
    void script_is_closed_before_the_shell_executes_it()
    {
        QFETCH(QString, through);
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        const QString mark = tmp.filePath(QStringLiteral("ran"));
        dialogs::Recorder recorder;
        dialogs::set_recorder(&recorder);
        const fixture::PlayedWindow window(through);
        windows::run_installer_script(
            QStringLiteral("#!/bin/sh\necho complete > %1\n").arg(terminal::quote_word(mark)));
        QVERIFY(QTest::qWaitFor([&] { return !window.done().isEmpty(); }, 10000));
        dialogs::set_recorder(nullptr);
        qunsetenv("TMPDIR");
        QCOMPARE(window.done(), QStringLiteral("0\n")); // 126 with "Text file busy"
        QCOMPARE(read_text(mark), QStringLiteral("complete\n"));
        QVERIFY(recorder.shown.isEmpty());
    }

    void keymoss_cli_button_failures_data()
    {
        QTest::addColumn<QString>("tmpdir");
        QTest::addColumn<bool>("osascript_on_path");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("scripts_left");
        QTest::newRow("temporary directory missing")
            << "missing" << true << "^Could not create the installer script: the temporary directory does not exist$"
            << 0;
        QTest::newRow("temporary path is a file")
            << "file" << true << "^Could not create the installer script in .+/file: .+$" << 0;
        QTest::newRow("osascript missing") << "" << false << "^The terminal hand-off could not be started: .+$" << 1;
    }
    void keymoss_cli_button_failures()
    {
        QFETCH(QString, tmpdir);
        QFETCH(bool, osascript_on_path);
        QFETCH(QString, pattern);
        QFETCH(int, scripts_left);
        QTemporaryDir tmp;
        QVERIFY(write_file(tmp.filePath(QStringLiteral("file")), "x"));
        qputenv("TMPDIR", tmp.filePath(tmpdir).toLocal8Bit());
        fixture::MainWindowTest window({});
        window.start();
        QWidget* root = window.open({});
        const QByteArray path = qgetenv("PATH");
        if (!osascript_on_path)
            qputenv("PATH", tmp.path().toLocal8Bit());
        QTest::mouseClick(root->findChild<QPushButton*>(QStringLiteral("cli_button")), Qt::LeftButton);
        qputenv("PATH", path);
        qunsetenv("TMPDIR");
        window.close();
        const dialogs::Recorder& recorder = window.recorder;

        QCOMPARE(recorder.shown.size(), 1);
        QCOMPARE(recorder.shown.at(0).kind, dialogs::Kind::Error);
        QCOMPARE(recorder.shown.at(0).title, QStringLiteral("Error"));
        QVERIFY2(QRegularExpression(pattern).match(recorder.shown.at(0).text).hasMatch(),
                 qPrintable(recorder.shown.at(0).text));
        const QStringList scripts = QDir(tmp.path()).entryList({QStringLiteral("*.sh")}, QDir::Files);
        QCOMPARE(scripts.size(), scripts_left);
        // Never in the working directory instead.
        QVERIFY(QDir::current().entryList({QStringLiteral("keymoss-installer-*")}).isEmpty());
    }
};

QTEST_MAIN(InstallerButtonTest)
#include "tst_installer_button.moc"
