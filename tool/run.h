#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace tool {

// A captured run that collects more than this on either stream is ended and reported as failed.
inline constexpr qint64 max_stream_bytes = 16 * 1024 * 1024;
// A captured run still going after this long is ended, with every process of its group. The tool
// bounds its own waits for the key well below this.
inline constexpr std::chrono::milliseconds run_deadline{std::chrono::seconds(120)};
// The tool gives a listing of relying parties or passkeys (-L -r, -L -k) more time on a slow key
// with many entries, 30 minutes at most; the application waits a minute longer than that.
inline constexpr std::chrono::milliseconds listing_run_deadline{std::chrono::minutes(31)};

// The deadline of a captured run of argv: listing_run_deadline for those listings, else
// run_deadline.
std::chrono::milliseconds deadline_for(const QStringList& argv);

struct RunResult {
    bool ran = false;     // false: it did not start, did not finish by itself, or its output was not UTF-8
    QString error;        // why, when !ran
    int exit_status = -1; // negative: the signal that ended it
    QString out;
    QString err;
    bool started = false;     // false: it could not be started at all
    bool undecodable = false; // the output was not valid UTF-8, so there is none to show
    bool too_large = false;   // a stream passed max_stream_bytes; the run was ended, nothing kept
    bool timed_out = false;   // it outlived the deadline and was ended
    bool cancelled = false;   // cancel_run() ended it
    bool interrupted = false; // the application quit while it ran, so it was ended

    bool succeeded() const { return ran && exit_status == 0; }
};

// Strict UTF-8 with CR LF and lone CR read as LF; *ok is false for bytes that are not UTF-8.
QString decode_output(const QByteArray& bytes, bool* ok);

// Runs argv[0] with the rest as its arguments, no shell, in a process group of its own. With
// input, that is its whole standard input: written before it starts into a pipe of the run's own,
// so that no buffer keeps a copy (the caller wipes its own, a PIN's for one, once start_captured
// returns). Input that fits a pipe (every PIN does) goes through one or not at all: when no pipe
// can be made the run does not start. Larger input is written through QProcess's buffers.
// Without input, the program's own standard input is forwarded. Waits in a local event loop, so
// timers and painting go on (callers keep user input away), and collects both streams within the
// bounds above.
RunResult run_captured(const QStringList& argv, const std::optional<QByteArrayView>& input = std::nullopt);

// The same run in two steps, so that the caller can work while the program runs: start_captured
// starts it, finish_captured waits for it. A pending run dropped unfinished is ended.
struct StartedRun;
struct StartedRunDeleter {
    void operator()(StartedRun* run) const;
};
using PendingRun = std::unique_ptr<StartedRun, StartedRunDeleter>;
PendingRun start_captured(const QStringList& argv, const std::optional<QByteArrayView>& input = std::nullopt);
RunResult finish_captured(PendingRun run);

// Ends the captured run in progress, if any, with its process group; that run reports cancelled.
void cancel_run();

// Test hook: the deadline for the following runs, whatever they run; zero restores deadline_for.
void set_run_deadline(std::chrono::milliseconds deadline);

// What follows "Output: " in an error box: the run's standard error, or why there is none.
QString output_part(const RunResult& run);

} // namespace tool
