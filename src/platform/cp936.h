// Code page 936 (GBK) character classification, our own table so behaviour
// never depends on the machine's locale. Every text the host hands us is GBK.
#pragma once

#include <cstdint>

namespace qor::cp936 {

// A lead byte of a double-byte character.
constexpr bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// White space as the host's texts are trimmed: the six ASCII spaces.
constexpr bool IsTrimSpace(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}

// White space as the XML scanning steps over it: space, tab, CR, LF only.
constexpr bool IsXmlSpace(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Length in bytes of the character at p (1 or 2); a lead byte followed by the
// terminating NUL counts alone.
inline int CharLen(const char* p) {
    return (IsLeadByte(static_cast<unsigned char>(p[0])) && p[1] != '\0') ? 2 : 1;
}

}  // namespace qor::cp936
