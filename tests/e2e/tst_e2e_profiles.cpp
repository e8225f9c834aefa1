// Every shape of key through the real window, the real tool and a virtual key: the start-up
// list, the PIN, the information table and its gating, passkeys listed and one deleted through a
// played terminal, fingerprints where there is a sensor, and Change PIN.
#include "tst_e2e.h"
#include "windows/main_window.h"

using namespace Qt::StringLiterals;
using namespace e2e;
using fixture::button_in;
using fixture::click;

class TstE2eProfiles : public QObject, private e2e::Session {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!prepare())
            QSKIP("fido2-korvex is not part of this build");
    }
    void init() { start_test(); }
    void cleanup() { end_test(); }

    void each_shape_through_the_window_data();
    void each_shape_through_the_window();
};

void TstE2eProfiles::each_shape_through_the_window_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("rows");  // "key: value" rows the table holds
    QTest::addColumn<QStringList>("boxes"); // after the PIN prompt
    QTest::addColumn<bool>("passkeys");
    QTest::addColumn<bool>("fingerprints");
    QTest::addColumn<bool>("change_pin");
    QTest::addColumn<bool>("settings"); // the Key menu's settings (authenticatorConfig)
    QTest::addColumn<bool>("reset");    // Key > Reset Key…: every CTAP2 key has the command

    const QString older = u"Error|This is an older key (probably FIDO2.0). No passkey management is possible "
                          "with this key. Only basic information will be shown."_s;
    const QString sensor = u"fingerprint sensor: touch sensor, 3 samples per enrolment"_s;
    QTest::newRow("2.1") << u"2.1"_s
                         << QStringList{u"existing rk(s): 5"_s, u"versions: FIDO_2_0, FIDO_2_1_PRE, FIDO_2_1"_s, sensor}
                         << QStringList{} << true << true << true << true << true;
    QTest::newRow("2.1-final") << u"2.1-final"_s
                               << QStringList{u"existing rk(s): 5"_s, u"versions: FIDO_2_0, FIDO_2_1"_s, sensor}
                               << QStringList{} << true << true << true << true << true;
    QTest::newRow("2.1-pre") << u"2.1-pre"_s
                             << QStringList{u"existing rk(s): 5"_s, u"versions: U2F_V2, FIDO_2_0, FIDO_2_1_PRE"_s,
                                            u"pin protocols: 1"_s, sensor}
                             << QStringList{} << true << true << true << false << true;
    // No credential management, but a PIN that -C changes.
    QTest::newRow("2.0") << u"2.0"_s << QStringList{u"versions: FIDO_2_0"_s, u"pin retries: 8"_s, u"pin set: yes"_s}
                         << QStringList{older} << false << false << true << false << true;
    // A U2F key is told apart from an older FIDO2 key, and nothing it lacks is offered.
    QTest::newRow("u2f")
        << u"u2f"_s << QStringList{u"versions: U2F_V2 (no FIDO2 support)"_s}
        << QStringList{u"U2F Key|This key speaks only U2F, the protocol before FIDO2: it holds no passkeys, PIN or "
                       "fingerprints to manage here. Only basic information is shown."_s}
        << false << false << false << false << false;
}

void TstE2eProfiles::each_shape_through_the_window()
{
    QFETCH(QString, profile);
    open({u"--profile"_s, profile, u"--seed-demo"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    const qsizetype first = select(pin);
    QTEST(boxes_from(first + 1), "boxes");
    const QStringList table = table_lines();
    QFETCH(QStringList, rows);
    for (const QString& row : rows)
        QVERIFY2(table.contains(row), qPrintable(row + u" not in:\n"_s + table.join(u'\n')));
    QTEST(windows::main_window().passkeys_button->isEnabled(), "passkeys");
    QTEST(windows::main_window().fingerprints_button->isEnabled(), "fingerprints");
    QTEST(windows::main_window().change_pin_button->isEnabled(), "change_pin");
    QTEST(ui::root()->findChild<QAction*>(u"always_uv_action"_s)->isEnabled(), "settings");
    QTEST(ui::root()->findChild<QAction*>(u"reset_action"_s)->isEnabled(), "reset");
    int handoffs = 0;

    if (windows::main_window().passkeys_button->isEnabled()) {
        QWidget* window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
        QVERIFY(window);
        QCOMPARE(passkey_rows(window).size(), 5);
        QCOMPARE(passkey_rows(window).at(1), (QStringList{u"github.com"_s, u"monalisa"_s}));
        auto* passkeys = window->findChild<QTreeWidget*>();
        QTest::mouseClick(passkeys->viewport(), Qt::LeftButton, {},
                          passkeys->visualItemRect(passkeys->topLevelItem(1)).center());
        click(button_in(window, u"delete passkey"_s));
        const ToolRun terminal = play_handoff(
            ++handoffs, {{"PIN: ", pin.toUtf8()}, {"Delete the passkey of user monalisa for github.com? (y/N) ", "y"}});
        EXPECT_SHOWN(terminal, QStringList{u"Passkey deleted."_s});
        window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
        QVERIFY(window);
        QCOMPARE(passkey_rows(window).size(), 4);
        QVERIFY(!passkey_rows(window).contains(QStringList{u"github.com"_s, u"monalisa"_s}));
        window->close();
    }
    if (windows::main_window().fingerprints_button->isEnabled()) {
        QWidget* window = open_from(windows::main_window().fingerprints_button, u"fingerprints_window"_s);
        QVERIFY(window);
        QCOMPARE(list_entries(window), (QStringList{u"00: 0001: Right index"_s, u"01: 0002: Left thumb"_s}));
        auto* list = window->findChild<QListWidget*>();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        click(button_in(window, u"Delete"_s));
        const ToolRun terminal = play_handoff(
            ++handoffs, {{"PIN: ", pin.toUtf8()}, {"Delete fingerprint 0001 (Right index)? (y/N) ", "y"}});
        EXPECT_SHOWN(terminal, QStringList{u"Fingerprint deleted."_s});
        click(button_in(window, u"Refresh"_s));
        QCOMPARE(list_entries(window), QStringList{u"00: 0002: Left thumb"_s});
        window->close();
    }
    if (windows::main_window().change_pin_button->isEnabled()) {
        const bool counters = windows::main_window().passkeys_button->isEnabled();
        click(windows::main_window().change_pin_button);
        const ToolRun terminal = play_change_pin(++handoffs);
        EXPECT_SHOWN(terminal, QStringList{u"PIN changed."_s});
        select(new_pin);
        QVERIFY(fixture::table_rows().contains(counters ? QStringList{u"existing rk(s)"_s, u"4"_s}
                                                        : QStringList{u"pin set"_s, u"yes"_s}));
    }
    QCOMPARE(osascript->calls().size(), handoffs);
    if (profile != u"u2f"_s) // no operation a shape lacks cost a PIN retry
        QCOMPARE(key_retries(), 8);
}

QTEST_MAIN(TstE2eProfiles)
#include "tst_e2e_profiles.moc"
