#include "korvex/deadline.h"

#include "korvex/device.h"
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

using steady = std::chrono::steady_clock;

// Built before the alarm is armed: the handler may only write and leave.
char expired_text[160];
std::size_t expired_length = 0;
steady::time_point run_started;
std::chrono::seconds run_limit{0};

extern "C" void run_expired(int)
{
    restore_terminal_echo();
    ssize_t ignored = ::write(STDERR_FILENO, expired_text, expired_length);
    (void)ignored;
    _exit(1);
}

// Sets the limit to `limit` after the start. The alarm is off while the text changes, so the
// handler never writes a half-built one.
void arm(std::chrono::seconds limit)
{
    alarm(0);
    run_limit = limit;
    const std::string text = failure_text("run", FIDO_ERR_TIMEOUT,
                                          "the operation did not end within " + std::to_string(limit.count()) + " s");
    expired_length = std::min(text.size(), sizeof expired_text);
    std::memcpy(expired_text, text.data(), expired_length);
    const auto left = std::chrono::ceil<std::chrono::seconds>(run_started + limit - steady::now());
    alarm(static_cast<unsigned>(std::max<std::chrono::seconds::rep>(left.count(), 1)));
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
    struct sigaction on_alarm = {};
    on_alarm.sa_handler = run_expired;
    sigemptyset(&on_alarm.sa_mask);
    sigaction(SIGALRM, &on_alarm, nullptr);
    run_started = steady::now();
    arm(std::chrono::seconds(is_interactive(op) ? interactive_run_seconds : captured_run_seconds));
}

void extend_run_deadline(std::chrono::milliseconds more)
{
    const auto wanted = std::chrono::ceil<std::chrono::seconds>(steady::now() - run_started + more);
    const auto limit = std::min(wanted, std::chrono::seconds(listing_run_max_seconds));
    if (limit > run_limit)
        arm(limit);
}

std::chrono::milliseconds enumeration_timeout(std::uint64_t entries, std::chrono::milliseconds measured,
                                              unsigned measured_requests)
{
    using std::chrono::milliseconds;
    // Four times the key's pace a request, and never less than 100 ms: a key that is slow now
    // may be slower still for a moment, but one that stops answering is given up on.
    const milliseconds pace = measured / std::max(measured_requests, 1u);
    const milliseconds per_request = std::max(4 * pace, milliseconds(100));
    // The PIN token's two requests and the first of the enumeration, then one an entry.
    const std::uint64_t requests = std::min<std::uint64_t>(entries, 10'000'000) + 3;
    const std::uint64_t most = std::uint64_t(listing_run_max_seconds) * 1000;
    const std::uint64_t total = std::uint64_t(captured_timeout_ms)
                                + std::min<std::uint64_t>(requests * std::uint64_t(per_request.count()), most);
    return milliseconds(std::min(total, most));
}

} // namespace korvex
