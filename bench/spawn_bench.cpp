// A captured run against the floor: posix_spawn of the same child, both streams read to their
// end, waited for. Alternates the two and prints one line of figures.
// bench-spawn ROUNDS PROGRAM [ARGS...]
#include "bench/spawn.h"
#include "tool/run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fputs("usage: bench-spawn ROUNDS PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QList<double> captured, spawned;
    const auto time_captured = [&] {
        QElapsedTimer timer;
        timer.start();
        const tool::RunResult run = tool::run_captured(args);
        captured << bench::elapsed_ms(timer);
        if (!run.succeeded())
            qFatal("the captured run failed: %s", qPrintable(run.error));
    };
    const auto time_spawned = [&] {
        QElapsedTimer timer;
        timer.start();
        if (bench::spawn_and_wait(args) != 0)
            qFatal("the spawned run failed");
        spawned << bench::elapsed_ms(timer);
    };
    bench::alternate(rounds, time_captured, time_spawned);
    bench::print_pairs("captured", captured, "spawn", spawned);
    return 0;
}
