// Parsing: the tokens, the tree the builder makes of them, its recovery from
// malformed markup, and the one error text that survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml_invariants.h"
#include "xml_reference_builder.h"
#include "xml_reference_tokenizer.h"

namespace {

using xmltest::CheckXmlInvariants;

// The tests rely on its exact length. The declaration, including the two spaces before encoding,
// takes 40 bytes and the line end 2, which is where the 42 expected of record 0 in EdgeCases comes
// from. A change to this text has to change that number too.
const char kHeader[] = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n";

// Asks for all bits of nMark at once, so Has(r, XML_MARK_ILLFORMED | XML_MARK_ERROR) fails when
// just one of the two is set. To test for either one, call it twice.
bool Has(const XML_ELEMENT& e, int32_t nMark) { return (e.nFlags & nMark) == nMark; }

TEST(XmlParseTest, ConstructionParsesTheEmptyText) {
    CXmlDocument doc;
    EXPECT_EQ(doc.StoreSize(), 8);
    EXPECT_EQ(doc.SegmentSlots(), 4);
    // Record 0 stands for the document itself and is in use from the start, so the first element
    // of a parse gets index 1. Hence NextFree is 1, not 0, when there are no elements.
    EXPECT_EQ(doc.NextFree(), 1);
    EXPECT_EQ(doc.Error(), "Empty document");
    EXPECT_EQ(doc.GetText(), "");
    const XML_ELEMENT& r = doc.Record(0);
    EXPECT_EQ(r.nOffset, 0);
    EXPECT_EQ(r.nLength, 0);
    EXPECT_EQ(r.nOpenTagLen, 0u);
    EXPECT_EQ(r.nCloseTagLen, 0u);
    EXPECT_EQ(r.nFlags, 0);
    // Indexes joined with | give 0 exactly when each of them is 0, so one expectation covers four
    // links. The same trick checks the three position indexes here and in EdgeCases.
    EXPECT_EQ(r.iParent | r.iFirstChild | r.iNextSibling | r.iPrevSibling, 0);
    EXPECT_EQ(doc.CurrentParent() | doc.CurrentElement() | doc.CurrentChild(), 0);
}

// One text with the result of SetText and the error text expected of it. The function in facts is
// optional and runs last, after the checks that hold for every case, so it needs to state just
// what is special about the records of its text.
struct ParseCase {
    std::string strText;
    bool bResult;
    std::string strError;
    std::function<void(const CXmlDocument&)> facts = nullptr;
};

// Element e: offset, length, start-tag and end-tag lengths.
void ExpectFrame(const CXmlDocument& doc, int32_t i, int32_t nOffset, int32_t nLength, int32_t nOpen, int32_t nClose) {
    // A failure inside this helper is reported with the helper's own lines. The trace adds the
    // element's index, which together with the caller's trace of the text tells which expectation
    // of which case broke.
    SCOPED_TRACE("element " + std::to_string(i));
    EXPECT_EQ(doc.Record(i).nOffset, nOffset);
    EXPECT_EQ(doc.Record(i).nLength, nLength);
    // The tag lengths are unsigned in the record. The cast lets them be compared with the signed
    // arguments without a mixed-sign comparison.
    EXPECT_EQ(int32_t(doc.Record(i).nOpenTagLen), nOpen);
    EXPECT_EQ(int32_t(doc.Record(i).nCloseTagLen), nClose);
}

TEST(XmlParseTest, EdgeCases) {
    const ParseCase cases[] = {
        {"", false, "Empty document",
         [](const CXmlDocument& d) {
             EXPECT_EQ(d.Record(0).nLength, 0);
             EXPECT_EQ(d.Record(0).nFlags, 0);
         }},
        {kHeader, false, "No root element",
         [](const CXmlDocument& d) {
             EXPECT_EQ(d.NextFree(), 1);
             // The document's record covers the whole text even though no element was made of it:
             // 40 bytes of declaration and the line end.
             EXPECT_EQ(d.Record(0).nLength, 42);
             EXPECT_EQ(d.Record(0).iFirstChild, 0);
         }},
        {"<a/>", true, "", [](const CXmlDocument& d) { ExpectFrame(d, 1, 0, 4, 4, 0); }},
        {" <a/> ", true, "", [](const CXmlDocument& d) { ExpectFrame(d, 1, 1, 4, 4, 0); }},
        {"<?xml?><a/>", true, "", [](const CXmlDocument& d) { ExpectFrame(d, 1, 7, 4, 4, 0); }},
        {"<a><b/><c/></a>", true, "",
         [](const CXmlDocument& d) {
             // Records are numbered in the order of their start tags: a is 1, b is 2, c is 3. The
             // next links end in 0, while the previous links form a ring in which the first child
             // points to the last. That is why b, with no sibling before it, has c as its previous
             // one.
             EXPECT_EQ(d.Record(1).iFirstChild, 2);
             EXPECT_EQ(d.Record(2).iNextSibling, 3);
             EXPECT_TRUE(Has(d.Record(2), XML_MARK_FIRST));
             EXPECT_FALSE(Has(d.Record(3), XML_MARK_FIRST));
             EXPECT_EQ(d.Record(2).iPrevSibling, 3);
             EXPECT_EQ(d.Record(3).iPrevSibling, 2);
             EXPECT_EQ(d.Record(3).Depth(), 1);
         }},
        {"<a></a><b/>", false, "Root element has sibling",
         [](const CXmlDocument& d) { EXPECT_FALSE(Has(d.Record(0), XML_MARK_ILLFORMED)); }},
        {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3",
         [](const CXmlDocument& d) {
             // An element without an end tag shrinks to its start tag. Here b starts at 3 and
             // keeps the 3 bytes of "<b>", with end-tag length 0, while a runs on to its own end
             // tag: 3 + 3 + 4 = 10 bytes. The mismatch message gives the end tag's position one
             // past its "<", so the tag at 6 is reported as 7, but the start tag's position is
             // that of its "<".
             ExpectFrame(d, 2, 3, 3, 3, 0);
             EXPECT_TRUE(Has(d.Record(2), XML_MARK_UNENDED));
             ExpectFrame(d, 1, 0, 10, 3, 4);
             EXPECT_TRUE(Has(d.Record(0), XML_MARK_ILLFORMED));
         }},
        {"<a><b><c></a>", false, "End tag 'a' at offset 10 does not match start tag 'c' at offset 6",
         [](const CXmlDocument& d) {
             EXPECT_TRUE(Has(d.Record(2), XML_MARK_UNENDED));
             EXPECT_TRUE(Has(d.Record(3), XML_MARK_UNENDED));
             // Element c was opened inside b, but b is cut down to its start tag and can't contain
             // anything. So c moves up to a and follows b there. It is a later sibling, not a
             // first child, and b is left without children.
             EXPECT_EQ(d.Record(3).iParent, 1);
             EXPECT_EQ(d.Record(2).iNextSibling, 3);
             EXPECT_EQ(d.Record(3).iPrevSibling, 2);
             EXPECT_EQ(d.Record(2).iPrevSibling, 3);
             EXPECT_FALSE(Has(d.Record(3), XML_MARK_FIRST));
             EXPECT_EQ(d.Record(2).iFirstChild, 0);
             ExpectFrame(d, 1, 0, 13, 3, 4);
         }},
        {"<a>", false, "Element 'a' at offset 0 not ended",
         [](const CXmlDocument& d) {
             ExpectFrame(d, 1, 0, 3, 3, 0);
             EXPECT_TRUE(Has(d.Record(1), XML_MARK_UNENDED));
         }},
        {"<a><b>", false, "Root element has sibling",
         [](const CXmlDocument& d) {
             // Neither element is ended, so b is handed up from a to the document and becomes a's
             // sibling. Two elements at the top level make the error "Root element has sibling",
             // which takes the place of the message about an element not ended.
             EXPECT_EQ(d.Record(1).iNextSibling, 2);
             EXPECT_EQ(d.Record(2).iParent, 0);
             EXPECT_EQ(d.Record(0).iFirstChild, 1);
         }},
        {"</a>", false, "No root element",
         [](const CXmlDocument& d) { EXPECT_TRUE(Has(d.Record(0), XML_MARK_ILLFORMED | XML_MARK_ERROR)); }},
        {"<a>x</b></a>", false, "No start tag for end tag 'b' at offset 4",
         [](const CXmlDocument& d) {
             // A stray end tag doesn't close the open element. It leaves an error mark on a, which
             // is still closed by its own "</a>" at the end of the 12 bytes, so a isn't marked as
             // unended.
             ExpectFrame(d, 1, 0, 12, 3, 4);
             EXPECT_TRUE(Has(d.Record(1), XML_MARK_ERROR));
             EXPECT_FALSE(Has(d.Record(1), XML_MARK_UNENDED));
         }},
        {"<1a/>", false, "No root element"},
        {"<a><1/></a>", false, "Incorrect tag name character at offset 3",
         [](const CXmlDocument& d) { EXPECT_TRUE(Has(d.Record(1), XML_MARK_ERROR)); }},
        {"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
        {"<a><![x></a>", false, "Incorrect tag at offset 3"},
        {"<a><!-x></a>", false, "Incorrect comment tag at offset 3"},
        {"<a><!-- x", false, "Comment at offset 3 unterminated",
         [](const CXmlDocument& d) {
             // The unterminated comment is met inside a, but a itself is unended. On closing it
             // the error mark passes to its parent, the document's record, and a keeps just the
             // mark for being unended.
             EXPECT_TRUE(Has(d.Record(1), XML_MARK_UNENDED));
             EXPECT_FALSE(Has(d.Record(1), XML_MARK_ERROR));
             EXPECT_TRUE(Has(d.Record(0), XML_MARK_ERROR | XML_MARK_ILLFORMED));
         }},
        {"<a><", false, "tag at offset 3 unterminated"},
        {"<a></", false, "Element end tag at offset 3 unterminated"},
        {"<a><!-->x</a>", true, ""},
        {"<a x='>'>t</a>", true, "", [](const CXmlDocument& d) { ExpectFrame(d, 1, 0, 14, 9, 4); }},
        {"<a=b></a>", true, "", [](const CXmlDocument& d) { ExpectFrame(d, 1, 0, 9, 5, 4); }},
        {"<a/ >", false, "Element 'a' at offset 0 not ended"},
        {"<a x=1/>", false, "Element 'a' at offset 0 not ended"},
        {"<a><![CDATA[x]]></a>", true, ""},
        {"<a><!DOCTYPE x [<!ELEMENT a ANY>]></a>", true, ""},
        {"<\xC3\xFB></\xC3\xFB>", true, "", [](const CXmlDocument& d) { ExpectFrame(d, 1, 0, 9, 4, 5); }},
        // Further cases: the first message of the builder wins ...
        {"<a><1/></b>", false, "Incorrect tag name character at offset 3"},
        {"<a></b><c/></a>", false, "No start tag for end tag 'b' at offset 3"},
        // ... unless one of the final three replaces it.
        {"<a><1/></a><b/>", false, "Root element has sibling"},
        // A name matches up to " = / [ ]" only, byte for byte.
        {"<ab></a></ab>", false, "No start tag for end tag 'a' at offset 4"},
        {"<a[1]><b]></b></a>", true, ""},
        {"<a-b></a></a-b>", false, "No start tag for end tag 'a' at offset 5"},
        {"<A></a>", false, "No start tag for end tag 'a' at offset 3"},
        {"<a></>", false, "No start tag for end tag '' at offset 3"},
        // Moving children up keeps their order and the ring.
        {"<r><u><x/><y/><z/></r>", false, "End tag 'r' at offset 19 does not match start tag 'u' at offset 3",
         [](const CXmlDocument& d) {
             // Here r is 1, u is 2, and x, y and z are 3 to 5. Once u is closed as unended, its
             // children follow it under r, so the chain runs 2, 3, 4, 5, and 2 points back to 5 as
             // the last of the ring.
             EXPECT_EQ(d.Record(2).iNextSibling, 3);
             EXPECT_EQ(d.Record(3).iNextSibling, 4);
             EXPECT_EQ(d.Record(4).iNextSibling, 5);
             EXPECT_EQ(d.Record(5).iNextSibling, 0);
             EXPECT_EQ(d.Record(2).iPrevSibling, 5);
             EXPECT_EQ(d.Record(3).iPrevSibling, 2);
             for (int32_t i = 2; i <= 5; ++i) EXPECT_EQ(d.Record(i).iParent, 1);
             EXPECT_EQ(d.Record(3).Depth(), 2);  // depths stay as they were
         }},
        // An error mark moves outward with each unended element.
        {"<a><b><c><1></a>", false, "Incorrect tag name character at offset 9",
         [](const CXmlDocument& d) {
             // The bad tag "<1>" is met while c is open. The end tag of a first closes c and then
             // b as unended, each passing the mark to its parent, until it rests on a, which has
             // an end tag and keeps it.
             EXPECT_FALSE(Has(d.Record(3), XML_MARK_ERROR));
             EXPECT_FALSE(Has(d.Record(2), XML_MARK_ERROR));
             EXPECT_TRUE(Has(d.Record(1), XML_MARK_ERROR));
         }},
        // DOCTYPE with quotes and a comment inside, PI and comment around the root.
        {"<!DOCTYPE r [<!ENTITY e \"a>b\"><!-- > -->]><?pi x?><r/><!-- c -->", true, ""},
        // A lead byte takes the next byte along, even a "<".
        {"\xEF\xBB\xBF<r/>", false, "No root element"},
        {"text<r/>", true, ""},
    };
    // Each case gets a new document, so nothing from one text can hide an error in the next.
    // ReparseStartsOverAndKeepsTheStore covers the opposite situation, one document parsing
    // several texts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText);
        CXmlDocument doc;
        EXPECT_EQ(doc.SetText(c.strText.c_str()), c.bResult);
        EXPECT_EQ(doc.Error(), c.strError);
        EXPECT_EQ(doc.GetText(), c.strText);  // the parse never changes the text
        EXPECT_EQ(doc.CurrentParent() | doc.CurrentElement() | doc.CurrentChild(), 0);
        // An empty string means that no invariant is broken. Depths are compared just for texts
        // that parse without error, because elements moved up during recovery keep the depth at
        // which they were opened and no longer match their new parent.
        EXPECT_EQ(CheckXmlInvariants(doc, {.bCheckDepth = c.bResult}), "");
        if (c.facts) c.facts(doc);
    }
}

TEST(XmlParseTest, ReparseStartsOverAndKeepsTheStore) {
    CXmlDocument doc;
    std::string big = "<r>";
    for (int k = 0; k < 100; ++k) big += "<e/>";
    big += "</r>";
    EXPECT_TRUE(doc.SetText(big.c_str()));
    // The root and its 100 children take records 1 to 101, so the next free one is 102.
    EXPECT_EQ(doc.NextFree(), 102);
    const int32_t nStore = doc.StoreSize();
    // The next parse has to start from a document that was edited after its last parse, not just
    // from a freshly parsed one.
    doc.AddElement("x");
    EXPECT_FALSE(doc.SetText("<a>"));
    // After "<a>" just record 0 and the one element are in use, but the store keeps the size it
    // reached for 101 elements. A smaller text reuses the memory without shrinking it.
    EXPECT_EQ(doc.NextFree(), 2);
    EXPECT_EQ(doc.StoreSize(), nStore);
    EXPECT_EQ(doc.Error(), "Element 'a' at offset 0 not ended");
    // A good text after a bad one must clear both traces of the failure: the error text and the
    // ill-formed mark on record 0.
    EXPECT_TRUE(doc.SetText("<b/>"));
    EXPECT_EQ(doc.Error(), "");
    EXPECT_FALSE(doc.Record(0).nFlags & XML_MARK_ILLFORMED);
    // A null pointer counts as the empty text, with the same error and the same zero length for
    // record 0.
    EXPECT_FALSE(doc.SetText(nullptr));
    EXPECT_EQ(doc.Error(), "Empty document");
    EXPECT_EQ(doc.Record(0).nLength, 0);
}

// What the first call of NextToken should report. The token starts at offset 0, so nLength is also
// the position where the scan goes on. The string holds a tag's name or an error's message,
// depending on the type, and is empty for text, end tags, comments and the end of the document.
struct TokenCase {
    std::string strText;
    int32_t nType;
    int32_t nLength;
    int32_t nFlags;
    std::string strTokenText;
};

TEST(XmlParseTest, FirstTokenOfText) {
    // Several rows come in pairs that differ in one detail. A "/" just before ">" makes an empty
    // element after the name, a space or a closing quote, but not after an unquoted value: "<a
    // x='1'/>" has the flag and "<a x=1/>" has none. EdgeCases shows the effect of that, as the
    // builder then reports the element as not ended.
    const TokenCase cases[] = {
        {"", TOKEN_DOCUMENT_END, 0, 0, ""},
        {"abc", TOKEN_TEXT, 3, 0, ""},
        {"ab<c", TOKEN_TEXT, 2, 0, ""},
        {"a>b", TOKEN_TEXT, 2, 0, ""},      // ">" ends a text token with it
        {">b>", TOKEN_TEXT, 3, 0, ""},      // but not as its first character
        {" \t\r\n<", TOKEN_WHITESPACE, 4, 0, ""},
        {"  ", TOKEN_WHITESPACE, 2, 0, ""},
        {"  x<", TOKEN_TEXT, 3, 0, ""},
        {"\x81<x<", TOKEN_TEXT, 3, 0, ""},  // the "<" is a trail byte
        {"\x81", TOKEN_TEXT, 1, 0, ""},
        {"<a>", TOKEN_ELEMENT, 3, 0, "a"},
        {"<a/>", TOKEN_ELEMENT, 4, XML_TOKEN_EMPTY, "a"},
        {"<a />", TOKEN_ELEMENT, 5, XML_TOKEN_EMPTY, "a"},
        {"<a x='1'/>", TOKEN_ELEMENT, 10, XML_TOKEN_EMPTY, "a"},
        {"<a x=\"1\"/>", TOKEN_ELEMENT, 10, XML_TOKEN_EMPTY, "a"},
        {"<a x=1/>", TOKEN_ELEMENT, 8, 0, "a"},
        {"<a/ >", TOKEN_ELEMENT, 5, 0, "a"},
        {"<a x='/>'>", TOKEN_ELEMENT, 10, 0, "a"},
        {"<a x=\"'>\">", TOKEN_ELEMENT, 10, 0, "a"},
        {"<a <b>", TOKEN_ELEMENT, 6, 0, "a"},
        {"<a\"b>", TOKEN_ELEMENT, 5, 0, "a\"b"},
        {"<_:x.y-z/>", TOKEN_ELEMENT, 10, XML_TOKEN_EMPTY, "_:x.y-z"},
        {"<\xC3\xFB/>", TOKEN_ELEMENT, 5, XML_TOKEN_EMPTY, "\xC3\xFB"},
        {"<\x81>x>", TOKEN_ELEMENT, 5, 0, "\x81>x"},  // the first character is taken whole
        {"</a>", TOKEN_END_TAG, 4, 0, ""},
        {"</a  x>", TOKEN_END_TAG, 7, 0, ""},
        {"</a'>'>", TOKEN_END_TAG, 5, 0, ""},  // no quotes in end tags
        {"<?xml version='1.0'?>", TOKEN_PI, 21, 0, "xml"},
        {"<?xml?>", TOKEN_PI, 7, 0, "xml?"},
        {"<?a>b?>", TOKEN_PI, 7, 0, "a"},
        {"<!-- a -->", TOKEN_COMMENT, 10, 0, ""},
        {"<!-->", TOKEN_COMMENT, 5, 0, ""},
        {"<!--->", TOKEN_COMMENT, 6, 0, ""},
        {"<!-- -> --->", TOKEN_COMMENT, 12, 0, ""},
        {"<![CDATA[a]>]]>", TOKEN_CDATA, 15, 0, ""},
        {"<![C]]>", TOKEN_CDATA, 7, 0, ""},
        {"<!DOCTYPE a>", TOKEN_DOCTYPE, 12, 0, ""},
        {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a x CDATA '>'>]>", TOKEN_DOCTYPE, 55, 0, ""},
        {"<!DOCTYPE a [<!-- > -->]>", TOKEN_DOCTYPE, 25, 0, ""},
        {"<!ENTITY x \"a>b\">", TOKEN_DOCTYPE, 17, 0, ""},
        {"<!NOTATION n>", TOKEN_DOCTYPE, 13, 0, ""},
        {"<1>", TOKEN_ERROR, 3, 0, "Incorrect tag name character at offset 0"},
        {"<>x>", TOKEN_ERROR, 4, 0, "Incorrect tag name character at offset 0"},
        {"< a<b>", TOKEN_ERROR, 3, 0, "Incorrect tag name character at offset 0"},
        {"<1 '<'>", TOKEN_ERROR, 4, 0, "Incorrect tag name character at offset 0"},  // "<" ends it even in quotes
        {"<1 '>'>", TOKEN_ERROR, 7, 0, "Incorrect tag name character at offset 0"},
        {"<!x>", TOKEN_ERROR, 4, 0, "Incorrect ! tag at offset 0"},
        {"<!-x>", TOKEN_ERROR, 5, 0, "Incorrect comment tag at offset 0"},
        {"<![x>", TOKEN_ERROR, 5, 0, "Incorrect tag at offset 0"},
        // An error inside a DOCTYPE keeps its message but not its type.
        {"<!DOCTYPE a [<!DOCTYPE b>]>", TOKEN_DOCTYPE, 27, 0, "Incorrect ! tag at offset 0"},
        {"<!DOCTYPE a [<b x='>'>]>", TOKEN_DOCTYPE, 24, 0, "b"},
        {"<a", TOKEN_ERROR, 2, 0, "Element tag at offset 0 unterminated"},
        {"<a x='>", TOKEN_ERROR, 7, 0, "Element tag at offset 0 unterminated"},
        {"<a \x81>", TOKEN_ERROR, 5, 0, "Element tag at offset 0 unterminated"},
        {"</a", TOKEN_ERROR, 3, 0, "Element end tag at offset 0 unterminated"},
        {"<?pi>", TOKEN_ERROR, 5, 0, "Processing instruction at offset 0 unterminated"},
        {"<?>", TOKEN_ERROR, 3, 0, "Processing instruction at offset 0 unterminated"},
        {"<!-- ->", TOKEN_ERROR, 7, 0, "Comment at offset 0 unterminated"},
        {"<![CDATA[ ]>", TOKEN_ERROR, 12, 0, "CDATA Section at offset 0 unterminated"},
        {"<!DOCTYPE [<!-- x", TOKEN_ERROR, 17, 0, "Doctype at offset 0 unterminated"},
        {"<!ELEMENT", TOKEN_ERROR, 9, 0, "Doctype at offset 0 unterminated"},
        {"<1", TOKEN_ERROR, 2, 0, "tag at offset 0 unterminated"},
        {"<!", TOKEN_ERROR, 2, 0, "tag at offset 0 unterminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText);
        // A new scan state starts at offset 0. Callers pass the same state to the next call to go
        // on, as OffsetsInMessagesAreThoseOfTheToken does.
        XML_SCAN scan;
        XML_TOKEN tok;
        EXPECT_EQ(CXmlDocument::NextToken(c.strText.c_str(), scan, tok), c.nType);
        EXPECT_EQ(tok.nType, c.nType);
        EXPECT_EQ(tok.nOffset, 0);
        EXPECT_EQ(tok.nLength, c.nLength);
        EXPECT_EQ(scan.nNext, c.nLength);
        EXPECT_EQ(tok.nFlags, c.nFlags);
        EXPECT_EQ(tok.strText, c.strTokenText);
    }
}

// Both ends of the span are inclusive and count from the start of the text. In "</abc>" the name
// runs from 2 to 4. An empty name is written as last = first - 1, so "</>" gives 2 and 1, and the
// length is always last - first + 1. The name stops at a space or a "/", and a double-byte
// character counts as two.
TEST(XmlParseTest, EndTagNameIsASpanOfTheText) {
    struct Case {
        std::string strText;
        int32_t nFirst, nLast;
    };
    const Case cases[] = {{"</abc>", 2, 4}, {"</a b>", 2, 2}, {"</>", 2, 1}, {"</a/>", 2, 2}, {"</\xC3\xFB>", 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText);
        XML_SCAN scan;
        XML_TOKEN tok;
        // The span is checked only once the token is known to be an end tag, as in the comparison
        // with the reference tokenizer below. A wrong type ends the test here instead of adding
        // failures about a span that has no meaning.
        ASSERT_EQ(CXmlDocument::NextToken(c.strText.c_str(), scan, tok), TOKEN_END_TAG);
        EXPECT_EQ(scan.nNameFirst, c.nFirst);
        EXPECT_EQ(scan.nNameLast, c.nLast);
    }
}

TEST(XmlParseTest, OffsetsInMessagesAreThoseOfTheToken) {
    // The bad tags start at 3, 7 and 11. "<!x " has no ">" of its own and ends before the next "<"
    // at 11, so the following construct is still read as a token of its own. The last one runs to
    // the end of the 14 bytes.
    const std::string text = "ab <1> <!x <? ";
    XML_SCAN scan;
    XML_TOKEN tok;
    std::vector<std::string> errors;
    while (CXmlDocument::NextToken(text.c_str(), scan, tok) != TOKEN_DOCUMENT_END)
        if (tok.nType == TOKEN_ERROR) errors.push_back(tok.strText);
    const std::vector<std::string> want = {"Incorrect tag name character at offset 3", "Incorrect ! tag at offset 7",
                                           "Processing instruction at offset 11 unterminated"};
    EXPECT_EQ(errors, want);
    EXPECT_EQ(scan.nNext, int32_t(text.size()));
}

// Every truncated prefix of a construct is unterminated and says which kind
// of construct it was cut from.
TEST(XmlParseTest, TruncatedConstructsAreUnterminated) {
    // nKnownFrom is the prefix length from which the kind can be told. "<!" can still become a
    // comment, a CDATA section or a declaration, so a comment is known from "<!--" (4 bytes) and a
    // doctype from "<!D" (3 bytes). Shorter prefixes are reported simply as "tag". strAfter is
    // empty for "</r  >" because that construct closes the root itself.
    struct Case {
        std::string strConstruct;
        size_t nKnownFrom;  // prefixes at least this long know their kind
        std::string strKind;
        std::string strAfter = "</r>";  // completes "<r>" + construct
    };
    const Case cases[] = {
        {"<name a=\"1\" b='>'/>", 2, "Element tag"},
        {"</r  >", 2, "Element end tag", ""},
        {"<?pi data?>", 2, "Processing instruction"},
        {"<!-- c -->", 4, "Comment"},
        {"<![CDATA[ x ]]>", 4, "CDATA Section"},
        {"<!DOCTYPE d [<!ELEMENT d ANY><!-- > -->]>", 3, "Doctype"},
        {"<!ATTLIST d x CDATA '>'>", 3, "Doctype"},
    };
    for (const auto& c : cases) {
        // Stops one byte short of the whole construct, so each prefix lacks at least its last
        // character. The complete one is parsed after the loop and must succeed, which shows that
        // the construct itself is valid and that the cut alone caused the errors.
        for (size_t n = 1; n < c.strConstruct.size(); ++n) {
            const std::string prefix = c.strConstruct.substr(0, n);
            SCOPED_TRACE(prefix);
            const std::string strKind = n >= c.nKnownFrom ? c.strKind : "tag";
            XML_SCAN scan;
            XML_TOKEN tok;
            EXPECT_EQ(CXmlDocument::NextToken(prefix.c_str(), scan, tok), TOKEN_ERROR);
            // An unterminated token takes the rest of the text, so its length is that of the whole
            // prefix.
            EXPECT_EQ(tok.nLength, int32_t(n));
            EXPECT_EQ(tok.strText, strKind + " at offset 0 unterminated");
            // Inside a root element the message names the offset behind it.
            CXmlDocument doc;
            EXPECT_FALSE(doc.SetText(("<r>" + prefix).c_str()));
            // The root is unended as well, but the message about the token came first and stays.
            EXPECT_EQ(doc.Error(), strKind + " at offset 3 unterminated");
            EXPECT_TRUE(doc.Record(0).nFlags & XML_MARK_ILLFORMED);
        }
        CXmlDocument doc;
        EXPECT_TRUE(doc.SetText(("<r>" + c.strConstruct + c.strAfter).c_str())) << c.strConstruct;
    }
}

// The tokenizer against a plain, character-by-character reading of its rules,
// on random texts made of the bytes that matter.
TEST(XmlParseTest, TokenizerAgreesWithPlainReadingOfItsRules) {
    // "<" and ">" appear three times to make them likelier, since they decide where tokens begin
    // and end. The high bytes bring in double-byte characters, which can take a following "<" or
    // ">" along with them.
    const std::string alphabet = "<<<>>>/!?-[]CDEANa_:1 \t\r\n'\"=x\x81\xA1\x5C\x80\xFE";
    // The fixed seed and the use of rng() % n give the same texts on every platform, because the
    // standard prescribes the output of mt19937 but not that of the distribution classes. A
    // failure can therefore be repeated by running the test again.
    std::mt19937 rng(20080908);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t n = rng() % 48;
        for (size_t k = 0; k < n; ++k) text += alphabet[rng() % alphabet.size()];
        XML_SCAN a, b;
        XML_TOKEN ta, tb;
        // A text has at most 47 bytes, so if each token takes at least one, the end comes by the
        // 48th call. The limit of 100 keeps the test from hanging should both tokenizers stop
        // moving forward.
        for (int guard = 0; guard < 100; ++guard) {
            const int32_t na = CXmlDocument::NextToken(text.c_str(), a, ta);
            const int32_t nb = xmltest::ReferenceNextToken(text.c_str(), b, tb);
            ASSERT_EQ(na, nb) << "text: " << testing::PrintToString(text) << " at " << ta.nOffset;
            ASSERT_EQ(ta.nOffset, tb.nOffset);
            ASSERT_EQ(ta.nLength, tb.nLength) << testing::PrintToString(text);
            ASSERT_EQ(ta.nFlags, tb.nFlags) << testing::PrintToString(text);
            ASSERT_EQ(ta.strText, tb.strText) << testing::PrintToString(text);
            if (na == TOKEN_END_TAG) {
                ASSERT_EQ(a.nNameFirst, b.nNameFirst);
                ASSERT_EQ(a.nNameLast, b.nNameLast);
            }
            if (na == TOKEN_DOCUMENT_END) break;
        }
        // Whatever the text, the records hold together.
        CXmlDocument doc;
        const bool bResult = doc.SetText(text.c_str());
        ASSERT_EQ(CheckXmlInvariants(doc, {.bCheckDepth = false}), "") << testing::PrintToString(text);
        // SetText returns true exactly when it leaves no error text. Callers may rely on either
        // one.
        ASSERT_EQ(bResult, doc.Error().empty()) << testing::PrintToString(text);
        ASSERT_EQ(xmltest::CompareWithReference(doc, bResult, xmltest::ReferenceParse(text.c_str())), "")
            << testing::PrintToString(text);
    }
}

// Every record field of elements 0 to NextFree - 1: offset, length, start
// tag, end tag, flags (hex), parent, first child, next, previous.
std::string DumpRecords(const CXmlDocument& doc) {
    std::string s;
    // Nine numbers of at most 11 characters, or 10 and 8 for the unsigned and hex ones, come to
    // 94. With 8 spaces, the separator of 3 and the final NUL that makes 106, so a line fits. A
    // further field in the format needs this sum done again.
    char line[128];
    for (int32_t i = 0; i < doc.NextFree(); ++i) {
        const XML_ELEMENT& e = doc.Record(i);
        std::snprintf(line, sizeof line, "%s%d %d %u %u %x %d %d %d %d", i ? " | " : "", e.nOffset, e.nLength,
                      unsigned(e.nOpenTagLen), unsigned(e.nCloseTagLen), unsigned(e.nFlags), e.iParent, e.iFirstChild,
                      e.iNextSibling, e.iPrevSibling);
        s += line;
    }
    return s;
}

// Recovery of nested unended elements, record by record, as the builder
// closing one element at a time and handing its children up one by one made
// them: marks moving outward, children following their unended parent in
// order, the ring's last child, depths kept.
TEST(XmlParseTest, RecoveryRecordsAreExact) {
    // To read a row, take the first one. In its third record, "3 3 3 0 180001 1 0 3 3", b is at 3
    // with length 3, start tag 3 and no end tag. The flags are XML_MARK_UNENDED (100000),
    // XML_MARK_FIRST (80000) and depth 1. Its parent is 1, it has no child, and c at index 3 is
    // both next and previous. On record 0, 800000 is XML_MARK_ILLFORMED, and an error mark adds
    // 200000.
    const struct {
        const char* szText;
        const char* szError;
        const char* szRecords;
    } cases[] = {
        {"<a><b><c></a>", "End tag 'a' at offset 10 does not match start tag 'c' at offset 6",
         "0 13 0 0 800000 0 1 0 0 | 0 13 3 4 80000 0 2 0 1 | 3 3 3 0 180001 1 0 3 3 | 6 3 3 0 100002 1 0 0 2"},
        {"<a><b><c><d>", "Root element has sibling",
         "0 12 0 0 800000 0 1 0 0 | 0 3 3 0 180000 0 0 2 4 | 3 3 3 0 100001 0 0 3 1 | 6 3 3 0 100002 0 0 4 2 | "
         "9 3 3 0 100003 0 0 0 3"},
        {"<a><b><c><1></a>", "Incorrect tag name character at offset 9",
         "0 16 0 0 800000 0 1 0 0 | 0 16 3 4 280000 0 2 0 1 | 3 3 3 0 180001 1 0 3 3 | 6 3 3 0 100002 1 0 0 2"},
        {"<a><!-- x", "Comment at offset 3 unterminated", "0 9 0 0 a00000 0 1 0 0 | 0 3 3 0 180000 0 0 0 1"},
        {"<r><a><b/><c><d/></c><e></r>", "End tag 'r' at offset 25 does not match start tag 'e' at offset 21",
         "0 28 0 0 800000 0 1 0 0 | 0 28 3 4 80000 0 2 0 1 | 3 3 3 0 180001 1 0 3 6 | 6 4 4 0 2 1 0 4 2 | "
         "10 11 3 4 2 1 5 6 3 | 13 4 4 0 80003 4 0 0 5 | 21 3 3 0 100002 1 0 0 4"},
        {"<r><a><x/></a><b><y/><c><z/></b><w/></r>", "End tag 'b' at offset 29 does not match start tag 'c' at offset 21",
         "0 40 0 0 800000 0 1 0 0 | 0 40 3 4 80000 0 2 0 1 | 3 11 3 4 80001 1 3 4 8 | 6 4 4 0 80002 2 0 0 3 | "
         "14 18 3 4 1 1 5 8 2 | 17 4 4 0 80002 4 0 6 7 | 21 3 3 0 100002 4 0 7 5 | 24 4 4 0 3 4 0 0 6 | "
         "32 4 4 0 1 1 0 0 4"},
        {"<r><p><q><s/><t></p><u><v></r><z/>", "Root element has sibling",
         "0 34 0 0 800000 0 1 0 0 | 0 30 3 4 80000 0 2 8 8 | 3 17 3 4 80001 1 3 6 7 | 6 3 3 0 180002 2 0 4 5 | "
         "9 4 4 0 3 2 0 5 3 | 13 3 3 0 100003 2 0 0 4 | 20 3 3 0 100001 1 0 7 2 | 23 3 3 0 100002 1 0 0 6 | "
         "30 4 4 0 0 0 0 0 1"},
        {"<a>t<b>u<c>v</a>w<d><e/>", "Root element has sibling",
         "0 24 0 0 800000 0 1 0 0 | 0 16 3 4 80000 0 2 4 5 | 4 3 3 0 180001 1 0 3 3 | 8 3 3 0 100002 1 0 0 2 | "
         "17 3 3 0 100000 0 0 5 1 | 20 4 4 0 1 0 0 0 4"},
        {"<a><b><c></c><d></b></a>", "End tag 'b' at offset 17 does not match start tag 'd' at offset 13",
         "0 24 0 0 800000 0 1 0 0 | 0 24 3 4 80000 0 2 0 1 | 3 17 3 4 80001 1 3 0 2 | 6 7 3 4 80002 2 0 4 4 | "
         "13 3 3 0 100002 2 0 0 3"},
        {"<a><b><1><c><d></b><e></a>", "Incorrect tag name character at offset 6",
         "0 26 0 0 800000 0 1 0 0 | 0 26 3 4 80000 0 2 0 1 | 3 16 3 4 280001 1 3 5 5 | 9 3 3 0 180002 2 0 4 4 | "
         "12 3 3 0 100003 2 0 0 3 | 19 3 3 0 100001 1 0 0 2"},
    };
    // One document parses all the texts in turn, so links or marks left over from an earlier text
    // would show up in the records of a later one.
    CXmlDocument doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szText);
        const bool bResult = doc.SetText(c.szText);
        EXPECT_EQ(doc.Error(), c.szError);
        EXPECT_EQ(DumpRecords(doc), c.szRecords);
        EXPECT_EQ(xmltest::CompareWithReference(doc, bResult, xmltest::ReferenceParse(c.szText)), "");
    }
}

