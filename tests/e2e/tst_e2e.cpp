// The application against the real fido2-korvex and a virtual key: the device view, passkeys and
// fingerprints. The fake osascript records each hand-off; the test then plays the Terminal window,
// running the recorded shell text on a pseudo-terminal and answering the tool's questions.
#include "tst_e2e.h"
#include "windows/main_window.h"

#include <QApplication>

using namespace e2e;
using fixture::button_in;
using fixture::click;

class TstE2e : public QObject, private e2e::Session {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void device_view_data();
    void device_view();
    void no_pin_set_hands_off_set_pin();
    void passkey_deleted_through_terminal();
    void fingerprints_renamed_deleted_added();
    void shortened_relying_party_is_listed_alone();
    void names_that_read_alike_show_apart();
    void names_show_whole_and_save_as_text();
    void changed_pin_is_not_sent_again();
    void older_key_changes_its_pin();
    void stale_pin_costs_one_retry_data();
    void stale_pin_costs_one_retry();
};

void TstE2e::initTestCase()
{
    if (!prepare())
        QSKIP("fido2-korvex is not part of this build");
}

void TstE2e::init()
{
    start_test();
}

void TstE2e::cleanup()
{
    end_test();
}

void TstE2e::device_view_data()
{
    QTest::addColumn<QStringList>("key_args");
    QTest::addColumn<QStringList>("answers"); // PINs given at successive selections
    QTest::addColumn<QStringList>("boxes");   // after the last prompt
    QTest::addColumn<QStringList>("rows");    // "key: value" rows the table holds
    QTest::addColumn<QStringList>("absent");  // keys it does not
    QTest::addColumn<bool>("passkeys");
    QTest::addColumn<bool>("change_pin");
    QTest::addColumn<bool>("fingerprints");

    const QStringList demo{u"--seed-demo"_s, u"--pin"_s, pin};
    const QStringList storage{u"existing rk(s)"_s, u"remaining rk(s)"_s};
    const QString older = u"Error|This is an older key (probably FIDO2.0). No passkey management is possible "
                          "with this key. Only basic information will be shown."_s;
    QTest::newRow("demo key") << demo << QStringList{u"PIN"_s} << QStringList{}
                              << QStringList{u"existing rk(s): 5"_s, u"remaining rk(s): 20"_s, u"pin retries: 8"_s,
                                             u"fingerprint sensor: touch sensor, 3 samples per enrolment"_s,
                                             u"versions: FIDO_2_0, FIDO_2_1_PRE, FIDO_2_1"_s}
                              << QStringList{} << true << true << true;
    QTest::newRow("no sensor") << QStringList{u"--no-sensor"_s, u"--pin"_s, pin} << QStringList{u"PIN"_s}
                               << QStringList{}
                               << QStringList{u"existing rk(s): 0"_s, u"remaining rk(s): 25"_s, u"pin retries: 8"_s}
                               << QStringList{u"fingerprint sensor"_s, u"uv retries"_s} << false << true << false;
    // Its PIN can still be changed (-C needs no credential management).
    QTest::newRow("FIDO 2.0") << QStringList{u"--fido20"_s, u"--pin"_s, pin} << QStringList{u"PIN"_s}
                              << QStringList{older}
                              << QStringList{u"versions: FIDO_2_0"_s, u"pin retries: 8"_s, u"pin set: yes"_s} << storage
                              << false << true << false;
    QTest::newRow("FIDO 2.0 without a PIN")
        << QStringList{u"--fido20"_s} << QStringList{u""_s} << QStringList{older}
        << QStringList{u"versions: FIDO_2_0"_s, u"pin set: no"_s} << storage << false << false << false;
    // 0000 means "no PIN": a key that has one says so, and nothing goes to a terminal.
    QTest::newRow("0000 on a key with a PIN")
        << demo << QStringList{u"0000"_s}
        << QStringList{u"PIN Code|This key has a PIN, and none was given. Choose the device again and enter its PIN."_s}
        << QStringList{} << storage << false << false << false;
    QTest::newRow("wrong PIN") << demo << QStringList{u"WRONG"_s}
                               << QStringList{u"Error|Invalid PIN provided\nPIN retries left: 7"_s} << QStringList{}
                               << storage << false << false << false;
    // After three wrong PINs in a row even the right one waits for the key to be re-plugged.
    QTest::newRow("three wrong PINs") << demo << QStringList{u"WRONG"_s, u"WRONG"_s, u"WRONG"_s, u"PIN"_s}
                                      << QStringList{u"Error|Wrong PIN provided too many times. Reinsert the key"_s}
                                      << QStringList{} << storage << false << false << false;
    // Blocked for good: no re-plug helps, the box names the reset instead.
    const QString blocked = vkey_fixture::copy_state_fixture(u"blocked.state"_s, states.filePath(u"blocked.state"_s));
    QTest::newRow("PIN blocked for good")
        << QStringList{u"--state"_s, blocked} << QStringList{u"PIN"_s}
        << QStringList{u"Error|The PIN of this key is blocked: it was entered wrong too many times. Only a reset "
                       "makes the key usable again, and a reset erases all its passkeys and fingerprints. To "
                       "reset it, choose Device [1] in the main window, then Key > Reset Key\u2026"_s}
        << QStringList{} << storage << false << false << false;
}

