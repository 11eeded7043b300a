// The segmented record store: how it grows, that it never adds more than one
// segment at a time, and that records survive every growth, across the
// 65,536-record segment boundary included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml_invariants.h"

namespace {

using xmltest::CheckXmlInvariants;
constexpr int32_t kSeg = CXmlDocument::kSegmentRecords;

TEST(XmlStoreTest, ReserveAddsAtMostOneSegmentPerRequest) {
    struct Step {
        int32_t nRequest;
        int32_t nRecords;  // store size afterwards
        int32_t nSlots;    // segment table slots afterwards
    };
    // A new document starts with 8 records in one segment and 4 slots.
    const Step steps[] = {
        {5, 8, 4},
        {8, 8, 4},
        {12, 12, 4},
        {kSeg, kSeg, 4},
        {kSeg + 1, kSeg + 1, 4},
        {10 * kSeg, 3 * kSeg, 4},      // capped at the end of segment 2
        {10 * kSeg, 4 * kSeg, 4},      // one more
        {4 * kSeg + 10, 4 * kSeg + 10, 12},  // segment 4 needs a table of 2 * 4 + 4 slots
        {4 * kSeg + 5, 4 * kSeg + 10, 12},
        {12 * kSeg + 1, 6 * kSeg, 12},
    };
    CXmlDocument doc;
    ASSERT_EQ(doc.StoreSize(), 8);
    ASSERT_EQ(doc.SegmentSlots(), 4);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.nRequest);
        doc.ReserveRecords(s.nRequest);
        EXPECT_EQ(doc.StoreSize(), s.nRecords);
        EXPECT_EQ(doc.SegmentSlots(), s.nSlots);
    }
}

TEST(XmlStoreTest, ParseRequestsOneRecordPer64BytesPlus8) {
    struct Case {
        int32_t nTextLength;
        int32_t nStore;
    };
    const Case cases[] = {{0, 8}, {63, 8}, {64 * 10, 18}, {64 * 1000 + 5, 1008}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nTextLength);
        CXmlDocument doc;
        doc.SetText(std::string(size_t(c.nTextLength), ' ').c_str());
        EXPECT_EQ(doc.StoreSize(), c.nStore);
    }
}

// Records written before a growth read back the same after it, whether the
// last segment was reallocated or a new one added.
TEST(XmlStoreTest, GrowthKeepsEveryRecord) {
    CXmlDocument doc;
    doc.AddElement("r");
    std::vector<std::string> expected;
    int32_t nGrowths = 0;
    for (int32_t k = 0; k < kSeg + 5000; ++k) {
        const int32_t nBefore = doc.StoreSize();
        doc.AddChildElement("e");
        if (doc.StoreSize() != nBefore) {
            ++nGrowths;
            // Spot-check records on both sides of every segment boundary.
            for (int32_t i : {1, 2, 3, doc.NextFree() / 2, doc.NextFree() - 1}) {
                ASSERT_EQ(doc.Record(i).nOffset, i == 1 ? 0 : 5 + 6 * (i - 2)) << i;
                ASSERT_EQ(doc.Record(i).iParent, i == 1 ? 0 : 1) << i;
            }
        }
    }
    EXPECT_GT(nGrowths, 10);
    EXPECT_GT(doc.StoreSize(), kSeg);
    EXPECT_EQ(CheckXmlInvariants(doc), "");
    for (int32_t i = 2; i < doc.NextFree(); ++i) {
        const XML_ELEMENT& e = doc.Record(i);
        ASSERT_EQ(e.nOffset, 5 + 6 * (i - 2)) << i;
        ASSERT_EQ(e.nLength, 4) << i;
        ASSERT_EQ(e.iNextSibling, i + 1 < doc.NextFree() ? i + 1 : 0) << i;
    }
}

TEST(XmlStoreTest, FullSegmentsNeverMove) {
    CXmlDocument doc;
    doc.ReserveRecords(kSeg + 1);  // segment 0 is full now
    doc.AddElement("r");
    const XML_ELEMENT* p1 = &doc.Record(1);
    const XML_ELEMENT* pLast = &doc.Record(kSeg - 1);
    for (int32_t k = 0; k < 3; ++k) doc.ReserveRecords(doc.StoreSize() + kSeg);
    EXPECT_EQ(doc.StoreSize(), 4 * kSeg + 1);
    EXPECT_EQ(&doc.Record(1), p1);
    EXPECT_EQ(&doc.Record(kSeg - 1), pLast);
    EXPECT_EQ(doc.GetText(), "<r/>\r\n");
    EXPECT_EQ(doc.Record(1).nLength, 4);
}