// The tree builder against the plain one (one unended element at a time, its
// children handed up one by one) on random tag soup: nested start tags,
// matching and stray end tags, names that match by prefix, double-byte names,
// errors inside.
TEST(XmlParseTest, TreeBuilderAgreesWithPlainReadingOfItsRules) {
    // The last three take a byte that stops a name along with a lead byte.
    const char* const names[] = {"a", "b", "c", "ab", "a b", "a=", "b/", "\x81>", "\x81/", "\x81 "};
    std::mt19937 rng(19700101);
    CXmlDocument doc;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Each text has 1 to 40 pieces. Four of the nine choices open an element and two close
        // one, so most texts leave elements open and the recovery gets most of the work.
        for (size_t k = 0, n = 1 + rng() % 40; k < n; ++k) {
            switch (rng() % 9) {
            case 0: case 1: case 2: text += std::string("<") + names[rng() % 4] + ">"; break;
            case 3: text += std::string("</") + names[rng() % 4] + ">"; break;
            case 4: text += std::string("</") + names[rng() % 10] + ">"; break;
            case 5: text += std::string("<") + names[rng() % 4] + "/>"; break;
            case 6: text += "x"; break;
            // No piece contains "-->", so "<!-- x" turns all that follows into one unterminated
            // comment. It is drawn once in four times here, against three for "<1>", to keep more
            // of the texts busy to their end.
            case 7: text += rng() % 4 ? "<1>" : "<!-- x"; break;
            case 8: text += std::string("<") + names[rng() % 10] + ">"; break;
            }
        }
        const bool bResult = doc.SetText(text.c_str());
        ASSERT_EQ(xmltest::CompareWithReference(doc, bResult, xmltest::ReferenceParse(text.c_str())), "")
            << testing::PrintToString(text);
    }
}

