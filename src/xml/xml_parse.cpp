// Parsing side of CXmlDocument: ParseDocument, NextToken and the choice of
// scanner. The tokenizer and the tree builder are in xml_tree.h, as templates
// over the scanner; this file instantiates them with the portable one, and
// xml_parse_sse2.cpp with the SSE2 one.
//
// NextToken cuts tokens out of any caller's text and uses the portable
// scanner always: the SSE2 scanner reads up to 15 bytes past the NUL, which
// only the document's own text is padded for.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cp936.h"
#include "platform/cpu_features.h"
#include "xml/xml_document.h"
#include "xml/xml_tree.h"

namespace {

// 1 while the portable scanner is forced.
std::atomic<int> g_nForcePlain{0};

bool ProcessorHasSse2() {
    static const bool bHas = qor::platform::CpuHasSse2();
    return bHas;
}

}  // namespace

CXmlDocument::Scanner CXmlDocument::ActiveScanner() {
    return !g_nForcePlain.load(std::memory_order_relaxed) && ProcessorHasSse2() ? Scanner::Sse2 : Scanner::Plain;
}

bool CXmlDocument::ForcePlainScanner(bool bPlain) {
    return g_nForcePlain.exchange(bPlain ? 1 : 0, std::memory_order_relaxed) != 0;
}

// The 64-bit C libraries measure with the widest vectors the processor
// has; on 32-bit Windows the C runtime's strlen and strcspn go byte by byte
// (Wine's do), so there the SSE2 loops of xml_parse_sse2.cpp measure where
// the processor has SSE2, and a loop of ours takes a value's run otherwise.
// QOR_XML_SCAN_MASK32 gives an x86-64 build the 32-bit choice, so that the
// native tests and fuzzers hold it to the same results.
#if defined(QOR_XML_SCAN_MASK32)
constexpr bool kWideLibrary = false;
#else
constexpr bool kWideLibrary = sizeof(void*) == 8;
#endif

size_t CXmlDocument::MeasureText(const char* sz, size_t nMax) {
    if constexpr (kWideLibrary) return strnlen(sz, nMax);
    return ProcessorHasSse2() ? MeasureSse2(sz, nMax) : strnlen(sz, nMax);
}

namespace {
// Bytes that end a value's plain run: "<", "&", ">" and the NUL.
struct ValueStops {
    bool v[256];
    constexpr ValueStops() : v() {
        v[0] = v[static_cast<unsigned char>('<')] = v[static_cast<unsigned char>('&')] =
            v[static_cast<unsigned char>('>')] = true;
    }
};
constexpr ValueStops kValueStops;
}  // namespace

size_t CXmlDocument::PlainRunLength(const char* sz) {
    if constexpr (kWideLibrary) return std::strcspn(sz, "<&>");
    if (ProcessorHasSse2()) return PlainRunSse2(sz);
    const auto* p = reinterpret_cast<const unsigned char*>(sz);
    size_t n = 0;
    while (!kValueStops.v[p[n]]) ++n;
    return n;
}

int32_t CXmlDocument::NextToken(const char* szText, XML_SCAN& scan, XML_TOKEN& token) {
    PlainScan sc;
    return ScanToken(szText, scan, token, sc);
}

bool CXmlDocument::ParseDocument() {
    m_iParent = m_iCurrent = m_iChild = 0;
    m_iNextFree = 1;
    m_strError.clear();
    // One record per 64 bytes as the store's size; room for one per 16
    // bytes (a file list has one per 27), so that a small text needs no
    // reallocation of its records while it is parsed.
    ReserveStore(m_strText.Length() / 64 + 8, m_strText.Length() / 16 + 8);
    Rec(0) = XML_ELEMENT{};

    int32_t iRoot = 0;
    if (m_strText.Length() == 0) {
        m_strError = "Empty document";
    } else {
        iRoot = ActiveScanner() == Scanner::Sse2 ? BuildTreeSse2() : BuildTreeWith<PlainScan>();
        Rec(0).nLength = m_strText.Length();
        if (!iRoot) {
            m_strError = "No root element";
        } else {
            Rec(0).iFirstChild = iRoot;
            if (Rec(iRoot).iNextSibling) m_strError = "Root element has sibling";
        }
    }
    m_iParent = m_iCurrent = m_iChild = 0;
    return !(Rec(0).nFlags & XML_MARK_ILLFORMED) && iRoot && !Rec(iRoot).iNextSibling;
}
