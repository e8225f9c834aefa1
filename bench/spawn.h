#pragma once
// Helpers of the benchmark programs: the bare floor of a child run, and figures in a form that
// bench/run reads back.
#include <QElapsedTimer>
#include <QList>
#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <optional>

namespace bench {

// posix_spawn of argv with both streams on pipes read to their end, then waitpid; the exit status.
// With input, standard input is a pipe that receives it and is then closed, as in captured runs.
int spawn_and_wait(const QStringList& argv, const std::optional<QByteArrayView>& input = std::nullopt);

// "RESULT <a>_ms=<median> <b>_ms=<median> ratios=<r1>,<r2>,..." for pairs a[i]/b[i].
void print_pairs(const char* a_name, const QList<double>& a, const char* b_name, const QList<double>& b);

double median(QList<double> values);

// Milliseconds since timer started.
double elapsed_ms(const QElapsedTimer& timer);

// Runs a then b, then b then a, and so on: a drift over time favours neither.
template <typename A, typename B>
void alternate(int rounds, A a, B b)
{
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a();
            b();
        } else {
            b();
            a();
        }
    }
}

} // namespace bench
