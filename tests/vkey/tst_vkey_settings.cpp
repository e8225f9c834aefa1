// Resetting a key and changing its settings: the virtual key's rules for authenticatorReset and
// authenticatorConfig, then the real tool against a running key, its questions answered on a
// pseudo-terminal and every change read back with -I.
#include "key_calls.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <fido/config.h>

#include <memory>

#include "vkey/key.h"
#include "vkey/pin_protocol.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";
const char* const wrong_pin = "0000";

constexpr std::uint8_t config_command = 0x0D;
constexpr std::uint8_t reset_command = 0x07;

// setMinPINLength's parameters as CBOR: length (or -1 for none), relying parties, forceChangePin.
QByteArray min_length_params(int length, const QStringList& rp_ids = {}, bool force = false)
{
    vkey::cbor::Pairs pairs;
    if (length >= 0)
        vkey::cbor::put(pairs, 0x01, vkey::cbor::integer(length));
    if (!rp_ids.isEmpty()) {
        std::vector<vkey::cbor::Item> items;
        for (const QString& rp_id : rp_ids)
            items.push_back(vkey::cbor::text(rp_id.toStdString()));
        vkey::cbor::put(pairs, 0x02, vkey::cbor::array(std::move(items)));
    }
    if (force)
        vkey::cbor::put(pairs, 0x03, vkey::cbor::boolean(true));
    const vkey::Bytes encoded = vkey::cbor::encode(vkey::cbor::map(std::move(pairs)).get());
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
}

// authenticatorConfig as a platform sends it; the token signs signed_subcommand, which a forger
// may let differ from the subcommand sent. No token: no pinUvAuthParam.
vkey::Bytes config_request(const std::optional<vkey::Bytes>& token, int subcommand, int signed_subcommand,
                           const QByteArray& sub_params)
{
    vkey::cbor::Pairs pairs;
    vkey::cbor::put(pairs, 0x01, vkey::cbor::integer(subcommand));
    vkey::Bytes message(32, 0xff);
    message.push_back(config_command);
    message.push_back(static_cast<std::uint8_t>(signed_subcommand));
    if (!sub_params.isEmpty()) {
        const vkey::Bytes params(sub_params.begin(), sub_params.end());
        message = vkey::concat(message, params);
        vkey::cbor::put(pairs, 0x02, vkey::cbor::decode(params));
    }
    if (token) {
        vkey::cbor::put(pairs, 0x03, vkey::cbor::integer(2));
        vkey::cbor::put(pairs, 0x04, vkey::cbor::bytes(vkey::pin_protocol::authenticate(2, *token, message)));
    }
    return vkey::concat({config_command}, vkey::cbor::encode(vkey::cbor::map(std::move(pairs)).get()));
}

// A key with the PIN 4821 (its length known, unless pin_length says otherwise).
vkey::Key key_with_pin(unsigned pin_length = 4)
{
    vkey::Key key;
    key.state.pin = vkey::seal_pin_hash(vkey::pin_hash(pin));
    key.state.pin_length = pin_length;
    return key;
}

// "PIN" and "WRONG" stand for the test PINs.
QStringList filled(const QStringList& words)
{
    return vkey_fixture::filled(words, {{"PIN", pin}, {"WRONG", wrong_pin}});
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void config_rules_data();
    void config_rules();
    void reset_only_soon_after_plugging_in();
    void always_uv_guards_new_passkeys();
    void tool_on_a_terminal_data();
    void tool_on_a_terminal();
    void guided_reset_data();
    void guided_reset();
    void guided_reset_checks_the_key_that_came_back_data();
    void guided_reset_checks_the_key_that_came_back();
    void reset_clears_the_settings();
    void tool_settings_read_back_data();
    void tool_settings_read_back();
};

