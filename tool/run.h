#pragma once
#include <QString>
#include <QStringList>

namespace tool {

struct RunResult {
    bool ran = false;    // false: it did not start, or its output was not UTF-8
    QString error;       // the system's or the decoder's error text when !ran
    int exit_status = -1;  // negative: the signal that ended it
    QString out;
    QString err;
    bool started = false;      // false: it could not be started at all
    bool undecodable = false;  // the output was not valid UTF-8, so there is none to show

    bool succeeded() const { return ran && exit_status == 0; }
};

// Strict UTF-8 with CR LF and lone CR read as LF; *ok is false for bytes that are not UTF-8.
QString decode_output(const QByteArray& bytes, bool* ok);

// Runs argv[0] with the rest as its arguments, no shell, the program's own standard input
// forwarded; waits without a time limit and collects both streams in full.
RunResult run_captured(const QStringList& argv);

// What follows "Output: " in an error box: the run's standard error, or why there is none.
QString output_part(const RunResult& run);

} // namespace tool
