// What a mingw-built DLL of ours gives back when it is unloaded, so that a
// host may load and unload it thousands of times: linked into each such DLL
// (the plug-in, the simulated SDKs) by qor_module_runtime() in CMake, never
// into a static library.
//
// The language runtime is linked statically into every one of these DLLs,
// and parts of it keep for good what they take. The threads library
// allocates its thread record, its lock records and its once-records at the
// first use (the unwinder's frame registration at load already uses them)
// and takes a TLS index that it never frees, and the thread record it makes
// for a thread it did not start (the one that loads the DLL, at least)
// holds a duplicate of that thread's handle and an event until the thread
// ends, which for a host's thread is long after the DLL has gone; the
// exception runtime keeps an emergency pool of 18,944 bytes. None of that
// has a way back. So the DLL's own allocations through the C runtime
// (malloc, calloc, realloc, free, strdup, _aligned_malloc, _aligned_free:
// the runtime's and any code's of this module; operator new is another
// matter, see host/msvc/host_calls.cpp) come from a heap of the module's own,
// and every TLS index, every handle (events, semaphores, duplicates, opened
// processes) and every critical section that code of this module makes is
// noted until that code frees, closes or deletes it. When the DLL is
// unloaded (not when the process ends), the last step of its teardown frees
// the noted TLS indexes, deletes the noted critical sections (whose memory
// is still there: an object that is freed deletes its critical section
// first), closes the noted handles and destroys the heap with whatever was
// left in it. Every close and delete of this module's code goes through the
// noting, so nothing is closed or deleted twice.
//
// That last step runs after both the DLL's entry (static destructors, the
// runtime's exit table) and its TLS callbacks (the threads library's own
// teardown) have run for the detach, whichever order the loader calls them
// in: whichever of the two comes second does it.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// ---- the module's heap ------------------------------------------------------

constinit HANDLE g_hModuleHeap = nullptr;  // made at the first allocation
constinit bool g_bModuleGone = false;      // the heap has been destroyed

HANDLE ModuleHeap() {
    HANDLE h = __atomic_load_n(&g_hModuleHeap, __ATOMIC_ACQUIRE);
    if (h != nullptr) return h;
    HANDLE hNew = ::HeapCreate(0, 0, 0);
    if (hNew == nullptr) return nullptr;
    HANDLE hExpected = nullptr;
    if (__atomic_compare_exchange_n(&g_hModuleHeap, &hExpected, hNew, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return hNew;
    ::HeapDestroy(hNew);  // another thread made it first
    return hExpected;
}

// ---- what this module's code took and has not given back -------------------------

// A table of what code of this module took (TLS indexes, handles, critical
// sections), as it took it; what it gives back itself is forgotten, so that
// only the rest is given back at unload. A full table notes no more: what
// is beyond it stays, as it would without the table.
template <typename T, int kCapacity>
class CNoted {
public:
    // Constant-initialised: the threads library takes its first records
    // before the module's static constructors run.
    constexpr CNoted() noexcept {}

    void Note(T v) {
        ::AcquireSRWLockExclusive(&m_srw);
        if (m_n < kCapacity) m_a[m_n++] = v;
        ::ReleaseSRWLockExclusive(&m_srw);
    }
    void Forget(T v) {
        ::AcquireSRWLockExclusive(&m_srw);
        for (int i = m_n - 1; i >= 0; --i)
            if (m_a[i] == v) {
                m_a[i] = m_a[--m_n];
                break;
            }
        ::ReleaseSRWLockExclusive(&m_srw);
    }
    // At unload, when nothing else of the module runs.
    template <typename GiveBack>
    void GiveAllBack(GiveBack&& giveBack) {
        for (int i = 0; i < m_n; ++i) giveBack(m_a[i]);
        m_n = 0;
    }

private:
    SRWLOCK m_srw = SRWLOCK_INIT;
    T m_a[kCapacity] = {};
    int m_n = 0;
};

constinit CNoted<DWORD, 16> g_indexes;
constinit CNoted<HANDLE, 4096> g_handles;
constinit CNoted<LPCRITICAL_SECTION, 4096> g_sections;

HANDLE Noted(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) g_handles.Note(h);
    return h;
}

int g_nDetachSteps = 0;  // of the two that a detach runs: the entry's and the TLS callbacks'

}  // namespace

