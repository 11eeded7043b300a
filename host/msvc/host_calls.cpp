// The host boundary of mingw-built modules on Windows. The host library
// QOR_NetClient.dll is built by Microsoft's compiler, so every call into it
// goes out under Microsoft's decorated name (the table in QOR_NetClient.def)
// and by Microsoft's rules:
//   - members are thiscall (the object in ECX, the callee pops), as g++ for
//     i686 mingw already does for members; the one variadic member (Format)
//     is cdecl with the object as first argument;
//   - a text object passed by value (QOR_WriteLogInfo) is the object itself
//     in the argument area: one pointer-wide value holding a copy that the
//     host made and that the host, the callee, destroys;
//   - results (int, bool, pointers, a reference, short) come back in EAX/AX
//     alike under both compilers; no result is a class returned by value.
// Here each member of CQorString and CQOR_INetClient that the headers
// declare is defined as a forwarder to the host's implementation.
//
// Exceptions. A C++ exception that the Microsoft-built host raises passes
// through mingw frames without running their destructors, so a lock the
// plug-in holds across a host call (the login lock over trimming and the
// 1005 entry) would stay held for good. Every forwarder therefore runs its
// host call inside a Windows exception frame of its own: a C++ exception of
// Microsoft's kind that leaves the host is unwound up to the forwarder (the
// host's own frames clean up as usual, the text argument included) and
// raised again as the plug-in's own exception, which unwinds the plug-in's
// frames and locks and ends the slot with its failure result. Destructors
// swallow it instead. The host's exception object itself is not destroyed.
//
// The heap. The host frees an interface object through its own slot 0,
// which runs the base destructor and then Microsoft's operator delete; that
// operator frees with the C runtime the host library was linked against.
// Global new and delete of these modules are replaced so that their blocks
// come from that same heap (FindHostHeap below; the set-ups it tells apart
// are described in host_runtime.h). One set-up cannot be matched: a static
// debug runtime, whose free accepts only blocks of its own list. There the
// objects come from the process heap, slot 0 destroys and frees them here
// instead of through the host's release, and the first object made tells
// the host's log so once.
#include <qor/QOR_NetClient.h>

#include "host_runtime.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The text object as Microsoft's rule passes it by value: a trivially
// copyable value of the object's one pointer, which g++ pushes as it is.
struct QOR_HOST_TEXT_ARG {
    char* pchData;
};
static_assert(sizeof(QOR_HOST_TEXT_ARG) == sizeof(CQorString), "a text argument is the text object");

#define QOR_HOST_CALL __declspec(dllimport) __attribute__((thiscall))

extern "C" {
QOR_HOST_CALL void QorHost_CQorString_Construct(CQorString* pThis);
QOR_HOST_CALL void QorHost_CQorString_ConstructText(CQorString* pThis, const char* psz);
QOR_HOST_CALL void QorHost_CQorString_ConstructChars(CQorString* pThis, const char* pch, int nLength);
QOR_HOST_CALL void QorHost_CQorString_Copy(void* pThis, const CQorString* pOther);
QOR_HOST_CALL void QorHost_CQorString_Destroy(CQorString* pThis);
QOR_HOST_CALL CQorString* QorHost_CQorString_Assign(CQorString* pThis, const CQorString* pOther);
QOR_HOST_CALL CQorString* QorHost_CQorString_AssignText(CQorString* pThis, const char* psz);
QOR_HOST_CALL int QorHost_CQorString_GetLength(const CQorString* pThis);
QOR_HOST_CALL CQorString* QorHost_CQorString_TrimRight(CQorString* pThis);
QOR_HOST_CALL CQorString* QorHost_CQorString_TrimLeft(CQorString* pThis);
QOR_HOST_CALL bool QorHost_CQorString_Equals(const CQorString* pThis, const char* psz);
__declspec(dllimport) void __cdecl QorHost_CQorString_Format(CQorString* pThis, const char* pszFormat, ...);

QOR_HOST_CALL void QorHost_CQOR_INetClient_Construct(CQOR_INetClient* pThis);
QOR_HOST_CALL void QorHost_CQOR_INetClient_Destroy(CQOR_INetClient* pThis);
QOR_HOST_CALL int QorHost_CQOR_INetClient_WriteLogInfo(CQOR_INetClient* pThis, unsigned int nCode,
                                                       QOR_HOST_TEXT_ARG strText);
QOR_HOST_CALL void QorHost_CQOR_INetClient_Release(CQOR_INetClient* pThis);
QOR_HOST_CALL const char* QorHost_CQOR_INetClient_GetClassID(const CQOR_INetClient* pThis);
QOR_HOST_CALL CQOR_INetClient* QorHost_CQOR_INetClient_CreateInstance(const CQOR_INetClient* pThis);
QOR_HOST_CALL PLUGIN_INFO* QorHost_CQOR_INetClient_GetPluginInfo(const CQOR_INetClient* pThis);
QOR_HOST_CALL short QorHost_CQOR_INetClient_GetLastError(CQOR_INetClient* pThis);
}

