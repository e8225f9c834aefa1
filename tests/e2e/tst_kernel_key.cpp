// The tool and the front end against keys as Linux shows USB security keys: through libfido2's
// own udev enumeration, /dev/hidrawN, its lock and the HID ioctls, none of the virtual-key code.
#include "kernel_key_fixture.h"

#include <QtTest>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kernel_key::Result;

namespace {

const QByteArray pin = "4821\n";
const QByteArray key_line = "/dev/hidraw0: vendor=0x1209, product=0x4b4d (Keymoss Virtual Key)";

QByteArray shown(const Result& result)
{
    return result.out + result.err;
}

} // namespace

class TstKernelKey : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tool_reads_the_key_data();
    void tool_reads_the_key();
    void front_end_lists_the_key_data();
    void front_end_lists_the_key();
    void two_keys_of_one_model();
    void key_pulled_out_and_back();
    void node_of_another_user();
    void slow_key();
    void key_held_by_another_program();
    void open_handle_hangs_up_when_pulled_out();
    void reports_left_unread_stay_with_their_reader();
};

void TstKernelKey::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the keys' namespace needs root");
}

void TstKernelKey::tool_reads_the_key_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("versions");
    QTest::newRow("2.1") << u"2.1"_s << QByteArray("versions: FIDO_2_0, FIDO_2_1_PRE, FIDO_2_1");
    QTest::newRow("2.1-final") << u"2.1-final"_s << QByteArray("versions: FIDO_2_0, FIDO_2_1\n");
}

void TstKernelKey::tool_reads_the_key()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, versions);
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--profile"_s, profile, u"--seed-demo"_s, u"--pin"_s, u"4821"_s}), 0);
    Result listed = keys.run({kernel_key::tool(), u"-L"_s});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out.trimmed(), key_line);
    Result info = keys.run({kernel_key::tool(), u"-I"_s, u"/dev/hidraw0"_s});
    QCOMPARE(info.status, 0);
    QVERIFY2(info.out.contains(versions), shown(info));
    QVERIFY2(info.out.contains("transports: usb\n"), shown(info));
    Result parties = keys.run({kernel_key::tool(), u"-L"_s, u"-r"_s, u"--pin-stdin"_s, u"/dev/hidraw0"_s}, {}, pin);
    QCOMPARE(parties.status, 0);
    QVERIFY2(parties.out.contains(" = github.com\n") && parties.out.contains(" = example.org\n"), shown(parties));
}

void TstKernelKey::front_end_lists_the_key_data()
{
    tool_reads_the_key_data();
}

void TstKernelKey::front_end_lists_the_key()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, versions);
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--profile"_s, profile}), 0);
    Result listed = keys.run({kernel_key::front_end(), u"-list"_s});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out, "Device [1] : Keymoss Virtual Key\n");
    Result info = keys.run({kernel_key::front_end(), u"-info"_s, u"-device"_s, u"1"_s}, {}, "\n"); // no PIN
    QCOMPARE(info.status, 0);
    QVERIFY2(info.out.contains(versions), shown(info));
}

// Twins: one vendor, product and names; one has a serial number, the other none.
void TstKernelKey::two_keys_of_one_model()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--profile"_s, u"2.1"_s}, {u"--serial"_s, u"KM0001"_s}), 0);
    QCOMPARE(keys.add({u"--profile"_s, u"2.1-final"_s}), 1);
    Result listed = keys.run({kernel_key::tool(), u"-L"_s});
    QCOMPARE(listed.status, 0);
    // The serial number, where there is one, tells them apart in the list.
    QCOMPARE(listed.out, QByteArray(key_line).replace(")", ", serial KM0001)") + "\n"
                             + QByteArray(key_line).replace("hidraw0", "hidraw1") + "\n");
    // Each node reaches its own key.
    Result first = keys.run({kernel_key::tool(), u"-I"_s, u"/dev/hidraw0"_s});
    Result second = keys.run({kernel_key::tool(), u"-I"_s, u"/dev/hidraw1"_s});
    QVERIFY2(first.status == 0 && first.out.contains("FIDO_2_1_PRE"), shown(first));
    QVERIFY2(second.status == 0 && !second.out.contains("FIDO_2_1_PRE"), shown(second));
}

