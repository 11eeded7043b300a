// Building side of CXmlDocument: the text buffer, the segmented record store
// and the operations that add elements and move the cursor.
//
// Rule of this file: every edit changes the text in one place, moves the tail
// once, and then fixes only the records from the insertion point onward and the
// ones that enclose it. Nothing is parsed again.
#include "xml/xml_document.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/cp936.h"

namespace {

using qor::cp936::CharLen;
using qor::cp936::IsXmlSpace;

// An end tag is "</" + name + ">" and must fit the 10-bit end-tag length.
constexpr size_t kMaxNameLen = XML_MAX_CLOSE_TAG_LEN - 3;

// Characters that end a tag name read back from the text.
bool IsTagNameDelimiter(unsigned char c) {
    switch (c) {
    case ' ': case '\t': case '\r': case '\n':
    case '<': case '>': case '=': case '\\': case '/': case '?': case '!':
        return true;
    default:
        return false;
    }
}

// The length of a name: names are short, so a plain loop, two bytes a step
// (written so that the compiler does not make it a call of the C runtime's
// strlen, which steps byte by byte behind a call on 32-bit Windows); the
// rest of a long one by strlen.
inline size_t NameLength(const char* sz) {
    for (size_t n = 0; n < 32; n += 2) {
        if (!sz[n]) return n;
        if (!sz[n + 1]) return n + 1;
    }
    return 32 + std::strlen(sz + 32);
}

int32_t SegmentCount(int32_t nRecords) { return nRecords ? ((nRecords - 1) >> 16) + 1 : 0; }

// A text buffer is allocated for its capacity, the NUL and the padding. The
// padding is left as it comes, like the capacity behind the NUL: what the
// scanner loads behind the NUL never decides anything, and writing it would
// touch the far end of a large buffer long before the text grows into it.

// Copies n bytes from s to d; the two may overlap. The runs that building
// moves are mostly short (a name, a value, the end tags behind the insertion
// point), and those are loaded whole before anything is stored, in at most
// four loads and four stores, instead of a call that first sorts out their
// length; longer runs go to memmove.
inline void MoveBytes(char* d, const char* s, size_t n) {
    if (n > 32) {
        std::memmove(d, s, n);
    } else if (n > 16) {
        uint64_t a[2], b[2];
        std::memcpy(a, s, 16);
        std::memcpy(b, s + n - 16, 16);
        std::memcpy(d, a, 16);
        std::memcpy(d + n - 16, b, 16);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n) {  // 1 to 3 bytes: the first, the middle and the last
        const char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Large blocks

namespace {

// The large blocks kept for reuse (see CTextBlock in the header): at most
// kKeptBlocks of them and kKeptBytes in all, so that building or parsing
// large documents over and over (each text and record segment growing
// through the same steps) faults no fresh pages in once it has run, while a
// process that made one large document keeps a bounded amount. Guarded by a
// spin lock: the store is touched only when a large block is made or goes,
// and a lock object of the system would be one more thing for the module to
// give back. Constant-initialised, so no document finds it unmade; once it
// is destroyed (at unload), blocks go straight back to the heap.
template <int kKeptBlocks, size_t kKeptBytes>
class CKeptBlocks {
public:

    constexpr CKeptBlocks() = default;
    CKeptBlocks(const CKeptBlocks&) = delete;
    CKeptBlocks& operator=(const CKeptBlocks&) = delete;
    ~CKeptBlocks() {
        Lock();
        m_bClosed = true;
        for (Kept& k : m_aKept) {
            ::operator delete(k.p);
            k = Kept{};
        }
        m_nBytes = 0;
        Unlock();
    }
    // The smallest kept block of nBytes to twice that, taken out of the
    // store; null when none fits. *pnBytes gets its size.
    void* Take(size_t nBytes, size_t* pnBytes) {
        Lock();
        Kept* pBest = nullptr;
        for (Kept& k : m_aKept)
            if (k.p && k.nBytes >= nBytes && k.nBytes / 2 <= nBytes && (!pBest || k.nBytes < pBest->nBytes)) pBest = &k;
        void* p = nullptr;
        if (pBest) {
            p = pBest->p;
            *pnBytes = pBest->nBytes;
            m_nBytes -= pBest->nBytes;
            *pBest = Kept{};
        }
        Unlock();
        return p;
    }
    // Keeps the block, or frees it when the store is full (or gone).
    void Give(void* p, size_t nBytes) {
        Lock();
        Kept* pFree = nullptr;
        if (!m_bClosed && m_nBytes + nBytes <= kKeptBytes)
            for (Kept& k : m_aKept)
                if (!k.p) {
                    pFree = &k;
                    break;
                }
        if (pFree) {
            *pFree = Kept{p, nBytes};
            m_nBytes += nBytes;
        }
        Unlock();
        if (!pFree) ::operator delete(p);
    }

    size_t Bytes() {
        Lock();
        const size_t n = m_nBytes;
        Unlock();
        return n;
    }

private:
    struct Kept {
        void* p = nullptr;
        size_t nBytes = 0;
    };
    void Lock() {
        while (m_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    void Unlock() { m_lock.clear(std::memory_order_release); }

    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
    bool m_bClosed = false;
    size_t m_nBytes = 0;
    Kept m_aKept[kKeptBlocks] = {};
};
constinit CKeptBlocks<32, 64 * 1024 * 1024> g_keptBlocks;
// The blocks of small documents (kSmallKeptBlockBytes up to
// kKeptBlockBytes: a text of a few KB and its records, beyond what the
// document holds inline), a few of them, kept apart from the large ones so
// that they never take a large block's place. A new document per small
// text, as the plug-in makes one per answer, then takes its two blocks from
// here instead of the heap (Windows's heap, and Wine's above all, costs
// more for an allocation and its free than taking a kept block does).
constinit CKeptBlocks<8, 256 * 1024> g_keptSmallBlocks;

// A block of nBytes, or a kept one of up to twice that (its size in
// *pnBytes); freed with FreeBlock and that size.
void* NewBlock(size_t nBytes, size_t* pnBytes) {
    *pnBytes = nBytes;
    if (nBytes >= CXmlDocument::kKeptBlockBytes) {
        if (void* p = g_keptBlocks.Take(nBytes, pnBytes)) return p;
    } else if (nBytes >= CXmlDocument::kSmallKeptBlockBytes) {
        if (void* p = g_keptSmallBlocks.Take(nBytes, pnBytes)) return p;
    }
    return ::operator new(nBytes);
}
void FreeBlock(void* p, size_t nBytes) {
    if (!p) return;
    if (nBytes >= CXmlDocument::kKeptBlockBytes)
        g_keptBlocks.Give(p, nBytes);
    else if (nBytes >= CXmlDocument::kSmallKeptBlockBytes)
        g_keptSmallBlocks.Give(p, nBytes);
    else
        ::operator delete(p);
}

// The records of a segment: room for nRecords, in a block of its own.
XML_ELEMENT* NewSegment(int32_t nRecords) {
    size_t nGot;
    return static_cast<XML_ELEMENT*>(NewBlock(static_cast<size_t>(nRecords) * sizeof(XML_ELEMENT), &nGot));
}
void FreeSegment(XML_ELEMENT* p, int32_t nRecords) { FreeBlock(p, static_cast<size_t>(nRecords) * sizeof(XML_ELEMENT)); }

// A segment made for the store, freed unless it is taken into it.
class CNewSegment {
public:
    CNewSegment() = default;
    CNewSegment(const CNewSegment&) = delete;
    CNewSegment& operator=(const CNewSegment&) = delete;
    ~CNewSegment() { FreeSegment(m_p, m_nRecords); }
    void Make(int32_t nRecords) {
        m_p = NewSegment(nRecords);
        m_nRecords = nRecords;
    }
    XML_ELEMENT* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    XML_ELEMENT* Release() {
        XML_ELEMENT* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    XML_ELEMENT* m_p = nullptr;
    int32_t m_nRecords = 0;
};

}  // namespace

size_t CXmlDocument::KeptBytes() { return g_keptBlocks.Bytes() + g_keptSmallBlocks.Bytes(); }

void CXmlDocument::CBlock::Allocate(size_t nBytes) {
    size_t nGot;
    void* p = NewBlock(nBytes, &nGot);
    Release();
    m_p = p;
    m_nBytes = nGot;
}

void CXmlDocument::CBlock::Release() {
    FreeBlock(m_p, m_nBytes);
    m_p = nullptr;
    m_nBytes = 0;
}

// ---------------------------------------------------------------------------
// Text buffer

void CXmlDocument::CText::Assign(const char* p, size_t n) {
    if (n > static_cast<size_t>(INT32_MAX)) throw std::length_error("XML document text too long");
    if (n > m_nRoom) {
        m_pHeap.Allocate(n + 1 + kTextPadding);
        m_pData = static_cast<char*>(m_pHeap.Get());
        m_nRoom = n;
    }
    if (n > m_nCapacity) m_nCapacity = n;
    if (n) std::memcpy(m_pData, p, n);
    m_pData[n] = '\0';
    m_nLength = static_cast<int32_t>(n);
}

// Copies the NUL-terminated text sz. While the present buffer may hold it,
// the text is measured and copied piece by piece, so that the caller's text
// is read from memory once rather than once to measure and again to copy; a
// text that turns out longer than the buffer is measured whole and copied
// as Assign does.
void CXmlDocument::CText::AssignString(const char* sz) {
    constexpr size_t kPiece = 16384;
    const size_t nRoom = std::min(m_nRoom, static_cast<size_t>(INT32_MAX));
    char* d = m_pData;
    size_t n = 0;
    for (;;) {
        const size_t nMax = std::min(kPiece, nRoom - n + 1);
        const size_t k = CXmlDocument::MeasureText(sz + n, nMax);
        if (n + k > nRoom) {  // no room for this piece: measure the rest
            n += k;
            break;
        }
        std::memcpy(d + n, sz + n, k);
        n += k;
        if (k < nMax) {  // the NUL was in this piece
            d[n] = '\0';
            m_nLength = static_cast<int32_t>(n);
            if (n > m_nCapacity) m_nCapacity = n;
            return;
        }
    }
    Assign(sz, n + CXmlDocument::MeasureText(sz + n, SIZE_MAX));
}

// Makes room for n bytes at nOffset in place of the nReplace bytes there and
// returns where they go; the caller writes all n of them. When the text must
// grow beyond its capacity, the capacity becomes the new length plus half of
// it plus 128 bytes, so repeated appends stay linear. The bytes behind the
// replaced ones are moved once, the text before them stays where it is (or is
// copied once into the new buffer).
inline char* CXmlDocument::CText::Splice(int32_t nOffset, int32_t nReplace, size_t n) {
    const size_t nOld = static_cast<size_t>(m_nLength);
    const size_t nNew = nOld - static_cast<size_t>(nReplace) + n;
    // Also in place: the capacity of a text near 2 GB may reach beyond it.
    if (nNew > static_cast<size_t>(INT32_MAX)) throw std::length_error("XML document text too long");
    if (nNew > m_nCapacity) {
        const size_t nCapacity = nNew + nNew / 2 + 128;
        if (nCapacity > m_nRoom) return SpliceGrowing(nOffset, nReplace, n);
        m_nCapacity = nCapacity;  // the buffer has that room already
    }
    char* d = m_pData;
    MoveBytes(d + nOffset + n, d + nOffset + nReplace, nOld - static_cast<size_t>(nOffset) - static_cast<size_t>(nReplace));
    d[nNew] = '\0';
    m_nLength = static_cast<int32_t>(nNew);
    return d + nOffset;
}

// Splice into a new buffer.
char* CXmlDocument::CText::SpliceGrowing(int32_t nOffset, int32_t nReplace, size_t n) {
    const size_t nOld = static_cast<size_t>(m_nLength);
    const size_t nTail = nOld - static_cast<size_t>(nOffset) - static_cast<size_t>(nReplace);
    const size_t nNew = nOld - static_cast<size_t>(nReplace) + n;
    if (nNew > static_cast<size_t>(INT32_MAX)) throw std::length_error("XML document text too long");
    const size_t nCapacity = nNew + nNew / 2 + 128;
    CBlock newBlock;
    newBlock.Allocate(nCapacity + 1 + kTextPadding);
    char* pNew = static_cast<char*>(newBlock.Get());
    const char* pOld = m_pData;
    std::memcpy(pNew, pOld, static_cast<size_t>(nOffset));
    std::memcpy(pNew + nOffset + n, pOld + nOffset + nReplace, nTail);
    m_pHeap.Swap(newBlock);  // the old block goes with newBlock
    m_pData = pNew;
    m_nCapacity = m_nRoom = nCapacity;
    char* d = m_pData;
    d[nNew] = '\0';
    m_nLength = static_cast<int32_t>(nNew);
    return d + nOffset;
}

// Whether p points into the text's buffer (its capacity, NUL and padding).
bool CXmlDocument::CText::Holds(const char* p) const {
    if (!p) return false;
    const char* pBegin = m_pData;
    const char* pEnd = pBegin + m_nRoom + 1 + kTextPadding;
    return !std::less<const char*>()(p, pBegin) && std::less<const char*>()(p, pEnd);
}

// ---------------------------------------------------------------------------
// Life cycle

CXmlDocument::CXmlDocument() { ParseDocument(); }

CXmlDocument::~CXmlDocument() {
    // Every segment but the last is full; the last has room for m_nLastRoom.
    const int32_t nSegments = SegmentCount(m_nRecords);
    for (int32_t s = 0; s < nSegments; ++s)
        if (m_ppSegments[s] != m_aInlineRecords) FreeSegment(m_ppSegments[s], s == nSegments - 1 ? m_nLastRoom : kSegmentRecords);
    if (m_ppSegments != m_apInlineSlots) delete[] m_ppSegments;
}

bool CXmlDocument::SetText(const char* szText) {
    if (!szText) szText = "";
    m_strText.AssignString(szText);
    m_strError.clear();
    return ParseDocument();
}

std::string CXmlDocument::GetText() const {
    return std::string(m_strText.Data(), static_cast<size_t>(m_strText.Length()));
}

// ---------------------------------------------------------------------------
// Record store

// Grows the store to n records, but never by more than one segment per call:
// large documents then never need one large block, and full segments keep
// their records where they are. All allocations are made before anything is
// changed, so a failed allocation leaves the store as it was.
void CXmlDocument::ReserveRecords(int32_t n) { ReserveStore(n, n); }

// ReserveRecords, with room for nRoom records (if more than n) allocated in
// the last segment when it must be allocated anew: a later growth that fits
// that room only counts the records in (the store's size and segments are
// those of ReserveRecords(n) all the same). The parse asks for room for the
// densest ordinary text, so that a small document is parsed with one
// allocation of its records instead of one per growth step.
void CXmlDocument::ReserveStore(int32_t n, int32_t nRoom) {
    if (m_nRecords >= n) return;
    const int32_t nLast = m_nRecords ? (m_nRecords - 1) >> 16 : 0;
    int32_t nNew = (n - 1) >> 16;
    if (nNew > nLast + 1) {
        nNew = nLast + 1;
        n = (nNew + 1) * kSegmentRecords;
    }
    const int32_t nInUse = SegmentCount(m_nRecords);
    const int32_t nOldLastRecords = m_nRecords - nLast * kSegmentRecords;  // 0 for an empty store
    const int32_t nNewLastRecords = n - nNew * kSegmentRecords;
    if (nNew == nLast && nInUse && nNewLastRecords <= m_nLastRoom) {
        m_nRecords = n;  // the last segment has room
        return;
    }
    int32_t nAllocate = std::max(nNewLastRecords, std::min(kSegmentRecords, nRoom - nNew * kSegmentRecords));

    // Allocated first (held by these until they are in place), so that a
    // failed allocation changes nothing. The first table and the first
    // segment, while they fit, are the document's own.
    std::unique_ptr<XML_ELEMENT*[]> pHeapTable;
    XML_ELEMENT** ppTable = nullptr;
    const int32_t nSlots = 2 * nNew + 4;
    if (m_nSegmentSlots <= nNew) {
        if (nSlots <= kInlineSlots && m_ppSegments != m_apInlineSlots) {
            ppTable = m_apInlineSlots;
        } else {
            pHeapTable.reset(new XML_ELEMENT*[nSlots]);
            ppTable = pHeapTable.get();
        }
        std::fill(ppTable + nInUse, ppTable + nSlots, nullptr);
        if (ppTable != m_ppSegments) std::copy(m_ppSegments, m_ppSegments + nInUse, ppTable);
    }
    CNewSegment pFullLast;
    if (nNew > nLast && m_nLastRoom < kSegmentRecords) {
        pFullLast.Make(kSegmentRecords);
        if (nOldLastRecords) std::copy(m_ppSegments[nLast], m_ppSegments[nLast] + nOldLastRecords, pFullLast.Get());
    }
    const bool bOldLastInline = nInUse && m_ppSegments[nLast] == m_aInlineRecords;
    CNewSegment pHeapSegment;
    XML_ELEMENT* pSegment;
    if (nNew == 0 && nAllocate <= kInlineRecords && !bOldLastInline) {
        pSegment = m_aInlineRecords;
        nAllocate = kInlineRecords;
    } else {
        pHeapSegment.Make(nAllocate);
        pSegment = pHeapSegment.Get();
    }
    if (nNew == nLast && nOldLastRecords) std::copy(m_ppSegments[nLast], m_ppSegments[nLast] + nOldLastRecords, pSegment);

    if (ppTable) {
        if (m_ppSegments != m_apInlineSlots) delete[] m_ppSegments;
        m_ppSegments = ppTable;
        pHeapTable.release();
        m_nSegmentSlots = nSlots;
    }
    if (pFullLast) {
        if (m_ppSegments[nLast] != m_aInlineRecords) FreeSegment(m_ppSegments[nLast], m_nLastRoom);
        m_ppSegments[nLast] = pFullLast.Release();
    }
    if (nNew == nLast && nInUse && m_ppSegments[nLast] != m_aInlineRecords) FreeSegment(m_ppSegments[nLast], m_nLastRoom);
    m_ppSegments[nNew] = pSegment;
    pHeapSegment.Release();
    m_nLastRoom = nAllocate;
    m_nRecords = n;
}

// The step taken when the store is full: half of what is in use.
void CXmlDocument::GrowRecordsAutomatically() {
    const int64_t n = static_cast<int64_t>(m_iNextFree) + m_iNextFree / 2;
    if (n > INT32_MAX) throw std::length_error("XML record store full");
    ReserveRecords(static_cast<int32_t>(n));
}

// ---------------------------------------------------------------------------
// Reading the text

int32_t CXmlDocument::SkipSpace(int32_t nOffset) const {
    const char* p = m_strText.Data();
    const int32_t nLength = m_strText.Length();
    while (nOffset < nLength && IsXmlSpace(static_cast<unsigned char>(p[nOffset]))) ++nOffset;
    return nOffset;
}

std::string CXmlDocument::EscapeValue(const char* szValue) {
    if (!szValue) return std::string();
    const size_t nValue = std::strlen(szValue);
    std::string strOut(nValue + nValue / 10 + 7, '\0');
    size_t nUsed = 0;
    // Before each character at least 6 bytes are free: enough for "&amp;" or
    // a double-byte character.
    for (const char* q = szValue; *q;) {
        if (nUsed > strOut.size() - 6) strOut.resize(strOut.size() * 2);
        const char c = *q;
        const char* szEntity = c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '>' ? "&gt;" : nullptr;
        if (szEntity) {
            const size_t n = std::strlen(szEntity);
            std::memcpy(&strOut[nUsed], szEntity, n);
            nUsed += n;
            ++q;
        } else {
            const int n = CharLen(q);
            std::memcpy(&strOut[nUsed], q, static_cast<size_t>(n));
            nUsed += static_cast<size_t>(n);
            q += n;
        }
    }
    strOut.resize(nUsed);
    return strOut;
}

// ---------------------------------------------------------------------------
// Building

bool CXmlDocument::AddElement(const char* szName, const char* szValue) {
    return AddElementImpl(szName, szValue, false);
}

bool CXmlDocument::AddChildElement(const char* szName, const char* szValue) {
    return AddElementImpl(szName, szValue, true);
}

bool CXmlDocument::EnterElement() {
    if (!m_iCurrent) return false;
    m_iParent = m_iCurrent;
    m_iCurrent = m_iChild;
    m_iChild = 0;
    return true;
}

bool CXmlDocument::LeaveElement() {
    if (!m_iParent) return false;
    m_iChild = m_iCurrent;
    m_iCurrent = m_iParent;
    m_iParent = Rec(m_iCurrent).iParent;
    return true;
}

bool CXmlDocument::SelectElement(int32_t i) {
    if (i <= 0 || i >= m_iNextFree) return false;
    m_iParent = Rec(i).iParent;
    m_iCurrent = i;
    m_iChild = 0;
    return true;
}

// Records as the add reaches them: through the segment table, or, while the
// store is one segment (every document of ordinary size), from that segment's
// first record, one load fewer for each of the records an add touches.
namespace {
struct FlatRecords {
    XML_ELEMENT* pFirst;
    XML_ELEMENT& operator()(int32_t i) const { return pFirst[i]; }
};
struct SegmentedRecords {
    XML_ELEMENT** ppSegments;
    XML_ELEMENT& operator()(int32_t i) const { return ppSegments[i >> 16][i & 0xFFFF]; }
};

// Links element iNew (record n, its fields but the links set) under iParent
// (record p) directly after iSibling (first when 0), keeping the sibling
// ring: the first child names the last one as previous.
template <class Records>
[[gnu::always_inline]] inline void LinkElement(Records rec, XML_ELEMENT& n, int32_t iNew, XML_ELEMENT& p, int32_t iParent,
                                               int32_t iSibling) {
    n.iParent = iParent;
    int32_t nFlags = 0;
    if (iSibling) {
        XML_ELEMENT& s = rec(iSibling);
        n.iNextSibling = s.iNextSibling;
        if (n.iNextSibling)
            rec(n.iNextSibling).iPrevSibling = iNew;
        else
            rec(p.iFirstChild).iPrevSibling = iNew;
        s.iNextSibling = iNew;
        n.iPrevSibling = iSibling;
    } else {
        nFlags = XML_MARK_FIRST;
        if (p.iFirstChild) {
            XML_ELEMENT& f = rec(p.iFirstChild);
            n.iNextSibling = p.iFirstChild;
            n.iPrevSibling = f.iPrevSibling;
            f.iPrevSibling = iNew;
            f.nFlags &= ~XML_MARK_FIRST;
        } else {
            n.iNextSibling = 0;
            n.iPrevSibling = iNew;
        }
        p.iFirstChild = iNew;
    }
    // The depth field saturates rather than spill into the marks.
    n.nFlags = nFlags | (iParent ? std::min(p.Depth() + 1, XML_DEPTH_MASK) : 0);
}

// After the text changed by nDiff at element iNew: every element that begins
// after it moves by nDiff, every element that encloses it (and record 0) grows
// by nDiff. Walks in document order from iNew without recursion; "top" is the
// innermost enclosing element not yet grown.
template <class Records>
[[gnu::always_inline]] inline void ShiftOffsets(Records rec, int32_t iNew, int32_t nDiff) {
    if (rec(iNew).nOpenTagLen == 0) return;
    int32_t iTop = rec(iNew).iParent;
    int32_t x = iNew;
    for (;;) {
        const XML_ELEMENT& ex = rec(x);
        int32_t y = 0;
        if (x == iTop) {
            iTop = ex.iParent;  // its children lie before the change
            y = ex.iNextSibling;
        } else {
            y = ex.iFirstChild ? ex.iFirstChild : ex.iNextSibling;
        }
        if (!y) {
            int32_t a = ex.iParent;
            for (;;) {
                if (a == iTop) {
                    y = iTop;
                    break;
                }
                const XML_ELEMENT& ea = rec(a);
                if (ea.iNextSibling) {
                    y = ea.iNextSibling;
                    break;
                }
                a = ea.iParent;
            }
        }
        XML_ELEMENT& ey = rec(y);
        if (y == iTop)
            ey.nLength += nDiff;
        else
            ey.nOffset += nDiff;
        x = y;
        if (ey.nOpenTagLen == 0) return;
    }
}

// Writes "<Name>" V "</Name>" (or "<Name/>" when there is no value) and the
// CR LF behind it to d; returns the end.
[[gnu::always_inline]] inline char* WriteElement(char* d, const char* szName, size_t nName, const char* pValue,
                                                 size_t nValue) {
    *d++ = '<';
    MoveBytes(d, szName, nName);
    d += nName;
    if (pValue) {
        *d++ = '>';
        MoveBytes(d, pValue, nValue);
        d += nValue;
        *d++ = '<';
        *d++ = '/';
        MoveBytes(d, szName, nName);
        d += nName;
        *d++ = '>';
    } else {
        *d++ = '/';
        *d++ = '>';
    }
    *d++ = '\r';
    *d++ = '\n';
    return d;
}
}  // namespace

// Where the name of element i lies in the text (see ReadTagName): its
// length, and its first byte in nStart.
int32_t CXmlDocument::TagNameSpan(int32_t i, int32_t& nStart) const {
    nStart = 0;
    if (i <= 0 || i >= m_iNextFree) return 0;
    const char* p = m_strText.Data();
    const int32_t nLength = m_strText.Length();
    int32_t j = Record(i).nOffset + 1;
    while (j < nLength && IsXmlSpace(static_cast<unsigned char>(p[j]))) ++j;
    if (j >= nLength) return 0;
    nStart = j;
    while (j < nLength && !IsTagNameDelimiter(static_cast<unsigned char>(p[j]))) j += CharLen(p + j);
    return j == nStart ? 1 : j - nStart;  // the delimiter itself stands for the name
}

std::string CXmlDocument::ReadTagName(int32_t i) const {
    int32_t nStart;
    const int32_t n = TagNameSpan(i, nStart);
    return std::string(m_strText.Data() + nStart, static_cast<size_t>(n));
}

// Adds the element with the name's nName bytes and the escaped value's
// nValue bytes (pValue null: no value). The store has room for it.
// kAfterSibling: there is a sibling to add after (the common add, the
// next child of a parent that has children). The sibling is a child of the
// parent (the cursor keeps it so), so the parent then has content and an
// end tag (or is the document), and none of the rest applies.
template <class Records, bool kAfterSibling>
inline bool CXmlDocument::AddMarkup(Records rec, const char* szName, size_t nName, const char* pValue, size_t nValue,
                                    bool bChild) {
    const int32_t iParent = bChild ? m_iCurrent : m_iParent;
    int32_t iSibling = bChild ? m_iChild : m_iCurrent;
    const size_t nElement = pValue ? nValue + 2 * nName + 5 : nName + 3;
    if (nElement > static_cast<size_t>(INT32_MAX)) throw std::length_error("XML element too long");
    const int32_t nLength = static_cast<int32_t>(nElement);
    const int32_t nOpenTagLen = static_cast<int32_t>(pValue ? nName + 2 : nName + 3);
    const int32_t nCloseTagLen = static_cast<int32_t>(pValue ? nName + 3 : 0);

    // Placement. An empty parent is written "<Name/>" (or is a start tag alone
    // from a parsed text); a parent without content is "<Name></Name>".
    XML_ELEMENT& p = rec(iParent);
    const bool bEmpty = !kAfterSibling && iParent && p.nOpenTagLen == static_cast<uint32_t>(p.nLength);
    const bool bNoContent =
        !kAfterSibling && iParent && static_cast<int64_t>(p.nLength) - p.nCloseTagLen == p.nOpenTagLen;
    const bool bUnended = (p.nFlags & XML_MARK_UNENDED) != 0;
    int32_t nOffset;
    if (kAfterSibling || iSibling) {
        const XML_ELEMENT& s = rec(iSibling);
        nOffset = s.nOffset + s.nLength;
    } else if (bEmpty) {
        nOffset = p.nOffset + static_cast<int32_t>(p.nOpenTagLen) - (bUnended ? 0 : 1);
    } else {
        nOffset = p.nOffset + p.nLength - static_cast<int32_t>(p.nCloseTagLen);  // for record 0: end of the text
    }
    if (!bEmpty) {
        // Behind a line break or other white space that ends before markup;
        // mostly the CR LF that building wrote behind the sibling.
        const char* pText = m_strText.Data();
        const int32_t nText = m_strText.Length();
        if (nOffset + 2 < nText && pText[nOffset] == '\r' && pText[nOffset + 1] == '\n' && pText[nOffset + 2] == '<') {
            nOffset += 2;
        } else {
            const int32_t nEnd = SkipSpace(nOffset);
            if (nEnd == nText || pText[nEnd] == '<') nOffset = nEnd;
        }
    }
    if (!kAfterSibling && !iSibling && p.iFirstChild) iSibling = rec(p.iFirstChild).iPrevSibling;  // append at the end
    if (bEmpty || bNoContent) nOffset += 2;

    // What goes into the text: the markup and its CR LF, for an empty parent
    // between the ">" and line break that open it and the start of its end
    // tag, for a parent without content behind a line break.
    const size_t nLine = nElement + 2;
    size_t nInsert;
    int32_t nInsertAt, nReplace = 0;
    int32_t nParentName = 0;
    char aParentName[kMaxNameLen];  // copied out: the splice may replace a delimiter read as the name
    if (bEmpty) {
        // "<P/>" opens into "<P>\r\n" + child + "</P>"; a start tag alone gets
        // its end tag in front of the ">".
        int32_t nParentNameAt;
        nParentName = TagNameSpan(iParent, nParentNameAt);
        if (static_cast<size_t>(nParentName) > kMaxNameLen) throw std::length_error("XML element name too long");
        MoveBytes(aParentName, m_strText.Data() + nParentNameAt, static_cast<size_t>(nParentName));
        nInsert = 3 + nLine + 2 + static_cast<size_t>(nParentName);
        if (bUnended) {
            nInsertAt = p.nOffset + p.nLength - 1;
        } else {
            nInsertAt = p.nOffset + p.nLength - 2;
            nReplace = 1;
        }
    } else if (bNoContent) {
        nInsert = 2 + nLine;
        nInsertAt = p.nOffset + static_cast<int32_t>(p.nOpenTagLen);
    } else {
        nInsert = nLine;
        nInsertAt = nOffset;
    }

    char* d = m_strText.Splice(nInsertAt, nReplace, nInsert);
    if (bEmpty) {
        *d++ = '>';
        *d++ = '\r';
        *d++ = '\n';
        d = WriteElement(d, szName, nName, pValue, nValue);
        *d++ = '<';
        *d++ = '/';
        MoveBytes(d, aParentName, static_cast<size_t>(nParentName));
    } else {
        if (bNoContent) {
            *d++ = '\r';
            *d++ = '\n';
        }
        WriteElement(d, szName, nName, pValue, nValue);
    }

    // The text has changed; now the records follow.
    const int32_t iNew = m_iNextFree++;
    if (bEmpty) {
        if (bUnended)
            p.nFlags &= ~XML_MARK_UNENDED;
        else
            p.nOpenTagLen = p.nOpenTagLen - 1;
        p.nCloseTagLen = static_cast<uint32_t>(nParentName + 3);
    }
    XML_ELEMENT& e = rec(iNew);
    e.nOffset = nOffset;
    e.nLength = nLength;
    e.nOpenTagLen = static_cast<uint32_t>(nOpenTagLen);
    e.nCloseTagLen = static_cast<uint32_t>(nCloseTagLen);
    e.iFirstChild = 0;
    LinkElement(rec, e, iNew, p, iParent, iSibling);
    ShiftOffsets(rec, iNew, static_cast<int32_t>(nInsert) - nReplace);

    if (bChild) {
        m_iCurrent = iParent;
        m_iChild = iNew;
    } else {
        m_iParent = iParent;
        m_iCurrent = iNew;
        m_iChild = 0;
    }
    return true;
}

// The add, with the records reached as the store's shape allows.
bool CXmlDocument::AddMarkup(const char* szName, size_t nName, const char* pValue, size_t nValue, bool bChild) {
    if (m_nRecords <= kSegmentRecords) {
        const FlatRecords rec{m_ppSegments[0]};
        if (bChild ? m_iChild : m_iCurrent) return AddMarkup<FlatRecords, true>(rec, szName, nName, pValue, nValue, bChild);
        return AddMarkup<FlatRecords, false>(rec, szName, nName, pValue, nValue, bChild);
    }
    const SegmentedRecords rec{m_ppSegments};
    if (bChild ? m_iChild : m_iCurrent) return AddMarkup<SegmentedRecords, true>(rec, szName, nName, pValue, nValue, bChild);
    return AddMarkup<SegmentedRecords, false>(rec, szName, nName, pValue, nValue, bChild);
}

bool CXmlDocument::AddElementImpl(const char* szName, const char* szValue, bool bChild) {
    if (bChild && !m_iCurrent) return false;
    if (!szName) szName = "";
    if (szValue && !*szValue) szValue = nullptr;  // an empty value gives "<Name/>" too
    // The markup is written straight into the text, so a name or value taken
    // from the text itself is copied out first: the edit moves those bytes.
    if (m_strText.Holds(szName) || m_strText.Holds(szValue)) return AddCopiedElement(szName, szValue, bChild);
    const size_t nName = NameLength(szName);
    if (nName > kMaxNameLen) throw std::length_error("XML element name too long");
    if (m_iNextFree == m_nRecords) GrowRecordsAutomatically();
    // A value without "<", "&" and ">" is its own escaped form (every other
    // byte is copied as it is, double-byte characters included), so only a
    // value with one of them is escaped, into a buffer of its own.
    size_t nValue = 0;
    if (szValue) {
        nValue = PlainRunLength(szValue);
        if (szValue[nValue]) return AddEscapedElement(szName, nName, szValue, bChild);
    }
    return AddMarkup(szName, nName, szValue, nValue, bChild);
}

bool CXmlDocument::AddCopiedElement(const char* szName, const char* szValue, bool bChild) {
    const std::string strName(szName), strValue(szValue ? szValue : "");
    return AddElementImpl(strName.c_str(), szValue ? strValue.c_str() : nullptr, bChild);
}

bool CXmlDocument::AddEscapedElement(const char* szName, size_t nName, const char* szValue, bool bChild) {
    const std::string strEscaped = EscapeValue(szValue);
    return AddMarkup(szName, nName, strEscaped.data(), strEscaped.size(), bChild);
}

