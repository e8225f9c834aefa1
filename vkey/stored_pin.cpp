#include "vkey/crypto.h"
#include "vkey/state.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace vkey {

namespace {

constexpr int iterations = 10000;

Bytes derive(const Bytes& hash, const Bytes& salt)
{
    Bytes out(32);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(hash.data()), static_cast<int>(hash.size()),
                          salt.data(), static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

} // namespace

Bytes pin_hash(std::string_view pin)
{
    Bytes digest = crypto::sha256(to_bytes(pin));
    digest.resize(16);
    return digest;
}

StoredPin seal_pin_hash(const Bytes& hash)
{
    StoredPin stored;
    stored.salt = crypto::random_bytes(16);
    stored.derived = derive(hash, stored.salt);
    return stored;
}

bool pin_hash_matches(const StoredPin& stored, const Bytes& hash)
{
    Bytes derived = derive(hash, stored.salt);
    return derived.size() == stored.derived.size()
        && CRYPTO_memcmp(derived.data(), stored.derived.data(), derived.size()) == 0;
}

} // namespace vkey
