// Hand-offs through the real xterm on an X display (Xvfb in CI), with no osascript anywhere: the
// installer script executed by xterm's shell as an unprivileged user, a PIN set on a virtual key by
// typing into the xterm window, and a key reset there, unplugged and plugged in meanwhile. xterm logs what its window shows; xdotool types.
// Needs DISPLAY, xterm and xdotool; with KEYMOSS_REAL_TERMINAL set (as CI does) a missing part
// fails the test instead of skipping it.
#include "installer/installer_script.h"
#include "support.h"
#include "terminal/emulator.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "virtual_key.h"
#include "windows/keymoss_cli.h"

#include <QAction>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Words no output holds by chance.
const QString pin = u"xt-Secret-2468"_s;

#define REQUIRE(condition, why)                                     \
    do {                                                            \
        if (!(condition)) {                                         \
            if (qEnvironmentVariableIsSet("KEYMOSS_REAL_TERMINAL")) \
                QFAIL(why);                                         \
            QSKIP(why);                                             \
        }                                                           \
    } while (false)

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The X window titled exactly title, or empty.
QString window_titled(const QString& title)
{
    return run(u"xdotool"_s, {u"search"_s, u"--name"_s, u'^' + QRegularExpression::escape(title) + u'$'})
        .section(u'\n', 0, 0);
}

// Types text and Enter into the window as a person at the keyboard would. The text goes to
// xdotool on its standard input, never on its command line.
void type_line(const QString& window, const QString& text)
{
    run(u"xdotool"_s, {u"windowfocus"_s, window});
    if (!text.isEmpty())
        run(u"xdotool"_s, {u"type"_s, u"--file"_s, u"-"_s}, text.toUtf8());
    run(u"xdotool"_s, {u"key"_s, u"Return"_s});
}

// Waits for the window; on failure says which windows and terminal processes there are.
QString wait_for_window(const QString& title)
{
    QString window;
    if (QTest::qWaitFor([&] { return !(window = window_titled(title)).isEmpty(); }, 15000))
        return window;
    qWarning().noquote() << "no window titled" << title << "among:"
                         << run(u"sh"_s, {u"-c"_s, u"for w in $(xdotool search --name .); do xdotool getwindowname "
                                                   "$w; done"_s});
    return {};
}

QPushButton* button(const QString& name)
{
    return ui::root()->findChild<QPushButton*>(name);
}

} // namespace

class TstRealTerminal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installer_runs_in_xterm_as_an_unprivileged_user_data() { emulators(); }
    void installer_runs_in_xterm_as_an_unprivileged_user();
    void set_pin_typed_into_xterm_data() { emulators(); }
    void set_pin_typed_into_xterm();
    void reset_confirmed_in_xterm();

private:
    QTemporaryDir scratch;
    fixture::MainWindowTest harness{{pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    QWidget*& root = harness.root;
    QByteArray saved_path = qgetenv("PATH");

    // Debian's x-terminal-emulator (a wrapper that starts xterm), found first, and xterm alone.
    static void emulators()
    {
        QTest::addColumn<QString>("emulator");
        QTest::newRow("x-terminal-emulator") << u"x-terminal-emulator"_s;
        QTest::newRow("xterm") << u"xterm"_s;
    }
    // The search path on which emulator is the first terminal emulator found: a directory of links
    // to every program on the path but the emulators that come before it.
    QByteArray path_with_only(const QString& emulator);

    QString log() const { return read_text(scratch.filePath(u"xterm.log"_s)); }
    bool log_shows(const QString& text, int ms = 15000) const
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, ms);
    }
    // The application stays usable while the window is open: a captured run and a box.
    void use_the_application_meanwhile(const QString& title, const QStringList& listed);
};

void TstRealTerminal::initTestCase()
{
    REQUIRE(qEnvironmentVariableIsSet("DISPLAY"), "no X display (run under xvfb-run)");
    REQUIRE(!QStandardPaths::findExecutable(u"xterm"_s).isEmpty(), "xterm is not installed");
    REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool is not installed");
    REQUIRE(QStandardPaths::findExecutable(u"osascript"_s).isEmpty(), "osascript is on the search path");
    // The first window must not race the X server's start: wait until a client can connect.
    QVERIFY2(QTest::qWaitFor([] { return QProcess::execute(u"xdotool"_s, {u"getmouselocation"_s}) == 0; }, 20000),
             "the X display accepts no client");
    // xterm writes everything its window shows to a log; resources from XENVIRONMENT, whatever the
    // class a wrapper such as lxterm or uxterm gives it.
    QFile resources(scratch.filePath(u"xterm.resources"_s));
    QVERIFY(resources.open(QIODevice::WriteOnly));
    resources.write("*logging: true\n*logFile: " + QFile::encodeName(scratch.filePath(u"xterm.log"_s)) + "\n");
    resources.close();
    qputenv("XENVIRONMENT", QFile::encodeName(resources.fileName()));
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
}

