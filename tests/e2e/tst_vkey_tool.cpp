// The real fido2-korvex against virtual keys: which keys it lists, its captured runs as the
// application reads them, and its interactive runs on a terminal a test answers.
#include "tool_run.h"
#include "virtual_key.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";
const char* const other_pin = "739155";
const char* const wrong_pin = "0000";

// In the tables "PIN", "OTHER" and "WRONG" stand for the test PINs.
QStringList filled(const QStringList& words)
{
    return vkey_fixture::filled(words, {{"PIN", pin}, {"OTHER", other_pin}, {"WRONG", wrong_pin}});
}

} // namespace

class TestVkeyTool : public QObject {
    Q_OBJECT

private slots:
    void lists_only_keys_that_answer_data();
    void lists_only_keys_that_answer();
    void captured_operations_data();
    void captured_operations();
    void interactive_operations_data();
    void interactive_operations();
};

void TestVkeyTool::lists_only_keys_that_answer_data()
{
    QTest::addColumn<QString>("before"); // around and between the two device strings
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("after");
    QTest::newRow("comma") << QString() << QStringLiteral(",") << QString();
    QTest::newRow("space") << QString() << QStringLiteral(" ") << QString();
    QTest::newRow("comma and space") << QString() << QStringLiteral(", ") << QString();
    QTest::newRow("tab and line feed, padded")
        << QStringLiteral(" \n") << QStringLiteral("\t\n") << QStringLiteral(",  ");
}

void TestVkeyTool::lists_only_keys_that_answer()
{
    QFETCH(QString, before);
    QFETCH(QString, between);
    QFETCH(QString, after);
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    VirtualKey key;
    QCOMPARE(run_tool({"-L"}).out, QByteArray());
    ToolRun listed = run_tool({"-L"},
                              {"KEYMOSS_VIRTUAL_KEYS=" + before + "udp:127.0.0.1:1" + between + key.device() + after});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out, (key.device() + ": vendor=0x0000, product=0x0000 (Keymoss Virtual Key)\n").toUtf8());
    ToolRun unanswered = run_tool({"-I", "udp:127.0.0.1:1"});
    QCOMPARE(unanswered.status, 1);
    QVERIFY2(unanswered.err.contains("FIDO_ERR_RX (no key answers at this device string: check that the key is "
                                     "plugged in, or choose it anew from fido2-korvex -L)"),
             unanswered.err.constData());
}

