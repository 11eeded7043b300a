// The stand-in host library's heap in each C-runtime set-up (host_heap.h),
// and the check its slot-0 release makes before it frees an object: a
// block on another heap is counted, reported by QOR_NetClient_ReleaseChecks
// and left alone, as freeing it there would corrupt the heap or, under Wine,
// leak it with a "mismatching heap" warning.
#include <qor/QOR_NetClient.h>

#include "host_heap.h"

#include <stdio.h>
#include <stdlib.h>

#if defined(QOR_MSVC_BINARY)
#  include "msvc_runtime.h"
#endif

namespace {

int g_nReleaseChecks = 0;
int g_nReleasesOnWrongHeap = 0;

}  // namespace

extern "C" int QOR_NetClient_ReleaseChecks(int* pnWrongHeap) {
    if (pnWrongHeap != nullptr) *pnWrongHeap = __atomic_load_n(&g_nReleasesOnWrongHeap, __ATOMIC_RELAXED);
    return __atomic_load_n(&g_nReleaseChecks, __ATOMIC_RELAXED);
}

#if !defined(QOR_MSVC_BINARY)

// Linux: the C library's heap; there is no other.
void* QorHost_Allocate(size_t nSize) { return malloc(nSize); }
void QorHost_Free(void* p) { free(p); }
bool QorHost_ReleasableHere(void*) {
    __atomic_add_fetch(&g_nReleaseChecks, 1, __ATOMIC_RELAXED);
    return true;
}

#else

extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapCreate(unsigned long nOptions, size_t nInitial, size_t nMaximum);
__declspec(dllimport) void* __stdcall HeapAlloc(void* hHeap, unsigned long nFlags, size_t nSize);
__declspec(dllimport) int __stdcall HeapFree(void* hHeap, unsigned long nFlags, void* p);
__declspec(dllimport) int __stdcall HeapValidate(void* hHeap, unsigned long nFlags, const void* p);
}

#  if defined(QOR_HOST_HEAP_STATIC_DEBUG)

// A static debug runtime, as Microsoft's debug heap lays its blocks out on
// the process heap: a header in front of what the caller gets, linking every
// live block into one list and telling its size and use, with four bytes of
// 0xFD before the caller's bytes and four after. Its free accepts only a
// block of that list whose guards are whole; at any other pointer it
// asserts (here: says so on standard error, counts it and leaves the block
// alone instead of ending the program).
extern "C" {
__declspec(dllimport) void __stdcall OutputDebugStringA(const char* psz);
}

namespace {

struct QOR_DEBUG_BLOCK {  // the runtime's block header, 32-bit layout
    QOR_DEBUG_BLOCK* pNext;
    QOR_DEBUG_BLOCK* pPrev;
    const char* pszFile;
    int nLine;
    size_t nDataSize;
    int nBlockUse;  // 1: a normal block
    long nRequest;
    unsigned char abyGap[4];
};
static_assert(sizeof(QOR_DEBUG_BLOCK) == 32, "the debug runtime's header is 32 bytes");

constexpr unsigned char kNoMansLand = 0xFD;
constexpr unsigned char kCleanLand = 0xCD;
constexpr unsigned char kDeadLand = 0xDD;
constexpr int kNormalBlock = 1;

QorMsvcLock g_debugHeapLock;
QOR_DEBUG_BLOCK* g_pFirstBlock = nullptr;
long g_nRequests = 0;

bool GuardsWhole(const QOR_DEBUG_BLOCK* pHead) {
    const unsigned char* pAfter = reinterpret_cast<const unsigned char*>(pHead + 1) + pHead->nDataSize;
    for (int i = 0; i < 4; ++i)
        if (pHead->abyGap[i] != kNoMansLand || pAfter[i] != kNoMansLand) return false;
    return true;
}

// Whether p is what the runtime handed out for a block of its list.
bool IsValidHeapPointer(const void* p) {
    if (p == nullptr) return false;
    for (const QOR_DEBUG_BLOCK* b = g_pFirstBlock; b != nullptr; b = b->pNext)
        if (b + 1 == p) return b->nBlockUse == kNormalBlock && GuardsWhole(b);
    return false;
}

void AssertFailed(const char* pszExpression) {
    char szText[160];
    _snprintf(szText, sizeof szText - 1, "Debug Assertion Failed!\nExpression: %s\n", pszExpression);
    szText[sizeof szText - 1] = '\0';
    OutputDebugStringA(szText);
    fputs(szText, stderr);
}

}  // namespace

void* QorHost_Allocate(size_t nSize) {
    auto* pHead = static_cast<QOR_DEBUG_BLOCK*>(HeapAlloc(GetProcessHeap(), 0, sizeof(QOR_DEBUG_BLOCK) + nSize + 4));
    if (pHead == nullptr) return nullptr;
    unsigned char* pData = reinterpret_cast<unsigned char*>(pHead + 1);
    for (size_t i = 0; i < nSize; ++i) pData[i] = kCleanLand;
    for (int i = 0; i < 4; ++i) pHead->abyGap[i] = pData[nSize + i] = kNoMansLand;
    pHead->pszFile = nullptr;
    pHead->nLine = 0;
    pHead->nDataSize = nSize;
    pHead->nBlockUse = kNormalBlock;
    QorMsvcLockGuard lock(g_debugHeapLock);
    pHead->nRequest = ++g_nRequests;
    pHead->pPrev = nullptr;
    pHead->pNext = g_pFirstBlock;
    if (g_pFirstBlock != nullptr) g_pFirstBlock->pPrev = pHead;
    g_pFirstBlock = pHead;
    return pData;
}

