// Message digests and their comparison, from the operating system's own
// crypto library (libcrypto on Linux, CNG on Windows). The plug-in keeps no
// password in clear: it keeps their SHA-256 digests and compares those.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::platform {

constexpr std::size_t kSha256Size = 32;

// SHA-256 of `n` bytes at `p` into `out`. False (and `out` zeroed) only when
// the crypto library cannot run, which in practice means exhausted memory.
bool Sha256(const void* p, std::size_t n, std::uint8_t out[kSha256Size]);

// Compares `n` bytes in a time that depends on `n` only, never on where the
// first difference lies.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t n);

}  // namespace qor::platform
