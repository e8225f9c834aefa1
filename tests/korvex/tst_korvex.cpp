// fido2-korvex without a key: what it prints (encodings, listings, the information report) and
// how it names failures.
#include "korvex/encoding.h"
#include "korvex/format.h"
#include "korvex/options.h"
#include "korvex/report.h"
#include "korvex/text.h"

#include <QtTest>

#include <fido/err.h>
#include <sstream>

using namespace Qt::StringLiterals;

namespace {

std::string text(const QString &s)
{
    return s.toStdString();
}

korvex::bytes raw(const QByteArray &hex)
{
    const QByteArray data = QByteArray::fromHex(hex);
    return korvex::bytes(data.begin(), data.end());
}

// The lines of an information report that begin with one of these keys.
std::string info_lines(const korvex::key_info &info, std::initializer_list<std::string_view> keys)
{
    std::string kept;
    std::istringstream report(korvex::info_report(info));
    for (std::string line; std::getline(report, line);)
        for (const std::string_view key : keys)
            if (line.starts_with(std::string(key) + ": "))
                kept += line + "\n";
    return kept;
}

} // namespace

class TstKorvex : public QObject {
    Q_OBJECT
private slots:
    void base64_round_trip_data();
    void base64_round_trip();
    void id_text_that_does_not_decode_is_refused_data();
    void id_text_that_does_not_decode_is_refused();
    void listing_lines_data();
    void listing_lines();
    void hidden_characters_print_visibly_and_read_back_data();
    void hidden_characters_print_visibly_and_read_back();
    void credential_id_is_second_word_and_decodes();
    void fingerprint_line_only_with_sensor_data();
    void fingerprint_line_only_with_sensor();
    void info_shows_pin_state_before_pin();
    void failures_carry_error_names_data();
    void failures_carry_error_names();
    void pin_precheck_data();
    void pin_precheck();
    void key_in_use_names_its_holders_data();
    void key_in_use_names_its_holders();
};

void TstKorvex::base64_round_trip_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("base64");
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("one byte") << QByteArray("66") << "Zg==";
    QTest::newRow("two bytes") << QByteArray("666f") << "Zm8=";
    QTest::newRow("three bytes") << QByteArray("666f6f") << "Zm9v";
    QTest::newRow("plus and slash") << QByteArray("fbff") << "+/8=";
    QTest::newRow("credential sized") << QByteArray(QByteArray(64, 'a') + "0102") << QString();
}

void TstKorvex::base64_round_trip()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, base64);
    const korvex::bytes data = raw(hex);
    const std::string encoded = korvex::base64_encode(data);
    if (!base64.isNull())
        QCOMPARE(QString::fromStdString(encoded), base64);
    QCOMPARE(QByteArray::fromStdString(encoded), QByteArray::fromHex(hex).toBase64());
    QCOMPARE(korvex::base64_decode(encoded), std::optional(data));
}

void TstKorvex::id_text_that_does_not_decode_is_refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("base64");
    QTest::newRow("missing padding") << "Zg" << true;
    QTest::newRow("short padding") << "Zg=" << true;
    QTest::newRow("padding inside") << "Zg==Zg==" << true;
    QTest::newRow("stray bits") << "Zh==" << true;
    QTest::newRow("white space") << "Zm 9v" << true;
    QTest::newRow("comma") << "Zm,9" << true;
    QTest::newRow("url alphabet") << "-_8=" << true;
    QTest::newRow("hex odd") << "abc" << false;
    QTest::newRow("hex letter") << "0g" << false;
}

void TstKorvex::id_text_that_does_not_decode_is_refused()
{
    QFETCH(QString, text);
    QFETCH(bool, base64);
    if (base64)
        QVERIFY(!korvex::base64_decode(::text(text)));
    else
        QVERIFY(!korvex::hex_decode(::text(text)));
}

