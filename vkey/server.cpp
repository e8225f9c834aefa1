#include "vkey/server.h"
#include "vkey/ctaphid.h"
#include "vkey/u2f.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vkey {

namespace {

constexpr std::uint8_t capability_cbor = 0x04;
constexpr std::uint8_t capability_no_msg = 0x08;
constexpr std::uint8_t keepalive_processing = 0x01;
constexpr std::uint8_t keepalive_up_needed = 0x02;
constexpr int keepalive_interval_ms = 100;

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Peer {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A pseudo-terminal master reads what clients write to the slave as a byte stream: each write is
// one output report, 65 bytes from report ID 0. While no client has the slave open the master
// shows POLLHUP; a hidraw node then drops the key's reports, and so does this link.
constexpr std::size_t pty_report_len = hid::frame_len + 1;
constexpr int pty_idle_ms = 10; // how often a master without clients is looked at again

bool client_present(Link& link)
{
    pollfd ready{link.fd, 0, 0};
    bool present = poll(&ready, 1, 0) >= 0 && !(ready.revents & POLLHUP);
    if (link.client_present && !present) {
        // The last client went: a half-written report is gone, and reports it left unread are
        // not for the next client, who opens a fresh hidraw node.
        link.input.clear();
        int slave = open(link.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave >= 0) {
            tcflush(slave, TCIFLUSH);
            close(slave);
        }
    }
    link.client_present = present;
    return present;
}

void send_frames(Link& link, const Peer& peer, std::uint32_t cid, std::uint8_t command, const Bytes& payload)
{
    if (link.pty && !client_present(link))
        return;
    for (const hid::Frame& frame : hid::frames(cid, command, payload)) {
        if (link.pty) {
            // Full: a client that does not read loses reports, as from a hidraw node.
            if (write(link.fd, frame.data(), frame.size()) < 0)
                return;
        } else {
            sendto(link.fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&peer.address),
                   peer.length);
        }
    }
}

// Waits up to timeout_ms (-1: for ever) for a frame to read; false after the time, or at once
// after a pause when a pty has no client.
bool frame_waiting(Link& link, int timeout_ms)
{
    if (link.pty && link.input.size() >= pty_report_len)
        return true;
    pollfd ready{link.fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0)
        return false;
    if (link.pty && (ready.revents & POLLHUP)) {
        client_present(link);
        int pause = timeout_ms < 0 ? pty_idle_ms : std::min(timeout_ms, pty_idle_ms);
        poll(nullptr, 0, pause);
        return false;
    }
    return true;
}

// One frame into buffer (room for frame_len + 1 bytes) and its sender; its length, or 0.
std::size_t read_frame(Link& link, Peer& sender, std::uint8_t* buffer)
{
    if (!link.pty) {
        sender.length = sizeof sender.address;
        ssize_t n = recvfrom(link.fd, buffer, hid::frame_len + 1, 0, reinterpret_cast<sockaddr*>(&sender.address),
                             &sender.length);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (link.input.size() < pty_report_len) {
        std::uint8_t chunk[4096];
        ssize_t n = read(link.fd, chunk, sizeof chunk);
        if (n > 0) {
            link.client_present = true;
            link.input.insert(link.input.end(), chunk, chunk + n);
        }
    }
    if (link.input.size() < pty_report_len)
        return 0;
    // Report ID 0 comes first; the frame follows it.
    std::copy(link.input.begin() + 1, link.input.begin() + pty_report_len, buffer);
    link.input.erase(link.input.begin(), link.input.begin() + pty_report_len);
    return hid::frame_len;
}

struct Channels {
    std::uint32_t next = 1;
    std::set<std::uint32_t> open;
};

// CTAP2 keys here speak no CTAP1 (U2F) messages, except the preview ones, which came with both.
std::uint8_t capabilities(const Config& config)
{
    switch (config.profile) {
    case Profile::u2f:
        return 0;
    case Profile::ctap21_pre:
        return capability_cbor;
    default:
        return capability_cbor | capability_no_msg;
    }
}

Bytes init_reply(Channels& channels, const Config& config, const hid::Message& message)
{
    std::uint32_t cid = message.cid;
    if (cid == hid::broadcast_cid) {
        cid = channels.next++;
        if (channels.next == hid::broadcast_cid)
            channels.next = 1;
        channels.open.insert(cid);
    }
    Bytes reply = message.payload; // the nonce
    for (int i = 0; i < 4; ++i)
        reply.push_back(static_cast<std::uint8_t>(cid >> (24 - 8 * i)));
    Bytes version{2, 1, 0, 0, capabilities(config)}; // CTAPHID protocol 2, device version 1.0.0
    return concat(reply, version);
}

// A slow answer: keepalives every interval until exactly delay_ms have passed, while the key
// keeps serving CTAPHID. CANCEL on the waiting channel ends the request with KEEPALIVE_CANCEL,
// INIT on it ends the request and is answered; other channels hear that the key is busy.
// False when the request is not to be answered any more.
bool wait_to_answer(Link& link, const Peer& waiting, Channels& channels, const Config& config, std::uint32_t cid)
{
    const long long end = now_ms() + config.answer_delay_ms;
    long long next_keepalive = now_ms();
    hid::Receiver meanwhile;
    for (long long now = now_ms(); now < end; now = now_ms()) {
        if (now >= next_keepalive) {
            send_frames(link, waiting, cid, hid::command::keepalive, {keepalive_processing});
            next_keepalive = now + keepalive_interval_ms;
        }
        // Never negative: poll would wait for ever.
        int wait = static_cast<int>(std::max(0LL, std::min(end, next_keepalive) - now));
        if (!frame_waiting(link, wait))
            continue;
        std::uint8_t buffer[hid::frame_len + 1];
        Peer sender;
        std::size_t n = read_frame(link, sender, buffer);
        if (n == 0)
            continue;
        hid::Received received = hid::receive(meanwhile, buffer, n, now_ms());
        if (received.kind == hid::Received::error) {
            send_frames(link, sender, received.cid, hid::command::error, {received.code});
            continue;
        }
        if (received.kind != hid::Received::message)
            continue;
        const hid::Message& message = received.content;
        if (message.cid == cid && message.command == hid::command::cancel) {
            send_frames(link, waiting, cid, hid::command::cbor, {status::keepalive_cancel});
            return false;
        }
        if (message.cid == cid && message.command == hid::command::init && message.payload.size() == 8) {
            send_frames(link, sender, cid, hid::command::init, init_reply(channels, config, message));
            return false;
        }
        send_frames(link, sender, message.cid, hid::command::error, {hid::error::channel_busy});
    }
    return true;
}

// Commands that wait for a touch on a real key send a keepalive first.
bool wants_touch(const Bytes& request)
{
    return !request.empty() && (request[0] == 0x01 || request[0] == 0x07 || request[0] == 0x09 || request[0] == 0x40);
}

void answer(Link& link, const Peer& peer, Channels& channels, Key& key, const hid::Message& message)
{
    if (message.command == hid::command::init) {
        if (message.cid != hid::broadcast_cid && !channels.open.count(message.cid))
            send_frames(link, peer, message.cid, hid::command::error, {hid::error::invalid_channel});
        else
            send_frames(link, peer, message.cid, hid::command::init, init_reply(channels, key.config, message));
        return;
    }
    if (!channels.open.count(message.cid)) {
        send_frames(link, peer, message.cid, hid::command::error, {hid::error::invalid_channel});
        return;
    }
    bool cbor = capabilities(key.config) & capability_cbor;
    bool msg = !(capabilities(key.config) & capability_no_msg);
    switch (message.command) {
    case hid::command::msg:
        if (!msg)
            break;
        send_frames(link, peer, message.cid, hid::command::msg, u2f::handle(key, message.payload));
        return;
    case hid::command::ping:
        send_frames(link, peer, message.cid, hid::command::ping, message.payload);
        return;
    case hid::command::cancel:
        return; // nothing runs in the background to cancel
    case hid::command::describe:
        send_frames(link, peer, message.cid, hid::command::describe,
                    to_bytes(key.config.manufacturer + "\n" + key.config.product
                             + (key.config.serial.empty() ? "" : "\n" + key.config.serial)));
        return;
    case hid::command::cbor: {
        if (!cbor)
            break;
        if (wants_touch(message.payload))
            send_frames(link, peer, message.cid, hid::command::keepalive, {keepalive_up_needed});
        if (key.config.answer_delay_ms > 0 && !wait_to_answer(link, peer, channels, key.config, message.cid))
            return;
        // Only a kept state is saved, and only after a request that may have changed it did.
        std::optional<State> before;
        if (key.persist && !reads_only(message.payload))
            before = key.state;
        Bytes reply = handle_request(key, message.payload);
        // A change the key could not keep is not reported as done.
        if (before && key.state != *before) {
            key.session.state_unsaved = !key.persist();
            if (key.session.state_unsaved)
                reply = {status::other};
        }
        send_frames(link, peer, message.cid, hid::command::cbor, reply);
        return;
    }
    default:
        break;
    }
    send_frames(link, peer, message.cid, hid::command::error, {hid::error::invalid_cmd});
}

} // namespace

int open_socket(int port, int& bound_port, std::string& error)
{
    // Close-on-exec through fcntl: SOCK_CLOEXEC is not on every system (macOS lacks it).
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (fd < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0
        || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    bound_port = ntohs(address.sin_port);
    return fd;
}

bool open_pty(Link& link, std::string& error)
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    const char* slave = fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0 ? ptsname(fd) : nullptr;
    int slave_fd = slave ? open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios raw{};
    bool made = slave_fd >= 0 && tcgetattr(slave_fd, &raw) == 0;
    if (made) {
        // Nothing translated or echoed; a read returns once a whole 64-byte report is there, and
        // poll says readable only then.
        raw.c_iflag = 0;
        raw.c_oflag = 0;
        raw.c_lflag = 0;
        raw.c_cc[VMIN] = hid::frame_len;
        raw.c_cc[VTIME] = 0;
        made = tcsetattr(slave_fd, TCSANOW, &raw) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0
               && fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    }
    if (!made)
        error = std::strerror(errno);
    if (made)
        link = Link{fd, true, slave, {}, false};
    // Closed once, the slave shows the master POLLHUP until a client opens it.
    if (slave_fd >= 0)
        close(slave_fd);
    if (!made && fd >= 0)
        close(fd);
    return made;
}

void serve(Link& link, Key& key, const std::string& state_path)
{
    hid::Receiver receiver;
    Channels channels;
    Peer peer;
    Peer pending_peer; // the sender of the half-received message
    if (!state_path.empty())
        key.persist = [&key, state_path] {
            std::string error;
            if (save_state(state_path, key.state, error))
                return true;
            std::cerr << "keymoss-vkey: cannot save the state: " << error << '\n';
            return false;
        };
    for (;;) {
        // A half-sent message times out even while other programs keep sending.
        if (std::optional<hid::Received> expired = hid::expire(receiver, now_ms()))
            send_frames(link, pending_peer, expired->cid, hid::command::error, {expired->code});
        if (!frame_waiting(link, receiver.pending ? 100 : -1))
            continue;
        std::uint8_t buffer[hid::frame_len + 1];
        std::size_t n = read_frame(link, peer, buffer);
        if (n == 0)
            continue;
        bool was_pending = receiver.pending.has_value();
        hid::Received received = hid::receive(receiver, buffer, n, now_ms());
        if (receiver.pending && !was_pending)
            pending_peer = peer;
        if (received.kind == hid::Received::error)
            send_frames(link, peer, received.cid, hid::command::error, {received.code});
        else if (received.kind == hid::Received::message)
            answer(link, peer, channels, key, received.content);
    }
}

} // namespace vkey
