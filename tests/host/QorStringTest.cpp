// The framework's reference-counted text as the host's records hold it:
// one pointer to the characters, copies sharing them, a change making the
// changed object's own copy first, and trimming in place that steps over
// code page 936 double-byte characters whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qor/QOR_Records.h>
#include <qor/QOR_String.h>

namespace {

enum class Trim { Both, Right, Left };

struct TrimCase {
    const char* pszName;
    std::string strInput;
    Trim how;
    std::string strExpected;
};

// GBK double-byte characters used below: \xB5\xC7 and \xC2\xBC (lead and
// trail both >= 0x81), \x81\x40 (trail in the ASCII range).
const TrimCase kTrimCases[] = {
    {"empty", "", Trim::Both, ""},
    {"nothing to trim", "abc", Trim::Both, "abc"},
    {"spaces both ends", "  abc  ", Trim::Both, "abc"},
    {"the six spaces both ends", " \t\r\n\v\fabc\f\v\n\r\t ", Trim::Both, "abc"},
    {"only white space", " \t\r\n\v\f", Trim::Both, ""},
    {"inner white space stays", " a \t b ", Trim::Both, "a \t b"},
    {"other control bytes are not space", "\x1F" "abc\x7F", Trim::Both, "\x1F" "abc\x7F"},
    {"right only", "  abc  ", Trim::Right, "  abc"},
    {"left only", "  abc  ", Trim::Left, "abc  "},
    {"double-byte text, trailing spaces", "\xB5\xC7\xC2\xBC  ", Trim::Both, "\xB5\xC7\xC2\xBC"},
    {"double-byte text, leading spaces", " \t\xB5\xC7\xC2\xBC", Trim::Both, "\xB5\xC7\xC2\xBC"},
    {"ASCII-range trail byte at the end", "ab\x81\x40 \t", Trim::Both, "ab\x81\x40"},
    {"ASCII-range trail byte at the end, nothing to trim", "ab\x81\x40", Trim::Right, "ab\x81\x40"},
    {"mixed text", "  10.1.2.3\xB5\xC7 ", Trim::Both, "10.1.2.3\xB5\xC7"},
    // A lead byte takes the byte after it as its trail, so a space right
    // after a lead byte is part of that character and stays.
    {"space after a lead byte belongs to it", "ab\x81 ", Trim::Right, "ab\x81 "},
    {"spaces after a lead byte's character go", "ab\x81  ", Trim::Right, "ab\x81 "},
    {"lone lead byte at the very end", "ab\xA0", Trim::Both, "ab\xA0"},
};

TEST(QorStringTest, TrimsInPlace) {
    for (const TrimCase& c : kTrimCases) {
        CQorString s(c.strInput.c_str());
        switch (c.how) {
            case Trim::Both: s.Trim(); break;
            case Trim::Right: s.TrimRight(); break;
            case Trim::Left: s.TrimLeft(); break;
        }
        EXPECT_EQ(std::string(s.GetString()), c.strExpected) << c.pszName;
        EXPECT_EQ(s.GetLength(), static_cast<int>(c.strExpected.size())) << c.pszName;
        EXPECT_EQ(s.GetString()[s.GetLength()], '\0') << c.pszName;
    }
}

TEST(QorStringTest, TrimmingIsChainedAndRepeatable) {
    CQorString s("  x  ");
    EXPECT_STREQ(s.TrimRight().TrimLeft().GetString(), "x");
    EXPECT_STREQ(s.Trim().GetString(), "x");
    CQorString blank("   ");
    EXPECT_TRUE(blank.Trim().IsEmpty());
    EXPECT_TRUE(blank.Trim().IsEmpty());
}

TEST(QorStringTest, CopiesShareTheCharacters) {
    CQorString a("10.1.2.3");
    CQorString b(a);
    CQorString c;
    c = b;
    EXPECT_EQ(b.GetString(), a.GetString());
    EXPECT_EQ(c.GetString(), a.GetString());
}

TEST(QorStringTest, TrimmingOneCopyLeavesTheOthers) {
    for (Trim how : {Trim::Both, Trim::Right, Trim::Left}) {
        CQorString original("  10.1.2.3  ");
        CQorString copy(original);
        CQorString assigned;
        assigned = original;
        switch (how) {
            case Trim::Both: copy.Trim(); break;
            case Trim::Right: copy.TrimRight(); break;
            case Trim::Left: copy.TrimLeft(); break;
        }
        EXPECT_STREQ(original.GetString(), "  10.1.2.3  ");
        EXPECT_STREQ(assigned.GetString(), "  10.1.2.3  ");
        EXPECT_EQ(original.GetLength(), 12);
        EXPECT_NE(copy.GetString(), original.GetString());
        EXPECT_EQ(assigned.GetString(), original.GetString());
    }
    // Trimming the original leaves its copy too.
    CQorString original(" a ");
    CQorString copy(original);
    original.Trim();
    EXPECT_STREQ(original.GetString(), "a");
    EXPECT_STREQ(copy.GetString(), " a ");
}

// A record's text field is the object itself: the host reads the field as
// a pointer to the characters and sees a trim made through the object.
TEST(QorStringTest, ObjectIsOnePointerToTheCharacters) {
    QOR_REALPLAY rec{};
    rec.strDvrIP = " 192.168.1.10 ";
    const char* pField = nullptr;
    static_assert(sizeof(CQorString) == sizeof pField);
    std::memcpy(&pField, &rec.strDvrIP, sizeof pField);
    EXPECT_EQ(pField, rec.strDvrIP.GetString());
    EXPECT_STREQ(pField, " 192.168.1.10 ");
    rec.strDvrIP.Trim();
    std::memcpy(&pField, &rec.strDvrIP, sizeof pField);
    EXPECT_STREQ(pField, "192.168.1.10");
    // An empty text is a pointer to an empty string, never null.
    CQorString empty;
    std::memcpy(&pField, &empty, sizeof pField);
    ASSERT_NE(pField, nullptr);
    EXPECT_STREQ(pField, "");
}

TEST(QorStringTest, ConstructionAndAssignment) {
    EXPECT_STREQ(CQorString(nullptr).GetString(), "");
    EXPECT_STREQ(CQorString("abcdef", 3).GetString(), "abc");
    EXPECT_EQ(CQorString("abcdef", 3).GetLength(), 3);
    EXPECT_STREQ(CQorString("abc", 0).GetString(), "");
    CQorString s("abc");
    s = s;  // self-assignment keeps the text
    EXPECT_STREQ(s.GetString(), "abc");
    s = s.GetString();  // from its own characters
    EXPECT_STREQ(s.GetString(), "abc");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(CQorString("x") == "x");
    EXPECT_FALSE(CQorString("x") == "y");
    EXPECT_TRUE(CQorString() == nullptr);
}

TEST(QorStringTest, FormatsLikePrintf) {
    CQorString s("old");
    CQorString shared(s);
    s.Format("Dvr Login error[NETSDK_Login()]:%s(%d)", "\xC3\xDC\xC2\xEB", -7);
    EXPECT_STREQ(s.GetString(), "Dvr Login error[NETSDK_Login()]:\xC3\xDC\xC2\xEB(-7)");
    EXPECT_STREQ(shared.GetString(), "old");
    std::string big(5000, 'z');
    s.Format("<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(std::string(s.GetString()), "<" + big + ">");
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());
}

// Many threads copy one shared text, change their copies and let them go.
// The count must neither lose a holder (the characters freed while still
// shared) nor keep one (a leak): the sanitizers watch both.
TEST(QorStringTest, ReferenceCountHoldsAcrossThreads) {
    const CQorString shared("  shared text  ");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 2000; ++i) {
                CQorString copy(shared);
                CQorString another;
                another = copy;
                if ((i + t) % 3 == 0) copy.Trim();
                if ((i + t) % 5 == 0) another.Format("%d", i);
                CQorString third(another);
                EXPECT_EQ(copy.GetString()[0] == ' ', (i + t) % 3 != 0);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_STREQ(shared.GetString(), "  shared text  ");
    CQorString last(shared);
    EXPECT_EQ(last.GetString(), shared.GetString());
}

}  // namespace
