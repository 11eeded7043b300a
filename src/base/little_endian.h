// Little-endian 32-bit fields, as the device SDK's record-file entries and
// the storage server's length prefix carry them, read byte by byte so the
// host's byte order and alignment never matter.
#pragma once

#include <cstdint>

namespace qor::base {

// Little-endian 32-bit signed value at p.
inline std::int32_t ReadLe32(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

}  // namespace qor::base
