// Structural checks on a CXmlDocument's records, shared by the XML tests and
// the fuzz targets. They look only at the public read access and at the text,
// so they hold the class to what its records promise rather than to how it
// computes them:
//   - every element frames its markup exactly: "<" .. start tag ">" ..
//     content .. "</" end tag ">" (or a start tag alone);
//   - children lie inside their parent's content, in document order, without
//     overlap; the first child carries XML_MARK_FIRST and names the last child
//     as previous, every other child names its predecessor;
//   - every record in use is reached exactly once from record 0;
//   - record 0 spans the text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace xmltest {

struct InvariantOptions {
    // Depth equals the parent's depth + 1 (saturating). Holds for built
    // documents and for parses without recovery; a recovery leaves the depths
    // of moved children as they were.
    bool bCheckDepth = true;
};

inline std::string CheckXmlInvariants(const CXmlDocument& doc, InvariantOptions opt = {}) {
    const int32_t nFree = doc.NextFree();
    const int32_t nText = doc.TextLength();
    const char* t = doc.TextData();
    auto fail = [](int32_t i, const std::string& what) { return "record " + std::to_string(i) + ": " + what; };

    if (nFree < 1 || nFree > doc.StoreSize()) return "next free index " + std::to_string(nFree) + " out of the store";
    if (static_cast<int32_t>(std::char_traits<char>::length(t)) != nText) return "text length does not match its NUL";
    const XML_ELEMENT& r0 = doc.Record(0);
    if (r0.nOffset != 0 || r0.nLength != nText) return fail(0, "does not span the text");
    if (r0.nOpenTagLen || r0.nCloseTagLen || r0.iParent || r0.iNextSibling || r0.iPrevSibling || r0.Depth())
        return fail(0, "has tags, links or depth");
    if (r0.nFlags & (XML_MARK_FIRST | XML_MARK_UNENDED)) return fail(0, "carries an element mark");

    std::vector<char> seen(static_cast<size_t>(nFree), 0);
    std::vector<int32_t> pending{0};
    int32_t nReached = 0;
    while (!pending.empty()) {
        const int32_t iP = pending.back();
        pending.pop_back();
        const XML_ELEMENT& p = doc.Record(iP);
        const int64_t nContentFirst = iP ? int64_t(p.nOffset) + p.nOpenTagLen : 0;
        const int64_t nContentEnd = iP ? int64_t(p.nOffset) + p.nLength - p.nCloseTagLen : nText;
        if (!p.iFirstChild) continue;
        if (iP && p.nCloseTagLen == 0) return fail(iP, "has children but no end tag");
        int64_t nPrevEnd = nContentFirst;
        int32_t iPrev = 0;
        int32_t iLastSeen = 0;
        for (int32_t c = p.iFirstChild; c; c = doc.Record(c).iNextSibling) {
            if (c <= 0 || c >= nFree) return fail(iP, "links to record " + std::to_string(c) + " not in use");
            if (seen[c]) return fail(c, "reached twice");
            seen[c] = 1;
            ++nReached;
            const XML_ELEMENT& e = doc.Record(c);
            if (e.iParent != iP) return fail(c, "names " + std::to_string(e.iParent) + " as parent, not " + std::to_string(iP));
            const bool bFirst = c == p.iFirstChild;
            if (bool(e.nFlags & XML_MARK_FIRST) != bFirst) return fail(c, "first-child mark wrong");
            if (!bFirst && e.iPrevSibling != iPrev) return fail(c, "previous sibling is not its predecessor");
            if (e.nFlags & XML_MARK_ILLFORMED) return fail(c, "carries the document's ill-formed mark");
            if (opt.bCheckDepth) {
                const int32_t nWant = iP ? std::min(p.Depth() + 1, XML_DEPTH_MASK) : 0;
                if (e.Depth() != nWant) return fail(c, "depth " + std::to_string(e.Depth()) + ", expected " + std::to_string(nWant));
            }
            // Framing.
            const int64_t nEnd = int64_t(e.nOffset) + e.nLength;
            if (e.nOffset < nPrevEnd || nEnd > nContentEnd) return fail(c, "lies outside its parent's content or overlaps");
            if (e.nOpenTagLen < 2 || e.nOpenTagLen > uint32_t(e.nLength)) return fail(c, "start-tag length out of range");
            if (t[e.nOffset] != '<' || t[e.nOffset + e.nOpenTagLen - 1] != '>') return fail(c, "start tag not framed by < >");
            if (e.nCloseTagLen) {
                if (int64_t(e.nOpenTagLen) + e.nCloseTagLen > e.nLength) return fail(c, "tags longer than the element");
                const int64_t nClose = nEnd - e.nCloseTagLen;
                if (t[nClose] != '<' || t[nClose + 1] != '/' || t[nEnd - 1] != '>') return fail(c, "end tag not framed by </ >");
                if (e.nFlags & XML_MARK_UNENDED) return fail(c, "unended but has an end tag");
            } else {
                if (uint32_t(e.nLength) != e.nOpenTagLen) return fail(c, "no end tag but content");
                if (!(e.nFlags & XML_MARK_UNENDED) && (e.nOpenTagLen < 3 || t[e.nOffset + e.nOpenTagLen - 2] != '/'))
                    return fail(c, "neither \"/>\" nor marked unended");
            }
            nPrevEnd = nEnd;
            iPrev = c;
            iLastSeen = c;
            pending.push_back(c);
        }
        if (doc.Record(p.iFirstChild).iPrevSibling != iLastSeen) return fail(p.iFirstChild, "does not name the last child as previous");
    }
    if (nReached != nFree - 1) return std::to_string(nFree - 1 - nReached) + " records in use are not in the tree";
    return std::string();
}

// The facts of one element as seen in document order, for comparing two
// documents whose records were numbered differently (built against parsed).
struct ElementFacts {
    int32_t nOffset, nLength, nOpenTagLen, nCloseTagLen, nDepth, nFlags, nParentPos;
    bool operator==(const ElementFacts&) const = default;
};

inline std::vector<ElementFacts> DocumentOrder(const CXmlDocument& doc) {
    std::vector<ElementFacts> out;
    // Pre-order walk: children in sibling order.
    std::vector<int32_t> todo;
    std::vector<int32_t> parentPos;
    auto pushChildren = [&](int32_t i, int32_t nPos) {
        std::vector<int32_t> kids;
        for (int32_t c = doc.Record(i).iFirstChild; c; c = doc.Record(c).iNextSibling) kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            todo.push_back(*it);
            parentPos.push_back(nPos);
        }
    };
    pushChildren(0, -1);
    while (!todo.empty()) {
        const int32_t i = todo.back();
        const int32_t nParent = parentPos.back();
        todo.pop_back();
        parentPos.pop_back();
        const XML_ELEMENT& e = doc.Record(i);
        const int32_t nPos = static_cast<int32_t>(out.size());
        out.push_back({e.nOffset, e.nLength, int32_t(e.nOpenTagLen), int32_t(e.nCloseTagLen), e.Depth(),
                       e.nFlags & ~XML_DEPTH_MASK, nParent});
        pushChildren(i, nPos);
    }
    return out;
}

}  // namespace xmltest
