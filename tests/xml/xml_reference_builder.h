// A deliberately plain tree builder for differential tests: the plain
// tokenizer's tokens turned into records one rule at a time, and every element
// closed as unended on its own, its children handed to its parent one by one
// (quadratic in the depth of an unended chain, which is why the production
// builder does not work this way). On any text both must give the same
// records, the same error text and the same result.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml_reference_tokenizer.h"

namespace xmltest {

struct ReferenceTree {
    std::vector<XML_ELEMENT> records;  // index 0: the document
    // Holds the first error noted, except that the root checks at the end of ReferenceParse
    // overwrite it.
    std::string strError;
    bool bResult = false;
};

// Pulls tokens until the document end and appends one record per accepted start tag, so record
// numbers follow the order of start tags. End tags and the document end then fix lengths and links
// in place.
inline ReferenceTree ReferenceParse(const char* szText) {
    ReferenceTree t;
    std::vector<XML_ELEMENT>& rec = t.records;
    rec.push_back(XML_ELEMENT{});
    std::string& err = t.strError;
    const int32_t nText = static_cast<int32_t>(std::strlen(szText));
    if (nText == 0) {
        // Empty text returns before any flag is set: the result is false, but the document record
        // carries no ill-formed mark.
        err = "Empty document";
        return t;
    }

    // Moves in step with iParent: the last entry belongs to record iParent, and an empty stack
    // means iParent is 0. Both must change together.
    std::vector<XML_TOKEN> open;  // start-tag tokens of the open elements
    int32_t iParent = 0, iRoot = 0;
    XML_SCAN scan;
    XML_TOKEN tok;
    auto note = [&](const std::string& s) {
        if (err.empty()) err = s;
    };
    // Marks the document as ill-formed and the innermost open element as the place of the error.
    // At the top level both marks land on record 0.
    auto markError = [&] {
        rec[0].nFlags |= XML_MARK_ILLFORMED;
        rec[size_t(iParent)].nFlags |= XML_MARK_ERROR;
    };
    // The end tag's name may be shorter than the collected start name if a separator follows in
    // the latter: "a" closes an element collected as "a=b", but not one collected as "ab".
    auto matches = [](const std::string& strOpen, const std::string& strEnd) {
        if (strOpen.compare(0, strEnd.size(), strEnd) != 0 || strOpen.size() < strEnd.size()) return false;
        if (strOpen.size() == strEnd.size()) return true;
        const char c = strOpen[strEnd.size()];
        return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
    };
    // Cuts the innermost open element down to its start tag and moves its children behind it. In
    // "<a><b><c/></a>" b is record 2 and c record 3. Closing b gives c parent 1 and previous
    // sibling 2, and b, as first child of a, names 3 as the last child. The depth of c stays 2.
    auto closeUnended = [&] {
        rec[0].nFlags |= XML_MARK_ILLFORMED;
        const int32_t iU = iParent;
        const int32_t iUp = rec[size_t(iU)].iParent;
        // These references hold because nothing is added to rec in this lambda.
        XML_ELEMENT& u = rec[size_t(iU)];
        XML_ELEMENT& up = rec[size_t(iUp)];
        u.nCloseTagLen = 0;
        u.nFlags |= XML_MARK_UNENDED;
        u.nLength = int32_t(u.nOpenTagLen);
        // The content in which the error lay now belongs to the parent, so the mark moves there.
        if (u.nFlags & XML_MARK_ERROR) {
            u.nFlags &= ~XML_MARK_ERROR;
            up.nFlags |= XML_MARK_ERROR;
        }
        // The children, one by one, become siblings after U.
        int32_t iAfter = iU;
        // Read before the loop, whose first turn overwrites u.iNextSibling.
        const int32_t iOldNext = u.iNextSibling;
        for (int32_t c = u.iFirstChild; c;) {
            XML_ELEMENT& ec = rec[size_t(c)];
            const int32_t iNextChild = ec.iNextSibling;
            ec.iParent = iUp;
            ec.nFlags &= ~XML_MARK_FIRST;
            ec.iPrevSibling = iAfter;
            rec[size_t(iAfter)].iNextSibling = c;
            iAfter = c;
            c = iNextChild;
        }
        // Ties the end of the moved chain to what followed U, or makes the last moved child the
        // parent's last child. Without children the links already stand.
        if (u.iFirstChild) {
            rec[size_t(iAfter)].iNextSibling = iOldNext;
            if (iOldNext)
                rec[size_t(iOldNext)].iPrevSibling = iAfter;
            else
                rec[size_t(up.iFirstChild)].iPrevSibling = iAfter;
        }
        u.iFirstChild = 0;
        iParent = iUp;
        open.pop_back();
    };

    for (bool bDone = false; !bDone;) {
        switch (ReferenceNextToken(szText, scan, tok)) {
        case TOKEN_ELEMENT: {
            // An overlong start tag gets no record and is not opened, so its end tag must look for
            // a match among the elements around it.
            if (tok.nLength > XML_MAX_OPEN_TAG_LEN) {
                markError();
                note("Element tag at offset " + std::to_string(tok.nOffset) + " too long");
                break;
            }
            const int32_t iNew = int32_t(rec.size());
            rec.push_back(XML_ELEMENT{});
            if (!iRoot) iRoot = iNew;
            // Taken after push_back, which may reallocate the records and would invalidate earlier
            // references.
            XML_ELEMENT& e = rec.back();
            XML_ELEMENT& p = rec[size_t(iParent)];
            const int32_t nDepth = int32_t(open.size());
            // The depth shares nFlags with the marks and is assigned, not or-ed, so it has to come
            // before XML_MARK_FIRST is set.
            e.nFlags = nDepth < XML_DEPTH_MASK ? nDepth : XML_DEPTH_MASK;
            // The first child's iPrevSibling names the last child, so appending needs no walk.
            // With children 2 and 3, new record 4 becomes the next of 3, takes 3 as previous, and
            // record 2 now names 4.
            if (p.iFirstChild) {
                XML_ELEMENT& first = rec[size_t(p.iFirstChild)];
                rec[size_t(first.iPrevSibling)].iNextSibling = iNew;
                e.iPrevSibling = first.iPrevSibling;
                first.iPrevSibling = iNew;
            } else {
                p.iFirstChild = iNew;
                e.nFlags |= XML_MARK_FIRST;
                e.iPrevSibling = iNew;
            }
            e.iParent = iParent;
            e.nOffset = tok.nOffset;
            // Covers the start tag alone for now. A matching end tag stretches it over the
            // content.
            e.nLength = tok.nLength;
            e.nOpenTagLen = uint32_t(tok.nLength);
            e.nCloseTagLen = 0;
            if (!(tok.nFlags & XML_TOKEN_EMPTY)) {
                open.push_back(tok);
                iParent = iNew;
            }
            break;
        }
        case TOKEN_END_TAG: {
            const std::string strName(szText + scan.nNameFirst, size_t(scan.nNameLast - scan.nNameFirst + 1));
            // Searches from the innermost element outwards, with k and iMatch stepping together so
            // that they name the same element.
            int32_t k = int32_t(open.size()) - 1;
            int32_t iMatch = iParent;
            for (; k >= 0; --k, iMatch = rec[size_t(iMatch)].iParent)
                if (matches(open[size_t(k)].strText, strName)) break;
            if (k < 0) {
                markError();
                note("No start tag for end tag '" + strName + "' at offset " + std::to_string(tok.nOffset));
                break;
            }
            // The matched element stays open, so a later end tag can still close it; otherwise the
            // document end closes it as unended.
            if (tok.nLength > XML_MAX_CLOSE_TAG_LEN) {
                markError();
                note("Element end tag at offset " + std::to_string(tok.nOffset) + " too long");
                break;
            }
            XML_ELEMENT& m = rec[size_t(iMatch)];
            // In "<r><e/></r>" the end tag starts at 7 and is 4 long, so r at offset 0 gets length
            // 11.
            m.nLength = tok.nOffset + tok.nLength - m.nOffset;
            m.nCloseTagLen = uint32_t(tok.nLength);
            // Closes everything opened inside the match, innermost first. The message is built
            // before closeUnended pops the token it refers to.
            while (int32_t(open.size()) - 1 > k) {
                const XML_TOKEN& inner = open.back();
                note("End tag '" + strName + "' at offset " + std::to_string(tok.nOffset + 1) +
                     " does not match start tag '" + inner.strText + "' at offset " + std::to_string(inner.nOffset));
                closeUnended();
            }
            iParent = rec[size_t(iMatch)].iParent;
            open.pop_back();
            break;
        }
        case TOKEN_ERROR:
            markError();
            note(tok.strText);
            break;
        case TOKEN_DOCUMENT_END:
            while (!open.empty()) {
                const XML_TOKEN& o = open.back();
                note("Element '" + o.strText + "' at offset " + std::to_string(o.nOffset) + " not ended");
                closeUnended();
            }
            bDone = true;
            break;
        // Text, whitespace, comments and the like make no record. They show only in the offsets
        // and lengths around them.
        default:
            break;
        }
    }

    rec[0].nLength = nText;
    if (!iRoot) {
        err = "No root element";
    } else {
        rec[0].iFirstChild = iRoot;
        // The sibling can also be a child moved up from an unended root. "<a><b/>" first notes
        // that a is not ended, and this message then replaces it.
        if (rec[size_t(iRoot)].iNextSibling) err = "Root element has sibling";
    }
    t.bResult = !(rec[0].nFlags & XML_MARK_ILLFORMED) && iRoot && !rec[size_t(iRoot)].iNextSibling;
    return t;
}

// "" when the document's records, error text and result are the reference's;
// otherwise the first difference.
inline std::string CompareWithReference(const CXmlDocument& doc, bool bResult, const ReferenceTree& ref) {
    if (bResult != ref.bResult) return "result differs";
    if (doc.Error() != ref.strError) return "error text '" + doc.Error() + "', reference '" + ref.strError + "'";
    // Equal counts are needed before the loop, which uses the same index for both sides.
    if (doc.NextFree() != int32_t(ref.records.size()))
        return "records in use " + std::to_string(doc.NextFree()) + ", reference " + std::to_string(ref.records.size());
    for (int32_t i = 0; i < doc.NextFree(); ++i) {
        const XML_ELEMENT& a = doc.Record(i);
        const XML_ELEMENT& b = ref.records[size_t(i)];
        if (a.nOffset != b.nOffset || a.nLength != b.nLength || a.nOpenTagLen != b.nOpenTagLen ||
            a.nCloseTagLen != b.nCloseTagLen || a.nFlags != b.nFlags || a.iParent != b.iParent ||
            a.iFirstChild != b.iFirstChild || a.iNextSibling != b.iNextSibling || a.iPrevSibling != b.iPrevSibling)
            return "record " + std::to_string(i) + " differs";
    }
    return "";
}

}  // namespace xmltest