// A parse that grows the store while it runs, through the boundary.
TEST(XmlStoreTest, LargeParsedDocumentCrossesSegments) {
    const int32_t nChildren = kSeg + 4464;  // 70,000
    std::string text = "<r>";
    for (int32_t k = 0; k < nChildren; ++k) text += (k % 2) ? "<e/>" : "<f>x</f>";
    text += "</r>";
    CXmlDocument doc;
    EXPECT_TRUE(doc.SetText(text.c_str()));
    ASSERT_EQ(doc.NextFree(), nChildren + 2);
    EXPECT_GT(doc.StoreSize(), kSeg);
    EXPECT_EQ(CheckXmlInvariants(doc), "");
    int32_t nOffset = 3;
    for (int32_t i = 2; i < doc.NextFree(); ++i) {
        const XML_ELEMENT& e = doc.Record(i);
        const bool bEmpty = (i - 2) % 2;
        ASSERT_EQ(e.nOffset, nOffset) << i;
        ASSERT_EQ(e.nLength, bEmpty ? 4 : 8) << i;
        ASSERT_EQ(e.nCloseTagLen, bEmpty ? 0u : 4u) << i;
        nOffset += e.nLength;
    }
    // Building on after the parse keeps the records intact as well.
    ASSERT_TRUE(doc.SelectElement(1));
    ASSERT_TRUE(doc.AddChildElement("tail", "1"));
    EXPECT_EQ(CheckXmlInvariants(doc), "");
    CXmlDocument again;
    EXPECT_TRUE(again.SetText(doc.GetText().c_str()));
    EXPECT_EQ(xmltest::DocumentOrder(again), xmltest::DocumentOrder(doc));
}

}  // namespace

// A large text's block and a large segment's block are kept when their
// document goes and handed to the next large text or segment that fits
// them, without more room than the rules give: the capacity stays the
// rule's, and a growth past it still moves the text. (Other tests of this
// process may have left blocks in the store, which a text may take.)
TEST(XmlStoreTest, LargeBlocksAreHandedToTheNextDocument) {
    std::string strText = "<r>";
    while (strText.size() < 300000) strText += "<e>0123456789</e>\r\n";
    strText += "</r>";
    const size_t nTextBlock = strText.size() + 64;  // its NUL and the scanner's padding
    const size_t nRecordBlock = (strText.size() / 16 + 8) * sizeof(XML_ELEMENT);  // the parse's room
    size_t nKeptWhileUsed;
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText(strText.c_str()));
        nKeptWhileUsed = CXmlDocument::KeptBytes();
    }
    EXPECT_GE(CXmlDocument::KeptBytes(), nKeptWhileUsed + nTextBlock + nRecordBlock);
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText(strText.c_str()));
        EXPECT_EQ(CXmlDocument::KeptBytes(), nKeptWhileUsed);  // the same two blocks taken again
        EXPECT_EQ(doc.TextCapacity(), strText.size());
        const char* pText = doc.TextData();
        ASSERT_TRUE(doc.SelectElement(1));
        ASSERT_TRUE(doc.AddChildElement("grown", "past the capacity"));
        EXPECT_NE(doc.TextData(), pText);
        EXPECT_EQ(doc.TextCapacity(), size_t(doc.TextLength()) + size_t(doc.TextLength()) / 2 + 128);
        CheckXmlInvariants(doc);
    }
}

// A small document's blocks (a text of a few KB beyond the inline room, and
// its records) are kept apart from the large ones when it goes, and the next
// document of that size takes both again; only a few are kept, so that many
// documents let go at once give most of theirs back to the heap.
TEST(XmlStoreTest, SmallBlocksAreHandedToTheNextDocumentAndBounded) {
    std::string strText = "<list>";
    while (strText.size() < 6000) strText += "<item><name>a.rec</name><size>1234</size></item>\r\n";
    strText += "</list>";
    const size_t nTextBlock = strText.size() + 64;
    const size_t nRecordBlock = (strText.size() / 16 + 8) * sizeof(XML_ELEMENT);
    ASSERT_GE(nTextBlock, CXmlDocument::kSmallKeptBlockBytes);
    ASSERT_LT(nRecordBlock, CXmlDocument::kKeptBlockBytes);
    std::vector<xmltest::ElementFacts> order;
    size_t nKeptWhileUsed;
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText(strText.c_str()));
        order = xmltest::DocumentOrder(doc);
        nKeptWhileUsed = CXmlDocument::KeptBytes();
    }
    EXPECT_GE(CXmlDocument::KeptBytes(), nKeptWhileUsed + nTextBlock + nRecordBlock);
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText(strText.c_str()));
        EXPECT_EQ(CXmlDocument::KeptBytes(), nKeptWhileUsed);  // the same two blocks taken again
        EXPECT_EQ(xmltest::DocumentOrder(doc), order);
        EXPECT_EQ(doc.TextCapacity(), strText.size());
        CheckXmlInvariants(doc);
    }
    // Forty documents alive at once, then let go: at most eight small
    // blocks of at most 64 KB stay (256 KB in all), whatever was kept before.
    const size_t nBefore = CXmlDocument::KeptBytes();
    {
        std::vector<std::unique_ptr<CXmlDocument>> docs;
        for (int i = 0; i < 40; ++i) {
            docs.push_back(std::make_unique<CXmlDocument>());
            ASSERT_TRUE(docs.back()->SetText(strText.c_str()));
        }
    }
    EXPECT_LE(CXmlDocument::KeptBytes(), nBefore + 256 * 1024);
    EXPECT_LE(CXmlDocument::KeptBytes() - nBefore, 8 * (nTextBlock + nRecordBlock));
}
