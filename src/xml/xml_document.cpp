// Building side of CXmlDocument: the text buffer, the segmented record store
// and the operations that add elements and move the cursor.
//
// Rule of this file: every edit changes the text in one place, moves the tail
// once, and then fixes only the records from the insertion point onward and the
// ones that enclose it. Nothing is parsed again.
#include "xml/xml_document.h"

#include <algorithm>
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

int32_t SegmentCount(int32_t nRecords) { return nRecords ? ((nRecords - 1) >> 16) + 1 : 0; }

// A text buffer for nCapacity bytes, the NUL and the padding. The padding
// is left as it comes, like the capacity behind the NUL: what the scanner
// loads behind the NUL never decides anything, and writing it would touch
// the far end of a large buffer long before the text grows into it.
std::unique_ptr<char[]> NewTextBuffer(size_t nCapacity, size_t nPadding) {
    return std::unique_ptr<char[]>(new char[nCapacity + 1 + nPadding]);
}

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

// Bytes that end a value's plain run: "<", "&", ">" and the NUL.
struct ValueStops {
    bool v[256];
    constexpr ValueStops() : v() {
        v[0] = v[static_cast<unsigned char>('<')] = v[static_cast<unsigned char>('&')] =
            v[static_cast<unsigned char>('>')] = true;
    }
};
constexpr ValueStops kValueStops;

