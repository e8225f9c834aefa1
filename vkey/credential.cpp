#include "vkey/credential.h"

namespace vkey {

void fill_cache(Credential& credential, const EVP_PKEY* key)
{
    credential.cache.public_key.reset();
    if (key)
        credential.cache.public_key = crypto::public_point(key);
}

const Bytes& public_key(Credential& credential)
{
    // Parsing the private key costs about a millisecond: once per credential, and only when asked.
    std::optional<Bytes>& cached = credential.cache.public_key;
    if (!cached) {
        crypto::Key key = crypto::private_key_from_der(credential.private_key);
        cached = key ? crypto::public_point(key.get()) : Bytes{};
    }
    return *cached;
}

} // namespace vkey
