// The tree builder with the SSE2 scanner: the text is looked at in blocks of
// 64 bytes, four 16-byte compares per question, where the portable scanner
// looks at one byte at a time (or, over character data, eight). Compiled for
// SSE2 on every x86 build; ParseDocument calls it only when the processor has
// SSE2 (on 32-bit Windows it may not).
//
// The document's text is padded with 63 bytes behind its NUL, so the block
// that holds the NUL may be loaded whole; every step here stops at the NUL,
// so no block behind it is loaded, and what lies behind the NUL in the block
// never decides anything.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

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

struct Sse2Scan {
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
            if (!p[i]) return i;
            int32_t j = i;
            while (j > nBoundary && qor::cp936::IsLeadByte(p[j - 1])) --j;
            if (((i - j) & 1) == 0) return i;
            nBoundary = ++i;  // the "<" was a trail byte
        }
    }
    // The end of a name collected from i on: the first space, tab, CR, LF,
    // "/", ">" or NUL. Bytes up to 0x20, "/" and ">" are candidates, the
    // table decides.
    int32_t NameEnd(const unsigned char* p, int32_t i) {
        for (;; ++i) {
            i = Next(p, i, &Sse2Scan::m_nStops);
            if (Is(p[i], kNameStop)) return i;
        }
    }
    // Inside tags, PIs, comments and CDATA the portable loops: the runs
    // there are short or rare.
    int32_t TagRun(const unsigned char* p, int32_t i) { return PlainScan().TagRun(p, i); }
    int32_t EndRun(const unsigned char* p, int32_t i) { return PlainScan().EndRun(p, i); }

private:
    // The first byte from i on whose bit is set in the given mask. Every mask
    // has the NUL's bit, so this ends at the NUL at the latest.
    [[gnu::always_inline]] int32_t Next(const unsigned char* p, int32_t i, uint64_t Sse2Scan::*pMask) {
        for (;;) {
            const int32_t nBlock = i & ~63;
            if (nBlock != m_nBlock) Look(p, nBlock);
            const uint64_t m = this->*pMask >> (i & 63);
            if (m) return i + std::countr_zero(m);
            i = nBlock + 64;
        }
    }
    // Takes the masks of the 64 bytes at p + nBlock.
    void Look(const unsigned char* p, int32_t nBlock) {
        const __m128i zero = _mm_setzero_si128(), space = _mm_set1_epi8(0x20);
        uint64_t nOpen = 0, nStops = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = Load16(p + nBlock + 16 * k);
            const __m128i nul = _mm_cmpeq_epi8(v, zero);
            const __m128i ends = _mm_or_si128(Equal16(v, '>'), nul);
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, space), v);  // NUL among them
            const int nShift = 16 * k;
            nOpen |= static_cast<uint64_t>(Bits(_mm_or_si128(Equal16(v, '<'), nul))) << nShift;
            nStops |= static_cast<uint64_t>(Bits(_mm_or_si128(low, _mm_or_si128(Equal16(v, '/'), ends)))) << nShift;
        }
        m_nBlock = nBlock;
        m_nOpen = nOpen;
        m_nStops = nStops;
    }

    // The masks of one block of 64 bytes (counted from the start of the
    // text), one bit per byte: the many short steps of a parse (over a name,
    // a short text, a line end) are then a shift and a bit count within the
    // block, not a loop whose end the processor cannot foresee.
    int32_t m_nBlock = -64;  // offset of the block whose masks are kept
    uint64_t m_nOpen = 0;    // "<", NUL
    uint64_t m_nStops = 0;   // up to 0x20, "/", ">"
};

}  // namespace

int32_t CXmlDocument::BuildTreeSse2() { return BuildTreeWith<Sse2Scan>(); }
#else
int32_t CXmlDocument::BuildTreeSse2() { return BuildTreeWith<PlainScan>(); }
#endif

QOR_SSE2_CODE_END