void TestSettings::config_rules_data()
{
    QTest::addColumn<QString>("key");     // "pin", "pin of six", "pin of unknown length", "no pin"
    QTest::addColumn<int>("permissions"); // of the token; 0: no pinUvAuthParam
    QTest::addColumn<int>("subcommand");
    QTest::addColumn<int>("signed_subcommand");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("after"); // "min / force / always-UV / relying parties"

    const int acfg = vkey::permission::authenticator_config;
    const int cm = vkey::permission::credential_management;
    const QString unchanged = "4 / 0 / 0 / 0";
    QTest::newRow("toggle always-UV") << "pin" << acfg << 2 << 2 << QByteArray() << 0x00 << "4 / 0 / 1 / 0";
    QTest::newRow("token without the acfg permission") << "pin" << cm << 2 << 2 << QByteArray() << 0x33 << unchanged;
    QTest::newRow("signed for another subcommand")
        << "pin" << acfg << 3 << 2 << min_length_params(8) << 0x33 << unchanged;
    QTest::newRow("no pinUvAuthParam on a key with a PIN") << "pin" << 0 << 2 << 2 << QByteArray() << 0x36 << unchanged;
    QTest::newRow("no pinUvAuthParam on a key without a PIN")
        << "no pin" << 0 << 3 << 3 << min_length_params(6) << 0x00 << "6 / 0 / 0 / 0";
    QTest::newRow("raised past the PIN forces a change")
        << "pin" << acfg << 3 << 3 << min_length_params(6) << 0x00 << "6 / 1 / 0 / 0";
    QTest::newRow("raised to the PIN's length")
        << "pin of six" << acfg << 3 << 3 << min_length_params(6) << 0x00 << "6 / 0 / 0 / 0";
    QTest::newRow("unknown PIN length counts as the old minimum")
        << "pin of unknown length" << acfg << 3 << 3 << min_length_params(5) << 0x00 << "5 / 1 / 0 / 0";
    QTest::newRow("lowered") << "pin" << acfg << 3 << 3 << min_length_params(3) << 0x37 << unchanged;
    QTest::newRow("past 63") << "pin" << acfg << 3 << 3 << min_length_params(64) << 0x37 << unchanged;
    QTest::newRow("relying parties alone keep the length")
        << "pin" << acfg << 3 << 3 << min_length_params(-1, {"a.com", "b.org"}) << 0x00 << "4 / 0 / 0 / 2";
    QTest::newRow("more relying parties than the key takes")
        << "pin" << acfg << 3 << 3 << min_length_params(-1, {"a", "b", "c", "d", "e"}) << 0x28 << unchanged;
    QTest::newRow("forceChangePin") << "pin" << acfg << 3 << 3 << min_length_params(-1, {}, true) << 0x00
                                    << "4 / 1 / 0 / 0";
    QTest::newRow("forceChangePin without a PIN")
        << "no pin" << 0 << 3 << 3 << min_length_params(-1, {}, true) << 0x35 << unchanged;
    QTest::newRow("enterprise attestation is not offered")
        << "pin" << acfg << 1 << 1 << QByteArray() << 0x3E << unchanged;
}

void TestSettings::config_rules()
{
    QFETCH(QString, key);
    QFETCH(int, permissions);
    QFETCH(int, subcommand);
    QFETCH(int, signed_subcommand);
    QFETCH(QByteArray, params);
    vkey::Key k = key == "no pin" ? vkey::Key{} : key_with_pin(key == "pin of six" ? 6 : key == "pin" ? 4 : 0);
    std::optional<vkey::Bytes> token;
    if (permissions != 0)
        token = vkey::issue_token(k, 2, static_cast<std::uint8_t>(permissions), std::nullopt);
    const vkey::Bytes reply = vkey::handle_request(k, config_request(token, subcommand, signed_subcommand, params));
    QCOMPARE(reply.size(), std::size_t(1));
    QTEST(int(reply[0]), "status");
    const QString after = QStringLiteral("%1 / %2 / %3 / %4")
                              .arg(k.state.min_pin_length)
                              .arg(int(k.state.force_pin_change))
                              .arg(int(k.state.always_uv))
                              .arg(k.state.min_pin_length_rp_ids.size());
    QTEST(after, "after");
}

