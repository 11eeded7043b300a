// Checks shared by the XML fuzz targets: a failed check prints what broke and
// aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/xml_document.h"
#include "xml_invariants.h"
#include "xml_reference_builder.h"
#include "xml_reference_tokenizer.h"

#define XML_FUZZ_CHECK(cond, what)                                                    \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", std::string(what).c_str(), \
                         __FILE__, __LINE__);                                         \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

namespace xmlfuzz {

// QOR_XML_SCANNER=plain in the environment makes the target parse with the
// portable scanner instead of the processor's best (run a campaign with
// either); the text target also parses every input with the other one.
inline const bool g_bScannerChosen = [] {
    const char* sz = std::getenv("QOR_XML_SCANNER");
    if (sz && std::strcmp(sz, "plain") == 0) CXmlDocument::ForcePlainScanner(true);
    return true;
}();

// The other scanner makes the very same document of the text: result, error
// text, every record, and for a new document (bNew) the store's size.
inline void CheckOtherScanner(const char* szText, const CXmlDocument& doc, bool bResult, bool bNew) {
    const bool bPlain = CXmlDocument::ActiveScanner() == CXmlDocument::Scanner::Plain;
    const bool bWasForced = CXmlDocument::ForcePlainScanner(!bPlain);
    const bool bSwitched = (CXmlDocument::ActiveScanner() == CXmlDocument::Scanner::Plain) != bPlain;
    CXmlDocument other;
    const bool bOther = other.SetText(szText);
    CXmlDocument::ForcePlainScanner(bWasForced);
    if (!bSwitched) return;  // no SSE2 on this processor
    XML_FUZZ_CHECK(bOther == bResult, "the other scanner gives another result");
    XML_FUZZ_CHECK(other.Error() == doc.Error(), "the other scanner gives another error text");
    XML_FUZZ_CHECK(other.NextFree() == doc.NextFree() && (!bNew || other.StoreSize() == doc.StoreSize()),
                   "the other scanner makes another store");
    for (int32_t i = 0; i < doc.NextFree(); ++i)
        XML_FUZZ_CHECK(std::memcmp(&other.Record(i), &doc.Record(i), sizeof(XML_ELEMENT)) == 0,
                       "record " + std::to_string(i) + " differs with the other scanner");
}

// The structure of the records, and the cursor naming elements that exist
// in the relation the building operations rely on.
inline void CheckDocument(const CXmlDocument& doc) {
    const bool bRecovered = doc.Record(0).nFlags & XML_MARK_ILLFORMED;
    const std::string why = xmltest::CheckXmlInvariants(doc, {.bCheckDepth = !bRecovered});
    XML_FUZZ_CHECK(why.empty(), why);
    const int32_t iParent = doc.CurrentParent(), iCurrent = doc.CurrentElement(), iChild = doc.CurrentChild();
    XML_FUZZ_CHECK(iParent >= 0 && iParent < doc.NextFree(), "cursor parent out of range");
    XML_FUZZ_CHECK(iCurrent >= 0 && iCurrent < doc.NextFree(), "cursor element out of range");
    XML_FUZZ_CHECK(iChild >= 0 && iChild < doc.NextFree(), "cursor child out of range");
    if (iCurrent) XML_FUZZ_CHECK(doc.Record(iCurrent).iParent == iParent, "current element not under the parent");
    if (iChild) XML_FUZZ_CHECK(iCurrent && doc.Record(iChild).iParent == iCurrent, "current child not under the element");
}

// The production tokenizer and the plain reading of its rules cut the same
// tokens, and the tokens tile the text.
inline void CheckTokens(const char* szText) {
    XML_SCAN a, b;
    XML_TOKEN ta, tb;
    int32_t nExpected = 0;
    for (;;) {
        const int32_t na = CXmlDocument::NextToken(szText, a, ta);
        const int32_t nb = xmltest::ReferenceNextToken(szText, b, tb);
        XML_FUZZ_CHECK(na == nb && ta.nType == tb.nType, "token type differs at " + std::to_string(ta.nOffset));
        XML_FUZZ_CHECK(ta.nOffset == nExpected && tb.nOffset == nExpected, "tokens do not tile the text");
        XML_FUZZ_CHECK(ta.nLength == tb.nLength, "token length differs at " + std::to_string(ta.nOffset));
        XML_FUZZ_CHECK(ta.nFlags == tb.nFlags, "token flags differ at " + std::to_string(ta.nOffset));
        XML_FUZZ_CHECK(ta.strText == tb.strText, "token text differs at " + std::to_string(ta.nOffset));
        XML_FUZZ_CHECK(a.nNext == b.nNext && a.nNext == ta.nOffset + ta.nLength, "scan position differs");
        if (na == TOKEN_END_TAG)
            XML_FUZZ_CHECK(a.nNameFirst == b.nNameFirst && a.nNameLast == b.nNameLast, "end-tag name span differs");
        if (na == TOKEN_DOCUMENT_END) break;
        XML_FUZZ_CHECK(ta.nLength > 0, "empty token");
        nExpected = a.nNext;
    }
}

// The result of a parse follows from the records, and the error text is one
// of the parse's own.
inline void CheckParseResult(const CXmlDocument& doc, bool bResult) {
    const XML_ELEMENT& r0 = doc.Record(0);
    const bool bWant = !(r0.nFlags & XML_MARK_ILLFORMED) && r0.iFirstChild && !doc.Record(r0.iFirstChild).iNextSibling;
    XML_FUZZ_CHECK(bResult == bWant, "result does not follow from the records");
    XML_FUZZ_CHECK(bResult == doc.Error().empty(), "error text and result disagree: " + doc.Error());
    XML_FUZZ_CHECK(doc.CurrentParent() == 0 && doc.CurrentElement() == 0 && doc.CurrentChild() == 0, "cursor not cleared");
    if (bResult) return;
    const std::string& e = doc.Error();
    auto starts = [&](const char* s) { return e.rfind(s, 0) == 0; };
    auto ends = [&](const char* s) { return e.size() >= std::strlen(s) && e.compare(e.size() - std::strlen(s), std::string::npos, s) == 0; };
    XML_FUZZ_CHECK(e == "Empty document" || e == "No root element" || e == "Root element has sibling" ||
                       starts("Incorrect ") || starts("No start tag for end tag '") || starts("End tag '") ||
                       (starts("Element '") && ends(" not ended")) || ends(" unterminated") || ends(" too long"),
                   "unknown error text: " + e);
}

}  // namespace xmlfuzz