void TstKorvex::listing_lines_data()
{
    using namespace korvex;
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const std::string &printed, const char *expected) {
        QTest::newRow(name) << QString::fromStdString(printed) << QString::fromUtf8(expected);
    };
    row("device", device_line({"/dev/hidraw3", 0x1050, 0x0407, "Yubico", "YubiKey OTP+FIDO+CCID"}),
        "/dev/hidraw3: vendor=0x1050, product=0x0407 (Yubico YubiKey OTP+FIDO+CCID)\n");
    row("device name with parentheses", device_line({"/dev/hidraw1", 1, 2, "Acme (EU)", "Key (v2)"}),
        "/dev/hidraw1: vendor=0x0001, product=0x0002 (Acme [EU] Key [v2])\n");
    // Two keys of one model differ by their serial numbers; a serial with ")" keeps the description whole.
    row("device with a serial", device_line({"/dev/hidraw1", 0x1050, 0x0407, "Yubico", "YubiKey", "0042"}),
        "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey, serial 0042)\n");
    row("serial with parentheses", device_line({"/dev/hidraw1", 1, 2, "A", "B", "x)(y"}),
        "/dev/hidraw1: vendor=0x0001, product=0x0002 (A B, serial x][y)\n");
    row("device without names", device_line({"/dev/hidraw1", 1, 2, "", ""}),
        "/dev/hidraw1: vendor=0x0001, product=0x0002 (FIDO key)\n");
    row("device name with a line break", device_line({"/dev/hidraw1", 1, 2, "A\u2028B", "C\nD"}),
        "/dev/hidraw1: vendor=0x0001, product=0x0002 (A\\u{2028}B C\\u{000A}D)\n");
    row("device name with a bidi override", device_line({"/dev/hidraw1", 1, 2, "Acme", "Key\u202e (x)\\"}),
        "/dev/hidraw1: vendor=0x0001, product=0x0002 (Acme Key\\u{202E} [x]\\\\)\n");
    // The key's texts in -I print as names do: nothing reorders the line, an option stays one.
    key_info odd;
    odd.manufacturer = "Acme\u202e";
    odd.product = "Key\u200b\\";
    odd.options = {{"credMgmt=true, bioEnroll", false}, {"rk", true}};
    odd.extensions = {"a,b", "hmac-secret"};
    odd.versions = {"FIDO_2_1\n"};
    row("information texts from the key",
        info_lines(odd, {"manufacturer", "product", "options", "extensions", "versions"}),
        "manufacturer: Acme\\u{202E}\nproduct: Key\\u{200B}\\\\\nversions: FIDO_2_1\\u{000A}\n"
        "extensions: a\\u{002C}b, hmac-secret\noptions: credMgmt\\u{003D}true\\u{002C} bioEnroll=false, rk=true\n");
    row("storage", storage_report({3, 22}), "existing rk(s): 3\nremaining rk(s): 22\n");
    row("relying parties",
        relying_party_list({{raw("0a0b"), "example.com"},
                            {raw("0c"), "odd= name = x"},
                            {raw("0d"), std::nullopt},
                            {raw("0e"), "bad\xff\x0btext"}}),
        "00: 0a0b = example.com\n01: 0c = odd= name = x\n02: 0d (no identifier)\n03: 0e = bad\\x{FF}\\u{000B}text\n");
    // Three parties and users that would all read "bank.example" and "alice".
    row("relying parties and users with hidden characters",
        relying_party_list(
            {{raw("01"), "bank.exam\u200bple"}, {raw("02"), "\u202eelpmaxe.knab"}, {raw("03"), "\ufeffbank.example "}})
            + passkey_list({{raw("01"), "ali\u200dce"}, {raw("02"), "alice\u2066"}}),
        "00: 01 = bank.exam\\u{200B}ple\n01: 02 = \\u{202E}elpmaxe.knab\n02: 03 = \\u{FEFF}bank.example\\u{0020}\n"
        "00: AQ== ali\\u{200D}ce\n01: Ag== alice\\u{2066}\n");
    row("passkey with an empty credential ID left out", passkey_list({{{}, "first second"}, {raw("01"), "bob"}}),
        "00: AQ== bob\n");
    row("passkeys",
        passkey_list({{raw("000102"), "alice@example.com"},
                      {raw("fbff"), std::nullopt},
                      {raw("01"), " "},
                      {raw("02"), "Bob Smith"},
                      {raw("03"), ""}}),
        "00: AAEC alice@example.com\n01: +/8= (null)\n02: AQ== \\u{0020}\n03: Ag== Bob Smith\n04: Aw== (null)\n");
    // Names that differ print differently: spaces at the ends are kept, escaped, and a user
    // named "(null)" stays apart from no name.
    row("user names that differ only at their ends or read as none",
        passkey_list({{raw("01"), "alice"},
                      {raw("02"), "alice "},
                      {raw("03"), " alice"},
                      {raw("04"), "(null)"},
                      {raw("05"), "   "},
                      {raw("06"), "(null) "}}),
        "00: AQ== alice\n01: Ag== alice\\u{0020}\n02: Aw== \\u{0020}alice\n03: BA== \\u{0028}null)\n"
        "04: BQ== \\u{0020} \\u{0020}\n05: Bg== (null)\\u{0020}\n");
    row("templates", template_list({{raw("0a0b"), "left: thumb"}, {raw("ff"), std::nullopt}, {raw("01"), ""}}),
        "00: 0a0b: left: thumb\n01: ff: (null)\n02: 01: (null)\n");
    row("relying party shortened by the key",
        relying_party_list({{raw("0a"), "accounts.very-long-subdomain.\u2026", true}}),
        "00: 0a = accounts.very-long-subdomain.\u2026 (shortened by the key)\n");
    row("nothing to list", relying_party_list({}) + passkey_list({}) + template_list({}), "");
    row("delete question", passkey_delete_question("example.com", "bob"),
        "Delete the passkey of user bob for example.com?");
    row("delete question without user", passkey_delete_question("example.com", std::nullopt),
        "Delete the passkey without a user name for example.com?");
    row("delete question with an empty user", passkey_delete_question("example.com", ""),
        "Delete the passkey without a user name for example.com?");
    row("delete question for a user named (null)", passkey_delete_question("example.com", "(null)"),
        "Delete the passkey of user (null) for example.com?");
    row("delete question for a blank user", passkey_delete_question("example.com", " "),
        "Delete the passkey of user \\u{0020} for example.com?");
    row("delete question with hidden characters", passkey_delete_question("\u202eelpmaxe.knab", "bo\u200bb"),
        "Delete the passkey of user bo\\u{200B}b for \\u{202E}elpmaxe.knab?");
    row("delete question by credential ID alone", unnamed_passkey_delete_question(raw("000102")),
        "Delete the passkey with credential ID AAEC (the key keeps its relying party's ID shortened, so it "
        "cannot be named)?");
    row("error", error_line("list passkeys", "FIDO_ERR_PIN_INVALID"),
        "fido2-korvex: list passkeys: FIDO_ERR_PIN_INVALID\n");
}