// ---- calls into the host under an exception frame of our own -----------------

namespace {

// The code with which Microsoft's run-time raises a C++ exception.
constexpr DWORD kMsvcCxxException = 0xE06D7363;
constexpr DWORD kUnwindFlags = 0x2 | 0x4;  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND

// An exception registration record on the thread's chain (FS:[0]) and the
// place the forwarder resumes at.
struct HostExceptionFrame {
    HostExceptionFrame* pNext;
    void* pfnHandler;
    void* aResume[5];  // __builtin_setjmp buffer
};

// The head of the thread's chain of exception registration records, FS:[0].
HostExceptionFrame* ChainHead() {
    HostExceptionFrame* p;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}
void SetChainHead(HostExceptionFrame* p) { __asm__ volatile("movl %0, %%fs:0" : : "r"(p) : "memory"); }

extern "C" EXCEPTION_DISPOSITION __cdecl QorHost_StopHostException(EXCEPTION_RECORD* pRecord, void* pFrame,
                                                                   CONTEXT*, void*) {
    if ((pRecord->ExceptionFlags & kUnwindFlags) != 0 || pRecord->ExceptionCode != kMsvcCxxException)
        return ExceptionContinueSearch;
    ::RtlUnwind(pFrame, nullptr, pRecord, nullptr);  // the host's frames above ours clean up
    __builtin_longjmp(static_cast<HostExceptionFrame*>(pFrame)->aResume, 1);
}

// Runs one call into the host; false when the host raised a C++ exception.
template <typename Call>
bool __attribute__((noinline)) RunInHost(Call& call) {
    HostExceptionFrame frame;
    frame.pfnHandler = reinterpret_cast<void*>(&QorHost_StopHostException);
    frame.pNext = ChainHead();
    SetChainHead(&frame);
    if (__builtin_setjmp(frame.aResume) == 0) {
        call();
        SetChainHead(frame.pNext);
        return true;
    }
    SetChainHead(frame.pNext);  // the unwind has left this frame at the head
    return false;
}

// What the plug-in raises in place of the host's exception.
struct QOR_HOST_RAISED {};

template <typename Call>
void HostCall(Call&& call) {
    if (!RunInHost(call)) throw QOR_HOST_RAISED();
}
template <typename Result, typename Call>
Result HostResult(Call&& call) {
    Result result{};
    auto store = [&] { result = call(); };
    if (!RunInHost(store)) throw QOR_HOST_RAISED();
    return result;
}
// For destructors, which may not throw.
template <typename Call>
void HostCallQuiet(Call&& call) {
    RunInHost(call);
}

}  // namespace

// ---- CQorString -------------------------------------------------------------

CQorString::CQorString() {
    HostCall([&] { QorHost_CQorString_Construct(this); });
}
CQorString::CQorString(const char* psz) {
    HostCall([&] { QorHost_CQorString_ConstructText(this, psz); });
}
CQorString::CQorString(const char* pch, int nLength) {
    HostCall([&] { QorHost_CQorString_ConstructChars(this, pch, nLength); });
}
CQorString::CQorString(const CQorString& other) {
    HostCall([&] { QorHost_CQorString_Copy(this, &other); });
}
CQorString::~CQorString() {
    HostCallQuiet([&] { QorHost_CQorString_Destroy(this); });
}

CQorString& CQorString::operator=(const CQorString& other) {
    return *HostResult<CQorString*>([&] { return QorHost_CQorString_Assign(this, &other); });
}
CQorString& CQorString::operator=(const char* psz) {
    return *HostResult<CQorString*>([&] { return QorHost_CQorString_AssignText(this, psz); });
}

int CQorString::GetLength() const {
    return HostResult<int>([&] { return QorHost_CQorString_GetLength(this); });
}
CQorString& CQorString::TrimRight() {
    return *HostResult<CQorString*>([&] { return QorHost_CQorString_TrimRight(this); });
}
CQorString& CQorString::TrimLeft() {
    return *HostResult<CQorString*>([&] { return QorHost_CQorString_TrimLeft(this); });
}
bool CQorString::operator==(const char* psz) const {
    return HostResult<bool>([&] { return QorHost_CQorString_Equals(this, psz); });
}

