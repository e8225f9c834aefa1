// Terminal emulators where osascript is missing: each one's conventions, the first one found, and
// the keep-open and paused shell texts run for real.
#include "fake_terminal.h"
#include "core_support.h"

#include "terminal/emulator.h"
#include "terminal/handoff.h"
#include "terminal/script.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using Words = QStringList;

using fixture::own_children;
using fixture::read_text;
using fixture::StdoutToFile;

namespace {

const QString device_one = QStringLiteral("ioreg://1001");
} // namespace

class TerminalEmulatorsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fixture::use_fake_osascript();
        // The keep-open form ends by exec'ing $SHELL in the window; here that ends at once.
        qputenv("SHELL", "/bin/true");
    }

    // Each emulator's own title option, then its option that runs a command.
    void emulator_conventions_data()
    {
        QTest::addColumn<QString>("emulator");
        QTest::addColumn<Words>("arguments");
        const QString text = QStringLiteral("'/t' '-C' 'it'\\''s'");
        const Words command{"sh", "-c", text};
        const QString title = QStringLiteral("keymoss: change PIN");
        QTest::newRow("x-terminal-emulator") << "x-terminal-emulator" << Words{"-T", title, "-e"} + command;
        QTest::newRow("gnome-terminal") << "gnome-terminal" << Words{"--title", title, "--"} + command;
        QTest::newRow("konsole") << "konsole" << Words{"-p", "tabtitle=" + title, "-e"} + command;
        QTest::newRow("xfce4-terminal") << "xfce4-terminal" << Words{"-T", title, "-x"} + command;
        QTest::newRow("xterm") << "xterm" << Words{"-T", title, "-e"} + command;
        QTest::newRow("unknown name") << "st" << Words{"-T", title, "-e"} + command;
    }
    void emulator_conventions()
    {
        QFETCH(QString, emulator);
        QFETCH(Words, arguments);
        QCOMPARE(terminal::emulator_arguments(emulator, QStringLiteral("keymoss: change PIN"),
                                              QStringLiteral("'/t' '-C' 'it'\\''s'")),
                 arguments);
    }

    // Each emulator, found alone on the search path, runs the form's text with its own convention.
    void each_emulator_runs_the_hand_off_data()
    {
        QTest::addColumn<QString>("emulator");
        QTest::addColumn<QString>("form");
        for (const QString& emulator : terminal::terminal_emulators())
            for (const char* form : {"activate", "waited", "keep-open"})
                QTest::addRow("%s, %s", qPrintable(emulator), form) << emulator << QString::fromLatin1(form);
    }
    void each_emulator_runs_the_hand_off()
    {
        QFETCH(QString, emulator);
        QFETCH(QString, form);
        QTemporaryDir scratch;
        fixture::FakeTool fake;
        fixture::FakeTerminals terminals({emulator}, /*run_shell_text*/ true);
        const Words command{fixture::fake_tool_path(), "-D", "-i", "c'd", device_one};
        const bool wait = form == QLatin1String("waited");
        const QString text = form == QLatin1String("keep-open")
                                 ? terminal::keep_open_shell_text(command, false, /*shell_fallback*/ true)
                                 : terminal::paused_shell_text(command, terminal::Pause::always);
        const QString out = scratch.filePath(QStringLiteral("window.txt"));
        terminal::Handoff handoff;
        {
            StdoutToFile capture(out);
            handoff = form == QLatin1String("keep-open")
                          ? terminal::hand_off_keep_open(command, "keymoss: delete passkey", false)
                          : terminal::hand_off_activate(command, "keymoss: delete passkey", wait);
            QVERIFY(QTest::qWaitFor([&] { return !terminals.done().isEmpty(); }, 10000));
        }
        QVERIFY2(handoff.started, qPrintable(handoff.error));
        const Words arguments = terminal::emulator_arguments(emulator, "keymoss: delete passkey", text);
        QCOMPARE(terminals.calls(), (QList<QStringList>{Words{emulator} + arguments}));
        QCOMPARE(fake.calls(), (QList<QStringList>{command.mid(1)}));
        const QString printed = form == QLatin1String("keep-open")
                                    ? QStringLiteral("Done\n")
                                    : QStringLiteral("\nPress Enter to close this window...");
        QCOMPARE(read_text(out), printed);
        QVERIFY(QTest::qWaitFor([] { return own_children().isEmpty(); }, 10000));
    }

    // The first of the emulators in their order wins, whatever else is there; osascript wins over all.
    void first_emulator_found_is_used_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("used");
        QTest::newRow("all") << QStringList{"xterm", "xfce4-terminal", "konsole", "gnome-terminal",
                                            "x-terminal-emulator"}
                             << "x-terminal-emulator";
        QTest::newRow("gnome-terminal before xterm") << QStringList{"xterm", "gnome-terminal"} << "gnome-terminal";
        QTest::newRow("konsole before xfce4-terminal") << QStringList{"xfce4-terminal", "konsole"} << "konsole";
        QTest::newRow("xfce4-terminal before xterm") << QStringList{"xterm", "xfce4-terminal"} << "xfce4-terminal";
        QTest::newRow("osascript first") << QStringList{"xterm", "osascript"} << "osascript";
    }
    void first_emulator_found_is_used()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, used);
        fixture::FakeOsascript osascript;
        QStringList emulators = present;
        emulators.removeAll(QStringLiteral("osascript"));
        fixture::FakeTerminals terminals(emulators);
        if (present.contains(QStringLiteral("osascript")))
            QVERIFY(QFile::link(fixture::fakebin_dir() + QStringLiteral("/osascript"),
                                terminals.dir.filePath(QStringLiteral("bin/osascript"))));
        QVERIFY(terminal::hand_off_activate({"/t", "-C", "d"}, "keymoss: change PIN", /*wait*/ true).started);
        QVERIFY(terminal::hand_off_keep_open({"/t", "-S", "-e", "d"}, "keymoss: enrol fingerprint", true).started);
        QVERIFY(QTest::qWaitFor([&] { return osascript.calls().size() + terminals.calls().size() == 2; }, 10000));
        QStringList names;
        for (const QStringList& call : terminals.calls())
            names << call.first();
        if (!osascript.calls().isEmpty())
            names << QStringList(osascript.calls().size(), QStringLiteral("osascript"));
        QCOMPARE(names, (QStringList{used, used}));
    }

    // Where SHELL is unset, the keep-open window still ends in a shell (sh), not in a failing exec.
    void keep_open_window_without_shell_falls_back_to_sh()
    {
        const QByteArray shell = qgetenv("SHELL");
        qunsetenv("SHELL");
        fixture::FakeTool fake;
        fixture::FakeTerminals terminals({"xterm"}, /*run_shell_text*/ true);
        terminal::Handoff handoff;
        bool ended = false;
        {
            StdoutToFile capture(terminals.dir.filePath(QStringLiteral("window.txt")));
            handoff = terminal::hand_off_keep_open({fixture::fake_tool_path(), "-L", "-e", "d"}, "keymoss: t", false);
            ended = QTest::qWaitFor([&] { return !terminals.done().isEmpty(); }, 10000);
        }
        qputenv("SHELL", shell);
        QVERIFY(handoff.started);
        QVERIFY(ended);
        QCOMPARE(terminals.done(), QStringLiteral("0\n"));
    }

    // The window's closing prompt, always or only after a failing command.
    void paused_shell_text_data()
    {
        QTest::addColumn<int>("pause");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("prompted");
        QTest::newRow("always, success") << int(terminal::Pause::always) << 0 << true;
        QTest::newRow("always, failure") << int(terminal::Pause::always) << 3 << true;
        QTest::newRow("on failure, success") << int(terminal::Pause::on_failure) << 0 << false;
        QTest::newRow("on failure, failure") << int(terminal::Pause::on_failure) << 3 << true;
    }
    void paused_shell_text()
    {
        QFETCH(int, pause);
        QFETCH(int, status);
        QFETCH(bool, prompted);
        const Words command{"/bin/sh", "-c", QStringLiteral("echo 'it''s'; exit %1").arg(status)};
        const QString text = terminal::paused_shell_text(command, terminal::Pause(pause));
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), text});
        sh.closeWriteChannel();
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()),
                 prompted ? QStringLiteral("its\n\nPress Enter to close this window...") : QStringLiteral("its\n"));
    }
};

QTEST_MAIN(TerminalEmulatorsTest)
#include "tst_terminal_emulators.moc"