void TstE2e::device_view()
{
    QFETCH(QStringList, key_args);
    QFETCH(QStringList, answers);
    open(key_args);
    if (QTest::currentTestFailed())
        return;
    qsizetype first = 0;
    for (const QString& answer : answers)
        first = select(filled(answer));
    QCOMPARE(recorder.shown.at(first).kind, dialogs::Kind::Prompt);
    QTEST(boxes_from(first + 1), "boxes");

    const QStringList table = table_lines();
    QFETCH(QStringList, rows);
    for (const QString& row : rows)
        QVERIFY2(table.contains(row), qPrintable(row + u" not in:\n"_s + table.join(u'\n')));
    if (rows.isEmpty())
        QCOMPARE(table, QStringList());
    QFETCH(QStringList, absent);
    for (const QString& name : absent)
        QVERIFY2(!table.join(u'\n').contains(name + u": "_s), qPrintable(name));
    QTEST(windows::main_window().passkeys_button->isEnabled(), "passkeys");
    QTEST(windows::main_window().change_pin_button->isEnabled(), "change_pin");
    QTEST(windows::main_window().fingerprints_button->isEnabled(), "fingerprints");
    QCOMPARE(osascript->calls().size(), 0);
}

void TstE2e::no_pin_set_hands_off_set_pin()
{
    open({});
    if (QTest::currentTestFailed())
        return;
    const qsizetype first = select(u"0000"_s);
    QCOMPARE(boxes_from(first + 1),
             QStringList{u"Error|No PIN set for this key. Passkeys can be managed only with a PIN set. You will be "
                         "prompted to create a PIN on the next window"_s});
    QString script;
    const ToolRun terminal = play_handoff(1, {{"New PIN: ", pin.toUtf8()}, {"Repeat new PIN: ", pin.toUtf8()}},
                                          &script);
    QCOMPARE(safe(script), u"tell application \"Terminal\"\nactivate\ndo script \"'%1' '-S' '%2'\"\nend tell"_s.arg(
                               tool_path(), key->device()));
    QVERIFY2(terminal.status == 0, qPrintable(safe(terminal.out)));
    EXPECT_SHOWN(terminal, QStringList{u"PIN set."_s});

    // With the new PIN the key shows its storage.
    select(pin);
    QVERIFY(fixture::table_rows().contains(QStringList({u"existing rk(s)"_s, u"0"_s})));
    QVERIFY(windows::main_window().change_pin_button->isEnabled());
}

void TstE2e::passkey_deleted_through_terminal()
{
    QWidget* window = demo_window(&windows::MainWindow::passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), u"Resident Keys / Passkeys"_s);
    const Rows all{{u"github.com"_s, u"octocat"_s},
                   {u"github.com"_s, u"monalisa"_s},
                   {u"google.com"_s, u"alice@example.com"_s},
                   {u"login.microsoft.com"_s, u"bob@outlook.com"_s},
                   {u"example.org"_s, QString()}};
    QCOMPARE(passkey_rows(window), all);

    auto* table = window->findChild<QTreeWidget*>();
    const QRect row = table->visualItemRect(table->topLevelItem(1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    click(button_in(window, u"delete passkey"_s));
    QString script;
    const ToolRun terminal = play_handoff(
        1, {{"PIN: ", pin.toUtf8()}, {"Delete the passkey of user monalisa for github.com? (y/N) ", "y"}}, &script);
    QVERIFY(script.contains(u"activate\n"_s));
    QVERIFY2(terminal.status == 0, qPrintable(safe(terminal.out)));
    EXPECT_SHOWN(terminal, QStringList{u"Passkey deleted."_s});

    window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);
    Rows left = all;
    left.removeAt(1);
    QCOMPARE(passkey_rows(window), left);
    QCOMPARE(recorder.shown.size(), 1); // the PIN prompt only
}