// The length of sz up to its first "<", "&", ">" or NUL: strcspn where the
// C library's is vectorised (the 64-bit ones); on 32-bit Windows a loop of
// our own, since the C runtime's takes a byte at a time and a look through
// its set of stop bytes for each (Wine's: 1.7 against 1.2 us for the
// media-server command).
inline size_t PlainRunLength(const char* sz) {
    if constexpr (sizeof(void*) == 8) return std::strcspn(sz, "<&>");
    const auto* p = reinterpret_cast<const unsigned char*>(sz);
    size_t n = 0;
    while (!kValueStops.v[p[n]]) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text buffer

void CXmlDocument::CText::Assign(const char* p, size_t n) {
    if (n > static_cast<size_t>(INT32_MAX)) throw std::length_error("XML document text too long");
    if (n > m_nRoom) {
        m_pHeap = NewTextBuffer(n, kTextPadding);
        m_pData = m_pHeap.get();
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
    std::unique_ptr<char[]> pNew = NewTextBuffer(nCapacity, kTextPadding);
    const char* pOld = m_pData;
    std::memcpy(pNew.get(), pOld, static_cast<size_t>(nOffset));
    std::memcpy(pNew.get() + nOffset + n, pOld + nOffset + nReplace, nTail);
    m_pHeap = std::move(pNew);
    m_pData = m_pHeap.get();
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
    const int32_t nSegments = SegmentCount(m_nRecords);
    for (int32_t s = 0; s < nSegments; ++s)
        if (m_ppSegments[s] != m_aInlineRecords) delete[] m_ppSegments[s];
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
    std::unique_ptr<XML_ELEMENT[]> pFullLast;
    if (nNew > nLast && m_nLastRoom < kSegmentRecords) {
        pFullLast.reset(new XML_ELEMENT[kSegmentRecords]);
        if (nOldLastRecords) std::copy(m_ppSegments[nLast], m_ppSegments[nLast] + nOldLastRecords, pFullLast.get());
    }
    const bool bOldLastInline = nInUse && m_ppSegments[nLast] == m_aInlineRecords;
    std::unique_ptr<XML_ELEMENT[]> pHeapSegment;
    XML_ELEMENT* pSegment;
    if (nNew == 0 && nAllocate <= kInlineRecords && !bOldLastInline) {
        pSegment = m_aInlineRecords;
        nAllocate = kInlineRecords;
    } else {
        pHeapSegment.reset(new XML_ELEMENT[nAllocate]);
        pSegment = pHeapSegment.get();
    }
    if (nNew == nLast && nOldLastRecords) std::copy(m_ppSegments[nLast], m_ppSegments[nLast] + nOldLastRecords, pSegment);

    if (ppTable) {
        if (m_ppSegments != m_apInlineSlots) delete[] m_ppSegments;
        m_ppSegments = ppTable;
        pHeapTable.release();
        m_nSegmentSlots = nSlots;
    }
    if (pFullLast) {
        if (m_ppSegments[nLast] != m_aInlineRecords) delete[] m_ppSegments[nLast];
        m_ppSegments[nLast] = pFullLast.release();
    }
    if (nNew == nLast && nInUse && m_ppSegments[nLast] != m_aInlineRecords) delete[] m_ppSegments[nLast];
    m_ppSegments[nNew] = pSegment;
    pHeapSegment.release();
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

std::string CXmlDocument::ReadTagName(int32_t i) const {
    if (i <= 0 || i >= m_iNextFree) return std::string();
    const char* p = m_strText.Data();
    const int32_t nLength = m_strText.Length();
    int32_t j = Record(i).nOffset + 1;
    while (j < nLength && IsXmlSpace(static_cast<unsigned char>(p[j]))) ++j;
    if (j >= nLength) return std::string();
    const int32_t nStart = j;
    while (j < nLength && !IsTagNameDelimiter(static_cast<unsigned char>(p[j]))) j += CharLen(p + j);
    if (j == nStart) return std::string(1, p[j]);  // the delimiter itself stands for the name
    return std::string(p + nStart, static_cast<size_t>(j - nStart));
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

// Linking and shifting are defined first so that the compiler may merge them
// into the add, which computes the same records' addresses.

// Links element iNew under iParent directly after iSibling (first when 0),
// keeping the sibling ring: the first child names the last one as previous.
inline void CXmlDocument::LinkElement(int32_t iNew, int32_t iParent, int32_t iSibling) {
    XML_ELEMENT& n = Rec(iNew);
    XML_ELEMENT& p = Rec(iParent);
    n.iParent = iParent;
    if (iSibling) {
        XML_ELEMENT& s = Rec(iSibling);
        n.nFlags &= ~XML_MARK_FIRST;
        n.iNextSibling = s.iNextSibling;
        if (n.iNextSibling)
            Rec(n.iNextSibling).iPrevSibling = iNew;
        else
            Rec(p.iFirstChild).iPrevSibling = iNew;
        s.iNextSibling = iNew;
        n.iPrevSibling = iSibling;
    } else {
        n.nFlags |= XML_MARK_FIRST;
        if (p.iFirstChild) {
            XML_ELEMENT& f = Rec(p.iFirstChild);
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
    const int32_t nDepth = iParent ? std::min(p.Depth() + 1, XML_DEPTH_MASK) : 0;
    n.nFlags = (n.nFlags & ~XML_DEPTH_MASK) | nDepth;
}

// After the text changed by nDiff at element iNew: every element that begins
// after it moves by nDiff, every element that encloses it (and record 0) grows
// by nDiff. Walks in document order from iNew without recursion; "top" is the
// innermost enclosing element not yet grown.
inline void CXmlDocument::ShiftOffsets(int32_t iNew, int32_t nDiff) {
    if (Rec(iNew).nOpenTagLen == 0) return;
    int32_t iTop = Rec(iNew).iParent;
    int32_t x = iNew;
    for (;;) {
        const XML_ELEMENT& ex = Rec(x);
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
                const XML_ELEMENT& ea = Rec(a);
                if (ea.iNextSibling) {
                    y = ea.iNextSibling;
                    break;
                }
                a = ea.iParent;
            }
        }
        XML_ELEMENT& ey = Rec(y);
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
static char* WriteElement(char* d, const char* szName, size_t nName, const char* pValue, size_t nValue) {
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

// Adds the element with the name's nName bytes and the escaped value's
// nValue bytes (pValue null: no value). The store has room for it.
inline bool CXmlDocument::AddMarkup(const char* szName, size_t nName, const char* pValue, size_t nValue, bool bChild) {
    const int32_t iParent = bChild ? m_iCurrent : m_iParent;
    int32_t iSibling = bChild ? m_iChild : m_iCurrent;
    const size_t nElement = pValue ? nValue + 2 * nName + 5 : nName + 3;
    if (nElement > static_cast<size_t>(INT32_MAX)) throw std::length_error("XML element too long");
    const int32_t nLength = static_cast<int32_t>(nElement);
    const int32_t nOpenTagLen = static_cast<int32_t>(pValue ? nName + 2 : nName + 3);
    const int32_t nCloseTagLen = static_cast<int32_t>(pValue ? nName + 3 : 0);

    // Placement. An empty parent is written "<Name/>" (or is a start tag alone
    // from a parsed text); a parent without content is "<Name></Name>".
    const XML_ELEMENT& p = Rec(iParent);
    const bool bEmpty = iParent && p.nOpenTagLen == static_cast<uint32_t>(p.nLength);
    const bool bNoContent = iParent && static_cast<int64_t>(p.nLength) - p.nCloseTagLen == p.nOpenTagLen;
    const bool bUnended = (p.nFlags & XML_MARK_UNENDED) != 0;
    int32_t nOffset;
    if (iSibling) {
        nOffset = Rec(iSibling).nOffset + Rec(iSibling).nLength;
    } else if (bEmpty) {
        nOffset = p.nOffset + static_cast<int32_t>(p.nOpenTagLen) - (bUnended ? 0 : 1);
    } else {
        nOffset = p.nOffset + p.nLength - static_cast<int32_t>(p.nCloseTagLen);  // for record 0: end of the text
    }
    if (!bEmpty) {
        // Behind a line break or other white space that ends before markup.
        const int32_t nEnd = SkipSpace(nOffset);
        if (nEnd == m_strText.Length() || m_strText.Data()[nEnd] == '<') nOffset = nEnd;
    }
    if (!iSibling && p.iFirstChild) iSibling = Rec(p.iFirstChild).iPrevSibling;  // append at the end
    if (bEmpty || bNoContent) nOffset += 2;

    // What goes into the text: the markup and its CR LF, for an empty parent
    // between the ">" and line break that open it and the start of its end
    // tag, for a parent without content behind a line break.
    const size_t nLine = nElement + 2;
    size_t nInsert;
    int32_t nInsertAt, nReplace = 0;
    std::string strParentName;
    if (bEmpty) {
        // "<P/>" opens into "<P>\r\n" + child + "</P>"; a start tag alone gets
        // its end tag in front of the ">".
        strParentName = ReadTagName(iParent);
        if (strParentName.size() > kMaxNameLen) throw std::length_error("XML element name too long");
        nInsert = 3 + nLine + 2 + strParentName.size();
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
        MoveBytes(d, strParentName.data(), strParentName.size());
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
        XML_ELEMENT& parent = Rec(iParent);
        if (bUnended)
            parent.nFlags &= ~XML_MARK_UNENDED;
        else
            parent.nOpenTagLen = parent.nOpenTagLen - 1;
        parent.nCloseTagLen = static_cast<uint32_t>(strParentName.size() + 3);
    }
    XML_ELEMENT& e = Rec(iNew);
    e.nOffset = nOffset;
    e.nLength = nLength;
    e.nOpenTagLen = static_cast<uint32_t>(nOpenTagLen);
    e.nCloseTagLen = static_cast<uint32_t>(nCloseTagLen);
    e.nFlags = 0;
    e.iFirstChild = 0;
    LinkElement(iNew, iParent, iSibling);
    ShiftOffsets(iNew, static_cast<int32_t>(nInsert) - nReplace);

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

bool CXmlDocument::AddElementImpl(const char* szName, const char* szValue, bool bChild) {
    if (bChild && !m_iCurrent) return false;
    if (!szName) szName = "";
    if (szValue && !*szValue) szValue = nullptr;  // an empty value gives "<Name/>" too
    // The markup is written straight into the text, so a name or value taken
    // from the text itself is copied out first: the edit moves those bytes.
    if (m_strText.Holds(szName) || m_strText.Holds(szValue)) return AddCopiedElement(szName, szValue, bChild);
    size_t nName = 0;
    if constexpr (sizeof(void*) == 8)
        nName = std::strlen(szName);
    else
        while (szName[nName]) ++nName;  // as PlainRunLength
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

