// The virtual key through libfido2's real protocol code: information, PINs, passkeys,
// fingerprints, the older-key flags, the state file and CTAPHID framing.
#include "key_calls.h"
#include "virtual_key.h"

#include <fido/bio.h>
#include <fido/config.h>
#include <fido/credman.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";
const char* const other_pin = "739155";
const char* const wrong_pin = "0000";

// Whether the PIN is in a state file: in a word as text, or in the bytes a hex word encodes. A long
// hex word (a key, a hash) is read as bytes only, as its text holds "4821" now and then by chance.
bool state_holds(const QByteArray& contents, const QByteArray& secret)
{
    static const QRegularExpression hex(QStringLiteral("^([0-9a-f]{2})+$"));
    for (const QByteArray& line : contents.split('\n')) {
        for (QByteArray word : line.split(' ')) {
            if (word.startsWith('='))
                word.remove(0, 1);
            const bool is_hex = hex.match(QString::fromLatin1(word)).hasMatch();
            if (is_hex && QByteArray::fromHex(word).contains(secret))
                return true;
            if ((!is_hex || word.size() <= 12) && word.contains(secret))
                return true;
        }
    }
    return false;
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
    void min_pin_length_goes_to_listed_relying_parties_data();
    void min_pin_length_goes_to_listed_relying_parties();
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
};

void TestVkey::get_info_describes_the_key_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QStringList>("present"); // option=value pairs that must be there
    QTest::addColumn<QStringList>("absent");  // option names that must not
    QTest::addColumn<QList<int>>("protocols");
    QTest::addColumn<int>("modality");
    QTest::addColumn<int>("min_pin_length");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("new_pin_required");

    const QStringList fido21{"FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1"};
    QTest::newRow("FIDO 2.1 with a sensor")
        << QStringList{} << fido21
        << QStringList{"rk=1",        "up=1", "clientPin=0", "credMgmt=1", "pinUvAuthToken=1",
                       "bioEnroll=0", "uv=0", "authnrCfg=1", "alwaysUv=0", "setMinPINLength=1"}
        << QStringList{} << QList<int>{2, 1} << 2 << 4 << 25 << false;
    QTest::newRow("FIDO 2.0") << QStringList{"--fido20"} << QStringList{"FIDO_2_0"}
                              << QStringList{"rk=1", "up=1", "clientPin=0"}
                              << QStringList{"credMgmt",  "credentialMgmtPreview",
                                             "bioEnroll", "pinUvAuthToken",
                                             "uv",        "authnrCfg",
                                             "alwaysUv",  "setMinPINLength"}
                              << QList<int>{1} << 0 << 0 << -1 << false;
    QTest::newRow("no sensor") << QStringList{"--no-sensor"} << fido21 << QStringList{"credMgmt=1", "clientPin=0"}
                               << QStringList{"bioEnroll", "userVerificationMgmtPreview", "uv"} << QList<int>{2, 1} << 0
                               << 4 << 25 << false;
    QTest::newRow("PIN set, minimum six, change forced")
        << QStringList{"--pin", other_pin, "--min-pin-length", "6", "--force-pin-change", "--max-credentials", "3"}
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

void TestVkey::min_pin_length_goes_to_listed_relying_parties_data()
{
    QTest::addColumn<QString>("rp_id");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("extensions"); // hex of the authenticator data's extensions
    QTest::newRow("listed relying party") << "example.com" << true << QByteArray("a16c6d696e50696e4c656e67746806");
    QTest::newRow("relying party not listed") << "example.org" << true << QByteArray();
    QTest::newRow("listed, extension not asked for") << "example.com" << false << QByteArray();
}

