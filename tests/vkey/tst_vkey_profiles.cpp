// Keys in the shapes users have: CTAP 2.1 with and without the preview commands, the 2.1
// preview, FIDO 2.0 and U2F; what libfido2 and the real tool can do with each.
#include "key_calls.h"
#include "terminal_run.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <fido/es256.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#ifndef KEYMOSS_KORVEX
#define KEYMOSS_KORVEX "" // a build without the tool's folder
#endif

using namespace vkey_fixture;

namespace {

const char* const pin = "4821";

QStringList filled(const QStringList& words)
{
    return vkey_fixture::filled(words, {{"PIN", pin}});
}

// A captured run, or with steps a run on a terminal that a test answers; env adds entries.
ToolRun run(const QStringList& args, const QStringList& steps, const QStringList& env)
{
    if (steps.isEmpty())
        return run_tool(args, env);
    QStringList environment = QProcessEnvironment::systemEnvironment().toStringList();
    environment.removeIf([](const QString& entry) { return entry.startsWith("KEYMOSS_VIRTUAL_KEYS="); });
    return converse_program(QStringLiteral(KEYMOSS_KORVEX), args, steps_of(filled(steps)), environment + env);
}

// A U2F registration through libfido2, its attestation checked; excluded, when given, is put on
// the exclude list.
struct Registered {
    int result = FIDO_ERR_INTERNAL;
    QByteArray id;
    QByteArray public_key;
};

const unsigned char client_data_hash[32] = {0x75, 0x32, 0x66};

Registered u2f_register(fido_dev_t* dev, const char* rp_id, const QByteArray& excluded = {})
{
    fido_cred_t* cred = fido_cred_new();
    fido_cred_set_type(cred, COSE_ES256);
    fido_cred_set_clientdata_hash(cred, client_data_hash, sizeof client_data_hash);
    fido_cred_set_rp(cred, rp_id, nullptr);
    static const unsigned char user[] = {'u'};
    fido_cred_set_user(cred, user, sizeof user, "u", nullptr, nullptr);
    if (!excluded.isEmpty())
        fido_cred_exclude(cred, reinterpret_cast<const unsigned char*>(excluded.constData()),
                          static_cast<size_t>(excluded.size()));
    Registered made;
    made.result = fido_dev_make_cred(dev, cred, nullptr);
    if (made.result == FIDO_OK && QByteArray(fido_cred_fmt(cred)) != "fido-u2f")
        made.result = FIDO_ERR_INVALID_ARGUMENT;
    if (made.result == FIDO_OK)
        made.result = fido_cred_verify(cred); // the signature by the certificate's key
    made.id = QByteArray(reinterpret_cast<const char*>(fido_cred_id_ptr(cred)),
                         static_cast<int>(fido_cred_id_len(cred)));
    made.public_key = QByteArray(reinterpret_cast<const char*>(fido_cred_pubkey_ptr(cred)),
                                 static_cast<int>(fido_cred_pubkey_len(cred)));
    fido_cred_free(&cred);
    return made;
}

// A signature by that credential, checked with its public key: the counter, or the error name.
QString u2f_sign(fido_dev_t* dev, const char* rp_id, const Registered& made)
{
    fido_assert_t* assert = fido_assert_new();
    fido_assert_set_clientdata_hash(assert, client_data_hash, sizeof client_data_hash);
    fido_assert_set_rp(assert, rp_id);
    fido_assert_allow_cred(assert, reinterpret_cast<const unsigned char*>(made.id.constData()),
                           static_cast<size_t>(made.id.size()));
    es256_pk_t* pk = es256_pk_new();
    es256_pk_from_ptr(pk, made.public_key.constData(), static_cast<size_t>(made.public_key.size()));
    int result = fido_dev_get_assert(dev, assert, nullptr);
    if (result == FIDO_OK)
        result = fido_assert_verify(assert, 0, COSE_ES256, pk);
    QString shown = result == FIDO_OK ? QString::number(fido_assert_sigcount(assert, 0)) : err(result);
    es256_pk_free(&pk);
    fido_assert_free(&assert);
    return shown;
}

} // namespace

class TestVkeyProfiles : public QObject {
    Q_OBJECT

private slots:
    void profiles_describe_themselves_data();
    void profiles_describe_themselves();
    void u2f_registers_and_signs_with_a_counter_data();
    void u2f_registers_and_signs_with_a_counter();
    void final_only_key_is_managed_through_final_commands_data();
    void final_only_key_is_managed_through_final_commands();
    void front_end_on_each_shape_data();
    void front_end_on_each_shape();
};

