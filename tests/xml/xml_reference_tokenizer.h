// A deliberately plain tokenizer for differential tests: one character per
// loop turn, the rules tried in their fixed order (collecting a name, a
// pending delimiter, then the states), nothing skipped ahead. The production
// tokenizer runs tight loops per state instead; on any text both must cut the
// same tokens with the same types, lengths, flags, texts and end-tag spans.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "xml/xml_document.h"

namespace xmltest {

// Cuts one token starting at scan.nNext and stores its end there, so tokens follow each other
// without gaps. At the terminating NUL nothing advances, and further calls return the document end
// again. The name span in scan is written only for end tags.
inline int32_t ReferenceNextToken(const char* szText, XML_SCAN& scan, XML_TOKEN& tok) {
    const auto* p = reinterpret_cast<const unsigned char*>(szText);
    auto isSpace = [](unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Lead byte of a two-byte character. Outside names both bytes are passed together, so a second
    // byte equal to a delimiter is not taken for one.
    auto isLead = [](unsigned c) { return c >= 0x81 && c <= 0xFE; };

    const int32_t nFirst = scan.nNext;
    tok.nOffset = nFirst;
    tok.nFlags = 0;
    tok.strText.clear();
    if (p[nFirst] == 0) {
        tok.nType = TOKEN_DOCUMENT_END;
        tok.nLength = 0;
        return tok.nType;
    }

    // The states matter only until the kind of token is known. From then on strDelimiter is set,
    // and its rule comes first.
    enum State { kNone, kWhitespace, kAfterLt, kAfterBang, kAfterBangDash, kAfterBracket } state = kNone;
    bool bDoctype = false;
    int32_t nType = TOKEN_ERROR;
    std::string strDelimiter;  // empty: none pending
    bool bCollecting = false, bEndTagName = false;
    int32_t nNameStart = 0;
    bool bDouble = false, bSingle = false;
    // The last two bytes of an element tag after its name, kept to decide whether a final "/"
    // makes the element empty.
    int cLast = -1, cBefore = -1;  // -1: none remembered
    int32_t i = nFirst;
    auto message = [&](const char* what) {
        tok.strText = std::string("Incorrect ") + what + " at offset " + std::to_string(nFirst);
    };
    // Called with i on the first character behind the name. End tags report a span with an
    // inclusive last index, which lies one below the first for an empty name; other tokens get the
    // name as text.
    auto endName = [&]() {
        bCollecting = false;
        if (bEndTagName) {
            scan.nNameFirst = nNameStart;
            scan.nNameLast = i - 1;
        } else {
            tok.strText.assign(szText + nNameStart, size_t(i - nNameStart));
        }
        cLast = cBefore = -1;
    };

    for (;;) {
        const unsigned c = p[i];
        if (c == 0) {
            if (bCollecting) endName();
            // Only text and whitespace may end at the NUL. Anything else becomes an error token,
            // and this message replaces a name or message stored before.
            if (nType != TOKEN_TEXT && nType != TOKEN_WHITESPACE) {
                const char* kind = "tag";
                if (bDoctype || nType == TOKEN_DOCTYPE) kind = "Doctype";
                else if (nType == TOKEN_ELEMENT) kind = "Element tag";
                else if (nType == TOKEN_END_TAG) kind = "Element end tag";
                else if (nType == TOKEN_CDATA) kind = "CDATA Section";
                else if (nType == TOKEN_PI) kind = "Processing instruction";
                else if (nType == TOKEN_COMMENT) kind = "Comment";
                tok.strText = std::string(kind) + " at offset " + std::to_string(nFirst) + " unterminated";
                nType = TOKEN_ERROR;
            }
            break;
        }
        // The test for a following NUL keeps a lone lead byte at the end from carrying the scan
        // past the terminator.
        const int32_t nChar = (isLead(c) && p[i + 1] != 0) ? 2 : 1;

        // The character that ends a name is not consumed here but goes on to the delimiter rule,
        // so the ">" in "<a>" also ends the tag.
        if (bCollecting) {
            if (!(isSpace(c) || c == '/' || c == '>')) {
                i += 1;
                continue;
            }
            endName();
        }

        if (!strDelimiter.empty()) {
            const bool bQuoted = bDouble || bSingle;
            const bool bOneByte = strDelimiter.size() == 1;
            // This rule looks only at the delimiter's length, so it ends text tokens too: "a>b" is
            // cut into "a>" and "b".
            if (c == '>' && !bQuoted && bOneByte) {
                // Inside a DOCTYPE this ends just the nested declaration, and the scan goes on
                // towards the DOCTYPE's own ">".
                if (bDoctype) {
                    strDelimiter.clear();
                    i += 1;
                    continue;
                }
                // The "/" counts only right after the name, whitespace or a quote. "<a/>" and "<a
                // b='c'/>" are empty, while in "<a b=c/>" the slash belongs to the unquoted value.
                if (nType == TOKEN_ELEMENT && cLast == '/' &&
                    (cBefore == -1 || isSpace(unsigned(cBefore)) || cBefore == '\'' || cBefore == '"'))
                    tok.nFlags = XML_TOKEN_EMPTY;
                i += 1;
                break;
            }
            if (c == '>' && !bQuoted && !bOneByte) {
                // The ">" is the delimiter's last byte, so only the n - 1 bytes before it are
                // compared: two dashes for a comment. The test i > n keeps that look back inside
                // the text.
                const int32_t n = int32_t(strDelimiter.size());
                if (i > n && std::memcmp(szText + i - (n - 1), strDelimiter.data(), size_t(n - 1)) == 0) {
                    i += 1;
                    if (bDoctype) {
                        strDelimiter.clear();
                        continue;
                    }
                    break;
                }
                i += nChar;
                continue;
            }
            // The "<" is left for the next token, so after malformed markup the scan picks up
            // again at the next tag, even if a quote is still open.
            if (c == '<' && (nType == TOKEN_TEXT || nType == TOKEN_ERROR)) break;
            // Quotes hide ">" in these types only. An apostrophe in plain text opens nothing.
            if (nType == TOKEN_ELEMENT || nType == TOKEN_DOCTYPE || nType == TOKEN_ERROR) {
                if (c == '"' && !bSingle) bDouble = !bDouble;
                else if (c == '\'' && !bDouble) bSingle = !bSingle;
            }
            if (nType == TOKEN_ELEMENT) {
                cBefore = cLast;
                cLast = int(c);
            }
            i += nChar;
            continue;
        }

        // Reached only for a token's first character, since each branch sets a state or a
        // delimiter.
        if (state == kNone && !bDoctype) {  // start
            if (c == '<') {
                state = kAfterLt;
            } else if (isSpace(c)) {
                nType = TOKEN_WHITESPACE;
                state = kWhitespace;
            } else {
                nType = TOKEN_TEXT;
                strDelimiter = "<";
            }
            i += nChar;
            continue;
        }
        if (state == kWhitespace) {
            if (c == '<') break;
            // Leading whitespace becomes part of the text because the token's start does not move:
            // "  x" is one text token of length 3.
            if (!isSpace(c)) {
                nType = TOKEN_TEXT;
                strDelimiter = "<";
                state = kNone;
            }
            i += nChar;
            continue;
        }
        if (state == kAfterLt) {
            state = kNone;
            // The last test takes in the lowercase letters and every byte above them, so names may
            // begin with a two-byte character.
            if ((c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x61) {
                nType = TOKEN_ELEMENT;
                strDelimiter = ">";
                bCollecting = true;
                bEndTagName = false;
                nNameStart = i;
            } else if (c == '/') {
                nType = TOKEN_END_TAG;
                strDelimiter = ">";
                bCollecting = true;
                bEndTagName = true;
                nNameStart = i + 1;
            } else if (c == '!') {
                state = kAfterBang;
            } else if (c == '?') {
                nType = TOKEN_PI;
                strDelimiter = "?>";
                bCollecting = true;
                bEndTagName = false;
                nNameStart = i + 1;
            } else {
                message("tag name character");
                nType = TOKEN_ERROR;
                strDelimiter = ">";
            }
            i += nChar;
            continue;
        }
        if (state == kAfterBang) {
            state = kNone;
            if (c == '-') {
                state = kAfterBangDash;
            } else if (c == '[' && !bDoctype) {
                state = kAfterBracket;
            } else if (c == 'D' && !bDoctype) {
                // No delimiter is set, so what follows goes to the last rule of the loop. In
                // "<!DOCTYPE r [<!ELEMENT r ANY>]>" the first ">" ends the nested declaration and
                // the second the token.
                bDoctype = true;
            } else if (c == 'E' || c == 'A' || c == 'N') {
                nType = TOKEN_DOCTYPE;
                strDelimiter = ">";
            } else {
                message("! tag");
                nType = TOKEN_ERROR;
                strDelimiter = ">";
            }
            i += nChar;
            continue;
        }
        if (state == kAfterBangDash) {
            state = kNone;
            if (c == '-') {
                nType = TOKEN_COMMENT;
                strDelimiter = "-->";
            } else {
                message("comment tag");
                nType = TOKEN_ERROR;
                strDelimiter = ">";
            }
            i += nChar;
            continue;
        }
        if (state == kAfterBracket) {
            state = kNone;
            // This one letter decides; the rest of the opening is passed over as content.
            if (c == 'C') {
                nType = TOKEN_CDATA;
                strDelimiter = "]]>";
            } else {
                message("tag");
                nType = TOKEN_ERROR;
                strDelimiter = ">";
            }
            i += nChar;
            continue;
        }
        // inside a DOCTYPE
        if (c == '<') {
            // Nested markup runs through the same states as markup outside a DOCTYPE.
            state = kAfterLt;
        } else if (c == '>') {
            // Nested markup may have changed nType, so it is set again here.
            nType = TOKEN_DOCTYPE;
            i += 1;
            break;
        }
        i += nChar;
    }
    tok.nType = nType;
    tok.nLength = i - nFirst;
    // A "<" or NUL that stopped the token was not consumed and is the first character of the next
    // call.
    scan.nNext = i;
    return nType;
}

}  // namespace xmltest
