// CXmlDocument: one XML document held as a single 8-bit byte string (the
// document text) plus a tree of element records that point into that text by
// offset and length.
//
// Building writes new markup straight into the text and keeps every record in
// step with it, so the text is always exactly what goes on the wire. Parsing
// rebuilds all records from a whole new text in one pass; it never gives up on
// malformed markup but reports the first problem, recovers and goes on.
//
// Texts are code page 936 byte strings and are never converted. Wherever the
// class steps through text character by character, a lead byte is taken
// together with the byte after it, so a trail byte is never examined alone.
//
// Running out of memory raises std::bad_alloc; a document left behind by that
// should only be destroyed. The record layout sets limits: an end tag holds at
// most 1023 bytes, a start tag 4,194,303, the text 2 GB. Building an element
// whose end tag would not fit (a name over 1020 bytes), or a text beyond 2 GB,
// raises std::length_error before anything changes; the parse reports a tag
// too long for its record like other bad markup ("... at offset N too long").
// Depths beyond 65,535 are recorded as 65,535.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// Marks kept in XML_ELEMENT::nFlags above the 16 bits of the depth.
constexpr int32_t XML_DEPTH_MASK = 0xFFFF;
constexpr int32_t XML_MARK_FIRST = 0x80000;       // first child of its parent
constexpr int32_t XML_MARK_UNENDED = 0x100000;    // no end tag (set by the parse only)
constexpr int32_t XML_MARK_ERROR = 0x200000;      // the parse met an error inside the element
constexpr int32_t XML_MARK_ILLFORMED = 0x800000;  // record 0 only: the last parse found errors

// XML_TOKEN::nFlags: a start tag that ends in "/>".
constexpr int32_t XML_TOKEN_EMPTY = 0x10000;

// Token types returned by CXmlDocument::NextToken.
constexpr int32_t TOKEN_DOCUMENT_END = -2;
constexpr int32_t TOKEN_ERROR = -1;
constexpr int32_t TOKEN_END_TAG = 0;
constexpr int32_t TOKEN_ELEMENT = 1;
constexpr int32_t TOKEN_TEXT = 2;
constexpr int32_t TOKEN_WHITESPACE = 4;
constexpr int32_t TOKEN_CDATA = 8;
constexpr int32_t TOKEN_PI = 16;
constexpr int32_t TOKEN_COMMENT = 32;
constexpr int32_t TOKEN_DOCTYPE = 64;

// The largest tag lengths the packed record word can hold.
constexpr int32_t XML_MAX_OPEN_TAG_LEN = (1 << 22) - 1;
constexpr int32_t XML_MAX_CLOSE_TAG_LEN = (1 << 10) - 1;

// One element. Record 0 stands for the whole document: offset 0, length of
// the text, no tags, its first child the first top-level element.
struct XML_ELEMENT {
    int32_t nOffset;             // offset of the element's "<"
    int32_t nLength;             // from that "<" through the element's last ">"
    uint32_t nOpenTagLen : 22;   // start tag; 0 only for record 0
    uint32_t nCloseTagLen : 10;  // end tag; 0 when the element has none
    int32_t nFlags;              // depth in the low 16 bits, XML_MARK_* above
    int32_t iParent;             // 0 for a top-level element
    int32_t iFirstChild;         // 0 if none
    int32_t iNextSibling;        // 0 for the last child
    int32_t iPrevSibling;        // in the first child: the last child

    int32_t Depth() const { return nFlags & XML_DEPTH_MASK; }
};
static_assert(sizeof(XML_ELEMENT) == 32, "eight 32-bit words");

struct XML_TOKEN {
    int32_t nType = TOKEN_ERROR;
    int32_t nOffset = 0;   // first byte of the token
    int32_t nLength = 0;   // 0 for TOKEN_DOCUMENT_END
    int32_t nFlags = 0;    // XML_TOKEN_EMPTY
    std::string strText;   // start tag or PI: its name; erroneous token: its message
};

// The tokenizer's cursor over the document text.
struct XML_SCAN {
    int32_t nNameFirst = 0;  // first byte of the last end tag's name
    int32_t nNameLast = -1;  // its last byte (nNameFirst - 1 for an empty name)
    int32_t nNext = 0;       // where the next token begins
};

class CXmlDocument {
public:
    // Records per segment of the record store; full segments never move.
    static constexpr int32_t kSegmentRecords = 65536;

