// fido2-korvex's command line: which words make which operation, and the PIN taken out of argv.
#include "korvex/options.h"
#include "korvex/secret.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using korvex::operation;

namespace {

std::string text(const QString &s)
{
    return s.toStdString();
}

} // namespace

class TstKorvexOptions : public QObject {
    Q_OBJECT
private slots:
    void command_line_data();
    void command_line();
    void pin_leaves_argv_data();
    void pin_leaves_argv();
};

void TstKorvexOptions::command_line_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("op"); // -1: refused
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("value"); // rp id, hex of an ID, the name, on/off, or length:rp,rp
    QTest::addColumn<int>("pin_word");
    QTest::addColumn<bool>("pin_from_input");
    QTest::addColumn<QString>("error");
    const auto row = [](const char *name, QStringList args, operation op, QString device, QString value = {},
                        int pin = -1, bool from_input = false) {
        QTest::newRow(name) << args << int(op) << device << value << pin << from_input << QString();
    };
    const auto refused = [](const char *name, QStringList args, QString error) {
        QTest::newRow(name) << args << -1 << QString() << QString() << -1 << false << error;
    };
    row("help", {"-h"}, operation::help, {});
    row("list devices", {"-L"}, operation::list_devices, {});
    row("info", {"-I", "/dev/hidraw0"}, operation::info, "/dev/hidraw0");
    row("info with pin", {"-I", "-w", "1234", "/dev/hidraw0"}, operation::info, "/dev/hidraw0", {}, 2);
    row("storage with pin", {"-I", "-c", "-w", "1234", "d"}, operation::storage, "d", {}, 3);
    row("storage", {"-I", "-c", "d"}, operation::storage, "d");
    row("relying parties", {"-L", "-r", "-w", "1234", "d"}, operation::list_relying_parties, "d", {}, 3);
    row("passkeys", {"-L", "-k", "example.com", "-w", "1234", "d"}, operation::list_passkeys, "d", "example.com", 4);
    row("relying party that reads -w", {"-L", "-k", "-w", "-w", "1234", "d"}, operation::list_passkeys, "d", "-w", 4);
    row("templates", {"-L", "-e", "d"}, operation::list_templates, "d");
    row("pin that reads -w", {"-L", "-e", "-w", "-w", "d"}, operation::list_templates, "d", {}, 3);
    row("storage, PIN on standard input", {"-I", "-c", "--pin-stdin", "d"}, operation::storage, "d", {}, -1, true);
    row("passkeys, PIN on standard input", {"-L", "-k", "example.com", "--pin-stdin", "d"}, operation::list_passkeys,
        "d", "example.com", -1, true);
    row("relying party that reads -w, PIN on standard input", {"-L", "-k", "-w", "--pin-stdin", "d"},
        operation::list_passkeys, "d", "-w", -1, true);
    row("relying party that reads --pin-stdin", {"-L", "-k", "--pin-stdin", "d"}, operation::list_passkeys, "d",
        "--pin-stdin");
    row("set pin", {"-S", "d"}, operation::set_pin, "d");
    row("change pin", {"-C", "d"}, operation::change_pin, "d");
    row("delete passkey", {"-D", "-i", "AAEC+/8=", "d"}, operation::delete_passkey, "d", "000102fbff");
    row("enrol", {"-S", "-e", "d"}, operation::enrol, "d");
    row("delete template", {"-D", "-e", "-i", "0a0B", "d"}, operation::delete_template, "d", "0a0b");
    row("rename template", {"-S", "-e", "-i", "0a", "-n", "left \"thumb\"; $HOME", "d"}, operation::rename_template,
        "d", "left \"thumb\"; $HOME");
    row("reset", {"-R", "d"}, operation::reset, "d");
    row("always uv on", {"-S", "-u", "on", "d"}, operation::always_uv, "d", "on");
    row("always uv off with pin", {"-S", "-u", "off", "-w", "1234", "d"}, operation::always_uv, "d", "off", 4);
    row("minimum pin length", {"-S", "-l", "8", "d"}, operation::min_pin_length, "d", "8:");
    row("minimum pin length for sites", {"-S", "-l", "63", "-r", "example.com,-w", "-w", "1234", "d"},
        operation::min_pin_length, "d", "63:example.com,-w", 6);
    row("force pin change", {"-S", "-f", "-w", "1234", "d"}, operation::force_pin_change, "d", {}, 3);
    refused("reset takes no pin", {"-R", "-w", "1234", "d"}, "asks for the PIN itself");
    refused("always uv neither on nor off", {"-S", "-u", "yes", "d"}, "on or off");
    refused("minimum pin length below four", {"-S", "-l", "3", "d"}, "from 4 to 63");
    refused("minimum pin length past 63", {"-S", "-l", "64", "d"}, "from 4 to 63");
    refused("minimum pin length not a number", {"-S", "-l", "+8", "d"}, "from 4 to 63");
    refused("empty site in the list", {"-S", "-l", "8", "-r", "a.com,,b.org", "d"}, "separated by commas");
    refused("nothing", {}, "no operation");
    refused("unknown option", {"-X", "d"}, "match no operation");
    refused("device missing", {"-I", "-c"}, "device string is missing");
    refused("device missing after pin", {"-L", "-r", "-w", "1234"}, "match no operation");
    refused("pin after device", {"-I", "d", "-w", "1234"}, "match no operation");
    refused("pin before options", {"-w", "1234", "-I", "-c", "d"}, "match no operation");
    refused("pin for a prompting operation", {"-C", "-w", "1234", "d"}, "asks for the PIN itself");
    refused("--pin-stdin for a prompting operation", {"-D", "-e", "-i", "0a", "--pin-stdin", "d"},
            "--pin-stdin is taken only by");
    refused("--pin-stdin after the device", {"-I", "d", "--pin-stdin"}, "match no operation");
    refused("both -w and --pin-stdin", {"-I", "-w", "1234", "--pin-stdin", "d"}, "match no operation");
    refused("--pin-stdin as the PIN of -w", {"-I", "-c", "-w", "--pin-stdin", "d"}, "match no operation");
    refused("options swapped", {"-c", "-I", "d"}, "match no operation");
    refused("help with more", {"-h", "d"}, "match no operation");
    refused("empty rp id", {"-L", "-k", "", "d"}, "RPID is empty");
    refused("credential id not base64", {"-D", "-i", "AAE,", "d"}, "not base64");
    refused("template id not hex", {"-D", "-e", "-i", "0g", "d"}, "not hex");
    refused("template id odd length", {"-D", "-e", "-i", "abc", "d"}, "not hex");
    refused("name with a line feed", {"-S", "-e", "-i", "0a", "-n", "a\nb", "d"}, "control characters");
}