// The builder's own reading of the common tags against the plain one: start
// tags with attributes (quoted ">", apostrophes, double-byte characters, "/"
// before the ">") wherever they fall in the 16 or 64 bytes a scanner looks at
// together, and end tags that differ from the open element's name in any one
// byte, for names up to 40 bytes.
TEST(XmlParseTest, CommonTagsAgreeWithPlainReadingOfTheRules) {
    CXmlDocument doc;
    // Returns the first difference found between the document and the reference, or an empty
    // string if they agree. The document is kept between calls and can be asked for its error
    // afterwards, which the second half of this test does.
    auto check = [&doc](const std::string& text) {
        const bool bResult = doc.SetText(text.c_str());
        return xmltest::CompareWithReference(doc, bResult, xmltest::ReferenceParse(text.c_str()));
    };
    const char* const parts[] = {" ", "x", "=", "\"", "\"", "'", ">", "/", "\t", "\x81", "\xB0\xA1", "abc", "\"v\""};
    std::mt19937 rng(20261226);
    for (int round = 0; round < 20000; ++round) {
        std::string tag = "<a";
        // The pieces are joined without regard to sense. A first piece "x" makes the name "ax",
        // which "</a>" doesn't close, and a lone quote can swallow the ">" and what follows. Such
        // texts are wanted: the two parsers must also agree on how they go wrong.
        for (size_t k = 0, n = rng() % 12; k < n; ++k) tag += parts[rng() % std::size(parts)];
        if (rng() % 2) tag += "/";
        tag += ">";
        // Up to 69 spaces move the tag by more than 64 bytes, so it can begin at any place of a
        // block. The second copy in the same text falls at yet another place.
        const std::string pad(rng() % 70, ' ');
        const std::string text = "<r>" + pad + tag + "t</a>" + pad + tag + "</r>";
        ASSERT_EQ(check(text), "") << testing::PrintToString(text);
    }
    for (int n = 1; n <= 40; ++n) {
        std::string name;
        for (int k = 0; k < n; ++k) name += char('a' + k % 26);
        for (int nAt = 0; nAt < n; ++nAt) {
            std::string other = name;
            // The names are made of lower-case letters, so "Z" always differs from the byte it
            // replaces, and the two names differ at nAt and nowhere else.
            other[nAt] = 'Z';
            // With the attribute the name in the start tag is ended by a space, without it by ">".
            // Both must lead to the same comparison.
            for (const char* szAttr : {"", " x=\"1\""}) {
                const std::string text = "<r><" + name + szAttr + "></" + other + "></" + name + "></r>";
                ASSERT_EQ(check(text), "") << text;
                // Agreement with the reference isn't enough here, since both could accept the
                // wrong end tag. The error must be there too. The matching pair after the loop
                // checks the opposite, that a right name is accepted.
                ASSERT_NE(doc.Error(), "") << text;
            }
        }
        ASSERT_EQ(check("<r><" + name + "></" + name + "></r>"), "");
        ASSERT_EQ(doc.Error(), "") << name;
    }
}

