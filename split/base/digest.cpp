/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor readies a context, add feeds
 * it bytes in as many pieces as the caller likes, and finish takes the digest out, once. The calls
 * that work on the context go through check, so a failure there ends in an exception, not in a
 * wrong digest.
 */
#include "base/digest.h"

#include <new>
#include <openssl/evp.h>
#include <stdexcept>

namespace sifterly {

namespace {

void check(int result, const char* what)
{
    if (result != 1)
        throw std::runtime_error(std::string("SHA-256 failed in libcrypto: ") + what);
}

// Fetched once: OpenSSL 3 otherwise looks the algorithm up among its
// providers, under a lock, at every digest begun.
const EVP_MD* sha256()
{
    // Initialised once even when several threads come here first together; if the lambda throws,
    // the next call tries again.
    static const EVP_MD* const fetched = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!md)
            throw std::runtime_error("SHA-256 failed in libcrypto: EVP_MD_fetch");
        return md;
    }();
    return fetched;
}

} // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new())
{
    if (!context_)
        throw std::bad_alloc();
    // No destructor runs for an object whose constructor threw, so the context must be freed here.
    try {
        check(EVP_DigestInit_ex(context_, sha256(), nullptr), "EVP_DigestInit_ex");
    } catch (...) {
        EVP_MD_CTX_free(context_);
        throw;
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context_);
}

void Sha256::add(const void* data, std::size_t size)
{
    check(EVP_DigestUpdate(context_, data, size), "EVP_DigestUpdate");
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_, digest.data(), &length), "EVP_DigestFinal_ex");
    if (length != digest.size())
        throw std::runtime_error("SHA-256 failed in libcrypto: a digest of another length");
    return digest;
}

std::string hex(const Sha256Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        // High half first: 0x0f gives "0f".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

} // namespace sifterly
