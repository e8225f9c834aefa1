// The virtual key under traffic and files no well-behaved client makes: competing channels,
// hostile CBOR, state files that cannot be written, are links, or were cut short.
#include "key_calls.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";
const char* const wrong_pin = "0000";
constexpr quint8 ping = 0x01;
constexpr quint8 init = 0x06;
constexpr quint8 cbor = 0x10;

// The largest the key's address space grew to, from /proc (kilobytes).
long peak_kb(const VirtualKey& key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(key.process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLong();
    return -1;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestVkeyRobustness : public QObject {
    Q_OBJECT

private slots:
    void half_message_keeps_the_key_data();
    void half_message_keeps_the_key();
    void half_message_times_out_under_traffic();
    void hostile_cbor_is_refused_data();
    void hostile_cbor_is_refused();
    void failed_save_is_an_error_the_client_sees();
    void link_at_the_state_path_is_refused_data();
    void link_at_the_state_path_is_refused();
    void cut_state_file_is_refused_data();
    void cut_state_file_is_refused();
    void pin_verifier_is_scrypt();
    void slow_key_cannot_stretch_a_captured_run();
};

void TestVkeyRobustness::half_message_keeps_the_key_data()
{
    QTest::addColumn<QString>("intruder");
    QTest::newRow("broadcast INIT") << "broadcast INIT";
    QTest::newRow("INIT on its own channel") << "INIT";
    QTest::newRow("request on its own channel") << "request";
}

// A second program (its own socket and channel) cuts into a message half received: it is told
// the key is busy, and the first message still completes.
void TestVkeyRobustness::half_message_keeps_the_key()
{
    QFETCH(QString, intruder);
    VirtualKey key;
    RawLink first(key.port);
    RawLink second(key.port);
    quint32 cid = first.open_channel();
    quint32 other = second.open_channel();
    QVERIFY(cid != 0 && other != 0 && cid != other);

    QByteArray payload(100, 'p');
    first.send(init_frame(cid, ping, 100, payload.left(57)));
    quint32 intruding = intruder == "broadcast INIT" ? 0xFFFFFFFF : other;
    if (intruder == "request")
        second.send(init_frame(intruding, cbor, 1, QByteArray(1, 0x04)));
    else
        second.send(init_frame(intruding, init, 8, QByteArray("abcdefgh")));
    QByteArray refusal = second.receive();
    QCOMPARE(qFromBigEndian<quint32>(refusal.constData()), intruding);
    QCOMPARE(refusal.mid(4, 4).toHex(), QByteArray("bf000106")); // CTAP1_ERR_CHANNEL_BUSY

    first.send(continuation_frame(cid, 0, payload.mid(57)));
    QByteArray reply = first.receive();
    reply += first.receive().mid(5);
    QCOMPARE(reply.mid(4, 3 + payload.size()).toHex(), (QByteArray::fromHex("810064") + payload).toHex());
    // Once the message is answered the other program gets its channel again.
    QCOMPARE(second.exchange(other, cbor, QByteArray(1, 0x04)).left(1).toHex(), QByteArray("00"));
}

// Another program asking again and again must not keep an abandoned message alive.
void TestVkeyRobustness::half_message_times_out_under_traffic()
{
    VirtualKey key;
    RawLink first(key.port);
    RawLink second(key.port);
    quint32 cid = first.open_channel();
    first.send(init_frame(cid, ping, 100, QByteArray(57, 'p')));
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (clock.elapsed() < 8000 && quint8(answer.size() > 4 ? answer[4] : 0) != 0x86) {
        second.send(init_frame(0xFFFFFFFF, init, 8, QByteArray("abcdefgh")));
        answer = second.receive();
        QTest::qWait(200);
    }
    QCOMPARE(quint8(answer.size() > 4 ? answer[4] : 0), quint8(0x86)); // INIT answered once the message expired
    QByteArray timeout = first.receive();
    QCOMPARE(timeout.mid(4, 4).toHex(), QByteArray("bf000105")); // CTAP1_ERR_MSG_TIMEOUT
}

void TestVkeyRobustness::hostile_cbor_is_refused_data()
{
    // One CTAP request (command byte and CBOR) and the status byte it must get.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("float for a boolean") << QByteArray::fromHex("09a106fa00000000") << QByteArray("14");
    QTest::newRow("float for rk in makeCredential")
        << QByteArray::fromHex("01a4015820" + QByteArray(64, '0')
                               + "02a162696461610381a2636167672664747970656a7075626c69632d6b657907a16272"
                                 "6bf93c00")
        << QByteArray("14");
    QTest::newRow("float for an integer") << QByteArray::fromHex("06a201f93c000202") << QByteArray("14");
    QTest::newRow("map of 2^28 entries in 6 bytes") << QByteArray::fromHex("06ba10000000") << QByteArray("12");
    QTest::newRow("array of 2^64-1 items") << QByteArray::fromHex("01a1049bffffffffffffffff") << QByteArray("12");
    QTest::newRow("byte string past the end") << QByteArray::fromHex("01a1015a7fffffff00") << QByteArray("12");
    QTest::newRow("indefinite-length map") << QByteArray::fromHex("06bf0101ff") << QByteArray("12");
    QTest::newRow("arrays 40 deep") << QByteArray::fromHex("06a101" + QByteArray("81").repeated(40) + "00")
                                    << QByteArray("12");
    QTest::newRow("reserved additional information") << QByteArray::fromHex("06a1011c") << QByteArray("12");
    QTest::newRow("bytes after the item") << QByteArray::fromHex("04a0a0") << QByteArray("12");
}

void TestVkeyRobustness::hostile_cbor_is_refused()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    VirtualKey key;
    RawLink link(key.port);
    quint32 cid = link.open_channel();
    // Growth, not the total: a sanitizer build reserves terabytes of shadow address space at start.
    const long before = peak_kb(key);
    QCOMPARE(link.exchange(cid, cbor, request).toHex(), status);
    // Alive, answering, and it never reserved room for the items the request only declared.
    QCOMPARE(link.exchange(cid, cbor, QByteArray(1, 0x04)).left(1).toHex(), QByteArray("00"));
    const long grown = peak_kb(key) - before;
    QVERIFY2(before > 0 && grown < 512 * 1024, qPrintable(QString::number(grown) + " kB more"));
}

// A wrong PIN must be kept before it is answered; where it cannot be, the client hears of it,
// and no PIN is checked until the key can save again.
void TestVkeyRobustness::failed_save_is_an_error_the_client_sees()
{
    QTemporaryDir dir;
    QString state = dir.filePath("key.state");
    VirtualKey key({"--state", state, "--pin", pin});
    Device device(key.device());
    QCOMPARE(retries(device.dev), 8);
    // A folder where the state file belongs makes every save fail.
    QVERIFY(QFile::remove(state));
    QVERIFY(QDir(dir.path()).mkdir("key.state"));
    QCOMPARE(metadata(device.dev, wrong_pin), err(FIDO_ERR_ERR_OTHER));
    QCOMPARE(metadata(device.dev, pin), err(FIDO_ERR_ERR_OTHER));
    QVERIFY(QDir(dir.path()).rmdir("key.state"));
    QCOMPARE(metadata(device.dev, wrong_pin), err(FIDO_ERR_PIN_INVALID));
    key.stop();
    VirtualKey again({"--state", state});
    Device replugged(again.device());
    QCOMPARE(retries(replugged.dev), 6); // both wrong PINs counted
}

void TestVkeyRobustness::link_at_the_state_path_is_refused_data()
{
    QTest::addColumn<bool>("target_exists");
    QTest::newRow("link to a state file") << true;
    QTest::newRow("dangling link") << false;
}

void TestVkeyRobustness::link_at_the_state_path_is_refused()
{
    QFETCH(bool, target_exists);
    QTemporaryDir dir;
    QString target = dir.filePath("elsewhere.state");
    QString state = dir.filePath("key.state");
    if (target_exists) {
        VirtualKey first({"--state", target, "--seed-demo"});
        QVERIFY(first.port > 0);
    }
    QByteArray before = read_all(target);
    QVERIFY(QFile::link(target, state));

    VirtualKey key({"--state", state, "--seed-demo"});
    key.process.waitForFinished(10000);
    QCOMPARE(key.process.state(), QProcess::NotRunning);
    QVERIFY(key.process.exitCode() != 0);
    QVERIFY2(key.process.readAllStandardError().contains("symbolic link"), "no word of the link");
    QVERIFY(QFileInfo(state).isSymLink());
    QCOMPARE(QFileInfo::exists(target), target_exists);
    QCOMPARE(read_all(target), before);
}

void TestVkeyRobustness::cut_state_file_is_refused_data()
{
    QTest::addColumn<int>("lines_dropped");
    QTest::addColumn<int>("bytes_dropped");
    QTest::newRow("last line gone") << 1 << 0;
    QTest::newRow("last two lines gone") << 2 << 0;
    QTest::newRow("cut inside the last line") << 0 << 10;
    QTest::newRow("one byte short") << 0 << 1;
}

void TestVkeyRobustness::cut_state_file_is_refused()
{
    QFETCH(int, lines_dropped);
    QFETCH(int, bytes_dropped);
    QTemporaryDir dir;
    QString state = dir.filePath("key.state");
    {
        VirtualKey first({"--state", state, "--seed-demo"});
        QVERIFY(first.port > 0);
    }
    QByteArray text = read_all(state);
    QByteArray cut = text;
    for (int i = 0; i < lines_dropped; ++i)
        cut.truncate(cut.lastIndexOf('\n', cut.size() - 2) + 1);
    cut.chop(bytes_dropped);
    QVERIFY(cut.size() < text.size());
    QFile file(state);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(cut);
    file.close();

    VirtualKey key({"--state", state});
    key.process.waitForFinished(10000);
    QCOMPARE(key.process.state(), QProcess::NotRunning);
    QVERIFY(key.process.exitCode() != 0);
    QCOMPARE(read_all(state), cut); // kept for the owner to look at
}

// The stored verifier is scrypt (N = 2^15, r = 8, p = 1) of LEFT(SHA-256(PIN), 16).
void TestVkeyRobustness::pin_verifier_is_scrypt()
{
    QTemporaryDir dir;
    QString state = dir.filePath("key.state");
    {
        VirtualKey key({"--state", state, "--pin", pin});
        QVERIFY(key.port > 0);
    }
    QList<QByteArray> record;
    for (const QByteArray& line : read_all(state).split('\n'))
        if (line.startsWith("pin "))
            record = line.split(' ');
    QCOMPARE(record.size(), 3);
    QByteArray salt = QByteArray::fromHex(record[1].mid(1));
    QByteArray stored = QByteArray::fromHex(record[2].mid(1));
    QByteArray hash = QCryptographicHash::hash(pin, QCryptographicHash::Sha256).left(16);
    QByteArray derived(32, '\0');
    QCOMPARE(EVP_PBE_scrypt(hash.constData(), hash.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                            salt.size(), 1 << 15, 8, 1, 64 << 20, reinterpret_cast<unsigned char*>(derived.data()),
                            derived.size()),
             1);
    QCOMPARE(stored.toHex(), derived.toHex());
}

// Every answer 9 s late, with keepalives between: no single call reaches libfido2's limit, but
// -I as a whole (four requests) would last 36 s. It ends at its 30 s deadline instead.
void TestVkeyRobustness::slow_key_cannot_stretch_a_captured_run()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    VirtualKey key({"--seed-demo", "--answer-delay", "9000"});
    ToolRun run = run_tool({"-I", key.device()});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("fido2-korvex: run: FIDO_ERR_TIMEOUT (the operation did not end within 30 s)"),
             run.err.constData());
}

QTEST_GUILESS_MAIN(TestVkeyRobustness)
#include "tst_vkey_robustness.moc"
