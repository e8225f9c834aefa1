#include "bench/spawn.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

int spawn_and_wait(const QStringList& argv, const std::optional<QByteArrayView>& input)
{
    std::vector<std::string> words;
    for (const QString& word : argv)
        words.push_back(word.toStdString());
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(err) != 0 || (input && pipe(in) != 0))
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (input) {
        // A PIN line fits in the pipe's buffer, so this write does not wait for the child.
        close(in[0]);
        if (started == 0 && write(in[1], input->constData(), static_cast<size_t>(input->size())) < 0)
            return -1;
        close(in[1]);
    }
    if (started != 0)
        return -1;
    std::string collected;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t got = read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                collected.append(buffer, static_cast<size_t>(got));
            } else {
                close(fd.fd);
                fd.fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double elapsed_ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void print_pairs(const char* a_name, const QList<double>& a, const char* b_name, const QList<double>& b)
{
    std::printf("RESULT %s_ms=%.3f %s_ms=%.3f ratios=", a_name, median(a), b_name, median(b));
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        std::printf("%s%.4f", i ? "," : "", a.at(i) / b.at(i));
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace bench
