// Large virtual keys through the real tool: a seeded key lists everything it holds, a slow one
// too, and its state file is written only after a request that changed the key.
#include "korvex/deadline.h"
#include "tool/run.h"

#include "key_calls.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";
const char* const wrong_pin = "0000";

// The file's inode and modification time: a save (written beside, renamed over) changes both.
QString stamp(const QString& path)
{
    struct stat info {};
    if (stat(path.toLocal8Bit().constData(), &info) != 0)
        return QStringLiteral("missing");
    return QStringLiteral("inode %1, modified %2.%3")
        .arg(info.st_ino)
        .arg(info.st_mtim.tv_sec)
        .arg(info.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'));
}

// The last word of each line of a listing: the RP ID of -L -r, the user name of -L -k.
QStringList last_words(const QByteArray& listing)
{
    QStringList words;
    for (const QByteArray& line : listing.split('\n'))
        if (!line.isEmpty())
            words << QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
    return words;
}

} // namespace

class TestVkeyScale : public QObject {
    Q_OBJECT

private slots:
    void seeded_key_lists_everything_data();
    void seeded_key_lists_everything();
    void slow_key_lists_everything_data();
    void slow_key_lists_everything();
    void application_waits_longer_than_the_tool_data();
    void application_waits_longer_than_the_tool();
    void state_is_written_only_after_a_change();
};

void TestVkeyScale::seeded_key_lists_everything_data()
{
    QTest::addColumn<int>("rps");
    QTest::addColumn<int>("per_rp");
    QTest::addColumn<int>("remaining");
    // The capacity grows to hold what the key was seeded with, and is 25 at least.
    QTest::newRow("1,000 relying parties") << 1000 << 1 << 0;
    QTest::newRow("3 relying parties, 4 passkeys each") << 3 << 4 << 13;
}

void TestVkeyScale::seeded_key_lists_everything()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(int, rps);
    QFETCH(int, per_rp);
    QFETCH(int, remaining);
    VirtualKey key({"--seed", QStringLiteral("%1x%2").arg(rps).arg(per_rp), "--pin", pin});

    ToolRun parties = run_tool({"-L", "-r", "-w", pin, key.device()});
    QCOMPARE(parties.status, 0);
    QCOMPARE(parties.err, QByteArray());
    QStringList expected;
    for (int i = 1; i <= rps; ++i)
        expected << QStringLiteral("rp%1.example").arg(i);
    QCOMPARE(last_words(parties.out), expected);

    const QString last = expected.last();
    ToolRun passkeys = run_tool({"-L", "-k", last, "-w", pin, key.device()});
    QCOMPARE(passkeys.status, 0);
    expected.clear();
    for (int i = 1; i <= per_rp; ++i)
        expected << QStringLiteral("user%1@%2").arg(i).arg(last);
    QCOMPARE(last_words(passkeys.out), expected);

    ToolRun storage = run_tool({"-I", "-c", "-w", pin, key.device()});
    QCOMPARE(storage.out,
             QStringLiteral("existing rk(s): %1\nremaining rk(s): %2\n").arg(rps * per_rp).arg(remaining).toUtf8());
}

void TestVkeyScale::slow_key_lists_everything_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<QStringList>("expected");
    // At 100 ms a request neither fits libfido2's usual 15 s over the whole enumeration: the
    // relying parties are sized before they are listed, the passkeys listed again once it ran out.
    QStringList parties, users;
    for (int i = 1; i <= 200; ++i)
        parties << QStringLiteral("rp%1.example").arg(i);
    for (int i = 1; i <= 160; ++i)
        users << QStringLiteral("user%1@rp1.example").arg(i);
    QTest::newRow("200 relying parties") << "200x1" << QStringList{"-L", "-r"} << parties;
    QTest::newRow("160 passkeys of one relying party") << "1x160" << QStringList{"-L", "-k", "rp1.example"} << users;
}

void TestVkeyScale::slow_key_lists_everything()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QString, seed);
    QFETCH(QStringList, listing);
    QFETCH(QStringList, expected);
    VirtualKey key({"--seed", seed, "--pin", pin, "--answer-delay", "100"});
    ToolRun run = run_tool(QStringList(listing) << "--pin-stdin" << key.device(), {}, QByteArray(pin) + "\n");
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(last_words(run.out), expected);
}

void TestVkeyScale::application_waits_longer_than_the_tool_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("tool_seconds");
    QTest::newRow("relying parties") << QStringList{"-L", "-r"} << int(korvex::listing_run_max_seconds);
    QTest::newRow("passkeys") << QStringList{"-L", "-k", "example.com"} << int(korvex::listing_run_max_seconds);
    QTest::newRow("information") << QStringList{"-I"} << int(korvex::captured_run_seconds);
    QTest::newRow("storage counters") << QStringList{"-I", "-c"} << int(korvex::captured_run_seconds);
}

// The tool reports its own time limit with the step that was running; the application's deadline,
// which can only say that the run was ended, must not come first.
void TestVkeyScale::application_waits_longer_than_the_tool()
{
    QFETCH(QStringList, options);
    QFETCH(int, tool_seconds);
    const QStringList argv = QStringList{"fido2-korvex"} << options << "--pin-stdin"
                                                         << "udp:127.0.0.1:1";
    QVERIFY(tool::deadline_for(argv) >= std::chrono::seconds(tool_seconds) + std::chrono::seconds(30));
}

void TestVkeyScale::state_is_written_only_after_a_change()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QTemporaryDir dir;
    const QString state = dir.filePath("key.state");
    VirtualKey key({"--state", state, "--seed", "20x2", "--max-credentials", "50", "--pin", pin});
    const QString created = stamp(state);
    QVERIFY(created != "missing");

    // Reading leaves the file alone, the PIN checks behind each listing included.
    const QList<QStringList> reads{
        {"-I"}, {"-I", "-c", "-w", pin}, {"-L", "-r", "-w", pin}, {"-L", "-k", "rp20.example", "-w", pin}};
    for (const QStringList& read : reads)
        QCOMPARE(run_tool(QStringList(read) << key.device()).status, 0);
    QCOMPARE(stamp(state), created);

    // A wrong PIN costs a retry, which the key keeps; a new passkey is kept too.
    QCOMPARE(run_tool({"-L", "-r", "-w", wrong_pin, key.device()}).status, 1);
    const QString after_wrong_pin = stamp(state);
    QVERIFY(after_wrong_pin != created);
    Device device(key.device());
    QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u-new", "new", pin)), err(FIDO_OK));
    QVERIFY(stamp(state) != after_wrong_pin);

    key.stop();
    VirtualKey restarted({"--state", state, "--max-credentials", "50"});
    Device again(restarted.device());
    QCOMPARE(metadata(again.dev, pin), QStringLiteral("41 used, 9 free"));
    QCOMPARE(retries(again.dev), 8);
}

QTEST_GUILESS_MAIN(TestVkeyScale)
#include "tst_vkey_scale.moc"
