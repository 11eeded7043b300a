// SHA-256 through Windows' crypto library, CNG (BCrypt). A fresh hash object
// per call keeps the functions free of shared state, so any thread may call
// them at any time.
#include "platform/crypto.h"

#include <cstring>

#include <windows.h>
#include <bcrypt.h>

namespace qor::platform {

namespace {

// Owns an algorithm provider and a hash object for one digest.
class CngSha256 {
public:
    CngSha256() {
        if (BCryptOpenAlgorithmProvider(&m_hAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) m_hAlg = nullptr;
        // With no object buffer, CNG allocates and frees the hash object.
        if (m_hAlg != nullptr && BCryptCreateHash(m_hAlg, &m_hHash, nullptr, 0, nullptr, 0, 0) != 0)
            m_hHash = nullptr;
    }
    ~CngSha256() {
        if (m_hHash != nullptr) BCryptDestroyHash(m_hHash);
        if (m_hAlg != nullptr) BCryptCloseAlgorithmProvider(m_hAlg, 0);
    }
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;

    bool Run(const void* p, std::size_t n, std::uint8_t* out) {
        if (m_hHash == nullptr) return false;
        // Hash in pieces that fit the API's 32-bit length.
        const auto* pby = static_cast<const std::uint8_t*>(p);
        while (n > 0) {
            ULONG chunk = n > 0x40000000u ? 0x40000000u : static_cast<ULONG>(n);
            if (BCryptHashData(m_hHash, const_cast<PUCHAR>(pby), chunk, 0) != 0) return false;
            pby += chunk;
            n -= chunk;
        }
        return BCryptFinishHash(m_hHash, out, static_cast<ULONG>(kSha256Size), 0) == 0;
    }

private:
    BCRYPT_ALG_HANDLE m_hAlg = nullptr;
    BCRYPT_HASH_HANDLE m_hHash = nullptr;
};

}  // namespace

bool Sha256(const void* p, std::size_t n, std::uint8_t out[kSha256Size]) {
    CngSha256 hash;
    if (hash.Run(n > 0 ? p : "", n, out)) return true;
    std::memset(out, 0, kSha256Size);
    return false;
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t n) {
    // Every byte is looked at; differences are gathered, never branched on.
    const auto* pa = static_cast<const std::uint8_t*>(a);
    const auto* pb = static_cast<const std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff = static_cast<std::uint8_t>(diff | (pa[i] ^ pb[i]));
    return diff == 0;
}

}  // namespace qor::platform
