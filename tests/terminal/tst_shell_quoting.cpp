// Property test of the terminal hand-off's text: random words, quoted for the shell and embedded
// in the AppleScript literal, then decoded as AppleScript reads the literal and run by real shells,
// reach the program as exactly the same argument list. The seed is printed; set
// KEYMOSS_QUOTING_SEED to replay a run.
#include "terminal/script.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

constexpr int cases = 10000;
constexpr int cases_per_shell_run = 1000;
// Longer than any generated word, so it cannot be mistaken for one.
const QString case_marker = QStringLiteral("--- next case: the words follow ---");

// Every character 1..255 (as the application holds text), with quotes, backslashes, line feeds
// and empty words far more often than chance would give them.
QString random_word(QRandomGenerator& random)
{
    static const QString special = QStringLiteral("'\"\\\n$`!*? ;&|(){}<>#~=%\t\r");
    if (random.bounded(8) == 0)
        return {};
    QString word;
    for (int n = random.bounded(1, 13); n > 0; --n) {
        if (random.bounded(3) == 0)
            word += special.at(random.bounded(special.size()));
        else
            word += QChar(static_cast<char16_t>(random.bounded(1, 256)));
    }
    return word;
}

// The text of the string literal that starts at script[from], read as AppleScript reads it; also
// where the literal ends (just past its closing quote). Nothing for an escape AppleScript refuses
// or a literal that does not end.
std::optional<std::pair<QString, qsizetype>> applescript_literal(const QString& script, qsizetype from)
{
    QString text;
    for (qsizetype i = from; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (c == u'"')
            return std::pair{text, i + 1};
        if (c != u'\\') {
            text += c;
            continue;
        }
        if (++i == script.size())
            return std::nullopt;
        switch (script.at(i).unicode()) {
        case u'\\':
            text += u'\\';
            break;
        case u'"':
            text += u'"';
            break;
        case u'n':
            text += u'\n';
            break;
        case u't':
            text += u'\t';
            break;
        case u'r':
            text += u'\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The shell text Terminal would be given for the activate form of command.
std::optional<QString> shell_text_of_script(const QStringList& command)
{
    const QString script = terminal::activate_script(command);
    const QString head = QStringLiteral("tell application \"Terminal\"\nactivate\ndo script \"");
    if (!script.startsWith(head))
        return std::nullopt;
    const auto literal = applescript_literal(script, head.size());
    if (!literal || script.mid(literal->second) != QLatin1String("\nend tell"))
        return std::nullopt;
    return literal->first;
}

// Runs the batch script with the shell; the argument lists its printf received, in order. It runs
// in an empty directory, where a broken quote's redirection can do no harm.
QList<QStringList> recorded(const QString& shell, const QString& script)
{
    QTemporaryDir scratch;
    QProcess process;
    process.setWorkingDirectory(scratch.path());
    process.start(shell, {QStringLiteral("-c"), script});
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QList<QStringList> lists;
    const QList<QByteArray> fields = process.readAllStandardOutput().split('\0');
    for (qsizetype i = 0; i + 1 < fields.size(); ++i) { // the last field follows the final NUL
        const QString field = QString::fromUtf8(fields.at(i));
        if (field == case_marker)
            lists.append(QStringList());
        else if (!lists.isEmpty())
            lists.last() << field;
    }
    return lists;
}

QString shown(const QStringList& words)
{
    QStringList escaped;
    for (const QString& word : words) {
        QString e;
        for (QChar c : word)
            e += c.unicode() < 0x20 || c.unicode() >= 0x7f
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                     : QString(c);
        escaped << u'[' + e + u']';
    }
    return escaped.join(u' ');
}

} // namespace

class TestShellQuoting : public QObject {
    Q_OBJECT

private slots:
    void random_words_reach_the_program_unchanged_data()
    {
        QTest::addColumn<QString>("shell");
        // The system's sh (dash on Debian) and bash in its POSIX mode, as a user's shell.
        QTest::newRow("sh") << QStringLiteral("/bin/sh");
        QTest::newRow("bash") << QStringLiteral("/bin/bash");
    }

    void random_words_reach_the_program_unchanged()
    {
        QFETCH(QString, shell);
        if (!QFileInfo::exists(shell))
            QSKIP("shell not installed");
        bool given = false;
        const quint32 seed = qEnvironmentVariableIntValue("KEYMOSS_QUOTING_SEED", &given);
        const quint32 used = given ? seed : QRandomGenerator::system()->generate();
        qInfo("seed %u (KEYMOSS_QUOTING_SEED=%u replays this run)", used, used);
        QRandomGenerator random(used);

        for (int first = 0; first < cases; first += cases_per_shell_run) {
            QList<QStringList> sent;
            QString script = shell.endsWith(QLatin1String("bash")) ? QStringLiteral("set -o posix\n") : QString();
            for (int n = 0; n < cases_per_shell_run; ++n) {
                QStringList words;
                for (int w = random.bounded(0, 7); w > 0; --w)
                    words << random_word(random);
                // sh's own printf stands for the program: it writes each argument it receives.
                const QStringList command = QStringList{QStringLiteral("printf"), QStringLiteral("%s\\0"), case_marker}
                                            + words;
                const auto text = shell_text_of_script(command);
                QVERIFY2(text, qPrintable(QStringLiteral("case %1: the script's literal does not decode: %2")
                                              .arg(first + n)
                                              .arg(shown(words))));
                QCOMPARE(*text, terminal::shell_text(command));
                script += *text + u'\n';
                sent << words;
            }
            const QList<QStringList> got = recorded(shell, script);
            QCOMPARE(got.size(), sent.size());
            for (qsizetype i = 0; i < sent.size(); ++i)
                QVERIFY2(got.at(i) == sent.at(i), qPrintable(QStringLiteral("case %1 (seed %2): sent %3, received %4")
                                                                 .arg(first + i)
                                                                 .arg(used)
                                                                 .arg(shown(sent.at(i)), shown(got.at(i)))));
        }
    }
};

QTEST_GUILESS_MAIN(TestShellQuoting)
#include "tst_shell_quoting.moc"
