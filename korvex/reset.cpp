// -R: resetting a key, guided on the terminal. Keys accept a reset only within their first seconds
// after being plugged in, so after the confirmation word the user plugs the key out and in again
// and touches it while a countdown shows what is left of that window.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/listing.h"
#include "korvex/prompt.h"
#include "korvex/report.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvex {

namespace {

using clock = std::chrono::steady_clock;

// CTAP 2.1 lets a key refuse a reset later than this after power-up, and keys do; none says so.
constexpr std::chrono::seconds reset_window{10};
// How long a person gets to unplug the key, and then to plug it in again.
constexpr std::chrono::seconds replug_wait{60};
constexpr std::chrono::milliseconds watch_interval{250};
// A node that has just appeared may not open at once (udev is still setting its permissions).
constexpr int open_attempts = 4;

// What the key's refusal means for the user; keys give no reason of their own.
std::string_view reset_refusal(int fido_error)
{
    switch (fido_error) {
    case FIDO_ERR_NOT_ALLOWED:
        return "the key accepts a reset only within its first seconds after being plugged in, and that time "
               "had passed: run fido2-korvex -R again and touch the key as soon as it asks; nothing was erased";
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
        return "the key was not touched in time; nothing was erased";
    case FIDO_ERR_OPERATION_DENIED:
        return "the reset was declined at the key; nothing was erased";
    case FIDO_ERR_INVALID_COMMAND:
        return "this key cannot be reset this way";
    }
    return "";
}

// Reads the device list until seen() accepts it; false when replug_wait passed first. read_at: when
// the accepted reading began (a slow key answers the probe late).
template <typename Seen>
bool watch_devices(const std::string &path, Seen seen, clock::time_point &read_at)
{
    const clock::time_point end = clock::now() + replug_wait;
    for (;;) {
        read_at = clock::now();
        if (seen(devices_around(path)))
            return true;
        if (clock::now() >= end)
            return false;
        std::this_thread::sleep_for(watch_interval);
    }
}

std::string touch_line(clock::time_point window_ends)
{
    const auto left = std::chrono::ceil<std::chrono::seconds>(window_ends - clock::now()).count();
    if (left <= 0)
        return "\rTouch the key now; its reset window has probably closed.   ";
    return "\rTouch the key now: about " + std::to_string(left) + " s of its reset window left.   ";
}

// Rewrites the touch line once a second while the key waits for the touch.
struct countdown {
    countdown(int tty, clock::time_point window_ends)
        : ticker([this, tty, window_ends] {
              std::unique_lock lock(mutex);
              do
                  say(tty, touch_line(window_ends));
              while (!woken.wait_for(lock, std::chrono::seconds(1), [this] { return stopped; }));
          })
    {
    }
    countdown(const countdown &) = delete;
    countdown &operator=(const countdown &) = delete;
    ~countdown()
    {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        woken.notify_one();
        ticker.join();
    }
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;
    std::thread ticker;   // last: it starts once the members it uses exist
};

device open_replugged(const std::string &path)
{
    for (int attempt = 1;; ++attempt) {
        device dev = open_device(path, no_timeout, attempt < open_attempts);
        if (dev || attempt == open_attempts)
            return dev;
        std::this_thread::sleep_for(watch_interval);
    }
}

} // namespace

int reset_key(const options &opts)
{
    constexpr std::string_view step = "reset";
    {
        key_facts facts;
        if (!open_key(opts.device, step, feature::any, facts, no_timeout))
            return 1;
    }
    const terminal tty;
    if (tty.fd < 0)
        return fail(step, "no terminal to confirm the reset on");
    say(tty.fd, reset_warning());
    if (!ask_for_word(tty.fd, "Type reset to erase the key, or anything else to keep it: ", "reset"))
        return fail(step, "cancelled, nothing erased");

    const device_entry key = describe_device(opts.device).value_or(device_entry{opts.device});
    say(tty.fd, "Keys accept a reset only within their first seconds after being plugged in.\n"
                "Unplug the key now.\n");
    std::vector<device_entry> while_gone;
    clock::time_point read_at;
    const bool gone = watch_devices(opts.device, [&](std::vector<device_entry> now) {
        if (is_listed(now, key.path))
            return false;
        while_gone = std::move(now);
        return true;
    }, read_at);
    if (!gone)
        return fail(step, FIDO_ERR_TIMEOUT, "the key was not unplugged within 60 s; nothing was erased");
    say(tty.fd, "Plug the key in again.\n");
    std::optional<std::string> path;
    const bool back = watch_devices(opts.device, [&](const std::vector<device_entry> &now) {
        return (path = replugged_path(key, while_gone, now)).has_value();
    }, read_at);
    if (!back)
        return fail(step, FIDO_ERR_TIMEOUT, "the key was not plugged in again within 60 s; nothing was erased");
    const clock::time_point window_ends = read_at + reset_window;

    const device dev = open_replugged(*path);
    if (!dev)
        return 1;
    int r = FIDO_OK;
    {
        const countdown shown(tty.fd, window_ends);
        r = fido_dev_reset(dev.get());
    }
    say(tty.fd, "\n");
    if (r != FIDO_OK)
        return fail(step, r, reset_refusal(r));
    say(tty.fd, "The key is reset: it holds no passkeys, no fingerprints and no PIN.\n");
    return 0;
}

} // namespace korvex