    CXmlDocument();
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Replaces the whole text (null: empty) and parses it. True only for a
    // well-formed text with exactly one top-level element; building works on
    // the document either way.
    bool SetText(const char* szText);
    // A copy of the document text; its size() is the document length.
    std::string GetText() const;

    // Adds an element after the current element, under the current parent;
    // the new element becomes the current element. A null or empty value
    // gives "<Name/>". Always true.
    bool AddElement(const char* szName, const char* szValue = nullptr);
    // Adds an element under the current element, after its current child; the
    // new element becomes the current child. False without a current element.
    bool AddChildElement(const char* szName, const char* szValue = nullptr);
    // The current element becomes the parent, its current child the current
    // element. False without a current element.
    bool EnterElement();
    // The reverse of EnterElement. False at the top level.
    bool LeaveElement();
    // Makes element i the current element, under its own parent, with no
    // current child, so that building can continue inside a parsed text
    // (after SetText the cursor is cleared). False, and nothing changes, when
    // i is not an element of the document.
    bool SelectElement(int32_t i);

    // Rebuilds every record from the text; see SetText for the result.
    bool ParseDocument();

    // The parse steps over bytes with nothing to decide with SSE2 where the
    // processor has it, chosen at run time, and with a portable scanner
    // otherwise; both give the same records and texts. Tests and fuzzers
    // force the portable one to hold it to the same results.
    enum class Scanner { Plain, Sse2 };
    static Scanner ActiveScanner();
    // true: every later parse in the process uses the portable scanner;
    // false: back to the processor's best. Returns the setting before.
    static bool ForcePlainScanner(bool bPlain);
    // Cuts the token that starts at scan.nNext out of the NUL-terminated text,
    // fills token and moves scan.nNext behind it. Returns the token type.
    static int32_t NextToken(const char* szText, XML_SCAN& scan, XML_TOKEN& token);
    // Grows the record store towards n records, by at most one segment.
    void ReserveRecords(int32_t n);
    // The value with "<", "&" and ">" written as entities.
    static std::string EscapeValue(const char* szValue);
    // The name of element i read back from the text ("" for record 0).
    std::string ReadTagName(int32_t i) const;

    // The bytes of the blocks the process keeps for the next text or record
    // segment, large and small (see CBlock).
    static size_t KeptBytes();

    // Read access for the relay's diagnostics and for tests.
    const XML_ELEMENT& Record(int32_t i) const { return m_ppSegments[i >> 16][i & 0xFFFF]; }
    int32_t NextFree() const { return m_iNextFree; }
    int32_t StoreSize() const { return m_nRecords; }
    int32_t SegmentSlots() const { return m_nSegmentSlots; }
    int32_t CurrentParent() const { return m_iParent; }
    int32_t CurrentElement() const { return m_iCurrent; }
    int32_t CurrentChild() const { return m_iChild; }
    const std::string& Error() const { return m_strError; }
    const char* TextData() const { return m_strText.Data(); }
    int32_t TextLength() const { return m_strText.Length(); }
    size_t TextCapacity() const { return m_strText.Capacity(); }

    // Room held inside the document itself: a new document and a small one
    // (the media-server command) take their text, records and segment table
    // from here and make no allocation for them. The sizes, capacities and
    // growth steps that the building and parsing rules give are the same
    // either way; only where the bytes lie differs.
    static constexpr size_t kInlineText = 1024;     // text capacity
    static constexpr int32_t kInlineRecords = 32;   // records of the first segment
    static constexpr int32_t kInlineSlots = 4;      // the first segment table's slots

private:
    // Bytes allocated behind the text's NUL, so that the parse's SSE2
    // scanner may load the 64-byte block that holds the NUL.
    static constexpr size_t kTextPadding = 63;

