// The framework's reference-counted text. Layout of a text block:
//   [refs][length][capacity] characters... NUL
// The object holds a pointer to the characters. The shared empty text has a
// negative reference count and is never freed. Written without the C++
// standard library, so the same text is built by g++ for Linux and in
// Microsoft's ABI for Windows; blocks come from the C runtime's heap (host_heap.h).
#include <qor/QOR_NetClient.h>
#include <qor/QOR_String.h>

#include "host_faults.h"
#include "host_heap.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(QOR_MSVC_BINARY)
#  include <new>
#endif

namespace {

struct TextBlock {
    int nRefs;  // changed only through the atomic builtins
    int nLength;
    int nCapacity;
    char* Chars() { return reinterpret_cast<char*>(this + 1); }
};

struct EmptyText {
    TextBlock block;
    char chNul;
};
EmptyText g_emptyText = {{-1, 0, 0}, '\0'};

// Text blocks allocated and not yet freed, for the host's leak checks.
int g_nLiveTexts = 0;

// The operation whose next call throws, or null.
const char* g_pszThrowFrom = nullptr;

int LoadRefs(const TextBlock* block) { return __atomic_load_n(&block->nRefs, __ATOMIC_ACQUIRE); }

[[noreturn]] void OutOfMemory() {
#if defined(QOR_MSVC_BINARY)
    abort();
#else
    throw std::bad_alloc();
#endif
}

// printf formatting: the length it needs, then the text into a buffer of
// that length plus the NUL.
int FormattedLength(const char* pszFormat, va_list args) {
#if defined(QOR_MSVC_BINARY)
    return _vscprintf(pszFormat, args);
#else
    return vsnprintf(nullptr, 0, pszFormat, args);
#endif
}
void FormatInto(char* pBuffer, int nLength, const char* pszFormat, va_list args) {
#if defined(QOR_MSVC_BINARY)
    _vsnprintf(pBuffer, static_cast<size_t>(nLength) + 1, pszFormat, args);
#else
    vsnprintf(pBuffer, static_cast<size_t>(nLength) + 1, pszFormat, args);
#endif
}

TextBlock* BlockOf(char* pch) { return reinterpret_cast<TextBlock*>(pch) - 1; }

char* EmptyChars() { return g_emptyText.block.Chars(); }

char* NewBlock(int nLength) {
    void* p = QorHost_Allocate(sizeof(TextBlock) + static_cast<size_t>(nLength) + 1);
    if (p == nullptr) OutOfMemory();
    __atomic_add_fetch(&g_nLiveTexts, 1, __ATOMIC_RELAXED);
    TextBlock* block = static_cast<TextBlock*>(p);
    block->nRefs = 1;
    block->nLength = nLength;
    block->nCapacity = nLength;
    block->Chars()[nLength] = '\0';
    return block->Chars();
}

bool IsSpace(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}
bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

}  // namespace

CQorString::CQorString() : m_pchData(EmptyChars()) {}

CQorString::CQorString(const char* psz) : m_pchData(EmptyChars()) {
    if (psz != nullptr) Assign(psz, static_cast<int>(strlen(psz)));
}

CQorString::CQorString(const char* pch, int nLength) : m_pchData(EmptyChars()) {
    if (pch != nullptr && nLength > 0) Assign(pch, nLength);
}

CQorString::CQorString(const CQorString& other) : m_pchData(other.m_pchData) {
    TextBlock* block = BlockOf(m_pchData);
    if (LoadRefs(block) >= 0) __atomic_add_fetch(&block->nRefs, 1, __ATOMIC_RELAXED);
}

CQorString& CQorString::operator=(const CQorString& other) {
    if (m_pchData != other.m_pchData) {
        CQorString copy(other);
        char* p = m_pchData;
        m_pchData = copy.m_pchData;
        copy.m_pchData = p;
    }
    return *this;
}

CQorString& CQorString::operator=(const char* psz) {
    CQorString copy(psz);
    char* p = m_pchData;
    m_pchData = copy.m_pchData;
    copy.m_pchData = p;
    return *this;
}

