#include "vkey/ctaphid.h"

#include <algorithm>

namespace vkey::hid {

namespace {

constexpr std::size_t init_data = frame_len - 7;
constexpr std::size_t cont_data = frame_len - 5;
constexpr std::size_t max_payload = init_data + 128 * cont_data;
constexpr long long transaction_timeout_ms = 3000;

std::uint32_t read_cid(const std::uint8_t* data)
{
    return std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 | std::uint32_t(data[2]) << 8 | data[3];
}

Received error_for(std::uint32_t cid, std::uint8_t code)
{
    Received r;
    r.kind = Received::error;
    r.cid = cid;
    r.code = code;
    return r;
}

Received whole(Message message)
{
    Received r;
    r.kind = Received::message;
    r.content = std::move(message);
    return r;
}

Received init_frame(Receiver& receiver, std::uint32_t cid, const std::uint8_t* data, long long now_ms)
{
    std::uint8_t command = data[4] & 0x7F;
    std::size_t count = std::size_t(data[5]) << 8 | data[6];
    // The channel with a half-received message keeps the key: INIT or a new request on it
    // starts over, and every other channel (broadcast INIT included) is told the key is busy.
    bool same_channel = receiver.pending && receiver.pending->message.cid == cid;
    if (same_channel)
        receiver.pending.reset();
    if (receiver.pending)
        return error_for(cid, error::channel_busy);
    if (command != command::init && (cid == 0 || cid == broadcast_cid))
        return error_for(cid, error::invalid_channel);
    if (count > max_payload || (command == command::init && count != 8))
        return error_for(cid, error::invalid_len);

    std::size_t take = std::min(count, init_data);
    Message message{cid, command, Bytes(data + 7, data + 7 + take)};
    if (take == count)
        return whole(std::move(message));
    receiver.pending = Assembly{std::move(message), count, 0, now_ms};
    return {};
}

} // namespace

Received receive(Receiver& receiver, const std::uint8_t* data, std::size_t length, long long now_ms)
{
    if (length != frame_len)
        return {};
    std::uint32_t cid = read_cid(data);
    if (data[4] & 0x80)
        return init_frame(receiver, cid, data, now_ms);

    if (!receiver.pending || receiver.pending->message.cid != cid)
        return {}; // a stray continuation belongs to nothing we wait for
    Assembly& assembly = *receiver.pending;
    if (data[4] != assembly.next_seq) {
        receiver.pending.reset();
        return error_for(cid, error::invalid_seq);
    }
    Bytes& payload = assembly.message.payload;
    std::size_t take = std::min(assembly.expected - payload.size(), cont_data);
    payload.insert(payload.end(), data + 5, data + 5 + take);
    assembly.next_seq += 1;
    assembly.last_frame_ms = now_ms;
    if (payload.size() < assembly.expected)
        return {};
    Message message = std::move(assembly.message);
    receiver.pending.reset();
    return whole(std::move(message));
}

std::optional<Received> expire(Receiver& receiver, long long now_ms)
{
    if (!receiver.pending || now_ms - receiver.pending->last_frame_ms < transaction_timeout_ms)
        return std::nullopt;
    std::uint32_t cid = receiver.pending->message.cid;
    receiver.pending.reset();
    return error_for(cid, error::msg_timeout);
}

std::vector<Frame> frames(std::uint32_t cid, std::uint8_t command, const Bytes& payload)
{
    std::vector<Frame> out;
    Frame first{};
    for (int i = 0; i < 4; ++i)
        first[i] = static_cast<std::uint8_t>(cid >> (24 - 8 * i));
    first[4] = command | 0x80;
    first[5] = static_cast<std::uint8_t>(payload.size() >> 8);
    first[6] = static_cast<std::uint8_t>(payload.size());
    std::size_t sent = std::min(payload.size(), init_data);
    std::copy_n(payload.begin(), sent, first.begin() + 7);
    out.push_back(first);
    for (std::uint8_t seq = 0; sent < payload.size(); ++seq) {
        Frame next{};
        std::copy_n(first.begin(), 4, next.begin());
        next[4] = seq;
        std::size_t take = std::min(payload.size() - sent, cont_data);
        std::copy_n(payload.begin() + static_cast<long>(sent), take, next.begin() + 5);
        sent += take;
        out.push_back(next);
    }
    return out;
}

} // namespace vkey::hid
