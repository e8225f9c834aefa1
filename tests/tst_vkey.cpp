// The virtual key through libfido2's real protocol code: information, PINs, passkeys,
// fingerprints, the older-key flags, the state file and CTAPHID framing.
#include "key_calls.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <fido/bio.h>
#include <fido/credman.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";
const char* const other_pin = "739155";
const char* const wrong_pin = "0000";

// In the tool tables "PIN", "OTHER" and "WRONG" stand for the test PINs.
QStringList filled(QStringList words)
{
    for (QString& word : words)
        word = word == "PIN" ? pin : word == "OTHER" ? other_pin : word == "WRONG" ? wrong_pin : word;
    return words;
}

// Key options, where "@NAME.state" starts the key from a copy of that fixture state file.
QStringList key_args(QStringList args, const QTemporaryDir& dir)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!args[i].startsWith('@'))
            continue;
        QString copy = dir.filePath("key.state");
        QFile::copy(QStringLiteral(KEYMOSS_VKEY_FIXTURES "/") + args[i].mid(1), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        args[i] = copy;
        args.insert(i, "--state");
        ++i;
    }
    return args;
}

void expect_texts(const QByteArray& shown, const QStringList& present, const QStringList& absent)
{
    for (const QString& text : present)
        QVERIFY2(shown.contains(text.toUtf8()), qPrintable(text + " not in:\n" + shown));
    for (const QString& text : absent)
        QVERIFY2(!shown.contains(text.toUtf8()), qPrintable(text + " in:\n" + shown));
}

} // namespace

class TestVkey : public QObject {
    Q_OBJECT

private slots:
    void get_info_describes_the_key_data();
    void get_info_describes_the_key();
    void pin_is_set_and_changed_data();
    void pin_is_set_and_changed();
    void pin_shorter_than_the_minimum_is_refused();
    void no_pin_set_refuses_pin_operations();
    void wrong_pins_need_a_replug_then_block();
    void passkeys_are_listed_and_deleted();
    void passkey_needs_the_pin_once_set();
    void older_keys_refuse_management_data();
    void older_keys_refuse_management();
    void fingerprints_are_enrolled_named_and_removed();
    void state_survives_a_restart();
    void bad_state_file_is_refused_and_kept_data();
    void bad_state_file_is_refused_and_kept();
    void demo_key_holds_passkeys_and_fingerprints();
    void framing_errors_are_reported_data();
    void framing_errors_are_reported();
    void forged_pin_auth_is_refused_data();
    void forged_pin_auth_is_refused();
    void tool_lists_only_keys_that_answer_data();
    void tool_lists_only_keys_that_answer();
    void tool_captured_operations_data();
    void tool_captured_operations();
    void tool_interactive_operations_data();
    void tool_interactive_operations();
};

void TestVkey::get_info_describes_the_key_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QStringList>("present");   // option=value pairs that must be there
    QTest::addColumn<QStringList>("absent");    // option names that must not
    QTest::addColumn<QList<int>>("protocols");
    QTest::addColumn<int>("modality");
    QTest::addColumn<int>("min_pin_length");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("new_pin_required");

    const QStringList fido21{"FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1"};
    QTest::newRow("FIDO 2.1 with a sensor")
        << QStringList{} << fido21
        << QStringList{"rk=1", "up=1", "clientPin=0", "credMgmt=1", "pinUvAuthToken=1", "bioEnroll=0", "uv=0",
                       "authnrCfg=1", "alwaysUv=0", "setMinPINLength=1"}
        << QStringList{} << QList<int>{2, 1} << 2 << 4 << 25 << false;
    QTest::newRow("FIDO 2.0")
        << QStringList{"--fido20"} << QStringList{"FIDO_2_0"} << QStringList{"rk=1", "up=1", "clientPin=0"}
        << QStringList{"credMgmt", "credentialMgmtPreview", "bioEnroll", "pinUvAuthToken", "uv", "authnrCfg",
                       "alwaysUv", "setMinPINLength"}
        << QList<int>{1} << 0 << 0 << -1 << false;
    QTest::newRow("no sensor")
        << QStringList{"--no-sensor"} << fido21 << QStringList{"credMgmt=1", "clientPin=0"}
        << QStringList{"bioEnroll", "userVerificationMgmtPreview", "uv"} << QList<int>{2, 1} << 0 << 4 << 25
        << false;
    QTest::newRow("PIN set, minimum six, change forced")
        << QStringList{"--pin", other_pin, "--min-pin-length", "6", "--force-pin-change",
                       "--max-credentials", "3"}
        << fido21 << QStringList{"clientPin=1"} << QStringList{} << QList<int>{2, 1} << 2 << 6 << 3 << true;
}

void TestVkey::get_info_describes_the_key()
{
    QFETCH(QStringList, args);
    VirtualKey key(args);
    Device device(key.device());
    QCOMPARE(err(device.opened), err(FIDO_OK));
    Info info = info_of(device.dev);
    QCOMPARE(err(info.result), err(FIDO_OK));
    QTEST(info.versions, "versions");
    QFETCH(QStringList, present);
    for (const QString& option : present)
        QVERIFY2(info.options.contains(option), qPrintable(option + " in " + info.options.join(' ')));
    QFETCH(QStringList, absent);
    for (const QString& name : absent)
        QVERIFY2(!info.options.contains(name + "=0") && !info.options.contains(name + "=1"), qPrintable(name));
    QTEST(info.protocols, "protocols");
    QTEST(int(info.uv_modality), "modality");
    QTEST(int(info.min_pin_length), "min_pin_length");
    QTEST(int(info.remaining), "remaining");
    QTEST(info.new_pin_required, "new_pin_required");
}