// The import slots of TlsAlloc and TlsFree as the system bound them; this
// module's own calls go through the wrappers below (the link wraps them).
extern "C" void* g_pfnRealTlsAlloc __asm__("___real__imp__TlsAlloc@0");
extern "C" void* g_pfnRealTlsFree __asm__("___real__imp__TlsFree@4");
extern "C" void* g_pfnRealCreateEventA __asm__("___real__imp__CreateEventA@16");
extern "C" void* g_pfnRealCreateEventW __asm__("___real__imp__CreateEventW@16");
extern "C" void* g_pfnRealCreateSemaphoreA __asm__("___real__imp__CreateSemaphoreA@16");
extern "C" void* g_pfnRealCreateSemaphoreW __asm__("___real__imp__CreateSemaphoreW@16");
extern "C" void* g_pfnRealDuplicateHandle __asm__("___real__imp__DuplicateHandle@28");
extern "C" void* g_pfnRealOpenProcess __asm__("___real__imp__OpenProcess@12");
extern "C" void* g_pfnRealCloseHandle __asm__("___real__imp__CloseHandle@4");
extern "C" void* g_pfnRealInitializeCriticalSection __asm__("___real__imp__InitializeCriticalSection@4");
extern "C" void* g_pfnRealInitializeCriticalSectionAndSpinCount
    __asm__("___real__imp__InitializeCriticalSectionAndSpinCount@8");
extern "C" void* g_pfnRealDeleteCriticalSection __asm__("___real__imp__DeleteCriticalSection@4");

namespace {

DWORD WINAPI ModuleTlsAlloc() {
    const DWORD nIndex = reinterpret_cast<DWORD(WINAPI*)()>(g_pfnRealTlsAlloc)();
    if (nIndex != TLS_OUT_OF_INDEXES) g_indexes.Note(nIndex);
    return nIndex;
}

// An index freed by this module's code is no longer its own to free at
// unload: the system may hand it out again.
BOOL WINAPI ModuleTlsFree(DWORD nIndex) {
    g_indexes.Forget(nIndex);
    return reinterpret_cast<BOOL(WINAPI*)(DWORD)>(g_pfnRealTlsFree)(nIndex);
}

HANDLE WINAPI ModuleCreateEventA(LPSECURITY_ATTRIBUTES pAttributes, BOOL bManual, BOOL bInitial, LPCSTR pszName) {
    return Noted(reinterpret_cast<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR)>(g_pfnRealCreateEventA)(
        pAttributes, bManual, bInitial, pszName));
}
HANDLE WINAPI ModuleCreateEventW(LPSECURITY_ATTRIBUTES pAttributes, BOOL bManual, BOOL bInitial, LPCWSTR pszName) {
    return Noted(reinterpret_cast<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)>(g_pfnRealCreateEventW)(
        pAttributes, bManual, bInitial, pszName));
}
HANDLE WINAPI ModuleCreateSemaphoreA(LPSECURITY_ATTRIBUTES pAttributes, LONG nInitial, LONG nMaximum, LPCSTR pszName) {
    return Noted(reinterpret_cast<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCSTR)>(
        g_pfnRealCreateSemaphoreA)(pAttributes, nInitial, nMaximum, pszName));
}
HANDLE WINAPI ModuleCreateSemaphoreW(LPSECURITY_ATTRIBUTES pAttributes, LONG nInitial, LONG nMaximum,
                                     LPCWSTR pszName) {
    return Noted(reinterpret_cast<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR)>(
        g_pfnRealCreateSemaphoreW)(pAttributes, nInitial, nMaximum, pszName));
}
HANDLE WINAPI ModuleOpenProcess(DWORD nAccess, BOOL bInherit, DWORD nProcessId) {
    return Noted(reinterpret_cast<HANDLE(WINAPI*)(DWORD, BOOL, DWORD)>(g_pfnRealOpenProcess)(nAccess, bInherit,
                                                                                             nProcessId));
}

bool IsThisProcess(HANDLE hProcess) {
    return hProcess == ::GetCurrentProcess() || ::GetProcessId(hProcess) == ::GetCurrentProcessId();
}

// Only duplicates into this process are this module's to close; a source
// closed by the duplication is closed for good.
BOOL WINAPI ModuleDuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, LPHANDLE phTarget,
                                  DWORD nAccess, BOOL bInherit, DWORD nOptions) {
    const BOOL bOk = reinterpret_cast<BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD)>(
        g_pfnRealDuplicateHandle)(hSourceProcess, hSource, hTargetProcess, phTarget, nAccess, bInherit, nOptions);
    if ((nOptions & DUPLICATE_CLOSE_SOURCE) != 0 && IsThisProcess(hSourceProcess)) g_handles.Forget(hSource);
    if (bOk && phTarget != nullptr && IsThisProcess(hTargetProcess)) Noted(*phTarget);
    return bOk;
}

