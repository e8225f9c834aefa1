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

void send_frames(int fd, const Peer& peer, std::uint32_t cid, std::uint8_t command, const Bytes& payload)
{
    for (const hid::Frame& frame : hid::frames(cid, command, payload))
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&peer.address),
               peer.length);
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
    Bytes reply = message.payload;   // the nonce
    for (int i = 0; i < 4; ++i)
        reply.push_back(static_cast<std::uint8_t>(cid >> (24 - 8 * i)));
    Bytes version{2, 1, 0, 0, capabilities(config)};   // CTAPHID protocol 2, device version 1.0.0
    return concat(reply, version);
}

// A slow answer: keepalives every interval until exactly delay_ms have passed, while the key
// keeps serving CTAPHID. CANCEL on the waiting channel ends the request with KEEPALIVE_CANCEL,
// INIT on it ends the request and is answered; other channels hear that the key is busy.
// False when the request is not to be answered any more.
bool wait_to_answer(int fd, const Peer& waiting, Channels& channels, const Config& config, std::uint32_t cid)
{
    const long long end = now_ms() + config.answer_delay_ms;
    long long next_keepalive = now_ms();
    hid::Receiver meanwhile;
    for (long long now = now_ms(); now < end; now = now_ms()) {
        if (now >= next_keepalive) {
            send_frames(fd, waiting, cid, hid::command::keepalive, {keepalive_processing});
            next_keepalive = now + keepalive_interval_ms;
        }
        // Never negative: poll would wait for ever.
        int wait = static_cast<int>(std::max(0LL, std::min(end, next_keepalive) - now));
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, wait) <= 0)
            continue;
        std::uint8_t buffer[hid::frame_len + 1];
        Peer sender;
        sender.length = sizeof sender.address;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender.address),
                             &sender.length);
        if (n <= 0)
            continue;
        hid::Received received = hid::receive(meanwhile, buffer, static_cast<std::size_t>(n), now_ms());
        if (received.kind == hid::Received::error) {
            send_frames(fd, sender, received.cid, hid::command::error, {received.code});
            continue;
        }
        if (received.kind != hid::Received::message)
            continue;
        const hid::Message& message = received.content;
        if (message.cid == cid && message.command == hid::command::cancel) {
            send_frames(fd, waiting, cid, hid::command::cbor, {status::keepalive_cancel});
            return false;
        }
        if (message.cid == cid && message.command == hid::command::init && message.payload.size() == 8) {
            send_frames(fd, sender, cid, hid::command::init, init_reply(channels, config, message));
            return false;
        }
        send_frames(fd, sender, message.cid, hid::command::error, {hid::error::channel_busy});
    }
    return true;
}

// Commands that wait for a touch on a real key send a keepalive first.
bool wants_touch(const Bytes& request)
{
    return !request.empty()
        && (request[0] == 0x01 || request[0] == 0x07 || request[0] == 0x09 || request[0] == 0x40);
}

void answer(int fd, const Peer& peer, Channels& channels, Key& key, const hid::Message& message)
{
    if (message.command == hid::command::init) {
        if (message.cid != hid::broadcast_cid && !channels.open.count(message.cid))
            send_frames(fd, peer, message.cid, hid::command::error, {hid::error::invalid_channel});
        else
            send_frames(fd, peer, message.cid, hid::command::init, init_reply(channels, key.config, message));
        return;
    }
    if (!channels.open.count(message.cid)) {
        send_frames(fd, peer, message.cid, hid::command::error, {hid::error::invalid_channel});
        return;
    }
    bool cbor = capabilities(key.config) & capability_cbor;
    bool msg = !(capabilities(key.config) & capability_no_msg);
    switch (message.command) {
    case hid::command::msg:
        if (!msg)
            break;
        send_frames(fd, peer, message.cid, hid::command::msg, u2f::handle(key, message.payload));
        return;
    case hid::command::ping:
        send_frames(fd, peer, message.cid, hid::command::ping, message.payload);
        return;
    case hid::command::cancel:
        return;   // nothing runs in the background to cancel
    case hid::command::describe:
        send_frames(fd, peer, message.cid, hid::command::describe,
                    to_bytes(key.config.manufacturer + "\n" + key.config.product));
        return;
    case hid::command::cbor: {
        if (!cbor)
            break;
        if (wants_touch(message.payload))
            send_frames(fd, peer, message.cid, hid::command::keepalive, {keepalive_up_needed});
        if (key.config.answer_delay_ms > 0 && !wait_to_answer(fd, peer, channels, key.config, message.cid))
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
        send_frames(fd, peer, message.cid, hid::command::cbor, reply);
        return;
    }
    default:
        break;
    }
    send_frames(fd, peer, message.cid, hid::command::error, {hid::error::invalid_cmd});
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

void serve(int fd, Key& key, const std::string& state_path)
{
    hid::Receiver receiver;
    Channels channels;
    Peer peer;
    Peer pending_peer;   // the sender of the half-received message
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
            send_frames(fd, pending_peer, expired->cid, hid::command::error, {expired->code});
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, receiver.pending ? 100 : -1) <= 0)
            continue;
        std::uint8_t buffer[hid::frame_len + 1];
        peer.length = sizeof peer.address;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer.address),
                             &peer.length);
        if (n <= 0)
            continue;
        bool was_pending = receiver.pending.has_value();
        hid::Received received = hid::receive(receiver, buffer, static_cast<std::size_t>(n), now_ms());
        if (receiver.pending && !was_pending)
            pending_peer = peer;
        if (received.kind == hid::Received::error)
            send_frames(fd, peer, received.cid, hid::command::error, {received.code});
        else if (received.kind == hid::Received::message)
            answer(fd, peer, channels, key, received.content);
    }
}

} // namespace vkey
