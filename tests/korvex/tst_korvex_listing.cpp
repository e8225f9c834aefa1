// fido2-korvex -L: its lines, and the hint when hidraw nodes exist that this user may not open,
// with an opener double in place of open(2) over a directory of stand-in nodes.
#include "korvex/listing.h"

#include <QtTest>

#include <cerrno>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// What a call wrote to a stream, read back from a temporary file.
QString written(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return QString::fromUtf8(bytes);
}

} // namespace

class TstKorvexListing : public QObject {
    Q_OBJECT
private slots:
    void hint_only_when_nothing_is_listed_and_nodes_are_closed_data();
    void hint_only_when_nothing_is_listed_and_nodes_are_closed();
    void missing_directory_gives_no_hint();
    void replugged_key_is_found_again_data();
    void replugged_key_is_found_again();
};

void TstKorvexListing::hint_only_when_nothing_is_listed_and_nodes_are_closed_data()
{
    QTest::addColumn<QStringList>("nodes");        // files in the stand-in /dev
    QTest::addColumn<QStringList>("refused");      // those whose open fails with EACCES
    QTest::addColumn<QStringList>("other_errors"); // those whose open fails otherwise (ENODEV)
    QTest::addColumn<bool>("key_listed");
    QTest::addColumn<QString>("named"); // the nodes the hint names; empty: no hint
    QTest::newRow("one node refused") << QStringList{"hidraw0", "tty0"} << QStringList{"hidraw0"} << QStringList{}
                                      << false << "@/hidraw0 is not open";
    QTest::newRow("two refused") << QStringList{"hidraw3", "hidraw1"} << QStringList{"hidraw3", "hidraw1"}
                                 << QStringList{} << false << "@/hidraw1 and @/hidraw3 are not open";
    QTest::newRow("three refused, one open")
        << QStringList{"hidraw0", "hidraw1", "hidraw2", "hidraw9"} << QStringList{"hidraw1", "hidraw2", "hidraw9"}
        << QStringList{} << false << "@/hidraw1 and 2 more are not open";
    QTest::newRow("every node opens") << QStringList{"hidraw0"} << QStringList{} << QStringList{} << false << "";
    QTest::newRow("no hidraw nodes") << QStringList{"tty0", "hidraw", "hidrawx", "hidraw0.bak"}
                                     << QStringList{"hidraw", "hidrawx", "hidraw0.bak"} << QStringList{} << false << "";
    QTest::newRow("node gone meanwhile") << QStringList{"hidraw0"} << QStringList{} << QStringList{"hidraw0"} << false
                                         << "";
    QTest::newRow("a key listed") << QStringList{"hidraw0"} << QStringList{"hidraw0"} << QStringList{} << true << "";
}

void TstKorvexListing::hint_only_when_nothing_is_listed_and_nodes_are_closed()
{
    QFETCH(QStringList, nodes);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, other_errors);
    QFETCH(bool, key_listed);
    QFETCH(QString, named);
    QTemporaryDir dev;
    for (const QString &node : nodes) {
        QFile file(dev.filePath(node));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QStringList tried;
    korvex::hidraw_probe probe;
    probe.dir = dev.path().toStdString();
    probe.open_error = [&](const std::string &path) {
        const QString name = QFileInfo(QString::fromStdString(path)).fileName();
        tried << name;
        return refused.contains(name) ? EACCES : other_errors.contains(name) ? ENODEV : 0;
    };
    std::vector<korvex::device_entry> entries;
    if (key_listed)
        entries.push_back({"/dev/hidraw0", 0x1050, 0x0407, "Yubico", "YubiKey"});
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    QCOMPARE(korvex::print_listing(entries, probe, out, err), 0);
    QCOMPARE(written(out),
             key_listed ? u"/dev/hidraw0: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n"_s : QString());
    const QString hint = written(err);
    if (named.isEmpty()) {
        QCOMPARE(hint, QString());
        return;
    }
    QVERIFY2(hint.endsWith(u'\n') && hint.count(u'\n') == 1, qPrintable(hint));
    QVERIFY2(hint.startsWith(u"fido2-korvex: no key listed, but "_s + named.replace(u"@"_s, dev.path())),
             qPrintable(hint));
    QVERIFY2(hint.contains(u"permission denied"_s) && hint.contains(u"libu2f-udev"_s), qPrintable(hint));
    for (const QString &name : tried) // nothing but hidraw nodes is ever opened
        QVERIFY2(QRegularExpression(u"^hidraw[0-9]+$"_s).match(name).hasMatch(), qPrintable(name));
}

void TstKorvexListing::missing_directory_gives_no_hint()
{
    korvex::hidraw_probe probe;
    probe.dir = "/nonexistent/dev";
    probe.open_error = [](const std::string &) { return EACCES; };
    QVERIFY(korvex::unopenable_hidraw_nodes(probe).empty());
    QCOMPARE(korvex::hidraw_access_hint({}), std::string());
}

namespace {

// "path vendor:product" words, e.g. "/dev/hidraw3 1050:0407".
std::vector<korvex::device_entry> entries(const QStringList &words)
{
    std::vector<korvex::device_entry> out;
    for (const QString &word : words) {
        const QStringList parts = word.split(u' ');
        const QStringList ids = parts.value(1).split(u':');
        out.push_back(
            {parts[0].toStdString(), ids.value(0).toUShort(nullptr, 16), ids.value(1).toUShort(nullptr, 16), {}, {}});
    }
    return out;
}

} // namespace

void TstKorvexListing::replugged_key_is_found_again_data()
{
    QTest::addColumn<QStringList>("while_gone");
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QString>("found"); // empty: not back yet
    // The key being reset is "/dev/hidraw3 1050:0407".
    QTest::newRow("same node again") << QStringList{} << QStringList{"/dev/hidraw3 1050:0407"} << "/dev/hidraw3";
    QTest::newRow("renamed by the system")
        << QStringList{"/dev/hidraw1 20a0:42b1"} << QStringList{"/dev/hidraw1 20a0:42b1", "/dev/hidraw5 1050:0407"}
        << "/dev/hidraw5";
    QTest::newRow("a twin attached all along is not it")
        << QStringList{"/dev/hidraw1 1050:0407"} << QStringList{"/dev/hidraw1 1050:0407"} << "";
    QTest::newRow("another model arriving is not it") << QStringList{} << QStringList{"/dev/hidraw4 20a0:42b1"} << "";
    QTest::newRow("two twins arriving: cannot tell")
        << QStringList{} << QStringList{"/dev/hidraw4 1050:0407", "/dev/hidraw5 1050:0407"} << "";
    QTest::newRow("nothing yet") << QStringList{"/dev/hidraw1 1050:0407"} << QStringList{} << "";
}

void TstKorvexListing::replugged_key_is_found_again()
{
    QFETCH(QStringList, while_gone);
    QFETCH(QStringList, now);
    const korvex::device_entry key = entries({"/dev/hidraw3 1050:0407"}).front();
    const std::optional<std::string> found = korvex::replugged_path(key, entries(while_gone), entries(now));
    QTEST(QString::fromStdString(found.value_or("")), "found");
}

QTEST_MAIN(TstKorvexListing)
#include "tst_korvex_listing.moc"