// Closing a long chain of unended elements takes time linear in the chain:
// at the end of the text, and when an end tag closes the outermost element.
// Handing each element's children up one by one would take tens of seconds
// for 160,000 elements; the bound is generous for sanitizers and Wine.
TEST(XmlParseTest, UnendedChainsCloseInLinearTime) {
    constexpr int32_t kDepth = 160000;
    std::string chain;
    for (int32_t k = 0; k < kDepth; ++k) chain += "<e>";
    const std::string inRoot = "<r>" + chain + "</r>";
    CXmlDocument doc;

    auto parse = [&doc](const std::string& text) {
        // A steady clock can't be set back or forward while the parse runs, so the measured time
        // stays meaningful.
        const auto t0 = std::chrono::steady_clock::now();
        const bool bResult = doc.SetText(text.c_str());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        return bResult;
    };

    EXPECT_FALSE(parse(chain));
    EXPECT_EQ(doc.Error(), "Root element has sibling");
    EXPECT_EQ(doc.NextFree(), kDepth + 1);
    // All elements end up side by side under the document, in their old order, with the first one
    // pointing back to the last. ASSERT stops at the first wrong element, where EXPECT could print
    // a message for each of the 160,000.
    for (int32_t i = 1; i <= kDepth; ++i) {
        const XML_ELEMENT& e = doc.Record(i);
        ASSERT_EQ(e.iParent, 0) << i;
        ASSERT_EQ(e.iNextSibling, i < kDepth ? i + 1 : 0) << i;
        ASSERT_EQ(e.iPrevSibling, i > 1 ? i - 1 : kDepth) << i;
        ASSERT_EQ(e.iFirstChild, 0) << i;
        // The depth is still that at which the element was opened, i - 1, and stops at
        // XML_DEPTH_MASK so that a deeper chain can't spill into the mark bits beside it.
        ASSERT_EQ(e.nFlags, std::min(i - 1, XML_DEPTH_MASK) | XML_MARK_UNENDED | (i == 1 ? XML_MARK_FIRST : 0)) << i;
        ASSERT_EQ(e.nLength, 3) << i;
    }

    EXPECT_FALSE(parse(inRoot));
    // The k-th "<e>" starts at 3k, as "<r>" takes the first 3 bytes, so the innermost is at
    // 480,000. "</r>" starts at 480,003 and is named one byte further on, at 480,004.
    EXPECT_EQ(doc.Error(), "End tag 'r' at offset " + std::to_string(3 + 3 * kDepth + 1) +
                               " does not match start tag 'e' at offset " + std::to_string(3 * kDepth));
    EXPECT_EQ(doc.Record(1).nLength, int32_t(inRoot.size()));
    EXPECT_EQ(doc.Record(1).iFirstChild, 2);
    EXPECT_EQ(doc.Record(2).iPrevSibling, kDepth + 1);
    // Unlike in the first part, r has an end tag and stays whole, so the chain moves up only as
    // far as r. Its elements have indexes 2 to kDepth + 1, one more than before.
    for (int32_t i = 2; i <= kDepth + 1; ++i) ASSERT_EQ(doc.Record(i).iParent, 1) << i;
    EXPECT_EQ(CheckXmlInvariants(doc, {.bCheckDepth = false}), "");
}

