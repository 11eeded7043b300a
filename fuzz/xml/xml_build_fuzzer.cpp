// Fuzz target: random build sequences. The input picks a starting text and
// then a stream of operations (add, add child, enter, leave, select, reparse,
// reserve) with names and values from tables or from the input itself. After
// every step the records' invariants and the cursor are checked, each add must
// frame exactly the markup it wrote, and, while every name and value is one
// the parser reads back unchanged, parsing the text must give the same tree;
// every parse is repeated with the other scanner, which must agree.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "xml_fuzz_checks.h"

namespace {

class Input {
public:
    Input(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Empty() const { return m_n == 0; }
    uint8_t Byte() {
        if (!m_n) return 0;
        --m_n;
        return *m_p++;
    }
    // Up to nMax bytes, never a NUL (the class takes NUL-terminated texts).
    std::string Bytes(size_t nMax) {
        std::string s;
        for (size_t n = Byte() % (nMax + 1); n && m_n; --n) {
            const char c = static_cast<char>(Byte());
            s += c ? c : 'z';
        }
        return s;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
};

// Well-formed starting texts after which a round trip must hold.
const char* const kCleanStarts[] = {
    "",
    "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n",
    "<a/>",
    "<a x='1' />",
    "<a></a>",
    "<a>text</a>",
    "<r><b/>\r\n<c>v</c>\r\n</r>\r\n",
    "<!-- c --><r>  <b></b> </r>",
};
// Starting texts that need recovery.
const char* const kRecoveryStarts[] = {"<a>", "<a><b>", "<a x=1/>", "<a><b><c></a>", "</x><a>t</b><c/>",
                                       "<a><!-- x", "<r><1/></r>"};

const char* const kSafeNames[] = {"a", "Command", "x.y", "_n", "ns:b", "\xC3\xFB", "\x95\x5C", "CommandInfo"};
const char* const kOddNames[] = {"", "a b", "a=b", "a/b", "x>y", "a<b", "\x81", "1a", "a\"b", "a\\b"};

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsNameByte(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// A name the parser collects and the end tag reads back byte for byte.
bool IsSafeName(const std::string& s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 >= s.size()) return false;
            const auto t = static_cast<unsigned char>(s[i + 1]);
            if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
            i += 2;
        } else {
            if (!(i ? IsNameByte(c) : IsNameStart(c))) return false;
            ++i;
        }
    }
    return true;
}

// A value whose last character is complete: a lone lead byte at its end
// would take the "<" of the end tag along when the text is parsed again.
bool IsSafeValue(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 >= s.size()) return false;
            i += 2;
        } else {
            ++i;
        }
    }
    return true;
}

std::string ExpectedMarkup(const std::string& name, const char* szValue) {
    if (!szValue || !*szValue) return "<" + name + "/>";
    return "<" + name + ">" + CXmlDocument::EscapeValue(szValue) + "</" + name + ">";
}

