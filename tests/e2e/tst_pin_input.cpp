// How the PIN reaches the real fido2-korvex against a virtual key: on standard input, put in NFC,
// refused before the key when no key could accept it, and never readable by other local processes
// from an argument list or an environment, whether the application or the front end starts the tool.
#include "key_calls.h"
#include "core_support.h"
#include "tool_run.h"
#include "virtual_key.h"

#include "tool/command.h"
#include "tool/held_pin.h"
#include "tool/run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using vkey_fixture::ToolRun;

namespace {

// Words no tool output or path holds by chance.
const QByteArray pin = "kv-Hidden-5150";
const QByteArray nfc_pin = "caf\xc3\xa9-2468";  // "café-2468" with é composed
const QByteArray nfd_pin = "cafe\xcc\x81-2468"; // the same typed as e and a combining acute accent

QString tool_path()
{
    return QStringLiteral(KEYMOSS_KORVEX);
}

// Runs of the tool under the poller: 500, or KEYMOSS_PIN_INPUT_ROUNDS (the sanitizer stage takes
// fewer, each run there being several times slower).
int rounds()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("KEYMOSS_PIN_INPUT_ROUNDS", &ok);
    return ok && wanted > 0 ? wanted : 500;
}

int retries_of(const vkey_fixture::VirtualKey& key)
{
    const vkey_fixture::Device device(key.device());
    return device.opened == FIDO_OK ? vkey_fixture::retries(device.dev) : -1;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.readAll() : QByteArray();
}

// Reads /proc/PID/cmdline and /proc/PID/environ of every descendant of this process, over and over
// as fast as it can; counts the tool runs it saw (their argument list holds marker) and the
// processes whose arguments or environment held the needle.
class Poller {
public:
    Poller(QByteArray needle, QByteArray marker)
        : needle_(std::move(needle)), marker_(std::move(marker)), thread_([this] { run(); })
    {
    }
    ~Poller() { stop(); }
    void stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::size_t seen() const { return seen_.size(); }
    std::size_t found() const { return found_.size(); }

private:
    QByteArray needle_;
    QByteArray marker_;
    std::atomic<bool> done_{false};
    std::set<QByteArray> seen_; // "pid:start time", so a reused pid counts again
    std::set<QByteArray> found_;
    std::thread thread_;

    static QList<QByteArray> children(const QByteArray& pid)
    {
        QList<QByteArray> found;
        for (const QString& task :
             QDir(u"/proc/"_s + QString::fromLatin1(pid) + u"/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray& child :
                 read_all(u"/proc/%1/task/%2/children"_s.arg(QString::fromLatin1(pid), task)).split(' '))
                if (!child.trimmed().isEmpty())
                    found << child.trimmed();
        return found;
    }
    void look_at(const QByteArray& pid)
    {
        const QString base = u"/proc/"_s + QString::fromLatin1(pid);
        const QByteArray arguments = read_all(base + u"/cmdline"_s);
        const QByteArray words = arguments + '\0' + read_all(base + u"/environ"_s);
        // A process is told from a later one with the same number by its start time.
        const QByteArray stat = read_all(base + u"/stat"_s);
        const QByteArray start = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
        const QByteArray id = pid + ':' + (start.isEmpty() ? QByteArray("gone") : start);
        if (arguments.contains(marker_) && !start.isEmpty())
            seen_.insert(id);
        if (words.contains(needle_))
            found_.insert(id);
    }
    void run()
    {
        const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
        while (!done_) {
            QList<QByteArray> pending = children(self);
            while (!pending.isEmpty()) {
                const QByteArray pid = pending.takeLast();
                look_at(pid);
                pending << children(pid);
            }
            // Straight on with the next sweep, but the processes it watches get their turn first.
            std::this_thread::yield();
        }
    }
};

} // namespace

class TstPinInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pin_rules_before_the_key_data();
    void pin_rules_before_the_key();
    void nfd_pin_opens_a_key_set_in_nfc();
    void relying_party_reading_w_with_pin_on_input();
    void captured_runs_never_show_the_pin();
    void front_end_never_shows_the_pin();
    void tool_holding_the_pin_leaves_no_core_file_data();
    void tool_holding_the_pin_leaves_no_core_file();
};

void TstPinInput::initTestCase()
{
    if (!vkey_fixture::tool_built())
        QSKIP("fido2-korvex is not part of this build");
    qunsetenv("KEYMOSS_VIRTUAL_KEYS");
}