void TestVkeyTool::captured_operations_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("run");  // the device string follows
    QTest::addColumn<int>("wrong_before"); // runs with the wrong PIN first
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<QStringList>("hides");
    QTest::addColumn<QString>("error"); // on stderr; empty: stderr stays empty

    const QStringList demo{"--seed-demo", "--pin", pin};
    const QStringList storage{"-I", "-c", "-w", "PIN"};
    QTest::newRow("-I, PIN and sensor") << demo << QStringList{"-I"} << 0 << 0
                                        << QStringList{"pin set: yes\n",
                                                       "pin retries: 8\n",
                                                       "uv retries: 8\n",
                                                       "minimum pin length: 4\n",
                                                       "force pin change: no\n",
                                                       "fingerprint sensor: touch sensor, 3 samples per enrolment\n",
                                                       "versions: FIDO_2_0, FIDO_2_1_PRE, FIDO_2_1\n",
                                                       "pin protocols: 2, 1\n"}
                                        << QStringList{} << QString();
    QTest::newRow("-I, names the key gives")
        << QStringList{"--manufacturer", "Acme Corp", "--product", "Bio Key 2"} << QStringList{"-I"} << 0 << 0
        << QStringList{"manufacturer: Acme Corp\nproduct: Bio Key 2\n"} << QStringList{"Keymoss", "Virtual Key"}
        << QString();
    QTest::newRow("-I, no PIN set") << QStringList{} << QStringList{"-I"} << 0 << 0 << QStringList{"pin set: no\n"}
                                    << QStringList{} << QString();
    QTest::newRow("-I, FIDO 2.0") << QStringList{"--fido20"} << QStringList{"-I"} << 0 << 0
                                  << QStringList{"versions: FIDO_2_0\n", "pin protocols: 1\n"}
                                  << QStringList{"fingerprint", "credMgmt"} << QString();
    QTest::newRow("-I, no sensor") << QStringList{"--no-sensor"} << QStringList{"-I"} << 0 << 0
                                   << QStringList{"credMgmt=true"} << QStringList{"fingerprint", "uv retries"}
                                   << QString();
    QTest::newRow("-I, forced change, minimum 6")
        << QStringList{"--pin", other_pin, "--min-pin-length", "6", "--force-pin-change"} << QStringList{"-I"} << 0 << 0
        << QStringList{"minimum pin length: 6\n", "force pin change: yes\n"} << QStringList{} << QString();
    QTest::newRow("-I -c") << demo << storage << 0 << 0 << QStringList{"existing rk(s): 5\nremaining rk(s): 20\n"}
                           << QStringList{} << QString();
    QTest::newRow("-I -c, wrong PIN") << demo << filled({"-I", "-c", "-w", "WRONG"}) << 0 << 1 << QStringList{}
                                      << QStringList{"rk(s)"} << "FIDO_ERR_PIN_INVALID";
    QTest::newRow("-I -c, no PIN given") << demo << QStringList{"-I", "-c"} << 0 << 1 << QStringList{} << QStringList{}
                                         << "FIDO_ERR_PIN_REQUIRED";
    QTest::newRow("-I -c, no PIN set") << QStringList{} << storage << 0 << 1 << QStringList{} << QStringList{}
                                       << "FIDO_ERR_PIN_NOT_SET";
    QTest::newRow("-I -c, PIN blocked") << QStringList{"@blocked.state"} << storage << 0 << 1 << QStringList{}
                                        << QStringList{} << "FIDO_ERR_PIN_BLOCKED";
    QTest::newRow("-I -c, after three wrong PINs")
        << demo << storage << 3 << 1 << QStringList{} << QStringList{}
        << "FIDO_ERR_PIN_AUTH_BLOCKED (three wrong PINs in a row: unplug the key and plug it in again";
    QTest::newRow("-I -c, FIDO 2.0 is an older key")
        << QStringList{"--fido20", "--pin", pin} << storage << 0 << 0 << QStringList{} << QStringList{"rk(s)"}
        << "FIDO_ERR_INVALID_CBOR";
    QTest::newRow("-I -c, forced PIN change") << QStringList{"--pin", pin, "--force-pin-change"} << storage << 0 << 1
                                              << QStringList{} << QStringList{} << "FIDO_ERR_PIN_POLICY_VIOLATION";
    QTest::newRow("-L -r")
        << demo << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{"00: 3aeb002460381c6f258e8395d3026f571f0d9a76488dcd837639b13aed316560 = github.com\n",
                       " = google.com\n", " = login.microsoft.com\n", "03: ", " = example.org\n"}
        << QStringList{"04: "} << QString();
    QTest::newRow("-L -r, no passkeys") << QStringList{"--pin", pin} << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
                                        << QStringList{} << QStringList{"00:"} << QString();
    QTest::newRow("-L -r, empty store answered with a bare success status")
        << QStringList{"--pin", pin, "--quirk", "empty-rp-answer"} << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{} << QStringList{"00:"} << QString();
    // Parties and users that would read alike, and a party whose ID holds a control character.
    const QStringList hidden{"@hidden_characters.state"};
    QTest::newRow("-L -r, hidden characters escaped")
        << hidden << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{" = bank.example\n", " = bank.exam\\u{200B}ple\n", " = \\u{FEFF}bank.example\n",
                       " = \\u{202E}elpmaxe.knab\n", " = ctl\\u{0007}.example\n"}
        << QStringList{QStringLiteral("\u200b"), QStringLiteral("\ufeff"), QStringLiteral("\u202e"), "\a"} << QString();
    QTest::newRow("-L -k, as -L -r spelled a hidden character")
        << hidden << QStringList{"-L", "-k", "\\u{202E}elpmaxe.knab", "-w", "PIN"} << 0 << 0
        << QStringList{"00: REREREREREREREREREREREREREREREREREREREREREQ= mallory\\u{202E}\n"} << QStringList{}
        << QString();
    QTest::newRow("-L -k, as -L -r spelled a control character")
        << hidden << QStringList{"-L", "-k", "ctl\\u{0007}.example", "-w", "PIN"} << 0 << 0 << QStringList{" bob\n"}
        << QStringList{} << QString();
    QTest::newRow("-L -k, a credential ID of 0 bytes left out")
        << QStringList{"--seed-demo", "--pin", pin, "--quirk", "empty-credential-id"}
        << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << 0 << 0 << QStringList{"00: ", " monalisa\n"}
        << QStringList{"octocat", "01: "} << "left out 1 passkey that the key lists with an empty credential ID";
    QTest::newRow("-L -r, FIDO 2.0") << QStringList{"--fido20", "--pin", pin} << QStringList{"-L", "-r", "-w", "PIN"}
                                     << 0 << 1 << QStringList{} << QStringList{} << "FIDO_ERR_UNSUPPORTED_OPTION";
    QTest::newRow("-L -k") << demo << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << 0 << 0
                           << QStringList{"00: ", " octocat\n", "01: ", " monalisa\n"} << QStringList{"02: "}
                           << QString();
    QTest::newRow("-L -k, user without a name") << demo << QStringList{"-L", "-k", "example.org", "-w", "PIN"} << 0 << 0
                                                << QStringList{" (null)\n"} << QStringList{} << QString();
    QTest::newRow("-L -k, wrong PIN") << demo << filled({"-L", "-k", "github.com", "-w", "WRONG"}) << 0 << 1
                                      << QStringList{} << QStringList{"octocat"} << "FIDO_ERR_PIN_INVALID";
    // A key that stores "accounts.very-long-subdomain.example-corp.com" cut to 32 bytes.
    const QStringList shortened{"@shortened_rp.state"};
    const QString cut = QStringLiteral("accounts.very-long-subdomain.\u2026");
    QTest::newRow("-L -r, ID shortened by the key")
        << shortened << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{" = " + cut + " (shortened by the key)\n", " = example.com\n"} << QStringList{} << QString();
    // Listing every party that -L -r names must get past a shortened one.
    QTest::newRow("-L -k, shortened ID") << shortened << QStringList{"-L", "-k", cut, "-w", "PIN"} << 0 << 0
                                         << QStringList{} << QStringList{"00:"}
                                         << "the key keeps this relying party's ID shortened";
    QTest::newRow("-L -k, shortened ID as listed")
        << shortened << QStringList{"-L", "-k", cut + " (shortened by the key)", "-w", "PIN"} << 0 << 0 << QStringList{}
        << QStringList{"00:"} << "give the full ID";
    QTest::newRow("-L -k, full ID of a shortened one")
        << shortened << QStringList{"-L", "-k", "accounts.very-long-subdomain.example-corp.com", "-w", "PIN"} << 0 << 0
        << QStringList{"00: Xl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl4= alice\n"} << QStringList{} << QString();
    QTest::newRow("-L -e") << demo << QStringList{"-L", "-e", "-w", "PIN"} << 0 << 0
                           << QStringList{"00: 0001: Right index\n01: 0002: Left thumb\n"} << QStringList{}
                           << QString();
    QTest::newRow("-L -e, none enrolled") << QStringList{"--pin", pin} << QStringList{"-L", "-e", "-w", "PIN"} << 0 << 1
                                          << QStringList{} << QStringList{"00:"} << "list fingerprints";
    QTest::newRow("-L -e, no sensor") << QStringList{"--no-sensor", "--pin", pin}
                                      << QStringList{"-L", "-e", "-w", "PIN"} << 0 << 1 << QStringList{}
                                      << QStringList{} << "FIDO_ERR_UNSUPPORTED_OPTION";
}