void CheckRoundTrip(const CXmlDocument& doc) {
    CXmlDocument parsed;
    xmlfuzz::CheckOtherScanner(doc.TextData(), parsed, parsed.SetText(doc.TextData()), true);
    XML_FUZZ_CHECK(!(parsed.Record(0).nFlags & XML_MARK_ILLFORMED), "built text does not parse cleanly: " + parsed.Error());
    XML_FUZZ_CHECK(xmltest::DocumentOrder(parsed) == xmltest::DocumentOrder(doc), "parsed tree differs from the built one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    CXmlDocument doc;
    bool bClean = true;

    const uint8_t start = in.Byte();
    const size_t nClean = std::size(kCleanStarts), nRecovery = std::size(kRecoveryStarts);
    if (start % 16 < nClean) {
        doc.SetText(kCleanStarts[start % 16]);
    } else if (start % 16 < nClean + nRecovery) {
        doc.SetText(kRecoveryStarts[start % 16 - nClean]);
        bClean = false;
    } else {
        doc.SetText(in.Bytes(200).c_str());
        bClean = false;
    }
    xmlfuzz::CheckDocument(doc);

    for (int step = 0; step < 256 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            const bool bChild = op % 8 != 0;
            const uint8_t n = in.Byte();
            std::string name;
            if (n % 4 == 3) name = in.Bytes(10);
            else if (n % 4 == 2) name = kOddNames[(n / 4) % std::size(kOddNames)];
            else name = kSafeNames[(n / 4) % std::size(kSafeNames)];
            const uint8_t v = in.Byte();
            std::string value;
            if (v % 4 == 1) value = "a<b&c>d'e\"";
            else if (v % 4 >= 2) value = in.Bytes(24);
            const char* szValue = v % 8 == 0 ? nullptr : value.c_str();
            bClean = bClean && IsSafeName(name) && IsSafeValue(value);

            const bool bCanAdd = !bChild || doc.CurrentElement() != 0;
            const int32_t iNew = doc.NextFree();
            const std::string before = doc.GetText();
            bool bAdded;
            try {
                bAdded = bChild ? doc.AddChildElement(name.c_str(), szValue) : doc.AddElement(name.c_str(), szValue);
            } catch (const std::length_error&) {
                XML_FUZZ_CHECK(doc.NextFree() == iNew && doc.GetText() == before, "refused add changed the document");
                break;
            }
            XML_FUZZ_CHECK(bAdded == bCanAdd, "add result wrong");
            if (!bAdded) {
                XML_FUZZ_CHECK(doc.GetText() == before && doc.NextFree() == iNew, "refused add changed the document");
                break;
            }
            XML_FUZZ_CHECK(doc.NextFree() == iNew + 1, "add did not take one record");
            const XML_ELEMENT& e = doc.Record(iNew);
            const std::string text = doc.GetText();
            XML_FUZZ_CHECK(text.compare(size_t(e.nOffset), size_t(e.nLength), ExpectedMarkup(name, szValue)) == 0,
                           "new element does not frame its markup");
            XML_FUZZ_CHECK(text.compare(size_t(e.nOffset + e.nLength), 2, "\r\n") == 0, "new element not followed by CR LF");
            XML_FUZZ_CHECK(text.size() > before.size(), "text did not grow");
            XML_FUZZ_CHECK(bChild ? doc.CurrentChild() == iNew : doc.CurrentElement() == iNew, "cursor not on the new element");
            break;
        }
        case 3: {
            const bool bWant = doc.CurrentElement() != 0;
            XML_FUZZ_CHECK(doc.EnterElement() == bWant, "enter result wrong");
            break;
        }
        case 4: {
            const bool bWant = doc.CurrentParent() != 0;
            XML_FUZZ_CHECK(doc.LeaveElement() == bWant, "leave result wrong");
            break;
        }
        case 5: {
            const int32_t i = in.Byte() % (doc.NextFree() + 1);
            XML_FUZZ_CHECK(doc.SelectElement(i) == (i >= 1 && i < doc.NextFree()), "select result wrong");
            break;
        }
        case 6: {
            // Starting over from the built text.
            const std::string text = doc.GetText();
            const bool bResult = doc.SetText(text.c_str());
            XML_FUZZ_CHECK(doc.GetText() == text, "reparse changed the text");
            xmlfuzz::CheckParseResult(doc, bResult);
            xmlfuzz::CheckOtherScanner(text.c_str(), doc, bResult, false);
            break;
        }
        case 7: {
            const int32_t nBefore = doc.StoreSize();
            doc.ReserveRecords(doc.NextFree() + in.Byte() * 16);
            XML_FUZZ_CHECK(doc.StoreSize() >= nBefore, "store shrank");
            break;
        }
        }
        xmlfuzz::CheckDocument(doc);
        if (bClean) CheckRoundTrip(doc);
    }
    return 0;
}
