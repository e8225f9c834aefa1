// CTAPHID reassembly: any frame sequence keeps the receiver within its bounds, and a message cut
// into frames by the key's own framer comes back whole, even with stray frames in between.
#include "fuzz/check.h"
#include "vkey/ctaphid.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr std::size_t max_payload = 57 + 128 * 59;

void check_received(const vkey::hid::Received& received)
{
    using vkey::hid::Received;
    if (received.kind == Received::message) {
        FUZZ_CHECK(received.content.payload.size() <= max_payload);
        FUZZ_CHECK(received.content.command < 0x80);
        if (received.content.command == vkey::hid::command::init)
            FUZZ_CHECK(received.content.payload.size() == 8);
        else
            FUZZ_CHECK(received.content.cid != 0 && received.content.cid != vkey::hid::broadcast_cid);
    }
}

void frame_sequence(FuzzedDataProvider& input)
{
    vkey::hid::Receiver receiver;
    long long now = 0;
    while (input.remaining_bytes() > 0) {
        now += input.ConsumeIntegralInRange(0, 4000);
        if (input.ConsumeBool()) {
            if (const auto expired = vkey::hid::expire(receiver, now))
                FUZZ_CHECK(expired->kind == vkey::hid::Received::error && !receiver.pending);
        }
        // Datagrams of any length; only whole frames count.
        const std::vector<std::uint8_t> datagram = input.ConsumeBytes<std::uint8_t>(
            input.ConsumeBool() ? vkey::hid::frame_len : input.ConsumeIntegralInRange(0, 80));
        check_received(vkey::hid::receive(receiver, datagram.data(), datagram.size(), now));
        if (receiver.pending)
            FUZZ_CHECK(receiver.pending->message.payload.size() < receiver.pending->expected
                       && receiver.pending->expected <= max_payload);
    }
}

void round_trip(FuzzedDataProvider& input)
{
    std::uint32_t cid = input.ConsumeIntegral<std::uint32_t>();
    if (cid == 0 || cid == vkey::hid::broadcast_cid)
        cid = 1;
    std::uint8_t command = input.ConsumeIntegralInRange<std::uint8_t>(0, 0x7f);
    if (command == vkey::hid::command::init)
        command = vkey::hid::command::cbor;
    const std::uint32_t stray_cid = cid + 1 == vkey::hid::broadcast_cid ? 2 : cid + 1;
    const vkey::Bytes payload = input.ConsumeBytes<std::uint8_t>(
        input.ConsumeIntegralInRange<std::size_t>(0, max_payload));
    const std::vector<vkey::hid::Frame> frames = vkey::hid::frames(cid, command, payload);
    FUZZ_CHECK(frames.size() == 1 + (payload.size() > 57 ? (payload.size() - 57 + 58) / 59 : 0));

    vkey::hid::Receiver receiver;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (input.ConsumeBool()) {
            // A continuation frame for a channel nobody waits on is ignored.
            vkey::hid::Frame stray = frames[i];
            stray[0] = static_cast<std::uint8_t>(stray_cid >> 24);
            stray[1] = static_cast<std::uint8_t>(stray_cid >> 16);
            stray[2] = static_cast<std::uint8_t>(stray_cid >> 8);
            stray[3] = static_cast<std::uint8_t>(stray_cid);
            stray[4] = static_cast<std::uint8_t>(input.ConsumeIntegralInRange(0, 127));
            FUZZ_CHECK(vkey::hid::receive(receiver, stray.data(), stray.size(), 0).kind
                       == vkey::hid::Received::nothing);
        }
        const vkey::hid::Received received = vkey::hid::receive(receiver, frames[i].data(), frames[i].size(), 0);
        if (i + 1 < frames.size()) {
            FUZZ_CHECK(received.kind == vkey::hid::Received::nothing);
            continue;
        }
        FUZZ_CHECK(received.kind == vkey::hid::Received::message);
        FUZZ_CHECK(received.content.cid == cid && received.content.command == command);
        FUZZ_CHECK(received.content.payload == payload);
        FUZZ_CHECK(!receiver.pending);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        round_trip(input);
    else
        frame_sequence(input);
    return 0;
}
