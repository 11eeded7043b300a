// SHA-256 through OpenSSL's EVP interface, with a fresh digest per call, so
// any thread may call it at any time; comparison through OpenSSL's constant-
// time compare.
#include "platform/crypto.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qor::platform {

bool Sha256(const void* p, std::size_t n, std::uint8_t out[kSha256Size]) {
    unsigned int nLength = 0;
    if (EVP_Digest(n > 0 ? p : "", n, out, &nLength, EVP_sha256(), nullptr) == 1 && nLength == kSha256Size)
        return true;
    std::memset(out, 0, kSha256Size);
    return false;
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

}  // namespace qor::platform