void TstKorvex::listing_lines()
{
    QFETCH(QString, printed);
    QFETCH(QString, expected);
    QCOMPARE(printed, expected);
}

void TstKorvex::hidden_characters_print_visibly_and_read_back_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("printed");
    QTest::newRow("plain") << QByteArray("login.example.com") << "login.example.com";
    QTest::newRow("bidi override") << QByteArray("\xe2\x80\xae"
                                                 "moc.evil")
                                   << "\\u{202E}moc.evil";
    QTest::newRow("tag character") << QByteArray("a\xf3\xa0\x80\x81"
                                                 "b")
                                   << "a\\u{E0001}b";
    QTest::newRow("soft hyphen, no-break space") << QByteArray("a\xc2\xad"
                                                               "b\xc2\xa0"
                                                               "c")
                                                 << "a\\u{00AD}b\\u{00A0}c";
    QTest::newRow("line separator, tab, escape") << QByteArray("a\xe2\x80\xa8"
                                                               "b\tc\x1b")
                                                 << "a\\u{2028}b\\u{0009}c\\u{001B}";
    QTest::newRow("backslash, and text that looks escaped") << QByteArray("a\\u{202E}b") << "a\\\\u{202E}b";
    QTest::newRow("spaces at the ends, not inside") << QByteArray(" a b ") << "\\u{0020}a b\\u{0020}";
    QTest::newRow("invalid UTF-8") << QByteArray("a\xff\xc3") << "a\\x{FF}\\x{C3}";
    QTest::newRow("letters of other scripts stay") << QByteArray("b\xc3\xbc"
                                                                 "cher.example")
                                                   << u"b\u00fccher.example"_s;
}