    // The document text: a byte string whose capacity grows exactly as the
    // building rules say, always followed by a NUL for the tokenizer and 63
    // more bytes, so that the SSE2 scanner may load the 64-byte block (from
    // the start of the text) that holds the NUL. Its bytes are in the inline
    // buffer while they fit it, then in a buffer of the capacity's size.
    // A heap block of the text or of a record segment. Blocks from
    // kKeptBlockBytes up are kept when they are let go (a few, up to a
    // total; see xml_document.cpp) and handed to the next large text or
    // segment that fits one, of this document or the next: a heap gives a
    // block that large fresh pages from the system each time (Windows's
    // heap from about 128 KB up), and faulting them in cost more than the
    // building or parsing that fills them. What is kept is freed when the
    // module is unloaded. Blocks from kSmallKeptBlockBytes up to
    // kKeptBlockBytes (a small document's text and records, beyond what it
    // holds inline) are kept apart, a few of them, so that a new document
    // per small text skips the heap for both.
    class CBlock {
    public:
        CBlock() = default;
        CBlock(const CBlock&) = delete;
        CBlock& operator=(const CBlock&) = delete;
        ~CBlock() { Release(); }
        void* Get() const { return m_p; }
        // Replaces the block by one of at least nBytes (the old one is let
        // go once the new one is had).
        void Allocate(size_t nBytes);
        void Swap(CBlock& o) {
            std::swap(m_p, o.m_p);
            std::swap(m_nBytes, o.m_nBytes);
        }
        void Release();

    private:
        void* m_p = nullptr;
        size_t m_nBytes = 0;
    };

public:
    static constexpr size_t kKeptBlockBytes = 64 * 1024;
    static constexpr size_t kSmallKeptBlockBytes = 4 * 1024;

private:

    class CText {
    public:
        CText() { m_aInline[0] = '\0'; }
        CText(const CText&) = delete;
        CText& operator=(const CText&) = delete;
        const char* Data() const { return m_pData; }
        int32_t Length() const { return m_nLength; }
        size_t Capacity() const { return m_nCapacity; }
        void Assign(const char* p, size_t n);
        void AssignString(const char* sz);
        char* Splice(int32_t nOffset, int32_t nReplace, size_t n);
        char* SpliceGrowing(int32_t nOffset, int32_t nReplace, size_t n);
        bool Holds(const char* p) const;

    private:
        char* m_pData = m_aInline;     // the inline buffer or the heap's
        CBlock m_pHeap;
        int32_t m_nLength = 0;
        size_t m_nCapacity = 0;        // the capacity by the rules
        size_t m_nRoom = kInlineText;  // what the buffer holds before its NUL (at least the capacity)
        char m_aInline[kInlineText + 1 + kTextPadding];
    };

    XML_ELEMENT& Rec(int32_t i) { return m_ppSegments[i >> 16][i & 0xFFFF]; }
    bool AddElementImpl(const char* szName, const char* szValue, bool bChild);
    bool AddCopiedElement(const char* szName, const char* szValue, bool bChild);
    bool AddEscapedElement(const char* szName, size_t nName, const char* szValue, bool bChild);
    bool AddMarkup(const char* szName, size_t nName, const char* pValue, size_t nValue, bool bChild);
    template <class Records, bool kAfterSibling>
    bool AddMarkup(Records rec, const char* szName, size_t nName, const char* pValue, size_t nValue, bool bChild);
    int32_t TagNameSpan(int32_t i, int32_t& nStart) const;
    int32_t SkipSpace(int32_t nOffset) const;
    void GrowRecordsAutomatically();
    void ReserveStore(int32_t n, int32_t nRoom);
    template <class Scan>
    int32_t BuildTreeWith();  // xml_tree.h
    int32_t BuildTreeSse2();  // xml_parse_sse2.cpp
    // strnlen; on 32-bit x86 with SSE2 (xml_parse_sse2.cpp) where the
    // processor has it: the C runtime's may step byte by byte (Wine's does).
    static size_t MeasureText(const char* sz, size_t nMax);
    static size_t MeasureSse2(const char* sz, size_t nMax);
    // The length of a value up to its first "<", "&", ">" or NUL: strcspn
    // where the C library's is vectorised, SSE2 or a loop of ours on 32-bit.
    static size_t PlainRunLength(const char* sz);
    static size_t PlainRunSse2(const char* sz);

    CText m_strText;
    std::string m_strError;
    int32_t m_iParent = 0;
    int32_t m_iCurrent = 0;
    int32_t m_iChild = 0;
    int32_t m_iNextFree = 1;
    XML_ELEMENT** m_ppSegments = nullptr;
    int32_t m_nRecords = 0;
    int32_t m_nSegmentSlots = 0;
    int32_t m_nLastRoom = 0;  // records allocated in the last segment (at least those in use)
    XML_ELEMENT* m_apInlineSlots[kInlineSlots];
    XML_ELEMENT m_aInlineRecords[kInlineRecords];
};
