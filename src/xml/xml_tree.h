// The XML parse's tokenizer and tree builder. The tree builder is a template
// over a scanner (the loops over bytes with nothing to decide). Included by
// xml_parse.cpp, which instantiates it with the portable scanner defined
// here, and by xml_parse_sse2.cpp, which instantiates it with its SSE2
// scanner and is compiled for SSE2. Everything here has internal linkage, so
// the two instantiations never meet at link time. Include only from those two
// files, after every other header.
//
// One pass over the text without backtracking. The tokenizer is a state
// machine over whole characters (a lead byte takes its trail byte along); each
// state runs a tight loop of its own until something changes the state, so
// its tokens cost a table look-up per byte.
//
// NextToken fills an XML_TOKEN and copies start-tag and processing-instruction
// names into it. The tree builder needs no copies: it takes the common tags
// itself (an end tag that closes the innermost element, a start tag of a name
// and one-byte attributes), with its scanner, and reads any other token into
// a small TreeToken that holds a name as a span of the text; it keeps the
// open elements' names as spans too, and steps over character data (which
// makes no records) up to the next "<" that begins a character. Both cut the
// same tokens; the tests and fuzz targets hold both, with either scanner, to
// a plain reading of the rules.
//
// The builder never stops on malformed markup: it marks the trouble in the
// records, keeps the first message, recovers (closing elements as unended and
// moving their children up) and goes on to the end of the text.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cp936.h"
#include "xml/xml_document.h"

