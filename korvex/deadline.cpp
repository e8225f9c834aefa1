#include "korvex/deadline.h"

#include "korvex/prompt.h"
#include "korvex/report.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fido.h>
#include <string>
#include <unistd.h>

namespace korvex {

namespace {

// Built before the alarm is armed: the handler may only write and leave.
char expired_text[160];
std::size_t expired_length = 0;

extern "C" void run_expired(int)
{
    restore_terminal_echo();
    ssize_t ignored = ::write(STDERR_FILENO, expired_text, expired_length);
    (void)ignored;
    _exit(1);
}

} // namespace

bool is_interactive(operation op)
{
    switch (op) {
    case operation::set_pin:
    case operation::change_pin:
    case operation::delete_passkey:
    case operation::enrol:
    case operation::delete_template:
    case operation::rename_template:
    case operation::reset:
        return true;
    default:
        return false;
    }
}

void start_run_deadline(operation op)
{
    const unsigned seconds = is_interactive(op) ? interactive_run_seconds : captured_run_seconds;
    const std::string text = failure_text("run", FIDO_ERR_TIMEOUT,
        "the operation did not end within " + std::to_string(seconds) + " s");
    expired_length = std::min(text.size(), sizeof expired_text);
    std::memcpy(expired_text, text.data(), expired_length);
    struct sigaction on_alarm = {};
    on_alarm.sa_handler = run_expired;
    sigemptyset(&on_alarm.sa_mask);
    sigaction(SIGALRM, &on_alarm, nullptr);
    alarm(seconds);
}

} // namespace korvex
