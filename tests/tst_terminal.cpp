// Terminal hand-off: quoting, the two script forms, osascript or terminal emulators through fakes,
// and "Change PIN".
#include "fake_terminal.h"
#include "support.h"

#include "terminal/emulator.h"
#include "terminal/handoff.h"
#include "terminal/script.h"
#include "ui/state.h"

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

// What sh makes of a shell text: each argument it passes on, in order.
Words words_seen_by_sh(const QString& text)
{
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\036' ") + text});
    sh.waitForFinished(-1);
    Words words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0x1e));
    words.removeLast();  // every word ends with the separator
    return words;
}

// Points this process's standard output at a file while it lives; detached hand-offs inherit it.
struct StdoutToFile {
    int saved;
    explicit StdoutToFile(const QString& path)
    {
        std::fflush(stdout);
        saved = dup(1);
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Processes whose parent is this one (zombies included).
QStringList own_children()
{
    QStringList children;
    const QString self = QString::number(getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString stat = read_text(QStringLiteral("/proc/%1/stat").arg(pid));
        const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 1 && fields.at(1) == self)
            children << pid;
    }
    return children;
}

const QString device_one = QStringLiteral("ioreg://1001");
const QString device_two = QStringLiteral("ioreg://x'\"$(touch_me);`id`");

} // namespace

class TerminalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fixture::use_fake_osascript();
        // The keep-open form ends by exec'ing $SHELL in the window; here that ends at once.
        qputenv("SHELL", "/bin/true");
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "plain" << "'plain'";
        QTest::newRow("empty") << "" << "''";
        QTest::newRow("single quote") << "it's" << "'it'\\''s'";
        QTest::newRow("only quotes") << "''" << "''\\'''\\'''";
        QTest::newRow("double quote") << "a\"b" << "'a\"b'";
        QTest::newRow("backslash") << "a\\b\\" << "'a\\b\\'";
        QTest::newRow("dollar") << "$HOME$(id)" << "'$HOME$(id)'";
        QTest::newRow("backquote") << "`id`" << "'`id`'";
        QTest::newRow("semicolon") << "a;b&&c|d" << "'a;b&&c|d'";
        QTest::newRow("spaces") << " a  b " << "' a  b '";
        QTest::newRow("line feed") << "a\nb" << "'a\nb'";
        QTest::newRow("glob and tilde") << "~/*" << "'~/*'";
    }
    void quoting()
    {
        QFETCH(QString, word);
        QFETCH(QString, quoted);
        QCOMPARE(terminal::quote_word(word), quoted);
        QCOMPARE(words_seen_by_sh(terminal::quote_word(word) + QStringLiteral(" end")), (Words{word, "end"}));
    }

    void shell_text_data()
    {
        QTest::addColumn<Words>("words");
        QTest::addColumn<QString>("text");
        QTest::newRow("tool path with spaces") << Words{"/Applications/key moss/fido2-korvex", "-C", "dev"}
                                               << "'/Applications/key moss/fido2-korvex' '-C' 'dev'";
        QTest::newRow("empty word kept") << Words{"a", "", "b"} << "'a' '' 'b'";
        QTest::newRow("everything") << Words{"x", "-n", "it's \"a\" $(b);`c` \\d\ne"}
                                    << "'x' '-n' 'it'\\''s \"a\" $(b);`c` \\d\ne'";
    }
    void shell_text()
    {
        QFETCH(Words, words);
        QFETCH(QString, text);
        QCOMPARE(terminal::shell_text(words), text);
        QCOMPARE(words_seen_by_sh(text), words);
    }

    void embedding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("embedded");
        QTest::newRow("nothing to escape") << "'a' 'b$c;`d`'" << "'a' 'b$c;`d`'";
        QTest::newRow("double quote") << "say \"hi\"" << "say \\\"hi\\\"";
        QTest::newRow("backslash") << "a\\b" << "a\\\\b";
        QTest::newRow("backslash before quote") << "\\\"" << "\\\\\\\"";
        QTest::newRow("line feed kept") << "a\nb" << "a\nb";
    }
    void embedding()
    {
        QFETCH(QString, text);
        QFETCH(QString, embedded);
        QCOMPARE(terminal::applescript_embed(text), embedded);
    }

    void script_forms_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("activate") << terminal::activate_script({"/opt/key moss/tool", "-C", "dev\"1\\"})
                                  << "tell application \"Terminal\"\nactivate\n"
                                     "do script \"'/opt/key moss/tool' '-C' 'dev\\\"1\\\\'\"\nend tell";
        QTest::newRow("keep-open") << terminal::keep_open_script({"/t", "-D", "-e", "-i", "it's"}, false)
                                   << "tell application \"Terminal\" to do script "
                                      "\"('/t' '-D' '-e' '-i' 'it'\\\\''s'; echo 'Done'; exec \\\"$SHELL\\\")\"";
        QTest::newRow("keep-open announced") << terminal::keep_open_script({"/t", "-S", "-e", "d"}, true)
                                             << "tell application \"Terminal\" to do script "
                                                "\"(echo 'Launching...'; '/t' '-S' '-e' 'd'; echo 'Done'; "
                                                "exec \\\"$SHELL\\\")\"";
    }
    void script_forms()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        QCOMPARE(script, expected);
    }

    void typeable_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("typeable");
        QTest::newRow("plain and symbols") << "a b'\"$;`\\" << true;
        QTest::newRow("line feed") << "a\nb" << true;
        QTest::newRow("non-ASCII") << QStringLiteral(u"Daumen \u00e9\u2028") << true;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("carriage return") << "a\rb" << false;
        QTest::newRow("interrupt") << "a\x03" << false;
        QTest::newRow("kill line") << "a\x15; rm x" << false;
        QTest::newRow("delete") << "a\x7f" << false;
    }
    void typeable()
    {
        QFETCH(QString, word);
        QFETCH(bool, typeable);
        QCOMPARE(terminal::typeable({"/t", "-n", word}), typeable);
        if (!typeable) {
            const terminal::Handoff handoff = terminal::hand_off_keep_open({"/t", "-n", word}, "keymoss: rename fingerprint", false);
            QVERIFY(!handoff.started);
            QVERIFY(!handoff.error.isEmpty());
        }
    }

    void osascript_gets_dash_e_and_script()
    {
        fixture::FakeOsascript osascript;
        const Words command{"/opt/tool", "-D", "-i", "c\"d"};
        QVERIFY(terminal::hand_off_activate(command, "keymoss: delete passkey", /*wait*/ true).started);
        QCOMPARE(osascript.calls(), (QList<QStringList>{{"-e", terminal::activate_script(command)}}));
        QVERIFY(terminal::hand_off_keep_open(command, "keymoss: delete passkey", false).started);
        QVERIFY(osascript.wait_for_calls(2));
        QCOMPARE(osascript.calls().at(1), (QStringList{"-e", terminal::keep_open_script(command, false)}));
    }

    // The fake osascript runs the shell text with sh, as Terminal's window would.
    // Through an emulator (no osascript on the search path) the same texts run, and the activate
    // form's window waits for Enter.
    void words_reach_the_tool_data()
    {
        QTest::addColumn<QString>("through");
        QTest::addColumn<bool>("keep_open");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<Words>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        const QString name = QStringLiteral("my \"left\"; $(touch SENTINEL) `touch SENTINEL` it's \\ x");
        const QString pause = QStringLiteral("\nPress Enter to close this window...");
        for (const QString through : {QStringLiteral("osascript"), QStringLiteral("konsole")}) {
            const char* via = through == QLatin1String("osascript") ? "" : ", through konsole";
            QTest::addRow("rename fingerprint%s", via)
                << through << true << false << Words{"-S", "-e", "-i", "0a", "-n", name, device_two} << 0 << "Done\n";
            QTest::addRow("enrol, announced%s", via)
                << through << true << true << Words{"-S", "-e", device_one} << 0 << "Launching...\nDone\n";
            QTest::addRow("Done after a failing tool%s", via)
                << through << true << false << Words{"-D", "-e", "-i", "07", device_one} << 3 << "Done\n";
            QTest::addRow("delete passkey%s", via)
                << through << false << false << Words{"-D", "-i", "AbC+/=\"; $(touch SENTINEL) `x` 'q'", device_two}
                << 0 << (through == QLatin1String("osascript") ? QString() : pause);
        }
    }
    void words_reach_the_tool()
    {
        QFETCH(QString, through);
        QFETCH(bool, keep_open);
        QFETCH(bool, announce);
        QFETCH(Words, options);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QTemporaryDir scratch;
        const QString sentinel = scratch.filePath(QStringLiteral("touched"));
        options.replaceInStrings(QStringLiteral("SENTINEL"), sentinel);
        const QString tool = scratch.filePath(QStringLiteral("dir with space/fido2 korvex"));
        QVERIFY(QDir().mkpath(QFileInfo(tool).path()));
        QVERIFY(QFile::copy(fixture::fake_tool_path(), tool));
        fixture::FakeTool fake;
        if (status != 0)
            fake.answer(QStringList(options.mid(0, options.size() - 1)).join(u'_'), {}, {}, status);
        const fixture::PlayedWindow window(through);
        const QString out = scratch.filePath(QStringLiteral("window.txt"));
        terminal::Handoff handoff;
        bool finished = false;
        {
            StdoutToFile capture(out);
            const Words command = Words{tool} + options;
            handoff = keep_open ? terminal::hand_off_keep_open(command, "keymoss: title", announce)
                                : terminal::hand_off_activate(command, "keymoss: title");
            finished = QTest::qWaitFor([&] { return !window.done().isEmpty(); }, 10000);
        }
        QVERIFY(handoff.started);
        QVERIFY(finished);
        QCOMPARE(fake.calls(), QList<QStringList>{options});
        QCOMPARE(read_text(out), printed);
        QVERIFY(!QFile::exists(sentinel));
        // Detached: the osascript child never stays ours, so it cannot linger as a zombie.
        QVERIFY(QTest::qWaitFor([] { return own_children().isEmpty(); }, 10000));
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

    void no_emulator_found_says_what_to_install()
    {
        fixture::FakeTool fake;
        fake.answer("-L", "ioreg://1001: (Key One)\n");
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        ui::State& s = ui::state();
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(QStringLiteral("Device [1] : Key One"));
        {
            fixture::FakeTerminals none({});
            QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
            const terminal::Handoff keep_open =
                terminal::hand_off_keep_open({"/t", "-S", "-e", "d"}, "keymoss: enrol fingerprint", true);
            QVERIFY(!keep_open.started);
            QCOMPARE(keep_open.error, terminal::no_emulator_message());
        }
        fixture::close_main_window(root);
        QCOMPARE(recorder.shown.size(), 1);
        QCOMPARE(recorder.shown.at(0).kind, dialogs::Kind::Error);
        QCOMPARE(recorder.shown.at(0).title, QStringLiteral("Error"));
        QCOMPARE(recorder.shown.at(0).text,
                 QStringLiteral("The terminal hand-off could not be started: No terminal emulator found: install "
                                "xterm, or another terminal (x-terminal-emulator, gnome-terminal, konsole, "
                                "xfce4-terminal)"));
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
        fixture::FakeTool fake;
        fake.answer("-L", "ioreg://1001: (Key One)\nioreg://1002: (Key Two)\n");
        fixture::FakeOsascript osascript;
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        ui::State& s = ui::state();
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(text);
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        // A valid press afterwards: its hand-off must be the only one.
        s.device_combobox->setEditText(QStringLiteral("Device [1] : Key One"));
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        QVERIFY(osascript.wait_for_calls(1));
        QCOMPARE(osascript.calls(),
                 (QList<QStringList>{{"-e", terminal::activate_script({s.FIDO2_TOKEN_CMD, "-C", "ioreg://1001"})}}));
        QStringList shown;
        for (const dialogs::Shown& box : recorder.shown)
            shown << box.title << box.text;
        QCOMPARE(shown, boxes);
        fixture::close_main_window(root);
    }

    void change_pin_hands_dash_c_to_terminal_without_the_pin()
    {
        fixture::FakeTool fake;
        fake.answer("-L", "ioreg://1001: (Key One)\n" + device_two.toUtf8() + ": (Key Two)\n");
        fixture::FakeOsascript osascript(/*run_shell_text*/ true);
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        ui::State& s = ui::state();
        s.PIN = QStringLiteral("4711");
        fake.clear_calls();
        s.change_pin_button->setEnabled(true);
        s.device_combobox->setEditText(QStringLiteral("Device [2] : Key Two"));
        QTest::mouseClick(s.change_pin_button, Qt::LeftButton);
        QVERIFY(osascript.wait_for_calls(1));
        QVERIFY(QTest::qWaitFor([&] { return !fake.calls().isEmpty(); }, 10000));
        QCOMPARE(fake.calls(), (QList<QStringList>{{"-C", device_two}}));
        QVERIFY(!osascript.calls().at(0).at(1).contains(QStringLiteral("4711")));
        QVERIFY(recorder.shown.isEmpty());
        fixture::close_main_window(root);
    }

    void osascript_that_cannot_start_shows_an_error_box()
    {
        fixture::FakeTool fake;
        fake.answer("-L", "ioreg://1001: (Key One)\n");
        fixture::FakeOsascript osascript;
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        ui::State& s = ui::state();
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
        fixture::close_main_window(root);
    }
};

QTEST_MAIN(TerminalTest)
#include "tst_terminal.moc"