namespace {

enum : uint8_t {
    kSpace = 1,       // space, tab, CR, LF
    kLead = 2,        // lead byte of a double-byte character
    kNameStop = 4,    // ends a name being collected: space, tab, CR, LF, "/", ">", NUL
    kNameStart = 8,   // may follow "<" to begin a start tag
    kTextPlain = 16,  // nothing to decide in character data
    kTagPlain = 32,   // nothing to decide inside a start tag or declaration
    kEndPlain = 64,   // nothing to decide inside an end tag, PI, comment or CDATA
    kDataPlain = 128, // character data the tree builder steps over: not "<", NUL or a lead byte
};

struct CharClasses {
    uint8_t v[256];
    constexpr CharClasses() : v() {
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<unsigned char>(c);
            uint8_t m = 0;
            const bool bSpace = qor::cp936::IsXmlSpace(b);
            const bool bLead = qor::cp936::IsLeadByte(b);
            if (bSpace) m |= kSpace;
            if (bLead) m |= kLead;
            if (bSpace || c == '/' || c == '>' || c == 0) m |= kNameStop;
            if ((c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x61) m |= kNameStart;
            if (!bLead && c != '<' && c != '>' && c != 0) m |= kTextPlain;
            if (!bLead && c != '>' && c != '"' && c != '\'' && c != 0) m |= kTagPlain;
            if (!bLead && c != '>' && c != 0) m |= kEndPlain;
            if (!bLead && c != '<' && c != 0) m |= kDataPlain;
            v[c] = m;
        }
    }
};
constexpr CharClasses kClasses;

inline bool Is(unsigned char c, uint8_t m) { return (kClasses.v[c] & m) != 0; }

// Eight bytes at a time. A word is loaded from the text (never beyond its
// NUL), and each test marks the high bit of the bytes it finds. The tests for
// equal and smaller bytes may also mark bytes behind a true find, never before
// one, so the lowest marked byte is exact; which byte of the word comes first
// in memory depends on the byte order.
constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
inline uint64_t Load8(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline uint64_t Below(uint64_t w, unsigned char c) { return (w - k01 * c) & ~w; }  // bytes < c (c <= 128)
inline uint64_t Equal(uint64_t w, unsigned char c) { return Below(w ^ (k01 * c), 1); }
// Index of the first marked byte, 8 when none is.
inline int FirstMarked(uint64_t m) {
    m &= k80;
    if (!m) return 8;
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(m) >> 3;
    return std::countl_zero(m) >> 3;
}

// Offset of the character after the one at i.
inline int32_t Step(const unsigned char* p, int32_t i) { return (Is(p[i], kLead) && p[i + 1]) ? i + 2 : i + 1; }


// Whether the n bytes at a and b are equal, compared a word at a time (the
// first and the last word may overlap); reads no byte outside the spans.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, int32_t n) {
    if (n >= 8) {
        for (int32_t k = 8; k < n - 8; k += 8)
            if (std::memcmp(a + k, b + k, 8) != 0) return false;
        // the first word and the last one, which may overlap it
        return std::memcmp(a, b, 8) == 0 && std::memcmp(a + n - 8, b + n - 8, 8) == 0;
    }
    if (n >= 4) return std::memcmp(a, b, 4) == 0 && std::memcmp(a + n - 4, b + n - 4, 4) == 0;
    for (int32_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// The scanner: the loops that step over bytes with nothing to decide. The
// tree builder is a template over it, so that one reading of the rules runs
// with this portable scanner and with the SSE2 one of xml_parse_sse2.cpp;
// the tokenizer takes its runs from this one. A scanner may stop early at any
// byte (the caller then handles that byte by the general rules, which give
// the same result) but never steps over a byte that decides something.
// NameEnd and SameName are exact; TagEnd is exact when it finds the ">" and
// may give up anywhere. TagRun and EndRun serve the tokenizer alone.
struct PlainScan {
    PlainScan() = default;
    explicit PlainScan(int32_t /*nText: where the NUL is*/) {}
    // From offset i (a character boundary) over character data and white
    // space to the next "<" that begins a character, or to the end (n, the
    // text's NUL). Text and white-space tokens end only before a "<", after a
    // ">" (which begins no character of its own) or at the end, so this is
    // where the tokenizer's sequence of such tokens ends.
    int32_t SkipData(const unsigned char* p, int32_t i, int32_t n) {
        for (;;) {
            if (n - i >= 8) {
                // "<", NUL or 0x80 and above (every lead byte among them).
                const uint64_t w = Load8(p + i);
                const int k = FirstMarked(w | Below(w, 1) | Equal(w, '<'));
                i += k;
                if (k == 8) continue;
            } else {
                while (Is(p[i], kDataPlain)) ++i;
            }
            if (p[i] == '<' || !p[i]) return i;
            i = Step(p, i);  // a lead byte and its trail, or 0x80 or 0xFF alone
        }
    }
    // The end of a name collected from i on: the first space, tab, CR, LF,
    // "/", ">" or NUL (names are collected byte by byte).
    int32_t NameEnd(const unsigned char* p, int32_t i) {
        while (!Is(p[i], kNameStop)) ++i;
        return i;
    }
    // Over bytes that decide nothing inside a start tag or declaration.
    int32_t TagRun(const unsigned char* p, int32_t i) {
        while (Is(p[i], kTagPlain)) ++i;
        return i;
    }
    // Over bytes that decide nothing inside an end tag, PI, comment or CDATA.
    int32_t EndRun(const unsigned char* p, int32_t i) {
        while (Is(p[i], kEndPlain)) ++i;
        return i;
    }
    // The ">" that ends a start tag whose name ends at i, when everything
    // from i to that ">" is one-byte characters without an apostrophe: the
    // first ">" behind an even number of quotation marks. -1 when a lead
    // byte, an apostrophe or the NUL comes first (a scanner may also give
    // up earlier); the tokenizer then takes the tag.
    int32_t TagEnd(const unsigned char* p, int32_t i) {
        bool bQuoted = false;
        for (;; ++i) {
            i = TagRun(p, i);
            if (p[i] == '>') {
                if (!bQuoted) return i;
            } else if (p[i] == '"') {
                bQuoted = !bQuoted;
            } else {
                return -1;
            }
        }
    }
    // Whether the n bytes at a and b are equal.
    bool SameName(const char* a, const char* b, int32_t n) { return SameBytes(a, b, n); }
};

// The token as the tree builder reads it: a start tag's name is a span of the
// text; strText holds only an erroneous token's message.
struct TreeToken {
    int32_t nType;
    int32_t nOffset;
    int32_t nLength;
    int32_t nFlags;
    int32_t nNameLen;  // start tag: the length of its name, which follows the "<"
    std::string strText;
};

inline void ClearText(XML_TOKEN& tok) { tok.strText.clear(); }
inline void ClearText(TreeToken&) {}  // read only for TOKEN_ERROR, which sets it
inline void SetName(XML_TOKEN& tok, const char* szText, int32_t nFirst, int32_t nEnd) {
    tok.strText.assign(szText + nFirst, static_cast<size_t>(nEnd - nFirst));
}
inline void SetName(TreeToken& tok, const char*, int32_t nFirst, int32_t nEnd) {
    tok.nNameLen = nEnd - nFirst;
}

std::string Incorrect(const char* szWhat, int32_t nOffset) {
    return std::string("Incorrect ") + szWhat + " at offset " + std::to_string(nOffset);
}

// The tokenizer. See CXmlDocument::NextToken.
template <class Scan, class Token>
[[gnu::always_inline]] inline int32_t ScanToken(const char* szText, XML_SCAN& scan, Token& tok, Scan& sc) {
    enum Phase {
        kAfterLt,         // one character after "<"
        kAfterBang,       // one character after "<!"
        kAfterBangDash,   // one character after "<!-"
        kAfterBracket,    // one character after "<!["
        kInDoctype,       // inside a DOCTYPE, no delimiter pending
        kStartTag,        // start tag after its name, delimiter ">"
        kEndTag,          // end tag after its name, delimiter ">"
        kDeclaration,     // "<!E", "<!A", "<!N" declaration, delimiter ">"
        kErrorTag,        // erroneous markup, delimiter ">"
        kCloser,          // PI, comment or CDATA, delimiter "?>", "-->" or "]]>"
    };

    const auto* p = reinterpret_cast<const unsigned char*>(szText);
    const int32_t nFirst = scan.nNext;
    int32_t i = nFirst;
    tok.nOffset = nFirst;
    tok.nFlags = 0;
    ClearText(tok);
    if (!p[i]) {
        tok.nType = TOKEN_DOCUMENT_END;
        tok.nLength = 0;
        return TOKEN_DOCUMENT_END;
    }

    int32_t nType = TOKEN_ERROR;
    bool bInDoctype = false;
    char cCloser = 0;  // "?" for "?>", "-" for "-->", "]" for "]]>"
    Phase phase;
    unsigned char c = p[i];

    if (c == '<') {
        ++i;
        phase = kAfterLt;
    } else {
        if (Is(c, kSpace)) {
            do ++i;
            while (Is(p[i], kSpace));
            if (p[i] == '<' || !p[i]) {
                nType = TOKEN_WHITESPACE;
                goto done;
            }
        }
        // Character data: ends before "<", or with a ">".
        nType = TOKEN_TEXT;
        i = Step(p, i);
        for (;;) {
            while (Is(p[i], kTextPlain)) ++i;
            c = p[i];
            if (Is(c, kLead)) {
                i = Step(p, i);
                continue;
            }
            if (c == '>') ++i;
            goto done;
        }
    }

    for (;;) {
        switch (phase) {
        case kAfterLt:
            c = p[i];
            if (!c) goto unterminated;
            if (Is(c, kNameStart)) {
                nType = TOKEN_ELEMENT;
                const int32_t nName = i;
                i = sc.NameEnd(p, Step(p, i));
                SetName(tok, szText, nName, i);
                phase = kStartTag;
            } else if (c == '/') {
                nType = TOKEN_END_TAG;
                scan.nNameFirst = ++i;
                i = sc.NameEnd(p, i);
                scan.nNameLast = i - 1;
                phase = kEndTag;
            } else if (c == '!') {
                ++i;
                phase = kAfterBang;
            } else if (c == '?') {
                nType = TOKEN_PI;
                const int32_t nName = ++i;
                i = sc.NameEnd(p, i);
                SetName(tok, szText, nName, i);
                cCloser = '?';
                phase = kCloser;
            } else {
                tok.strText = Incorrect("tag name character", nFirst);
                nType = TOKEN_ERROR;
                i = Step(p, i);
                phase = kErrorTag;
            }
            break;

        case kAfterBang:
            c = p[i];
            if (!c) goto unterminated;
            if (c == '-') {
                ++i;
                phase = kAfterBangDash;
            } else if (c == '[' && !bInDoctype) {
                ++i;
                phase = kAfterBracket;
            } else if (c == 'D' && !bInDoctype) {
                ++i;
                bInDoctype = true;
                phase = kInDoctype;
            } else if (c == 'E' || c == 'A' || c == 'N') {
                ++i;
                nType = TOKEN_DOCTYPE;
                phase = kDeclaration;
            } else {
                tok.strText = Incorrect("! tag", nFirst);
                nType = TOKEN_ERROR;
                i = Step(p, i);
                phase = kErrorTag;
            }
            break;

        case kAfterBangDash:
            c = p[i];
            if (!c) goto unterminated;
            if (c == '-') {
                ++i;
                nType = TOKEN_COMMENT;
                cCloser = '-';
                phase = kCloser;
            } else {
                tok.strText = Incorrect("comment tag", nFirst);
                nType = TOKEN_ERROR;
                i = Step(p, i);
                phase = kErrorTag;
            }
            break;

        case kAfterBracket:
            c = p[i];
            if (!c) goto unterminated;
            if (c == 'C') {
                ++i;
                nType = TOKEN_CDATA;
                cCloser = ']';
                phase = kCloser;
            } else {
                tok.strText = Incorrect("tag", nFirst);
                nType = TOKEN_ERROR;
                i = Step(p, i);
                phase = kErrorTag;
            }
            break;

        case kInDoctype:
            for (;;) {
                c = p[i];
                if (!c) goto unterminated;
                if (c == '<') {
                    ++i;
                    phase = kAfterLt;
                    break;
                }
                if (c == '>') {
                    ++i;
                    nType = TOKEN_DOCTYPE;
                    goto done;
                }
                i = Step(p, i);
            }
            break;

        case kStartTag: {
            // Quotes hide ">"; the two characters before the closing ">"
            // decide whether the tag is empty ("/>" not glued to a value).
            bool bDouble = false, bSingle = false;
            unsigned char cLast = 0, cBefore = 0;  // 0: none remembered
            for (;;) {
                // A run of plain bytes holds one-byte characters only, so its
                // last two bytes are the last two characters remembered.
                const int32_t nRun = i;
                i = sc.TagRun(p, i);
                if (i > nRun) {
                    cBefore = i - nRun >= 2 ? p[i - 2] : cLast;
                    cLast = p[i - 1];
                }
                c = p[i];
                if (!c) goto unterminated;
                if (c == '>' && !bDouble && !bSingle) {
                    ++i;
                    if (bInDoctype) break;
                    if (cLast == '/' && (cBefore == 0 || Is(cBefore, kSpace) || cBefore == '\'' || cBefore == '"'))
                        tok.nFlags = XML_TOKEN_EMPTY;
                    goto done;
                }
                if (c == '"') {
                    if (!bSingle) bDouble = !bDouble;
                } else if (c == '\'') {
                    if (!bDouble) bSingle = !bSingle;
                }
                cBefore = cLast;
                cLast = c;
                i = Step(p, i);
            }
            phase = kInDoctype;
            break;
        }

        case kEndTag:
            for (;;) {
                i = sc.EndRun(p, i);
                c = p[i];
                if (!c) goto unterminated;
                if (c == '>') break;
                i = Step(p, i);
            }
            ++i;
            if (!bInDoctype) goto done;
            phase = kInDoctype;
            break;

        case kDeclaration:
        case kErrorTag: {
            // An erroneous token also ends before the next "<".
            const bool bError = phase == kErrorTag;
            bool bDouble = false, bSingle = false;
            for (;;) {
                c = p[i];
                if (!c) goto unterminated;
                if (c == '>' && !bDouble && !bSingle) break;
                if (c == '<' && bError) goto done;
                if (c == '"') {
                    if (!bSingle) bDouble = !bDouble;
                } else if (c == '\'') {
                    if (!bDouble) bSingle = !bSingle;
                }
                i = Step(p, i);
            }
            ++i;
            if (!bInDoctype) goto done;
            phase = kInDoctype;
            break;
        }

        case kCloser: {
            // The closing ">" needs the delimiter's other bytes in front of
            // it; those may overlap the opening "<!--".
            const int32_t nDelimiter = cCloser == '?' ? 2 : 3;
            for (;;) {
                i = sc.EndRun(p, i);
                c = p[i];
                if (!c) goto unterminated;
                if (c == '>' && i > nDelimiter && p[i - 1] == cCloser && (nDelimiter == 2 || p[i - 2] == cCloser)) break;
                i = Step(p, i);
            }
            ++i;
            if (!bInDoctype) goto done;
            phase = kInDoctype;
            break;
        }
        }
    }

unterminated: {
    const char* szKind;
    if (bInDoctype || nType == TOKEN_DOCTYPE)
        szKind = "Doctype";
    else if (nType == TOKEN_ELEMENT)
        szKind = "Element tag";
    else if (nType == TOKEN_END_TAG)
        szKind = "Element end tag";
    else if (nType == TOKEN_CDATA)
        szKind = "CDATA Section";
    else if (nType == TOKEN_PI)
        szKind = "Processing instruction";
    else if (nType == TOKEN_COMMENT)
        szKind = "Comment";
    else
        szKind = "tag";
    tok.strText = std::string(szKind) + " at offset " + std::to_string(nFirst) + " unterminated";
    nType = TOKEN_ERROR;
}

done:
    tok.nType = nType;
    tok.nLength = i - nFirst;
    scan.nNext = i;
    return nType;
}

// The tokenizer for the tree builder's other tokens, out of its loop so that
// the common tags' code stays small; any scanner gives the same tokens.
[[gnu::noinline]] inline int32_t ScanTreeToken(const char* szText, XML_SCAN& scan, TreeToken& tok) {
    PlainScan sc;
    return ScanToken(szText, scan, tok, sc);
}

// Whether an end tag's name (L bytes) closes an open element whose name is
// the span at pOpen: the open name begins with it and ends there or goes on
// with " = / [ ]".
inline bool EndTagMatches(const char* pOpen, int32_t nOpen, const char* pName, int32_t nName) {
    if (nOpen < nName || !SameBytes(pOpen, pName, nName)) return false;
    if (nOpen == nName) return true;
    const char c = pOpen[nName];
    return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
}

// An open element on the tree builder's stack: its record, where its start
// tag begins (its name follows the "<" at once), and its last child so far,
// so that appending a child needs no walk from the parent's record to its
// last child. The first child's iPrevSibling, which names the last child, is
// written once when the element closes.
struct OpenTag {
    XML_ELEMENT* pElement;  // its record (record 0 for the document's entry)
    XML_ELEMENT* pLast;     // the record of its last child, when iLast is not 0
    XML_ELEMENT* pFirst;    // the record of its first child, when iLast is not 0
    int32_t iElement;
    int32_t iLast;          // 0: no child yet
    int32_t nOffset;
    int32_t nQuickLen;      // the name's length if "</" name ">" may close it at once, else -1
    int32_t nDepth;         // the depth of its children (its own plus one), as a record holds it
};

// Whether "</" name ">" may close the element whose start tag is at nOffset
// at once: its end tag fits its record, and its name's first byte cannot
// take a stop byte along.
[[gnu::always_inline]] inline bool QuickCloses(const unsigned char* p, int32_t nOffset, int32_t nNameLen) {
    return nNameLen + 3 <= XML_MAX_CLOSE_TAG_LEN &&
           !(nNameLen > 1 && Is(p[nOffset + 1], kLead) && Is(p[nOffset + 2], kNameStop));
}

// Appends the element of a start tag (offset, length, whether it ends in
// "/>", its name's length) as the last child of the parent whose entry is
// at pTop, in record e of index iNew, and opens it (its entry goes on the
// stack, pTop moves to it) unless it is empty. The caller has seen to the
// room for both.
[[gnu::always_inline]] inline void AppendElement(const unsigned char* p, OpenTag*& pTop, XML_ELEMENT& e, int32_t iNew,
                                                 int32_t nOffset, int32_t nLength, bool bEmpty, int32_t nNameLen) {
    OpenTag& parent = *pTop;
    int32_t nFlags = parent.nDepth;
    if (parent.iLast) {
        parent.pLast->iNextSibling = iNew;
        e.iPrevSibling = parent.iLast;
    } else {
        parent.pElement->iFirstChild = iNew;
        parent.pFirst = &e;
        nFlags |= XML_MARK_FIRST;
        e.iPrevSibling = iNew;
    }
    parent.iLast = iNew;
    parent.pLast = &e;
    e.nFlags = nFlags;
    e.iParent = parent.iElement;
    e.iNextSibling = 0;
    e.iFirstChild = 0;
    e.nOffset = nOffset;
    e.nLength = nLength;
    e.nOpenTagLen = static_cast<uint32_t>(nLength);
    e.nCloseTagLen = 0;
    if (!bEmpty) {
        pTop[1] = OpenTag{&e, nullptr, nullptr, iNew, 0, nOffset, QuickCloses(p, nOffset, nNameLen) ? nNameLen : -1,
                          parent.nDepth + (parent.nDepth < XML_DEPTH_MASK)};
        ++pTop;
    }
}

// What the common tags change, handed between the tree builder's loop and
// its fast lane.
struct CommonState {
    XML_ELEMENT** ppSegments;  // the store's segment table
    XML_ELEMENT* pFree;        // the record of iNextFree
    int32_t iNextFree;
    int32_t nLimit;            // the end of the store or of pFree's segment
    OpenTag* pTop;             // the current parent's entry
    OpenTag* pStackEnd;        // the stack grows when pTop reaches it
};

// The tree builder's fast lane: from i over character data and the common
// tags (an end tag that closes the innermost element, a start tag of a name
// and one-byte attributes), up to the first "<" of anything else, or to the
// end of the text, or to a start tag for which the store or the stack must
// grow first. A function of its own with few locals, so that they stay in
// registers (32-bit x86 has seven), away from everything the builder's loop
// keeps for the rare tokens.
template <class Scan>
[[gnu::noinline]] int32_t TakeCommonTags(const unsigned char* p, int32_t i, int32_t nText, Scan& data, CommonState& st) {
    const char* const szText = reinterpret_cast<const char*>(p);
    XML_ELEMENT* pFree = st.pFree;
    int32_t iNextFree = st.iNextFree;
    OpenTag* pTop = st.pTop;
    for (;;) {
        // Character data and white space make no records. A tag right here,
        // or behind a line end (as behind most tags of a text written line by
        // line), needs no scan: i begins a character, and neither CR nor LF
        // can lead one.
        if (p[i] == '<') {
        } else if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '<') {
            i += 2;
        } else {
            i = data.SkipData(p, i, nText);
        }
        if (p[i] != '<') break;  // the end of the text
        const unsigned char cAfter = p[i + 1];
        if (cAfter == '/') {
            // The common end tag: "</", the innermost open element's name,
            // ">". The tokenizer would collect that name byte by byte up to
            // the ">" (an open name holds no byte that stops a name, except
            // a second byte taken along by a lead byte) and the search would
            // match the innermost element at once; this gives the same record
            // at the cost of one comparison.
            const OpenTag& t = *pTop;  // the document's entry when none is open: never quick
            const int32_t nName = t.nQuickLen, nEnd = i + 2 + nName;
            if (!(nEnd < nText && p[nEnd] == '>' && data.SameName(szText + i + 2, szText + t.nOffset + 1, nName))) break;
            XML_ELEMENT& m = *t.pElement;
            m.nLength = nEnd + 1 - t.nOffset;
            m.nCloseTagLen = static_cast<uint32_t>(nName + 3);
            // The first child names the last one.
            if (t.iLast) t.pFirst->iPrevSibling = t.iLast;
            --pTop;
            i = nEnd + 1;
            continue;
        }
        // The common start tag: "<", a name, then ">" or "/>" at once, or
        // attributes of one-byte characters. The tokenizer's start-tag state
        // remembers the characters from the name's end on; for "/>" the "/"
        // is the only one (an empty element), otherwise the last two bytes
        // before the ">" are the last two remembered.
        const uint8_t nAfterClass = kClasses.v[cAfter];
        if (!(nAfterClass & kNameStart) || iNextFree == st.nLimit || pTop + 1 == st.pStackEnd) break;
        const int32_t nNameEnd = data.NameEnd(p, (nAfterClass & kLead) && p[i + 2] ? i + 3 : i + 2);
        int32_t nLength = 0;
        bool bEmpty = false;
        const unsigned char cEnd = p[nNameEnd];
        if (cEnd == '>') {
            nLength = nNameEnd + 1 - i;
        } else if (cEnd == '/' && p[nNameEnd + 1] == '>') {
            nLength = nNameEnd + 2 - i;
            bEmpty = true;
        } else if (const int32_t nClose = data.TagEnd(p, nNameEnd); nClose >= 0) {
            // A "/" right behind the name's end was taken above, so for a
            // "/" before the ">" the byte before it is remembered too.
            nLength = nClose + 1 - i;
            const unsigned char cBefore = p[nClose - 2];
            bEmpty = p[nClose - 1] == '/' && (Is(cBefore, kSpace) || cBefore == '\'' || cBefore == '"');
        }
        if (!nLength || nLength > XML_MAX_OPEN_TAG_LEN) break;
        // The element, as the current parent's last child.
        const int32_t iNew = iNextFree++;
        XML_ELEMENT& e = *pFree++;
        const int32_t nNameLen = nNameEnd - (i + 1);
        if (bEmpty) {
            AppendElement(p, pTop, e, iNew, i, nLength, true, nNameLen);
            i += nLength;
            continue;
        }
        // Most elements are leaves: their character data (or none) and
        // their own end tag follow. Such an element is closed here at once,
        // as the common end tag would close it, without an entry on the
        // stack; any other content opens it as usual, and the loop goes on
        // at the "<" found.
        int32_t j = i + nLength;
        if (p[j] == '<') {
        } else if (p[j] == '\r' && p[j + 1] == '\n' && p[j + 2] == '<') {
            j += 2;
        } else {
            j = data.SkipData(p, j, nText);
        }
        if (p[j] == '<' && p[j + 1] == '/' && QuickCloses(p, i, nNameLen)) {
            const int32_t nEnd = j + 2 + nNameLen;
            if (nEnd < nText && p[nEnd] == '>' && data.SameName(szText + j + 2, szText + i + 1, nNameLen)) {
                AppendElement(p, pTop, e, iNew, i, nLength, true, nNameLen);
                e.nLength = nEnd + 1 - i;
                e.nCloseTagLen = static_cast<uint32_t>(nNameLen + 3);
                i = nEnd + 1;
                continue;
            }
        }
        AppendElement(p, pTop, e, iNew, i, nLength, false, nNameLen);
        i = j;
    }
    st.pFree = pFree;
    st.iNextFree = iNextFree;
    st.pTop = pTop;
    return i;
}

}  // namespace

// Turns the tokens into linked records and returns the first element (0 if
// none). The stack holds the document's children at entry 0 and one entry
// per open element above it; the token being handled is read beside it.
template <class Scan>
int32_t CXmlDocument::BuildTreeWith() {
    const char* szText = m_strText.Data();
    const auto* p = reinterpret_cast<const unsigned char*>(szText);
    const int32_t nText = m_strText.Length();
    // The store's table, the next free index and where its record is in
    // locals: record writes then cannot be taken to change them. They are
    // written back before the store grows and when the parse ends; a growth
    // may move the last segment, so the stack's record pointers are then
    // taken anew.
    CommonState st{m_ppSegments, nullptr, m_iNextFree, 0, nullptr, nullptr};
    XML_ELEMENT**& ppSegments = st.ppSegments;
    int32_t& iNextFree = st.iNextFree;
    int32_t nRecords = m_nRecords;
    auto rec = [&ppSegments](int32_t i) -> XML_ELEMENT& { return ppSegments[i >> 16][i & 0xFFFF]; };
    XML_ELEMENT*& pFree = st.pFree;  // the record of iNextFree, up to nLimit
    pFree = &rec(iNextFree);
    int32_t& nLimit = st.nLimit;  // the end of the store or of its segment
    nLimit = std::min(nRecords, (iNextFree | 0xFFFF) + 1);
    int32_t nEntries = 6;  // entries for open elements; grows to twice plus 6
    // The first entries live here, so that a shallow document allocates no
    // stack at all; a deeper one moves to the heap by the growth rule.
    OpenTag aFirst[7];
    std::unique_ptr<OpenTag[]> pHeap;
    OpenTag* pStack = aFirst;
    pStack[0] = OpenTag{&rec(0), nullptr, nullptr, 0, 0, 0, -1, 0};
    // The current parent's entry; the open elements (the depth counter) are
    // pTop - pStack. A pointer rather than a count, so that the common tags
    // need one register for it.
    OpenTag*& pTop = st.pTop;
    pTop = pStack;
    OpenTag*& pStackEnd = st.pStackEnd;  // the stack grows when pTop reaches it
    pStackEnd = pStack + nEntries;
    auto openCount = [&pTop, &pStack]() { return static_cast<int32_t>(pTop - pStack); };
    XML_SCAN scan;
    TreeToken tok;
    Scan data(nText);  // steps over character data; may keep what it saw of the text

    // The name of an open element, as the start tag's name was collected.
    auto nameLength = [p](const OpenTag& t) {
        return t.nQuickLen >= 0 ? t.nQuickLen : PlainScan().NameEnd(p, Step(p, t.nOffset + 1)) - (t.nOffset + 1);
    };
    auto name = [szText, &nameLength](const OpenTag& t) {
        return std::string(szText + t.nOffset + 1, static_cast<size_t>(nameLength(t)));
    };
    auto noteError = [this](const std::string& strText) {
        if (m_strError.empty()) m_strError = strText;
    };
    auto markError = [&rec, &pTop]() {
        rec(0).nFlags |= XML_MARK_ILLFORMED;
        pTop->pElement->nFlags |= XML_MARK_ERROR;
    };
    // The first child of a closing element (or of the document at the end)
    // names the last child.
    auto linkLast = [&rec](const OpenTag& t) __attribute__((always_inline)) {
        if (t.iLast) rec(t.pElement->iFirstChild).iPrevSibling = t.iLast;
    };
    // Closes the innermost open element as a start tag alone: its children
    // follow it as siblings, in their order. The moved children keep their
    // old parent index until the whole group of closings is done (see
    // adoptMoved): re-parenting them at every closing would visit the same
    // children again for each enclosing element and make a chain of n
    // unended elements cost n * n / 2.
    auto closeUnended = [&rec, &pTop]() {
        rec(0).nFlags |= XML_MARK_ILLFORMED;
        const OpenTag& t = pTop[0];
        OpenTag& upTag = pTop[-1];
        const int32_t iU = t.iElement;
        XML_ELEMENT& u = *t.pElement;
        XML_ELEMENT& up = *upTag.pElement;
        u.nCloseTagLen = 0;
        u.nFlags |= XML_MARK_UNENDED;
        u.nLength = static_cast<int32_t>(u.nOpenTagLen);
        if (u.nFlags & XML_MARK_ERROR) {
            u.nFlags &= ~XML_MARK_ERROR;
            up.nFlags |= XML_MARK_ERROR;
        }
        if (t.iLast) {
            const int32_t iFirst = u.iFirstChild;
            XML_ELEMENT& first = rec(iFirst);
            const int32_t iAfter = u.iNextSibling;
            t.pLast->iNextSibling = iAfter;
            if (iAfter) {
                rec(iAfter).iPrevSibling = t.iLast;
            } else {
                upTag.iLast = t.iLast;  // the parent's last child now
                upTag.pLast = t.pLast;
            }
            first.nFlags &= ~XML_MARK_FIRST;
            first.iPrevSibling = iU;
            u.iNextSibling = iFirst;
            u.iFirstChild = 0;
        }
        --pTop;
        return iU;
    };
    // After a group of closings that ended with iOuter (a child of the
    // current parent, and its last one before the group), every element
    // behind iOuter was moved up by the group and gets the current parent.
    // The parent is then either closed by its end tag or is record 0, so no
    // element is moved by two groups: the whole parse stays linear.
    auto adoptMoved = [&rec, &pTop](int32_t iOuter) {
        const int32_t iParent = pTop->iElement;
        for (int32_t c = rec(iOuter).iNextSibling; c; c = rec(c).iNextSibling) rec(c).iParent = iParent;
    };
    // When the store is full, grows it; at the end of a segment, moves to
    // the next one.
    auto moreRecords = [&]() __attribute__((noinline)) {
        if (iNextFree == nRecords) {
            m_iNextFree = iNextFree;
            GrowRecordsAutomatically();
            ppSegments = m_ppSegments;
            nRecords = m_nRecords;
            for (OpenTag* pt = pStack; pt <= pTop; ++pt) {
                OpenTag& t = *pt;
                t.pElement = &rec(t.iElement);
                if (t.iLast) {
                    t.pLast = &rec(t.iLast);
                    t.pFirst = &rec(t.pElement->iFirstChild);
                }
            }
        }
        pFree = &rec(iNextFree);
        nLimit = std::min(nRecords, (iNextFree | 0xFFFF) + 1);
    };
    auto growStack = [&]() __attribute__((noinline)) {
        const int32_t nGrown = 2 * nEntries + 6;
        std::unique_ptr<OpenTag[]> pGrown(new OpenTag[nGrown + 1]);
        std::copy(pStack, pStack + nEntries + 1, pGrown.get());
        const int32_t nOpen = openCount();
        pHeap = std::move(pGrown);
        pStack = pHeap.get();
        pTop = pStack + nOpen;
        pStackEnd = pStack + nGrown;
        nEntries = nGrown;
    };
    // Appends the element of a start tag (offset, length, whether it ends in
    // "/>", its name's length) as the current parent's last child, and opens
    // it unless it is empty.
    auto addElement = [&](int32_t nOffset, int32_t nLength, bool bEmpty, int32_t nNameLen) __attribute__((always_inline)) {
        if (iNextFree == nLimit) moreRecords();
        AppendElement(p, pTop, *pFree++, iNextFree++, nOffset, nLength, bEmpty, nNameLen);
        if (pTop == pStackEnd) growStack();
    };

    int32_t i = 0;  // where the next token begins; scan.nNext only for the tokenizer
    for (;;) {
        // Character data and the common tags; then whatever they stopped at.
        i = TakeCommonTags(p, i, nText, data, st);

        scan.nNext = i;
        const int32_t nType = ScanTreeToken(szText, scan, tok);
        i = scan.nNext;
        switch (nType) {
        case TOKEN_ELEMENT: {
            if (tok.nLength > XML_MAX_OPEN_TAG_LEN) {
                // Beyond what the record can hold: reported like bad markup.
                markError();
                noteError("Element tag at offset " + std::to_string(tok.nOffset) + " too long");
                break;
            }
            addElement(tok.nOffset, tok.nLength, tok.nFlags & XML_TOKEN_EMPTY, tok.nNameLen);
            break;
        }

        case TOKEN_END_TAG: {
            const char* pName = szText + scan.nNameFirst;
            const int32_t nName = scan.nNameLast - scan.nNameFirst + 1;
            const int32_t nOpen = openCount();
            int32_t k = nOpen - 1;
            for (; k >= 0; --k)
                if (EndTagMatches(szText + pStack[k + 1].nOffset + 1, nameLength(pStack[k + 1]), pName, nName)) break;
            if (k < 0) {
                markError();
                if (m_strError.empty())
                    m_strError = "No start tag for end tag '" + std::string(pName, static_cast<size_t>(nName)) +
                                 "' at offset " + std::to_string(tok.nOffset);
                break;
            }
            if (tok.nLength > XML_MAX_CLOSE_TAG_LEN) {
                markError();
                noteError("Element end tag at offset " + std::to_string(tok.nOffset) + " too long");
                break;
            }
            XML_ELEMENT& m = *pStack[k + 1].pElement;
            m.nLength = tok.nOffset + tok.nLength - m.nOffset;
            m.nCloseTagLen = static_cast<uint32_t>(tok.nLength);
            if (nOpen - 1 > k) {
                int32_t iOuter = 0;
                while (openCount() - 1 > k) {
                    const OpenTag& inner = *pTop;
                    if (m_strError.empty())
                        m_strError = "End tag '" + std::string(pName, static_cast<size_t>(nName)) + "' at offset " +
                                     std::to_string(tok.nOffset + 1) + " does not match start tag '" + name(inner) +
                                     "' at offset " + std::to_string(inner.nOffset);
                    iOuter = closeUnended();
                }
                adoptMoved(iOuter);
            }
            linkLast(*pTop);
            --pTop;
            break;
        }

        case TOKEN_ERROR:
            markError();
            noteError(tok.strText);
            break;

        case TOKEN_DOCUMENT_END:
            if (pTop > pStack) {
                int32_t iOuter = 0;
                while (pTop > pStack) {
                    const OpenTag& open = *pTop;
                    if (m_strError.empty())
                        m_strError = "Element '" + name(open) + "' at offset " + std::to_string(open.nOffset) + " not ended";
                    iOuter = closeUnended();
                }
                adoptMoved(iOuter);
            }
            linkLast(pStack[0]);
            m_iNextFree = iNextFree;
            return rec(0).iFirstChild;  // the first element met

        default:  // CDATA, PI, comment, DOCTYPE
            break;
        }
    }
}