void QorHost_Free(void* p) {
    if (p == nullptr) return;
    QorMsvcLockGuard lock(g_debugHeapLock);
    if (!IsValidHeapPointer(p)) {
        AssertFailed("_CrtIsValidHeapPointer(block)");
        return;
    }
    QOR_DEBUG_BLOCK* pHead = static_cast<QOR_DEBUG_BLOCK*>(p) - 1;
    if (pHead->pPrev != nullptr) pHead->pPrev->pNext = pHead->pNext;
    else g_pFirstBlock = pHead->pNext;
    if (pHead->pNext != nullptr) pHead->pNext->pPrev = pHead->pPrev;
    unsigned char* pBytes = reinterpret_cast<unsigned char*>(pHead);
    const size_t nBytes = sizeof(QOR_DEBUG_BLOCK) + pHead->nDataSize + 4;  // the header goes too
    for (size_t i = 0; i < nBytes; ++i) pBytes[i] = kDeadLand;
    HeapFree(GetProcessHeap(), 0, pHead);
}


bool QorHost_ReleasableHere(void* pBlock) {
    __atomic_add_fetch(&g_nReleaseChecks, 1, __ATOMIC_RELAXED);
    QorMsvcLockGuard lock(g_debugHeapLock);
    if (IsValidHeapPointer(pBlock)) return true;
    AssertFailed("_CrtIsValidHeapPointer(block)");
    __atomic_add_fetch(&g_nReleasesOnWrongHeap, 1, __ATOMIC_RELAXED);
    return false;
}

#  elif defined(QOR_HOST_HEAP_STATIC_PROCESS) || defined(QOR_HOST_HEAP_STATIC_PRIVATE)

// A static runtime: its malloc and operator new are HeapAlloc on its heap.
static void* FreeingHeap() {
#    if defined(QOR_HOST_HEAP_STATIC_PROCESS)
    return GetProcessHeap();
#    else
    // Created at the first allocation, as the runtime's start-up would; a
    // race creates one heap too many, never uses two.
    static void* s_hHeap = nullptr;
    void* h = __atomic_load_n(&s_hHeap, __ATOMIC_ACQUIRE);
    if (h == nullptr) {
        void* hNew = HeapCreate(0, 0, 0);
        h = nullptr;
        if (__atomic_compare_exchange_n(&s_hHeap, &h, hNew, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) h = hNew;
    }
    return h;
#    endif
}

void* QorHost_Allocate(size_t nSize) { return HeapAlloc(FreeingHeap(), 0, nSize != 0 ? nSize : 1); }
void QorHost_Free(void* p) {
    if (p != nullptr) HeapFree(FreeingHeap(), 0, p);
}


#  else

// A runtime DLL: its free (and so its operator delete) frees on the heap it
// names, and its malloc hands out that heap's blocks as they are.
extern "C" __declspec(dllimport) void* __cdecl _get_heap_handle();
static void* FreeingHeap() { return _get_heap_handle(); }

#    if defined(QOR_HOST_HEAP_RUNTIME_ORDINAL)
// Texts through the runtime's operator new and delete, imported by ordinal
// like the release's operator delete: the library imports no free at all.
void* QorHost_Allocate(size_t nSize) { return ::operator new(nSize); }
void QorHost_Free(void* p) { ::operator delete(p); }
#    else
void* QorHost_Allocate(size_t nSize) { return malloc(nSize); }
void QorHost_Free(void* p) { free(p); }
#    endif
#  endif

#  if defined(QOR_HOST_HEAP_STATIC_DEBUG) || defined(QOR_HOST_HEAP_STATIC_PROCESS) || \
      defined(QOR_HOST_HEAP_STATIC_PRIVATE)
// A static runtime's operator new and delete are its malloc and free.
void* operator new(size_t nSize) {
    void* p = QorHost_Allocate(nSize);
    if (p == nullptr) abort();
    return p;
}
void* operator new[](size_t nSize) { return operator new(nSize); }
void operator delete(void* p) noexcept { QorHost_Free(p); }
void operator delete(void* p, size_t) noexcept { QorHost_Free(p); }
void operator delete[](void* p) noexcept { QorHost_Free(p); }
void operator delete[](void* p, size_t) noexcept { QorHost_Free(p); }
#  endif

#  if !defined(QOR_HOST_HEAP_STATIC_DEBUG)
bool QorHost_ReleasableHere(void* pBlock) {
    __atomic_add_fetch(&g_nReleaseChecks, 1, __ATOMIC_RELAXED);
    if (HeapValidate(FreeingHeap(), 0, pBlock)) return true;
    __atomic_add_fetch(&g_nReleasesOnWrongHeap, 1, __ATOMIC_RELAXED);
    return false;
}
#  endif

#endif