// What the tool prints for a key's name tells it from every other, and the tool takes the
// printed spelling back (-L -k) as that very name.
void TstKorvex::hidden_characters_print_visibly_and_read_back()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, printed);
    const std::string shown = korvex::visible(name.toStdString());
    QCOMPARE(QString::fromStdString(shown), printed);
    QCOMPARE(QByteArray::fromStdString(korvex::from_visible(shown)), name);
    const auto parsed = korvex::parse_options({"-L", "-k", shown, "dev"}).parsed;
    QVERIFY(parsed);
    QCOMPARE(QByteArray::fromStdString(parsed->rp_id), name);
}

void TstKorvex::credential_id_is_second_word_and_decodes()
{
    // Every byte value at every position: no ID may print white space or "," into the line.
    korvex::bytes id;
    for (int i = 0; i < 256; ++i)
        id.push_back(std::uint8_t(i));
    for (size_t start = 0; start < 3; ++start) {
        const korvex::bytes slice(id.begin() + long(start), id.end());
        const QString line = QString::fromStdString(korvex::passkey_list({{slice, "carol"}})).trimmed();
        const QStringList words = line.split(QRegularExpression(u"\\s+"_s));
        QCOMPARE(words.size(), 3);
        QVERIFY(!words.at(1).contains(u','));
        QCOMPARE(korvex::base64_decode(text(words.at(1))), std::optional(slice));
    }
}

void TstKorvex::fingerprint_line_only_with_sensor_data()
{
    QTest::addColumn<qulonglong>("modality");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("fingerprint");
    QTest::newRow("modality has the fingerprint bit") << 0x2ull << "" << true;
    QTest::newRow("bioEnroll false: sensor, none enrolled") << 0ull << "bioEnroll" << true;
    QTest::newRow("preview bio enrolment") << 0ull << "userVerificationMgmtPreview" << true;
    QTest::newRow("pin and presence only") << 0x805ull << "credMgmt" << false;
    QTest::newRow("nothing reported") << 0ull << "" << false;
}

void TstKorvex::fingerprint_line_only_with_sensor()
{
    QFETCH(qulonglong, modality);
    QFETCH(QString, option);
    QFETCH(bool, fingerprint);
    korvex::key_info info;
    info.product = "Key";
    info.uv_modality = modality;
    if (!option.isEmpty())
        info.options.emplace_back(text(option), false);
    const QString report = QString::fromStdString(korvex::info_report(info));
    QCOMPARE(report.contains("fingerprint"_L1, Qt::CaseInsensitive), fingerprint);
}

void TstKorvex::info_shows_pin_state_before_pin()
{
    korvex::key_info info;
    info.manufacturer = "Acme";
    info.product = "Bio Key";
    info.pin_set = true;
    info.pin_retries = 7;
    info.uv_retries = 2;
    info.min_pin_length = 6;
    info.force_pin_change = true;
    info.options = {{"rk", true}, {"clientPin", true}, {"credMgmt", true}, {"alwaysUv", true}};
    info.versions = {"FIDO_2_0", "FIDO_2_1"};
    const QStringList lines = QString::fromStdString(korvex::info_report(info)).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QVERIFY2(line.contains(": "_L1), qPrintable(line));
        // Storage rows come from -I -c alone; a second copy here would count twice.
        QVERIFY(!line.startsWith("existing rk(s): "_L1) && !line.startsWith("remaining rk(s): "_L1));
    }
    for (const char *row :
         {"pin set: yes", "pin retries: 7", "uv retries: 2", "minimum pin length: 6", "force pin change: yes",
          "always uv: yes", "options: rk=true, clientPin=true, credMgmt=true, alwaysUv=true"})
        QVERIFY2(lines.contains(QString::fromUtf8(row)), row);

    info.uv_retries.reset();
    info.pin_set = false;
    info.min_pin_length = 0;
    info.options.pop_back();
    const QString bare = QString::fromStdString(korvex::info_report(info));
    QVERIFY(bare.contains("always uv: not supported\n"_L1));
    QVERIFY(!bare.contains("uv retries"_L1));
    QVERIFY(bare.contains("pin set: no\n"_L1));
    QVERIFY(bare.contains("minimum pin length: 4"_L1));
}

