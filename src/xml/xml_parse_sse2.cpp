// The tree builder with the SSE2 scanner: the text is looked at in blocks of
// 64 bytes (32 on 32-bit x86) with one bit mask per question (the next "<";
// a name's end), a start tag's attributes and an end tag's name 16 bytes at
// a time, where the portable scanner looks at one byte at a time (or, over
// character data, eight). Compiled for SSE2 on every x86 build; ParseDocument calls it only
// when the processor has SSE2 (on 32-bit Windows it may not).
//
// The document's text is padded with 63 bytes behind its NUL, so the block
// that holds the NUL may be loaded whole, and 16 bytes from any offset up to
// the NUL; every step here stops at the NUL, so nothing behind that is
// loaded, and what lies behind the NUL never decides anything.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/cp936.h"
#include "platform/cpu_features.h"
#include "xml/xml_document.h"
#ifdef QOR_HAVE_SSE2_CODE
#include <emmintrin.h>
#endif

QOR_SSE2_CODE_BEGIN

#include "xml/xml_tree.h"

#ifdef QOR_HAVE_SSE2_CODE
namespace {

inline __m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned Bits(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline __m128i Equal16(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// A block's masks are one machine word: 64 bytes on x86-64, 32 on 32-bit x86,
// where a 64-bit mask takes two registers and every shift or bit count on it
// a sequence of instructions. The helpers are the compiler's own, not the
// standard library's: on 32-bit this file is compiled for SSE2 alone, and
// functions of headers compiled for the baseline are not inlined into it.
// QOR_XML_SCAN_MASK32 gives an x86-64 build the 32-bit builds' width, so
// that the native tests and fuzzers hold that width to the same results.
#ifdef QOR_XML_SCAN_MASK32
using Mask = uint32_t;
#else
using Mask = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
#endif
constexpr int32_t kBlock = 8 * sizeof(Mask);
[[gnu::always_inline]] inline int LowestBit(Mask m) {
    if constexpr (sizeof(Mask) == 8)
        return __builtin_ctzll(m);
    else
        return __builtin_ctz(m);
}
[[gnu::always_inline]] inline bool IsLead(unsigned char c) { return Is(c, kLead); }

struct Sse2Scan {
    // nText: the offset of the text's NUL, the only one (texts come from C
    // strings and names and values of C strings).
    explicit Sse2Scan(int32_t nText) : m_nText(nText) {}

    // To the next "<" that begins a character, or to the NUL.
    //
    // Bytes from 0x80 need no stop: only a lead byte that begins a character
    // can take a "<" along as its trail, and that is decided at the "<" by
    // counting the lead-valued bytes in front of it back to a known character
    // boundary (a run of them pairs up from its first byte, which follows a
    // byte that cannot lead, or is that boundary).
    int32_t SkipData(const unsigned char* p, int32_t i, int32_t) {
        int32_t nBoundary = i;
        for (;;) {
            i = Next(p, i, &Sse2Scan::m_nOpen);
            // Mostly the byte before cannot lead, or there is none.
            if (i == nBoundary || p[i - 1] < 0x80 || !IsLead(p[i - 1]) || !p[i]) return i;
            int32_t j = i - 1;
            while (j > nBoundary && IsLead(p[j - 1])) --j;
            if (((i - j) & 1) == 0) return i;
            nBoundary = ++i;  // the "<" was a trail byte
        }
    }
    // The end of a name collected from i on: the first space, tab, CR, LF,
    // "/", ">" or NUL. Every byte up to ">" is a candidate and the table
    // decides: names are mostly letters, and one comparison finds them all.
    int32_t NameEnd(const unsigned char* p, int32_t i) {
        for (;; ++i) {
            i = Next(p, i, &Sse2Scan::m_nStops);
            if (Is(p[i], kNameStop)) return i;
        }
    }
    // The ">" that ends a start tag whose name ends at i, when everything
    // from i to that ">" is one-byte characters without an apostrophe: the
    // first ">" behind an even number of quotation marks. -1 when a lead
    // byte (any byte from 0x80 here), an apostrophe or the NUL comes first;
    // the tokenizer then takes the tag.
    int32_t TagEnd(const unsigned char* p, int32_t i) {
        unsigned nQuoted = 0;  // 0xFFFF inside a quoted value carried over from the last 16 bytes
        for (;;) {
            const __m128i v = Load16(p + i);
            unsigned nClose = Bits(Equal16(v, '>'));
            // No ">" from behind the NUL (whose bit nOther has): those bytes
            // are not the text's, and may never have been written.
            if (i > m_nText - 16) nClose &= (1u << (m_nText - i)) - 1;
            const unsigned nOther = Bits(_mm_or_si128(Equal16(v, '\''), _mm_cmpeq_epi8(v, _mm_setzero_si128()))) | Bits(v);
            // Bit k: an odd number of quotation marks up to byte k.
            unsigned nInside = Bits(Equal16(v, '"'));
            nInside ^= nInside << 1;
            nInside ^= nInside << 2;
            nInside ^= nInside << 4;
            nInside ^= nInside << 8;
            nInside = (nInside ^ nQuoted) & 0xFFFF;
            if (const unsigned nOutside = nClose & ~nInside) {
                const int k = __builtin_ctz(nOutside);
                return (nOther & ((1u << k) - 1)) ? -1 : i + k;
            }
            if (nOther) return -1;
            nQuoted = nInside & 0x8000 ? 0xFFFF : 0;
            i += 16;
        }
    }
    // Whether the n bytes at a and b are equal; both may be read 16 bytes
    // far (the document's text is padded for that).
    bool SameName(const char* a, const char* b, int32_t n) {
        if (n > 16) return SameBytes(a, b, n);
        const unsigned nEqual = Bits(_mm_cmpeq_epi8(Load16(reinterpret_cast<const unsigned char*>(a)),
                                                    Load16(reinterpret_cast<const unsigned char*>(b))));
        return (~nEqual & ((1u << n) - 1)) == 0;
    }

private:
    // The first byte from i on whose bit is set in the given mask. Every mask
    // has the NUL's bit, so this ends at the NUL at the latest.
    [[gnu::always_inline]] int32_t Next(const unsigned char* p, int32_t i, Mask Sse2Scan::*pMask) {
        for (;;) {
            const int32_t nBlock = i & ~(kBlock - 1);
            if (nBlock != m_nBlock) Look(p, nBlock);
            const Mask m = this->*pMask >> (i & (kBlock - 1));
            if (m) return i + LowestBit(m);
            i = nBlock + kBlock;
        }
    }
    // Takes the masks of the block at p + nBlock.
    void Look(const unsigned char* p, int32_t nBlock) {
        const __m128i close = _mm_set1_epi8('>');
        Mask nOpen = 0, nStops = 0;
        for (int k = 0; k < kBlock / 16; ++k) {
            const __m128i v = Load16(p + nBlock + 16 * k);
            const int nShift = 16 * k;
            nOpen |= static_cast<Mask>(Bits(Equal16(v, '<'))) << nShift;
            nStops |= static_cast<Mask>(Bits(_mm_cmpeq_epi8(_mm_min_epu8(v, close), v))) << nShift;  // NUL among them
        }
        // The NUL's bit; the bits behind it are never reached.
        if (nBlock > m_nText - kBlock) nOpen |= Mask(1) << (m_nText - nBlock);
        m_nBlock = nBlock;
        m_nOpen = nOpen;
        m_nStops = nStops;
    }

    // The masks of one block (counted from the start of the text), one bit
    // per byte: the many short steps of a parse (over a name, a short text, a
    // line end) are then a shift and a bit count within the block, not a
    // loop whose end the processor cannot foresee.
    int32_t m_nText;
    int32_t m_nBlock = -kBlock;  // offset of the block whose masks are kept
    Mask m_nOpen = 0;            // "<", and the NUL in its block
    Mask m_nStops = 0;           // up to ">" (0x3E): every byte that stops a name, and digits and signs
};

// The same questions asked of the 16 bytes at the position itself, keeping
// nothing between steps. A 32-bit processor has too few registers for the
// tree builder's locals and a block's masks besides (they went to the stack,
// and every step waited for them there); a probe needs none.
}  // namespace

int32_t CXmlDocument::BuildTreeSse2() { return BuildTreeWith<Sse2Scan>(); }

// The length of sz, at most nMax, 16 bytes at a time. The loads are aligned
// to 16 bytes, so none of them reaches into another page than the bytes of
// the text it holds; bytes before sz and behind the NUL in the first and the
// last of them are loaded but decide nothing (hence no address sanitizing:
// those bytes are not the text's).
[[gnu::no_sanitize_address]] size_t CXmlDocument::MeasureSse2(const char* sz, size_t nMax) {
    const auto nSkew = static_cast<unsigned>(reinterpret_cast<uintptr_t>(sz) & 15);
    const __m128i zero = _mm_setzero_si128();
    const auto* pBlock = reinterpret_cast<const __m128i*>(sz - nSkew);
    unsigned m = Bits(_mm_cmpeq_epi8(_mm_load_si128(pBlock), zero)) >> nSkew;
    if (m) return static_cast<size_t>(__builtin_ctz(m)) < nMax ? __builtin_ctz(m) : nMax;
    size_t n = 16 - nSkew;
    // Up to a 64-byte boundary 16 bytes at a time, then 64 bytes at a time
    // (four aligned loads within one 64-byte line, so within the page of
    // the first), one test for all four.
    for (++pBlock; n < nMax; ++pBlock, n += 16) {
        if ((reinterpret_cast<uintptr_t>(pBlock) & 63) == 0) break;
        if ((m = Bits(_mm_cmpeq_epi8(_mm_load_si128(pBlock), zero))) != 0) {
            n += __builtin_ctz(m);
            return n < nMax ? n : nMax;
        }
    }
    for (; n < nMax; pBlock += 4, n += 64) {
        const __m128i a = _mm_load_si128(pBlock), b = _mm_load_si128(pBlock + 1);
        const __m128i c = _mm_load_si128(pBlock + 2), d = _mm_load_si128(pBlock + 3);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (!Bits(_mm_cmpeq_epi8(least, zero))) continue;
        const unsigned m0 = Bits(_mm_cmpeq_epi8(a, zero)), m1 = Bits(_mm_cmpeq_epi8(b, zero));
        const unsigned m2 = Bits(_mm_cmpeq_epi8(c, zero)), m3 = Bits(_mm_cmpeq_epi8(d, zero));
        n += m0 ? __builtin_ctz(m0) : m1 ? 16 + __builtin_ctz(m1) : m2 ? 32 + __builtin_ctz(m2) : 48 + __builtin_ctz(m3);
        return n < nMax ? n : nMax;
    }
    return nMax;
}

// The length of sz up to its first "<", "&", ">" or NUL, 16 bytes at a time,
// with aligned loads as MeasureSse2.
[[gnu::no_sanitize_address]] size_t CXmlDocument::PlainRunSse2(const char* sz) {
    const auto nSkew = static_cast<unsigned>(reinterpret_cast<uintptr_t>(sz) & 15);
    const auto* pBlock = reinterpret_cast<const __m128i*>(sz - nSkew);
    auto stops = [](__m128i v) {
        return Bits(_mm_or_si128(_mm_or_si128(Equal16(v, '<'), Equal16(v, '&')),
                                 _mm_or_si128(Equal16(v, '>'), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    };
    unsigned m = stops(_mm_load_si128(pBlock)) >> nSkew;
    if (m) return static_cast<size_t>(__builtin_ctz(m));
    size_t n = 16 - nSkew;
    for (++pBlock;; ++pBlock, n += 16)
        if ((m = stops(_mm_load_si128(pBlock))) != 0) return n + static_cast<size_t>(__builtin_ctz(m));
}
#else
int32_t CXmlDocument::BuildTreeSse2() { return BuildTreeWith<PlainScan>(); }
size_t CXmlDocument::MeasureSse2(const char* sz, size_t nMax) { return strnlen(sz, nMax); }
size_t CXmlDocument::PlainRunSse2(const char* sz) { return std::strcspn(sz, "<&>"); }
#endif

QOR_SSE2_CODE_END
