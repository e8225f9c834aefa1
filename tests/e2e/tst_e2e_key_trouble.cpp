// The application against the real fido2-korvex and a virtual key pulled out or busy while the
// main window reads it: its boxes carry what the tool says, never a wrong reason.
#include "fixtures/korvex/udp_tap.h"
#include "tst_e2e.h"

#include <csignal>

using namespace e2e;
using korvex_fixture::UdpTap;

class TstE2eKeyTrouble : public QObject, private e2e::Session {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void key_pulled_out_while_read_data();
    void key_pulled_out_while_read();
    void key_busy_with_a_dead_request_is_read();
};

void TstE2eKeyTrouble::initTestCase()
{
    if (!prepare())
        QSKIP("fido2-korvex is not part of this build");
}

void TstE2eKeyTrouble::init()
{
    start_test();
}

void TstE2eKeyTrouble::cleanup()
{
    end_test();
}

void TstE2eKeyTrouble::key_pulled_out_while_read_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("ctaphid"); // pulled out once the key answered this request of the storage run
    QTest::addColumn<int>("ctap");
    QTest::newRow("2.1, at open") << "2.1" << int(UdpTap::init) << 0;
    QTest::newRow("2.1-final, at the key agreement") << "2.1-final" << int(UdpTap::cbor) << 0x04;
    QTest::newRow("2.0, at open") << "2.0" << int(UdpTap::init) << 0;
}

// One box, saying the key was removed: not "an older key", not an internal error.
void TstE2eKeyTrouble::key_pulled_out_while_read()
{
    QFETCH(QString, profile);
    QFETCH(int, ctaphid);
    QFETCH(int, ctap);
    key = std::make_unique<vkey_fixture::VirtualKey>(
        QStringList{u"--profile"_s, profile, u"--seed-demo"_s, u"--pin"_s, pin});
    UdpTap tap(key->port);
    qputenv("KEYMOSS_VIRTUAL_KEYS", tap.device().toLatin1());
    root = fixture::open_main_window_with_tool(tool_path(), &recorder);
    click(root->findChild<QPushButton*>(u"refresh_button"_s));
    QCOMPARE(ui::session().device_strings, QStringList{tap.device()});
    tap.unplug_after(quint8(ctaphid), quint8(ctap));
    const qsizetype first = select(pin);
    QVERIFY(tap.unplugged());
    const QStringList boxes = boxes_from(first + 1);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(u"Error|Storage command execution failed: "_s)
                 && boxes.first().contains(u"the key was removed: plug it in again and press Refresh in "
                                           "the main window and choose it anew"_s),
             qPrintable(boxes.first()));
    QCOMPARE(table_lines(), QStringList{});
}

// A program killed in the middle of a request leaves the key busy for a moment; the window still
// shows the key.
void TstE2eKeyTrouble::key_busy_with_a_dead_request_is_read()
{
    open({u"--answer-delay"_s, u"1500"_s, u"--seed-demo"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    QProcess dead;
    dead.start(tool_path(), {u"-I"_s, key->device()});
    QVERIFY(dead.waitForStarted());
    QTest::qWait(600); // within the delayed answer to its getInfo
    ::kill(static_cast<pid_t>(dead.processId()), SIGKILL);
    dead.waitForFinished();
    const qsizetype first = select(pin);
    QCOMPARE(boxes_from(first + 1), QStringList{});
    QVERIFY2(table_lines().contains(u"existing rk(s): 5"_s), qPrintable(table_lines().join(u'\n')));
}

QTEST_MAIN(TstE2eKeyTrouble)
#include "tst_e2e_key_trouble.moc"
