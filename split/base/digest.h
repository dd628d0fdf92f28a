#pragma once

// SHA-256, as OpenSSL's libcrypto computes it (with the processor's SHA
// instructions where it has them).

#include <array>
#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace sifterly {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 of bytes given in pieces.
class Sha256 {
public:
    // Throws std::bad_alloc, or std::runtime_error where libcrypto fails.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // The digest of everything added; nothing may be added after.
    Sha256Digest finish();

private:
    evp_md_ctx_st* context_;
};

// Lower-case hexadecimal, two digits a byte.
std::string hex(const Sha256Digest& digest);

} // namespace sifterly
