#pragma once
// CTAPHID framing: 64-byte frames into messages and back, one transaction at a time; while a
// message is half received, other channels are answered CTAP1_ERR_CHANNEL_BUSY.
#include "vkey/bytes.h"

#include <array>
#include <optional>

namespace vkey::hid {

constexpr std::size_t frame_len = 64;
constexpr std::uint32_t broadcast_cid = 0xFFFFFFFF;
using Frame = std::array<std::uint8_t, frame_len>;

namespace command {
constexpr std::uint8_t ping = 0x01;
constexpr std::uint8_t msg = 0x03;
constexpr std::uint8_t init = 0x06;
constexpr std::uint8_t cbor = 0x10;
constexpr std::uint8_t cancel = 0x11;
constexpr std::uint8_t keepalive = 0x3B;
constexpr std::uint8_t describe = 0x41; // vendor: "MANUFACTURER\nPRODUCT", see vkey/udp_io.h
constexpr std::uint8_t error = 0x3F;
} // namespace command

namespace error {
constexpr std::uint8_t invalid_cmd = 0x01;
constexpr std::uint8_t invalid_len = 0x03;
constexpr std::uint8_t invalid_seq = 0x04;
constexpr std::uint8_t msg_timeout = 0x05;
constexpr std::uint8_t channel_busy = 0x06;
constexpr std::uint8_t invalid_channel = 0x0B;
} // namespace error

struct Message {
    std::uint32_t cid = 0;
    std::uint8_t command = 0;
    Bytes payload;
};

// A message whose continuation frames are still arriving.
struct Assembly {
    Message message;
    std::size_t expected = 0;
    std::uint8_t next_seq = 0;
    long long last_frame_ms = 0;
};

struct Receiver {
    std::optional<Assembly> pending;
};

struct Received {
    enum Kind { nothing, message, error } kind = nothing;
    Message content;       // for message
    std::uint32_t cid = 0; // for error
    std::uint8_t code = 0; // for error
};

Received receive(Receiver& receiver, const std::uint8_t* data, std::size_t length, long long now_ms);
// A transaction left half-sent too long: the error to send, if it has expired.
std::optional<Received> expire(Receiver& receiver, long long now_ms);

std::vector<Frame> frames(std::uint32_t cid, std::uint8_t command, const Bytes& payload);

} // namespace vkey::hid