void TestVkey::pin_is_set_and_changed_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("PIN protocol two") << QStringList{};
    QTest::newRow("PIN protocol one (FIDO 2.0)") << QStringList{"--fido20"};
}

void TestVkey::pin_is_set_and_changed()
{
    QFETCH(QStringList, args);
    VirtualKey key(args);
    Device device(key.device());
    QCOMPARE(err(fido_dev_set_pin(device.dev, pin, nullptr)), err(FIDO_OK));
    QVERIFY(info_of(device.dev).options.contains("clientPin=1"));
    QCOMPARE(err(fido_dev_set_pin(device.dev, other_pin, nullptr)), err(FIDO_ERR_PIN_AUTH_INVALID));

    QCOMPARE(err(fido_dev_set_pin(device.dev, other_pin, wrong_pin)), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(retries(device.dev), 7);
    QCOMPARE(err(fido_dev_set_pin(device.dev, other_pin, pin)), err(FIDO_OK));
    QCOMPARE(retries(device.dev), 8);
    // The old PIN is gone, the new one works.
    QCOMPARE(err(fido_dev_set_pin(device.dev, pin, pin)), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(err(fido_dev_set_pin(device.dev, pin, other_pin)), err(FIDO_OK));
}

void TestVkey::pin_shorter_than_the_minimum_is_refused()
{
    VirtualKey key({"--min-pin-length", "6"});
    Device device(key.device());
    QCOMPARE(err(fido_dev_set_pin(device.dev, "12345", nullptr)), err(FIDO_ERR_PIN_POLICY_VIOLATION));
    QVERIFY(info_of(device.dev).options.contains("clientPin=0"));
    QCOMPARE(err(fido_dev_set_pin(device.dev, other_pin, nullptr)), err(FIDO_OK));
}

void TestVkey::no_pin_set_refuses_pin_operations()
{
    VirtualKey key;
    Device device(key.device());
    QCOMPARE(metadata(device.dev, pin), err(FIDO_ERR_PIN_NOT_SET));
    QCOMPARE(err(fido_dev_set_pin(device.dev, other_pin, pin)), err(FIDO_ERR_PIN_NOT_SET));
    QCOMPARE(fingerprints(device.dev, pin), QStringList{err(FIDO_ERR_PIN_NOT_SET)});
}

void TestVkey::wrong_pins_need_a_replug_then_block()
{
    QTemporaryDir dir;
    QString state = dir.filePath("key.state");
    auto key = std::make_unique<VirtualKey>(QStringList{"--state", state, "--pin", pin});
    auto device = std::make_unique<Device>(key->device());
    auto replug = [&] {
        device.reset();
        key.reset();   // it holds the state file until it stops
        key = std::make_unique<VirtualKey>(QStringList{"--state", state});
        device = std::make_unique<Device>(key->device());
    };
    // A right PIN forgives the wrong ones before it.
    QCOMPARE(metadata(device->dev, wrong_pin), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(metadata(device->dev, pin), QStringLiteral("0 used, 25 free"));
    QCOMPARE(retries(device->dev), 8);

    const QStringList three_wrong{err(FIDO_ERR_PIN_INVALID), err(FIDO_ERR_PIN_INVALID),
                                  err(FIDO_ERR_PIN_AUTH_BLOCKED)};
    for (int round = 0; round < 2; ++round) {
        QStringList seen;
        for (int i = 0; i < 3; ++i)
            seen << metadata(device->dev, wrong_pin);
        QCOMPARE(seen, three_wrong);
        // Until the key is re-plugged, even the right PIN is not tried.
        QCOMPARE(metadata(device->dev, pin), err(FIDO_ERR_PIN_AUTH_BLOCKED));
        QCOMPARE(retries(device->dev), 5 - 3 * round);
        replug();
    }
    QCOMPARE(metadata(device->dev, wrong_pin), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(metadata(device->dev, wrong_pin), err(FIDO_ERR_PIN_BLOCKED));
    QCOMPARE(metadata(device->dev, pin), err(FIDO_ERR_PIN_BLOCKED));
    replug();
    QCOMPARE(retries(device->dev), 0);
    QCOMPARE(err(fido_dev_set_pin(device->dev, other_pin, pin)), err(FIDO_ERR_PIN_BLOCKED));
}

void TestVkey::passkeys_are_listed_and_deleted()
{
    VirtualKey key({"--pin", pin});
    Device device(key.device());
    QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u-alice", "alice", pin)), err(FIDO_OK));
    QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u-bob", "bob", pin)), err(FIDO_OK));
    QCOMPARE(err(make_passkey(device.dev, "github.com", "GitHub", "u-anon", nullptr, pin)), err(FIDO_OK));
    QCOMPARE(metadata(device.dev, pin), QStringLiteral("3 used, 22 free"));
    QCOMPARE(relying_parties(device.dev, pin), (QStringList{"example.com=Example", "github.com=GitHub"}));
    QCOMPARE(passkeys(device.dev, "github.com", pin), QStringList{"(none)"});

    // The same account registered again replaces its passkey.
    QCOMPARE(err(make_passkey(device.dev, "github.com", "GitHub", "u-anon", "carol", pin)), err(FIDO_OK));
    QCOMPARE(passkeys(device.dev, "github.com", pin), QStringList{"carol"});

    QList<QByteArray> ids;
    QCOMPARE(passkeys(device.dev, "example.com", pin, &ids), (QStringList{"alice", "bob"}));
    QCOMPARE(err(delete_passkey(device.dev, ids[0], pin)), err(FIDO_OK));
    QCOMPARE(err(delete_passkey(device.dev, ids[0], pin)), err(FIDO_ERR_NO_CREDENTIALS));
    QCOMPARE(passkeys(device.dev, "example.com", pin), QStringList{"bob"});
    QCOMPARE(metadata(device.dev, pin), QStringLiteral("2 used, 23 free"));
    QCOMPARE(err(delete_passkey(device.dev, ids[1], pin)), err(FIDO_OK));
    QCOMPARE(relying_parties(device.dev, pin), QStringList{"github.com=GitHub"});
    QCOMPARE(metadata(device.dev, wrong_pin), err(FIDO_ERR_PIN_INVALID));
}

void TestVkey::passkey_needs_the_pin_once_set()
{
    VirtualKey key({"--pin", pin, "--max-credentials", "1"});
    Device device(key.device());
    QCOMPARE(err(make_passkey(device.dev, "example.com", nullptr, "u1", "a", nullptr)), err(FIDO_ERR_PIN_REQUIRED));
    QCOMPARE(err(make_passkey(device.dev, "example.com", nullptr, "u1", "a", wrong_pin)), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(err(make_passkey(device.dev, "example.com", nullptr, "u1", "a", pin)), err(FIDO_OK));
    QCOMPARE(err(make_passkey(device.dev, "example.com", nullptr, "u2", "b", pin)), err(FIDO_ERR_KEY_STORE_FULL));

    VirtualKey open_key;
    Device open_device(open_key.device());
    QCOMPARE(err(make_passkey(open_device.dev, "example.com", nullptr, "u1", "a", nullptr)), err(FIDO_OK));
}

void TestVkey::older_keys_refuse_management_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<QString>("templates");
    QTest::newRow("FIDO 2.0") << QStringList{"--fido20"} << err(FIDO_ERR_INVALID_COMMAND)
                              << err(FIDO_ERR_INVALID_COMMAND) << err(FIDO_ERR_INVALID_COMMAND);
    // A 2.1 key without a sensor refuses a token for bio enrolment before any bio command.
    QTest::newRow("no sensor") << QStringList{"--no-sensor"} << QStringLiteral("0 used, 25 free")
                               << err(FIDO_ERR_INVALID_COMMAND) << err(FIDO_ERR_UNAUTHORIZED_PERM);
}

void TestVkey::older_keys_refuse_management()
{
    QFETCH(QStringList, args);
    VirtualKey key(args + QStringList{"--pin", pin});
    Device device(key.device());
    QTEST(metadata(device.dev, pin), "credentials");
    fido_bio_info_t* info = fido_bio_info_new();
    QTEST(err(fido_bio_dev_get_info(device.dev, info)), "sensor");
    fido_bio_info_free(&info);
    QTEST(fingerprints(device.dev, pin).join(' '), "templates");
    // PIN handling is the same on every key.
    QCOMPARE(err(fido_dev_set_pin(device.dev, other_pin, pin)), err(FIDO_OK));
}

void TestVkey::fingerprints_are_enrolled_named_and_removed()
{
    VirtualKey key({"--pin", pin});
    Device device(key.device());
    fido_bio_info_t* info = fido_bio_info_new();
    QCOMPARE(err(fido_bio_dev_get_info(device.dev, info)), err(FIDO_OK));
    QCOMPARE(int(fido_bio_info_type(info)), 1);
    QCOMPARE(int(fido_bio_info_max_samples(info)), 3);
    fido_bio_info_free(&info);
    QCOMPARE(fingerprints(device.dev, pin), QStringList{err(FIDO_ERR_INVALID_OPTION)});

    QList<int> left;
    int result = FIDO_ERR_INTERNAL;
    enrol(device.dev, wrong_pin, left, result);
    QCOMPARE(err(result), err(FIDO_ERR_PIN_INVALID));
    QByteArray first = enrol(device.dev, pin, left, result);
    QCOMPARE(err(result), err(FIDO_OK));
    QCOMPARE(left, (QList<int>{2, 1, 0}));
    QVERIFY(info_of(device.dev).options.contains("bioEnroll=1"));
    QByteArray second = enrol(device.dev, pin, left, result);
    QVERIFY(!first.isEmpty() && first != second);

    QCOMPARE(err(change_fingerprint(device.dev, first, "Right index", pin)), err(FIDO_OK));
    QList<QByteArray> ids;
    QCOMPARE(fingerprints(device.dev, pin, &ids), (QStringList{"Right index", "(none)"}));
    QCOMPARE(ids, (QList<QByteArray>{first, second}));
    QCOMPARE(err(change_fingerprint(device.dev, first, nullptr, pin)), err(FIDO_OK));
    QCOMPARE(err(change_fingerprint(device.dev, first, nullptr, pin)), err(FIDO_ERR_INVALID_OPTION));
    QCOMPARE(err(change_fingerprint(device.dev, first, "gone", pin)), err(FIDO_ERR_INVALID_OPTION));
    QCOMPARE(err(change_fingerprint(device.dev, second, nullptr, pin)), err(FIDO_OK));
    QCOMPARE(fingerprints(device.dev, pin), QStringList{err(FIDO_ERR_INVALID_OPTION)});
    QVERIFY(info_of(device.dev).options.contains("bioEnroll=0"));
}

void TestVkey::state_survives_a_restart()
{
    QTemporaryDir dir;
    QString state = dir.filePath("key.state");
    {
        VirtualKey key({"--state", state, "--pin", pin});
        Device device(key.device());
        QCOMPARE(err(make_passkey(device.dev, "example.com", "Example", "u-alice", "alice", pin)), err(FIDO_OK));
        QList<int> left;
        int result = FIDO_ERR_INTERNAL;
        QByteArray id = enrol(device.dev, pin, left, result);
        QCOMPARE(err(change_fingerprint(device.dev, id, "thumb", pin)), err(FIDO_OK));
        QCOMPARE(metadata(device.dev, wrong_pin), err(FIDO_ERR_PIN_INVALID));
    }
    QFile file(state);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(pin));
    struct stat info {};
    QCOMPARE(stat(state.toLocal8Bit().constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);

    // The stored key wins over options that shape a new one.
    VirtualKey key({"--state", state, "--pin", other_pin});
    Device device(key.device());
    QVERIFY(info_of(device.dev).options.contains("clientPin=1"));
    QCOMPARE(retries(device.dev), 7);
    QCOMPARE(metadata(device.dev, other_pin), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(metadata(device.dev, pin), QStringLiteral("1 used, 24 free"));
    QCOMPARE(passkeys(device.dev, "example.com", pin), QStringList{"alice"});
    QCOMPARE(fingerprints(device.dev, pin), QStringList{"thumb"});
}

void TestVkey::bad_state_file_is_refused_and_kept_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("another format version") << "newer_version.state";
    QTest::newRow("odd hex in a passkey") << "odd_hex.state";
    QTest::newRow("more retries than a key has") << "too_many_retries.state";
}

void TestVkey::bad_state_file_is_refused_and_kept()
{
    QFETCH(QString, fixture);
    QTemporaryDir dir;
    QString state = dir.filePath("key.state");
    QVERIFY(QFile::copy(QStringLiteral(KEYMOSS_VKEY_FIXTURES "/") + fixture, state));
    QFile original(state);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray before = original.readAll();

    VirtualKey key({"--state", state});
    QCOMPARE(key.port, 0);
    key.process.waitForFinished(10000);
    QCOMPARE(key.process.state(), QProcess::NotRunning);
    QCOMPARE(key.process.exitCode(), 1);
    QVERIFY(key.process.readAllStandardError().contains("line"));
    QFile after(state);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

void TestVkey::demo_key_holds_passkeys_and_fingerprints()
{
    VirtualKey key({"--seed-demo", "--pin", pin});
    Device device(key.device());
    QCOMPARE(relying_parties(device.dev, pin).size(), 4);
    QCOMPARE(passkeys(device.dev, "github.com", pin), (QStringList{"octocat", "monalisa"}));
    QCOMPARE(passkeys(device.dev, "example.org", pin), QStringList{"(none)"});
    QCOMPARE(fingerprints(device.dev, pin), (QStringList{"Right index", "Left thumb"}));
}

void TestVkey::framing_errors_are_reported_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::newRow("unknown channel") << "unknown channel";
    QTest::newRow("continuation out of order") << "out of order";
    QTest::newRow("second channel while one is sending") << "busy";
    QTest::newRow("ping spans continuation frames") << "ping";
}

void TestVkey::framing_errors_are_reported()
{
    using namespace vkey_fixture;
    QFETCH(QString, case_name);
    VirtualKey key;
    RawLink link(key.port);
    quint32 cid = link.open_channel();
    QVERIFY(cid != 0 && cid != 0xFFFFFFFF);
    const quint8 cbor = 0x10;
    const quint8 ping = 0x01;
    QByteArray expected;   // command byte and the first payload bytes of the reply
    QByteArray reply;
    if (case_name == "unknown channel") {
        link.send(init_frame(cid + 100, cbor, 1, QByteArray(1, 0x04)));
        reply = link.receive();
        expected = QByteArray::fromHex("bf00010b");
    } else if (case_name == "out of order") {
        link.send(init_frame(cid, cbor, 100, QByteArray(57, 0x04)));
        link.send(continuation_frame(cid, 1, QByteArray(43, 0)));
        reply = link.receive();
        expected = QByteArray::fromHex("bf000104");
    } else if (case_name == "busy") {
        quint32 other = link.open_channel();
        link.send(init_frame(cid, cbor, 100, QByteArray(57, 0x04)));
        link.send(init_frame(other, cbor, 1, QByteArray(1, 0x04)));
        reply = link.receive();
        QCOMPARE(qFromBigEndian<quint32>(reply.constData()), other);
        expected = QByteArray::fromHex("bf000106");
    } else {
        QByteArray payload(100, 'p');
        link.send(init_frame(cid, ping, payload.size(), payload.left(57)));
        link.send(continuation_frame(cid, 0, payload.mid(57)));
        reply = link.receive();
        reply += link.receive().mid(5);
        expected = QByteArray::fromHex("810064") + payload;
    }
    QCOMPARE(reply.mid(4, expected.size()).toHex(), expected.toHex());
}

void TestVkey::forged_pin_auth_is_refused_data()
{
    // Command byte and CBOR whose pinUvAuthParam (protocol two) is 32 zero bytes.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("bio");   // the real token before it is for bio enrolment
    const QByteArray zeros = QByteArray::fromHex("5820") + QByteArray(32, '\0');
    QTest::newRow("credential metadata") << QByteArray::fromHex("41a30101030204") + zeros << false;
    QTest::newRow("passkey deletion")
        << QByteArray::fromHex("41a4010602a102a2626964410164747970656a7075626c69632d6b6579030204") + zeros
        << false;
    QTest::newRow("fingerprint list") << QByteArray::fromHex("40a401010204040205") + zeros << true;
}

void TestVkey::forged_pin_auth_is_refused()
{
    QFETCH(QByteArray, request);
    VirtualKey key({"--seed-demo", "--pin", pin});
    {
        // A real token with the right permission exists; the forged request must still not pass.
        QFETCH(bool, bio);
        Device device(key.device());
        if (bio)
            QCOMPARE(fingerprints(device.dev, pin).size(), 2);
        else
            QCOMPARE(metadata(device.dev, pin), QStringLiteral("5 used, 20 free"));
    }
    RawLink link(key.port);
    quint32 cid = link.open_channel();
    QCOMPARE(link.exchange(cid, 0x10, request).toHex(), QByteArray("33"));   // PIN_AUTH_INVALID
    Device device(key.device());
    QCOMPARE(metadata(device.dev, pin), QStringLiteral("5 used, 20 free"));
}

void TestVkey::tool_lists_only_keys_that_answer_data()
{
    QTest::addColumn<QString>("before");       // around and between the two device strings
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("after");
    QTest::newRow("comma") << QString() << QStringLiteral(",") << QString();
    QTest::newRow("space") << QString() << QStringLiteral(" ") << QString();
    QTest::newRow("comma and space") << QString() << QStringLiteral(", ") << QString();
    QTest::newRow("tab and line feed, padded")
        << QStringLiteral(" \n") << QStringLiteral("\t\n") << QStringLiteral(",  ");
}

void TestVkey::tool_lists_only_keys_that_answer()
{
    QFETCH(QString, before);
    QFETCH(QString, between);
    QFETCH(QString, after);
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    VirtualKey key;
    QCOMPARE(run_tool({"-L"}).out, QByteArray());
    ToolRun listed = run_tool(
        {"-L"}, {"KEYMOSS_VIRTUAL_KEYS=" + before + "udp:127.0.0.1:1" + between + key.device() + after});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out, (key.device() + ": vendor=0x0000, product=0x0000 (Keymoss Virtual Key)\n").toUtf8());
    ToolRun unanswered = run_tool({"-I", "udp:127.0.0.1:1"});
    QCOMPARE(unanswered.status, 1);
    QVERIFY2(unanswered.err.contains("FIDO_ERR_RX (no key answers at this device string: check that the key is "
                                     "plugged in, or choose it anew from fido2-korvex -L)"),
             unanswered.err.constData());
}

void TestVkey::tool_captured_operations_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("run");          // the device string follows
    QTest::addColumn<int>("wrong_before");         // runs with the wrong PIN first
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<QStringList>("hides");
    QTest::addColumn<QString>("error");            // on stderr; empty: stderr stays empty

    const QStringList demo{"--seed-demo", "--pin", pin};
    const QStringList storage{"-I", "-c", "-w", "PIN"};
    QTest::newRow("-I, PIN and sensor") << demo << QStringList{"-I"} << 0 << 0
        << QStringList{"pin set: yes\n", "pin retries: 8\n", "uv retries: 8\n", "minimum pin length: 4\n",
                       "force pin change: no\n", "fingerprint sensor: touch sensor, 3 samples per enrolment\n",
                       "versions: FIDO_2_0, FIDO_2_1_PRE, FIDO_2_1\n", "pin protocols: 2, 1\n"}
        << QStringList{} << QString();
    QTest::newRow("-I, names the key gives") << QStringList{"--manufacturer", "Acme Corp", "--product", "Bio Key 2"}
        << QStringList{"-I"} << 0 << 0 << QStringList{"manufacturer: Acme Corp\nproduct: Bio Key 2\n"}
        << QStringList{"Keymoss", "Virtual Key"} << QString();
    QTest::newRow("-I, no PIN set") << QStringList{} << QStringList{"-I"} << 0 << 0
        << QStringList{"pin set: no\n"} << QStringList{} << QString();
    QTest::newRow("-I, FIDO 2.0") << QStringList{"--fido20"} << QStringList{"-I"} << 0 << 0
        << QStringList{"versions: FIDO_2_0\n", "pin protocols: 1\n"} << QStringList{"fingerprint", "credMgmt"}
        << QString();
    QTest::newRow("-I, no sensor") << QStringList{"--no-sensor"} << QStringList{"-I"} << 0 << 0
        << QStringList{"credMgmt=true"} << QStringList{"fingerprint", "uv retries"} << QString();
    QTest::newRow("-I, forced change, minimum 6")
        << QStringList{"--pin", other_pin, "--min-pin-length", "6", "--force-pin-change"} << QStringList{"-I"}
        << 0 << 0 << QStringList{"minimum pin length: 6\n", "force pin change: yes\n"} << QStringList{}
        << QString();
    QTest::newRow("-I -c") << demo << storage << 0 << 0
        << QStringList{"existing rk(s): 5\nremaining rk(s): 20\n"} << QStringList{} << QString();
    QTest::newRow("-I -c, wrong PIN") << demo << filled({"-I", "-c", "-w", "WRONG"}) << 0 << 1
        << QStringList{} << QStringList{"rk(s)"} << "FIDO_ERR_PIN_INVALID";
    QTest::newRow("-I -c, no PIN given") << demo << QStringList{"-I", "-c"} << 0 << 1 << QStringList{}
        << QStringList{} << "FIDO_ERR_PIN_REQUIRED";
    QTest::newRow("-I -c, no PIN set") << QStringList{} << storage << 0 << 1 << QStringList{} << QStringList{}
        << "FIDO_ERR_PIN_NOT_SET";
    QTest::newRow("-I -c, PIN blocked") << QStringList{"@blocked.state"} << storage << 0 << 1 << QStringList{}
        << QStringList{} << "FIDO_ERR_PIN_BLOCKED";
    QTest::newRow("-I -c, after three wrong PINs") << demo << storage << 3 << 1 << QStringList{}
        << QStringList{} << "FIDO_ERR_PIN_AUTH_BLOCKED (three wrong PINs in a row: unplug the key and plug it in again";
    QTest::newRow("-I -c, FIDO 2.0 is an older key") << QStringList{"--fido20", "--pin", pin} << storage << 0
        << 0 << QStringList{} << QStringList{"rk(s)"} << "FIDO_ERR_INVALID_CBOR";
    QTest::newRow("-I -c, forced PIN change") << QStringList{"--pin", pin, "--force-pin-change"} << storage
        << 0 << 1 << QStringList{} << QStringList{} << "FIDO_ERR_PIN_POLICY_VIOLATION";
    QTest::newRow("-L -r") << demo << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{"00: 3aeb002460381c6f258e8395d3026f571f0d9a76488dcd837639b13aed316560 = github.com\n",
                       " = google.com\n", " = login.microsoft.com\n", "03: ", " = example.org\n"}
        << QStringList{"04: "} << QString();
    QTest::newRow("-L -r, no passkeys") << QStringList{"--pin", pin} << QStringList{"-L", "-r", "-w", "PIN"}
        << 0 << 0 << QStringList{} << QStringList{"00:"} << QString();
    QTest::newRow("-L -r, empty store answered with a bare success status")
        << QStringList{"--pin", pin, "--quirk", "empty-rp-answer"} << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{} << QStringList{"00:"} << QString();
    // Parties and users that would read alike, and a party whose ID holds a control character.
    const QStringList hidden{"@hidden_characters.state"};
    QTest::newRow("-L -r, hidden characters escaped") << hidden << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 0
        << QStringList{" = bank.example\n", " = bank.exam\\u{200B}ple\n", " = \\u{FEFF}bank.example\n",
                       " = \\u{202E}elpmaxe.knab\n", " = ctl\\u{0007}.example\n"}
        << QStringList{QStringLiteral("\u200b"), QStringLiteral("\ufeff"), QStringLiteral("\u202e"), "\a"} << QString();
    QTest::newRow("-L -k, as -L -r spelled a hidden character") << hidden
        << QStringList{"-L", "-k", "\\u{202E}elpmaxe.knab", "-w", "PIN"} << 0 << 0
        << QStringList{"00: REREREREREREREREREREREREREREREREREREREREREQ= mallory\\u{202E}\n"} << QStringList{}
        << QString();
    QTest::newRow("-L -k, as -L -r spelled a control character") << hidden
        << QStringList{"-L", "-k", "ctl\\u{0007}.example", "-w", "PIN"} << 0 << 0 << QStringList{" bob\n"}
        << QStringList{} << QString();
    QTest::newRow("-L -k, a credential ID of 0 bytes left out")
        << QStringList{"--seed-demo", "--pin", pin, "--quirk", "empty-credential-id"}
        << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << 0 << 0 << QStringList{"00: ", " monalisa\n"}
        << QStringList{"octocat", "01: "} << "left out 1 passkey that the key lists with an empty credential ID";
    QTest::newRow("-L -r, FIDO 2.0") << QStringList{"--fido20", "--pin", pin}
        << QStringList{"-L", "-r", "-w", "PIN"} << 0 << 1 << QStringList{} << QStringList{}
        << "FIDO_ERR_UNSUPPORTED_OPTION";
    QTest::newRow("-L -k") << demo << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << 0 << 0
        << QStringList{"00: ", " octocat\n", "01: ", " monalisa\n"} << QStringList{"02: "} << QString();
    QTest::newRow("-L -k, user without a name") << demo << QStringList{"-L", "-k", "example.org", "-w", "PIN"}
        << 0 << 0 << QStringList{" (null)\n"} << QStringList{} << QString();
    QTest::newRow("-L -k, wrong PIN") << demo << filled({"-L", "-k", "github.com", "-w", "WRONG"}) << 0 << 1
        << QStringList{} << QStringList{"octocat"} << "FIDO_ERR_PIN_INVALID";
    // A key that stores "accounts.very-long-subdomain.example-corp.com" cut to 32 bytes.
    const QStringList shortened{"@shortened_rp.state"};
    const QString cut = QStringLiteral("accounts.very-long-subdomain.\u2026");
    QTest::newRow("-L -r, ID shortened by the key") << shortened << QStringList{"-L", "-r", "-w", "PIN"} << 0
        << 0 << QStringList{" = " + cut + " (shortened by the key)\n", " = example.com\n"} << QStringList{}
        << QString();
    // Listing every party that -L -r names must get past a shortened one.
    QTest::newRow("-L -k, shortened ID") << shortened << QStringList{"-L", "-k", cut, "-w", "PIN"} << 0 << 0
        << QStringList{} << QStringList{"00:"} << "the key keeps this relying party's ID shortened";
    QTest::newRow("-L -k, shortened ID as listed") << shortened
        << QStringList{"-L", "-k", cut + " (shortened by the key)", "-w", "PIN"} << 0 << 0 << QStringList{}
        << QStringList{"00:"} << "give the full ID";
    QTest::newRow("-L -k, full ID of a shortened one") << shortened
        << QStringList{"-L", "-k", "accounts.very-long-subdomain.example-corp.com", "-w", "PIN"} << 0 << 0
        << QStringList{"00: Xl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl4= alice\n"} << QStringList{} << QString();
    QTest::newRow("-L -e") << demo << QStringList{"-L", "-e", "-w", "PIN"} << 0 << 0
        << QStringList{"00: 0001: Right index\n01: 0002: Left thumb\n"} << QStringList{} << QString();
    QTest::newRow("-L -e, none enrolled") << QStringList{"--pin", pin} << QStringList{"-L", "-e", "-w", "PIN"}
        << 0 << 1 << QStringList{} << QStringList{"00:"} << "list fingerprints";
    QTest::newRow("-L -e, no sensor") << QStringList{"--no-sensor", "--pin", pin}
        << QStringList{"-L", "-e", "-w", "PIN"} << 0 << 1 << QStringList{} << QStringList{}
        << "FIDO_ERR_UNSUPPORTED_OPTION";
}

void TestVkey::tool_captured_operations()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QStringList, run);
    QFETCH(int, wrong_before);
    QTemporaryDir dir;
    VirtualKey vkey(key_args(key, dir));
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

void TestVkey::tool_interactive_operations_data()
{
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<QStringList>("run");      // the device string follows
    QTest::addColumn<QStringList>("steps");    // what the terminal shows, then what is typed
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shows");
    QTest::addColumn<QStringList>("after");    // a captured run that shows the key afterwards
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
        << QStringList{"-I", "-c", "-w", "OTHER"} << QStringList{"existing rk(s): 0"} << none;
    QTest::newRow("-S asks again below the key's minimum") << QStringList{"--min-pin-length", "6"}
        << QStringList{"-S"} << QStringList{"New PIN: ", "PIN"} + new_pin << 0
        << QStringList{"at least 6 characters", "PIN set."} << QStringList{"-I"} << QStringList{"pin set: yes"}
        << none;
    QTest::newRow("-S refuses 0000, which the window reads as no PIN") << none << QStringList{"-S"}
        << QStringList{"New PIN: ", "0000"} + new_pin << 0 << QStringList{"takes this PIN for \"no PIN\"", "PIN set."}
        << QStringList{"-I", "-c", "-w", "OTHER"} << QStringList{"existing rk(s): 0"} << none;
    QTest::newRow("-S, PIN already set") << with_pin << QStringList{"-S"} << none << 1
        << QStringList{"already has a PIN"} << none << none << none;
    QTest::newRow("-C changes the PIN") << with_pin << QStringList{"-C"} << ask_pin + new_pin << 0
        << QStringList{"PIN retries left: 8", "PIN changed."} << QStringList{"-I", "-c", "-w", "OTHER"}
        << QStringList{"existing rk(s): 0"} << none;
    QTest::newRow("-C refuses 0000 as the new PIN") << with_pin << QStringList{"-C"}
        << ask_pin + QStringList{"New PIN: ", "0000", "New PIN: ", "0000", "New PIN: ", "0000"} << 1
        << QStringList{"takes this PIN for \"no PIN\"", "PIN not changed"} << QStringList{"-I", "-c", "-w", "PIN"}
        << QStringList{"existing rk(s): 0"} << none;
    QTest::newRow("-C, wrong PIN") << with_pin << QStringList{"-C"} << QStringList{"PIN: ", "WRONG"} + new_pin
        << 1 << QStringList{"FIDO_ERR_PIN_INVALID"} << QStringList{"-I"} << QStringList{"pin retries: 7"}
        << none;
    QTest::newRow("-C, no PIN set") << none << QStringList{"-C"} << none << 1
        << QStringList{"FIDO_ERR_PIN_NOT_SET"} << none << none << none;
    QTest::newRow("-C, PIN blocked") << QStringList{"@blocked.state"} << QStringList{"-C"} << ask_pin + new_pin
        << 1 << QStringList{"PIN retries left: 0", "FIDO_ERR_PIN_BLOCKED"} << none << none << none;
    QTest::newRow("-D -i deletes after yes") << demo << QStringList{"-D", "-i", "CREDID:github.com:octocat"}
        << ask_pin + QStringList{"Delete the passkey of user octocat for github.com? (y/N) ", "y"} << 0
        << QStringList{"Passkey deleted."} << passkeys << QStringList{"monalisa"} << QStringList{"octocat"};
    QTest::newRow("-D -i keeps it after no") << demo << QStringList{"-D", "-i", "CREDID:github.com:octocat"}
        << ask_pin + QStringList{"(y/N) ", "n"} << 1 << QStringList{"nothing deleted"} << passkeys
        << QStringList{"octocat", "monalisa"} << none;
    QTest::newRow("-D -i, relying party shortened by the key") << QStringList{"@shortened_rp.state"}
        << QStringList{"-D", "-i", "Xl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl4="}
        << ask_pin + QStringList{"Delete the passkey with credential ID Xl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl4= "
                                 "(the key keeps its relying party's ID shortened, so it cannot be named)? (y/N) ", "y"}
        << 0 << QStringList{"Passkey deleted."} << QStringList{"-L", "-r", "-w", "PIN"}
        << QStringList{"= example.com"} << QStringList{"accounts."};
    QTest::newRow("-D -i asks with the hidden characters escaped") << QStringList{"@hidden_characters.state"}
        << QStringList{"-D", "-i", "CREDID:\\u{202E}elpmaxe.knab:mallory\\u{202E}"}
        << ask_pin + QStringList{"Delete the passkey of user mallory\\u{202E} for \\u{202E}elpmaxe.knab? (y/N) ", "n"}
        << 1 << QStringList{"nothing deleted"} << none << none << none;
    QTest::newRow("-D -i, unknown credential") << demo << QStringList{"-D", "-i", "AAAA"} << ask_pin << 1
        << QStringList{"FIDO_ERR_NO_CREDENTIALS"} << none << none << none;
    QTest::newRow("-D -i, FIDO 2.0") << QStringList{"--fido20", "--pin", pin} << QStringList{"-D", "-i", "AAAA"}
        << none << 1 << QStringList{"FIDO_ERR_UNSUPPORTED_OPTION"} << none << none << none;
    const QString name_question = "Name for this finger (Enter to leave it unnamed): ";
    QTest::newRow("-S -e enrols, Enter leaves it unnamed") << demo << QStringList{"-S", "-e"}
        << ask_pin + QStringList{name_question, ""} << 0
        << QStringList{"Samples left: 2", "Samples left: 1", "Samples left: 0", "Template ID: 0003"}
        << templates << QStringList{"02: 0003: (null)"} << none;
    QTest::newRow("-S -e enrols and names the finger") << demo << QStringList{"-S", "-e"}
        << ask_pin + QStringList{name_question, "Left middle"} << 0
        << QStringList{"Template ID: 0003", "Fingerprint named \"Left middle\"."} << templates
        << QStringList{"02: 0003: Left middle"} << none;
    // A tab, or the escape sequence an arrow key types, is refused and the name asked again.
    QTest::newRow("-S -e refuses a name with a control character") << demo << QStringList{"-S", "-e"}
        << ask_pin + QStringList{name_question, "Left\tmiddle", name_question, "Left\x1b[Dmiddle", name_question,
                                 "Left middle"}
        << 0 << QStringList{"Name refused: the name holds control characters", "Fingerprint named \"Left middle\"."}
        << templates << QStringList{"02: 0003: Left middle"} << QStringList{"Left?middle", "Left?[Dmiddle"};
    QTest::newRow("-S -e, three refused names leave it unnamed") << demo << QStringList{"-S", "-e"}
        << ask_pin + QStringList{name_question, "a\tb", name_question, "a\tb", name_question, "a\tb"} << 0
        << QStringList{"The finger stays unnamed"} << templates << QStringList{"02: 0003: (null)"}
        << QStringList{"a?b"};
    QTest::newRow("-S -e, wrong PIN") << demo << QStringList{"-S", "-e"} << QStringList{"PIN: ", "WRONG"} << 1
        << QStringList{"FIDO_ERR_PIN_INVALID"} << templates << none << QStringList{"0003"};
    QTest::newRow("-S -e, no sensor") << QStringList{"--no-sensor", "--pin", pin} << QStringList{"-S", "-e"}
        << none << 1 << QStringList{"FIDO_ERR_UNSUPPORTED_OPTION"} << none << none << none;
    QTest::newRow("-D -e -i deletes after yes") << demo << QStringList{"-D", "-e", "-i", "0001"}
        << ask_pin + QStringList{"Delete fingerprint 0001 (Right index)? (y/N) ", "y"} << 0
        << QStringList{"Fingerprint deleted."} << templates << QStringList{"00: 0002: Left thumb"}
        << QStringList{"Right index"};
    QTest::newRow("-D -e -i, unknown template") << demo << QStringList{"-D", "-e", "-i", "0009"} << ask_pin << 1
        << QStringList{"FIDO_ERR_NOTFOUND"} << none << none << none;
    QTest::newRow("-S -e -i -n renames") << demo << QStringList{"-S", "-e", "-i", "0002", "-n", "Left index"}
        << ask_pin << 0 << QStringList{"Fingerprint renamed."} << templates
        << QStringList{"01: 0002: Left index"} << QStringList{"Left thumb"};
    QTest::newRow("-S -e -i -n, unknown template") << demo << QStringList{"-S", "-e", "-i", "0009", "-n", "x"}
        << ask_pin << 1 << QStringList{"FIDO_ERR_INVALID_OPTION"} << none << none << none;
}

void TestVkey::tool_interactive_operations()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, key);
    QFETCH(QStringList, run);
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    VirtualKey vkey(key_args(key, dir));
    ToolRun result =
        converse(with_credential_ids(filled(run), vkey.device(), pin) << vkey.device(), steps_of(filled(steps)));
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

QTEST_GUILESS_MAIN(TestVkey)
#include "tst_vkey.moc"