// Pulled out, the key and its node are gone; plugged in again it keeps its passkeys, at the next
// free node when another key took its own.
void TstKernelKey::key_pulled_out_and_back()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--seed-demo"_s, u"--pin"_s, u"4821"_s}), 0);
    QVERIFY(keys.unplug(0));
    Result none = keys.run({kernel_key::tool(), u"-L"_s});
    QVERIFY2(!none.out.contains("hidraw"), shown(none));
    QCOMPARE(keys.run({u"test"_s, u"-e"_s, u"/dev/hidraw0"_s}).status, 1);
    QCOMPARE(keys.add(), 0);
    QCOMPARE(keys.plug(0, 1), 1);
    Result parties = keys.run({kernel_key::tool(), u"-L"_s, u"-r"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}, {}, pin);
    QVERIFY2(parties.status == 0 && parties.out.contains(" = github.com\n"), shown(parties));
    QVERIFY(keys.unplug(1));
    QCOMPARE(keys.plug(1), 1);
}

// A node only root may open, then one given to the user.
void TstKernelKey::node_of_another_user()
{
    const QString user = qEnvironmentVariable("KEYMOSS_KERNEL_KEY_USER", u"nobody"_s);
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({}, {u"--mode"_s, u"0600"_s}), 0);
    Result refused = keys.run({kernel_key::tool(), u"-L"_s}, user);
    QVERIFY2(refused.err.contains("permission") || refused.err.contains("Permission"), shown(refused));
    QVERIFY(keys.chown(0, user));
    Result info = keys.run({kernel_key::tool(), u"-I"_s, u"/dev/hidraw0"_s}, user);
    QVERIFY2(info.status == 0 && info.out.contains("versions: "), shown(info));
}

// Keepalives while a slow key works: libfido2 waits them out.
void TstKernelKey::slow_key()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--answer-delay"_s, u"1500"_s}), 0);
    Result info = keys.run({kernel_key::tool(), u"-I"_s, u"/dev/hidraw0"_s});
    QVERIFY2(info.status == 0 && info.out.contains("versions: "), shown(info));
}

// The lock libfido2 takes on the node is the holder's until it lets go.
void TstKernelKey::key_held_by_another_program()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add(), 0);
    const QStringList try_lock{u"flock"_s, u"--nonblock"_s, u"/dev/hidraw0"_s, u"true"_s};
    QVERIFY(keys.hold(0, u"browser"_s));
    QCOMPARE(keys.run(try_lock).status, 1);
    QVERIFY(keys.release(0));
    QCOMPARE(keys.run(try_lock).status, 0);
}

// A program waiting for a report when the key is pulled out: its read returns at once with
// nothing, as a hidraw node's does, instead of waiting for ever.
void TstKernelKey::open_handle_hangs_up_when_pulled_out()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add(), 0);
    QProcess reader;
    keys.start(reader,
               {u"sh"_s, u"-c"_s, u"exec 3<>/dev/hidraw0; echo open; dd bs=64 count=1 <&3 2>/dev/null | wc -c"_s});
    QVERIFY(reader.waitForReadyRead(10000));
    QCOMPARE(reader.readLine(), "open\n");
    QVERIFY(keys.unplug(0));
    QVERIFY(reader.waitForFinished(5000));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.readAll(), "0\n");
}

// A program that wrote a request and went without reading the answer leaves it to nobody: the
// next program to open the node reads the answer to its own request, as from a hidraw node.
void TstKernelKey::reports_left_unread_stay_with_their_reader()
{
    kernel_key::Fixture keys;
    QVERIFY(keys.ready());
    QCOMPARE(keys.add(), 0);
    // CTAPHID INIT on the broadcast channel with an 8-byte nonce, as one 65-byte output report.
    const QString script = QStringLiteral(
        "init() { { printf '\\000\\377\\377\\377\\377\\206\\000\\010'; printf \"$1$1$1$1$1$1$1$1\";"
        " head -c 49 /dev/zero; } >&3; }\n"
        "exec 3<>/dev/hidraw0; init A; sleep 0.3; exec 3>&-; sleep 0.3\n"
        "exec 3<>/dev/hidraw0; init B; dd bs=64 count=1 <&3 2>/dev/null | od -An -tx1 | head -n 1\n");
    Result answer = keys.run({u"sh"_s, u"-c"_s, script});
    QCOMPARE(answer.status, 0);
    QCOMPARE(answer.out.simplified(), "ff ff ff ff 86 00 11 42 42 42 42 42 42 42 42 00");
}

QTEST_GUILESS_MAIN(TstKernelKey)
#include "tst_kernel_key.moc"
