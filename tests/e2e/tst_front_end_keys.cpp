// The keymoss command across two virtual keys seeded differently, through the real fido2-korvex:
// the inventory of every key's passkeys and the comparison of two keys.
#include "key_calls.h"
#include "tool_run.h"
#include "virtual_key.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString first_pin = u"kv-First-1357"_s;
const QString second_pin = u"kv-Second-2468"_s;
const QString wrong_pin = u"kv-Wrong-0815"_s;

// "first", "second" and "wrong" stand for the test PINs; any other word is typed as it is.
QString pin_for(const QString& which)
{
    return which == u"first"_s    ? first_pin
           : which == u"second"_s ? second_pin
           : which == u"wrong"_s  ? wrong_pin
                                  : which;
}

// The first key holds the demo passkeys; the second two seeded ones, one passkey for a site and
// user the first also holds, and a user name that needs CSV quoting.
struct TwoKeys {
    vkey_fixture::VirtualKey first{{u"--seed-demo"_s, u"--pin"_s, first_pin}};
    vkey_fixture::VirtualKey second{{u"--seed"_s, u"2x1"_s, u"--pin"_s, second_pin}};
    bool ready = false;

    TwoKeys()
    {
        if (first.port <= 0 || second.port <= 0)
            return;
        const vkey_fixture::Device device(second.device());
        const QByteArray pin = second_pin.toUtf8();
        ready = device.opened == FIDO_OK
                && vkey_fixture::make_passkey(device.dev, "github.com", "GitHub", "u-octo", "octocat", pin.constData())
                       == FIDO_OK
                && vkey_fixture::make_passkey(device.dev, "example.net", "Example", "u-bob", "Bob \"B\", Jr.",
                                              pin.constData())
                       == FIDO_OK;
    }
    QString announced() const { return first.device() + u',' + second.device(); }
};

int retries_of(const vkey_fixture::VirtualKey& key)
{
    const vkey_fixture::Device device(key.device());
    return device.opened == FIDO_OK ? vkey_fixture::retries(device.dev) : -1;
}

// "KEY RP USER" -> credential ID in base64, read through libfido2 rather than the tool.
void add_credential_ids(QMap<QString, QString>& ids, const QString& key_name, const vkey_fixture::VirtualKey& key,
                        const QString& pin)
{
    const vkey_fixture::Device device(key.device());
    const QByteArray pin_bytes = pin.toUtf8();
    for (const QString& party : vkey_fixture::relying_parties(device.dev, pin_bytes)) {
        const QByteArray rp = party.section(u'=', 0, 0).toUtf8();
        QList<QByteArray> found;
        const QStringList users = vkey_fixture::passkeys(device.dev, rp, pin_bytes, &found);
        for (qsizetype i = 0; i < found.size(); ++i)
            ids.insert(key_name + u' ' + QString::fromUtf8(rp) + u' ' + users.value(i),
                       QString::fromLatin1(found[i].toBase64()));
    }
}

// Every "<KEY RP USER>" in text replaced by that passkey's credential ID.
QString with_credential_ids(QString text, const QMap<QString, QString>& ids)
{
    for (auto it = ids.begin(); it != ids.end(); ++it)
        text.replace(u'<' + it.key() + u'>', it.value());
    return text;
}

// A key of passkeys whose names a site chose: alike but for spaces, "(null)", formula starts.
struct OddNames {
    vkey_fixture::VirtualKey key{{u"--pin"_s, first_pin}};
    bool ready = false;

    OddNames()
    {
        if (key.port <= 0)
            return;
        const vkey_fixture::Device device(key.device());
        const QByteArray pin = first_pin.toUtf8();
        const char* const users[] = {"alice",  "alice ",  " alice",
                                     "(null)", nullptr,   "=HYPERLINK(\"http://x.example/?leak=\"&A2,\"Click\")",
                                     "-2",     "@SUM(A1)"};
        ready = device.opened == FIDO_OK;
        for (std::size_t i = 0; ready && i < std::size(users); ++i)
            ready = vkey_fixture::make_passkey(device.dev, i < 5 ? "a.example" : "+b.example", "Site",
                                               "u" + QByteArray::number(qulonglong(i)), users[i], pin.constData())
                    == FIDO_OK;
    }
};

struct Ran {
    int status = -1;
    QString out;
    QString err;
};

} // namespace