void TestVkeyProfiles::profiles_describe_themselves_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("fido2");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QStringList>("present"); // option=value pairs that must be there
    QTest::addColumn<QStringList>("absent");  // option names that must not
    QTest::addColumn<QList<int>>("protocols");

    QTest::newRow("2.1") << "2.1" << true << QStringList{"FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1"}
                         << QStringList{"credMgmt=1",       "credentialMgmtPreview=1",
                                        "bioEnroll=0",      "userVerificationMgmtPreview=0",
                                        "pinUvAuthToken=1", "authnrCfg=1"}
                         << QStringList{} << QList<int>{2, 1};
    QTest::newRow("2.1-final") << "2.1-final" << true << QStringList{"FIDO_2_0", "FIDO_2_1"}
                               << QStringList{"credMgmt=1", "bioEnroll=0", "pinUvAuthToken=1", "authnrCfg=1"}
                               << QStringList{"credentialMgmtPreview", "userVerificationMgmtPreview"}
                               << QList<int>{2, 1};
    QTest::newRow("2.1-pre") << "2.1-pre" << true << QStringList{"U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE"}
                             << QStringList{"credentialMgmtPreview=1", "userVerificationMgmtPreview=0", "clientPin=0"}
                             << QStringList{"credMgmt",  "bioEnroll",       "pinUvAuthToken",
                                            "authnrCfg", "setMinPINLength", "uvBioEnroll"}
                             << QList<int>{1};
    QTest::newRow("2.0") << "2.0" << true << QStringList{"FIDO_2_0"} << QStringList{"rk=1", "clientPin=0"}
                         << QStringList{"credMgmt", "credentialMgmtPreview", "bioEnroll", "userVerificationMgmtPreview"}
                         << QList<int>{1};
    QTest::newRow("u2f") << "u2f" << false << QStringList{} << QStringList{} << QStringList{} << QList<int>{};
}

void TestVkeyProfiles::profiles_describe_themselves()
{
    QFETCH(QString, profile);
    VirtualKey key({"--profile", profile});
    Device device(key.device());
    QCOMPARE(err(device.opened), err(FIDO_OK));
    QTEST(fido_dev_is_fido2(device.dev), "fido2");
    Info info = info_of(device.dev);
    QFETCH(bool, fido2);
    if (!fido2) {
        QVERIFY(info.result != FIDO_OK);
        return;
    }
    QCOMPARE(err(info.result), err(FIDO_OK));
    QTEST(info.versions, "versions");
    QFETCH(QStringList, present);
    for (const QString& option : present)
        QVERIFY2(info.options.contains(option), qPrintable(option + " not in " + info.options.join(' ')));
    QFETCH(QStringList, absent);
    for (const QString& name : absent)
        QVERIFY2(info.options.filter(QRegularExpression("^" + name + "=")).isEmpty(), qPrintable(name));
    QTEST(info.protocols, "protocols");
}

void TestVkeyProfiles::u2f_registers_and_signs_with_a_counter_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("u2f") << "u2f";
    QTest::newRow("2.1-pre, U2F forced") << "2.1-pre";
}

// libfido2's own U2F path: registration, the exclude list and the allow list (both found through
// check-only requests), and a counter that a state file keeps across a re-plug.
void TestVkeyProfiles::u2f_registers_and_signs_with_a_counter()
{
    QFETCH(QString, profile);
    QTemporaryDir dir;
    const QStringList args{"--profile", profile, "--state", dir.filePath("key.state")};
    Registered made;
    {
        VirtualKey key(args);
        Device device(key.device());
        QCOMPARE(err(device.opened), err(FIDO_OK));
        fido_dev_force_u2f(device.dev);
        made = u2f_register(device.dev, "example.com");
        QCOMPARE(err(made.result), err(FIDO_OK));
        QCOMPARE(err(u2f_register(device.dev, "example.com", made.id).result), err(FIDO_ERR_CREDENTIAL_EXCLUDED));
        QCOMPARE(err(u2f_register(device.dev, "example.org", made.id).result), err(FIDO_OK));
        QCOMPARE(u2f_sign(device.dev, "example.com", made), QStringLiteral("1"));
        QCOMPARE(u2f_sign(device.dev, "example.com", made), QStringLiteral("2"));
        QCOMPARE(u2f_sign(device.dev, "example.org", made), err(FIDO_ERR_NO_CREDENTIALS));
    }
    VirtualKey key(args);
    Device device(key.device());
    fido_dev_force_u2f(device.dev);
    QCOMPARE(u2f_sign(device.dev, "example.com", made), QStringLiteral("3"));
}