void TstKorvexOptions::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(int, op);
    QFETCH(QString, device);
    QFETCH(QString, value);
    QFETCH(int, pin_word);
    QFETCH(bool, pin_from_input);
    QFETCH(QString, error);
    std::vector<std::string> words;
    for (const QString &a : args)
        words.push_back(text(a));
    const korvex::parse_result result = korvex::parse_options({words.begin(), words.end()});
    if (op < 0) {
        QVERIFY(!result.parsed);
        QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
        QVERIFY(!QString::fromStdString(result.error).contains("1234"_L1)); // never quotes a PIN
        return;
    }
    QVERIFY2(result.parsed, result.error.c_str());
    const korvex::options &o = *result.parsed;
    QCOMPARE(int(o.op), op);
    QCOMPARE(QString::fromStdString(o.device), device);
    QCOMPARE(o.pin_argument, pin_word);
    QCOMPARE(o.pin_from_input, pin_from_input);
    std::string sites;
    for (const std::string &rp_id : o.rp_ids)
        sites += (sites.empty() ? "" : ",") + rp_id;
    const std::string got = o.op == operation::always_uv        ? (o.always_uv_on ? "on" : "off")
                            : o.op == operation::min_pin_length ? std::to_string(o.min_pin_length) + ":" + sites
                            : !o.rp_id.empty()                  ? o.rp_id
                            : !o.template_name.empty()          ? o.template_name
                            : !o.credential_id.empty()          ? korvex::hex_encode(o.credential_id)
                                                                : korvex::hex_encode(o.template_id);
    QCOMPARE(QString::fromStdString(got), value);
}

void TstKorvexOptions::pin_leaves_argv_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("blanked"); // the word overwritten in place, or -1
    QTest::addColumn<QString>("pin");
    QTest::newRow("listing") << QStringList{"k", "-L", "-k", "rp", "-w", "9876", "d"} << 5 << 5 << "9876";
    QTest::newRow("pin reads -w") << QStringList{"k", "-I", "-w", "-w", "d"} << 3 << 3 << "-w";
    QTest::newRow("no pin") << QStringList{"k", "-I", "d"} << -1 << -1 << "";
    QTest::newRow("relying party reads -w, with pin")
        << QStringList{"k", "-L", "-k", "-w", "-w", "9876", "d"} << 5 << 5 << "9876";
    QTest::newRow("relying party reads -w, no pin") << QStringList{"k", "-L", "-k", "-w", "d"} << -1 << -1 << "";
    QTest::newRow("relying party reads -w, pin on input")
        << QStringList{"k", "-L", "-k", "-w", "--pin-stdin", "d"} << -1 << -1 << "";
    QTest::newRow("fingerprint name reads -w")
        << QStringList{"k", "-S", "-e", "-i", "0001", "-n", "-w", "d"} << -1 << -1 << "";
    QTest::newRow("too long, blanked all the same")
        << QStringList{"k", "-I", "-w", QString(300, u'7'), "d"} << -2 << 3 << "";
}

void TstKorvexOptions::pin_leaves_argv()
{
    QFETCH(QStringList, argv);
    QFETCH(int, taken);
    QFETCH(int, blanked);
    QFETCH(QString, pin);
    std::vector<QByteArray> storage;
    std::vector<char *> words;
    for (const QString &a : argv)
        storage.push_back(a.toUtf8());
    for (QByteArray &s : storage)
        words.push_back(s.data());
    korvex::secret got;
    QCOMPARE(korvex::take_pin_argument(int(words.size()), words.data(), got), taken);
    // PINs are compared without printing them, even in a failure message.
    QVERIFY(QString::fromUtf8(got.view()) == pin);
    for (int i = 0; i < int(argv.size()); ++i) {
        const QByteArray &word = storage[size_t(i)];
        QVERIFY2(word == (i == blanked ? QByteArray(word.size(), '\0') : argv.at(i).toUtf8()),
                 qPrintable(u"argv word %1"_s.arg(i)));
    }
}

QTEST_APPLESS_MAIN(TstKorvexOptions)
#include "tst_korvex_options.moc"