void TstKorvex::failures_carry_error_names_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong pin") << FIDO_ERR_PIN_INVALID << ""
                               << "fido2-korvex: s: FIDO_ERR_PIN_INVALID\n";
    QTest::newRow("blocked until re-plugged")
        << FIDO_ERR_PIN_AUTH_BLOCKED << ""
        << "fido2-korvex: s: FIDO_ERR_PIN_AUTH_BLOCKED (three wrong PINs in a row: unplug the key and plug it in "
           "again before the next try)\n";
    QTest::newRow("no answer")
        << FIDO_ERR_RX << ""
        << "fido2-korvex: s: FIDO_ERR_RX (no key answers at this device: check that the key is plugged in, unplug "
           "it and plug it in again, and choose it anew from fido2-korvex -L)\n";
    QTest::newRow("no pin set") << FIDO_ERR_PIN_NOT_SET << ""
                                << "fido2-korvex: s: FIDO_ERR_PIN_NOT_SET\n";
    QTest::newRow("pin required") << FIDO_ERR_PIN_REQUIRED << ""
                                  << "fido2-korvex: s: FIDO_ERR_PIN_REQUIRED\n";
    QTest::newRow("older key") << FIDO_ERR_INVALID_CBOR << "no credential management"
                               << "fido2-korvex: s: FIDO_ERR_INVALID_CBOR (no credential management)\n";
    QTest::newRow("no device") << FIDO_ERR_INTERNAL << ""
                               << "fido2-korvex: s: FIDO_ERR_INTERNAL\n";
}

void TstKorvex::failures_carry_error_names()
{
    QFETCH(int, code);
    QFETCH(QString, explanation);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(korvex::failure_text("s", code, text(explanation))), expected);
}

void TstKorvex::pin_precheck_data()
{
    QTest::addColumn<bool>("has_pin");
    QTest::addColumn<bool>("given");
    QTest::addColumn<int>("expected");
    QTest::newRow("no pin on key, none given") << false << false << FIDO_ERR_PIN_NOT_SET;
    QTest::newRow("no pin on key, one given") << false << true << FIDO_ERR_PIN_NOT_SET;
    QTest::newRow("pin on key, none given") << true << false << FIDO_ERR_PIN_REQUIRED;
    QTest::newRow("pin on key, given") << true << true << FIDO_OK;
}

void TstKorvex::pin_precheck()
{
    QFETCH(bool, has_pin);
    QFETCH(bool, given);
    QFETCH(int, expected);
    QCOMPARE(korvex::pin_precheck(has_pin, given), expected);
}

void TstKorvex::key_in_use_names_its_holders_data()
{
    QTest::addColumn<int>("holders"); // processes, numbered from 4000, all of this name
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("named");
    QTest::newRow("none of this user's")
        << 0 << ""
        << "program; waited 3 s for it: close the program that uses it (a browser, say)";
    QTest::newRow("one") << 1 << "firefox"
                         << "program (firefox, process 4000); waited 3 s for it: close that program";
    QTest::newRow("five") << 5 << "firefox"
                          << "(firefox, process 4000, firefox, process 4001, firefox, process 4002 and 2 more)";
    QTest::newRow("a name with a line feed") << 1 << "fire\nfox"
                                             << "(fire?fox, process 4000)";
}

void TstKorvex::key_in_use_names_its_holders()
{
    QFETCH(int, holders);
    QFETCH(QString, name);
    QFETCH(QString, named);
    std::vector<korvex::key_holder> list;
    for (int i = 0; i < holders; ++i)
        list.push_back({4000 + i, text(name)});
    const QString shown = QString::fromStdString(korvex::key_in_use_text(list, 3000));
    QVERIFY2(shown.startsWith("the key is in use by another program"_L1) && shown.contains(named), qPrintable(shown));
}

QTEST_APPLESS_MAIN(TstKorvex)
#include "tst_korvex.moc"
