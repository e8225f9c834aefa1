#include "korvex/prompt.h"

#include "korvex/text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace korvex {

namespace {

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal state to put back if a signal ends the program while echo is off.
int echo_terminal = -1;
struct termios echo_saved;

extern "C" void restore_and_reraise(int signal_number)
{
    if (echo_terminal >= 0)
        tcsetattr(echo_terminal, TCSANOW, &echo_saved);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void restore_terminal_echo()
{
    if (echo_terminal >= 0)
        tcsetattr(echo_terminal, TCSANOW, &echo_saved);
}

namespace {

// Reads one line without its line feed. Returns false at end of input before a line feed.
// A line longer than the buffer is read to its end and reported through overflow.
bool read_line(int terminal, char *buffer, std::size_t capacity, std::size_t &length, bool &overflow)
{
    length = 0;
    overflow = false;
    for (;;) {
        char c = 0;
        const ssize_t got = read(terminal, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        if (c == '\r')
            continue;
        if (length + 1 < capacity)
            buffer[length++] = c;
        else
            overflow = true;
        wipe(&c, 1);
    }
}

} // namespace

int open_terminal()
{
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0)
        return terminal;
    return isatty(STDIN_FILENO) ? dup(STDIN_FILENO) : -1;
}

terminal::terminal() : fd(open_terminal()) {}

terminal::~terminal()
{
    if (fd >= 0)
        close(fd);
}

void say(int terminal, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(terminal, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool read_secret(int terminal, std::string_view prompt, secret &pin)
{
    pin.clear();
    struct termios saved;
    const bool is_terminal = tcgetattr(terminal, &saved) == 0;
    struct sigaction previous[std::size(fatal_signals)];
    if (is_terminal) {
        echo_saved = saved;
        echo_terminal = terminal;
        struct sigaction restore = {};
        restore.sa_handler = restore_and_reraise;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
            sigaction(fatal_signals[i], &restore, &previous[i]);
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // Flushing drops anything typed ahead, which the terminal would already have echoed.
        tcsetattr(terminal, TCSAFLUSH, &quiet);
    }
    say(terminal, prompt);

    std::size_t length = 0;
    bool overflow = false;
    const bool complete = read_line(terminal, pin.data, secret::capacity, length, overflow);
    pin.size = length;

    if (is_terminal) {
        tcsetattr(terminal, TCSANOW, &saved);
        echo_terminal = -1;
        for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
            sigaction(fatal_signals[i], &previous[i], nullptr);
    }
    say(terminal, "\n");
    if (!complete || overflow) {
        pin.clear();
        if (overflow)
            say(terminal, "That is too long to be a PIN.\n");
        return false;
    }
    return true;
}

bool read_new_pin(int terminal, std::size_t min_length, secret &pin, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!read_secret(terminal, "New PIN: ", pin))
            return false;
        pin_problem problem = normalise_pin(pin, min_length);
        if (problem == pin_problem::none && pin.view() == no_pin_word)
            problem = pin_problem::means_no_pin;
        if (problem == pin_problem::none) {
            secret again;
            if (!read_secret(terminal, "Repeat new PIN: ", again)) {
                pin.clear();
                return false;
            }
            if (normalise_pin(again, min_length) == pin_problem::none && again.view() == pin.view())
                return true;
            problem = pin_problem::mismatch;
        }
        pin.clear();
        say(terminal, pin_problem_text(problem, min_length) + "\n");
    }
    return false;
}

namespace {

// A short answer typed with echo on; nothing at end of input or for a line too long to be one.
std::optional<std::string> read_reply(int terminal)
{
    char answer[16];
    std::size_t length = 0;
    bool overflow = false;
    if (!read_line(terminal, answer, sizeof answer, length, overflow) || overflow)
        return std::nullopt;
    return std::string(answer, length);
}

} // namespace

bool ask_yes_no(int terminal, std::string_view question)
{
    say(terminal, std::string(question) + " (y/N) ");
    const auto reply = read_reply(terminal);
    return reply && (*reply == "y" || *reply == "Y" || *reply == "yes" || *reply == "Yes" || *reply == "YES");
}

bool ask_for_word(int terminal, std::string_view question, std::string_view word)
{
    say(terminal, question);
    const auto reply = read_reply(terminal);
    return reply && *reply == word;
}

std::optional<std::string> ask_line(int terminal, std::string_view question, bool &too_long)
{
    say(terminal, question);
    char line[max_line_bytes + 1];
    std::size_t length = 0;
    if (!read_line(terminal, line, sizeof line, length, too_long))
        return std::nullopt;
    return too_long ? std::string() : std::string(line, length);
}

} // namespace korvex
