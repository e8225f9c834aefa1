// The companion tool bridge: tool location, the PIN option rule, captured runs, line splitting and
// the failure description.
#include "core_support.h"
#include "tool/command.h"
#include "tool/held_pin.h"
#include "tool/lines.h"
#include "tool/location.h"
#include "tool/run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Creates each relative path under root: "name/" is a directory, "name->target" a link, else a file.
void make_tree(const QString& root, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (entry.contains(u"->"_s)) {
            const QStringList parts = entry.split(u"->"_s);
            const QString link = QDir(root).filePath(parts.at(0));
            QDir().mkpath(QFileInfo(link).path());
            QVERIFY(QFile::link(parts.at(1), link));
        } else if (entry.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(QDir(root).filePath(entry)));
        } else {
            const QString file = QDir(root).filePath(entry);
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
}

QString relative(const QString& root, const QString& path)
{
    return path.isEmpty() ? QString() : QDir(root).relativeFilePath(path);
}

} // namespace

class TstTool : public QObject {
    Q_OBJECT
private slots:
    void packaged_location_data();
    void packaged_location();
    void development_location_data();
    void development_location();
    void development_mode_without_copy_prints_bare_name();
    void mode_follows_build_tree_marker();

    void pin_option_data();
    void pin_option();
    void failure_description_masks_pin();

    void split_lines_data();
    void split_lines();
    void decode_output_data();
    void decode_output();

    void captured_run_collects_both_streams();
    void crash_reads_as_failed_exit();
    void captured_run_failures_data();
    void captured_run_failures();
    void captured_run_bounds_data();
    void captured_run_bounds();
    void cancelled_run_stops_at_once();
    void captured_run_input();
    void input_without_a_pipe_starts_nothing();
};

// Trees are laid out under <tmp>/app/base; base is the bundle base directory.
void TstTool::packaged_location_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("expected");
    const QString t = u"fido2-korvex"_s;
    QTest::newRow("nothing: base/tool all the same") << QStringList{u"base/"_s} << u"base/"_s + t;
    QTest::newRow("direct") << QStringList{u"base/"_s + t} << u"base/"_s + t;
    QTest::newRow("Contents/MacOS") << QStringList{u"base/Contents/MacOS/"_s + t} << u"base/Contents/MacOS/"_s + t;
    QTest::newRow("Contents/Frameworks before Frameworks")
        << QStringList{u"base/Frameworks/"_s + t, u"base/Contents/Frameworks/"_s + t}
        << u"base/Contents/Frameworks/"_s + t;
    QTest::newRow("direct wins over Contents/Frameworks")
        << QStringList{u"base/"_s + t, u"base/Contents/Frameworks/"_s + t} << u"base/"_s + t;
    QTest::newRow("MacOS") << QStringList{u"base/MacOS/"_s + t} << u"base/MacOS/"_s + t;
    QTest::newRow("Frameworks") << QStringList{u"base/Frameworks/"_s + t} << u"base/Frameworks/"_s + t;
    QTest::newRow("parent") << QStringList{u"base/"_s, t} << t;
    QTest::newRow("parent before parent/MacOS") << QStringList{u"base/"_s, u"MacOS/"_s + t, t} << t;
    QTest::newRow("parent/MacOS") << QStringList{u"base/"_s, u"MacOS/"_s + t} << u"MacOS/"_s + t;
    QTest::newRow("parent/Frameworks") << QStringList{u"base/"_s, u"Frameworks/"_s + t} << u"Frameworks/"_s + t;
    QTest::newRow("a directory counts") << QStringList{u"base/Frameworks/"_s + t + u'/'} << u"base/Frameworks/"_s + t;
    QTest::newRow("dangling link does not count")
        << QStringList{u"base/Contents/MacOS/"_s + t + u"->/nonexistent/korvex"_s, u"Frameworks/"_s + t}
        << u"Frameworks/"_s + t;
}

void TstTool::packaged_location()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"app"_s);
    make_tree(root, entries);
    QCOMPARE(relative(root, tool::packaged_tool_path(QDir(root).filePath(u"base"_s))), expected);
}

void TstTool::development_location_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("expected");
    const QString t = u"fido2-korvex"_s;
    QTest::newRow("none") << QStringList{u"x"_s} << QString();
    QTest::newRow("build/staging first") << QStringList{u"build/staging/"_s + t, u"staging/"_s + t, t}
                                         << u"build/staging/"_s + t;
    QTest::newRow("staging before tools") << QStringList{u"tools/"_s + t, u"staging/"_s + t} << u"staging/"_s + t;
    QTest::newRow("build/tools before tools")
        << QStringList{u"tools/"_s + t, u"build/tools/"_s + t} << u"build/tools/"_s + t;
    QTest::newRow("tools before start") << QStringList{t, u"tools/"_s + t} << u"tools/"_s + t;
    QTest::newRow("start") << QStringList{t} << t;
    QTest::newRow("directory counts") << QStringList{u"staging/"_s + t + u'/'} << u"staging/"_s + t;
    QTest::newRow("dangling link does not count")
        << QStringList{u"staging/"_s + t + u"->/nonexistent/korvex"_s, t} << t;
}

