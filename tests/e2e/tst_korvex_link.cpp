// The real fido2-korvex against virtual keys as the key sees it: which requests a run sends,
// and what the tool says when the key is pulled out in the middle of a run or is still busy.
#include "fixtures/korvex/udp_tap.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <QtTest>

#include <csignal>

using namespace vkey_fixture;
using korvex_fixture::UdpTap;

namespace {

const char* const pin = "4821";

constexpr quint8 get_info = 0x04;
constexpr quint8 client_pin = 0x06;
constexpr quint8 credential_management = 0x0A;
constexpr quint8 credential_management_preview = 0x41;
constexpr quint8 bio_enrolment = 0x09;
constexpr quint8 bio_enrolment_preview = 0x40;

// A demo key of one profile behind a tap, and the tool's runs on it ("PIN" stands for its PIN).
struct TappedKey {
    VirtualKey key;
    UdpTap tap;
    explicit TappedKey(const QString& profile) : key({"--profile", profile, "--seed-demo", "--pin", pin}), tap(key.port)
    {
    }
    ToolRun run(QStringList args)
    {
        return run_tool(args.replaceInStrings(QStringLiteral("PIN"), pin) << tap.device());
    }
};

} // namespace

class TestKorvexLink : public QObject {
    Q_OBJECT

private slots:
    void init();
    void requests_a_run_sends_data();
    void requests_a_run_sends();
    void key_pulled_out_data();
    void key_pulled_out();
    void key_still_busy_with_a_dead_request();
};

void TestKorvexLink::init()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
}

void TestKorvexLink::requests_a_run_sends_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("args");  // the device string follows
    QTest::addColumn<QByteArray>("sent");   // CTAP commands the run sends
    QTest::addColumn<QByteArray>("unsent"); // and those it must not send
    const QByteArray preview(1, char(credential_management_preview));
    const QByteArray final(1, char(credential_management));
    const QByteArray bio_preview(1, char(bio_enrolment_preview));
    const QByteArray bio_final(1, char(bio_enrolment));
    QTest::newRow("2.1 -I") << "2.1" << QStringList{"-I"} << bio_preview << QByteArray();
    QTest::newRow("2.1-final -I") << "2.1-final" << QStringList{"-I"} << bio_final << bio_preview;
    QTest::newRow("2.1 -L -r") << "2.1" << QStringList{"-L", "-r", "-w", "PIN"} << preview << QByteArray();
    QTest::newRow("2.1-final -L -r") << "2.1-final" << QStringList{"-L", "-r", "-w", "PIN"} << final << preview;
    QTest::newRow("2.1-final -L -k") << "2.1-final" << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << final
                                     << preview;
    QTest::newRow("2.1-final -L -e") << "2.1-final" << QStringList{"-L", "-e", "-w", "PIN"} << bio_final << bio_preview;
    QTest::newRow("2.1-final -I -c") << "2.1-final" << QStringList{"-I", "-c", "-w", "PIN"} << final << preview;
}

// getInfo once a run, whatever the run reads of it; the command bytes the key's getInfo offers,
// and no others.
void TestKorvexLink::requests_a_run_sends()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, unsent);
    TappedKey tapped(profile);
    const UdpTap& tap = tapped.tap;
    const ToolRun run = tapped.run(args);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(tap.count(UdpTap::init) - tap.count(UdpTap::describe), 1); // one open of the key
    QCOMPARE(tap.count(UdpTap::cbor, get_info), 1);
    for (const char command : sent)
        QVERIFY2(tap.count(UdpTap::cbor, quint8(command)) > 0, qPrintable(QString::number(quint8(command), 16)));
    for (const char command : unsent)
        QCOMPARE(tap.count(UdpTap::cbor, quint8(command)), 0);
}

void TestKorvexLink::key_pulled_out_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("ctaphid"); // pulled out once the key answered this request
    QTest::addColumn<int>("ctap");
    const QStringList relying_parties{"-L", "-r", "-w", "PIN"};
    QTest::newRow("while libfido2 reads getInfo at open") << "2.1" << relying_parties << int(UdpTap::init) << 0;
    QTest::newRow("at the key agreement") << "2.1" << relying_parties << int(UdpTap::cbor) << int(get_info);
    QTest::newRow("2.1-final, at the first management request")
        << "2.1-final" << relying_parties << int(UdpTap::cbor) << int(credential_management);
    QTest::newRow("2.1-final, between the listing's requests")
        << "2.1-final" << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << int(UdpTap::cbor) << int(client_pin);
    QTest::newRow("-I, after getInfo") << "2.1" << QStringList{"-I"} << int(UdpTap::cbor) << int(get_info);
    QTest::newRow("2.0 -I -c, at open") << "2.0" << QStringList{"-I", "-c", "-w", "PIN"} << int(UdpTap::init) << 0;
}

// A key pulled out is said to be gone: not blamed for abilities it lacks, and no run that lost
// it passes for a success.
void TestKorvexLink::key_pulled_out()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, args);
    QFETCH(int, ctaphid);
    QFETCH(int, ctap);
    TappedKey tapped(profile);
    tapped.tap.unplug_after(quint8(ctaphid), quint8(ctap));
    const ToolRun run = tapped.run(args);
    QVERIFY(tapped.tap.unplugged());
    QCOMPARE(run.status, 1);
    expect_texts(run.err, {"the key was removed: plug it in again and choose it anew from fido2-korvex -L"},
                 {"FIDO_ERR", "credential management"});
    QCOMPARE(run.out, QByteArray());
}

// A program killed in the middle of a request leaves the key working on it; the next run waits
// for the key instead of calling it absent.
void TestKorvexLink::key_still_busy_with_a_dead_request()
{
    VirtualKey key({"--answer-delay", "1500", "--seed-demo", "--pin", pin});
    QProcess first;
    first.start(QStringLiteral(KEYMOSS_KORVEX), {"-L", "-r", "-w", pin, key.device()});
    QVERIFY(first.waitForStarted());
    QTest::qWait(600); // within the delayed answer to its getInfo
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished();
    const ToolRun run = run_tool({"-I", key.device()});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains("versions: "), run.out.constData());
}

QTEST_GUILESS_MAIN(TestKorvexLink)
#include "tst_korvex_link.moc"