void TstPinInput::pin_rules_before_the_key_data()
{
    QTest::addColumn<QStringList>("options"); // before the device string
    QTest::addColumn<QByteArray>("input");    // on standard input
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shows"); // in the output or the one-line error
    QTest::addColumn<int>("retries");   // the key's, afterwards
    const QStringList storage{u"-I"_s, u"-c"_s, u"--pin-stdin"_s};
    const QString rows = u"existing rk(s): 5"_s;
    QTest::newRow("line feed ends the PIN") << storage << pin + "\n" << 0 << rows << 8;
    QTest::newRow("end of input ends it too") << storage << pin << 0 << rows << 8;
    QTest::newRow("only the first line is read") << storage << pin + "\nmore\n" << 0 << rows << 8;
    QTest::newRow("wrong PIN names the retries left")
        << storage << QByteArray("kv-Wrong-0815\n") << 1 << u"FIDO_ERR_PIN_INVALID (PIN retries left: 7)"_s << 7;
    QTest::newRow("more than 256 bytes: usage error")
        << storage << QByteArray(257, '7') << 1 << u"usage error: the PIN on standard input is longer than 256 bytes"_s
        << 8;
    QTest::newRow("256 bytes are read, then refused") << storage << QByteArray(256, '7') + "\n"
                                                      << 1 << u"PIN refused: The PIN may have at most 63 bytes."_s << 8;
    QTest::newRow("64 bytes after -w") << QStringList{u"-I"_s, u"-c"_s, u"-w"_s, QString(64, u'7')} << QByteArray() << 1
                                       << u"at most 63 bytes"_s << 8;
    QTest::newRow("three characters") << storage << QByteArray("kv-\n") << 1 << u"at least 4 characters"_s << 8;
    QTest::newRow("four characters in more bytes are enough")
        << storage << QByteArray("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\n") << 1 << u"FIDO_ERR_PIN_INVALID"_s << 7;
    QTest::newRow("not UTF-8") << storage << QByteArray("kv-\xff-5150\n") << 1 << u"not valid UTF-8"_s << 8;
    QTest::newRow("empty") << storage << QByteArray("\n") << 1 << u"must not be empty"_s << 8;
    // An option the tool does not know, as --pin-stdin is to an older tool, is refused before the key.
    QTest::newRow("unknown option") << QStringList{u"-I"_s, u"-c"_s, u"--pin-from-file"_s} << pin + "\n"
                                    << 1 << u"usage error"_s << 8;
    QTest::newRow("--pin-stdin for a prompting operation") << QStringList{u"-C"_s, u"--pin-stdin"_s} << pin + "\n"
                                                           << 1 << u"asks for the PIN itself"_s << 8;
}

void TstPinInput::pin_rules_before_the_key()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    vkey_fixture::VirtualKey key({u"--seed-demo"_s, u"--pin"_s, QString::fromLatin1(pin)});
    QVERIFY(key.port > 0);
    const ToolRun run = vkey_fixture::run_tool(options << key.device(), {}, input);
    QTEST(run.status, "status");
    QFETCH(QString, shows);
    const QByteArray shown = run.out + run.err;
    QVERIFY2(!shown.contains(pin), "the PIN was printed");
    QVERIFY2(shown.contains(shows.toUtf8()), shown.constData());
    QVERIFY2(run.err.count('\n') <= 1, run.err.constData()); // one line at most
    QTEST(retries_of(key), "retries");
}

void TstPinInput::nfd_pin_opens_a_key_set_in_nfc()
{
    vkey_fixture::VirtualKey key({u"--seed-demo"_s, u"--pin"_s, QString::fromUtf8(nfc_pin)});
    QVERIFY(key.port > 0);
    for (const QStringList& options : {QStringList{u"-I"_s, u"-c"_s, u"--pin-stdin"_s},
                                       QStringList{u"-I"_s, u"-c"_s, u"-w"_s, QString::fromUtf8(nfd_pin)}}) {
        const ToolRun run = vkey_fixture::run_tool(QStringList(options) << key.device(), {}, nfd_pin + "\n");
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY(run.out.contains("existing rk(s): 5"));
    }
    QCOMPARE(retries_of(key), 8);
}

// A relying party may be named "-w": with the PIN on standard input, the tool lists it and takes
// neither "--pin-stdin" nor anything else for a PIN.
void TstPinInput::relying_party_reading_w_with_pin_on_input()
{
    vkey_fixture::VirtualKey key({u"--pin"_s, QString::fromLatin1(pin)});
    QVERIFY(key.port > 0);
    {
        vkey_fixture::Device device(key.device());
        QCOMPARE(vkey_fixture::err(device.opened), vkey_fixture::err(FIDO_OK));
        QCOMPARE(
            vkey_fixture::err(vkey_fixture::make_passkey(device.dev, "-w", "Dash", "u1", "alice", pin.constData())),
            vkey_fixture::err(FIDO_OK));
    }
    const QStringList options{u"-L"_s, u"-k"_s, u"-w"_s, u"--pin-stdin"_s};
    const ToolRun run = vkey_fixture::run_tool(QStringList(options) << key.device(), {}, pin + "\n");
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains(" alice\n"), run.out.constData());
    QCOMPARE(retries_of(key), 8);
}