void TestSettings::reset_only_soon_after_plugging_in()
{
    vkey::Key late = key_with_pin();
    late.session.plugged_in -= std::chrono::seconds(11);
    QCOMPARE(int(vkey::handle_request(late, {reset_command}).at(0)), 0x30); // CTAP2_ERR_NOT_ALLOWED
    QVERIFY(late.state.pin);

    vkey::Key fresh = key_with_pin();
    fresh.state.min_pin_length = 8;
    fresh.state.always_uv = true;
    fresh.state.fingerprints.push_back(vkey::Fingerprint{{0x01}, "thumb"});
    fresh.state.credentials.push_back(vkey::Credential{});
    fresh.session.token.issued = true;
    QCOMPARE(vkey::handle_request(fresh, {reset_command}), vkey::Bytes{0x00});
    QVERIFY(!fresh.state.pin);
    QVERIFY(fresh.state.credentials.empty() && fresh.state.fingerprints.empty());
    QCOMPARE(fresh.state.min_pin_length, 4u);
    QVERIFY(!fresh.state.always_uv);
    QVERIFY(!fresh.session.token.issued);
}

// A key without a PIN makes passkeys at a touch, until always-UV asks for a PIN first.
void TestSettings::always_uv_guards_new_passkeys()
{
    VirtualKey key({"--no-sensor"});
    Device device(key.device());
    QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u1", "alice", nullptr)), err(FIDO_OK));
    QCOMPARE(err(fido_dev_toggle_always_uv(device.dev, nullptr)), err(FIDO_OK));
    QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u2", "bob", nullptr)), err(FIDO_ERR_PIN_NOT_SET));
    QCOMPARE(err(fido_dev_set_pin(device.dev, pin, nullptr)), err(FIDO_OK));
    QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u2", "bob", pin)), err(FIDO_OK));
}

void TestSettings::tool_on_a_terminal_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("run");   // the device string follows
    QTest::addColumn<QStringList>("steps"); // what the terminal shows, then what is typed
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<QStringList>("after"); // a captured run that shows the key afterwards
    QTest::addColumn<QStringList>("after_shows");

    const QStringList demo{"--seed-demo", "--pin", pin};
    const QStringList warning{"erases every passkey and every fingerprint on it, and its PIN",
                              "This cannot be undone."};
    const QString question = "or anything else to keep it: ";
    const QStringList passkeys{"-L", "-r", "-w", "PIN"};

    QTest::newRow("-R, y is not the word")
        << demo << QStringList{"-R"} << QStringList{question, "y"} << 1
        << warning + QStringList{"cancelled, nothing erased"} << passkeys << QStringList{"github.com", "google.com"};
    QTest::newRow("-S -f asks for the PIN without -w")
        << QStringList{"--pin", pin} << QStringList{"-S", "-f"} << QStringList{"PIN: ", "PIN"} << 0
        << QStringList{"PIN retries left: 8", "asks for a new PIN"} << QStringList{"-I"}
        << QStringList{"force pin change: yes"};
}

void TestSettings::tool_on_a_terminal()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QStringList, run);
    QFETCH(QStringList, steps);
    VirtualKey vkey(key);
    const ToolRun result = converse(run << vkey.device(), steps_of(filled(steps)));
    QTEST(result.status, "status");
    QFETCH(QStringList, shows);
    // The key that came back is the one chosen: nothing asks again.
    expect_texts(result.out, shows, {pin, "may not be the one you chose"});
    QFETCH(QStringList, after);
    const ToolRun check = run_tool(filled(after) << vkey.device());
    QFETCH(QStringList, after_shows);
    expect_texts(check.out, after_shows);
}

// Answers -R's questions and plays the user's hands: the key is stopped when the tool asks for it
// to be unplugged, and started again (same port, same state file and serial number, with
// replugged's options) after away_ms when the tool asks for it to be plugged in. The key has the
// serial number serial (none when empty), which tells it apart from other keys of its model.
struct Replug {
    QTemporaryDir dir;
    QStringList serial;
    std::unique_ptr<VirtualKey> key;
    std::unique_ptr<VirtualKey> replugged;
    QString state() const { return dir.filePath("key.state"); }
    explicit Replug(const QStringList& args, const QString& number = "K1")
        : serial(number.isEmpty() ? QStringList{} : QStringList{"--serial", number}),
          key(std::make_unique<VirtualKey>(serial + args + QStringList{"--state", state()}))
    {
    }
    VirtualKey& now() const { return replugged ? *replugged : *key; }
    // after: steps once the key is back (a question asked again).
    ToolRun reset(const QStringList& replugged_args = {}, int away_ms = 0, const QList<Step>& after = {})
    {
        const QList<Step> steps = QList<Step>{{"keep it: ", "reset", {}},
                                              {"Unplug the key now.", {}, [this] { key->stop(); }},
                                              {"Plug the key in again.",
                                               {},
                                               [this, replugged_args, away_ms] {
            QThread::msleep(static_cast<unsigned long>(away_ms));
            replugged = std::make_unique<VirtualKey>(
                QStringList{"--port", QString::number(key->port), "--state", state()} + serial + replugged_args);
                                               }}}
        + after;
        return converse({"-R", key->device()}, steps);
    }
};

