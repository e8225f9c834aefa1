#include "vkey/pin_protocol.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>

#include <stdexcept>
#include <string>

namespace vkey::pin_protocol {

namespace {

constexpr std::size_t block = 16;

Bytes hkdf_sha256(const Bytes& input, const char* info)
{
    Bytes salt(32, 0);
    Bytes out(32);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input.data()), input.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info),
                                          std::char_traits<char>::length(info)),
        OSSL_PARAM_construct_end(),
    };
    int derived = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (derived != 1)
        throw std::runtime_error("HKDF failed");
    return out;
}

// AES-256-CBC without padding; data must be whole blocks.
std::optional<Bytes> aes_cbc(bool encrypting, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    if (key.size() != 32 || iv.size() != block || data.size() % block != 0)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + block);
    int length = 0;
    int tail = 0;
    bool done = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0) == 1
                && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
                && EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1
                && EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!done)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

// Protocol two keeps the HMAC key in the first half of the secret and the AES key in the second.
Bytes aes_key(std::int64_t protocol, const Bytes& secret)
{
    if (protocol == 2 && secret.size() == 64)
        return Bytes(secret.begin() + 32, secret.end());
    return secret;
}

Bytes hmac_key(std::int64_t protocol, const Bytes& key)
{
    if (protocol == 2 && key.size() == 64)
        return Bytes(key.begin(), key.begin() + 32);
    return key;
}

} // namespace

std::optional<Bytes> shared_secret(std::int64_t protocol, const EVP_PKEY* ours, const cbor_item_t* platform_key)
{
    if (protocol != 1 && protocol != 2)
        return std::nullopt;
    crypto::Key theirs = crypto::public_key_from_cose(platform_key);
    if (!theirs)
        return std::nullopt;
    std::optional<Bytes> z = crypto::ecdh_x(ours, theirs.get());
    if (!z)
        return std::nullopt;
    Bytes secret = protocol == 1 ? crypto::sha256(*z)
                                 : concat(hkdf_sha256(*z, "CTAP2 HMAC key"), hkdf_sha256(*z, "CTAP2 AES key"));
    crypto::wipe(*z);
    return secret;
}

std::optional<Bytes> decrypt(std::int64_t protocol, const Bytes& secret, const Bytes& data)
{
    Bytes key = aes_key(protocol, secret);
    if (protocol == 1)
        return aes_cbc(false, key, Bytes(block, 0), data);
    if (data.size() < block)
        return std::nullopt;
    return aes_cbc(false, key, Bytes(data.begin(), data.begin() + block), Bytes(data.begin() + block, data.end()));
}

Bytes encrypt(std::int64_t protocol, const Bytes& secret, const Bytes& plain)
{
    Bytes key = aes_key(protocol, secret);
    if (protocol == 1)
        return aes_cbc(true, key, Bytes(block, 0), plain).value_or(Bytes{});
    Bytes iv = crypto::random_bytes(block);
    return concat(iv, aes_cbc(true, key, iv, plain).value_or(Bytes{}));
}

Bytes authenticate(std::int64_t protocol, const Bytes& key, const Bytes& message)
{
    Bytes k = hmac_key(protocol, key);
    Bytes mac(32);
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k.data(), k.size(), message.data(), message.size(),
                  mac.data(), mac.size(), &length)
        == nullptr)
        throw std::runtime_error("HMAC failed");
    if (protocol == 1)
        mac.resize(16);
    return mac;
}

bool verify(std::int64_t protocol, const Bytes& key, const Bytes& message, const Bytes& signature)
{
    Bytes expected = authenticate(protocol, key, message);
    return signature.size() == expected.size()
           && CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

} // namespace vkey::pin_protocol