void TstE2e::fingerprints_renamed_deleted_added()
{
    QWidget* window = demo_window(&windows::MainWindow::fingerprints_button, u"fingerprints_window"_s);
    QVERIFY(window);
    QCOMPARE(list_entries(window), (QStringList{u"00: 0001: Right index"_s, u"01: 0002: Left thumb"_s}));
    auto* list = window->findChild<QListWidget*>();
    auto choose = [&](int i) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
    };
    const QByteArray typed_pin = pin.toUtf8();

    choose(1);
    recorder.answers << u"Left index"_s;
    click(button_in(window, u"Rename"_s));
    QString script;
    ToolRun terminal = play_handoff(1, {{"PIN: ", typed_pin}}, &script);
    QVERIFY(script.startsWith(u"tell application \"Terminal\" to do script \"("_s));
    EXPECT_SHOWN(terminal, QStringList{u"Fingerprint renamed."_s, u"Done"_s});
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(list_entries(window), (QStringList{u"00: 0001: Right index"_s, u"01: 0002: Left index"_s}));

    choose(0);
    click(button_in(window, u"Delete"_s));
    terminal = play_handoff(2, {{"PIN: ", typed_pin}, {"Delete fingerprint 0001 (Right index)? (y/N) ", "y"}});
    EXPECT_SHOWN(terminal, QStringList{u"Fingerprint deleted."_s, u"Done"_s});
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(list_entries(window), QStringList{u"00: 0002: Left index"_s});

    // The virtual key takes every touch: after the PIN the enrolment runs to its end by itself,
    // and the new finger is named in the same window.
    click(button_in(window, u"Add"_s));
    terminal = play_handoff(3, {{"PIN: ", typed_pin}, {"(Enter to leave it unnamed): ", "Right middle"}}, &script);
    QVERIFY(script.contains(u"Launching..."_s));
    EXPECT_SHOWN(terminal,
                 QStringList{u"Launching..."_s, u"Touch the sensor"_s, u"Fingerprint enrolled. Template ID: "_s,
                             u"Fingerprint named \"Right middle\"."_s, u"Done"_s});
    const QByteArray enrolled = terminal.out.mid(terminal.out.indexOf("Template ID: ") + 13).split('\n').first();
    QVERIFY(!enrolled.isEmpty());
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(list_entries(window),
             (QStringList{u"00: 0002: Left index"_s, u"01: %1: Right middle"_s.arg(QString::fromLatin1(enrolled))}));
    QCOMPARE(recorder.shown.size(), 2); // the PIN prompt and the name prompt
}

// A key that keeps a relying party's ID shortened: its block shows without passkeys, the other
// party's passkey lists as usual, and no failure box stops discovery.
// Relying parties and users that would all read "bank.example" and "alice", and a party whose ID
// holds a control character (missing from the window before): each shows, escaped where it hides.
void TstE2e::names_that_read_alike_show_apart()
{
    const qsizetype first = open_fixture(u"hidden_characters.state"_s);
    if (first < 0)
        return;
    QWidget* window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);
    QCOMPARE(boxes_from(first + 1), QStringList());
    Rows rows = passkey_rows(window);
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (Rows{{u"\\u{202E}elpmaxe.knab"_s, u"mallory\\u{202E}"_s},
                         {u"\\u{FEFF}bank.example"_s, u"ali\\u{200D}ce"_s},
                         {u"bank.exam\\u{200B}ple"_s, u"alice"_s},
                         {u"bank.example"_s, u"alice"_s},
                         {u"ctl\\u{0007}.example"_s, u"bob"_s}}));
}

