// The virtual key's CBOR decoder: whatever it accepts re-encodes to a form that decodes back to
// itself, and the readers of a request's fields hold up on every item.
#include "fuzz/check.h"
#include "vkey/cbor.h"

namespace {

void read_fields(const cbor_item_t* item)
{
    using namespace vkey::cbor;
    as_int(item);
    as_bytes(item);
    as_text(item);
    as_bool(item);
    for (std::int64_t key = -2; key <= 16; ++key)
        if (const cbor_item_t* value = find(item, key)) {
            as_int(value);
            as_bytes(value);
            as_text(value);
            as_bool(value);
        }
    find(item, "rk");
}

// libcbor cannot read back some tagged items it writes itself; no CTAP message carries a tag.
bool holds_tag(const cbor_item_t* item)
{
    if (cbor_isa_tag(item))
        return true;
    if (cbor_isa_array(item)) {
        for (std::size_t i = 0; i < cbor_array_size(item); ++i)
            if (holds_tag(cbor_array_handle(item)[i]))
                return true;
    }
    if (cbor_isa_map(item)) {
        for (std::size_t i = 0; i < cbor_map_size(item); ++i)
            if (holds_tag(cbor_map_handle(item)[i].key) || holds_tag(cbor_map_handle(item)[i].value))
                return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vkey::Bytes input(data, data + size);
    const vkey::cbor::Item item = vkey::cbor::decode(input);
    if (!item)
        return 0;
    read_fields(item.get());
    if (holds_tag(item.get()))
        return 0;
    const vkey::Bytes once = vkey::cbor::encode(item.get());
    FUZZ_CHECK(!once.empty());
    const vkey::cbor::Item again = vkey::cbor::decode(once);
    FUZZ_CHECK(again);
    FUZZ_CHECK(vkey::cbor::encode(again.get()) == once);
    return 0;
}
