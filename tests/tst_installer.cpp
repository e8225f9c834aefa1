// The installer script run for real by bash, the "keymoss CLI" button, and the keymoss command.
#include "fake_terminal.h"
#include "support.h"

#include "installer/installer_script.h"
#include "terminal/script.h"
#include "ui/state.h"
#include "windows/keymoss_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directory of installer fixtures, fixed at build time. It is put first on PATH so the scripts'
// helper commands resolve to fakes here, and it holds mac-installer.sh, the text the generated
// macOS script must equal.
const QString fakes_dir = QStringLiteral(KEYMOSS_FIXTURES_DIR "/installer");
// Path of the shipped front-end shell script, set at build time. The front-end tests copy it into
// a temporary directory so that a fake tool can sit beside it or inside a mock bundle.
const QString front_end_script = QStringLiteral(KEYMOSS_CLI_SCRIPT);

// Outcome of one child process. status keeps -1 unless the process exits normally, so a crash can
// never match an expected exit code such as 0 or 1.
struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// Starts program with env, writes all of input to its stdin, then closes stdin so that a read in
// the script meets end of input instead of blocking. An empty input therefore gives end of input
// at the first read, which the "end of input" rows depend on. Both output streams are decoded as
// UTF-8.
Ran run(const QString& program, const QStringList& args, const QByteArray& input,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    // Waits with no time limit. This only ends because stdin was closed above: a script left
    // waiting at a prompt gets end of input rather than hanging the test.
    process.waitForFinished(-1);
    // A crashed or killed process reports -1, whatever exit code Qt holds for it.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Gives an empty string when the file cannot be opened. A sudo log that was never created
// therefore compares equal to the "" expected when no privileged command ran.
QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates the parent directories, writes every byte and sets the mode, stopping at the first step
// that fails. The default mode is owner read and write only, so a front end written here is not
// executable, and the installer must set it to 0755.
bool write_file(const QString& path, const QByteArray& bytes, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
           && file.setPermissions(mode);
}

// Permission bits of path, including the setuid, setgid and sticky bits kept by the 07777 mask, or
// -1 when stat fails. stat follows links. For example, a file made with mode 0644 returns 0644,
// which is 420 in decimal.
int mode_bits(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// What is at a path: "nothing", "file", "directory" or "link " + its target.
QString what_is_at(const QString& path)
{
    // The link test comes first because isDir and exists follow links. The dangling link the
    // LinkElsewhere rows make to old/keymoss would otherwise report "nothing" instead of "link "
    // and its target.
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("link ") + info.symLinkTarget();
    return info.isDir() ? QStringLiteral("directory") : info.exists() ? QStringLiteral("file") : QStringLiteral("nothing");
}

// Joins the lines and ends them with a newline: {"a", ""} gives "a\n\n". Blocks built this way can
// be concatenated in the order the script echoes them.
QString lines(const QStringList& list) { return list.join(u'\n') + u'\n'; }

// Markers that the script prints at the start of some lines. warn ends in two spaces, so the
// expected text matches the script's spacing exactly.
const QString cross = QStringLiteral(u"\u274C ");
const QString check = QStringLiteral(u"\u2705 ");
const QString folder = QStringLiteral(u"\U0001F4C2 ");
const QString warn = QStringLiteral(u"\u26A0\uFE0F  ");

// Expected output blocks, one string per printed line. The rows below concatenate them in the
// script's order. Each @NAME@ is a placeholder that fill in installer_script replaces with a path
// inside that test's temporary root.
const QStringList header{"=== Keymoss CLI Installer ===", ""};
const QStringList found{check + "Found Keymoss app", "setting permissions"};
const QStringList question{"Do you want to replace it? (y/N)"};
const QStringList cancelled{"Installation cancelled."};
const QStringList creating{"Creating symlink: @TARGET@ -> @CLI@"};
const QStringList success{check + "CLI installed successfully!", "", "You can now use: keymoss -help", "Examples:",
                          "  keymoss -list", "  keymoss -info -device 1", "  keymoss -storage -device 1", ""};
// Final prompt of a successful run. It has no trailing newline because the script then waits for
// Enter on the same line.
const QString closing = QStringLiteral("\nPress Enter to close this window...");
const QStringList link_elsewhere{warn + "Existing keymoss command found pointing to: @ELSEWHERE@"};
const QStringList file_in_way{warn + "Existing keymoss file found (not a symlink)"};
// link_to_cli is what what_is_at should report at the target after an install. made_link and
// removed are the lines the fake sudo is expected to log, one per command.
const QString link_to_cli = QStringLiteral("link @CLI@");
const QString made_link = QStringLiteral("ln -sfn @CLI@ @TARGET@\n");
const QString removed = QStringLiteral("rm @TARGET@\n");

// State of the temporary root before the script runs. installer_script builds each state, and
// NoApp, NoBinDir and DirectoryInWay leave out or replace one part of a fresh setup.
enum class Before { NoApp, Fresh, LinkRight, LinkElsewhere, RegularFile, NoBinDir, DirectoryInWay };

} // namespace
// Registers the enum and the package type with Qt's meta-type system so that they can be QTest
// data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(installer::Package)

class InstallerTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test function of this class.
    void initTestCase() { fixture::use_fake_osascript(); }

    // Rows for the two shipped packages, with the exact assignment lines each script must contain.
    // The leading and trailing newlines make each check match a whole line, not part of a longer
    // one.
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
    // Checks only the generated text and does not run it. The script must start with the bash
    // shebang, turn on set -e and assign the fixed application, front-end, bin and link paths.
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
        // Compares the generated macOS script with the fixture file byte for byte, so any change
        // to the macOS output fails this test.
        QCOMPARE(installer::installer_script(installer::mac_package()), read_text(fakes_dir + "/mac-installer.sh"));
    }

    // The Linux script speaks of the package and knows no group admin.
    void linux_script_speaks_of_the_package()
    {
        // KEYMOSS_VERSION is a string macro spliced between the adjacent literals below, so the
        // expected apt-get line names the built version's package file.
        const QString script = installer::installer_script(installer::linux_package());
        QVERIFY(!script.contains(QStringLiteral("Applications folder")));
        QVERIFY(!script.contains(QStringLiteral(":admin")));
        QVERIFY(script.contains(QStringLiteral("\n    echo \"Please install the keymoss package first: sudo apt-get "
                                               "install ./keymoss_" KEYMOSS_VERSION "_amd64.deb\"\n")));
    }

    // The button installs from the package of the system the program is built for.
    void shipped_script_is_this_systems()
    {
#ifdef Q_OS_MACOS
        // installer_script() with no arguments must return exactly the script for the package of
        // the platform being compiled for.
        QCOMPARE(installer::installer_script(), installer::installer_script(installer::mac_package()));
#else
        QCOMPARE(installer::installer_script(), installer::installer_script(installer::linux_package()));
#endif
    }

    // Each row gives a package relative to the temporary root, its starting state, the bytes fed
    // to stdin, the exit status, stdout with placeholders, what the target must be afterwards and
    // the expected sudo log.
    void installer_script_data()
    {
        QTest::addColumn<installer::Package>("package");  // the application relative to the test's root
        QTest::addColumn<Before>("before");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("sudo");
        // These application paths contain a space, so any unquoted expansion in the script would
        // split the path and make the row fail. cli_in_app is taken from the shipped packages.
        const installer::Package mac{QStringLiteral("Applications/key moss.app"), installer::mac_package().cli_in_app};
        const installer::Package debian{QStringLiteral("usr/lib/key moss"), installer::linux_package().cli_in_app,
                                        installer::System::debian};
        // fresh is the full output of an install that asks nothing. asked is the output up to and
        // including the replace question, shared by every row that meets an existing link
        // elsewhere.
        const QString fresh = lines(header + found + creating + success) + closing;
        const QString asked = lines(header + found + link_elsewhere + question);
        // Without the application the script stops at once with status 1. It creates nothing at
        // the target and runs nothing through sudo.
        QTest::newRow("no app") << mac << Before::NoApp << QByteArray("\n") << 1
                                << lines(header + QStringList{cross + "Keymoss app not found at: @APP@",
                                                              "Please install the app first by dragging it to "
                                                              "Applications folder."})
                                << "nothing" << "";
        QTest::newRow("fresh install, Enter at the end") << mac << Before::Fresh << QByteArray("\n") << 0 << fresh
                                                         << link_to_cli << made_link;
        // The link is made before the closing prompt, so it stays in place. Yet the read at that
        // prompt meets end of input, and the run exits with status 1.
        QTest::newRow("end of input at the closing prompt") << mac << Before::Fresh << QByteArray() << 1 << fresh
                                                            << link_to_cli << made_link;
        // A link that already points at the front end needs no question and no closing prompt. The
        // "y" and the Enter offered are never read, and sudo is not called.
        QTest::newRow("link already right") << mac << Before::LinkRight << QByteArray("y\n\n") << 0
                                            << lines(header + found
                                                     + QStringList{check + "CLI already installed - keymoss command "
                                                                           "is available",
                                                                   "", "Test it: keymoss -help"})
                                            << link_to_cli << "";
        // An accepted replacement logs rm of the old target before ln, and the output continues
        // from the question straight into creating the link.
        const QString replaced = asked + lines(creating + success) + closing;
        QTest::newRow("link elsewhere, y") << mac << Before::LinkElsewhere << QByteArray("y\n\n") << 0 << replaced
                                           << link_to_cli << removed + made_link;
        // The answer is accepted after surrounding blanks and tabs are dropped, and in either
        // case: " Y\t " behaves as y.
        QTest::newRow("link elsewhere, blanks and tab around Y")
            << mac << Before::LinkElsewhere << QByteArray(" Y\t \n\n") << 0 << replaced << link_to_cli
            << removed + made_link;
        // Only a lone y counts as yes. "yes", "n", an empty line, two y's and a quoted y each
        // cancel with status 1, and the old link stays with sudo never called.
        const QList<QPair<const char*, QByteArray>> refusals{
            {"yes", "yes\n"}, {"n", "n\n"}, {"Enter alone", "\n"}, {"y twice", "y y\n"}, {"quoted y", "'y'\n"}};
        for (const auto& [name, answer] : refusals)
            QTest::addRow("link elsewhere, %s", name) << mac << Before::LinkElsewhere << answer << 1
                                                      << asked + lines(cancelled) << "link @ELSEWHERE@" << "";
        // End of input at the question gives status 1. Stdout stops right after the question, with
        // no "cancelled" line.
        QTest::newRow("end of input at the question") << mac << Before::LinkElsewhere << QByteArray() << 1 << asked
                                                      << "link @ELSEWHERE@" << "";
        // A regular file at the target draws its own warning, then the same question. Answering y
        // removes it through sudo and links in its place.
        QTest::newRow("regular file, y") << mac << Before::RegularFile << QByteArray("y\n\n") << 0
                                         << lines(header + found + file_in_way + question + creating + success)
                                                + closing
                                         << link_to_cli << removed + made_link;
        // Refusing leaves the regular file as it was, with status 1 and nothing run through sudo.
        QTest::newRow("regular file, n") << mac << Before::RegularFile << QByteArray("n\n") << 1
                                         << lines(header + found + file_in_way + question + cancelled) << "file" << "";
        // A real directory at the target: ln is still attempted through sudo and logged, the
        // script prints its failure line and exits 1, and the directory stays.
        QTest::newRow("directory in the way")
            << mac << Before::DirectoryInWay << QByteArray("\n") << 1
            << lines(header + found + creating
                     + QStringList{cross + "Failed to create symlink. You may need administrator privileges."})
            << "directory" << made_link;
        // The Linux "not found" lines, with the version macro spliced into the apt-get command.
        const QStringList not_found{cross + "Keymoss app not found at: @APP@",
                                    "Please install the keymoss package first: sudo apt-get install ./keymoss_"
                                    KEYMOSS_VERSION "_amd64.deb"};
        // For the Linux package the missing-app path works as on macOS, but prints the package
        // installation hint instead.
        QTest::newRow("Linux package, no app") << debian << Before::NoApp << QByteArray("\n") << 1
                                               << lines(header + not_found) << "nothing" << "";
        // A fresh Linux install prints exactly what a fresh macOS install prints, apart from the
        // paths filled in.
        QTest::newRow("Linux package, fresh install") << debian << Before::Fresh << QByteArray("\n") << 0 << fresh
                                                      << link_to_cli << made_link;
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
                         + QStringList{folder + "@BIN@ does not exist. Creating...", check + "@BIN@ created"}
                         + creating + success)
                       + closing
                << link_to_cli << "mkdir -p @BIN@\n" + QString::fromLatin1(handed) + made_link;
        // The front-end name holds double quotes, a command substitution, backticks and a
        // backslash. The expected output and link name it literally, so any expansion of these
        // inside the script would change the printed path or the link target and fail the row.
        QTest::newRow("front end name for double quotes")
            << installer::Package{QStringLiteral("odd"), QStringLiteral("a \"$(touch x)\" `b` \\c.sh")} << Before::Fresh
            << QByteArray("\n") << 0 << fresh << link_to_cli << made_link;
    }

    // Builds the starting state inside a temporary root and writes a script whose application, bin
    // and link paths all lie under that root. It then runs the script with bash and compares
    // output, status, target, sudo log and mode.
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
        // The front end is written with write_file's default mode, which is not executable. The
        // last check of this test needs that.
        if (before != Before::NoApp)
            QVERIFY(write_file(cli, "#!/bin/sh\n"));
        if (before != Before::NoBinDir)
            QVERIFY(QDir().mkpath(bin));
        // For LinkElsewhere the link points at old/keymoss under the root, which is never created,
        // so the link dangles.
        if (before == Before::LinkRight || before == Before::LinkElsewhere)
            QVERIFY(QFile::link(before == Before::LinkRight ? cli : elsewhere, target));
        if (before == Before::RegularFile)
            QVERIFY(write_file(target, "old"));
        if (before == Before::DirectoryInWay)
            QVERIFY(QDir().mkpath(target));
        const QString script = root.filePath(QStringLiteral("installer.sh"));
        // The overload with explicit bin and target keeps the script away from the real system
        // paths. The application path is made absolute here, while package.app_path stays
        // relative.
        QVERIFY(write_file(script, installer::installer_script({app, package.cli_in_app, package.system}, bin, target).toUtf8()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the fixture directory first on PATH, the script's sudo resolves there. The expected
        // sudo column is compared with the file that FAKE_SUDO_LOG names.
        env.insert(QStringLiteral("PATH"), fakes_dir + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_SUDO_LOG"), root.filePath(QStringLiteral("sudo.log")));
        const Ran ran = run(QStringLiteral("bash"), {script}, input, env);

        // Replaces every placeholder with this run's paths. @USER@ becomes the name of the
        // effective user, read through getpwuid, which the macOS chown line must name.
        auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@APP@"), app).replace(QStringLiteral("@CLI@"), cli)
                .replace(QStringLiteral("@BIN@"), bin).replace(QStringLiteral("@TARGET@"), target)
                .replace(QStringLiteral("@ELSEWHERE@"), elsewhere)
                .replace(QStringLiteral("@USER@"), QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
        };
        QCOMPARE(ran.out, fill(printed));
        // Stderr must stay empty in every row, even in failing ones, so all messages go to stdout.
        QCOMPARE(ran.err, QString());
        QCOMPARE(ran.status, status);
        QCOMPARE(what_is_at(target), fill(after));
        // A run that calls no sudo leaves no log file, and read_text turns that into the "" that
        // such rows expect.
        QCOMPARE(read_text(root.filePath(QStringLiteral("sudo.log"))), fill(sudo));
        // When the front end existed, the run must leave it at mode 0755, starting from the 0600
        // that write_file gave it.
        if (before != Before::NoApp)
            QCOMPARE(mode_bits(cli), 0755);
    }

    // The package installs the front end as root's and executable: the Linux script leaves such a
    // file alone, and sets the mode of one that is not executable, through sudo when it is not the
    // user's own.
    void linux_script_sets_the_mode_only_when_needed_data()
    {
        // mode is the front end's starting mode, foreign marks a file chowned to another user,
        // setting says whether the script must change the mode, and sudo is the expected log.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("foreign");  // owned by another user
        QTest::addColumn<bool>("setting");
        QTest::addColumn<QString>("sudo");
        const QString link = QStringLiteral("ln -sfn @CLI@ @TARGET@\n");
        QTest::newRow("executable, own") << 0755 << false << false << link;
        QTest::newRow("executable, another user's (the package)") << 0755 << true << false << link;
        // The user's own file is made executable without sudo, so only the ln line reaches the
        // sudo log.
        QTest::newRow("not executable, own") << 0644 << false << true << link;
        // A file that is not executable and not the user's own needs chmod through sudo, logged
        // before the ln.
        QTest::newRow("not executable, another user's") << 0644 << true << true << "chmod 755 @CLI@\n" + link;
    }
    void linux_script_sets_the_mode_only_when_needed()
    {
        QFETCH(int, mode);
        QFETCH(bool, foreign);
        QFETCH(bool, setting);
        QFETCH(QString, sudo);
        // Handing a file to another user requires root, so the foreign rows only run under euid 0.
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
        QVERIFY(write_file(script, installer::installer_script({app, QStringLiteral("keymoss-mac.sh"),
                                                                installer::System::debian},
                                                               bin, target)
                                       .toUtf8()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), fakes_dir + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_SUDO_LOG"), root.filePath(QStringLiteral("sudo.log")));
        // The single newline answers the closing prompt.
        const Ran ran = run(QStringLiteral("bash"), {script}, "\n", env);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@CLI@"), cli).replace(QStringLiteral("@TARGET@"), target);
        };
        // The "setting permissions" line appears only when the mode actually has to change.
        QStringList printed = header + QStringList{check + "Found Keymoss app"};
        if (setting)
            printed << QStringLiteral("setting permissions");
        QCOMPARE(ran.out, fill(lines(printed + creating + success) + closing));
        QCOMPARE(ran.err, QString());
        QCOMPARE(ran.status, 0);
        QCOMPARE(read_text(root.filePath(QStringLiteral("sudo.log"))), fill(sudo));
        // The mode becomes 0755 only when it had to be set. Otherwise it stays as chmod left it
        // above.
        QCOMPARE(mode_bits(cli), setting ? 0755 : mode);
        QCOMPARE(what_is_at(target), QStringLiteral("link ") + cli);
    }

    // Two clicks must write two separate script files into TMPDIR, each 0755 and holding the full
    // script. Each file must be handed to osascript with -e and terminal::activate_script for its
    // path, and no dialog may be shown.
    void keymoss_cli_button_writes_and_hands_off_a_new_script_each_time()
    {
        QTemporaryDir tmp;
        // TMPDIR points at this test's directory, so every script the application writes lands
        // where the listing below looks.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        fixture::FakeTool fake;
        fixture::FakeOsascript osascript;
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        auto* button = root->findChild<QPushButton*>(QStringLiteral("cli_button"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        fixture::close_main_window(root);
        // TMPDIR is cleared after the window closes, so later tests do not write into this
        // directory once it is gone.
        qunsetenv("TMPDIR");

        const QStringList names = QDir(tmp.path()).entryList(QDir::Files);
        QCOMPARE(names.size(), 2);
        QList<QStringList> expected;
        for (const QString& name : names) {
            QVERIFY2(name.startsWith(QStringLiteral("keymoss-installer-")) && name.endsWith(QStringLiteral(".sh")),
                     qPrintable(name));
            const QString path = tmp.filePath(name);
            QCOMPARE(mode_bits(path), 0755);
            QCOMPARE(read_text(path), installer::installer_script());
            // The osascript arguments expected for each file: -e followed by the script that opens
            // it.
            expected << QStringList{"-e", terminal::activate_script({path})};
        }
        QList<QStringList> calls = osascript.calls();  // waited for: both are in already
        // Both lists are sorted, because the directory listing and the order of the calls need not
        // agree.
        std::sort(calls.begin(), calls.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(calls, expected);
        QVERIFY(recorder.shown.isEmpty());
    }

    // Without osascript the script runs in a terminal emulator, titled; the window also waits for
    // Enter when the script stops early, so that its message can be read.
    void keymoss_cli_button_without_osascript_starts_an_emulator()
    {
        // With only terminal emulators available, one click must start konsole with a tab title
        // and a sh -c command that runs the written script.
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        fixture::FakeTool fake;
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        QList<QStringList> calls;
        {
            // The calls are copied out inside this block, before terminals is destroyed at the
            // closing brace.
            fixture::FakeTerminals terminals({"konsole", "xterm"});
            QTest::mouseClick(root->findChild<QPushButton*>(QStringLiteral("cli_button")), Qt::LeftButton);
            // qWaitFor keeps the event loop running for up to ten seconds until a terminal call
            // has arrived.
            QVERIFY(QTest::qWaitFor([&] { return !terminals.calls().isEmpty(); }, 10000));
            calls = terminals.calls();
        }
        fixture::close_main_window(root);
        qunsetenv("TMPDIR");

        const QStringList names = QDir(tmp.path()).entryList(QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString path = tmp.filePath(names.first());
        QCOMPARE(read_text(path), installer::installer_script());
        // Because of ||, the Enter prompt appears only when the script exits non-zero. A
        // successful script already prints its own closing prompt.
        const QString text = terminal::quote_word(path) + QStringLiteral(
                                 " || { printf '\\nPress Enter to close this window...'; read -r _; }");
        // Exactly one call is expected, to konsole and not xterm, with every argument given
        // separately.
        QCOMPARE(calls, (QList<QStringList>{{"konsole", "-p", "tabtitle=keymoss: install the keymoss command", "-e",
                                             "sh", "-c", text}}));
        QVERIFY(recorder.shown.isEmpty());
    }

    // The script is a complete, closed file when the terminal's shell executes its path: through
    // osascript that happens while the handler still waits, as it does in Terminal.
    void script_is_closed_before_the_shell_executes_it_data()
    {
        // Each row names the tool through which the played window runs the written script.
        QTest::addColumn<QString>("through");
        QTest::newRow("osascript, waited for") << "osascript";
        QTest::newRow("xterm") << "xterm";
    }
    void script_is_closed_before_the_shell_executes_it()
    {
        QFETCH(QString, through);
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        const QString mark = tmp.filePath(QStringLiteral("ran"));
        dialogs::Recorder recorder;
        dialogs::set_recorder(&recorder);
        const fixture::PlayedWindow window(through);
        // The script writes "complete" into mark, so the file's content shows that the whole
        // script ran. The path is quoted with quote_word.
        windows::run_installer_script(QStringLiteral("#!/bin/sh\necho complete > %1\n").arg(terminal::quote_word(mark)));
        // Waits up to ten seconds for the window to report its exit status.
        QVERIFY(QTest::qWaitFor([&] { return !window.done().isEmpty(); }, 10000));
        dialogs::set_recorder(nullptr);
        qunsetenv("TMPDIR");
        QCOMPARE(window.done(), QStringLiteral("0\n"));  // 126 with "Text file busy"
        QCOMPARE(read_text(mark), QStringLiteral("complete\n"));
        QVERIFY(recorder.shown.isEmpty());
    }

    // tmpdir is resolved inside the test's directory: "missing" is never created, "file" is the
    // regular file written there, and "" is the directory itself. scripts_left counts the .sh
    // files each failure leaves behind.
    void keymoss_cli_button_failures_data()
    {
        QTest::addColumn<QString>("tmpdir");
        QTest::addColumn<bool>("osascript_on_path");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("scripts_left");
        QTest::newRow("temporary directory missing")
            << "missing" << true << "^Could not create the installer script: the temporary directory does not exist$"
            << 0;
        QTest::newRow("temporary path is a file") << "file" << true
                                                  << "^Could not create the installer script in .+/file: .+$" << 0;
        // When osascript cannot be started, the script has already been written, so one file
        // remains.
        QTest::newRow("osascript missing") << "" << false << "^The terminal hand-off could not be started: .+$" << 1;
    }
    void keymoss_cli_button_failures()
    {
        QFETCH(QString, tmpdir);
        QFETCH(bool, osascript_on_path);
        QFETCH(QString, pattern);
        QFETCH(int, scripts_left);
        QTemporaryDir tmp;
        QVERIFY(write_file(tmp.filePath(QStringLiteral("file")), "x"));
        // TMPDIR names the chosen path inside tmp, which for two rows is not a usable directory.
        qputenv("TMPDIR", tmp.filePath(tmpdir).toLocal8Bit());
        fixture::FakeTool fake;
        dialogs::Recorder recorder;
        QWidget* root = fixture::open_main_window(&recorder);
        const QByteArray path = qgetenv("PATH");
        // PATH is replaced with a directory that holds no osascript, and only for the click. It is
        // restored right after, so the rest of the test keeps the usual tools.
        if (!osascript_on_path)
            qputenv("PATH", tmp.path().toLocal8Bit());
        QTest::mouseClick(root->findChild<QPushButton*>(QStringLiteral("cli_button")), Qt::LeftButton);
        qputenv("PATH", path);
        qunsetenv("TMPDIR");
        fixture::close_main_window(root);

        // Each failure must show exactly one error dialog titled "Error", whose text matches the
        // row's anchored pattern in full.
        QCOMPARE(recorder.shown.size(), 1);
        QCOMPARE(recorder.shown.at(0).kind, dialogs::Kind::Error);
        QCOMPARE(recorder.shown.at(0).title, QStringLiteral("Error"));
        QVERIFY2(QRegularExpression(pattern).match(recorder.shown.at(0).text).hasMatch(),
                 qPrintable(recorder.shown.at(0).text));
        // The count covers only .sh files in tmp. For the two rows where no directory is usable,
        // nothing may appear there.
        const QStringList scripts = QDir(tmp.path()).entryList({QStringLiteral("*.sh")}, QDir::Files);
        QCOMPARE(scripts.size(), scripts_left);
        // Never in the working directory instead.
        QVERIFY(QDir::current().entryList({QStringLiteral("keymoss-installer-*")}).isEmpty());
    }

    // Each row gives arguments, stdin, the exit status, stdout, a piece stderr must contain, and
    // the exact list of calls the fake tool receives. list is the listing call that precedes every
    // device action, and one and two are the paths it reports.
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
        // All three spellings of help print the same usage text. Only its first line is compared
        // in front_end.
        for (const char* help : {"-help", "-h", "--help"})
            QTest::addRow("help, %s", help) << QStringList{help} << QByteArray() << 0 << "Usage: keymoss -help\n"
                                            << "" << QList<QStringList>{};
        QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0 << "keymoss " KEYMOSS_VERSION "\n"
                                 << "" << QList<QStringList>{};
        QTest::newRow("version and an action") << QStringList{"--version", "-list"} << QByteArray() << 2 << ""
                                               << "choose one of --version and -list" << QList<QStringList>{};
        // From the listing answer set in front_end, only lines holding a path and a colon count.
        // Device 1 shows the name in parentheses, device 2 has none and so shows its path, and the
        // line without a colon and the empty line are skipped.
        QTest::newRow("list") << QStringList{"-list"} << QByteArray() << 0
                              << "Device [1] : Key One\nDevice [2] : ioreg://1002\n" << "" << QList<QStringList>{list};
        // The PIN "12 34" keeps its inner space and goes to the tool through --pin-stdin. The
        // prompt goes to stderr, so stdout holds only the tool's answer.
        QTest::newRow("info with PIN") << QStringList{"-info", "-device", "1"} << QByteArray("12 34\n") << 0
                                       << "AAGUID: 01\n" << "PIN (Enter for none): "
                                       << QList<QStringList>{list, {"-I", "--pin-stdin", one}};
        // An empty line means no PIN: the tool gets -c instead of --pin-stdin. -device may come
        // before the action.
        QTest::newRow("storage without PIN, device first") << QStringList{"-device", "2", "-storage"}
                                                           << QByteArray("\n") << 0 << "remaining rk(s): 7\n" << ""
                                                           << QList<QStringList>{list, {"-I", "-c", two}};
        // Device "01" selects device 1. The -L -r answer yields two relying parties, skipping the
        // line "nothing", and each gets its own -k call. The id "a= b" is kept whole, and having
        // no credentials it prints only its heading.
        QTest::newRow("passkeys") << QStringList{"-passkeys", "-device", "01"} << QByteArray("1234\n") << 0
                                  << "Relying party: example.com\n  00: Y3JlZA== alice\nRelying party: a= b\n" << ""
                                  << QList<QStringList>{list,
                                                        {"-L", "-r", "--pin-stdin", one},
                                                        {"-L", "-k", "example.com", "--pin-stdin", one},
                                                        {"-L", "-k", "a= b", "--pin-stdin", one}};
        QTest::newRow("fingerprints") << QStringList{"-fingerprints", "-device", "2"} << QByteArray("\n") << 0
                                      << "0a01: 1: thumb\n" << "" << QList<QStringList>{list, {"-L", "-e", two}};
        // For device 1 the fake fails with status 2. The front end exits 2 as well and prints its
        // own complaint.
        QTest::newRow("fingerprints failing") << QStringList{"-fingerprints", "-device", "1"} << QByteArray("\n")
                                              << 2 << "" << "no fingerprints listed"
                                              << QList<QStringList>{list, {"-L", "-e", one}};
        // These two actions read no PIN themselves: the tool is called without --pin-stdin, and
        // stdin stays empty.
        QTest::newRow("change PIN asks nothing itself") << QStringList{"-changePIN", "-device", "2"} << QByteArray()
                                                        << 0 << "" << "" << QList<QStringList>{list, {"-C", two}};
        QTest::newRow("reset asks nothing itself") << QStringList{"-reset", "-device", "1"} << QByteArray() << 0
                                                   << "" << "" << QList<QStringList>{list, {"-R", one}};
        QTest::newRow("always UV off with PIN") << QStringList{"-alwaysUV", "off", "-device", "2"}
                                                << QByteArray("1234\n") << 0 << "" << "PIN (Enter for none): "
                                                << QList<QStringList>{list, {"-S", "-u", "off", "--pin-stdin", two}};
        QTest::newRow("minimum PIN length, device first") << QStringList{"-device", "1", "-minPINLength", "6"}
                                                          << QByteArray("1234\n") << 0 << "" << ""
                                                          << QList<QStringList>{list, {"-S", "-l", "6", "--pin-stdin", one}};
        QTest::newRow("minimum PIN length for sites, no PIN")
            << QStringList{"-minPINLength", "8", "-rp", "a.com,b.org", "-device", "1"} << QByteArray("\n") << 0 << ""
            << "" << QList<QStringList>{list, {"-S", "-l", "8", "-r", "a.com,b.org", one}};
        QTest::newRow("force PIN change") << QStringList{"-forcePINChange", "-device", "2"} << QByteArray("1234\n")
                                          << 0 << "" << "" << QList<QStringList>{list, {"-S", "-f", "--pin-stdin", two}};
        // End of input at the PIN prompt stops the run with status 1, after the listing and before
        // any device call.
        QTest::newRow("PIN input ended") << QStringList{"-info", "-device", "1"} << QByteArray() << 1 << ""
                                         << "no PIN read" << QList<QStringList>{list};
        // none marks argument errors caught before any tool runs: status 2 and no calls at all.
        const QList<QStringList> none;
        QTest::newRow("no option") << QStringList{} << QByteArray() << 2 << "" << "Usage: keymoss -help" << none;
        QTest::newRow("unknown option") << QStringList{"-delete"} << QByteArray() << 2 << ""
                                        << "keymoss: unknown option: -delete\nTry 'keymoss -help'." << none;
        QTest::newRow("two actions") << QStringList{"-list", "-info"} << QByteArray() << 2 << "" << "choose one"
                                     << none;
        QTest::newRow("device missing") << QStringList{"-info"} << QByteArray() << 2 << ""
                                        << "-info needs -device N" << none;
        QTest::newRow("device without number") << QStringList{"-info", "-device"} << QByteArray() << 2 << ""
                                               << "-device needs a number" << none;
        QTest::newRow("device not a number") << QStringList{"-info", "-device", "1;x"} << QByteArray() << 2 << ""
                                             << "-device needs a number, not: 1;x" << none;
        QTest::newRow("list with a device") << QStringList{"-list", "-device", "1"} << QByteArray() << 2 << ""
                                            << "-list takes no -device" << none;
        QTest::newRow("always UV neither on nor off") << QStringList{"-alwaysUV", "yes", "-device", "1"}
                                                      << QByteArray() << 2 << "" << "-alwaysUV needs on or off, not: yes"
                                                      << none;
        QTest::newRow("always UV without a value") << QStringList{"-alwaysUV"} << QByteArray() << 2 << ""
                                                   << "-alwaysUV needs on or off" << none;
        QTest::newRow("minimum PIN length not a number") << QStringList{"-minPINLength", "-device", "1"}
                                                         << QByteArray() << 2 << ""
                                                         << "-minPINLength needs a number, not: -device" << none;
        QTest::newRow("sites without a minimum PIN length") << QStringList{"-info", "-rp", "a.com", "-device", "1"}
                                                            << QByteArray() << 2 << ""
                                                            << "-rp goes only with -minPINLength" << none;
        QTest::newRow("compare with one device") << QStringList{"-compare", "-device", "1"} << QByteArray() << 2
                                                 << "" << "-compare needs -device N -device M" << none;
        // 1 and 01 name the same key. That is only known after the listing, so the listing call is
        // made first.
        QTest::newRow("compare a key with itself") << QStringList{"-compare", "-device", "1", "-device", "01"}
                                                   << QByteArray() << 2 << "" << "-compare needs two different keys"
                                                   << QList<QStringList>{list};
        QTest::newRow("compare with a device not attached") << QStringList{"-compare", "-device", "1", "-device", "3"}
                                                            << QByteArray() << 1 << "" << "keymoss: no device 3 attached"
                                                            << QList<QStringList>{list};
        QTest::newRow("two devices for one key") << QStringList{"-info", "-device", "1", "-device", "2"}
                                                 << QByteArray() << 2 << "" << "-device given twice" << none;
        QTest::newRow("inventory with a device") << QStringList{"-inventory", "-device", "1"} << QByteArray() << 2
                                                 << "" << "-inventory takes no -device" << none;
        QTest::newRow("CSV without the inventory") << QStringList{"-passkeys", "-csv", "-device", "1"} << QByteArray()
                                                   << 2 << "" << "-csv goes only with -inventory" << none;
        // 3 and 0 match no listed device, and the 20-digit number gives the same "not attached"
        // message with status 1 rather than a usage error.
        for (const char* number : {"3", "0", "99999999999999999999"})
            QTest::addRow("device %s not attached", number)
                << QStringList{"-info", "-device", number} << QByteArray("1234\n") << 1 << ""
                << QStringLiteral("keymoss: no device %1 attached").arg(QLatin1String(number))
                << QList<QStringList>{list};
    }
    // Copies the front end and the fake tool, named fido2-korvex, into one directory, runs the
    // script with sh and the row's arguments, and checks what it prints, its status, the tool
    // calls and the PINs piped in.
    void front_end()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QFETCH(QString, complaint);
        QFETCH(QList<QStringList>, calls);
        fixture::FakeTool fake;
        // The answers pair with the calls in the rows: each key is the call's leading arguments
        // joined by underscores. The two -L -e answers also choose by device path, one succeeding
        // and one failing with status 2.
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
        // The tool is placed beside the script, one of the places the front end looks, as
        // front_end_finds_the_tool_in_its_package shows.
        QVERIFY(QFile::copy(fixture::fake_tool_path(), dir.filePath(QStringLiteral("fido2-korvex"))));
        const Ran ran = run(QStringLiteral("sh"), QStringList{script} + args, input);
        // Checked first, so that the comparisons below can never print the PIN.
        const QString pin = QString::fromUtf8(input.trimmed());
        // The PIN must not appear on stdout or stderr. A run without a PIN has nothing to look
        // for.
        QVERIFY(pin.isEmpty() || (!ran.out.contains(pin) && !ran.err.contains(pin)));
        // Of the usage text, only its first line is pinned down.
        QCOMPARE(printed.startsWith(QStringLiteral("Usage")) ? ran.out.left(printed.size()) : ran.out, printed);
        QVERIFY2(ran.err.contains(complaint), qPrintable(ran.err));
        QCOMPARE(ran.status, status);
        // The recorded calls are passed through masked with the PIN before comparison, so a
        // failing comparison does not print it.
        QCOMPARE(fixture::masked(fake.calls(), pin), calls);
        // Each run given --pin-stdin read the PIN there, whole.
        const qsizetype piped = std::count_if(calls.begin(), calls.end(),
                                              [](const QStringList& call) { return call.contains(QStringLiteral("--pin-stdin")); });
        // QStringList(piped, pin) holds piped copies of the PIN. In the passkeys row three calls
        // use --pin-stdin, so the fake must have read "1234" three times, each time whole.
        QVERIFY(fake.inputs() == QStringList(piped, pin));
    }

    // Reached through the installed link, it finds the tool in its application package.
    void front_end_finds_the_tool_in_its_package_data()
    {
        // tool_folder is where the fake tool goes inside the bundle. Empty means no tool anywhere,
        // which must fail with status 1.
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
        // The bundle name has a space, and the trailing slash lets the paths below be formed by
        // plain concatenation.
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
        // A relative link in bin points to ../keymoss-link, which itself links to the script. Only
        // by following both links can the front end reach the bundle and a tool in Contents/MacOS
        // or Contents/Resources.
        QVERIFY(QFile::link(QStringLiteral("../keymoss-link"), dir.filePath(QStringLiteral("bin/keymoss"))));
        // The link is executed directly, so the script's shebang picks the shell. No stdin is
        // given.
        const Ran ran = run(dir.filePath(QStringLiteral("bin/keymoss")), {"-list"}, {});
        QCOMPARE(ran.status, status);
        // Stdout holds the listing only on success. A failed run must print nothing there and name
        // the missing tool on stderr.
        QCOMPARE(ran.out, status == 0 ? QStringLiteral("Device [1] : Key One\n") : QString());
        if (status != 0)
            QVERIFY2(ran.err.contains(QStringLiteral("fido2-korvex not found")), qPrintable(ran.err));
    }
};

// Builds main to run every private slot of InstallerTest. The moc include is needed because this
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(InstallerTest)
#include "tst_installer.moc"
