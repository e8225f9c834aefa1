#include "tool/run.h"

#include <QEventLoop>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace tool {

namespace {

std::chrono::milliseconds forced_deadline{0};

// The run being waited for; cancel_run() reaches it through here.
struct Waiting {
    QProcess* process = nullptr;
    bool cancelled = false;
};
Waiting* waiting = nullptr;

void signal_group(const QProcess& process, int signal_number)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return;
    ::kill(static_cast<pid_t>(-pid), signal_number);
    ::kill(static_cast<pid_t>(pid), signal_number);
}

QString seconds_text(std::chrono::milliseconds ms)
{
    return QString::number(std::chrono::duration<double>(ms).count());
}

// Input up to this size fits an empty pipe's buffer on Linux and macOS, so writing it before the
// child starts never waits for a reader.
constexpr qsizetype pipe_input_limit = 16 * 1024;

// A pipe that already holds input and then its end; the read end stays open for the child.
struct InputPipe {
    int read_end = -1;
    int write_end = -1;
    int error = 0; // errno of the step that failed
    explicit InputPipe(QByteArrayView input)
    {
        int ends[2];
        if (input.size() > pipe_input_limit || ::pipe(ends) != 0) {
            error = errno;
            return;
        }
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        read_end = ends[0];
        write_end = ends[1];
        for (qsizetype done = 0; done < input.size();) {
            const ssize_t n = ::write(write_end, input.data() + done, std::size_t(input.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                close();
                return;
            }
            done += n;
        }
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;
    ~InputPipe() { close(); }
    bool ready() const { return read_end >= 0; }
    // Where QProcess opens the read end for the child (the open happens in start()).
    QString path() const { return QStringLiteral("/dev/fd/%1").arg(read_end); }
    void close()
    {
        if (read_end >= 0)
            ::close(read_end);
        if (write_end >= 0)
            ::close(write_end);
        read_end = write_end = -1;
    }
};

} // namespace

QString decode_output(const QByteArray& bytes, bool* ok)
{
    // Keep a leading byte-order mark as a character, and treat a sequence cut off at the end as
    // invalid: the whole output is decoded at once.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    if (!*ok)
        return {};
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

struct StartedRun {
    QString program;
    std::chrono::milliseconds deadline{0};
    QString start_error;    // why it was not started at all
    QByteArray large_input; // input too large for the pipe, written through QProcess once it runs
    QProcess process;
    QTimer deadline_timer;
    QByteArray out;
    QByteArray err;
    bool too_large = false;
    bool timed_out = false;

    // Takes what arrived; past the cap, ends the run and keeps nothing.
    void collect()
    {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        if (!too_large && (out.size() > max_stream_bytes || err.size() > max_stream_bytes)) {
            too_large = true;
            signal_group(process, SIGKILL);
        }
        if (too_large) {
            out.clear();
            err.clear();
        }
    }
};

void StartedRunDeleter::operator()(StartedRun* run) const
{
    if (run->process.state() != QProcess::NotRunning) {
        signal_group(run->process, SIGKILL);
        run->process.waitForFinished(-1);
    }
    delete run;
}

PendingRun start_captured(const QStringList& argv, const std::optional<QByteArrayView>& input)
{
    PendingRun run(new StartedRun);
    if (argv.isEmpty())
        return run;
    run->program = argv.first();
    run->deadline = forced_deadline.count() > 0 ? forced_deadline : deadline_for(argv);
    QProcess& process = run->process;
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    std::optional<InputPipe> pipe;
    if (input && input->size() <= pipe_input_limit)
        pipe.emplace(*input);
    const bool through_pipe = pipe && pipe->ready();
    // Input that fits a pipe (a PIN, say) goes through one or not at all: no other buffer may
    // keep a copy of it.
    if (pipe && !through_pipe) {
        run->start_error = QStringLiteral("No pipe could be made for the standard input of %1: %2")
                               .arg(run->program, QString::fromLocal8Bit(std::strerror(pipe->error)));
        return run;
    }
    if (!input)
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    else if (through_pipe)
        process.setStandardInputFile(pipe->path());
    else
        run->large_input = input->toByteArray();
    // Its own process group, so that ending it reaches whatever it started; on Linux it also
    // ends when the application does.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    });
    StartedRun* raw = run.get();
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [raw] { raw->collect(); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [raw] { raw->collect(); });
    run->deadline_timer.setSingleShot(true);
    QObject::connect(&run->deadline_timer, &QTimer::timeout, &run->deadline_timer, [raw] {
        raw->timed_out = true;
        signal_group(raw->process, SIGKILL);
    });
    process.start(input && !through_pipe ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    run->deadline_timer.start(run->deadline);
    return run; // the pipe closes here: the child holds the only read end, and sees the end of input
}

RunResult finish_captured(PendingRun run)
{
    RunResult result;
    if (run->program.isEmpty()) {
        result.error = QStringLiteral("no program to run");
        return result;
    }
    if (!run->start_error.isEmpty()) {
        result.error = run->start_error;
        return result;
    }
    QProcess& process = run->process;
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    if (process.openMode() & QIODevice::WriteOnly) {
        process.write(run->large_input);
        process.closeWriteChannel();
    }
    Waiting here{&process};
    Waiting* outer = std::exchange(waiting, &here);
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    waiting = outer;
    run->deadline_timer.stop();
    // The loop also ends when the application quits (and returns at once once it has been asked
    // to): the run is then ended, never read as finished.
    const bool interrupted = process.state() != QProcess::NotRunning;
    if (interrupted) {
        signal_group(process, SIGKILL);
        process.waitForFinished(-1);
    }
    run->collect();

    const QString& program = run->program;
    if (run->too_large) {
        result.too_large = true;
        result.error = QStringLiteral("The output of %1 was too large (over %2 MiB on one stream), so it was ended.")
                           .arg(program, QString::number(max_stream_bytes / (1024 * 1024)));
        return result;
    }
    if (interrupted) {
        result.interrupted = true;
        result.error = QStringLiteral("The run of %1 was ended because the program is quitting.").arg(program);
        return result;
    }
    if (here.cancelled) {
        result.cancelled = true;
        result.error = QStringLiteral("The run of %1 was cancelled.").arg(program);
        return result;
    }
    if (run->timed_out) {
        result.timed_out = true;
        result.error = QStringLiteral("%1 did not finish within %2 seconds, so it was ended.")
                           .arg(program, seconds_text(run->deadline));
        return result;
    }
    bool out_ok = false;
    bool err_ok = false;
    result.out = decode_output(run->out, &out_ok);
    result.err = decode_output(run->err, &err_ok);
    if (!out_ok || !err_ok) {
        result.out.clear();
        result.err.clear();
        result.undecodable = true;
        result.error = QStringLiteral("The %1 of %2 is not valid UTF-8 text.")
                           .arg(out_ok ? QStringLiteral("standard error") : QStringLiteral("standard output"), program);
        return result;
    }
    result.ran = true;
    // A crash reads as a failed exit (negative: the signal), its standard error kept.
    if (process.exitStatus() == QProcess::CrashExit)
        result.exit_status = process.exitCode() > 0 ? -process.exitCode() : -1;
    else
        result.exit_status = process.exitCode();
    return result;
}

RunResult run_captured(const QStringList& argv, const std::optional<QByteArrayView>& input)
{
    return finish_captured(start_captured(argv, input));
}

void cancel_run()
{
    if (!waiting || waiting->cancelled)
        return;
    waiting->cancelled = true;
    signal_group(*waiting->process, SIGTERM);
}

std::chrono::milliseconds deadline_for(const QStringList& argv)
{
    const bool listing = argv.size() > 2 && argv[1] == QLatin1String("-L")
                         && (argv[2] == QLatin1String("-r") || argv[2] == QLatin1String("-k"));
    return listing ? listing_run_deadline : run_deadline;
}

void set_run_deadline(std::chrono::milliseconds value)
{
    forced_deadline = std::max(value, std::chrono::milliseconds(0));
}

QString output_part(const RunResult& run)
{
    if (run.too_large)
        return QStringLiteral("(not shown: it was too large)");
    if (run.timed_out || run.cancelled || run.interrupted)
        return QStringLiteral("(not shown: the tool was ended before it finished)");
    if (run.undecodable)
        return QStringLiteral("(not shown: it was not valid UTF-8 text)");
    if (!run.started)
        return QStringLiteral("(none: the tool could not be started)");
    return run.err;
}

} // namespace tool
