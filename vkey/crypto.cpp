#include "vkey/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace vkey::crypto {

namespace {

constexpr std::size_t coordinate_len = 32;

struct FreeCtx {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, FreeCtx>;

} // namespace

Bytes sha256(const Bytes& data)
{
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Bytes random_bytes(std::size_t count)
{
    Bytes result(count);
    if (RAND_bytes(result.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("no randomness");
    return result;
}

void wipe(Bytes& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

Key generate_p256()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        throw std::runtime_error("P-256 key generation failed");
    return key;
}

Key private_key_from_der(const Bytes& der)
{
    const unsigned char* p = der.data();
    Key key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_bits(key.get()) != 256)
        return nullptr;
    return key;
}

Bytes private_key_der(const EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    int length = i2d_PrivateKey(key, &der);
    if (length <= 0)
        throw std::runtime_error("key export failed");
    Bytes result(der, der + length);
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return result;
}

Bytes public_point(const EVP_PKEY* key)
{
    Bytes point(1 + 2 * coordinate_len);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    return point;
}

cbor::Item cose_public_key(const EVP_PKEY* key, std::int64_t alg)
{
    return cose_public_key(public_point(key), alg);
}

cbor::Item cose_public_key(const Bytes& point, std::int64_t alg)
{
    Bytes x(point.begin() + 1, point.begin() + 1 + coordinate_len);
    Bytes y(point.begin() + 1 + coordinate_len, point.end());
    cbor::Pairs pairs;
    cbor::put(pairs, 1, cbor::integer(2)); // kty: EC2
    cbor::put(pairs, 3, cbor::integer(alg));
    cbor::put(pairs, -1, cbor::integer(1)); // crv: P-256
    cbor::put(pairs, -2, cbor::bytes(x));
    cbor::put(pairs, -3, cbor::bytes(y));
    return cbor::map(std::move(pairs));
}

Key public_key_from_cose(const cbor_item_t* cose)
{
    std::optional<std::int64_t> kty = cbor::as_int(cbor::find(cose, 1));
    std::optional<std::int64_t> crv = cbor::as_int(cbor::find(cose, -1));
    std::optional<Bytes> x = cbor::as_bytes(cbor::find(cose, -2));
    std::optional<Bytes> y = cbor::as_bytes(cbor::find(cose, -3));
    if (kty != 2 || crv != 1 || !x || !y || x->size() != coordinate_len || y->size() != coordinate_len)
        return nullptr;
    Bytes point{0x04};
    point = concat(concat(point, *x), *y);

    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    bool built = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1
                 && EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    Key key(raw);
    if (!built)
        return nullptr;
    // A point off the curve would leak the private key through ECDH.
    Ctx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

std::optional<Bytes> ecdh_x(const EVP_PKEY* ours, const EVP_PKEY* theirs)
{
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(ours), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1
        || EVP_PKEY_derive_set_peer(ctx.get(), const_cast<EVP_PKEY*>(theirs)) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        return std::nullopt;
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != coordinate_len)
        return std::nullopt;
    return secret;
}

Bytes sign_es256(const EVP_PKEY* key, const Bytes& message)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    Bytes signature;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key)) == 1
        && EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1)
            signature.resize(length);
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    if (signature.empty())
        throw std::runtime_error("signing failed");
    return signature;
}

Bytes self_signed_certificate(const EVP_PKEY* key, const std::string& common_name)
{
    X509* cert = X509_new();
    X509_NAME* name = X509_NAME_new();
    Bytes serial = random_bytes(8);
    serial[0] &= 0x7F; // a positive serial number
    BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    bool built = cert && name && number && X509_set_version(cert, X509_VERSION_3) == 1
                 && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr
                 && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0)
                        == 1
                 && X509_set_subject_name(cert, name) == 1 && X509_set_issuer_name(cert, name) == 1
                 && ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), "20200101000000Z") == 1
                 && ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), "20491231235959Z") == 1
                 && X509_set_pubkey(cert, const_cast<EVP_PKEY*>(key)) == 1
                 && X509_sign(cert, const_cast<EVP_PKEY*>(key), EVP_sha256()) > 0;
    unsigned char* der = nullptr;
    int length = built ? i2d_X509(cert, &der) : 0;
    Bytes result;
    if (length > 0)
        result.assign(der, der + length);
    OPENSSL_free(der);
    BN_free(number);
    X509_NAME_free(name);
    X509_free(cert);
    if (result.empty())
        throw std::runtime_error("certificate creation failed");
    return result;
}

} // namespace vkey::crypto
