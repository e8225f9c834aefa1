#include "vkey/crypto.h"
#include "vkey/state.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace vkey {

namespace {

// scrypt with N = 2^15, r = 8, p = 1: 32 MiB and tens of milliseconds a try, so that walking
// every 4-digit PIN against a stolen state file takes minutes of a machine's cores, not seconds.
constexpr std::uint64_t cost = std::uint64_t(1) << 15;
constexpr std::uint64_t block_size = 8;
constexpr std::uint64_t parallelism = 1;
constexpr std::uint64_t max_memory = 64ull << 20;

Bytes derive(const Bytes& hash, const Bytes& salt)
{
    Bytes out(32);
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(hash.data()), hash.size(), salt.data(), salt.size(), cost,
                       block_size, parallelism, max_memory, out.data(), out.size())
        != 1)
        throw std::runtime_error("scrypt failed");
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
    stored.known_hash = hash;
    return stored;
}

bool pin_hash_matches(const StoredPin& stored, const Bytes& hash)
{
    if (!stored.known_hash.empty())
        return hash.size() == stored.known_hash.size()
               && CRYPTO_memcmp(hash.data(), stored.known_hash.data(), hash.size()) == 0;
    Bytes derived = derive(hash, stored.salt);
    bool matches = derived.size() == stored.derived.size()
                   && CRYPTO_memcmp(derived.data(), stored.derived.data(), derived.size()) == 0;
    if (matches)
        stored.known_hash = hash;
    return matches;
}

} // namespace vkey
