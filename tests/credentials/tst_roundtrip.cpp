// What fido2-korvex prints, fed through the parsers of the main window, the passkeys window and
// the Fingerprints window: the user sees the right labels, rows, buttons and IDs, and the IDs
// read back are ones the tool accepts after -i.
#include "credentials/fingerprint_list.h"
#include "credentials/passkey_report.h"
#include "keyinfo/device_list.h"
#include "keyinfo/gating.h"
#include "keyinfo/info_rows.h"
#include "korvex/encoding.h"
#include "korvex/format.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

korvex::bytes bytes_of(std::initializer_list<int> values)
{
    korvex::bytes b;
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

korvex::key_info key(bool sensor)
{
    korvex::key_info info;
    info.manufacturer = "Keymoss";
    info.product = "Test Key";
    info.versions = {"FIDO_2_0", "FIDO_2_1"};
    info.options = {{"rk", true}, {"clientPin", true}, {"credMgmt", true}};
    if (sensor) {
        info.options.push_back({"bioEnroll", true});
        info.uv_modality = 0x2;
        info.sensor = korvex::sensor_info{1, 3};
    }
    info.pin_set = true;
    info.pin_retries = 8;
    info.min_pin_length = 4;
    return info;
}

} // namespace

class TstRoundtrip : public QObject {
    Q_OBJECT
private slots:
    void device_labels();
    void information_and_buttons_data();
    void information_and_buttons();
    void passkeys_window_rows();
    void fingerprint_entries_and_ids();
};

void TstRoundtrip::device_labels()
{
    const std::string out = korvex::device_line({"/dev/hidraw3", 0x1050, 0x0407, "Yubico", "YubiKey (OTP+FIDO)"})
                            + korvex::device_line({"udp:127.0.0.1:4000", 0, 0, "Keymoss", "Virtual Key"})
                            + korvex::device_line({"/dev/hidraw9", 0x1, 0x2, "", ""})
                            + korvex::device_line({"/dev/hidraw4", 0x1, 0x2, "Acme\u202e", "Key\u200b\\ (v2)"});
    const keyinfo::DeviceListing listing = keyinfo::parse_device_list(q(out));
    QCOMPARE(listing.labels,
             (QStringList{u"Device [1] : Yubico YubiKey [OTP+FIDO]"_s, u"Device [2] : Keymoss Virtual Key"_s,
                          u"Device [3] : FIDO key"_s, u"Device [4] : Acme\\u{202E} Key\\u{200B}\\\\ [v2]"_s}));
    QCOMPARE(listing.device_strings,
             (QStringList{u"/dev/hidraw3"_s, u"udp:127.0.0.1:4000"_s, u"/dev/hidraw9"_s, u"/dev/hidraw4"_s}));
}

void TstRoundtrip::information_and_buttons_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("sensor");
    QTest::newRow("passkeys, room, sensor") << 3 << 22 << true;
    QTest::newRow("empty key without sensor") << 0 << 25 << false;
    QTest::newRow("full key") << 25 << 0 << false;
}

void TstRoundtrip::information_and_buttons()
{
    QFETCH(int, existing);
    QFETCH(int, remaining);
    QFETCH(bool, sensor);
    const korvex::storage_counters counters{static_cast<std::uint64_t>(existing),
                                            static_cast<std::uint64_t>(remaining)};
    const QList<QStringList> rows = keyinfo::key_value_rows(q(korvex::storage_report(counters)))
                                    + keyinfo::key_value_rows(q(korvex::info_report(key(sensor))));
    QVERIFY(rows.contains(QStringList{u"existing rk(s)"_s, QString::number(existing)}));
    QVERIFY(rows.contains(QStringList{u"pin retries"_s, u"8"_s}));
    QVERIFY(rows.contains(QStringList{u"pin set"_s, u"yes"_s}));
    for (const QStringList& row : rows)
        QVERIFY2(!row.at(0).isEmpty(), qPrintable(row.join(u" | "_s)));
    QCOMPARE(keyinfo::passkeys_enabled(rows), existing > 0);
    QCOMPARE(keyinfo::change_pin_enabled(rows), remaining >= 0);
    QCOMPARE(keyinfo::fingerprints_enabled(rows), sensor);
}

void TstRoundtrip::passkeys_window_rows()
{
    const korvex::bytes id1 = bytes_of({0xfb, 0xff, 0x00, 0x3e, 0x3f, 0x10});
    const korvex::bytes id2 = bytes_of({0x01});
    const korvex::bytes id3 = bytes_of({0xde, 0xad, 0xbe, 0xef, 0x00});
    const std::string rps = korvex::relying_party_list(
        {{bytes_of({0xaa, 0xbb}), "github.com"}, {bytes_of({0xcc}), "login.example.org"}, {bytes_of({0xdd}), {}}});
    const QStringList ids = credentials::relying_party_ids(q(rps));
    QCOMPARE(ids, (QStringList{u"github.com"_s, u"login.example.org"_s}));

    const std::string first = korvex::passkey_list({{id1, "octocat"}, {id2, {}}});
    const std::string second = korvex::passkey_list({{id3, "alice@example.org"}});
    const QList<credentials::PasskeyRow> rows = credentials::passkey_rows(ids.at(0), q(first))
                                                + credentials::passkey_rows(ids.at(1), q(second));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).domain, u"github.com"_s);
    QCOMPARE(rows.at(0).user, u"octocat"_s);
    QCOMPARE(rows.at(1).user, QString());
    QCOMPARE(rows.at(2).domain, u"login.example.org"_s);
    QCOMPARE(rows.at(2).user, u"alice@example.org"_s);
    // The ID in the window is the one "delete passkey" hands back to the tool after -i.
    const korvex::bytes expected[] = {id1, id2, id3};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(korvex::base64_decode(rows.at(i).credential_id.toStdString()), std::optional(expected[i]));
}

void TstRoundtrip::fingerprint_entries_and_ids()
{
    const korvex::bytes t1 = bytes_of({0x00, 0x01});
    const korvex::bytes t2 = bytes_of({0xab, 0xcd, 0xef});
    const std::string out = korvex::template_list({{t1, "Right index"}, {t2, "thumb: left"}, {bytes_of({0x07}), {}}});
    const QStringList entries = credentials::template_entries(q(out));
    QCOMPARE(entries.size(), 3);
    QVERIFY(entries.at(0).contains(u"Right index"_s));
    QVERIFY(entries.at(2).contains(u"(null)"_s));
    QCOMPARE(korvex::hex_decode(credentials::template_id(entries.at(0)).value_or(QString()).toStdString()),
             std::optional(t1));
    QCOMPARE(korvex::hex_decode(credentials::template_id(entries.at(1)).value_or(QString()).toStdString()),
             std::optional(t2));
}

QTEST_GUILESS_MAIN(TstRoundtrip)
#include "tst_roundtrip.moc"
