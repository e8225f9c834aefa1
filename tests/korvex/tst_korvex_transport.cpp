// Which keys get the final management commands, which reports the transport changes, what it
// reads of a getInfo answer and of a HID report descriptor.
#include "korvex/final_commands.h"
#include "korvex/hid_descriptor.h"

#include <QtTest>

using korvex::final_commands;

using Options = std::vector<std::pair<std::string, bool>>;
Q_DECLARE_METATYPE(Options)
Q_DECLARE_METATYPE(std::optional<Options>)

namespace {

// A report as libfido2 writes it: report ID 0, channel 1, then command, length and data.
QByteArray report(quint8 command, int length, const QByteArray& data)
{
    QByteArray out = QByteArray::fromHex("0000000001");
    out += char(command);
    out += char(length >> 8);
    out += char(length & 0xFF);
    return (out + data).leftJustified(65, '\0');
}

} // namespace

class TestKorvexTransport : public QObject {
    Q_OBJECT

private slots:
    void keys_that_need_the_final_commands_data();
    void keys_that_need_the_final_commands();
    void only_the_command_byte_of_a_cbor_request_changes_data();
    void only_the_command_byte_of_a_cbor_request_changes();
    void options_of_a_get_info_answer_data();
    void options_of_a_get_info_answer();
    void report_sizes_of_a_descriptor_data();
    void report_sizes_of_a_descriptor();
};

void TestKorvexTransport::keys_that_need_the_final_commands_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<bool>("credential_management");
    QTest::addColumn<bool>("bio_enrolment");
    QTest::newRow("final only, no finger enrolled yet")
        << Options{{"credMgmt", true}, {"bioEnroll", false}} << true << true;
    QTest::newRow("final and preview") << Options{{"credMgmt", true},
                                                  {"credentialMgmtPreview", true},
                                                  {"bioEnroll", true},
                                                  {"userVerificationMgmtPreview", true}}
                                       << false << false;
    QTest::newRow("preview only") << Options{{"credentialMgmtPreview", true}, {"userVerificationMgmtPreview", false}}
                                  << false << false;
    QTest::newRow("final credential management, preview bio")
        << Options{{"credMgmt", true}, {"userVerificationMgmtPreview", true}} << true << false;
    QTest::newRow("FIDO 2.0") << Options{{"rk", true}, {"clientPin", true}} << false << false;
}

void TestKorvexTransport::keys_that_need_the_final_commands()
{
    QFETCH(Options, options);
    const final_commands needed = korvex::final_commands_for(options);
    QTEST(needed.credential_management, "credential_management");
    QTEST(needed.bio_enrolment, "bio_enrolment");
}

void TestKorvexTransport::only_the_command_byte_of_a_cbor_request_changes_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("credential_management");
    QTest::addColumn<bool>("bio_enrolment");
    QTest::addColumn<QByteArray>("written");

    const QByteArray credman = report(0x90, 4, QByteArray::fromHex("41a10102"));
    const QByteArray bio = report(0x90, 6, QByteArray::fromHex("40a201010207"));
    QTest::newRow("credential management")
        << credman << true << false << report(0x90, 4, QByteArray::fromHex("0aa10102"));
    QTest::newRow("bio enrolment") << bio << false << true << report(0x90, 6, QByteArray::fromHex("09a201010207"));
    QTest::newRow("bio enrolment, only credman rewritten") << bio << true << false << bio;
    QTest::newRow("nothing asked") << credman << false << false << credman;
    // A continuation frame carries data only: its byte there is payload, never a command.
    const QByteArray continuation = QByteArray::fromHex("000000000100").leftJustified(8, '\0') + "\x41";
    QTest::newRow("continuation frame") << continuation.leftJustified(65, '\0') << true << true
                                        << continuation.leftJustified(65, '\0');
    const QByteArray msg = report(0x83, 1, QByteArray::fromHex("41"));
    QTest::newRow("CTAPHID_MSG") << msg << true << true << msg;
    const QByteArray empty = report(0x90, 0, QByteArray::fromHex("41"));
    QTest::newRow("CBOR without payload") << empty << true << true << empty;
}

void TestKorvexTransport::only_the_command_byte_of_a_cbor_request_changes()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, credential_management);
    QFETCH(bool, bio_enrolment);
    QFETCH(QByteArray, written);
    final_commands commands;
    commands.credential_management = credential_management;
    commands.bio_enrolment = bio_enrolment;
    QByteArray buffer = sent;
    const bool changed = korvex::use_final_command(reinterpret_cast<unsigned char*>(buffer.data()),
                                                   std::size_t(buffer.size()), commands);
    QCOMPARE(buffer.toHex(), written.toHex());
    QCOMPARE(changed, sent != written);
}

void TestKorvexTransport::options_of_a_get_info_answer_data()
{
    QTest::addColumn<QByteArray>("answer"); // status byte, then CBOR
    QTest::addColumn<std::optional<Options>>("options");
    // {1: ["FIDO_2_1"], 4: {"rk": true, "credMgmt": true, "bioEnroll": false}, 6: [2, 1]}
    const QByteArray info = QByteArray::fromHex("00a30181684649444f5f325f31"
                                                "04a362726bf568637265644d676d74f56962696f456e726f6c6cf4"
                                                "06820201");
    QTest::newRow("2.1 key") << info
                             << std::optional<Options>(Options{{"rk", true}, {"credMgmt", true}, {"bioEnroll", false}});
    QTest::newRow("no options") << QByteArray::fromHex("00a10181684649444f5f325f30")
                                << std::optional<Options>(Options{});
    QTest::newRow("error status") << QByteArray::fromHex("01") << std::optional<Options>();
    QTest::newRow("cut short") << info.left(20) << std::optional<Options>();
}

void TestKorvexTransport::options_of_a_get_info_answer()
{
    QFETCH(QByteArray, answer);
    const auto options = korvex::get_info_options(reinterpret_cast<const unsigned char*>(answer.constData()),
                                                  std::size_t(answer.size()));
    QTEST(options, "options");
}

void TestKorvexTransport::report_sizes_of_a_descriptor_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    // Usage page 0xF1D0, the CTAPHID usage, then 64 input and 64 output bytes of 8 bits each.
    const QByteArray fido = QByteArray::fromHex("06d0f10901a1010920150026ff007508954081020921150026ff00750895409102c0");
    QTest::newRow("security key") << fido << 64 << 64;
    QByteArray small = fido;
    small.replace(QByteArray::fromHex("9540"), QByteArray::fromHex("9520"));
    QTest::newRow("32-byte reports") << small << 32 << 32;
    QTest::newRow("two-byte report count, long item") << QByteArray::fromHex("fe0200aaaa"
                                                                             "7508964000"
                                                                             "8102"
                                                                             "9102")
                                                      << 64 << 64;
    QTest::newRow("cut short") << fido.left(fido.size() - 4) << 64 << 0;
}

void TestKorvexTransport::report_sizes_of_a_descriptor()
{
    QFETCH(QByteArray, descriptor);
    const korvex::report_sizes sizes = korvex::hid_report_sizes(
        reinterpret_cast<const unsigned char*>(descriptor.constData()), std::size_t(descriptor.size()));
    QTEST(int(sizes.input), "input");
    QTEST(int(sizes.output), "output");
}

QTEST_GUILESS_MAIN(TestKorvexTransport)
#include "tst_korvex_transport.moc"
