#pragma once
// OpenSSL primitives the key needs: SHA-256, randomness and P-256 keys (ECDH and ECDSA).
#include "vkey/bytes.h"
#include "vkey/cbor.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

namespace vkey::crypto {

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

Bytes sha256(const Bytes& data);
Bytes random_bytes(std::size_t count);
void wipe(Bytes& secret); // zeroes, then empties

Key generate_p256();
Key private_key_from_der(const Bytes& der); // null if it is not a P-256 private key
Bytes private_key_der(const EVP_PKEY* key);

// The public half as an uncompressed point (0x04, x, y).
Bytes public_point(const EVP_PKEY* key);
// COSE_Key (EC2, P-256) of the public half; alg is -7 (ES256) or -25 (ECDH key agreement).
cbor::Item cose_public_key(const EVP_PKEY* key, std::int64_t alg);
cbor::Item cose_public_key(const Bytes& point, std::int64_t alg);
Key public_key_from_cose(const cbor_item_t* cose); // null unless a valid P-256 point

std::optional<Bytes> ecdh_x(const EVP_PKEY* ours, const EVP_PKEY* theirs);
Bytes sign_es256(const EVP_PKEY* key, const Bytes& message); // DER signature
// A DER X.509 certificate for key's public half, signed by key itself (ECDSA with SHA-256),
// subject and issuer CN=common_name, valid from 2020 to 2049.
Bytes self_signed_certificate(const EVP_PKEY* key, const std::string& common_name);

} // namespace vkey::crypto