CQorString::~CQorString() { Release(); }

int CQorString::GetLength() const { return BlockOf(m_pchData)->nLength; }

void CQorString::Release() {
    TextBlock* block = BlockOf(m_pchData);
    if (LoadRefs(block) < 0) return;
    if (__atomic_sub_fetch(&block->nRefs, 1, __ATOMIC_ACQ_REL) == 0) {
        QorHost_Free(block);
        __atomic_sub_fetch(&g_nLiveTexts, 1, __ATOMIC_RELAXED);
    }
    m_pchData = EmptyChars();
}

void CQorString::Assign(const char* pch, int nLength) {
    char* pNew = NewBlock(nLength);
    memcpy(pNew, pch, static_cast<size_t>(nLength));
    Release();
    m_pchData = pNew;
}

void CQorString::MakeUnique() {
    TextBlock* block = BlockOf(m_pchData);
    if (LoadRefs(block) == 1) return;
    if (block->nLength == 0) { Release(); return; }
    Assign(m_pchData, block->nLength);
}

CQorString& CQorString::TrimRight() {
    QorHost_ThrowIfArmed("TrimRight");
    // Walk forward by whole characters so a trail byte is never taken for a
    // space; remember where the last run of white space began.
    const char* pLastSpace = nullptr;
    for (const char* p = m_pchData; *p != '\0';) {
        unsigned char b = static_cast<unsigned char>(*p);
        if (IsSpace(b)) {
            if (pLastSpace == nullptr) pLastSpace = p;
            ++p;
        } else {
            pLastSpace = nullptr;
            p += (IsLead(b) && p[1] != '\0') ? 2 : 1;
        }
    }
    if (pLastSpace != nullptr) {
        int nNew = static_cast<int>(pLastSpace - m_pchData);
        MakeUnique();
        if (nNew == 0) { Release(); return *this; }
        m_pchData[nNew] = '\0';
        BlockOf(m_pchData)->nLength = nNew;
    }
    return *this;
}

CQorString& CQorString::TrimLeft() {
    QorHost_ThrowIfArmed("TrimLeft");
    const char* p = m_pchData;
    while (*p != '\0' && IsSpace(static_cast<unsigned char>(*p))) ++p;
    int nSkip = static_cast<int>(p - m_pchData);
    if (nSkip > 0) {
        int nNew = GetLength() - nSkip;
        if (nNew == 0) { Release(); return *this; }
        MakeUnique();
        memmove(m_pchData, m_pchData + nSkip, static_cast<size_t>(nNew) + 1);
        BlockOf(m_pchData)->nLength = nNew;
    }
    return *this;
}

void CQorString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    int n = FormattedLength(pszFormat, copy);
    va_end(copy);
    if (n <= 0) {
        va_end(args);
        Release();
        return;
    }
    char* pNew = NewBlock(n);
    FormatInto(pNew, n, pszFormat, args);
    va_end(args);
    Release();
    m_pchData = pNew;
}

bool CQorString::operator==(const char* psz) const { return strcmp(m_pchData, psz ? psz : "") == 0; }

extern "C" int QOR_NetClient_LiveTexts() { return __atomic_load_n(&g_nLiveTexts, __ATOMIC_ACQUIRE); }

void QorHost_ThrowIfArmed(const char* pszOperation) {
    const char* pszArmed = __atomic_load_n(&g_pszThrowFrom, __ATOMIC_ACQUIRE);
    if (pszArmed == nullptr || strcmp(pszArmed, pszOperation) != 0) return;
    if (__atomic_compare_exchange_n(&g_pszThrowFrom, &pszArmed, static_cast<const char*>(nullptr), false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        throw 1;
}

// The operation names are the caller's literals; only their text counts.
extern "C" void QOR_NetClient_ThrowFromNext(const char* pszOperation) {
    __atomic_store_n(&g_pszThrowFrom, pszOperation, __ATOMIC_RELEASE);
}