void TestVkeyTool::captured_operations()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QStringList, run);
    QFETCH(int, wrong_before);
    QTemporaryDir dir;
    VirtualKey vkey(with_state_fixtures(key, dir.path()));
    QStringList args = filled(run) << vkey.device();
    QStringList wrong = args;
    wrong.replaceInStrings(QRegularExpression(QStringLiteral("^%1$").arg(pin)), wrong_pin);
    for (int i = 0; i < wrong_before; ++i)
        run_tool(wrong);

    ToolRun result = run_tool(args);
    QTEST(result.status, "status");
    QFETCH(QStringList, shows);
    QFETCH(QStringList, hides);
    expect_texts(result.out, shows, hides);
    QFETCH(QString, error);
    if (error.isEmpty())
        QCOMPARE(result.err, QByteArray());
    else
        expect_texts(result.err, {error}, {pin});
}

void TestVkeyTool::interactive_operations_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("run");   // the device string follows
    QTest::addColumn<QStringList>("steps"); // what the terminal shows, then what is typed
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<QStringList>("after"); // a captured run that shows the key afterwards
    QTest::addColumn<QStringList>("after_shows");
    QTest::addColumn<QStringList>("after_hides");

    const QStringList demo{"--seed-demo", "--pin", pin};
    const QStringList with_pin{"--pin", pin};
    const QStringList new_pin{"New PIN: ", "OTHER", "Repeat new PIN: ", "OTHER"};
    const QStringList ask_pin{"PIN: ", "PIN"};
    const QStringList passkeys{"-L", "-k", "github.com", "-w", "PIN"};
    const QStringList templates{"-L", "-e", "-w", "PIN"};
    const QStringList none;

    QTest::newRow("-S sets a first PIN") << none << QStringList{"-S"} << new_pin << 0 << QStringList{"PIN set."}
                                         << QStringList{"-I", "-c", "-w", "OTHER"} << QStringList{"existing rk(s): 0"}
                                         << none;
    QTest::newRow("-S asks again below the key's minimum")
        << QStringList{"--min-pin-length", "6"} << QStringList{"-S"} << QStringList{"New PIN: ", "PIN"} + new_pin << 0
        << QStringList{"at least 6 characters", "PIN set."} << QStringList{"-I"} << QStringList{"pin set: yes"} << none;
    QTest::newRow("-S refuses 0000, which the window reads as no PIN")
        << none << QStringList{"-S"} << QStringList{"New PIN: ", "0000"} + new_pin << 0
        << QStringList{"takes this PIN for \"no PIN\"", "PIN set."} << QStringList{"-I", "-c", "-w", "OTHER"}
        << QStringList{"existing rk(s): 0"} << none;
    QTest::newRow("-S, PIN already set") << with_pin << QStringList{"-S"} << none << 1
                                         << QStringList{"already has a PIN"} << none << none << none;
    QTest::newRow("-C changes the PIN") << with_pin << QStringList{"-C"} << ask_pin + new_pin << 0
                                        << QStringList{"PIN retries left: 8", "PIN changed."}
                                        << QStringList{"-I", "-c", "-w", "OTHER"} << QStringList{"existing rk(s): 0"}
                                        << none;
    QTest::newRow("-C refuses 0000 as the new PIN")
        << with_pin << QStringList{"-C"}
        << ask_pin + QStringList{"New PIN: ", "0000", "New PIN: ", "0000", "New PIN: ", "0000"} << 1
        << QStringList{"takes this PIN for \"no PIN\"", "PIN not changed"} << QStringList{"-I", "-c", "-w", "PIN"}
        << QStringList{"existing rk(s): 0"} << none;
    QTest::newRow("-C, wrong PIN") << with_pin << QStringList{"-C"} << QStringList{"PIN: ", "WRONG"} + new_pin << 1
                                   << QStringList{"FIDO_ERR_PIN_INVALID"} << QStringList{"-I"}
                                   << QStringList{"pin retries: 7"} << none;
    QTest::newRow("-C, no PIN set") << none << QStringList{"-C"} << none << 1 << QStringList{"FIDO_ERR_PIN_NOT_SET"}
                                    << none << none << none;
    QTest::newRow("-C, PIN blocked") << QStringList{"@blocked.state"} << QStringList{"-C"} << ask_pin + new_pin << 1
                                     << QStringList{"PIN retries left: 0", "FIDO_ERR_PIN_BLOCKED"} << none << none
                                     << none;
    QTest::newRow("-D -i deletes after yes")
        << demo << QStringList{"-D", "-i", "CREDID:github.com:octocat"}
        << ask_pin + QStringList{"Delete the passkey of user octocat for github.com? (y/N) ", "y"} << 0
        << QStringList{"Passkey deleted."} << passkeys << QStringList{"monalisa"} << QStringList{"octocat"};
    QTest::newRow("-D -i keeps it after no")
        << demo << QStringList{"-D", "-i", "CREDID:github.com:octocat"} << ask_pin + QStringList{"(y/N) ", "n"} << 1
        << QStringList{"nothing deleted"} << passkeys << QStringList{"octocat", "monalisa"} << none;
    QTest::newRow("-D -i, relying party shortened by the key")
        << QStringList{"@shortened_rp.state"} << QStringList{"-D", "-i", "Xl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl4="}
        << ask_pin
               + QStringList{"Delete the passkey with credential ID Xl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl4= "
                             "(the key keeps its relying party's ID shortened, so it cannot be named)? (y/N) ",
                             "y"}
        << 0 << QStringList{"Passkey deleted."} << QStringList{"-L", "-r", "-w", "PIN"} << QStringList{"= example.com"}
        << QStringList{"accounts."};
    QTest::newRow("-D -i asks with the hidden characters escaped")
        << QStringList{"@hidden_characters.state"}
        << QStringList{"-D", "-i", "CREDID:\\u{202E}elpmaxe.knab:mallory\\u{202E}"}
        << ask_pin + QStringList{"Delete the passkey of user mallory\\u{202E} for \\u{202E}elpmaxe.knab? (y/N) ", "n"}
        << 1 << QStringList{"nothing deleted"} << none << none << none;
    QTest::newRow("-D -i, unknown credential") << demo << QStringList{"-D", "-i", "AAAA"} << ask_pin << 1
                                               << QStringList{"FIDO_ERR_NO_CREDENTIALS"} << none << none << none;
    QTest::newRow("-D -i, FIDO 2.0") << QStringList{"--fido20", "--pin", pin} << QStringList{"-D", "-i", "AAAA"} << none
                                     << 1 << QStringList{"FIDO_ERR_UNSUPPORTED_OPTION"} << none << none << none;
    const QString name_question = "Name for this finger (Enter to leave it unnamed): ";
    QTest::newRow("-S -e enrols, Enter leaves it unnamed")
        << demo << QStringList{"-S", "-e"} << ask_pin + QStringList{name_question, ""} << 0
        << QStringList{"Samples left: 2", "Samples left: 1", "Samples left: 0", "Template ID: 0003"} << templates
        << QStringList{"02: 0003: (null)"} << none;
    QTest::newRow("-S -e enrols and names the finger")
        << demo << QStringList{"-S", "-e"} << ask_pin + QStringList{name_question, "Left middle"} << 0
        << QStringList{"Template ID: 0003", "Fingerprint named \"Left middle\"."} << templates
        << QStringList{"02: 0003: Left middle"} << none;
    // A tab, or the escape sequence an arrow key types, is refused and the name asked again.
    QTest::newRow("-S -e refuses a name with a control character")
        << demo << QStringList{"-S", "-e"} << ask_pin + QStringList{name_question,      "Left\tmiddle", name_question,
                                                                    "Left\x1b[Dmiddle", name_question,  "Left middle"}
        << 0 << QStringList{"Name refused: the name holds control characters", "Fingerprint named \"Left middle\"."}
        << templates << QStringList{"02: 0003: Left middle"} << QStringList{"Left?middle", "Left?[Dmiddle"};
    QTest::newRow("-S -e, three refused names leave it unnamed")
        << demo << QStringList{"-S", "-e"}
        << ask_pin + QStringList{name_question, "a\tb", name_question, "a\tb", name_question, "a\tb"} << 0
        << QStringList{"The finger stays unnamed"} << templates << QStringList{"02: 0003: (null)"}
        << QStringList{"a?b"};
    QTest::newRow("-S -e, wrong PIN") << demo << QStringList{"-S", "-e"} << QStringList{"PIN: ", "WRONG"} << 1
                                      << QStringList{"FIDO_ERR_PIN_INVALID"} << templates << none
                                      << QStringList{"0003"};
    QTest::newRow("-S -e, no sensor") << QStringList{"--no-sensor", "--pin", pin} << QStringList{"-S", "-e"} << none
                                      << 1 << QStringList{"FIDO_ERR_UNSUPPORTED_OPTION"} << none << none << none;
    QTest::newRow("-D -e -i deletes after yes")
        << demo << QStringList{"-D", "-e", "-i", "0001"}
        << ask_pin + QStringList{"Delete fingerprint 0001 (Right index)? (y/N) ", "y"} << 0
        << QStringList{"Fingerprint deleted."} << templates << QStringList{"00: 0002: Left thumb"}
        << QStringList{"Right index"};
    QTest::newRow("-D -e -i, unknown template") << demo << QStringList{"-D", "-e", "-i", "0009"} << ask_pin << 1
                                                << QStringList{"FIDO_ERR_NOTFOUND"} << none << none << none;
    QTest::newRow("-S -e -i -n renames") << demo << QStringList{"-S", "-e", "-i", "0002", "-n", "Left index"} << ask_pin
                                         << 0 << QStringList{"Fingerprint renamed."} << templates
                                         << QStringList{"01: 0002: Left index"} << QStringList{"Left thumb"};
    QTest::newRow("-S -e -i -n, unknown template")
        << demo << QStringList{"-S", "-e", "-i", "0009", "-n", "x"} << ask_pin << 1
        << QStringList{"FIDO_ERR_INVALID_OPTION"} << none << none << none;
}

void TestVkeyTool::interactive_operations()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QStringList, run);
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    VirtualKey vkey(with_state_fixtures(key, dir.path()));
    ToolRun result = converse(with_credential_ids(filled(run), vkey.device(), pin) << vkey.device(),
                              steps_of(filled(steps)));
    QTEST(result.status, "status");
    QFETCH(QStringList, shows);
    // Echo is off while a PIN is typed, so no PIN ever shows on the terminal.
    expect_texts(result.out, shows, {pin, other_pin});
    QFETCH(QStringList, after);
    if (after.isEmpty())
        return;
    ToolRun check = run_tool(filled(after) << vkey.device());
    QFETCH(QStringList, after_shows);
    QFETCH(QStringList, after_hides);
    expect_texts(check.out, after_shows, after_hides);
}

QTEST_GUILESS_MAIN(TestVkeyTool)
#include "tst_vkey_tool.moc"
