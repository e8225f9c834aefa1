// fido2-korvex's PIN rules without a key: every PIN in Unicode NFC, refused when no key could take
// it, and the PIN read from standard input.
#include "korvex/pin_rules.h"
#include "korvex/secret.h"

#include <QtTest>

#include <unistd.h>

class TstKorvexPin : public QObject {
    Q_OBJECT
private slots:
    void pin_rules_data();
    void pin_rules();
    void pin_from_standard_input_data();
    void pin_from_standard_input();
};

void TstKorvexPin::pin_rules_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QByteArray>("kept"); // after normalising; empty when refused
    const auto row = [](const char *name, QByteArray given, korvex::pin_problem problem, QByteArray kept) {
        QTest::newRow(name) << given << int(problem) << kept;
    };
    using korvex::pin_problem;
    row("plain", "4821", pin_problem::none, "4821");
    row("decomposed e and accent composed",
        "caf"
        "e\xcc\x81"
        "-1",
        pin_problem::none, "caf\xc3\xa9-1");
    row("composed stays", "caf\xc3\xa9-1", pin_problem::none, "caf\xc3\xa9-1");
    row("Hangul jamo composed",
        "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"
        "1234",
        pin_problem::none,
        "\xed\x95\x9c"
        "1234");
    row("63 bytes", QByteArray(63, '7'), pin_problem::none, QByteArray(63, '7'));
    row("64 bytes", QByteArray(64, '7'), pin_problem::too_long, "");
    row("66 bytes decomposed, 44 composed", QByteArray("e\xcc\x81").repeated(22), pin_problem::none,
        QByteArray("\xc3\xa9").repeated(22));
    row("three characters", "482", pin_problem::too_short, "");
    row("three characters in six bytes", "\xc3\xa4\xc3\xb6\xc3\xbc", pin_problem::too_short, "");
    row("four characters after composing five", "abe\xcc\x81", pin_problem::too_short, "");
    row("not UTF-8",
        "48\xff"
        "21",
        pin_problem::not_text, "");
    row("surrogate half",
        "48\xed\xa0\x80"
        "21",
        pin_problem::not_text, "");
    row("NUL inside",
        QByteArray("48\0"
                   "21",
                   5),
        pin_problem::not_text, "");
    row("empty", "", pin_problem::empty, "");
}

void TstKorvexPin::pin_rules()
{
    QFETCH(QByteArray, given);
    QFETCH(int, problem);
    QFETCH(QByteArray, kept);
    korvex::secret pin;
    QVERIFY(pin.assign({given.constData(), size_t(given.size())}));
    QCOMPARE(int(korvex::normalise_pin(pin)), problem);
    QVERIFY(QByteArray(pin.data, int(pin.size)) == kept);
}

void TstKorvexPin::pin_from_standard_input_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("pin");
    QTest::newRow("up to the line feed") << QByteArray("4821\nmore\n") << true << QByteArray("4821");
    QTest::newRow("no line feed") << QByteArray("4821") << true << QByteArray("4821");
    QTest::newRow("carriage return kept") << QByteArray("4821\r\n") << true << QByteArray("4821\r");
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("256 bytes") << QByteArray(256, '7') << true << QByteArray(256, '7');
    QTest::newRow("257 bytes") << QByteArray(257, '7') + "\n" << false << QByteArray();
}

void TstKorvexPin::pin_from_standard_input()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, taken);
    QFETCH(QByteArray, pin);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    QCOMPARE(::write(fds[1], input.constData(), size_t(input.size())), ssize_t(input.size()));
    ::close(fds[1]);
    korvex::secret got;
    QCOMPARE(korvex::read_pin_input(fds[0], got), taken);
    ::close(fds[0]);
    QVERIFY(QByteArray(got.data, int(got.size)) == pin);
}

QTEST_APPLESS_MAIN(TstKorvexPin)
#include "tst_korvex_pin.moc"