// libfido2 reports the length it asked for, not the key's answer: the authenticator data tells.
void TestVkey::min_pin_length_goes_to_listed_relying_parties()
{
    QFETCH(QString, rp_id);
    QFETCH(bool, asked);
    VirtualKey key({"--pin", other_pin, "--min-pin-length", "6"});
    Device device(key.device());
    const char* const listed[] = {"example.com"};
    QCOMPARE(err(fido_dev_set_pin_minlen_rpid(device.dev, listed, 1, other_pin)), err(FIDO_OK));
    static const unsigned char client_data_hash[32] = {0x6d, 0x70};
    static const unsigned char user[] = {'u'};
    fido_cred_t* cred = fido_cred_new();
    fido_cred_set_type(cred, COSE_ES256);
    fido_cred_set_clientdata_hash(cred, client_data_hash, sizeof client_data_hash);
    fido_cred_set_rp(cred, rp_id.toUtf8().constData(), nullptr);
    fido_cred_set_user(cred, user, sizeof user, "u", nullptr, nullptr);
    if (asked)
        fido_cred_set_pin_minlen(cred, 6);
    const int made = fido_dev_make_cred(device.dev, cred, other_pin);
    const QByteArray data(reinterpret_cast<const char*>(fido_cred_authdata_raw_ptr(cred)),
                          static_cast<int>(fido_cred_authdata_raw_len(cred)));
    // rpIdHash, flags, counter, AAGUID, ID length, ID, then the 77-byte COSE key of a P-256 point.
    const int extensions_at = 32 + 1 + 4 + 16 + 2 + static_cast<int>(fido_cred_id_len(cred)) + 77;
    fido_cred_free(&cred);
    QCOMPARE(err(made), err(FIDO_OK));
    QFETCH(QByteArray, extensions);
    QCOMPARE(data.mid(extensions_at).toHex(), extensions);
    QCOMPARE(bool(data.at(32) & 0x80), !extensions.isEmpty()); // the ED flag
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
        key.reset(); // it holds the state file until it stops
        key = std::make_unique<VirtualKey>(QStringList{"--state", state});
        device = std::make_unique<Device>(key->device());
    };
    // A right PIN forgives the wrong ones before it.
    QCOMPARE(metadata(device->dev, wrong_pin), err(FIDO_ERR_PIN_INVALID));
    QCOMPARE(metadata(device->dev, pin), QStringLiteral("0 used, 25 free"));
    QCOMPARE(retries(device->dev), 8);

    const QStringList three_wrong{err(FIDO_ERR_PIN_INVALID), err(FIDO_ERR_PIN_INVALID), err(FIDO_ERR_PIN_AUTH_BLOCKED)};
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
    const QByteArray contents = file.readAll();
    QVERIFY(!state_holds(contents, pin));
    QVERIFY(state_holds(contents, "alice")); // the check reads the hex fields: the user name is there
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
    QTest::newRow("a passkey without RP ID") << "passkey_without_rp_id.state";
}

void TestVkey::bad_state_file_is_refused_and_kept()
{
    QFETCH(QString, fixture);
    QTemporaryDir dir;
    const QString state = copy_state_fixture(fixture, dir.filePath("key.state"));
    QVERIFY(!state.isEmpty());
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
    QByteArray expected; // command byte and the first payload bytes of the reply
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
        link.send(init_frame(cid, ping, 100, payload.left(57)));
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
    QTest::addColumn<bool>("bio"); // the real token before it is for bio enrolment
    const QByteArray zeros = QByteArray::fromHex("5820") + QByteArray(32, '\0');
    QTest::newRow("credential metadata") << QByteArray::fromHex("41a30101030204") + zeros << false;
    QTest::newRow("passkey deletion")
        << QByteArray::fromHex("41a4010602a102a2626964410164747970656a7075626c69632d6b6579030204") + zeros << false;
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
    QCOMPARE(link.exchange(cid, 0x10, request).toHex(), QByteArray("33")); // PIN_AUTH_INVALID
    Device device(key.device());
    QCOMPARE(metadata(device.dev, pin), QStringLiteral("5 used, 20 free"));
}

QTEST_GUILESS_MAIN(TestVkey)
#include "tst_vkey.moc"