BOOL WINAPI ModuleCloseHandle(HANDLE h) {
    g_handles.Forget(h);
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(g_pfnRealCloseHandle)(h);
}

void WINAPI ModuleInitializeCriticalSection(LPCRITICAL_SECTION p) {
    reinterpret_cast<void(WINAPI*)(LPCRITICAL_SECTION)>(g_pfnRealInitializeCriticalSection)(p);
    g_sections.Note(p);
}
BOOL WINAPI ModuleInitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION p, DWORD nSpins) {
    const BOOL bOk =
        reinterpret_cast<BOOL(WINAPI*)(LPCRITICAL_SECTION, DWORD)>(g_pfnRealInitializeCriticalSectionAndSpinCount)(
            p, nSpins);
    if (bOk) g_sections.Note(p);
    return bOk;
}
void WINAPI ModuleDeleteCriticalSection(LPCRITICAL_SECTION p) {
    g_sections.Forget(p);
    reinterpret_cast<void(WINAPI*)(LPCRITICAL_SECTION)>(g_pfnRealDeleteCriticalSection)(p);
}

// The last step of an unload: nothing of this module runs any more.
void GiveBack() {
    g_indexes.GiveAllBack([](DWORD n) { reinterpret_cast<BOOL(WINAPI*)(DWORD)>(g_pfnRealTlsFree)(n); });
    g_sections.GiveAllBack([](LPCRITICAL_SECTION p) {
        reinterpret_cast<void(WINAPI*)(LPCRITICAL_SECTION)>(g_pfnRealDeleteCriticalSection)(p);
    });
    g_handles.GiveAllBack([](HANDLE h) { reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(g_pfnRealCloseHandle)(h); });
    if (g_hModuleHeap != nullptr) ::HeapDestroy(g_hModuleHeap);
    g_hModuleHeap = nullptr;
    g_bModuleGone = true;
}

void DetachStep(DWORD nReason, LPVOID pReserved) {
    // At the process's end the system has already ended the other threads,
    // possibly inside the heap; nothing outlives the process anyway.
    if (nReason != DLL_PROCESS_DETACH || pReserved != nullptr) return;
    if (++g_nDetachSteps == 2) GiveBack();
}

void NTAPI ModuleTlsCallback(PVOID, DWORD nReason, PVOID pReserved) { DetachStep(nReason, pReserved); }

}  // namespace