void TstTool::development_location()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    make_tree(tmp.path(), entries);
    QCOMPARE(relative(tmp.path(), tool::development_tool_path(tmp.path())), expected);
}

void TstTool::development_mode_without_copy_prints_bare_name()
{
    QTemporaryDir tmp;
    make_tree(tmp.path(), {u"CMakeCache.txt"_s});
    QCOMPARE(tool::get_fido2_binary_path(tmp.path()), u"fido2-korvex"_s);
}

void TstTool::mode_follows_build_tree_marker()
{
    QTemporaryDir tmp;
    // Outside a build tree the executable's directory is the packaged base: the copy beside it wins
    // over the one in staging/, which only development mode looks at.
    make_tree(tmp.path(), {u"fido2-korvex"_s, u"staging/fido2-korvex"_s});
    QCOMPARE(relative(tmp.path(), tool::get_fido2_binary_path(tmp.path())), u"fido2-korvex"_s);
    make_tree(tmp.path(), {u"CMakeCache.txt"_s});
    QCOMPARE(relative(tmp.path(), tool::get_fido2_binary_path(tmp.path())), u"staging/fido2-korvex"_s);
    // A macOS bundle: the executable in Contents/MacOS, resources in Contents/Resources.
    make_tree(tmp.path(), {u"k.app/Contents/Resources/"_s, u"k.app/Contents/Frameworks/fido2-korvex"_s});
    QCOMPARE(relative(tmp.path(), tool::get_fido2_binary_path(tmp.filePath(u"k.app/Contents/MacOS"_s))),
             u"k.app/Contents/Frameworks/fido2-korvex"_s);
}

void TstTool::pin_option_data()
{
    QTest::addColumn<std::optional<QString>>("pin");
    QTest::addColumn<QStringList>("expected");
    const QStringList bare{u"tool"_s, u"-I"_s, u"-c"_s, u"dev"_s};
    QTest::newRow("none") << std::optional<QString>() << bare;
    QTest::newRow("empty") << std::optional<QString>(u""_s) << bare;
    QTest::newRow("0000") << std::optional<QString>(u"0000"_s) << bare;
    const QStringList with_pin{u"tool"_s, u"-I"_s, u"-c"_s, u"--pin-stdin"_s, u"dev"_s};
    QTest::newRow("five zeros") << std::optional<QString>(u"00000"_s) << with_pin;
    QTest::newRow("space then 0000") << std::optional<QString>(u" 0000"_s) << with_pin;
}

void TstTool::pin_option()
{
    QFETCH(std::optional<QString>, pin);
    QFETCH(QStringList, expected);
    QCOMPARE(tool::command(u"tool"_s, {u"-I"_s, u"-c"_s}, pin, u"dev"_s), expected);
    // The PIN goes with its line feed to standard input exactly when --pin-stdin is given.
    const tool::PinBytes input = tool::pin_input(pin);
    QCOMPARE(input.input().has_value(), expected.contains(u"--pin-stdin"_s));
    QVERIFY(!input.input() || *input.input() == pin->toUtf8() + '\n');
}

void TstTool::failure_description_masks_pin()
{
    const QString pin = u"pin-SECRET-4711"_s;
    const QStringList argv = tool::command(u"/opt/fido2-korvex"_s, {u"-L"_s, u"-k"_s, u"-w"_s}, pin, u"/dev/x"_s);
    const QString text = tool::failure_description(argv, true, 3, {});
    QVERIFY(!text.contains(pin));
    // An identifier that reads "-w" shows, and so does the option after it.
    QVERIFY2(text.contains(u"/opt/fido2-korvex -L -k -w --pin-stdin /dev/x"_s), qPrintable(text));
    QVERIFY(text.contains(u"/dev/x"_s));
    QVERIFY(text.contains(u'3'));
    QCOMPARE(tool::failure_description(argv, false, -1, u"No such file"_s), u"No such file"_s);
    // A word holding "%1" is shown as it is, and the status still fills its place.
    QCOMPARE(tool::failure_description({u"t"_s, u"-L"_s, u"-k"_s, u"ex%1.com"_s, u"d"_s}, true, 2, {}),
             u"Command 't -L -k ex%1.com d' returned non-zero exit status 2."_s);
    // Only the word of "-w PIN" before the device is masked, not what follows an identifier "-w".
    QCOMPARE(tool::masked_command_line({u"t"_s, u"-L"_s, u"-k"_s, u"-w"_s, u"d"_s}), u"t -L -k -w d"_s);
    // A "-w PIN" argument list, as scripts still write it, shows the PIN masked.
    QCOMPARE(tool::masked_command_line({u"t"_s, u"-I"_s, u"-w"_s, pin, u"d"_s}), u"t -I -w ******** d"_s);
}

