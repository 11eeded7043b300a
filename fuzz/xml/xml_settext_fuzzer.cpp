// Fuzz target: SetText on arbitrary bytes. Checks the tokenizer and the tree
// builder against the plain reading of their rules (with the scanner the
// environment chose, and the other scanner against that), the records' invariants,
// the result rule, that the text is left as given, that a reused document
// parses exactly like a new one, and that building goes on correctly inside
// whatever the parse left.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "xml_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* szText = input.c_str();  // up to the first NUL, as a caller's text
    const size_t nText = std::strlen(szText);

    xmlfuzz::CheckTokens(szText);

    CXmlDocument fresh;
    const bool bResult = fresh.SetText(szText);
    XML_FUZZ_CHECK(fresh.GetText() == std::string(szText, nText), "parse changed the text");
    xmlfuzz::CheckDocument(fresh);
    xmlfuzz::CheckParseResult(fresh, bResult);
    // The tree builder against the plain one, record by record.
    const std::string why = xmltest::CompareWithReference(fresh, bResult, xmltest::ReferenceParse(szText));
    XML_FUZZ_CHECK(why.empty(), "tree differs from the plain builder: " + why);
    xmlfuzz::CheckOtherScanner(szText, fresh, bResult, true);

    // A document reused across inputs keeps only its store size.
    static CXmlDocument reused;
    XML_FUZZ_CHECK(reused.SetText(szText) == bResult, "reused document gives another result");
    XML_FUZZ_CHECK(reused.Error() == fresh.Error(), "reused document gives another error text");
    XML_FUZZ_CHECK(reused.NextFree() == fresh.NextFree(), "reused document has other records");
    for (int32_t i = 0; i < fresh.NextFree(); ++i)
        XML_FUZZ_CHECK(std::memcmp(&reused.Record(i), &fresh.Record(i), sizeof(XML_ELEMENT)) == 0,
                       "record " + std::to_string(i) + " differs in the reused document");

    // Build into each of the first elements the parse made.
    for (int32_t i = 1; i < fresh.NextFree() && i < 8; ++i) {
        CXmlDocument doc;
        doc.SetText(szText);
        XML_FUZZ_CHECK(doc.SelectElement(i), "cannot select a parsed element");
        const int32_t nFree = doc.NextFree();
        try {
            XML_FUZZ_CHECK(doc.AddChildElement("c", (i & 1) ? "v" : nullptr), "child add refused");
            XML_FUZZ_CHECK(doc.AddElement("s"), "sibling add refused");
        } catch (const std::length_error&) {
            // The parent's name is too long for an end tag; nothing may change.
            XML_FUZZ_CHECK(doc.NextFree() == nFree && doc.GetText() == std::string(szText, nText),
                           "refused add changed the document");
        }
        xmlfuzz::CheckDocument(doc);
    }
    return 0;
}
