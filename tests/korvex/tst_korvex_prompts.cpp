// fido2-korvex's terminal prompts, driven through a pseudo-terminal: the PIN read with echo off,
// the new PIN's rules, confirmations and the word a reset needs.
#include "korvex/prompt.h"
#include "korvex/secret.h"

#include "fixtures/korvex/pty_conversation.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TstKorvexPrompts : public QObject {
    Q_OBJECT
private slots:
    void pin_is_read_with_echo_off();
    void new_pin_rules_data();
    void new_pin_rules();
    void confirmation_data();
    void confirmation();
    void reset_needs_the_word_data();
    void reset_needs_the_word();
};

void TstKorvexPrompts::pin_is_read_with_echo_off()
{
    korvex::secret pin;
    bool ok = false;
    const fixture::conversation talk = fixture::converse([&](int tty) { ok = korvex::read_secret(tty, "PIN: ", pin); },
                                                         {"4711"});
    QVERIFY(talk.finished);
    QVERIFY(ok);
    QVERIFY(pin.view() == "4711");
    QCOMPARE(talk.echo_off, (QList<bool>{true, false})); // off while asked, on again afterwards
    QVERIFY(!talk.output.contains("4711"));
}

void TstKorvexPrompts::new_pin_rules_data()
{
    QTest::addColumn<int>("min_length");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("accepted"); // null: refused
    QTest::addColumn<QString>("message");
    QTest::newRow("twice the same") << 4 << 1 << QStringList{"135790", "135790"} << "135790"
                                    << "";
    QTest::newRow("mismatch refused") << 4 << 1 << QStringList{"135790", "135791"} << QString() << "do not match";
    QTest::newRow("shorter than the minimum refused")
        << 6 << 1 << QStringList{"13579"} << QString() << "at least 6 characters";
    QTest::newRow("minimum counts characters, not bytes")
        << 4 << 1 << QStringList{u"äö"_s} << QString() << "at least 4 characters";
    QTest::newRow("four characters in eight bytes") << 4 << 1 << QStringList{u"äöüß"_s, u"äöüß"_s} << u"äöüß"_s << "";
    QTest::newRow("longer than 63 bytes refused")
        << 4 << 1 << QStringList{QString(64, u'8')} << QString() << "at most 63 bytes";
    QTest::newRow("empty refused") << 4 << 1 << QStringList{""} << QString() << "must not be empty";
    QTest::newRow("0000 refused: the window reads it as no PIN")
        << 4 << 2 << QStringList{"0000", "86420", "86420"} << "86420"
        << "takes this PIN for \"no PIN\"";
    QTest::newRow("typed decomposed, repeated composed: one PIN, in NFC")
        << 4 << 1 << QStringList{u"cafe\u0301"_s, u"caf\u00e9"_s} << u"caf\u00e9"_s << "";
    QTest::newRow("asked again after a mismatch")
        << 4 << 2 << QStringList{"97531", "97532", "86420", "86420"} << "86420"
        << "do not match";
}

void TstKorvexPrompts::new_pin_rules()
{
    QFETCH(int, min_length);
    QFETCH(int, attempts);
    QFETCH(QStringList, answers);
    QFETCH(QString, accepted);
    QFETCH(QString, message);
    korvex::secret pin;
    bool ok = false;
    const fixture::conversation talk = fixture::converse(
        [&](int tty) { ok = korvex::read_new_pin(tty, size_t(min_length), pin, attempts); }, answers);
    QVERIFY(talk.finished);
    QCOMPARE(ok, !accepted.isNull());
    QVERIFY(QString::fromUtf8(pin.view()) == (accepted.isNull() ? QString() : accepted));
    QCOMPARE(talk.echo_off.size(), answers.size() + 1);
    QVERIFY(!talk.echo_off.last());
    QVERIFY(!talk.echo_off.mid(0, answers.size()).contains(false));
    QVERIFY(talk.output.contains(message.toUtf8()));
    for (const QString &answer : answers)
        QVERIFY(answer.isEmpty() || !talk.output.contains(answer.toUtf8()));
}

void TstKorvexPrompts::confirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("yes");
    QTest::newRow("y") << "y" << true;
    QTest::newRow("Y") << "Y" << true;
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("just enter") << "" << false;
    QTest::newRow("n") << "n" << false;
    QTest::newRow("yep is not yes") << "yep" << false;
}

void TstKorvexPrompts::confirmation()
{
    QFETCH(QString, answer);
    QFETCH(bool, yes);
    bool said_yes = !yes;
    const fixture::conversation talk = fixture::converse(
        [&](int tty) { said_yes = korvex::ask_yes_no(tty, "Delete the passkey of user bob for example.com?"); },
        {answer}, "(y/N) ");
    QVERIFY(talk.finished);
    QCOMPARE(said_yes, yes);
    QVERIFY(talk.output.contains("Delete the passkey of user bob for example.com? (y/N) "));
}

void TstKorvexPrompts::reset_needs_the_word_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("reset") << "reset" << true;
    QTest::newRow("y is not enough") << "y" << false;
    QTest::newRow("yes is not enough") << "yes" << false;
    QTest::newRow("just enter") << "" << false;
    QTest::newRow("capitals") << "RESET" << false;
    QTest::newRow("with a blank") << "reset " << false;
    QTest::newRow("longer than an answer") << QString(40, u'r') << false;
}

void TstKorvexPrompts::reset_needs_the_word()
{
    QFETCH(QString, answer);
    QFETCH(bool, confirmed);
    bool said = !confirmed;
    const fixture::conversation talk = fixture::converse(
        [&](int tty) { said = korvex::ask_for_word(tty, "Type reset to erase the key: ", "reset"); }, {answer},
        "erase the key: ");
    QVERIFY(talk.finished);
    QCOMPARE(said, confirmed);
}

QTEST_APPLESS_MAIN(TstKorvexPrompts)
#include "tst_korvex_prompts.moc"
