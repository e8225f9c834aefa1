#pragma once
// PIN/UV auth protocols one and two: shared secret, encrypt/decrypt and authenticate.
#include "vkey/bytes.h"
#include "vkey/crypto.h"

#include <optional>

namespace vkey::pin_protocol {

// From our key agreement key and the platform's COSE key; nullopt on a bad key or protocol.
std::optional<Bytes> shared_secret(std::int64_t protocol, const EVP_PKEY* ours, const cbor_item_t* platform_key);

std::optional<Bytes> decrypt(std::int64_t protocol, const Bytes& secret, const Bytes& data);
Bytes encrypt(std::int64_t protocol, const Bytes& secret, const Bytes& plain);

// key is a shared secret or a pinUvAuthToken.
Bytes authenticate(std::int64_t protocol, const Bytes& key, const Bytes& message);
bool verify(std::int64_t protocol, const Bytes& key, const Bytes& message, const Bytes& signature);

} // namespace vkey::pin_protocol