class TstFrontEndKeys : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString script;

    Ran run(const TwoKeys& keys, const QStringList& args, const QStringList& pins)
    {
        return run(keys.announced(), args, pins);
    }
    Ran run(const QString& announced, const QStringList& args, const QStringList& pins)
    {
        QProcess sh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KEYMOSS_VIRTUAL_KEYS"_s, announced);
        sh.setProcessEnvironment(env);
        sh.start(u"sh"_s, QStringList{script} + args);
        for (const QString& which : pins)
            sh.write(pin_for(which).toUtf8() + '\n');
        sh.closeWriteChannel();
        if (!sh.waitForFinished(120000))
            sh.kill();
        sh.waitForFinished();
        return {sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1,
                QString::fromUtf8(sh.readAllStandardOutput()), QString::fromUtf8(sh.readAllStandardError())};
    }

private slots:
    void initTestCase()
    {
        if (!vkey_fixture::tool_built())
            QSKIP("fido2-korvex is not part of this build");
        script = dir.filePath(u"keymoss-mac.sh"_s);
        QVERIFY(QFile::copy(QStringLiteral(KEYMOSS_CLI_SCRIPT), script));
        QVERIFY(QFile::link(QStringLiteral(KEYMOSS_KORVEX), dir.filePath(u"fido2-korvex"_s)));
    }

    void inventory_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("pins"); // typed in the order the keys are asked
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed"); // <KEY RP USER> stands for a credential ID
        QTest::addColumn<int>("second_retries");
        const QString one = u"Device [1] : Keymoss Virtual Key"_s;
        const QString two = u"Device [2] : Keymoss Virtual Key"_s;
        const QString first_key_rows =
            one + u"\tgithub.com\t<1 github.com octocat>\toctocat\n"_s + one
            + u"\tgithub.com\t<1 github.com monalisa>\tmonalisa\n"_s + one
            + u"\tgoogle.com\t<1 google.com alice@example.com>\talice@example.com\n"_s + one
            + u"\tlogin.microsoft.com\t<1 login.microsoft.com bob@outlook.com>\tbob@outlook.com\n"_s + one
            + u"\texample.org\t<1 example.org (none)>\t\n"_s;
        const QString header = u"Device\tRelying party\tCredential ID\tUser\n"_s;
        QTest::newRow("tabs") << QStringList{u"-inventory"_s} << QStringList{u"first"_s, u"second"_s} << 0
                              << header + first_key_rows + two
                                     + u"\trp1.example\t<2 rp1.example user1@rp1.example>\tuser1@rp1.example\n"_s + two
                                     + u"\trp2.example\t<2 rp2.example user1@rp2.example>\tuser1@rp2.example\n"_s + two
                                     + u"\tgithub.com\t<2 github.com octocat>\toctocat\n"_s + two
                                     + u"\texample.net\t<2 example.net Bob \"B\", Jr.>\tBob \"B\", Jr.\n"_s
                              << 8;
        QTest::newRow("CSV")
            << QStringList{u"-inventory"_s, u"-csv"_s} << QStringList{u"first"_s, u"second"_s} << 0
            << u"Device,Relying party,Credential ID,User\r\n"_s + one
                   + u",github.com,<1 github.com octocat>,octocat\r\n"_s + one
                   + u",github.com,<1 github.com monalisa>,monalisa\r\n"_s + one
                   + u",google.com,<1 google.com alice@example.com>,alice@example.com\r\n"_s + one
                   + u",login.microsoft.com,<1 login.microsoft.com bob@outlook.com>,bob@outlook.com\r\n"_s + one
                   + u",example.org,<1 example.org (none)>,\r\n"_s + two
                   + u",rp1.example,<2 rp1.example user1@rp1.example>,user1@rp1.example\r\n"_s + two
                   + u",rp2.example,<2 rp2.example user1@rp2.example>,user1@rp2.example\r\n"_s + two
                   + u",github.com,<2 github.com octocat>,octocat\r\n"_s + two
                   + u",example.net,<2 example.net Bob \"B\", Jr.>,\"Bob \"\"B\"\", Jr.\"\r\n"_s
            << 8;
        // The wrong PIN is sent once: the key loses one retry, and its passkeys are left out.
        QTest::newRow("wrong PIN for the second key")
            << QStringList{u"-inventory"_s} << QStringList{u"first"_s, u"wrong"_s} << 1 << header + first_key_rows << 7;
    }
    void inventory()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, pins);
        TwoKeys keys;
        QVERIFY(keys.ready);
        QMap<QString, QString> ids;
        add_credential_ids(ids, u"1"_s, keys.first, first_pin);
        add_credential_ids(ids, u"2"_s, keys.second, second_pin);
        const Ran ran = run(keys, args, pins);
        for (const QString& pin : {first_pin, second_pin, wrong_pin})
            QVERIFY2(!ran.out.contains(pin) && !ran.err.contains(pin), "a PIN was printed");
        QFETCH(QString, printed);
        QCOMPARE(ran.out, with_credential_ids(printed, ids));
        // One PIN prompt per key, naming it.
        QCOMPARE(ran.err.count(u"PIN for Device ["_s), 2);
        QVERIFY2(ran.err.indexOf(u"PIN for Device [1] : Keymoss Virtual Key (Enter for none): "_s)
                     < ran.err.indexOf(u"PIN for Device [2] : Keymoss Virtual Key (Enter for none): "_s),
                 qPrintable(ran.err));
        QTEST(ran.status, "status");
        if (ran.status != 0)
            QVERIFY2(ran.err.contains(u"keymoss: Device [2] : Keymoss Virtual Key: left out"_s), qPrintable(ran.err));
        QCOMPARE(retries_of(keys.first), 8);
        QTEST(retries_of(keys.second), "second_retries");
    }

    // 0000 means no PIN, as in the window: nothing reaches the key and no retry is spent; five
    // zeros are a PIN like any other.
    void zeros_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("retries");
        QTest::newRow("0000") << u"0000"_s << u"FIDO_ERR_PIN_REQUIRED"_s << 8;
        QTest::newRow("00000") << u"00000"_s << u"FIDO_ERR_PIN_INVALID"_s << 7;
    }
    void zeros()
    {
        QFETCH(QString, typed);
        TwoKeys keys;
        QVERIFY(keys.ready);
        const Ran ran = run(keys, {u"-storage"_s, u"-device"_s, u"1"_s}, {typed});
        QVERIFY(ran.status != 0);
        QFETCH(QString, said);
        QVERIFY2(ran.err.contains(said), qPrintable(ran.err));
        QTEST(retries_of(keys.first), "retries");
    }

    void compare_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<int>("second_retries");
        const QString only_first = u"  example.org\t(no user name)\n"
                                   "  github.com\tmonalisa\n"
                                   "  google.com\talice@example.com\n"
                                   "  login.microsoft.com\tbob@outlook.com\n"_s;
        const QString only_second = u"  example.net\tBob \"B\", Jr.\n"
                                    "  rp1.example\tuser1@rp1.example\n"
                                    "  rp2.example\tuser1@rp2.example\n"_s;
        const QString both = u"On both keys:\n  github.com\toctocat\n"_s;
        QTest::newRow("first against second")
            << QStringList{u"-compare"_s, u"-device"_s, u"1"_s, u"-device"_s, u"2"_s}
            << QStringList{u"first"_s, u"second"_s} << 0
            << u"Only on Device [1] : Keymoss Virtual Key:\n"_s + only_first
                   + u"Only on Device [2] : Keymoss Virtual Key:\n"_s + only_second + both
            << 8;
        QTest::newRow("second against first")
            << QStringList{u"-compare"_s, u"-device"_s, u"2"_s, u"-device"_s, u"1"_s}
            << QStringList{u"second"_s, u"first"_s} << 0
            << u"Only on Device [2] : Keymoss Virtual Key:\n"_s + only_second
                   + u"Only on Device [1] : Keymoss Virtual Key:\n"_s + only_first + both
            << 8;
        QTest::newRow("wrong PIN for the second key")
            << QStringList{u"-compare"_s, u"-device"_s, u"1"_s, u"-device"_s, u"2"_s}
            << QStringList{u"first"_s, u"wrong"_s} << 1 << QString() << 7;
    }
    void compare()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, pins);
        TwoKeys keys;
        QVERIFY(keys.ready);
        const Ran ran = run(keys, args, pins);
        for (const QString& pin : {first_pin, second_pin, wrong_pin})
            QVERIFY2(!ran.out.contains(pin) && !ran.err.contains(pin), "a PIN was printed");
        QTEST(ran.out, "printed");
        QCOMPARE(ran.err.count(u"PIN for Device ["_s), 2);
        QTEST(ran.status, "status");
        QCOMPARE(retries_of(keys.first), 8);
        QTEST(retries_of(keys.second), "second_retries");
    }

    // A product name that would reorder the rest of the line lists escaped, as the tool printed it.
    void key_names_list_escaped()
    {
        vkey_fixture::VirtualKey key{{u"--manufacturer"_s, u"Acme\u202e"_s, u"--product"_s, u"Key (v2)\u200b"_s}};
        QVERIFY(key.port > 0);
        const Ran listed = run(key.device(), {u"-list"_s}, {});
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.out, u"Device [1] : Acme\\u{202E} Key [v2]\\u{200B}\n"_s);
    }

    // Names that differ stay apart in a comparison, and the CSV inventory, read back cell by cell,
    // holds each text a spreadsheet would run behind a single quote, the credential IDs as listed.
    void odd_names_compare_apart_and_save_as_text()
    {
        OddNames odd;
        QVERIFY(odd.ready);
        vkey_fixture::VirtualKey plain{{u"--pin"_s, second_pin}};
        {
            const vkey_fixture::Device device(plain.device());
            const QByteArray pin = second_pin.toUtf8();
            QCOMPARE(vkey_fixture::make_passkey(device.dev, "a.example", "Site", "v", "alice", pin.constData()),
                     FIDO_OK);
        }
        const QString announced = odd.key.device() + u',' + plain.device();
        const Ran compared = run(announced, {u"-compare"_s, u"-device"_s, u"1"_s, u"-device"_s, u"2"_s},
                                 {u"first"_s, u"second"_s});
        QCOMPARE(compared.status, 0);
        QCOMPARE(compared.out, u"Only on Device [1] : Keymoss Virtual Key:\n"
                               "  +b.example\t-2\n"
                               "  +b.example\t=HYPERLINK(\"http://x.example/?leak=\"&A2,\"Click\")\n"
                               "  +b.example\t@SUM(A1)\n"
                               "  a.example\t(no user name)\n"
                               "  a.example\t\\u{0020}alice\n"
                               "  a.example\t\\u{0028}null)\n"
                               "  a.example\talice\\u{0020}\n"
                               "Only on Device [2] : Keymoss Virtual Key:\n  (none)\n"
                               "On both keys:\n  a.example\talice\n"_s);

        const Ran saved = run(odd.key.device(), {u"-inventory"_s, u"-csv"_s}, {u"first"_s});
        QCOMPARE(saved.status, 0);
        QMap<QString, QString> ids;
        add_credential_ids(ids, u"1"_s, odd.key, first_pin);
        const QString label = u"Device [1] : Keymoss Virtual Key"_s;
        QList<QStringList> expected{{u"Device"_s, u"Relying party"_s, u"Credential ID"_s, u"User"_s}};
        for (const auto& [listed, cell] : {std::pair{u"alice"_s, u"alice"_s},
                                           {u"alice "_s, u"alice\\u{0020}"_s},
                                           {u" alice"_s, u"\\u{0020}alice"_s},
                                           {u"(null)"_s, u"\\u{0028}null)"_s},
                                           {u"(none)"_s, QString()}})
            expected << QStringList{label, u"a.example"_s, ids.value(u"1 a.example "_s + listed), cell};
        for (const auto& [listed, cell] : {std::pair{u"=HYPERLINK(\"http://x.example/?leak=\"&A2,\"Click\")"_s,
                                                     u"'=HYPERLINK(\"http://x.example/?leak=\"&A2,\"Click\")"_s},
                                           {u"-2"_s, u"'-2"_s},
                                           {u"@SUM(A1)"_s, u"'@SUM(A1)"_s}})
            expected << QStringList{label, u"'+b.example"_s, ids.value(u"1 +b.example "_s + listed), cell};
        QList<QStringList> records = vkey_fixture::csv_records(saved.out);
        std::sort(records.begin() + 1, records.end());
        std::sort(expected.begin() + 1, expected.end());
        QCOMPARE(records, expected);
    }
};

QTEST_GUILESS_MAIN(TstFrontEndKeys)
#include "tst_front_end_keys.moc"
