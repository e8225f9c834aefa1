#pragma once
// A credential's cached derived field: its public key.
#include "vkey/crypto.h"
#include "vkey/state.h"

namespace vkey {

// The public key comes from key when given, else from private_key on first use.
void fill_cache(Credential& credential, const EVP_PKEY* key = nullptr);

// The public key as an uncompressed P-256 point; empty if private_key holds no P-256 key.
const Bytes& public_key(Credential& credential);

} // namespace vkey
