// -R: resetting a key, guided on the terminal. Keys accept a reset only within their first seconds
// after being plugged in, so after the confirmation word the user plugs the key out and in again
// and touches it while a countdown shows what is left of that window.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/listing.h"
#include "korvex/prompt.h"
#include "korvex/report.h"
#include "korvex/text.h"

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
    std::thread ticker; // last: it starts once the members it uses exist
};

// What tells a key apart from another of its model: a re-plug that brings back another key (a
// new node gets the lowest free hidraw minor, so often the one the chosen key had) must not have
// it erased unasked.
struct key_identity {
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string aaguid; // hex; empty when getInfo could not be read
    std::uint64_t firmware = 0;
};

key_identity identify(const std::string &path, fido_dev_t *dev)
{
    key_identity id;
    if (const auto entry = describe_device(path)) {
        id.manufacturer = entry->manufacturer;
        id.product = entry->product_name;
    }
    id.serial = usb_serial(path);
    cbor_info ci(fido_cbor_info_new());
    if (dev && ci && fido_dev_is_fido2(dev) && fido_dev_get_cbor_info(dev, ci.get()) == FIDO_OK) {
        if (const unsigned char *aaguid = fido_cbor_info_aaguid_ptr(ci.get()))
            id.aaguid = hex_encode(bytes(aaguid, aaguid + fido_cbor_info_aaguid_len(ci.get())));
        id.firmware = fido_cbor_info_fwversion(ci.get());
    }
    return id;
}

std::string named(const std::string &path, const key_identity &id)
{
    std::string text = printable(path) + " (" + printable(id.manufacturer + " " + id.product);
    if (!id.serial.empty())
        text += ", serial " + printable(id.serial);
    return text + ")";
}

// Why the key that came back may not be the one chosen; empty when it is that key as far as
// anything tells.
std::string doubt(const key_identity &chosen, const key_identity &back)
{
    std::vector<std::string> differs;
    if (chosen.manufacturer != back.manufacturer || chosen.product != back.product)
        differs.push_back("its name (" + printable(chosen.manufacturer + " " + chosen.product) + " was chosen)");
    if (chosen.serial != back.serial)
        differs.push_back("its serial number (" + (chosen.serial.empty() ? "none" : printable(chosen.serial))
                          + " was chosen)");
    if (chosen.aaguid.empty() || back.aaguid.empty())
        differs.push_back("its model (AAGUID) could not be read");
    else if (chosen.aaguid != back.aaguid)
        differs.push_back("its model (AAGUID)");
    if (chosen.firmware != back.firmware)
        differs.push_back("its firmware version");
    if (differs.empty() && !back.serial.empty())
        return {};
    std::string text = "The key that came back may not be the one you chose: ";
    if (differs.empty())
        return text + "it has no serial number, so it cannot be told apart from other keys of its model.\n";
    for (std::size_t i = 0; i < differs.size(); ++i)
        text += (i ? ", " : "") + differs[i];
    return text + " differ.\n";
}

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
    key_identity chosen;
    {
        key_facts facts;
        const device dev = open_key(opts.device, step, feature::any, facts, no_timeout);
        if (!dev)
            return 1;
        chosen = identify(opts.device, dev.get());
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
    const bool gone = watch_devices(
        opts.device,
        [&](std::vector<device_entry> now) {
        if (is_listed(now, key.path))
            return false;
        while_gone = std::move(now);
        return true;
        },
        read_at);
    if (!gone)
        return fail(step, FIDO_ERR_TIMEOUT, "the key was not unplugged within 60 s; nothing was erased");
    say(tty.fd, "Plug the key in again.\n");
    std::optional<std::string> path;
    const bool back = watch_devices(
        opts.device,
        [&](const std::vector<device_entry> &now) { return (path = replugged_path(key, while_gone, now)).has_value(); },
        read_at);
    if (!back)
        return fail(step, FIDO_ERR_TIMEOUT, "the key was not plugged in again within 60 s; nothing was erased");
    const clock::time_point window_ends = read_at + reset_window;

    const device dev = open_replugged(*path);
    if (!dev)
        return 1;
    const key_identity came_back = identify(*path, dev.get());
    if (const std::string why = doubt(chosen, came_back); !why.empty()) {
        say(tty.fd, why + "Back is " + named(*path, came_back) + ".\n");
        if (!ask_for_word(tty.fd, "Type reset to erase this key, or anything else to keep it: ", "reset"))
            return fail(step, "cancelled, nothing erased");
    }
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