void TstPinInput::captured_runs_never_show_the_pin()
{
    vkey_fixture::VirtualKey key({u"--seed-demo"_s, u"--pin"_s, QString::fromLatin1(pin)});
    QVERIFY(key.port > 0);
    const std::optional<QString> held = QString::fromLatin1(pin);

    // The poller is quick enough to read a PIN given with -w from the argument list.
    {
        Poller poller(pin, "-w");
        for (int i = 0; i < 20; ++i)
            tool::run_captured({tool_path(), u"-I"_s, u"-c"_s, u"-w"_s, *held, key.device()});
        poller.stop();
        QVERIFY2(poller.found() > 0, "the poller never read a -w PIN: it proves nothing");
    }

    // The application's way: many runs, the PIN on standard input only.
    const int runs = rounds();
    Poller poller(pin, "--pin-stdin");
    int succeeded = 0;
    for (int i = 0; i < runs; ++i) {
        const QStringList argv = tool::command(tool_path(), {u"-I"_s, u"-c"_s}, held, key.device());
        const tool::RunResult run = tool::run_captured(argv, tool::pin_input(held).input());
        succeeded += run.succeeded() && run.out.contains(u"existing rk(s): 5"_s);
    }
    poller.stop();
    QCOMPARE(succeeded, runs);
    qInfo("tool runs seen by the poller: %zu of %d; PIN found: %zu", poller.seen(), runs, poller.found());
    QVERIFY2(poller.seen() >= std::size_t(runs / 2), "the poller saw too few runs to prove anything");
    QCOMPARE(poller.found(), std::size_t(0));
    QCOMPARE(retries_of(key), 8);
}

void TstPinInput::front_end_never_shows_the_pin()
{
    vkey_fixture::VirtualKey key({u"--seed-demo"_s, u"--pin"_s, QString::fromLatin1(pin)});
    QVERIFY(key.port > 0);
    QTemporaryDir dir;
    const QString script = dir.filePath(u"keymoss-mac.sh"_s);
    QVERIFY(QFile::copy(QStringLiteral(KEYMOSS_CLI_SCRIPT), script));
    QVERIFY(QFile::link(tool_path(), dir.filePath(u"fido2-korvex"_s)));
    qputenv("KEYMOSS_VIRTUAL_KEYS", key.device().toLatin1());

    const int runs = rounds();
    Poller poller(pin, "--pin-stdin");
    int succeeded = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess sh;
        sh.start(u"sh"_s, {script, u"-storage"_s, u"-device"_s, u"1"_s});
        sh.write(pin + "\n");
        sh.closeWriteChannel();
        sh.waitForFinished(30000);
        succeeded += sh.exitCode() == 0 && sh.readAllStandardOutput().contains("existing rk(s): 5");
    }
    poller.stop();
    qunsetenv("KEYMOSS_VIRTUAL_KEYS");
    QCOMPARE(succeeded, runs);
    qInfo("front-end tool runs seen by the poller: %zu of %d; PIN found: %zu", poller.seen(), runs, poller.found());
    QVERIFY2(poller.seen() >= std::size_t(runs / 2), "the poller saw too few runs to prove anything");
    QCOMPARE(poller.found(), std::size_t(0));
    QCOMPARE(retries_of(key), 8);
}

void TstPinInput::tool_holding_the_pin_leaves_no_core_file_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("core");
    QTest::newRow("as it runs") << QStringList{} << false;
    // Shows that this test would see a core file: the debugging switch lets the tool leave one.
    QTest::newRow("dumps allowed for debugging") << QStringList{u"KEYMOSS_ALLOW_CORE_DUMPS=1"_s} << true;
}

// The tool is killed by a signal that leaves a core file while it holds the PIN, waiting for a slow
// key, with core files allowed by its resource limit: none is written.
void TstPinInput::tool_holding_the_pin_leaves_no_core_file()
{
    QFETCH(QStringList, env);
    vkey_fixture::VirtualKey key({u"--pin"_s, QString::fromLatin1(pin), u"--answer-delay"_s, u"20000"_s});
    QVERIFY(key.port > 0);
    // 1.5 s: the PIN is read; the key takes 20 s to answer.
    const int cores = fixture::core_files_after_abort(tool_path(), {u"-I"_s, u"-c"_s, u"--pin-stdin"_s, key.device()},
                                                      env, 1500, pin + "\n");
    if (cores == -2)
        QSKIP("core files do not go to the process's working directory on this system");
    QFETCH(bool, core);
    QCOMPARE(cores, core ? 1 : 0);
}

QTEST_GUILESS_MAIN(TstPinInput)
#include "tst_pin_input.moc"