TEST(XmlParseTest, TokenStackGrowsWithDeepNesting) {
    for (int nDepth : {5, 6, 7, 18, 19, 100, 5000}) {
        SCOPED_TRACE(nDepth);
        std::string text;
        // Each level has its own name, so closing from the inside out succeeds only if every end
        // tag is compared with the right open element. With a single name, a mix-up of levels
        // after the stack has grown would go unnoticed.
        for (int k = 0; k < nDepth; ++k) text += "<e" + std::to_string(k) + " a='" + std::to_string(k) + "'>";
        for (int k = nDepth - 1; k >= 0; --k) text += "</e" + std::to_string(k) + ">";
        CXmlDocument doc;
        EXPECT_TRUE(doc.SetText(text.c_str()));
        EXPECT_EQ(doc.NextFree(), nDepth + 1);
        // Depth counts from 0 at the root. For nDepth = 5 the innermost element is record 5, with
        // depth 4 and the name "e4".
        EXPECT_EQ(doc.Record(nDepth).Depth(), nDepth - 1);
        EXPECT_EQ(doc.ReadTagName(nDepth), "e" + std::to_string(nDepth - 1));
        EXPECT_EQ(CheckXmlInvariants(doc), "");
    }
}

TEST(XmlParseTest, TagsTooLongForTheRecordAreErrors) {
    // An end tag the 10-bit field cannot hold.
    const std::string strLongEnd = "<a></a" + std::string(1100, ' ') + ">";
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(strLongEnd.c_str()));
    EXPECT_EQ(doc.Error(), "Element end tag at offset 3 too long");
    EXPECT_EQ(CheckXmlInvariants(doc, {.bCheckDepth = false}), "");
    const std::string strFits = "<a></a" + std::string(1023 - 4, ' ') + ">";
    EXPECT_TRUE(doc.SetText(strFits.c_str()));
    EXPECT_EQ(doc.Record(1).nCloseTagLen, 1023u);
}