// A variadic call cannot be passed on as it stands: the text is formatted
// here with the same printf rules and handed to the host's Format whole.
void CQorString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::vector<char> text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), pszFormat, args);
    va_end(args);
    HostCall([&] { QorHost_CQorString_Format(this, "%s", text.data()); });
}

// ---- CQOR_INetClient --------------------------------------------------------

namespace {
void TellIfHeapUnmatched(CQOR_INetClient* pClient);
bool HostFreesObjects();
}  // namespace

CQOR_INetClient::CQOR_INetClient() {
    HostCall([&] { QorHost_CQOR_INetClient_Construct(this); });
    TellIfHeapUnmatched(this);
}
CQOR_INetClient::~CQOR_INetClient() {
    HostCallQuiet([&] { QorHost_CQOR_INetClient_Destroy(this); });
}

// g++ hands this function the address of a copy that its caller destroys;
// the host expects a copy of its own in the argument area, which it
// destroys when it returns (or while its exception unwinds it).
int CQOR_INetClient::QOR_WriteLogInfo(unsigned int nCode, CQorString strText) {
    QOR_HOST_TEXT_ARG arg;
    HostCall([&] { QorHost_CQorString_Copy(&arg, &strText); });
    return HostResult<int>([&] { return QorHost_CQOR_INetClient_WriteLogInfo(this, nCode, arg); });
}

// The host's release, unless its runtime cannot free the object: then the
// base destructor runs as the host's release would run it, and the object
// goes back to the heap it came from.
void CQOR_INetClient::QOR_Release() {
    if (HostFreesObjects()) {
        HostCall([&] { QorHost_CQOR_INetClient_Release(this); });
        return;
    }
    HostCallQuiet([&] { QorHost_CQOR_INetClient_Destroy(this); });
    ::operator delete(static_cast<void*>(this));
}
const char* CQOR_INetClient::QOR_GetClassID() const {
    return HostResult<const char*>([&] { return QorHost_CQOR_INetClient_GetClassID(this); });
}
CQOR_INetClient* CQOR_INetClient::QOR_CreateInstance() const {
    return HostResult<CQOR_INetClient*>([&] { return QorHost_CQOR_INetClient_CreateInstance(this); });
}
PLUGIN_INFO* CQOR_INetClient::QOR_GetPluginInfo() const {
    return HostResult<PLUGIN_INFO*>([&] { return QorHost_CQOR_INetClient_GetPluginInfo(this); });
}
short CQOR_INetClient::QOR_GetLastError() {
    return HostResult<short>([&] { return QorHost_CQOR_INetClient_GetLastError(this); });
}

// ---- the host's heap --------------------------------------------------------

namespace {

typedef void* (__cdecl* PFN_ALLOCATE)(std::size_t);
typedef void (__cdecl* PFN_FREE)(void*);

struct HostHeap {
    PFN_ALLOCATE pfnAllocate;
    PFN_FREE pfnFree;
    bool bHostFrees;  // the host's release may free what pfnAllocate gave
};

// The heap of a static runtime, once found.
HANDLE g_hStaticRuntimeHeap = nullptr;

void* __cdecl StaticRuntimeAllocate(std::size_t nSize) { return ::HeapAlloc(g_hStaticRuntimeHeap, 0, nSize); }
void __cdecl StaticRuntimeFree(void* p) { ::HeapFree(g_hStaticRuntimeHeap, 0, p); }
void* __cdecl ProcessHeapAllocate(std::size_t nSize) { return ::HeapAlloc(::GetProcessHeap(), 0, nSize); }
void __cdecl ProcessHeapFree(void* p) { ::HeapFree(::GetProcessHeap(), 0, p); }

// The module whose code is at pAddress, or null.
HMODULE ModuleAt(const void* pAddress) {
    HMODULE h = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<const char*>(pAddress), &h))
        return nullptr;
    return h;
}