void TstRealTerminal::init()
{
    // No osascript: the hand-offs go to the real terminal emulator.
    harness.start(fixture::Osascript::none);
    QFile::remove(scratch.filePath(u"xterm.log"_s));
}

void TstRealTerminal::cleanup()
{
    harness.close();
    qputenv("PATH", saved_path);
    qunsetenv("KEYMOSS_VIRTUAL_KEYS");
    QVERIFY2(!log().contains(pin), "the PIN appeared in the window");
    harness.finish();
}

QByteArray TstRealTerminal::path_with_only(const QString& emulator)
{
    const QString bin = scratch.filePath(u"bin-"_s + emulator);
    if (!QDir(bin).exists()) {
        QDir().mkpath(bin);
        // The emulators found before it; those after it may stay (a wrapper may start one).
        const QStringList& order = terminal::terminal_emulators();
        const QStringList others = order.mid(0, order.indexOf(emulator));
        for (const QString& dir : QString::fromLocal8Bit(saved_path).split(u':', Qt::SkipEmptyParts))
            for (const QFileInfo& program : QDir(dir).entryInfoList(QDir::Files | QDir::System))
                if (!others.contains(program.fileName()))
                    QFile::link(program.absoluteFilePath(), bin + u'/' + program.fileName());
    }
    return QFile::encodeName(bin);
}

void TstRealTerminal::use_the_application_meanwhile(const QString& title, const QStringList& listed)
{
    const qsizetype boxes = recorder.shown.size();
    QTest::mouseClick(button(u"refresh_button"_s), Qt::LeftButton);
    QCOMPARE(ui::session().device_strings, listed);
    QTest::mouseClick(button(u"about_button"_s), Qt::LeftButton);
    QCOMPARE(recorder.shown.size(), boxes + 1);
    QCOMPARE(recorder.shown.last().title, u"About"_s);
    QVERIFY(!window_titled(title).isEmpty());
}

// The Debian package's situation: the front end is root's and executable, the user is not root.
// The tree (KEYMOSS_TREE) is laid out by root: usr/lib/keymoss/keymoss-mac.sh root's with mode
// 0755, usr/local/bin the user's, so that the fake sudo, which runs the command as the user, can
// stand in for the one step that needs root.
void TstRealTerminal::installer_runs_in_xterm_as_an_unprivileged_user()
{
    REQUIRE(geteuid() != 0, "run as an unprivileged user");
    const QString tree = qEnvironmentVariable("KEYMOSS_TREE");
    REQUIRE(!tree.isEmpty(), "KEYMOSS_TREE names no tree laid out by root");
    const QString app = tree + u"/usr/lib/keymoss"_s;
    const QString cli = app + u"/keymoss-mac.sh"_s;
    const QString bin = tree + u"/usr/local/bin"_s;
    const QString target = bin + u"/keymoss"_s;
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(cli).constData(), &before), 0);
    QCOMPARE(before.st_uid, uid_t(0));
    QCOMPARE(before.st_mode & 07777, mode_t(0755));
    QFile::remove(target);

    const QString sudo_log = scratch.filePath(u"sudo.log"_s);
    QFile::remove(sudo_log);
    qputenv("FAKE_SUDO_LOG", QFile::encodeName(sudo_log));
    QFETCH(QString, emulator);
    qputenv("PATH", KEYMOSS_FIXTURES_DIR "/installer:" + path_with_only(emulator));
    REQUIRE(terminal::find_emulator().name == emulator, "the emulator is not installed");
    harness.open("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");

    windows::run_installer_script(
        installer::installer_script({app, u"keymoss-mac.sh"_s, installer::System::debian}, bin, target));
    QCOMPARE(recorder.shown.size(), 0);
    const QString window = wait_for_window(u"keymoss: install the keymoss command"_s);
    QVERIFY(!window.isEmpty());
    QVERIFY2(log_shows(u"Press Enter to close this window..."_s), qPrintable(log()));
    use_the_application_meanwhile(u"keymoss: install the keymoss command"_s, {u"/dev/hidraw1"_s});

    type_line(window, {});
    QVERIFY(QTest::qWaitFor([&] { return window_titled(u"keymoss: install the keymoss command"_s).isEmpty(); }, 15000));
    const QString shown = log();
    QVERIFY2(shown.contains(u"\u2705 CLI installed successfully!"_s), qPrintable(shown));
    QVERIFY2(!shown.contains(u"setting permissions"_s), qPrintable(shown));
    QVERIFY2(!shown.contains(u"not permitted"_s) && !shown.contains(u"busy"_s), qPrintable(shown));
    QCOMPARE(QFileInfo(target).symLinkTarget(), cli);
    QCOMPARE(read_text(sudo_log), u"ln -sfn %1 %2\n"_s.arg(cli, target));
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(cli).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QFile::remove(target);
}