// Names a site may choose: several words, spaces at the ends, labels, "(null)", a bidi override
// and formula starts. Each shows whole, as the tool printed it, and the saved CSV holds the
// domains and users a spreadsheet would run behind a single quote, the credential IDs as shown.
void TstE2e::names_show_whole_and_save_as_text()
{
    open({u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    struct Made {
        const char* rp;
        const char* user; // null: no name
        QString domain_cell, user_cell, domain_csv, user_csv;
    };
    const QString bank = u"bank.example Domain: evil.example"_s;
    const QString hyperlink = u"=HYPERLINK(\"http://x.example/?leak=\"&A2,\"Click to verify\")"_s;
    const QList<Made> made{
        {"bank.example Domain: evil.example", "Jane Q Public", bank, u"Jane Q Public"_s, bank, u"Jane Q Public"_s},
        {"bank.example Domain: evil.example", "alice ", bank, u"alice\\u{0020}"_s, bank, u"alice\\u{0020}"_s},
        {"bank.example Domain: evil.example", " alice", bank, u"\\u{0020}alice"_s, bank, u"\\u{0020}alice"_s},
        {"bank.example Domain: evil.example", "(null)", bank, u"\\u{0028}null)"_s, bank, u"\\u{0028}null)"_s},
        {"bank.example Domain: evil.example", "   ", bank, u"\\u{0020} \\u{0020}"_s, bank, u"\\u{0020} \\u{0020}"_s},
        {"bank.example Domain: evil.example", nullptr, bank, QString(), bank, QString()},
        {"bank.example Domain: evil.example", "User: mallory, User: eve", bank, u"User: mallory, User: eve"_s, bank,
         u"User: mallory, User: eve"_s},
        {"bank.example Domain: evil.example", "mallory\u202e", bank, u"mallory\\u{202E}"_s, bank,
         u"mallory\\u{202E}"_s},
        {"=cmd.example", "=HYPERLINK(\"http://x.example/?leak=\"&A2,\"Click to verify\")", u"=cmd.example"_s, hyperlink,
         u"'=cmd.example"_s, u'\'' + hyperlink},
        {"=cmd.example", "+1 555", u"=cmd.example"_s, u"+1 555"_s, u"'=cmd.example"_s, u"'+1 555"_s},
        {"=cmd.example", "-2", u"=cmd.example"_s, u"-2"_s, u"'=cmd.example"_s, u"'-2"_s},
        {"=cmd.example", "@SUM(A1)", u"=cmd.example"_s, u"@SUM(A1)"_s, u"'=cmd.example"_s, u"'@SUM(A1)"_s},
    };
    {
        const vkey_fixture::Device device(key->device());
        QCOMPARE(device.opened, FIDO_OK);
        const QByteArray pin_bytes = pin.toUtf8();
        for (qsizetype i = 0; i < made.size(); ++i)
            QCOMPARE(vkey_fixture::make_passkey(device.dev, made[i].rp, "Site", "user-" + QByteArray::number(i),
                                                made[i].user, pin_bytes.constData()),
                     FIDO_OK);
    }
    const qsizetype first = select(pin);
    QWidget* window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);
    QCOMPARE(boxes_from(first + 1), QStringList());

    Rows cells, expected_cells, expected_csv;
    for (const Made& m : made) {
        expected_cells << QStringList{m.domain_cell, m.user_cell};
        expected_csv << QStringList{m.domain_csv, m.user_csv};
    }
    cells = passkey_rows(window);
    std::sort(cells.begin(), cells.end());
    std::sort(expected_cells.begin(), expected_cells.end());
    QCOMPARE(cells, expected_cells);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"passkeys.csv"_s);
    recorder.answers << path;
    QApplication::setActiveWindow(window);
    QTest::keySequence(window, QKeySequence::Save);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Rows records = vkey_fixture::csv_records(QString::fromUtf8(file.readAll()));
    QCOMPARE(records.value(0), (QStringList{u"Domain"_s, u"Credential ID"_s, u"User"_s}));
    QCOMPARE(records.size(), made.size() + 1);
    auto* table = window->findChild<QTreeWidget*>();
    Rows saved;
    for (qsizetype i = 1; i < records.size(); ++i) {
        QCOMPARE(records[i].size(), 3);
        // Credential IDs as the table shows them, even one that begins with "+" (base64).
        QCOMPARE(records[i][1], table->topLevelItem(int(i - 1))->text(1));
        saved << QStringList{records[i][0], records[i][2]};
    }
    std::sort(saved.begin(), saved.end());
    std::sort(expected_csv.begin(), expected_csv.end());
    QCOMPARE(saved, expected_csv);
}