void TestSettings::guided_reset_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("replugged"); // the key's options once plugged in again
    QTest::addColumn<int>("away_ms");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<QStringList>("after"); // a captured run on the replugged key
    QTest::addColumn<QStringList>("after_shows");

    const QStringList demo{"--seed-demo", "--pin", pin};
    const QStringList guided{"erases every passkey and every fingerprint on it, and its PIN", "This cannot be undone.",
                             "Unplug the key now.", "Plug the key in again."};
    const QStringList passkeys{"-L", "-r", "-w", "PIN"};
    QTest::newRow("touched within the window after the re-plug")
        << demo << QStringList{} << 0 << 0
        << guided + QStringList{"Touch the key now: about ", " s of its reset window left.", "The key is reset"}
        << QStringList{"-I"} << QStringList{"pin set: no", "bioEnroll=false"};
    // The window opens at the plug-in, not at the tool's start: a key kept out longer still resets.
    QTest::newRow("unplugged for longer than the window")
        << demo + QStringList{"--reset-window", "1"} << QStringList{"--reset-window", "1"} << 1500 << 0
        << QStringList{"The key is reset"} << QStringList{"-I"} << QStringList{"pin set: no"};
    QTest::newRow("reset reaching the key after its window")
        << demo << QStringList{"--reset-window", "1", "--answer-delay", "1500"} << 0 << 1
        << QStringList{"FIDO_ERR_NOT_ALLOWED", "only within its first seconds after being plugged in",
                       "run fido2-korvex -R again and touch the key as soon as it asks", "nothing was erased"}
        << passkeys << QStringList{"github.com", "google.com"};
    QTest::newRow("FIDO 2.0 key") << QStringList{"--fido20", "--pin", pin} << QStringList{"--fido20"} << 0 << 0
                                  << QStringList{"The key is reset"} << QStringList{"-I"} << QStringList{"pin set: no"};
}

void TestSettings::guided_reset()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QStringList, replugged);
    QFETCH(int, away_ms);
    Replug hands(key);
    const ToolRun result = hands.reset(replugged, away_ms);
    QTEST(result.status, "status");
    QFETCH(QStringList, shows);
    expect_texts(result.out, shows, {pin});
    QFETCH(QStringList, after);
    QFETCH(QStringList, after_shows);
    expect_texts(run_tool(filled(after) << hands.now().device()).out, after_shows);
}

// A key that comes back at the chosen key's device string but may be another is named, and erased
// only when the user asks again; a twin's serial number or none tells.
void TestSettings::guided_reset_checks_the_key_that_came_back_data()
{
    QTest::addColumn<QString>("serial");        // the chosen key's
    QTest::addColumn<QStringList>("replugged"); // what comes back: options after the chosen key's
    QTest::addColumn<QString>("answer");        // to the question asked again
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<bool>("erased"); // the key that came back

    const QString doubt = "The key that came back may not be the one you chose: ";
    const QString twin_state = "@twin"; // a state of its own, the twin's
    QTest::newRow("twin with another serial, kept")
        << "K1" << QStringList{"--serial", "K2", "--state", twin_state} << "no" << 1
        << QStringList{doubt + "its serial number (K1 was chosen) differ.", "Back is ", ", serial K2).",
                       "cancelled, nothing erased"}
        << false;
    QTest::newRow("twin with another serial, reset asked again")
        << "K1" << QStringList{"--serial", "K2", "--state", twin_state} << "reset" << 0
        << QStringList{doubt, "serial K2", "The key is reset"} << true;
    QTest::newRow("another model, no serial")
        << "K1" << QStringList{"--serial", "", "--product", "Other Key", "--state", twin_state} << "x" << 1
        << QStringList{"its name (Keymoss Virtual Key was chosen)", "its serial number (K1 was chosen)",
                       "(Keymoss Other Key)", "nothing erased"}
        << false;
    QTest::newRow("keys without serial cannot be told apart")
        << "" << QStringList{} << "reset" << 0
        << QStringList{doubt + "it has no serial number, so it cannot be told apart from other keys of its model.",
                       "The key is reset"}
        << true;
}