// A key without a PIN: the window hands -S to xterm, where the tool asks for the new PIN twice.
void TstRealTerminal::set_pin_typed_into_xterm()
{
    QFETCH(QString, emulator);
    qputenv("PATH", path_with_only(emulator));
    REQUIRE(terminal::find_emulator().name == emulator, "the emulator is not installed");
    vkey_fixture::VirtualKey key;
    QVERIFY(key.port > 0);
    qputenv("KEYMOSS_VIRTUAL_KEYS", key.device().toLatin1());
    harness.open_with_tool(QStringLiteral(KEYMOSS_KORVEX));
    QTest::mouseClick(button(u"refresh_button"_s), Qt::LeftButton);
    QCOMPARE(ui::session().device_strings, QStringList{key.device()});

    recorder.answers << u"0000"_s;
    fixture::choose_entry(0);
    QCOMPARE(recorder.shown.size(), 2); // the PIN prompt, then the box that announces the window
    const QString window = wait_for_window(u"keymoss: set PIN"_s);
    QVERIFY(!window.isEmpty());
    QVERIFY2(log_shows(u"New PIN: "_s), qPrintable(log()));
    use_the_application_meanwhile(u"keymoss: set PIN"_s, {key.device()});
    type_line(window, pin);
    QVERIFY2(log_shows(u"Repeat new PIN: "_s), qPrintable(log()));
    type_line(window, pin);
    QVERIFY2(log_shows(u"PIN set."_s), qPrintable(log()));
    QVERIFY2(log_shows(u"Press Enter to close this window..."_s), qPrintable(log()));
    type_line(window, {});
    QVERIFY(QTest::qWaitFor([&] { return window_titled(u"keymoss: set PIN"_s).isEmpty(); }, 15000));

    // With the new PIN the key shows its storage.
    recorder.answers << pin;
    fixture::choose_entry(0);
    QVERIFY(fixture::table_rows().contains(QStringList({u"existing rk(s)"_s, u"0"_s})));
}

// "Reset Key…" asks in the window, then xterm runs -R: the word is typed there, and the key is
// plugged out and in (stopped, then started on its port from its state) when the tool asks.
void TstRealTerminal::reset_confirmed_in_xterm()
{
    qputenv("PATH", path_with_only(u"xterm"_s));
    REQUIRE(terminal::find_emulator().name == u"xterm"_s, "xterm is not installed");
    const QString state = scratch.filePath(u"reset.state"_s);
    QFile::remove(state);
    auto key = std::make_unique<vkey_fixture::VirtualKey>(
        QStringList{u"--seed-demo"_s, u"--pin"_s, pin, u"--state"_s, state, u"--serial"_s, u"R1"_s});
    QVERIFY(key->port > 0);
    qputenv("KEYMOSS_VIRTUAL_KEYS", key->device().toLatin1());
    harness.open_with_tool(QStringLiteral(KEYMOSS_KORVEX));
    QTest::mouseClick(button(u"refresh_button"_s), Qt::LeftButton);
    recorder.answers << pin;
    fixture::choose_entry(0);
    QVERIFY(fixture::table_rows().contains(QStringList({u"existing rk(s)"_s, u"5"_s})));

    recorder.answers << u"Yes"_s;
    root->findChild<QAction*>(u"reset_action"_s)->trigger();
    QCOMPARE(recorder.shown.last().title, u"Reset Key"_s);
    QVERIFY(recorder.shown.last().text.contains(u"Device [1] : Keymoss Virtual Key, serial R1"_s));
    QVERIFY(!ui::session().pin.PIN.held());
    const QString window = wait_for_window(u"keymoss: reset key"_s);
    QVERIFY(!window.isEmpty());
    QVERIFY2(log_shows(u"or anything else to keep it: "_s), qPrintable(log()));
    type_line(window, u"reset"_s);
    QVERIFY2(log_shows(u"Unplug the key now."_s), qPrintable(log()));
    const int port = key->port;
    key->stop();
    QVERIFY2(log_shows(u"Plug the key in again."_s), qPrintable(log()));
    key = std::make_unique<vkey_fixture::VirtualKey>(
        QStringList{u"--port"_s, QString::number(port), u"--state"_s, state, u"--serial"_s, u"R1"_s});
    QVERIFY2(log_shows(u"The key is reset"_s), qPrintable(log()));
    QVERIFY2(log().contains(u"s of its reset window left."_s), qPrintable(log()));
    QVERIFY2(log_shows(u"Press Enter to close this window..."_s), qPrintable(log()));
    type_line(window, {});
    QVERIFY(QTest::qWaitFor([&] { return window_titled(u"keymoss: reset key"_s).isEmpty(); }, 15000));

    // Chosen again, the key has no PIN: the window offers to set one.
    recorder.answers << u"0000"_s;
    fixture::choose_entry(0);
    QVERIFY(recorder.shown.last().text.startsWith(u"No PIN set for this key."_s));
    QVERIFY(!wait_for_window(u"keymoss: set PIN"_s).isEmpty());
}

QTEST_MAIN(TstRealTerminal)
#include "tst_real_terminal.moc"