// Whether a busy heap block holds, around pAddress, the marks of a debug C
// runtime's block: its 32-byte header (list links, file, line, the caller's
// size, the block's use, a request number) and four bytes of 0xFD on either
// side of the caller's bytes.
bool IsDebugRuntimeBlock(const PROCESS_HEAP_ENTRY& entry, const void* pAddress) {
    constexpr std::size_t kHeader = 32, kGuard = 4;
    if (entry.cbData < kHeader + kGuard) return false;
    const auto* pBlock = static_cast<const unsigned char*>(entry.lpData);
    std::uint32_t nDataSize = 0, nBlockUse = 0;
    std::memcpy(&nDataSize, pBlock + 16, 4);
    std::memcpy(&nBlockUse, pBlock + 20, 4);
    if (nDataSize > entry.cbData - kHeader - kGuard) return false;
    if ((nBlockUse & 0xFFFF) < 1 || (nBlockUse & 0xFFFF) > 4) return false;  // normal, runtime's, ignored, client
    const unsigned char* pData = pBlock + kHeader;
    for (std::size_t i = 0; i < kGuard; ++i)
        if (pData[-1 - static_cast<int>(i)] != 0xFD || pData[nDataSize + i] != 0xFD) return false;
    const auto* p = static_cast<const unsigned char*>(pAddress);
    return p >= pData && p < pData + nDataSize;
}

// The process heap whose busy block contains pAddress, or null. Walking
// finds the block whatever stands in front of the address (the text's own
// header, a debug runtime's header), which HeapValidate and HeapSize, given
// only the start of a block, cannot. *pbDebugBlock tells whether that block
// carries a debug runtime's marks.
HANDLE HeapHolding(const void* pAddress, bool* pbDebugBlock = nullptr) {
    // Every heap of the process. Given too small a buffer the system writes
    // none of the handles, only their number, and a host process may have
    // dozens (each module with a static runtime of Visual Studio 2010 or
    // older makes one): the list then goes into a block of the process heap,
    // as large as the number asks (and again if heaps were made meanwhile).
    HANDLE ahOnStack[64];
    HANDLE* phHeaps = ahOnStack;
    DWORD nRoom = 64;
    DWORD nHeaps = ::GetProcessHeaps(nRoom, phHeaps);
    while (nHeaps > nRoom) {
        if (phHeaps != ahOnStack) ::HeapFree(::GetProcessHeap(), 0, phHeaps);
        nRoom = nHeaps + 16;
        phHeaps = static_cast<HANDLE*>(::HeapAlloc(::GetProcessHeap(), 0, nRoom * sizeof(HANDLE)));
        if (phHeaps == nullptr) return nullptr;
        nHeaps = ::GetProcessHeaps(nRoom, phHeaps);
    }
    auto address = reinterpret_cast<std::uintptr_t>(pAddress);
    HANDLE hFound = nullptr;
    for (DWORD i = 0; i < nHeaps && hFound == nullptr; ++i) {
        if (!::HeapLock(phHeaps[i])) continue;
        bool bFound = false;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (!bFound && ::HeapWalk(phHeaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
            auto begin = reinterpret_cast<std::uintptr_t>(entry.lpData);
            bFound = address >= begin && address < begin + entry.cbData;
            if (bFound && pbDebugBlock != nullptr) *pbDebugBlock = IsDebugRuntimeBlock(entry, pAddress);
        }
        ::HeapUnlock(phHeaps[i]);
        if (bFound) hFound = phHeaps[i];
    }
    if (phHeaps != ahOnStack) ::HeapFree(::GetProcessHeap(), 0, phHeaps);
    return hFound;
}

// The heap of a text block that the host library allocates (a text of some
// length, so no shared empty text stands in for it), and whether that block
// carries a debug runtime's marks.
HANDLE HeapOfHostText(bool* pbDebugBlock) {
    QOR_HOST_TEXT_ARG text = {nullptr};
    QorHost_CQorString_ConstructText(reinterpret_cast<CQorString*>(&text),
                                     "a text the host library allocates, to find its heap");
    HANDLE hHeap = text.pchData != nullptr ? HeapHolding(text.pchData, pbDebugBlock) : nullptr;
    QorHost_CQorString_Destroy(reinterpret_cast<CQorString*>(&text));
    return hHeap;
}

// The runtime DLL's allocator whose blocks the host library's release frees:
// the host library's imports are read through the addresses they are bound
// to, so an import by ordinal, or through an api set name that the loader
// resolved to ucrtbase, is found like one by name.
bool FindRuntimeAllocator(HMODULE hHost, HostHeap* pHeap) {
    auto* pBase = reinterpret_cast<const unsigned char*>(hHost);
    auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    for (auto* pDesc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         pDesc->Name != 0; ++pDesc) {
        auto* pBound = reinterpret_cast<const IMAGE_THUNK_DATA32*>(pBase + pDesc->FirstThunk);
        for (; pBound->u1.Function != 0; ++pBound) {
            auto* pTarget = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pBound->u1.Function));
            HMODULE hRuntime = ModuleAt(pTarget);
            if (hRuntime == nullptr || hRuntime == hHost) continue;
            for (const qor::hostheap::ReleasePair& pair : qor::hostheap::kReleasePairs) {
                auto pfnFree =
                    reinterpret_cast<PFN_FREE>(reinterpret_cast<void*>(::GetProcAddress(hRuntime, pair.pszRelease)));
                if (pfnFree == nullptr || reinterpret_cast<const void*>(pfnFree) != pTarget) continue;
                auto pfnAllocate = reinterpret_cast<PFN_ALLOCATE>(
                    reinterpret_cast<void*>(::GetProcAddress(hRuntime, pair.pszAllocate)));
                if (pfnAllocate == nullptr) continue;
                *pHeap = {pfnAllocate, pfnFree, true};
                return true;
            }
        }
    }
    return false;
}