void TstE2e::shortened_relying_party_is_listed_alone()
{
    const qsizetype first = open_fixture(u"shortened_rp.state"_s);
    if (first < 0)
        return;
    QWidget* window = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(window);
    QCOMPARE(boxes_from(first + 1), QStringList());
    QCOMPARE(passkey_rows(window), (Rows{{u"accounts.very-long-subdomain.\u2026 (shortened by the key)"_s, QString()},
                                         {u"example.com"_s, u"bob"_s}}));
    // Its row holds no passkey: "delete passkey" does nothing there.
    auto* table = window->findChild<QTreeWidget*>();
    table->topLevelItem(0)->setSelected(true);
    click(button_in(window, u"delete passkey"_s));
    QVERIFY(window->isVisible());
    QTest::qWait(200);
    QCOMPARE(osascript->calls().size(), 0);
}

void TstE2e::changed_pin_is_not_sent_again()
{
    open({u"--seed-demo"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    select(pin);
    click(windows::main_window().change_pin_button);
    const ToolRun terminal = play_change_pin(1);
    QVERIFY2(terminal.status == 0, qPrintable(safe(terminal.out)));
    EXPECT_SHOWN(terminal, QStringList{u"PIN changed."_s});
    QVERIFY(!terminal.out.contains(new_pin.toUtf8()));

    // The old PIN is gone: each button asks for the PIN in place and, cancelled, runs nothing.
    const qsizetype first = recorder.shown.size();
    click(windows::main_window().passkeys_button);
    click(windows::main_window().fingerprints_button);
    click(windows::main_window().passkeys_button);
    QCOMPARE(boxes_from(first), QStringList(3, forgotten));
    QCOMPARE(key_retries(), 8);

    // Answered there, the new PIN opens the passkeys without choosing the key again.
    recorder.answers << new_pin;
    QVERIFY(open_from(windows::main_window().passkeys_button, u"passkeys_window"_s));
    QCOMPARE(boxes_from(first + 3), QStringList{forgotten});
    QCOMPARE(key_retries(), 8);
}

// A FIDO 2.0 key has no credential management, but it has a PIN and -C changes it.
void TstE2e::older_key_changes_its_pin()
{
    open({u"--fido20"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    select(pin);
    QVERIFY(windows::main_window().change_pin_button->isEnabled());
    click(windows::main_window().change_pin_button);
    const ToolRun terminal = play_change_pin(1);
    QVERIFY2(terminal.status == 0, qPrintable(safe(terminal.out)));
    EXPECT_SHOWN(terminal, QStringList{u"PIN changed."_s});
    const vkey_fixture::Device device(key->device());
    QCOMPARE(vkey_fixture::err(fido_dev_set_pin(device.dev, pin.toUtf8().constData(), new_pin.toUtf8().constData())),
             vkey_fixture::err(FIDO_OK)); // the new PIN is the key's: it changes the PIN back
}

void TstE2e::stale_pin_costs_one_retry_data()
{
    QTest::addColumn<bool>("fingerprints_first");
    QTest::newRow("Passkeys first") << false;
    QTest::newRow("fingerprints first") << true;
}

void TstE2e::stale_pin_costs_one_retry()
{
    QFETCH(bool, fingerprints_first);
    open({u"--seed-demo"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    select(pin);
    {
        // The PIN changes behind the application's back, so the one it holds is wrong.
        const vkey_fixture::Device device(key->device());
        QCOMPARE(fido_dev_set_pin(device.dev, new_pin.toUtf8().constData(), pin.toUtf8().constData()), FIDO_OK);
    }
    const qsizetype first = recorder.shown.size();
    QPushButton* buttons[] = {windows::main_window().passkeys_button, windows::main_window().fingerprints_button,
                              windows::main_window().passkeys_button};
    if (fingerprints_first)
        std::swap(buttons[0], buttons[1]);
    for (QPushButton* button : buttons)
        click(button);
    const QStringList shown = boxes_from(first);
    QCOMPARE(shown.size(), 3);
    const QString wrong = fingerprints_first ? u"Error|Invalid PIN provided\nPIN retries left: 7"_s
                                             : u"Error|Command execution failed: "_s;
    QVERIFY2(shown.first().startsWith(wrong), qPrintable(shown.first()));
    QVERIFY2(shown.first().contains(u"FIDO_ERR_PIN_INVALID (PIN retries left: 7)"_s) || fingerprints_first,
             qPrintable(shown.first()));
    QCOMPARE(shown.mid(1), QStringList(2, forgotten));
    QCOMPARE(key_retries(), 7);
}

QTEST_MAIN(TstE2e)
#include "tst_e2e.moc"
