// The virtual key's request dispatcher: a run of CTAP2 requests against one key. Every reply is a
// status byte and at most one canonical CBOR item, and the key's state stays within its bounds and
// survives a save and a load.
#include "fuzz/check.h"
#include "vkey/key.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

void check_state(const vkey::Key& key)
{
    const vkey::State& state = key.state;
    FUZZ_CHECK(state.pin_retries >= 0 && state.pin_retries <= vkey::max_pin_retries);
    FUZZ_CHECK(state.uv_retries >= 0 && state.uv_retries <= vkey::max_uv_retries);
    FUZZ_CHECK(state.credentials.size() <= key.config.max_credentials);
    FUZZ_CHECK(state.fingerprints.size() <= key.config.max_fingerprints);
    std::string error;
    const std::string text = vkey::state_text(state);
    const auto loaded = vkey::parse_state(text, error);
    FUZZ_CHECK(loaded && vkey::state_text(*loaded) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    vkey::Key key;
    key.config.profile = static_cast<vkey::Profile>(input.ConsumeIntegralInRange(0, 4));
    key.config.sensor = input.ConsumeBool();
    key.config.max_credentials = input.ConsumeIntegralInRange<std::size_t>(1, 4);
    key.config.max_fingerprints = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (int n = 0; n < 8 && input.remaining_bytes() > 0; ++n) {
        const vkey::Bytes request = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 600));
        const vkey::Bytes reply = vkey::handle_request(key, request);
        FUZZ_CHECK(!reply.empty());
        if (reply.size() > 1) {
            FUZZ_CHECK(reply[0] == 0);
            const vkey::Bytes body(reply.begin() + 1, reply.end());
            const vkey::cbor::Item item = vkey::cbor::decode(body);
            FUZZ_CHECK(item && vkey::cbor::encode(item.get()) == body);
        }
        check_state(key);
    }
    return 0;
}
