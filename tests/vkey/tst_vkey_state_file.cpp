// The virtual key's state file among other users and other keys: it is refused where others may
// write it, held by one key at a time, and written only through a new file of the key's own.
#include "virtual_key.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vkey_fixture;

namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The key's complaint when it refused to start; empty when it runs.
QByteArray refusal(VirtualKey& key)
{
    if (key.port > 0)
        return {};
    key.process.waitForFinished(10000);
    return key.process.readAllStandardError();
}

} // namespace

class TestVkeyStateFile : public QObject {
    Q_OBJECT

private slots:
    void state_open_to_others_is_refused_data();
    void state_open_to_others_is_refused();
    void one_key_at_a_time_on_a_state_file();
    void planted_temporary_file_receives_nothing();
};

void TestVkeyStateFile::state_open_to_others_is_refused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file writable by others") << "file 0666"
                                             << "key.state is writable by other users";
    QTest::newRow("file writable by the group") << "file 0620"
                                                << "key.state is writable by other users";
    QTest::newRow("folder writable by others") << "folder 0777"
                                               << "is writable by other users";
    QTest::newRow("file of another user") << "file owner"
                                          << "key.state belongs to another user";
    QTest::newRow("sticky folder such as /tmp") << "folder 01777"
                                                << "";
}

void TestVkeyStateFile::state_open_to_others_is_refused()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString state = dir.filePath("key.state");
    {
        VirtualKey first({"--state", state, "--pin", "4821"});
        QVERIFY(first.port > 0);
    }
    const QByteArray saved = read_all(state);
    const QByteArray path = (change.startsWith("file") ? state : dir.path()).toLocal8Bit();
    if (change.endsWith("owner")) {
        if (::geteuid() != 0)
            QSKIP("only root can give the file to another user");
        QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
    } else {
        QVERIFY(::chmod(path.constData(), change.section(' ', 1).toUInt(nullptr, 8)) == 0);
    }

    VirtualKey key({"--state", state});
    const QByteArray refused = refusal(key);
    ::chmod(dir.path().toLocal8Bit().constData(), 0700); // for the clean-up
    if (reason.isEmpty()) {
        QCOMPARE(refused, QByteArray());
        return;
    }
    QVERIFY2(refused.contains(reason.toUtf8()), refused.constData());
    QCOMPARE(refused.count('\n'), 1);
    QCOMPARE(read_all(state), saved); // neither loaded nor written
}

// Two keys on one file would each report success and keep only one's changes.
void TestVkeyStateFile::one_key_at_a_time_on_a_state_file()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("key.state");
    auto first = std::make_unique<VirtualKey>(QStringList{"--state", state});
    QVERIFY(first->port > 0);
    VirtualKey second({"--state", state});
    QVERIFY2(refusal(second).contains("key.state is in use by another keymoss-vkey"), "no refusal");
    first.reset();
    VirtualKey third({"--state", state});
    QVERIFY(third.port > 0);
}

// A file another user set up beside the state (here a hard link to their own file at the name a
// save once used) must never receive the key's private keys.
void TestVkeyStateFile::planted_temporary_file_receives_nothing()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("key.state");
    const QString theirs = dir.filePath("theirs");
    QFile planted(theirs);
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("planted\n");
    planted.close();
    QVERIFY(::link(theirs.toLocal8Bit().constData(), (state + ".tmp").toLocal8Bit().constData()) == 0);

    VirtualKey key({"--state", state, "--seed-demo"});
    QVERIFY(key.port > 0);
    QCOMPARE(read_all(theirs), QByteArray("planted\n"));
    QVERIFY(read_all(state).startsWith("keymoss-vkey-state"));
}

QTEST_GUILESS_MAIN(TestVkeyStateFile)
#include "tst_vkey_state_file.moc"
