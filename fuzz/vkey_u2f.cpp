// The virtual key's U2F messages: a run of APDUs against one key, some of them registrations and
// authentications with key handles it gave out (mutated or not). Every answer ends in a status
// word the key uses, succeeds only in the shape its instruction has, and the state survives a
// save and a load.
#include "fuzz/check.h"
#include "vkey/u2f.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

using vkey::Bytes;

Bytes apdu(std::uint8_t ins, std::uint8_t p1, const Bytes& data)
{
    Bytes out{
        0x00, ins, p1, 0x00, 0x00, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    out = vkey::concat(out, data);
    return vkey::concat(out, Bytes{0x00, 0x00});
}

void check_answer(const Bytes& request, const Bytes& answer)
{
    FUZZ_CHECK(answer.size() >= 2);
    const unsigned status = unsigned(answer[answer.size() - 2]) << 8 | answer.back();
    static const unsigned known[] = {0x9000, 0x6700, 0x6985, 0x6A80, 0x6A84, 0x6D00, 0x6E00, 0x6F00};
    FUZZ_CHECK(std::find(std::begin(known), std::end(known), status) != std::end(known));
    if (status != 0x9000)
        FUZZ_CHECK(answer.size() == 2);
    else if (request[1] == 0x01)
        FUZZ_CHECK(answer.size() > 67 && answer[0] == 0x05 && answer[1] == 0x04);
    else if (request[1] == 0x02)
        FUZZ_CHECK(answer.size() > 7 && answer[0] <= 1);
    else
        FUZZ_CHECK(answer == (Bytes{'U', '2', 'F', '_', 'V', '2', 0x90, 0x00}));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    vkey::Key key;
    key.config.profile = input.ConsumeBool() ? vkey::Profile::u2f : vkey::Profile::ctap21_pre;
    std::vector<Bytes> handles;
    for (int n = 0; n < 8 && input.remaining_bytes() > 0; ++n) {
        Bytes request;
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
            request = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 300));
            break;
        case 1:
            request = apdu(0x01, 0x00, input.ConsumeBytes<std::uint8_t>(64));
            break;
        default: {
            Bytes handle = handles.empty() ? Bytes{}
                                           : handles[input.ConsumeIntegralInRange<std::size_t>(0, handles.size() - 1)];
            if (input.ConsumeBool() && !handle.empty())
                handle[input.ConsumeIntegralInRange<std::size_t>(0, handle.size() - 1)] ^=
                    input.ConsumeIntegral<std::uint8_t>();
            const std::uint8_t control = input.ConsumeIntegral<std::uint8_t>();
            Bytes body = input.ConsumeBytes<std::uint8_t>(64);
            body.push_back(static_cast<std::uint8_t>(handle.size()));
            request = apdu(0x02, control, vkey::concat(body, handle));
        }
        }
        const Bytes answer = vkey::u2f::handle(key, request);
        check_answer(request, answer);
        if (request.size() >= 4 && request[1] == 0x01 && answer.size() > 67 && answer.end()[-2] == 0x90)
            handles.emplace_back(answer.begin() + 67, answer.begin() + 67 + answer[66]);
        std::string error;
        const std::string text = vkey::state_text(key.state);
        const auto loaded = vkey::parse_state(text, error);
        FUZZ_CHECK(loaded && vkey::state_text(*loaded) == text);
    }
    return 0;
}
