#include "vkey/cbor.h"
#include "vkey/status.h"

#include <algorithm>
#include <cstdlib>

namespace vkey::cbor {

namespace {

// Smallest encoding for the value, as canonical CBOR requires.
cbor_item_t* unsigned_item(std::uint64_t value)
{
    if (value <= 0xFF)
        return cbor_build_uint8(static_cast<std::uint8_t>(value));
    if (value <= 0xFFFF)
        return cbor_build_uint16(static_cast<std::uint16_t>(value));
    if (value <= 0xFFFFFFFF)
        return cbor_build_uint32(static_cast<std::uint32_t>(value));
    return cbor_build_uint64(value);
}

// CTAP2 canonical key order: major type, then encoded length, then bytes.
bool key_before(const Bytes& a, const Bytes& b)
{
    if ((a[0] >> 5) != (b[0] >> 5))
        return (a[0] >> 5) < (b[0] >> 5);
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

Item integer(std::int64_t value)
{
    if (value >= 0)
        return Item(unsigned_item(static_cast<std::uint64_t>(value)));
    cbor_item_t* item = unsigned_item(static_cast<std::uint64_t>(-(value + 1)));
    cbor_mark_negint(item);
    return Item(item);
}

// Empty strings get no buffer: libcbor's builders refuse a zero-length copy.
Item bytes(const Bytes& value)
{
    if (value.empty())
        return Item(cbor_new_definite_bytestring());
    return Item(cbor_build_bytestring(value.data(), value.size()));
}

Item text(std::string_view value)
{
    if (value.empty())
        return Item(cbor_new_definite_string());
    return Item(cbor_build_stringn(value.data(), value.size()));
}

Item boolean(bool value)
{
    return Item(cbor_build_bool(value));
}

Item array(std::vector<Item> items)
{
    Item result(cbor_new_definite_array(items.size()));
    for (const Item& item : items)
        cbor_array_push(result.get(), item.get());
    return result;
}

Item map(Pairs pairs)
{
    std::vector<std::pair<Bytes, std::size_t>> order;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        order.emplace_back(encode(pairs[i].first.get()), i);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
    Item result(cbor_new_definite_map(pairs.size()));
    for (const auto& entry : order) {
        auto& pair = pairs[entry.second];
        cbor_map_add(result.get(), cbor_pair{pair.first.get(), pair.second.get()});
    }
    return result;
}

void put(Pairs& pairs, std::int64_t key, Item value)
{
    pairs.emplace_back(integer(key), std::move(value));
}

void put(Pairs& pairs, std::string_view key, Item value)
{
    pairs.emplace_back(text(key), std::move(value));
}

Bytes encode(const cbor_item_t* item)
{
    unsigned char* buffer = nullptr;
    std::size_t size = 0;
    std::size_t length = cbor_serialize_alloc(item, &buffer, &size);
    Bytes result(buffer, buffer + length);
    std::free(buffer);
    return result;
}

namespace {

constexpr int max_depth = 8;

// Walks one encoded item without building it. Every declared length or count must fit in the
// bytes that remain (an array item takes at least one byte, a map entry two), so that a short
// request cannot make the decoder reserve memory for items it does not hold. Indefinite
// lengths and reserved encodings are refused: canonical CTAP2 CBOR has none.
bool walk(const Bytes& data, std::size_t& pos, int depth)
{
    if (pos >= data.size() || depth > max_depth)
        return false;
    std::uint8_t major = data[pos] >> 5;
    std::uint8_t info = data[pos] & 0x1F;
    ++pos;
    std::uint64_t value = info;
    if (info >= 24 && info <= 27) {
        std::size_t width = std::size_t(1) << (info - 24);
        if (data.size() - pos < width)
            return false;
        value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | data[pos++];
    } else if (info > 27) {
        return false;
    }
    std::uint64_t remaining = data.size() - pos;
    switch (major) {
    case 2:
    case 3:
        if (value > remaining)
            return false;
        pos += static_cast<std::size_t>(value);
        return true;
    case 4:
    case 5: {
        std::uint64_t per_entry = major == 5 ? 2 : 1;
        if (value > remaining / per_entry)
            return false;
        for (std::uint64_t i = 0; i < value * per_entry; ++i)
            if (!walk(data, pos, depth + 1))
                return false;
        return true;
    }
    case 6:
        return walk(data, pos, depth + 1);
    default: // integers, simple values and floats: nothing follows the head
        return true;
    }
}

} // namespace

bool well_formed(const Bytes& data, std::size_t offset)
{
    std::size_t pos = offset;
    return walk(data, pos, 0) && pos == data.size();
}

Item decode(const Bytes& data, std::size_t offset)
{
    if (!well_formed(data, offset))
        return nullptr;
    cbor_load_result result;
    Item item(cbor_load(data.data() + offset, data.size() - offset, &result));
    if (!item || result.error.code != CBOR_ERR_NONE || result.read != data.size() - offset)
        return nullptr;
    return item;
}

namespace {

bool same_key(const cbor_item_t* key, std::int64_t wanted)
{
    std::optional<std::int64_t> value = as_int(key);
    return value && *value == wanted;
}

bool same_key(const cbor_item_t* key, std::string_view wanted)
{
    std::optional<std::string> value = as_text(key);
    return value && *value == wanted;
}

template <typename Key>
const cbor_item_t* find_key(const cbor_item_t* map, Key key)
{
    if (map == nullptr || !cbor_isa_map(map) || !cbor_map_is_definite(map))
        return nullptr;
    const cbor_pair* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i)
        if (same_key(pairs[i].key, key))
            return pairs[i].value;
    return nullptr;
}

} // namespace

const cbor_item_t* find(const cbor_item_t* map, std::int64_t key)
{
    return find_key(map, key);
}

const cbor_item_t* find(const cbor_item_t* map, std::string_view key)
{
    return find_key(map, key);
}

std::uint8_t check_types(std::initializer_list<Expected> expected)
{
    for (const Expected& e : expected) {
        if (e.item == nullptr) {
            if (e.required)
                return status::missing_parameter;
            continue;
        }
        bool fits = e.type == Type::integer ? cbor_is_int(e.item)
                    : e.type == Type::bytes ? cbor_isa_bytestring(e.item)
                    : e.type == Type::text  ? cbor_isa_string(e.item)
                    : e.type == Type::array ? cbor_isa_array(e.item)
                                            : cbor_isa_map(e.item);
        if (!fits)
            return status::cbor_unexpected_type;
    }
    return status::ok;
}

std::optional<std::int64_t> as_int(const cbor_item_t* item)
{
    if (item == nullptr || !cbor_is_int(item))
        return std::nullopt;
    std::uint64_t value = cbor_get_int(item);
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    auto signed_value = static_cast<std::int64_t>(value);
    return cbor_isa_negint(item) ? -signed_value - 1 : signed_value;
}

std::optional<Bytes> as_bytes(const cbor_item_t* item)
{
    if (item == nullptr || !cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
        return std::nullopt;
    const unsigned char* data = cbor_bytestring_handle(item);
    return Bytes(data, data + cbor_bytestring_length(item));
}

std::optional<std::string> as_text(const cbor_item_t* item)
{
    if (item == nullptr || !cbor_isa_string(item) || !cbor_string_is_definite(item))
        return std::nullopt;
    const unsigned char* data = cbor_string_handle(item);
    return std::string(data, data + cbor_string_length(item));
}

std::optional<bool> as_bool(const cbor_item_t* item)
{
    // cbor_is_bool asserts on a float, so the width is checked first.
    if (item == nullptr || !cbor_isa_float_ctrl(item) || cbor_float_get_width(item) != CBOR_FLOAT_0
        || !cbor_is_bool(item))
        return std::nullopt;
    return cbor_get_bool(item);
}

} // namespace vkey::cbor
