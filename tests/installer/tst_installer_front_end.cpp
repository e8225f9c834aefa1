// The keymoss command: the command-line front end run for real.
#include "fake_terminal.h"
#include "core_support.h"

#include "installer/installer_script.h"
#include "terminal/script.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using fixture::Ran;
using fixture::run;

namespace {

const QString front_end_script = QStringLiteral(KEYMOSS_CLI_SCRIPT);

} // namespace

class InstallerFrontEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture::use_fake_osascript(); }

    void front_end_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("complaint");
        QTest::addColumn<QList<QStringList>>("calls");
        const QStringList list{"-L"};
        const QString one = QStringLiteral("ioreg://1001");
        const QString two = QStringLiteral("ioreg://1002");
        for (const char* help : {"-help", "-h", "--help"})
            QTest::addRow("help, %s", help) << QStringList{help} << QByteArray() << 0 << "Usage: keymoss -help\n"
                                            << "" << QList<QStringList>{};
        QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0 << "keymoss " KEYMOSS_VERSION "\n"
                                 << "" << QList<QStringList>{};
        QTest::newRow("version and an action") << QStringList{"--version", "-list"} << QByteArray() << 2 << ""
                                               << "choose one of --version and -list" << QList<QStringList>{};
        QTest::newRow("list") << QStringList{"-list"} << QByteArray() << 0
                              << "Device [1] : Key One\nDevice [2] : ioreg://1002\n"
                              << "" << QList<QStringList>{list};
        QTest::newRow("info with PIN") << QStringList{"-info", "-device", "1"} << QByteArray("12 34\n") << 0
                                       << "AAGUID: 01\n"
                                       << "PIN (Enter for none): "
                                       << QList<QStringList>{list, {"-I", "--pin-stdin", one}};
        QTest::newRow("storage without PIN, device first")
            << QStringList{"-device", "2", "-storage"} << QByteArray("\n") << 0 << "remaining rk(s): 7\n"
            << "" << QList<QStringList>{list, {"-I", "-c", two}};
        QTest::newRow("passkeys") << QStringList{"-passkeys", "-device", "01"} << QByteArray("1234\n") << 0
                                  << "Relying party: example.com\n  00: Y3JlZA== alice\nRelying party: a= b\n"
                                  << ""
                                  << QList<QStringList>{list,
                                                        {"-L", "-r", "--pin-stdin", one},
                                                        {"-L", "-k", "example.com", "--pin-stdin", one},
                                                        {"-L", "-k", "a= b", "--pin-stdin", one}};
        QTest::newRow("fingerprints") << QStringList{"-fingerprints", "-device", "2"} << QByteArray("\n") << 0
                                      << "0a01: 1: thumb\n"
                                      << "" << QList<QStringList>{list, {"-L", "-e", two}};
        QTest::newRow("fingerprints failing")
            << QStringList{"-fingerprints", "-device", "1"} << QByteArray("\n") << 2 << ""
            << "no fingerprints listed" << QList<QStringList>{list, {"-L", "-e", one}};
        QTest::newRow("change PIN asks nothing itself")
            << QStringList{"-changePIN", "-device", "2"} << QByteArray() << 0 << ""
            << "" << QList<QStringList>{list, {"-C", two}};
        QTest::newRow("reset asks nothing itself") << QStringList{"-reset", "-device", "1"} << QByteArray() << 0 << ""
                                                   << "" << QList<QStringList>{list, {"-R", one}};
        QTest::newRow("always UV off with PIN")
            << QStringList{"-alwaysUV", "off", "-device", "2"} << QByteArray("1234\n") << 0 << ""
            << "PIN (Enter for none): " << QList<QStringList>{list, {"-S", "-u", "off", "--pin-stdin", two}};
        QTest::newRow("minimum PIN length, device first")
            << QStringList{"-device", "1", "-minPINLength", "6"} << QByteArray("1234\n") << 0 << ""
            << "" << QList<QStringList>{list, {"-S", "-l", "6", "--pin-stdin", one}};
        QTest::newRow("minimum PIN length for sites, no PIN")
            << QStringList{"-minPINLength", "8", "-rp", "a.com,b.org", "-device", "1"} << QByteArray("\n") << 0 << ""
            << "" << QList<QStringList>{list, {"-S", "-l", "8", "-r", "a.com,b.org", one}};
        QTest::newRow("force PIN change")
            << QStringList{"-forcePINChange", "-device", "2"} << QByteArray("1234\n") << 0 << ""
            << "" << QList<QStringList>{list, {"-S", "-f", "--pin-stdin", two}};
        QTest::newRow("PIN input ended") << QStringList{"-info", "-device", "1"} << QByteArray() << 1 << ""
                                         << "no PIN read" << QList<QStringList>{list};
        const QList<QStringList> none;
        QTest::newRow("no option") << QStringList{} << QByteArray() << 2 << ""
                                   << "Usage: keymoss -help" << none;
        QTest::newRow("unknown option") << QStringList{"-delete"} << QByteArray() << 2 << ""
                                        << "keymoss: unknown option: -delete\nTry 'keymoss -help'." << none;
        QTest::newRow("two actions") << QStringList{"-list", "-info"} << QByteArray() << 2 << ""
                                     << "choose one" << none;
        QTest::newRow("device missing") << QStringList{"-info"} << QByteArray() << 2 << ""
                                        << "-info needs -device N" << none;
        QTest::newRow("device without number") << QStringList{"-info", "-device"} << QByteArray() << 2 << ""
                                               << "-device needs a number" << none;
        QTest::newRow("device not a number") << QStringList{"-info", "-device", "1;x"} << QByteArray() << 2 << ""
                                             << "-device needs a number, not: 1;x" << none;
        QTest::newRow("list with a device") << QStringList{"-list", "-device", "1"} << QByteArray() << 2 << ""
                                            << "-list takes no -device" << none;
        QTest::newRow("always UV neither on nor off")
            << QStringList{"-alwaysUV", "yes", "-device", "1"} << QByteArray() << 2 << ""
            << "-alwaysUV needs on or off, not: yes" << none;
        QTest::newRow("always UV without a value") << QStringList{"-alwaysUV"} << QByteArray() << 2 << ""
                                                   << "-alwaysUV needs on or off" << none;
        QTest::newRow("minimum PIN length not a number")
            << QStringList{"-minPINLength", "-device", "1"} << QByteArray() << 2 << ""
            << "-minPINLength needs a number, not: -device" << none;
        QTest::newRow("sites without a minimum PIN length")
            << QStringList{"-info", "-rp", "a.com", "-device", "1"} << QByteArray() << 2 << ""
            << "-rp goes only with -minPINLength" << none;
        QTest::newRow("compare with one device") << QStringList{"-compare", "-device", "1"} << QByteArray() << 2 << ""
                                                 << "-compare needs -device N -device M" << none;
        QTest::newRow("compare a key with itself")
            << QStringList{"-compare", "-device", "1", "-device", "01"} << QByteArray() << 2 << ""
            << "-compare needs two different keys" << QList<QStringList>{list};
        QTest::newRow("compare with a device not attached")
            << QStringList{"-compare", "-device", "1", "-device", "3"} << QByteArray() << 1 << ""
            << "keymoss: no device 3 attached" << QList<QStringList>{list};
        QTest::newRow("two devices for one key")
            << QStringList{"-info", "-device", "1", "-device", "2"} << QByteArray() << 2 << ""
            << "-device given twice" << none;
        QTest::newRow("inventory with a device") << QStringList{"-inventory", "-device", "1"} << QByteArray() << 2 << ""
                                                 << "-inventory takes no -device" << none;
        QTest::newRow("CSV without the inventory")
            << QStringList{"-passkeys", "-csv", "-device", "1"} << QByteArray() << 2 << ""
            << "-csv goes only with -inventory" << none;
        for (const char* number : {"3", "0", "99999999999999999999"})
            QTest::addRow("device %s not attached", number)
                << QStringList{"-info", "-device", number} << QByteArray("1234\n") << 1 << ""
                << QStringLiteral("keymoss: no device %1 attached").arg(QLatin1String(number))
                << QList<QStringList>{list};
    }
    void front_end()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QFETCH(QString, complaint);
        QFETCH(QList<QStringList>, calls);
        fixture::FakeTool fake;
        fake.answer("-L", "ioreg://1001: (Key One)\nno colon here\n\nioreg://1002: no description\n");
        fake.answer("-I", "AAGUID: 01\n");
        fake.answer("-I_-c", "remaining rk(s): 7\n");
        fake.answer("-L_-r", "00: RP = example.com\nnothing\n01: RP = a= b\n");
        fake.answer("-L_-k_example.com", "00: Y3JlZA== alice\n");
        fake.answer("-L_-e", "0a01: 1: thumb\n", {}, 0, QStringLiteral("ioreg://1002"));
        fake.answer("-L_-e", {}, "FIDO_ERR_NOT_ALLOWED\n", 2, QStringLiteral("ioreg://1001"));
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("keymoss-mac.sh"));
        QVERIFY(QFile::copy(front_end_script, script));
        QVERIFY(QFile::copy(fixture::fake_tool_path(), dir.filePath(QStringLiteral("fido2-korvex"))));
        const Ran ran = run(QStringLiteral("sh"), QStringList{script} + args, input);
        // Checked first, so that the comparisons below can never print the PIN.
        const QString pin = QString::fromUtf8(input.trimmed());
        QVERIFY(pin.isEmpty() || (!ran.out.contains(pin) && !ran.err.contains(pin)));
        // Of the usage text, only its first line is pinned down.
        QCOMPARE(printed.startsWith(QStringLiteral("Usage")) ? ran.out.left(printed.size()) : ran.out, printed);
        QVERIFY2(ran.err.contains(complaint), qPrintable(ran.err));
        QCOMPARE(ran.status, status);
        QCOMPARE(fixture::masked(fake.calls(), pin), calls);
        // Each run given --pin-stdin read the PIN there, whole.
        const qsizetype piped = std::count_if(calls.begin(), calls.end(), [](const QStringList& call) {
            return call.contains(QStringLiteral("--pin-stdin"));
        });
        QVERIFY(fake.inputs() == QStringList(piped, pin));
    }

    // Reached through the installed link, it finds the tool in its application package.
    void front_end_finds_the_tool_in_its_package_data()
    {
        QTest::addColumn<QString>("tool_folder");
        QTest::addColumn<int>("status");
        QTest::newRow("MacOS") << "Contents/MacOS" << 0;
        QTest::newRow("Frameworks, beside it") << "Contents/Frameworks" << 0;
        QTest::newRow("Resources") << "Contents/Resources" << 0;
        QTest::newRow("nowhere") << "" << 1;
    }
    void front_end_finds_the_tool_in_its_package()
    {
        QFETCH(QString, tool_folder);
        QFETCH(int, status);
        fixture::FakeTool fake;
        fake.answer("-L", "ioreg://1001: (Key One)\n");
        QTemporaryDir dir;
        const QString app = dir.filePath(QStringLiteral("key moss.app/"));
        QVERIFY(QDir().mkpath(app + QStringLiteral("Contents/Frameworks")));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
        const QString script = app + QStringLiteral("Contents/Frameworks/keymoss-mac.sh");
        QVERIFY(QFile::copy(front_end_script, script));
        if (!tool_folder.isEmpty()) {
            QVERIFY(QDir().mkpath(app + tool_folder));
            QVERIFY(QFile::copy(fixture::fake_tool_path(), app + tool_folder + QStringLiteral("/fido2-korvex")));
        }
        // A relative link to a link, as a second installation might leave.
        QVERIFY(QFile::link(script, dir.filePath(QStringLiteral("keymoss-link"))));
        QVERIFY(QFile::link(QStringLiteral("../keymoss-link"), dir.filePath(QStringLiteral("bin/keymoss"))));
        const Ran ran = run(dir.filePath(QStringLiteral("bin/keymoss")), {"-list"}, {});
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.out, status == 0 ? QStringLiteral("Device [1] : Key One\n") : QString());
        if (status != 0)
            QVERIFY2(ran.err.contains(QStringLiteral("fido2-korvex not found")), qPrintable(ran.err));
    }
};

QTEST_MAIN(InstallerFrontEndTest)
#include "tst_installer_front_end.moc"