void TestSettings::guided_reset_checks_the_key_that_came_back()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QString, serial);
    QFETCH(QStringList, replugged);
    QFETCH(QString, answer);
    Replug hands({"--seed-demo", "--pin", pin}, serial);
    const QString twin_state = hands.dir.filePath("twin.state");
    if (replugged.contains("@twin")) {
        // The twin holds passkeys and a PIN of its own.
        replugged.replace(replugged.indexOf("@twin"), twin_state);
        VirtualKey seeding({"--seed-demo", "--pin", pin, "--state", twin_state});
    }
    if (replugged.contains("")) {
        const qsizetype at = replugged.indexOf("");
        replugged.remove(at - 1, 2); // "--serial" "": the key has none
        hands.serial.clear();
    }
    const ToolRun result = hands.reset(replugged, 0, {{"anything else to keep it: ", answer.toUtf8(), {}}});
    QTEST(result.status, "status");
    QFETCH(QStringList, shows);
    expect_texts(result.out, shows, {pin});
    QFETCH(bool, erased);
    const ToolRun after = run_tool({"-L", "-r", "-w", pin, hands.now().device()});
    QCOMPARE(after.out.contains("github.com"), !erased);
}

// Settings outlive a re-plug; the guided reset puts them back to a new key's.
void TestSettings::reset_clears_the_settings()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    Replug hands({"--pin", pin});
    QCOMPARE(run_tool({"-S", "-u", "on", "-w", pin, hands.key->device()}).status, 0);
    QCOMPARE(run_tool({"-S", "-l", "6", "-r", "example.com", "-w", pin, hands.key->device()}).status, 0);
    hands.key->stop();
    hands.key = std::make_unique<VirtualKey>(hands.serial + QStringList{"--state", hands.state()});
    expect_texts(run_tool({"-I", hands.key->device()}).out,
                 {"pin set: yes", "always uv: yes", "minimum pin length: 6", "force pin change: yes"});
    QCOMPARE(hands.reset().status, 0);
    expect_texts(run_tool({"-I", hands.now().device()}).out,
                 {"pin set: no", "always uv: no", "minimum pin length: 4", "force pin change: no"});
}

