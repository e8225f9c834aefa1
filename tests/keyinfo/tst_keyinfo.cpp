// The key's text rules on their own: device numbers and their lookup in a listing, and the
// information rows of a report.
#include "keyinfo/device_list.h"
#include "keyinfo/info_rows.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using Rows = QList<QStringList>;

class TstKeyinfo : public QObject {
    Q_OBJECT
private slots:
    void device_number_and_string_data();
    void device_number_and_string();
    void key_value_rows_data();
    void key_value_rows();
};

void TstKeyinfo::device_number_and_string_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("label") << u"Device [2] : Feitian"_s << u"2"_s << u"/dev/hidraw2"_s;
    QTest::newRow("non-digit bracket first") << u"[x] then [1]"_s << u"1"_s << u"/dev/hidraw1"_s;
    QTest::newRow("zero") << u"[0]"_s << u"0"_s << QString();
    QTest::newRow("beyond the list") << u"[3]"_s << u"3"_s << QString();
    QTest::newRow("leading zeros") << u"[02]"_s << u"02"_s << u"/dev/hidraw2"_s;
    QTest::newRow("huge") << u"[99999999999999999999999]"_s << u"99999999999999999999999"_s << QString();
    QTest::newRow("negative") << u"[-1]"_s << QString() << QString();
    QTest::newRow("no number") << u"No devices found."_s << QString() << QString();
}

void TstKeyinfo::device_number_and_string()
{
    QFETCH(QString, text);
    QFETCH(QString, number);
    QFETCH(QString, device);
    const QStringList listing{u"/dev/hidraw1"_s, u"/dev/hidraw2"_s};
    const auto found = keyinfo::device_number(text);
    QCOMPARE(found.value_or(QString()), number);
    QCOMPARE(found.has_value(), !number.isEmpty());
    if (found)
        QCOMPARE(keyinfo::device_string(listing, *found), device);
    QCOMPARE(keyinfo::device_string(listing, u"-1"_s), QString());
    QCOMPARE(keyinfo::device_string(listing, u"one"_s), QString());
    if (!device.isEmpty())
        QCOMPARE(keyinfo::number_of_device(listing, device), QString::number(listing.indexOf(device) + 1));
}

void TstKeyinfo::key_value_rows_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("two separators") << u"a: b: c\n"_s << Rows{{u"a"_s, u"b: c"_s}};
    QTest::newRow("untrimmed") << u" k :  v \n"_s << Rows{{u" k "_s, u" v "_s}};
    QTest::newRow("no separator") << u"a:b\nplain\n"_s << Rows();
    QTest::newRow("empty key and value") << u": \n"_s << Rows{{u""_s, u""_s}};
    QTest::newRow("form feed splits") << u"a: 1\fb: 2"_s << Rows{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}};
}

void TstKeyinfo::key_value_rows()
{
    QFETCH(QString, out);
    QFETCH(Rows, rows);
    QCOMPARE(keyinfo::key_value_rows(out), rows);
}

QTEST_APPLESS_MAIN(TstKeyinfo)
#include "tst_keyinfo.moc"