// Where the object that the host releases through slot 0 must come from.
//  1. The runtime DLL from which the host library imports its release, if
//     that runtime's blocks lie on the heap of the host library's texts (or
//     that heap is not found): its own allocator, debug header and all.
//  2. Otherwise the heap that holds the host library's texts, with
//     HeapAlloc: a static runtime frees there with HeapFree, be it the
//     process heap or a heap of its own. Not when the text's block carries
//     a debug runtime's marks: that runtime's free would refuse a block
//     without them (and a header of its list cannot be made from outside).
//  3. The process heap when neither is found, or for a static debug
//     runtime; for the latter the host's release is not used (bHostFrees).
HostHeap FindHostHeap() {
    HMODULE hHost = ModuleAt(reinterpret_cast<const void*>(&QorHost_CQorString_ConstructText));
    bool bDebugBlock = false;
    HANDLE hTextHeap = hHost != nullptr ? HeapOfHostText(&bDebugBlock) : nullptr;
    HostHeap runtime;
    if (hHost != nullptr && FindRuntimeAllocator(hHost, &runtime)) {
        void* pProbe = runtime.pfnAllocate(16);
        bool bSameHeap = pProbe != nullptr && (hTextHeap == nullptr || HeapHolding(pProbe) == hTextHeap);
        if (pProbe != nullptr) runtime.pfnFree(pProbe);
        if (bSameHeap) return runtime;
    }
    if (hTextHeap != nullptr && bDebugBlock) return {&ProcessHeapAllocate, &ProcessHeapFree, false};
    if (hTextHeap != nullptr) {
        g_hStaticRuntimeHeap = hTextHeap;
        return {&StaticRuntimeAllocate, &StaticRuntimeFree, true};
    }
    return {&ProcessHeapAllocate, &ProcessHeapFree, true};
}

// Found once, on the first allocation (static constructors allocate, so
// this cannot wait for them); a race finds the same answer twice.
const HostHeap& Heap() {
    static HostHeap* s_pHeap = nullptr;
    static HostHeap s_heap;
    HostHeap* p = __atomic_load_n(&s_pHeap, __ATOMIC_ACQUIRE);
    if (p == nullptr) {
        HostHeap found = FindHostHeap();
        s_heap.pfnAllocate = found.pfnAllocate;
        s_heap.pfnFree = found.pfnFree;
        s_heap.bHostFrees = found.bHostFrees;
        __atomic_store_n(&s_pHeap, &s_heap, __ATOMIC_RELEASE);
        p = &s_heap;
    }
    return *p;
}

void* Allocate(std::size_t nSize) noexcept { return Heap().pfnAllocate(nSize != 0 ? nSize : 1); }

bool HostFreesObjects() { return Heap().bHostFrees; }

// Once per load, on the first object made, when the host's runtime cannot
// free it: the host's log is the one place an integrator looks.
void TellIfHeapUnmatched(CQOR_INetClient* pClient) {
    static bool s_bTold = false;
    if (HostFreesObjects() || __atomic_exchange_n(&s_bTold, true, __ATOMIC_ACQ_REL)) return;
    try {
        pClient->QOR_WriteLogInfo(qor::hostheap::kHeapNoteLogCode,
                                  CQorString(qor::hostheap::HeapNoteText(QOR_HOST_LIBRARY_FILE).c_str()));
    } catch (...) {
        // The host's log refused it: the object is made all the same.
    }
}

}  // namespace

void* operator new(std::size_t nSize) {
    void* p = Allocate(nSize);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t nSize) { return operator new(nSize); }
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept { return Allocate(nSize); }
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept { return Allocate(nSize); }
void operator delete(void* p) noexcept {
    if (p != nullptr) Heap().pfnFree(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
