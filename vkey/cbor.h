#pragma once
// CBOR through libcbor: items built here always serialise in CTAP2 canonical order.
#include "vkey/bytes.h"

#include <cbor.h>

#include <memory>
#include <optional>
#include <utility>

namespace vkey::cbor {

struct Release {
    void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using Item = std::unique_ptr<cbor_item_t, Release>;
using Pairs = std::vector<std::pair<Item, Item>>;

Item integer(std::int64_t value);
Item bytes(const Bytes& value);
Item text(std::string_view value);
Item boolean(bool value);
Item array(std::vector<Item> items);
Item map(Pairs pairs); // sorts the keys canonically

void put(Pairs& pairs, std::int64_t key, Item value);
void put(Pairs& pairs, std::string_view key, Item value);

Bytes encode(const cbor_item_t* item);
// True when data from offset is exactly one definite-length item whose lengths all fit.
bool well_formed(const Bytes& data, std::size_t offset = 0);
Item decode(const Bytes& data, std::size_t offset = 0); // null unless one well-formed item

// Reading a request: null or nullopt where the key is absent or of another type.
const cbor_item_t* find(const cbor_item_t* map, std::int64_t key);
const cbor_item_t* find(const cbor_item_t* map, std::string_view key);
std::optional<std::int64_t> as_int(const cbor_item_t* item);
std::optional<Bytes> as_bytes(const cbor_item_t* item);
std::optional<std::string> as_text(const cbor_item_t* item);
std::optional<bool> as_bool(const cbor_item_t* item);

// What a request's parameter must be: its type, and whether it may be left out.
enum class Type { integer, bytes, text, array, map };
struct Expected {
    const cbor_item_t* item;
    Type type;
    bool required = true;
};
// The status of a request's parameters, first problem first: CTAP2_ERR_MISSING_PARAMETER for a
// required one left out, CTAP2_ERR_CBOR_UNEXPECTED_TYPE for one of another type, else 0.
std::uint8_t check_types(std::initializer_list<Expected> expected);

} // namespace vkey::cbor
