// The installer script, run for real by bash against fake sudo and a scratch file system.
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

using fixture::mode_bits;
using fixture::Ran;
using fixture::read_text;
using fixture::run;
using fixture::write_file;

namespace {

const QString fakes_dir = QStringLiteral(KEYMOSS_FIXTURES_DIR "/installer");

// What is at a path: "nothing", "file", "directory" or "link " + its target.
QString what_is_at(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("link ") + info.symLinkTarget();
    return info.isDir()    ? QStringLiteral("directory")
           : info.exists() ? QStringLiteral("file")
                           : QStringLiteral("nothing");
}

QString lines(const QStringList& list)
{
    return list.join(u'\n') + u'\n';
}

const QString cross = QStringLiteral(u"\u274C ");
const QString check = QStringLiteral(u"\u2705 ");
const QString folder = QStringLiteral(u"\U0001F4C2 ");
const QString warn = QStringLiteral(u"\u26A0\uFE0F  ");

const QStringList header{"=== Keymoss CLI Installer ===", ""};
const QStringList found{check + "Found Keymoss app", "setting permissions"};
const QStringList question{"Do you want to replace it? (y/N)"};
const QStringList cancelled{"Installation cancelled."};
const QStringList creating{"Creating symlink: @TARGET@ -> @CLI@"};
const QStringList success{check + "CLI installed successfully!",
                          "",
                          "You can now use: keymoss -help",
                          "Examples:",
                          "  keymoss -list",
                          "  keymoss -info -device 1",
                          "  keymoss -storage -device 1",
                          ""};
const QString closing = QStringLiteral("\nPress Enter to close this window...");
const QStringList link_elsewhere{warn + "Existing keymoss command found pointing to: @ELSEWHERE@"};
const QStringList file_in_way{warn + "Existing keymoss file found (not a symlink)"};
const QString link_to_cli = QStringLiteral("link @CLI@");
const QString made_link = QStringLiteral("ln -sfn @CLI@ @TARGET@\n");
const QString removed = QStringLiteral("rm @TARGET@\n");

enum class Before { NoApp, Fresh, LinkRight, LinkElsewhere, RegularFile, NoBinDir, DirectoryInWay };

} // namespace
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(installer::Package)

class InstallerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture::use_fake_osascript(); }

    void shipped_script_uses_the_fixed_paths_data()
    {
        QTest::addColumn<installer::Package>("package");
        QTest::addColumn<QString>("app_line");
        QTest::addColumn<QString>("cli_line");
        QTest::newRow("macOS bundle") << installer::mac_package() << "\nAPP_PATH='/Applications/keymoss.app'\n"
                                      << "\nCLI_SCRIPT=\"$APP_PATH/Contents/Frameworks/keymoss-mac.sh\"\n";
        QTest::newRow("Linux package") << installer::linux_package() << "\nAPP_PATH='/usr/lib/keymoss'\n"
                                       << "\nCLI_SCRIPT=\"$APP_PATH/keymoss-mac.sh\"\n";
    }
    void shipped_script_uses_the_fixed_paths()
    {
        QFETCH(installer::Package, package);
        QFETCH(QString, app_line);
        QFETCH(QString, cli_line);
        const QString script = installer::installer_script(package);
        QVERIFY(script.startsWith(QStringLiteral("#!/bin/bash\n")));
        QVERIFY(script.contains(QStringLiteral("\nset -e\n")));
        QVERIFY(script.contains(app_line));
        QVERIFY(script.contains(cli_line));
        QVERIFY(script.contains(QStringLiteral("\nBIN_DIR='/usr/local/bin'\n")));
        QVERIFY(script.contains(QStringLiteral("\nSYMLINK_TARGET='/usr/local/bin/keymoss'\n")));
    }

    // The macOS script stays word for word what it has always been.
    void mac_script_is_unchanged()
    {
        QCOMPARE(installer::installer_script(installer::mac_package()), read_text(fakes_dir + "/mac-installer.sh"));
    }

    // The Linux script speaks of the package and knows no group admin.
    void linux_script_speaks_of_the_package()
    {
        const QString script = installer::installer_script(installer::linux_package());
        QVERIFY(!script.contains(QStringLiteral("Applications folder")));
        QVERIFY(!script.contains(QStringLiteral(":admin")));
        QVERIFY(script.contains(QStringLiteral("\n    echo \"Please install the keymoss package first: sudo apt-get "
                                               "install ./keymoss_" KEYMOSS_VERSION "_amd64.deb\"\n")));
        QVERIFY(script.contains(QStringLiteral("\nPACKAGE_COMMAND='/usr/bin/keymoss'\n")));
    }

    // With the package's own /usr/bin/keymoss in place the Linux script links nothing and asks for no
    // sudo; another program at that path does not count.
    void linux_script_with_the_packages_command_data()
    {
        QTest::addColumn<QString>("command"); // what is at the package's command path: link or file
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("linked"); // the usual link step ran
        QTest::newRow("the package's link, Enter") << "link" << QByteArray("\n") << 0 << false;
        QTest::newRow("the package's link, end of input") << "link" << QByteArray() << 1 << false;
        QTest::newRow("another program") << "file" << QByteArray("\n") << 0 << true;
    }
    void linux_script_with_the_packages_command()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(bool, linked);
        QTemporaryDir root;
        const QString cli = root.filePath(QStringLiteral("usr/lib/keymoss/keymoss-mac.sh"));
        const QString packaged = root.filePath(QStringLiteral("usr/bin/keymoss"));
        const QString bin = root.filePath(QStringLiteral("usr/local/bin"));
        const QString target = bin + QStringLiteral("/keymoss");
        QVERIFY(write_file(cli, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(bin));
        if (command == QLatin1String("link"))
            QVERIFY(QDir().mkpath(QFileInfo(packaged).path())
                    && QFile::link(QStringLiteral("../lib/keymoss/keymoss-mac.sh"), packaged));
        else
            QVERIFY(write_file(packaged, "#!/bin/sh\n"));
        installer::Package package = installer::linux_package();
        package.app_path = root.filePath(QStringLiteral("usr/lib/keymoss"));
        package.packaged_command = packaged;
        const QString script = root.filePath(QStringLiteral("installer.sh"));
        QVERIFY(write_file(script, installer::installer_script(package, bin, target).toUtf8()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), fakes_dir + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_SUDO_LOG"), root.filePath(QStringLiteral("sudo.log")));
        const Ran ran = run(QStringLiteral("bash"), {script}, input, env);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@CLI@"), cli)
                .replace(QStringLiteral("@TARGET@"), target)
                .replace(QStringLiteral("@COMMAND@"), packaged);
        };
        const QString printed = linked ? lines(header + QStringList{check + "Found Keymoss app"} + creating + success)
                                             + closing
                                       : lines(header
                                               + QStringList{check + "Found Keymoss app",
                                                             check
                                                                 + "The keymoss package has installed the "
                                                                   "keymoss command: @COMMAND@",
                                                             "", "Test it: keymoss -help", ""})
                                             + QStringLiteral("Press Enter to close this window...");
        QCOMPARE(ran.out, fill(printed));
        QCOMPARE(ran.err, QString());
        QCOMPARE(ran.status, status);
        QCOMPARE(read_text(root.filePath(QStringLiteral("sudo.log"))), linked ? fill(made_link) : QString());
        QCOMPARE(what_is_at(target), linked ? QStringLiteral("link ") + cli : QStringLiteral("nothing"));
    }

    // The button installs from the package of the system the program is built for.
    void shipped_script_is_this_systems()
    {
#ifdef Q_OS_MACOS
        QCOMPARE(installer::installer_script(), installer::installer_script(installer::mac_package()));
#else
        QCOMPARE(installer::installer_script(), installer::installer_script(installer::linux_package()));
#endif
    }

    void installer_script_data()
    {
        QTest::addColumn<installer::Package>("package"); // the application relative to the test's root
        QTest::addColumn<Before>("before");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("sudo");
        const installer::Package mac{QStringLiteral("Applications/key moss.app"), installer::mac_package().cli_in_app};
        const installer::Package debian{QStringLiteral("usr/lib/key moss"), installer::linux_package().cli_in_app,
                                        installer::System::debian};
        const QString fresh = lines(header + found + creating + success) + closing;
        const QString asked = lines(header + found + link_elsewhere + question);
        QTest::newRow("no app") << mac << Before::NoApp << QByteArray("\n") << 1
                                << lines(header
                                         + QStringList{cross + "Keymoss app not found at: @APP@",
                                                       "Please install the app first by dragging it to "
                                                       "Applications folder."})
                                << "nothing"
                                << "";
        QTest::newRow("fresh install, Enter at the end")
            << mac << Before::Fresh << QByteArray("\n") << 0 << fresh << link_to_cli << made_link;
        QTest::newRow("end of input at the closing prompt")
            << mac << Before::Fresh << QByteArray() << 1 << fresh << link_to_cli << made_link;
        QTest::newRow("link already right") << mac << Before::LinkRight << QByteArray("y\n\n") << 0
                                            << lines(header + found
                                                     + QStringList{check
                                                                       + "CLI already installed - keymoss command "
                                                                         "is available",
                                                                   "", "Test it: keymoss -help"})
                                            << link_to_cli << "";
        const QString replaced = asked + lines(creating + success) + closing;
        QTest::newRow("link elsewhere, y") << mac << Before::LinkElsewhere << QByteArray("y\n\n") << 0 << replaced
                                           << link_to_cli << removed + made_link;
        QTest::newRow("link elsewhere, blanks and tab around Y")
            << mac << Before::LinkElsewhere << QByteArray(" Y\t \n\n") << 0 << replaced << link_to_cli
            << removed + made_link;
        const QList<QPair<const char*, QByteArray>> refusals{
            {"yes", "yes\n"}, {"n", "n\n"}, {"Enter alone", "\n"}, {"y twice", "y y\n"}, {"quoted y", "'y'\n"}};
        for (const auto& [name, answer] : refusals)
            QTest::addRow("link elsewhere, %s", name)
                << mac << Before::LinkElsewhere << answer << 1 << asked + lines(cancelled) << "link @ELSEWHERE@"
                << "";
        QTest::newRow("end of input at the question")
            << mac << Before::LinkElsewhere << QByteArray() << 1 << asked << "link @ELSEWHERE@"
            << "";
        QTest::newRow("regular file, y") << mac << Before::RegularFile << QByteArray("y\n\n") << 0
                                         << lines(header + found + file_in_way + question + creating + success)
                                                + closing
                                         << link_to_cli << removed + made_link;
        QTest::newRow("regular file, n") << mac << Before::RegularFile << QByteArray("n\n") << 1
                                         << lines(header + found + file_in_way + question + cancelled) << "file"
                                         << "";
        QTest::newRow("directory in the way")
            << mac << Before::DirectoryInWay << QByteArray("\n") << 1
            << lines(header + found + creating
                     + QStringList{cross + "Failed to create symlink. You may need administrator privileges."})
            << "directory" << made_link;
        const QStringList not_found{
            cross + "Keymoss app not found at: @APP@",
            "Please install the keymoss package first: sudo apt-get install ./keymoss_" KEYMOSS_VERSION "_amd64.deb"};
        QTest::newRow("Linux package, no app")
            << debian << Before::NoApp << QByteArray("\n") << 1 << lines(header + not_found) << "nothing"
            << "";
        QTest::newRow("Linux package, fresh install")
            << debian << Before::Fresh << QByteArray("\n") << 0 << fresh << link_to_cli << made_link;
        QTest::newRow("Linux package, link already right")
            << debian << Before::LinkRight << QByteArray("\n") << 0
            << lines(header + found
                     + QStringList{check + "CLI already installed - keymoss command is available", "",
                                   "Test it: keymoss -help"})
            << link_to_cli << "";
        // Only macOS has the group admin to hand the new directory to.
        for (const auto& [package, handed] : {std::pair{mac, "chown @USER@:admin @BIN@\n"}, std::pair{debian, ""}})
            QTest::addRow("%s, bin directory missing", package.system == installer::System::macos ? "macOS" : "Linux")
                << package << Before::NoBinDir << QByteArray("\n") << 0
                << lines(header + found
                         + QStringList{folder + "@BIN@ does not exist. Creating...", check + "@BIN@ created"} + creating
                         + success)
                       + closing
                << link_to_cli << "mkdir -p @BIN@\n" + QString::fromLatin1(handed) + made_link;
        QTest::newRow("front end name for double quotes")
            << installer::Package{QStringLiteral("odd"), QStringLiteral("a \"$(touch x)\" `b` \\c.sh")} << Before::Fresh
            << QByteArray("\n") << 0 << fresh << link_to_cli << made_link;
    }

    void installer_script()
    {
        QFETCH(installer::Package, package);
        QFETCH(Before, before);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QFETCH(QString, after);
        QFETCH(QString, sudo);
        QTemporaryDir root;
        const QString app = root.filePath(package.app_path);
        const QString cli = app + u'/' + package.cli_in_app;
        const QString bin = root.filePath(QStringLiteral("usr/local/bin"));
        const QString target = bin + QStringLiteral("/keymoss");
        const QString elsewhere = root.filePath(QStringLiteral("old/keymoss"));
        if (before != Before::NoApp)
            QVERIFY(write_file(cli, "#!/bin/sh\n"));
        if (before != Before::NoBinDir)
            QVERIFY(QDir().mkpath(bin));
        if (before == Before::LinkRight || before == Before::LinkElsewhere)
            QVERIFY(QFile::link(before == Before::LinkRight ? cli : elsewhere, target));
        if (before == Before::RegularFile)
            QVERIFY(write_file(target, "old"));
        if (before == Before::DirectoryInWay)
            QVERIFY(QDir().mkpath(target));
        const QString script = root.filePath(QStringLiteral("installer.sh"));
        QVERIFY(write_file(
            script, installer::installer_script({app, package.cli_in_app, package.system}, bin, target).toUtf8()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), fakes_dir + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_SUDO_LOG"), root.filePath(QStringLiteral("sudo.log")));
        const Ran ran = run(QStringLiteral("bash"), {script}, input, env);

        auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@APP@"), app)
                .replace(QStringLiteral("@CLI@"), cli)
                .replace(QStringLiteral("@BIN@"), bin)
                .replace(QStringLiteral("@TARGET@"), target)
                .replace(QStringLiteral("@ELSEWHERE@"), elsewhere)
                .replace(QStringLiteral("@USER@"), QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
        };
        QCOMPARE(ran.out, fill(printed));
        QCOMPARE(ran.err, QString());
        QCOMPARE(ran.status, status);
        QCOMPARE(what_is_at(target), fill(after));
        QCOMPARE(read_text(root.filePath(QStringLiteral("sudo.log"))), fill(sudo));
        if (before != Before::NoApp)
            QCOMPARE(mode_bits(cli), 0755);
    }

    // The package installs the front end as root's and executable: the Linux script leaves such a
    // file alone, and sets the mode of one that is not executable, through sudo when it is not the
    // user's own.
    void linux_script_sets_the_mode_only_when_needed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("foreign"); // owned by another user
        QTest::addColumn<bool>("setting");
        QTest::addColumn<QString>("sudo");
        const QString link = QStringLiteral("ln -sfn @CLI@ @TARGET@\n");
        QTest::newRow("executable, own") << 0755 << false << false << link;
        QTest::newRow("executable, another user's (the package)") << 0755 << true << false << link;
        QTest::newRow("not executable, own") << 0644 << false << true << link;
        QTest::newRow("not executable, another user's") << 0644 << true << true << "chmod 755 @CLI@\n" + link;
    }
    void linux_script_sets_the_mode_only_when_needed()
    {
        QFETCH(int, mode);
        QFETCH(bool, foreign);
        QFETCH(bool, setting);
        QFETCH(QString, sudo);
        if (foreign && geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir root;
        const QString app = root.filePath(QStringLiteral("usr/lib/keymoss"));
        const QString cli = app + QStringLiteral("/keymoss-mac.sh");
        const QString bin = root.filePath(QStringLiteral("usr/local/bin"));
        const QString target = bin + QStringLiteral("/keymoss");
        QVERIFY(write_file(cli, "#!/bin/sh\n") && QDir().mkpath(bin));
        QCOMPARE(::chmod(QFile::encodeName(cli).constData(), mode_t(mode)), 0);
        if (foreign)
            QCOMPARE(::chown(QFile::encodeName(cli).constData(), 65534, 65534), 0);
        const QString script = root.filePath(QStringLiteral("installer.sh"));
        QVERIFY(write_file(script, installer::installer_script(
                                       {app, QStringLiteral("keymoss-mac.sh"), installer::System::debian}, bin, target)
                                       .toUtf8()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), fakes_dir + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_SUDO_LOG"), root.filePath(QStringLiteral("sudo.log")));
        const Ran ran = run(QStringLiteral("bash"), {script}, "\n", env);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@CLI@"), cli).replace(QStringLiteral("@TARGET@"), target);
        };
        QStringList printed = header + QStringList{check + "Found Keymoss app"};
        if (setting)
            printed << QStringLiteral("setting permissions");
        QCOMPARE(ran.out, fill(lines(printed + creating + success) + closing));
        QCOMPARE(ran.err, QString());
        QCOMPARE(ran.status, 0);
        QCOMPARE(read_text(root.filePath(QStringLiteral("sudo.log"))), fill(sudo));
        QCOMPARE(mode_bits(cli), setting ? 0755 : mode);
        QCOMPARE(what_is_at(target), QStringLiteral("link ") + cli);
    }
};

QTEST_MAIN(InstallerTest)
#include "tst_installer.moc"