void TestSettings::tool_settings_read_back_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QList<QStringList>>("runs"); // each followed by the device string
    QTest::addColumn<int>("status");              // of the last run; the others succeed
    QTest::addColumn<QStringList>("shows");       // in the last run's output and errors
    QTest::addColumn<QStringList>("info");        // in -I afterwards

    const QStringList with_pin{"--pin", pin};
    const QStringList on{"-S", "-u", "on", "-w", "PIN"};
    const QStringList off{"-S", "-u", "off", "-w", "PIN"};
    using Runs = QList<QStringList>;
    QTest::newRow("always-UV on") << with_pin << Runs{on} << 0 << QStringList{"Always-UV is now on."}
                                  << QStringList{"always uv: yes", "alwaysUv=true"};
    QTest::newRow("always-UV on twice toggles once")
        << with_pin << Runs{on, on} << 0 << QStringList{"Always-UV is already on."} << QStringList{"always uv: yes"};
    QTest::newRow("always-UV on and off")
        << with_pin << Runs{on, off} << 0 << QStringList{"Always-UV is now off."} << QStringList{"always uv: no"};
    QTest::newRow("minimum past the PIN") << with_pin << Runs{{"-S", "-l", "6", "-w", "PIN"}} << 0
                                          << QStringList{"Minimum PIN length: 6.", "The PIN is shorter than that"}
                                          << QStringList{"minimum pin length: 6", "force pin change: yes"};
    QTest::newRow("minimum with sites") << with_pin
                                        << Runs{{"-S", "-l", "4", "-r", "example.com,login.example.org", "-w", "PIN"}}
                                        << 0 << QStringList{"Relying parties that may read the minimum PIN length: 2."}
                                        << QStringList{"minimum pin length: 4", "force pin change: no"};
    QTest::newRow("minimum past the PIN with sites")
        << with_pin << Runs{{"-S", "-l", "5", "-r", "a.com,b.com", "-w", "PIN"}} << 0
        << QStringList{"Relying parties that may read the minimum PIN length: 2.", "Minimum PIN length: 5."}
        << QStringList{"minimum pin length: 5", "force pin change: yes"};
    QTest::newRow("minimum with too many sites")
        << with_pin << Runs{{"-S", "-l", "5", "-r", "a.com,b.com,c.com,d.com,e.com", "-w", "PIN"}} << 1
        << QStringList{"FIDO_ERR_KEY_STORE_FULL", "fewer relying parties"} << QStringList{"minimum pin length: 4"};
    QTest::newRow("minimum lowered") << QStringList{"--pin", "48213579", "--min-pin-length", "8"}
                                     << Runs{{"-S", "-l", "6", "-w", "48213579"}} << 1
                                     << QStringList{"FIDO_ERR_PIN_POLICY_VIOLATION", "it is 8 now"}
                                     << QStringList{"minimum pin length: 8"};
    QTest::newRow("force a PIN change") << with_pin << Runs{{"-S", "-f", "-w", "PIN"}} << 0
                                        << QStringList{"asks for a new PIN"} << QStringList{"force pin change: yes"};
    QTest::newRow("PIN on standard input") << with_pin << Runs{{"-S", "-f", "--pin-stdin"}} << 0
                                           << QStringList{"asks for a new PIN"} << QStringList{"force pin change: yes"};
    QTest::newRow("wrong PIN changes nothing") << with_pin << Runs{{"-S", "-f", "-w", "WRONG"}} << 1
                                               << QStringList{"FIDO_ERR_PIN_INVALID", "PIN retries left: 7"}
                                               << QStringList{"force pin change: no", "pin retries: 7"};
    QTest::newRow("PIN needed, none given, no terminal")
        << with_pin << Runs{{"-S", "-u", "on"}} << 1 << QStringList{"FIDO_ERR_PIN_REQUIRED", "give the PIN with -w"}
        << QStringList{"always uv: no"};
    QTest::newRow("no PIN on the key, none needed")
        << QStringList{} << Runs{{"-S", "-l", "6"}, {"-S", "-u", "on"}} << 0 << QStringList{"Always-UV is now on."}
        << QStringList{"minimum pin length: 6", "always uv: yes"};
    QTest::newRow("always-UV guards a key without a PIN")
        << QStringList{} << Runs{{"-S", "-u", "on"}, {"-S", "-u", "off"}} << 1
        << QStringList{"FIDO_ERR_PIN_REQUIRED", "set one with fido2-korvex -S"} << QStringList{"always uv: yes"};
    QTest::newRow("forcing a change needs a PIN")
        << QStringList{} << Runs{{"-S", "-f"}} << 1 << QStringList{"FIDO_ERR_PIN_NOT_SET"}
        << QStringList{"force pin change: no"};
    QTest::newRow("FIDO 2.0 key has no settings")
        << QStringList{"--fido20", "--pin", pin} << Runs{on} << 1 << QStringList{"FIDO_ERR_UNSUPPORTED_OPTION"}
        << QStringList{"always uv: not supported"};
}

void TestSettings::tool_settings_read_back()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QList<QStringList>, runs);
    QFETCH(QStringList, shows);
    VirtualKey vkey(key);
    ToolRun last;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // "--pin-stdin" runs get the test PIN on standard input.
        const std::optional<QByteArray> input = runs[i].contains("--pin-stdin")
                                                    ? std::optional<QByteArray>(QByteArray(pin) + "\n")
                                                    : std::nullopt;
        last = run_tool(filled(runs[i]) << vkey.device(), {}, input);
        if (i + 1 < runs.size())
            QVERIFY2(last.status == 0, last.err.constData());
    }
    QTEST(last.status, "status");
    expect_texts(last.out + last.err, shows);
    QFETCH(QStringList, info);
    expect_texts(run_tool({"-I", vkey.device()}).out, info);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_vkey_settings.moc"
