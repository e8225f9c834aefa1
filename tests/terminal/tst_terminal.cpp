// Terminal hand-off: quoting, the two script forms, and osascript through the fake.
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

// What sh makes of a shell text: each argument it passes on, in order.
Words words_seen_by_sh(const QString& text)
{
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\036' ") + text});
    sh.waitForFinished(-1);
    Words words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0x1e));
    words.removeLast(); // every word ends with the separator
    return words;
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
        QTest::newRow("plain") << "plain"
                               << "'plain'";
        QTest::newRow("empty") << ""
                               << "''";
        QTest::newRow("single quote") << "it's"
                                      << "'it'\\''s'";
        QTest::newRow("only quotes") << "''"
                                     << "''\\'''\\'''";
        QTest::newRow("double quote") << "a\"b"
                                      << "'a\"b'";
        QTest::newRow("backslash") << "a\\b\\"
                                   << "'a\\b\\'";
        QTest::newRow("dollar") << "$HOME$(id)"
                                << "'$HOME$(id)'";
        QTest::newRow("backquote") << "`id`"
                                   << "'`id`'";
        QTest::newRow("semicolon") << "a;b&&c|d"
                                   << "'a;b&&c|d'";
        QTest::newRow("spaces") << " a  b "
                                << "' a  b '";
        QTest::newRow("line feed") << "a\nb"
                                   << "'a\nb'";
        QTest::newRow("glob and tilde") << "~/*"
                                        << "'~/*'";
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
        QTest::newRow("nothing to escape") << "'a' 'b$c;`d`'"
                                           << "'a' 'b$c;`d`'";
        QTest::newRow("double quote") << "say \"hi\""
                                      << "say \\\"hi\\\"";
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\\\b";
        QTest::newRow("backslash before quote") << "\\\""
                                                << "\\\\\\\"";
        QTest::newRow("line feed kept") << "a\nb"
                                        << "a\nb";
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
            const terminal::Handoff handoff = terminal::hand_off_keep_open({"/t", "-n", word},
                                                                           "keymoss: rename fingerprint", false);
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
        for (const QString& through : {QStringLiteral("osascript"), QStringLiteral("konsole")}) {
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
};

QTEST_MAIN(TerminalTest)
#include "tst_terminal.moc"
