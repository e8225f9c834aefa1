// The tool on keys as Linux shows them, when a key is not simply there and the user's: its node
// not open to the user, the key held by another program, pulled out during a run, or still busy
// with the request of a program that was killed.
#include "kernel_key_fixture.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kernel_key::Result;

namespace {

const QByteArray pin = "4821\n";
const QString node = u"/dev/hidraw0"_s;
const QStringList demo{u"--seed-demo"_s, u"--pin"_s, u"4821"_s};
const QByteArray removed = "the key was removed: plug it in again and choose it anew from fido2-korvex -L\n";

QString other_user()
{
    return qEnvironmentVariable("KEYMOSS_KERNEL_KEY_USER", u"nobody"_s);
}

QByteArray shown(const Result& result)
{
    return result.out + result.err;
}

// The operations, their device string last; those that need the PIN read it on standard input.
QStringList operation(const QString& words)
{
    QStringList command{kernel_key::tool()};
    command << words.split(u' ', Qt::SkipEmptyParts) << node;
    return command;
}

// The fido2-korvex processes among pid's descendants.
QList<pid_t> tools_under(pid_t pid)
{
    QList<pid_t> found;
    for (const QString& task : QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(u"/proc/%1/task/%2/children"_s.arg(pid).arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& word : children.readAll().split(' ')) {
            const pid_t grandchild = word.toInt();
            if (grandchild <= 0)
                continue;
            QFile comm(u"/proc/%1/comm"_s.arg(grandchild));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "fido2-korvex")
                found << grandchild;
            found << tools_under(grandchild);
        }
    }
    return found;
}

} // namespace

class TstKorvexHidraw : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void node_not_open_to_the_user_data();
    void node_not_open_to_the_user();
    void key_held_by_another_program_data();
    void key_held_by_another_program();
    void key_pulled_out_during_a_run_data();
    void key_pulled_out_during_a_run();
    void key_busy_with_a_killed_programs_request();
};

void TstKorvexHidraw::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the keys' namespace needs root");
}

void TstKorvexHidraw::node_not_open_to_the_user_data()
{
    QTest::addColumn<QString>("words");
    QTest::newRow("-I") << u"-I"_s;
    QTest::newRow("-I -c") << u"-I -c --pin-stdin"_s;
    QTest::newRow("-L -r") << u"-L -r --pin-stdin"_s;
    QTest::newRow("-S") << u"-S"_s;
}

// Every operation gives the advice -L gives, not "is the key plugged in?".
void TstKorvexHidraw::node_not_open_to_the_user()
{
    QFETCH(QString, words);
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add(demo, {u"--mode"_s, u"0600"_s}), 0);
    const Result run = keys.run(operation(words), other_user(), pin);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "fido2-korvex: open /dev/hidraw0: this device is not open to this user (permission denied); "
                      "if it is a security key, install the udev rules for security keys (apt-get install "
                      "libu2f-udev) and plug it in again\n");
}

void TstKorvexHidraw::key_held_by_another_program_data()
{
    QTest::addColumn<bool>("holder_is_the_user");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("the user's own program") << true << QByteArray("in use by another program (firefox, process ");
    QTest::newRow("another user's program")
        << false << QByteArray("in use by another program; waited 3 s for it: close the program that uses it");
}

// After a short wait the key is said to be in use, by whom where the user's own processes show it.
void TstKorvexHidraw::key_held_by_another_program()
{
    QFETCH(bool, holder_is_the_user);
    QFETCH(QByteArray, named);
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add(demo, {u"--mode"_s, u"0666"_s}), 0);
    QVERIFY(keys.hold(0, u"firefox"_s, holder_is_the_user ? other_user() : u"root"_s));
    const Result run = keys.run(operation(u"-I"_s), other_user());
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith("fido2-korvex: open /dev/hidraw0: the key is in use by another program")
                 && run.err.contains(named) && !run.err.contains("fido2-korvex, process"),
             run.err.constData());
    QVERIFY(keys.release(0));
    QCOMPARE(keys.run(operation(u"-I"_s), other_user()).status, 0);
}

void TstKorvexHidraw::key_pulled_out_during_a_run_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("after_ms"); // every answer takes 3 s
    QTest::addColumn<QByteArray>("step");
    QTest::newRow("while libfido2 waits for getInfo at open")
        << u"2.1"_s << u"-L -r --pin-stdin"_s << 1500 << QByteArray("open /dev/hidraw0");
    QTest::newRow("during the key agreement")
        << u"2.1"_s << u"-L -r --pin-stdin"_s << 4500 << QByteArray("list relying parties");
    // Where the tool opened a key that speaks only the final commands a second time.
    QTest::newRow("2.1-final, in the fifth request")
        << u"2.1-final"_s << u"-L -r --pin-stdin"_s << 13500 << QByteArray("list relying parties");
    QTest::newRow("2.0 storage counters at open")
        << u"2.0"_s << u"-I -c --pin-stdin"_s << 1500 << QByteArray("open /dev/hidraw0");
}

// Said to be removed, never blamed for an ability it lacks, and no run that lost it succeeds.
void TstKorvexHidraw::key_pulled_out_during_a_run()
{
    QFETCH(QString, profile);
    QFETCH(QString, words);
    QFETCH(int, after_ms);
    QFETCH(QByteArray, step);
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(
        keys.add(QStringList{u"--profile"_s, profile, u"--answer-delay"_s, u"3000"_s} + demo, {u"--mode"_s, u"0666"_s}),
        0);
    QProcess run;
    keys.start(run, operation(words));
    QVERIFY(run.waitForStarted());
    run.write(pin);
    run.closeWriteChannel();
    QTest::qWait(after_ms);
    QVERIFY(keys.unplug(0));
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 1);
    QCOMPARE(run.readAllStandardError(), "fido2-korvex: " + step + ": " + removed);
    QCOMPARE(run.readAllStandardOutput(), QByteArray());
}

// The key goes on with the request of a program killed in its middle and answers others "busy";
// the next run waits for it.
void TstKorvexHidraw::key_busy_with_a_killed_programs_request()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add(QStringList{u"--answer-delay"_s, u"1500"_s} + demo, {u"--mode"_s, u"0666"_s}), 0);
    QProcess first;
    keys.start(first, operation(u"-L -r --pin-stdin"_s));
    QVERIFY(first.waitForStarted());
    first.write(pin);
    first.closeWriteChannel();
    QTest::qWait(600); // within the delayed answer to its getInfo
    const QList<pid_t> tools = tools_under(static_cast<pid_t>(first.processId()));
    QCOMPARE(tools.size(), 1);
    ::kill(tools.first(), SIGKILL);
    QVERIFY(first.waitForFinished(10000));
    const Result next = keys.run(operation(u"-I"_s));
    QVERIFY2(next.status == 0 && next.out.contains("versions: "), shown(next).constData());
}

QTEST_GUILESS_MAIN(TstKorvexHidraw)
#include "tst_korvex_hidraw.moc"