extern "C" {

void* g_pfnWrapTlsAlloc __asm__("___wrap__imp__TlsAlloc@0") = reinterpret_cast<void*>(&ModuleTlsAlloc);
void* g_pfnWrapTlsFree __asm__("___wrap__imp__TlsFree@4") = reinterpret_cast<void*>(&ModuleTlsFree);
void* g_pfnWrapCreateEventA __asm__("___wrap__imp__CreateEventA@16") = reinterpret_cast<void*>(&ModuleCreateEventA);
void* g_pfnWrapCreateEventW __asm__("___wrap__imp__CreateEventW@16") = reinterpret_cast<void*>(&ModuleCreateEventW);
void* g_pfnWrapCreateSemaphoreA __asm__("___wrap__imp__CreateSemaphoreA@16") =
    reinterpret_cast<void*>(&ModuleCreateSemaphoreA);
void* g_pfnWrapCreateSemaphoreW __asm__("___wrap__imp__CreateSemaphoreW@16") =
    reinterpret_cast<void*>(&ModuleCreateSemaphoreW);
void* g_pfnWrapDuplicateHandle __asm__("___wrap__imp__DuplicateHandle@28") =
    reinterpret_cast<void*>(&ModuleDuplicateHandle);
void* g_pfnWrapOpenProcess __asm__("___wrap__imp__OpenProcess@12") = reinterpret_cast<void*>(&ModuleOpenProcess);
void* g_pfnWrapCloseHandle __asm__("___wrap__imp__CloseHandle@4") = reinterpret_cast<void*>(&ModuleCloseHandle);
void* g_pfnWrapInitializeCriticalSection __asm__("___wrap__imp__InitializeCriticalSection@4") =
    reinterpret_cast<void*>(&ModuleInitializeCriticalSection);
void* g_pfnWrapInitializeCriticalSectionAndSpinCount __asm__("___wrap__imp__InitializeCriticalSectionAndSpinCount@8") =
    reinterpret_cast<void*>(&ModuleInitializeCriticalSectionAndSpinCount);
void* g_pfnWrapDeleteCriticalSection __asm__("___wrap__imp__DeleteCriticalSection@4") =
    reinterpret_cast<void*>(&ModuleDeleteCriticalSection);
// A call through the import thunk rather than the import slot closes the
// same way.
BOOL WINAPI QorModuleCloseHandleThunk(HANDLE h) __asm__("___wrap_CloseHandle@4");
BOOL WINAPI QorModuleCloseHandleThunk(HANDLE h) { return ModuleCloseHandle(h); }

// After the threads library's callback (.CRT$XLF), before the table's end.
__attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_pfnQorModuleTlsCallback = &ModuleTlsCallback;

void* __wrap_malloc(std::size_t nSize) {
    HANDLE h = ModuleHeap();
    return h != nullptr ? ::HeapAlloc(h, 0, nSize != 0 ? nSize : 1) : nullptr;
}

void* __wrap_calloc(std::size_t nCount, std::size_t nSize) {
    if (nSize != 0 && nCount > static_cast<std::size_t>(-1) / nSize) return nullptr;
    HANDLE h = ModuleHeap();
    const std::size_t n = nCount * nSize;
    return h != nullptr ? ::HeapAlloc(h, HEAP_ZERO_MEMORY, n != 0 ? n : 1) : nullptr;
}

void __wrap_free(void* p) {
    // Once the heap is gone, so is every block it held.
    if (p == nullptr || g_bModuleGone) return;
    ::HeapFree(g_hModuleHeap, 0, p);
}

void* __wrap_realloc(void* p, std::size_t nSize) {
    if (p == nullptr) return __wrap_malloc(nSize);
    if (nSize == 0) {
        __wrap_free(p);
        return nullptr;
    }
    return ::HeapReAlloc(g_hModuleHeap, 0, p, nSize);
}

char* __wrap_strdup(const char* psz) {
    if (psz == nullptr) return nullptr;
    const std::size_t n = std::strlen(psz) + 1;
    auto* p = static_cast<char*>(__wrap_malloc(n));
    if (p != nullptr) std::memcpy(p, psz, n);
    return p;
}

char* __wrap__strdup(const char* psz) { return __wrap_strdup(psz); }

// Over-aligned blocks (the runtime's aligned operator new): the block's
// start is kept in the word before the aligned address.
void* __wrap__aligned_malloc(std::size_t nSize, std::size_t nAlignment) {
    if (nAlignment < sizeof(void*)) nAlignment = sizeof(void*);
    if ((nAlignment & (nAlignment - 1)) != 0 || nSize > static_cast<std::size_t>(-1) - nAlignment - sizeof(void*))
        return nullptr;
    auto* pBlock = static_cast<char*>(__wrap_malloc(nSize + nAlignment + sizeof(void*)));
    if (pBlock == nullptr) return nullptr;
    const auto nAligned = (reinterpret_cast<std::uintptr_t>(pBlock) + sizeof(void*) + nAlignment - 1) & ~(nAlignment - 1);
    reinterpret_cast<void**>(nAligned)[-1] = pBlock;
    return reinterpret_cast<void*>(nAligned);
}

void __wrap__aligned_free(void* p) {
    if (p != nullptr) __wrap_free(static_cast<void**>(p)[-1]);
}

// The same, reached through the import slots.
void* g_pfnWrapAlignedMalloc __asm__("___wrap__imp___aligned_malloc") = reinterpret_cast<void*>(&__wrap__aligned_malloc);
void* g_pfnWrapAlignedFree __asm__("___wrap__imp___aligned_free") = reinterpret_cast<void*>(&__wrap__aligned_free);

// The DLL's entry: the runtime's own, then this module's step of a detach.
BOOL WINAPI DllMainCRTStartup(HANDLE hModule, DWORD nReason, LPVOID pReserved);
BOOL WINAPI QorModuleEntry(HANDLE hModule, DWORD nReason, LPVOID pReserved) {
    const BOOL bResult = DllMainCRTStartup(hModule, nReason, pReserved);
    DetachStep(nReason, pReserved);
    return bResult;
}

}  // extern "C"
