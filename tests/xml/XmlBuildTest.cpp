// Building documents: the exact bytes each operation writes, how the records
// follow the text, and the cursor rules.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml_invariants.h"

namespace {

using xmltest::CheckXmlInvariants;

const char kHeader[] = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n";

#define EXPECT_INVARIANTS(doc) EXPECT_EQ(CheckXmlInvariants(doc), "")

struct RecordRow {
    int32_t i, nOffset, nLength, nOpen, nClose, nDepth, iFirstChild, iNext, iPrev;
};

void ExpectRecord(const CXmlDocument& doc, const RecordRow& r) {
    SCOPED_TRACE("record " + std::to_string(r.i));
    const XML_ELEMENT& e = doc.Record(r.i);
    EXPECT_EQ(e.nOffset, r.nOffset);
    EXPECT_EQ(e.nLength, r.nLength);
    EXPECT_EQ(int32_t(e.nOpenTagLen), r.nOpen);
    EXPECT_EQ(int32_t(e.nCloseTagLen), r.nClose);
    EXPECT_EQ(e.Depth(), r.nDepth);
    EXPECT_EQ(e.iFirstChild, r.iFirstChild);
    EXPECT_EQ(e.iNextSibling, r.iNext);
    EXPECT_EQ(e.iPrevSibling, r.iPrev);
}

std::string Slice(const CXmlDocument& doc, int32_t i) {
    const XML_ELEMENT& e = doc.Record(i);
    return doc.GetText().substr(size_t(e.nOffset), size_t(e.nLength));
}

// The media-server command with the example values, built by the relay's
// exact sequence of calls.
TEST(XmlBuildTest, CommandDocumentHasExactBytesAndRecords) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(kHeader));
    EXPECT_EQ(doc.Error(), "No root element");
    EXPECT_INVARIANTS(doc);

    const std::string h = kHeader;
    ASSERT_TRUE(doc.AddElement("Command", nullptr));
    EXPECT_EQ(doc.GetText(), h + "<Command/>\r\n");
    EXPECT_EQ(doc.GetText().size(), 54u);
    EXPECT_EQ(doc.Record(0).nLength, 54);
    EXPECT_INVARIANTS(doc);
    ASSERT_TRUE(doc.AddChildElement("CommandType", "1000"));
    EXPECT_EQ(doc.GetText(), h + "<Command>\r\n<CommandType>1000</CommandType>\r\n</Command>\r\n");
    EXPECT_INVARIANTS(doc);
    ASSERT_TRUE(doc.AddChildElement("CommandInfo", nullptr));
    EXPECT_EQ(doc.GetText(), h + "<Command>\r\n<CommandType>1000</CommandType>\r\n<CommandInfo/>\r\n</Command>\r\n");
    EXPECT_INVARIANTS(doc);
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddChildElement("ClientIP", "192.0.2.20"));
    EXPECT_EQ(doc.GetText(), h +
                                 "<Command>\r\n<CommandType>1000</CommandType>\r\n<CommandInfo>\r\n"
                                 "<ClientIP>192.0.2.20</ClientIP>\r\n</CommandInfo>\r\n</Command>\r\n");
    EXPECT_INVARIANTS(doc);

    const std::vector<std::pair<const char*, const char*>> info = {
        {"ClientPort", "3456"}, {"DvrIP", "192.0.2.10"}, {"DvrChannel", "0"},    {"DvrPort", "5000"},
        {"ChannelType", "0"},   {"SendMode", "0"},       {"DvrUserName", "viewer"}, {"DvrPassWord", ""},
        {"DevSmallType", "1"},  {"ChannelTypeName", "ZAROZOroZadere"}};
    for (const auto& [name, value] : info) {
        ASSERT_TRUE(doc.AddChildElement(name, value));
        EXPECT_INVARIANTS(doc);
    }
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.AddChildElement("CommandTime", "2008-9-8 07:05:09"));
    EXPECT_INVARIANTS(doc);

    const char* lines[] = {"<?xml version=\"1.0\"  encoding=\"GB2312\"?>",
                           "<Command>",
                           "<CommandType>1000</CommandType>",
                           "<CommandInfo>",
                           "<ClientIP>192.0.2.20</ClientIP>",
                           "<ClientPort>3456</ClientPort>",
                           "<DvrIP>192.0.2.10</DvrIP>",
                           "<DvrChannel>0</DvrChannel>",
                           "<DvrPort>5000</DvrPort>",
                           "<ChannelType>0</ChannelType>",
                           "<SendMode>0</SendMode>",
                           "<DvrUserName>viewer</DvrUserName>",
                           "<DvrPassWord/>",
                           "<DevSmallType>1</DevSmallType>",
                           "<ChannelTypeName>ZAROZOroZadere</ChannelTypeName>",
                           "</CommandInfo>",
                           "<CommandTime>2008-9-8 07:05:09</CommandTime>",
                           "</Command>"};
    std::string expected;
    for (const char* line : lines) expected += std::string(line) + "\r\n";
    const std::string text = doc.GetText();
    ASSERT_EQ(text.size(), 507u);
    EXPECT_EQ(text, expected);

    const RecordRow rows[] = {
        {0, 0, 507, 0, 0, 0, 1, 0, 0},       {1, 42, 463, 9, 10, 0, 2, 0, 1},    {2, 53, 31, 13, 14, 1, 0, 3, 15},
        {3, 86, 361, 13, 14, 1, 4, 15, 2},   {4, 101, 31, 10, 11, 2, 0, 5, 14},  {12, 334, 14, 14, 0, 2, 0, 13, 11},
        {15, 449, 44, 13, 14, 1, 0, 0, 3},
    };
    for (const auto& r : rows) ExpectRecord(doc, r);
    EXPECT_EQ(doc.NextFree(), 16);
    EXPECT_EQ(Slice(doc, 3).substr(0, 13), "<CommandInfo>");
    EXPECT_EQ(Slice(doc, 12), "<DvrPassWord/>");

    // Parsing the finished text gives the same records, number for number.
    CXmlDocument parsed;
    EXPECT_TRUE(parsed.SetText(text.c_str()));
    EXPECT_EQ(parsed.Error(), "");
    ASSERT_EQ(parsed.NextFree(), doc.NextFree());
    for (int32_t i = 0; i < doc.NextFree(); ++i) {
        SCOPED_TRACE(i);
        const XML_ELEMENT &a = doc.Record(i), &b = parsed.Record(i);
        EXPECT_EQ(a.nOffset, b.nOffset);
        EXPECT_EQ(a.nLength, b.nLength);
        EXPECT_EQ(a.nOpenTagLen, b.nOpenTagLen);
        EXPECT_EQ(a.nCloseTagLen, b.nCloseTagLen);
        EXPECT_EQ(a.nFlags, b.nFlags);
        EXPECT_EQ(a.iParent, b.iParent);
        EXPECT_EQ(a.iFirstChild, b.iFirstChild);
        EXPECT_EQ(a.iNextSibling, b.iNextSibling);
        EXPECT_EQ(a.iPrevSibling, b.iPrevSibling);
    }
}