void TstTool::split_lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("final break starts no line") << u"a\nb\n"_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("blank lines kept") << u"a\n\nb"_s << QStringList{u"a"_s, u""_s, u"b"_s};
    QTest::newRow("every separator") << u"a\u000bb\u000cc\u001cd\u001de\u001ef\u0085g\u2028h\u2029i"_s
                                     << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s,
                                                    u"f"_s, u"g"_s, u"h"_s, u"i"_s};
    QTest::newRow("tab is no separator") << u"a\tb"_s << QStringList{u"a\tb"_s};
}

void TstTool::split_lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(tool::split_lines(text), lines);
}

void TstTool::decode_output_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << true << u"a\nb\n"_s;
    QTest::newRow("lone cr") << QByteArray("a\rb") << true << u"a\nb"_s;
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << true << u"a\n\nb"_s;
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << true << u"caf\u00e9"_s;
    QTest::newRow("invalid byte") << QByteArray("ok\xff") << false << QString();
    QTest::newRow("truncated sequence") << QByteArray("\xe2\x82") << false << QString();
    QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << false << QString();
}

void TstTool::decode_output()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    bool decoded = !ok;
    QCOMPARE(tool::decode_output(bytes, &decoded), text);
    QCOMPARE(decoded, ok);
}

void TstTool::captured_run_collects_both_streams()
{
    fixture::FakeTool fake;
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + QByteArray::number(i) + "\r\n";
    fake.answer(u"-I"_s, big, "warn\r\n", 4);
    const tool::RunResult run = tool::run_captured({fixture::fake_tool_path(), u"-I"_s, u"dev"_s});
    QVERIFY(run.ran);
    QCOMPARE(run.exit_status, 4);
    QCOMPARE(run.out.size(), QString::fromLatin1(big).replace(u"\r\n"_s, u"\n"_s).size());
    QVERIFY(run.out.endsWith(u"line 19999\n"_s));
    QCOMPARE(run.err, u"warn\n"_s);
    QCOMPARE(fake.calls(), (QList<QStringList>{{u"-I"_s, u"dev"_s}}));
}

void TstTool::crash_reads_as_failed_exit()
{
    fixture::FakeTool fake;
    fake.answer(u"-L_-e"_s, "00: 01: x\n", "about to fail\n");
    QFile signal_file(fake.dir.filePath(u"-L_-e.signal"_s));
    QVERIFY(signal_file.open(QIODevice::WriteOnly));
    signal_file.write("11");
    signal_file.close();
    const QStringList argv = tool::command(fixture::fake_tool_path(), {u"-L"_s, u"-e"_s}, u"4321x"_s, u"dev"_s);
    const tool::RunResult run = tool::run_captured(argv, tool::pin_input(u"4321x"_s).input());
    QVERIFY(run.ran);
    QVERIFY(!run.succeeded());
    QCOMPARE(run.exit_status, -11);
    QCOMPARE(run.err, u"about to fail\n"_s);
    QCOMPARE(tool::failure_text(u"Failed"_s, argv, run),
             u"Failed: Command '%1 -L -e --pin-stdin dev' was terminated by signal 11.\nOutput: about to fail\n"_s.arg(
                 fixture::fake_tool_path()));
}

void TstTool::captured_run_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing tool") << u"missing"_s;
    QTest::newRow("not executable") << u"noexec"_s;
    QTest::newRow("a directory") << u"directory"_s;
    QTest::newRow("stdout not utf-8") << u"badout"_s;
    QTest::newRow("stderr not utf-8") << u"baderr"_s;
}

void TstTool::captured_run_failures()
{
    QFETCH(QString, kind);
    fixture::FakeTool fake;
    QTemporaryDir tmp;
    QString program = fixture::fake_tool_path();
    if (kind == u"missing"_s) {
        program = tmp.filePath(u"fido2-korvex"_s);
    } else if (kind == u"noexec"_s) {
        program = tmp.filePath(u"fido2-korvex"_s);
        make_tree(tmp.path(), {u"fido2-korvex"_s});
    } else if (kind == u"directory"_s) {
        program = tmp.path();
    } else if (kind == u"badout"_s) {
        fake.answer(u"-L"_s, "dev\xff: x\n");
    } else {
        fake.answer(u"-L"_s, "/dev/a: x\n", "\xfe\n");
    }
    const tool::RunResult run = tool::run_captured({program, u"-L"_s});
    QVERIFY(!run.ran);
    QVERIFY(!run.succeeded());
    QVERIFY(!run.error.isEmpty());
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.isEmpty());
    QVERIFY(!tool::output_part(run).isEmpty());
}