void TestVkeyProfiles::final_only_key_is_managed_through_final_commands_data()
{
    QTest::addColumn<QStringList>("args");  // the device string follows
    QTest::addColumn<QStringList>("steps"); // on a terminal: what it shows, then what is typed
    QTest::addColumn<QString>("shows");

    const QStringList captured;
    const QStringList ask_pin{"PIN: ", "PIN"};
    QTest::newRow("-I -c") << QStringList{"-I", "-c", "-w", "PIN"} << captured << "existing rk(s): 5\n";
    QTest::newRow("-L -r") << QStringList{"-L", "-r", "-w", "PIN"} << captured << " = github.com\n";
    QTest::newRow("-L -k") << QStringList{"-L", "-k", "github.com", "-w", "PIN"} << captured << " octocat\n";
    QTest::newRow("-L -e") << QStringList{"-L", "-e", "-w", "PIN"} << captured << "00: 0001: Right index\n";
    QTest::newRow("-D -i") << QStringList{"-D", "-i", "CREDID:github.com:octocat"}
                           << ask_pin + QStringList{"(y/N) ", "y"} << "Passkey deleted.";
    QTest::newRow("-D -e -i") << QStringList{"-D", "-e", "-i", "0001"} << ask_pin + QStringList{"(y/N) ", "y"}
                              << "Fingerprint deleted.";
    QTest::newRow("-S -e") << QStringList{"-S", "-e"} << ask_pin + QStringList{"unnamed): ", "Left middle"}
                           << "Fingerprint named \"Left middle\".";
}

// libfido2 1.12 sends the preview command bytes; a key that knows only the final ones refuses
// them, and the tool's transport is what makes these operations work. The test hook turns it off.
void TestVkeyProfiles::final_only_key_is_managed_through_final_commands()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QStringList, args);
    QFETCH(QStringList, steps);
    QFETCH(QString, shows);
    for (bool rewritten : {false, true}) {
        VirtualKey key({"--profile", "2.1-final", "--seed-demo", "--pin", pin});
        const QStringList words = with_credential_ids(filled(args), key.device(), pin) << key.device();
        ToolRun result = run(words, steps,
                             rewritten ? QStringList{} : QStringList{"KEYMOSS_KORVEX_PREVIEW_COMMANDS=1"});
        const QByteArray shown = result.out + result.err;
        if (rewritten) {
            QCOMPARE(result.status, 0);
            QVERIFY2(shown.contains(shows.toUtf8()), shown.constData());
        } else {
            QCOMPARE(result.status, 1);
            QVERIFY2(!shown.contains(shows.toUtf8()), shown.constData());
        }
    }
}

void TestVkeyProfiles::front_end_on_each_shape_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shows"); // on either stream
    QTest::newRow("2.1-final -passkeys") << "2.1-final" << QStringList{"-passkeys"} << 0 << "01: ";
    QTest::newRow("2.1-final -fingerprints")
        << "2.1-final" << QStringList{"-fingerprints"} << 0 << "00: 0001: Right index";
    QTest::newRow("2.1-final -alwaysUV on")
        << "2.1-final" << QStringList{"-alwaysUV", "on"} << 0 << "Always-UV is now on.";
    QTest::newRow("2.1-pre -passkeys") << "2.1-pre" << QStringList{"-passkeys"} << 0 << " monalisa\n";
    QTest::newRow("2.1-pre -fingerprints") << "2.1-pre" << QStringList{"-fingerprints"} << 0 << "01: 0002: Left thumb";
    QTest::newRow("2.1-pre -alwaysUV on")
        << "2.1-pre" << QStringList{"-alwaysUV", "on"} << 1 << "this key has no settings to change";
    QTest::newRow("2.0 -passkeys") << "2.0" << QStringList{"-passkeys"} << 1 << "this key has no credential management";
    QTest::newRow("2.0 -fingerprints") << "2.0" << QStringList{"-fingerprints"} << 1
                                       << "this key has no fingerprint enrolment";
    QTest::newRow("u2f -info") << "u2f" << QStringList{"-info"} << 0 << "versions: U2F_V2 (no FIDO2 support)";
    QTest::newRow("u2f -passkeys") << "u2f" << QStringList{"-passkeys"} << 1 << "this key has no credential management";
}

// The command-line front end, which runs the same tool, on each shape.
void TestVkeyProfiles::front_end_on_each_shape()
{
    if (!tool_built())
        QSKIP("fido2-korvex is not part of this build");
    QFETCH(QString, profile);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString script = dir.filePath("keymoss-mac.sh");
    QVERIFY(QFile::copy(QStringLiteral(KEYMOSS_CLI_SCRIPT), script));
    QVERIFY(QFile::link(QStringLiteral(KEYMOSS_KORVEX), dir.filePath("fido2-korvex")));
    VirtualKey key({"--profile", profile, "--seed-demo", "--pin", pin});
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KEYMOSS_VIRTUAL_KEYS", key.device());
    sh.setProcessEnvironment(env);
    sh.start("sh", QStringList{script} + args + QStringList{"-device", "1"});
    sh.write(QByteArray(pin) + '\n');
    sh.closeWriteChannel();
    if (!sh.waitForFinished(60000))
        sh.kill();
    sh.waitForFinished();
    const QByteArray shown = sh.readAllStandardOutput() + sh.readAllStandardError();
    QTEST(sh.exitCode(), "status");
    QFETCH(QString, shows);
    QVERIFY2(shown.contains(shows.toUtf8()), shown.constData());
}

QTEST_GUILESS_MAIN(TestVkeyProfiles)
#include "tst_vkey_profiles.moc"