TEST(XmlBuildTest, ValuesAreEscapedAndCopiedByteForByte) {
    struct Case {
        const char* szValue;
        std::string strElement;  // what one AddElement of "V" writes
    };
    const Case cases[] = {
        {"a<b&c>d'e", "<V>a&lt;b&amp;c&gt;d'e</V>\r\n"},
        {"say \"hi\" 'there'", "<V>say \"hi\" 'there'</V>\r\n"},
        {nullptr, "<V/>\r\n"},
        {"", "<V/>\r\n"},
        {" ", "<V> </V>\r\n"},
        // Double-byte characters pass whole, also when the trail byte would
        // be markup on its own; 0x80 is no lead byte.
        {"\xC3\xFB\xD7\xD6", "<V>\xC3\xFB\xD7\xD6</V>\r\n"},
        {"\x81<\x81>\x81&", "<V>\x81<\x81>\x81&</V>\r\n"},
        {"\x80<", "<V>\x80&lt;</V>\r\n"},
        {"x\x81", "<V>x\x81</V>\r\n"},
        {"&", "<V>&amp;</V>\r\n"},
        // One markup character alone is enough to have the value escaped.
        {"1 > 0", "<V>1 &gt; 0</V>\r\n"},
        {"1 < 2", "<V>1 &lt; 2</V>\r\n"},
        {"R&D", "<V>R&amp;D</V>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strElement);
        CXmlDocument doc;
        ASSERT_TRUE(doc.AddElement("V", c.szValue));
        EXPECT_EQ(doc.GetText(), c.strElement);
        EXPECT_INVARIANTS(doc);
    }
}

// The markup goes straight into the text: the name, the value and the bytes
// behind the insertion point are copied in runs of every length (the short
// ones word by word), for an element after the root and for one inside it.
TEST(XmlBuildTest, EveryLengthOfNameValueAndTailIsCopiedExactly) {
    const std::string strAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (size_t nTail = 0; nTail <= 34; ++nTail) {
        // Bytes after the root end the text, so that nothing there is space
        // or markup to step over.
        const std::string strTrail = strAlphabet.substr(strAlphabet.size() - nTail);
        const std::string strText = "<p><q/></p>" + strTrail;
        for (size_t nName = 1; nName <= 34; ++nName) {
            const std::string strName = strAlphabet.substr(0, nName);
            for (size_t nValue = 0; nValue <= 34; ++nValue) {
                const std::string strValue = strAlphabet.substr(10, nValue);
                const std::string strElement = nValue ? "<" + strName + ">" + strValue + "</" + strName + ">\r\n"
                                                      : "<" + strName + "/>\r\n";
                for (bool bChild : {false, true}) {
                    SCOPED_TRACE("tail " + std::to_string(nTail) + ", name " + std::to_string(nName) + ", value " +
                                 std::to_string(nValue) + (bChild ? ", child" : ", after the root"));
                    CXmlDocument doc;
                    doc.SetText(strText.c_str());
                    ASSERT_TRUE(doc.SelectElement(1));
                    if (bChild) {
                        ASSERT_TRUE(doc.AddChildElement(strName.c_str(), strValue.c_str()));
                        ASSERT_EQ(doc.GetText(), "<p><q/>" + strElement + "</p>" + strTrail);
                    } else {
                        ASSERT_TRUE(doc.AddElement(strName.c_str(), strValue.c_str()));
                        ASSERT_EQ(doc.GetText(), "<p><q/></p>" + strElement + strTrail);
                    }
                    ASSERT_EQ(Slice(doc, 3), strElement.substr(0, strElement.size() - 2));
                    ASSERT_EQ(CheckXmlInvariants(doc), "");
                }
            }
        }
    }
}

// A name or value may be a pointer into the document's own text (its
// TextData()); the element must come out as if they had been copied before
// the text moved, whether the text grows in place or into a new buffer.
TEST(XmlBuildTest, NameAndValueMayLieInTheDocumentsOwnText) {
    const char kText[] = "<r><x/></r>trailing words";
    for (bool bGrow : {true, false}) {
        for (bool bChild : {true, false}) {
            SCOPED_TRACE(std::string(bGrow ? "new buffer" : "in place") + (bChild ? ", child" : ", sibling"));
            CXmlDocument doc, want;
            for (CXmlDocument* d : {&doc, &want}) {
                d->SetText(kText);
                // Without growth: one add first leaves room behind the text.
                if (!bGrow) {
                    ASSERT_TRUE(d->SelectElement(2));
                    ASSERT_TRUE(d->AddElement("pad"));
                }
                ASSERT_TRUE(d->SelectElement(1));
            }
            const std::string strText = doc.GetText();
            const size_t nValue = strText.find("trailing"), nName = strText.find("words");
            const std::string strValue = strText.substr(nValue), strName = strText.substr(nName);
            const size_t nCapacity = doc.TextCapacity();
            const char* pValue = doc.TextData() + nValue;
            const char* pName = doc.TextData() + nName;
            if (bChild) {
                ASSERT_TRUE(doc.AddChildElement(pName, pValue));
                ASSERT_TRUE(want.AddChildElement(strName.c_str(), strValue.c_str()));
            } else {
                ASSERT_TRUE(doc.AddElement(pName, pValue));
                ASSERT_TRUE(want.AddElement(strName.c_str(), strValue.c_str()));
            }
            EXPECT_EQ(doc.TextCapacity() != nCapacity, bGrow);
            EXPECT_EQ(doc.GetText(), want.GetText());
            EXPECT_NE(doc.GetText().find("<words>trailing words</words>\r\n"), std::string::npos);
            EXPECT_EQ(xmltest::DocumentOrder(doc), xmltest::DocumentOrder(want));
            EXPECT_INVARIANTS(doc);
        }
    }
}

TEST(XmlBuildTest, EscapeBufferGrowsForLongValues) {
    // Every byte expands, so the buffer must double several times.
    for (size_t n : {1u, 5u, 6u, 7u, 100u, 5000u}) {
        SCOPED_TRACE(n);
        std::string strValue, strWant;
        for (size_t k = 0; k < n; ++k) {
            strValue += "&<>\xB0\xA1x"[k % 6];
            if (k % 6 == 3) strValue += '\xA1';
        }
        for (size_t k = 0; k < strValue.size(); ++k) {
            const char c = strValue[k];
            if (c == '&') strWant += "&amp;";
            else if (c == '<') strWant += "&lt;";
            else if (c == '>') strWant += "&gt;";
            else strWant += c;
        }
        EXPECT_EQ(CXmlDocument::EscapeValue(strValue.c_str()), strWant);
    }
    EXPECT_EQ(CXmlDocument::EscapeValue(nullptr), "");
}

TEST(XmlBuildTest, NamesAreWrittenUnchanged) {
    struct Case {
        const char* szName;
        const char* szChild;
        std::string strText;  // after AddElement(name) and AddChildElement(child)
    };
    const Case cases[] = {
        {"a", "b", "<a>\r\n<b/>\r\n</a>\r\n"},
        // GBK names; the trail byte 0x5C ("\") must not end the name when it
        // is read back for the end tag.
        {"\xC3\xFB", "\xD7\xD6", "<\xC3\xFB>\r\n<\xD7\xD6/>\r\n</\xC3\xFB>\r\n"},
        {"\x95\x5C", "b", "<\x95\x5C>\r\n<b/>\r\n</\x95\x5C>\r\n"},
        // Names are not validated; the end tag takes the name as it reads back.
        {"a=b", "c", "<a=b>\r\n<c/>\r\n</a>\r\n"},
        {"a b", "c", "<a b>\r\n<c/>\r\n</a>\r\n"},
        {"", "c", "<>\r\n<c/>\r\n<//>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText);
        CXmlDocument doc;
        ASSERT_TRUE(doc.AddElement(c.szName));
        ASSERT_TRUE(doc.AddChildElement(c.szChild));
        EXPECT_EQ(doc.GetText(), c.strText);
        EXPECT_INVARIANTS(doc);
    }
}

TEST(XmlBuildTest, ContainerOpensOnFirstChildAndAppendsBeforeItsEndTag) {
    CXmlDocument doc;
    doc.SetText(kHeader);
    ASSERT_TRUE(doc.AddElement("Name"));
    EXPECT_EQ(doc.Record(1).nOpenTagLen, 7u);  // L + 3
    EXPECT_EQ(doc.Record(1).nCloseTagLen, 0u);
    ASSERT_TRUE(doc.AddChildElement("A", "1"));
    EXPECT_EQ(doc.Record(1).nOpenTagLen, 6u);  // L + 2
    EXPECT_EQ(doc.Record(1).nCloseTagLen, 7u);  // L + 3
    ASSERT_TRUE(doc.AddChildElement("B"));
    EXPECT_EQ(doc.GetText(), std::string(kHeader) + "<Name>\r\n<A>1</A>\r\n<B/>\r\n</Name>\r\n");
    EXPECT_EQ(Slice(doc, 1), "<Name>\r\n<A>1</A>\r\n<B/>\r\n</Name>");
    EXPECT_INVARIANTS(doc);
}

// Adding into elements of a parsed text: every form a parent can take there.
TEST(XmlBuildTest, ChildOfParsedElementGoesWhereItsFormSays) {
    struct Case {
        const char* szText;
        int32_t iSelect;     // element made current before the add
        bool bChild;         // AddChildElement, else AddElement
        std::string strWant;
    };
    const Case cases[] = {
        {"<a/>", 1, true, "<a>\r\n<c/>\r\n</a>"},
        {"<a />", 1, true, "<a >\r\n<c/>\r\n</a>"},
        {"<a x='1'/>", 1, true, "<a x='1'>\r\n<c/>\r\n</a>"},
        // Start tags alone (unended): the end tag goes before their ">".
        {"<a>", 1, true, "<a>\r\n<c/>\r\n</a>"},
        {"<a x=1/>", 1, true, "<a x=1/>\r\n<c/>\r\n</a>"},
        {"<a><b>", 1, true, "<a>\r\n<c/>\r\n</a><b>"},
        // No content: a line break after the start tag.
        {"<a></a>", 1, true, "<a>\r\n<c/>\r\n</a>"},
        {"<a x='1'></a >", 1, true, "<a x='1'>\r\n<c/>\r\n</a >"},
        // Content: at its end, behind white space only if markup follows.
        {"<a>x</a>", 1, true, "<a>x<c/>\r\n</a>"},
        {"<a>  </a>", 1, true, "<a>  <c/>\r\n</a>"},
        {"<a><b/></a>", 1, true, "<a><b/><c/>\r\n</a>"},
        {"<a><b/>\r\n</a>", 1, true, "<a><b/>\r\n<c/>\r\n</a>"},
        // Sibling after a parsed element.
        {"<a><b/> x</a>", 2, false, "<a><b/><c/>\r\n x</a>"},
        {"<a><b/>\r\n<d/></a>", 2, false, "<a><b/>\r\n<c/>\r\n<d/></a>"},
        {"<a/>\t\r\n", 1, false, "<a/>\t\r\n<c/>\r\n"},
        {"<a/>x", 1, false, "<a/><c/>\r\nx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szText);
        CXmlDocument doc;
        doc.SetText(c.szText);
        ASSERT_TRUE(doc.SelectElement(c.iSelect));
        const int32_t iNew = doc.NextFree();
        ASSERT_TRUE(c.bChild ? doc.AddChildElement("c") : doc.AddElement("c"));
        EXPECT_EQ(doc.GetText(), c.strWant);
        EXPECT_EQ(Slice(doc, iNew), "<c/>");
        EXPECT_EQ(doc.Record(iNew).iParent, c.bChild ? c.iSelect : doc.Record(c.iSelect).iParent);
        EXPECT_FALSE(doc.Record(c.iSelect).nFlags & XML_MARK_UNENDED);
        EXPECT_EQ(CheckXmlInvariants(doc, {.bCheckDepth = false}), "");
    }
}

TEST(XmlBuildTest, CursorEdgeCases) {
    {
        // Nothing is current right after SetText (and after construction).
        CXmlDocument doc;
        EXPECT_FALSE(doc.AddChildElement("x", "1"));
        EXPECT_EQ(doc.GetText(), "");
        doc.SetText(kHeader);
        EXPECT_FALSE(doc.AddChildElement("x", "1"));
        EXPECT_FALSE(doc.EnterElement());
        EXPECT_FALSE(doc.LeaveElement());
        EXPECT_EQ(doc.GetText(), kHeader);
        EXPECT_EQ(doc.NextFree(), 1);
    }
    {
        // Entering an element without a current child leaves no current
        // element: a child add fails, a sibling add appends under it.
        CXmlDocument doc;
        doc.AddElement("P");
        doc.AddChildElement("A");
        doc.LeaveElement();  // at the top level: fails, nothing changes
        EXPECT_EQ(doc.CurrentParent(), 0);
        EXPECT_EQ(doc.CurrentElement(), 1);
        EXPECT_EQ(doc.CurrentChild(), 2);
        ASSERT_TRUE(doc.EnterElement());  // current becomes A
        ASSERT_TRUE(doc.EnterElement());  // A has no current child
        EXPECT_EQ(doc.CurrentParent(), 2);
        EXPECT_EQ(doc.CurrentElement(), 0);
        EXPECT_FALSE(doc.AddChildElement("X"));
        EXPECT_FALSE(doc.EnterElement());
        ASSERT_TRUE(doc.AddElement("B"));
        EXPECT_EQ(doc.GetText(), "<P>\r\n<A>\r\n<B/>\r\n</A>\r\n</P>\r\n");
        // Leaving twice climbs back; the element left becomes the current child.
        ASSERT_TRUE(doc.LeaveElement());
        EXPECT_EQ(doc.CurrentElement(), 2);
        EXPECT_EQ(doc.CurrentChild(), 3);
        EXPECT_EQ(doc.CurrentParent(), 1);
        ASSERT_TRUE(doc.LeaveElement());
        EXPECT_EQ(doc.CurrentElement(), 1);
        EXPECT_EQ(doc.CurrentChild(), 2);
        EXPECT_EQ(doc.CurrentParent(), 0);
        EXPECT_FALSE(doc.LeaveElement());
        // A child add after the current child goes right behind it.
        ASSERT_TRUE(doc.AddChildElement("C"));
        EXPECT_EQ(doc.GetText(), "<P>\r\n<A>\r\n<B/>\r\n</A>\r\n<C/>\r\n</P>\r\n");
        EXPECT_INVARIANTS(doc);
    }
    {
        // A sibling add in the middle of a list links and shifts correctly.
        CXmlDocument doc;
        doc.AddElement("P");
        doc.AddChildElement("A");
        doc.AddChildElement("C");
        doc.EnterElement();  // parent P, current C
        doc.LeaveElement();  // current P, child C
        ASSERT_TRUE(doc.SelectElement(2));  // A, under P
        ASSERT_TRUE(doc.AddElement("B", "b"));
        EXPECT_EQ(doc.GetText(), "<P>\r\n<A/>\r\n<B>b</B>\r\n<C/>\r\n</P>\r\n");
        EXPECT_EQ(doc.Record(2).iNextSibling, 4);
        EXPECT_EQ(doc.Record(4).iNextSibling, 3);
        EXPECT_EQ(doc.Record(3).iPrevSibling, 4);
        EXPECT_EQ(doc.Record(2).iPrevSibling, 3);
        EXPECT_INVARIANTS(doc);
        EXPECT_FALSE(doc.SelectElement(0));
        EXPECT_FALSE(doc.SelectElement(5));
    }
}

TEST(XmlBuildTest, SecondTopLevelElementIsAddedAndOnlyAParseObjects) {
    CXmlDocument doc;
    doc.SetText(kHeader);
    ASSERT_TRUE(doc.AddElement("A", "1"));
    ASSERT_TRUE(doc.AddElement("B"));
    EXPECT_EQ(doc.GetText(), std::string(kHeader) + "<A>1</A>\r\n<B/>\r\n");
    EXPECT_EQ(doc.Record(0).iFirstChild, 1);
    EXPECT_EQ(doc.Record(1).iNextSibling, 2);
    EXPECT_INVARIANTS(doc);
    // Building ignores the failed parse and the error text.
    EXPECT_EQ(doc.Error(), "No root element");

    CXmlDocument parsed;
    EXPECT_FALSE(parsed.SetText(doc.GetText().c_str()));
    EXPECT_EQ(parsed.Error(), "Root element has sibling");
}

// SetText keeps the capacity when the new text fits it and otherwise takes
// exactly the new length, and the text arrives whole whatever its length
// around the capacity and the pieces it is copied in.
TEST(XmlBuildTest, SetTextCopiesWholeTextsIntoTheCapacity) {
    const struct {
        size_t nLength;
        size_t nCapacity;  // afterwards
    } steps[] = {
        {40000, 40000}, {39999, 40000}, {40000, 40000}, {40001, 40001}, {16383, 40001}, {16384, 40001},
        {16385, 40001}, {32768, 40001}, {32769, 40001}, {0, 40001},     {100000, 100000}, {5, 100000},
    };
    CXmlDocument doc;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.nLength);
        // Markup that ends in each piece differently: "<r>", fillers, "</r>".
        std::string text;
        if (step.nLength >= 7) {
            text = "<r>" + std::string(step.nLength - 7, 'x') + "</r>";
            for (size_t k = 3; k + 1 < text.size() - 4; k += 977) text[k] = 'y';
        } else {
            text = std::string(step.nLength, 'x');
        }
        doc.SetText(text.c_str());
        EXPECT_EQ(doc.GetText(), text);
        EXPECT_EQ(doc.TextCapacity(), step.nCapacity);
        EXPECT_EQ(doc.Record(0).nLength, int32_t(step.nLength));
        if (step.nLength >= 7) {
            EXPECT_EQ(doc.Error(), "");
        }
    }
}

TEST(XmlBuildTest, TextCapacityGrowsByHalfPlus128) {
    CXmlDocument doc;
    doc.SetText(kHeader);
    EXPECT_EQ(doc.TextCapacity(), 42u);
    size_t nGrowths = 0;
    doc.AddElement("Root");
    for (int k = 0; k < 300; ++k) {
        const size_t nBefore = doc.TextCapacity();
        doc.AddChildElement("Item", "value");
        const size_t nLength = size_t(doc.TextLength());
        if (nLength > nBefore) {
            EXPECT_EQ(doc.TextCapacity(), nLength + nLength / 2 + 128);
            ++nGrowths;
        } else {
            EXPECT_EQ(doc.TextCapacity(), nBefore);
        }
    }
    EXPECT_GT(nGrowths, 3u);
    EXPECT_LT(nGrowths, 20u);
}

TEST(XmlBuildTest, TenThousandChildrenOfOneParent) {
    CXmlDocument doc;
    doc.SetText(kHeader);
    doc.AddElement("Records");
    for (int k = 0; k < 10000; ++k) ASSERT_TRUE(doc.AddChildElement("Record", std::to_string(k).c_str()));
    EXPECT_INVARIANTS(doc);
    const std::string text = doc.GetText();
    // The children appear in the order they were added.
    int32_t k = 0;
    for (int32_t c = doc.Record(1).iFirstChild; c; c = doc.Record(c).iNextSibling, ++k)
        ASSERT_EQ(Slice(doc, c), "<Record>" + std::to_string(k) + "</Record>");
    EXPECT_EQ(k, 10000);
    CXmlDocument parsed;
    EXPECT_TRUE(parsed.SetText(text.c_str()));
    EXPECT_EQ(xmltest::DocumentOrder(parsed), xmltest::DocumentOrder(doc));
}

TEST(XmlBuildTest, NamesTooLongForTheEndTagAreRefusedUnchanged) {
    CXmlDocument doc;
    doc.AddElement("Root");
    const std::string strFits(1020, 'n'), strTooLong(1021, 'n');
    ASSERT_TRUE(doc.AddChildElement(strFits.c_str(), "v"));
    EXPECT_EQ(doc.Record(2).nCloseTagLen, 1023u);
    const std::string strBefore = doc.GetText();
    EXPECT_THROW(doc.AddChildElement(strTooLong.c_str(), "v"), std::length_error);
    EXPECT_THROW(doc.AddElement(strTooLong.c_str()), std::length_error);
    EXPECT_EQ(doc.GetText(), strBefore);
    EXPECT_EQ(doc.NextFree(), 3);
    EXPECT_INVARIANTS(doc);

    // A parsed empty element whose name cannot take an end tag.
    CXmlDocument parsed;
    parsed.SetText(("<" + strTooLong + "/>").c_str());
    ASSERT_TRUE(parsed.SelectElement(1));
    EXPECT_THROW(parsed.AddChildElement("c"), std::length_error);
    EXPECT_EQ(parsed.NextFree(), 2);
    EXPECT_EQ(CheckXmlInvariants(parsed), "");
}

TEST(XmlBuildTest, ReadTagNameStopsAtDelimiters) {
    struct Case {
        const char* szText;
        int32_t i;
        std::string strName;
    };
    const Case cases[] = {
        {"<a/>", 1, "a"},
        {"<abc x='1'/>", 1, "abc"},
        {"<a=b/>", 1, "a"},
        {"<a\\b/>", 1, "a"},
        {"<a?b/>", 1, "a"},
        {"<a!b/>", 1, "a"},
        {"<a\tb/>", 1, "a"},
        {"<\x95\x5C\x95\x3D/>", 1, "\x95\x5C\x95\x3D"},
        {"<r><b/></r>", 2, "b"},
        {"<a/>", 0, ""},
        {"<a/>", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szText);
        CXmlDocument doc;
        doc.SetText(c.szText);
        EXPECT_EQ(doc.ReadTagName(c.i), c.strName);
    }
    // An empty name reads back as the delimiter that follows "<".
    CXmlDocument doc;
    doc.AddElement("");
    EXPECT_EQ(doc.ReadTagName(1), "/");
}

}  // namespace