// The SSE2 scanner and the portable one make the very same document: result,
// error text, every record. The texts put what the scanners decide on (a
// "<" that a lead byte takes along, quotes, "/>", a name's end, the NUL) at
// every place of a 64-byte block and across the blocks' borders.
TEST(XmlParseTest, ScannersMakeTheSameDocument) {
    // The choice of scanner is shared by all documents, so it has to be put back when the test
    // ends. ForcePlainScanner returns the earlier setting, and the destructor restores it on each
    // way out, including the skip below and a failed ASSERT.
    struct Restore {
        bool bPlain = CXmlDocument::ForcePlainScanner(false);
        ~Restore() { CXmlDocument::ForcePlainScanner(bPlain); }
    } restore;
    // This has to come after the plain scanner was switched off above, or a setting left on would
    // make the processor look as if it had no SSE2.
    if (CXmlDocument::ActiveScanner() != CXmlDocument::Scanner::Sse2) GTEST_SKIP() << "no SSE2 on this processor";
    // Parses the text once with each scanner, in two separate documents, and returns the first
    // difference or an empty string. The switch must come before each SetText, and it is set back
    // before the results are compared, so no return leaves the plain scanner forced.
    auto compare = [](const std::string& text) {
        CXmlDocument sse2, plain;
        CXmlDocument::ForcePlainScanner(false);
        const bool bSse2 = sse2.SetText(text.c_str());
        CXmlDocument::ForcePlainScanner(true);
        const bool bPlain = plain.SetText(text.c_str());
        CXmlDocument::ForcePlainScanner(false);
        // The lambda's return type is deduced, so each return must give a std::string. A bare
        // literal here wouldn't compile beside the others.
        if (bSse2 != bPlain) return std::string("results differ");
        if (sse2.Error() != plain.Error()) return "error texts differ: " + sse2.Error() + " / " + plain.Error();
        if (DumpRecords(sse2) != DumpRecords(plain)) return DumpRecords(sse2) + "\n  vs\n" + DumpRecords(plain);
        return std::string();
    };
    const char* const snippets[] = {
        "<a>x</a>", "<ab/>", "<a/ >", "<a x='>'>t</a>", "<a x=\"/\"/>", "<a x=1/>", "<a>\x81<b/></a>",
        "<a>\x81\x81<b/></a>", "<a>\xC3\xC5</a>", "<\x81></\x81>", "<\x81/>", "<a \x81\"/>", "<a><!-- x --></a>",
        "<?p x?>", "<a><![CDATA[<x>]]></a>", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "<a></b></a>", "<a><b></a>",
        "<a\t\r\n/>", "<a\x01>", "</a\x81>", "<a>\x80<b/>\xFF</a>", "<1/>", "<a><",
    };
    // The lead byte 0x81 pairs up with its neighbour: an even run leaves the snippet's "<" alone,
    // an odd run takes it along as a trail byte. The two-byte fills may overshoot a place by one.
    const char* const fills[] = {"x", " ", "\x81", "\xB0\xA1", "\r\n"};
    // At the start, and a kilobyte in.
    std::vector<int> places;
    // 140 places cover two whole blocks of 64 and a bit more, so each snippet crosses the borders
    // at 64 and 128.
    for (int nAt = 0; nAt < 140; ++nAt) places.push_back(nAt);
    for (int nAt = 1024 - 40; nAt < 1024 + 40; ++nAt) places.push_back(nAt);
    for (const char* szSnippet : snippets)
        for (const char* szFill : fills)
            for (int nAt : places) {
                std::string text;
                while (text.size() < size_t(nAt)) text += szFill;
                // The snippet alone, inside a root, and twice in a row. In the last form the
                // second copy starts after the first one and another fill, so the scanner reaches
                // it in the middle of its work.
                const std::string texts[] = {text + szSnippet, "<r>" + text + szSnippet + "</r>",
                                             text + szSnippet + text + szSnippet};
                for (const std::string& t : texts) ASSERT_EQ(compare(t), "") << testing::PrintToString(t);
            }
    // Tokens that hold "<" and reach across many blocks.
    for (int nLong : {900, 1020, 1100, 2100, 5000}) {
        // strLt is nothing but "<". strMixed repeats four bytes that look like a start tag, so
        // inside a comment or a quoted value they must be skipped, but after "<a/>" in plain
        // content they are real markup.
        const std::string strLt(size_t(nLong), '<'), strMixed = [nLong] {
            std::string v;
            while (v.size() < size_t(nLong)) v += "a<b ";
            return v;
        }();
        const std::string texts[] = {
            "<r><!--" + strMixed + "--><a/></r>",
            "<r><a x=\"" + strMixed + "\">t</a><b/></r>",
            "<r><![CDATA[" + strLt + "]]><a/></r>",
            "<r><?p " + strMixed + "?><a/></r>",
            "<r>" + std::string(size_t(nLong), 'x') + "<a/>" + strMixed + "</r>",
            "<r><!DOCTYPE r [" + strMixed + "]><a/></r>",
            "<r>" + std::string(size_t(nLong), '\x81') + "<a/></r>",
        };
        // Prints just the length and the first 20 characters, enough to tell the row, since the
        // texts run to thousands of bytes.
        for (const std::string& t : texts) ASSERT_EQ(compare(t), "") << nLong << " " << t.substr(0, 20);
    }
    // Random texts of the bytes that matter, a few blocks long.
    const std::string alphabet = "<<<<>>>//!?-[]CDEANab_: \t\r\n'\"=x\x81\xA1\xC5\x80\xFE\x01";
    std::mt19937 rng(20261225);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // One round in ten may reach 2999 bytes, the others 299. Long texts cross many blocks but
        // cost more time, so they are kept rarer.
        for (size_t k = 0, n = rng() % (round % 10 == 0 ? 3000 : 300); k < n; ++k) text += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(compare(text), "") << testing::PrintToString(text);
    }
    // Documents of the usual shape, long enough for many blocks.
    std::string list = std::string(kHeader) + "<Records>\r\n";
    for (int k = 0; k < 300; ++k)
        list += "<Record Id=\"" + std::to_string(k) + "\">\r\n<Name>\xC7\xB0\xC3\xC5 " + std::to_string(k) +
                "</Name>\r\n<Empty/>\r\n</Record>\r\n";
    ASSERT_EQ(compare(list + "</Records>"), "");
    // The same list without its end tag. The root is then closed as unended at the end of the
    // text, and its 300 records are handed up to the document, so the recovery is compared on a
    // long text too.
    ASSERT_EQ(compare(list), "");
}

}  // namespace
