// The virtual key's state file: whatever the parser accepts is written back in a form that
// parses to the same state, and the writer's own text is a fixed point.
#include "fuzz/check.h"
#include "vkey/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const auto state = vkey::parse_state(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!state) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(state->pin_retries >= 0 && state->pin_retries <= vkey::max_pin_retries);
    FUZZ_CHECK(state->uv_retries >= 0 && state->uv_retries <= vkey::max_uv_retries);
    const std::string text = vkey::state_text(*state);
    const auto again = vkey::parse_state(text, error);
    FUZZ_CHECK(again);
    FUZZ_CHECK(vkey::state_text(*again) == text);
    return 0;
}