void TstTool::captured_run_bounds_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("failure");
    const QByteArray over = QByteArray::number(tool::max_stream_bytes + 1);
    // With the canned line after it, exactly the cap.
    QTest::newRow("standard output at the cap")
        << u"flood"_s << "out " + QByteArray::number(tool::max_stream_bytes - 12) << QString();
    QTest::newRow("standard output past the cap") << u"flood"_s << "out " + over << u"too large"_s;
    QTest::newRow("standard error past the cap") << u"flood"_s << "err " + over << u"too large"_s;
    QTest::newRow("never exits") << u"hang"_s << QByteArray() << u"did not finish within 0.3 seconds"_s;
}

void TstTool::captured_run_bounds()
{
    QFETCH(QString, what);
    QFETCH(QByteArray, content);
    QFETCH(QString, failure);
    fixture::FakeTool fake;
    fake.answer(u"-I"_s, "tail: shown\n", "tail\n");
    fake.behave(u"-I"_s, what, content);
    // A short deadline only where it is what the row tests: a flood must meet the cap, however
    // slowly it is written (a sanitizer build writes 16 MiB in more than 0.3 s).
    if (what == u"hang"_s)
        tool::set_run_deadline(std::chrono::milliseconds(300));
    const QStringList argv{fixture::fake_tool_path(), u"-I"_s, u"dev"_s};
    const tool::RunResult run = tool::run_captured(argv);
    tool::set_run_deadline({});
    if (failure.isEmpty()) {
        QVERIFY(run.succeeded());
        QCOMPARE(run.out.size(), tool::max_stream_bytes);
        QVERIFY(run.out.endsWith(u"xtail: shown\n"_s));
        return;
    }
    QVERIFY(!run.succeeded());
    QVERIFY(run.started);
    QVERIFY2(run.error.contains(failure), qPrintable(run.error));
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.isEmpty());
    const QString text = tool::failure_text(u"Info command execution failed"_s, argv, run);
    QVERIFY(!text.contains(u"tail"_s) && !text.contains(u"xxx"_s));
    QVERIFY(text.contains(u"Output: (not shown"_s));
    if (what == u"hang"_s) {
        // The child it started went with it: its process group was ended.
        QFile pid_file(fake.dir.filePath(u"hang.pid"_s));
        QVERIFY(QTest::qWaitFor([&] { return pid_file.exists(); }, 5000));
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const QByteArray pid = pid_file.readAll().trimmed();
        QVERIFY(QTest::qWaitFor(
            [&] {
            QFile stat(u"/proc/"_s + QString::fromLatin1(pid) + u"/stat"_s);
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
            },
            5000));
    }
}

void TstTool::cancelled_run_stops_at_once()
{
    fixture::FakeTool fake;
    fake.answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake.behave(u"-L_-r"_s, u"sleep"_s, "20000");
    QTimer::singleShot(100, [] { tool::cancel_run(); });
    const tool::RunResult run = tool::run_captured({fixture::fake_tool_path(), u"-L"_s, u"-r"_s, u"dev"_s});
    QVERIFY(run.cancelled);
    QVERIFY(!run.succeeded());
    QVERIFY(run.out.isEmpty());
    // Without a run in progress there is nothing to cancel: the next run is not touched.
    tool::cancel_run();
    QVERIFY(QFile::remove(fake.dir.filePath(u"-L_-r.sleep"_s)));
    const tool::RunResult next = tool::run_captured({fixture::fake_tool_path(), u"-L"_s, u"-r"_s, u"dev"_s});
    QVERIFY(next.succeeded());
    QCOMPARE(next.out, u"00: aa = a.example\n"_s);
}

void TstTool::captured_run_input()
{
    const QByteArray payload("1234\nsecond line\n");
    const tool::RunResult fed = tool::run_captured({u"/bin/cat"_s}, payload);
    QVERIFY(fed.succeeded());
    QCOMPARE(fed.out, QString::fromLatin1(payload));
}

// Input that fits a pipe goes through one or not at all: with no file descriptor left for the pipe,
// the run does not start, rather than hand a PIN to buffers that keep a copy.
void TstTool::input_without_a_pipe_starts_nothing()
{
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit lowered{std::min<rlim_t>(limit.rlim_cur, 512), limit.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QList<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken << fd;
    const tool::RunResult run = tool::run_captured({u"/bin/cat"_s}, tool::pin_input(u"4321x"_s).input());
    for (int fd : taken)
        ::close(fd);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    QVERIFY(!run.started);
    QVERIFY(!run.ran);
    QVERIFY2(run.error.startsWith(u"No pipe could be made for the standard input of /bin/cat: "_s),
             qPrintable(run.error));
}

QTEST_GUILESS_MAIN(TstTool)
#include "tst_tool.moc"
