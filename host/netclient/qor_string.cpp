// The framework's reference-counted text. Layout of a text block:
//   [refs][length][capacity] characters... NUL
// The object holds a pointer to the characters. The shared empty text has a
// negative reference count and is never freed.
#include <qor/QOR_String.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct TextBlock {
    std::atomic<int> nRefs;
    int nLength;
    int nCapacity;
    char* Chars() { return reinterpret_cast<char*>(this + 1); }
};

struct EmptyText {
    TextBlock block{};
    char chNul = '\0';
};
EmptyText g_emptyText = {{-1, 0, 0}, '\0'};

TextBlock* BlockOf(char* pch) { return reinterpret_cast<TextBlock*>(pch) - 1; }
const TextBlock* BlockOf(const char* pch) { return reinterpret_cast<const TextBlock*>(pch) - 1; }

char* EmptyChars() { return g_emptyText.block.Chars(); }

char* NewBlock(int nLength) {
    void* p = std::malloc(sizeof(TextBlock) + static_cast<std::size_t>(nLength) + 1);
    if (p == nullptr) throw std::bad_alloc();
    TextBlock* block = new (p) TextBlock;
    block->nRefs.store(1, std::memory_order_relaxed);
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
    if (psz != nullptr) Assign(psz, static_cast<int>(std::strlen(psz)));
}

CQorString::CQorString(const char* pch, int nLength) : m_pchData(EmptyChars()) {
    if (pch != nullptr && nLength > 0) Assign(pch, nLength);
}

CQorString::CQorString(const CQorString& other) : m_pchData(other.m_pchData) {
    TextBlock* block = BlockOf(m_pchData);
    if (block->nRefs.load(std::memory_order_relaxed) >= 0) block->nRefs.fetch_add(1, std::memory_order_relaxed);
}

CQorString& CQorString::operator=(const CQorString& other) {
    if (m_pchData != other.m_pchData) {
        CQorString copy(other);
        std::swap(m_pchData, copy.m_pchData);
    }
    return *this;
}

CQorString& CQorString::operator=(const char* psz) {
    CQorString copy(psz);
    std::swap(m_pchData, copy.m_pchData);
    return *this;
}

CQorString::~CQorString() { Release(); }

int CQorString::GetLength() const { return BlockOf(m_pchData)->nLength; }

void CQorString::Release() {
    TextBlock* block = BlockOf(m_pchData);
    if (block->nRefs.load(std::memory_order_relaxed) < 0) return;
    if (block->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~TextBlock();
        std::free(block);
    }
    m_pchData = EmptyChars();
}

void CQorString::Assign(const char* pch, int nLength) {
    char* pNew = NewBlock(nLength);
    std::memcpy(pNew, pch, static_cast<std::size_t>(nLength));
    Release();
    m_pchData = pNew;
}

void CQorString::MakeUnique() {
    TextBlock* block = BlockOf(m_pchData);
    if (block->nRefs.load(std::memory_order_acquire) == 1) return;
    if (block->nLength == 0) { Release(); return; }
    Assign(m_pchData, block->nLength);
}

CQorString& CQorString::TrimRight() {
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
    const char* p = m_pchData;
    while (*p != '\0' && IsSpace(static_cast<unsigned char>(*p))) ++p;
    int nSkip = static_cast<int>(p - m_pchData);
    if (nSkip > 0) {
        int nNew = GetLength() - nSkip;
        if (nNew == 0) { Release(); return *this; }
        MakeUnique();
        std::memmove(m_pchData, m_pchData + nSkip, static_cast<std::size_t>(nNew) + 1);
        BlockOf(m_pchData)->nLength = nNew;
    }
    return *this;
}

void CQorString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n <= 0) {
        va_end(args);
        Release();
        return;
    }
    char* pNew = NewBlock(n);
    std::vsnprintf(pNew, static_cast<std::size_t>(n) + 1, pszFormat, args);
    va_end(args);
    Release();
    m_pchData = pNew;
}

bool CQorString::operator==(const char* psz) const { return std::strcmp(m_pchData, psz ? psz : "") == 0; }
