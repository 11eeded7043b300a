// The stand-in host library's heap in each C-runtime set-up (host_heap.h),
// and the check its slot-0 release makes before it frees an object: a
// block on another heap is counted, reported by QOR_NetClient_ReleaseChecks
// and left alone, as freeing it there would corrupt the heap or, under Wine,
// leak it with a "mismatching heap" warning.
#include <qor/QOR_NetClient.h>

#include "host_heap.h"

#include <stdlib.h>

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

#  if defined(QOR_HOST_HEAP_STATIC_PROCESS) || defined(QOR_HOST_HEAP_STATIC_PRIVATE)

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

bool QorHost_ReleasableHere(void* pBlock) {
    __atomic_add_fetch(&g_nReleaseChecks, 1, __ATOMIC_RELAXED);
    if (HeapValidate(FreeingHeap(), 0, pBlock)) return true;
    __atomic_add_fetch(&g_nReleasesOnWrongHeap, 1, __ATOMIC_RELAXED);
    return false;
}

#endif
