// The server simulators as child processes, and the process's figures, for
// the MSVC-ABI test host (msvc_host_support.h).
#include "msvc_host_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
// These structures are declared by hand, so field order and types must match the Windows layouts
// exactly; the system reads and writes them through plain pointers, where the compiler can't
// notice a mismatch.
struct QOR_STARTUPINFOA {
    unsigned long cb;
    char *lpReserved, *lpDesktop, *lpTitle;
    unsigned long dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    unsigned short wShowWindow, cbReserved2;
    unsigned char* lpReserved2;
    void *hStdInput, *hStdOutput, *hStdError;
};
struct QOR_PROCESS_INFORMATION {
    void *hProcess, *hThread;
    unsigned long dwProcessId, dwThreadId;
};
struct QOR_SECURITY_ATTRIBUTES {
    unsigned long nLength;
    void* lpSecurityDescriptor;
    int bInheritHandle;
};
struct QOR_THREADENTRY32 {
    unsigned long dwSize, cntUsage, th32ThreadID, th32OwnerProcessID;
    long tpBasePri, tpDeltaPri;
    unsigned long dwFlags;
};
// anRest covers the union at the end of the entry at its 32-bit size of 16 bytes. HeapWalk fills
// it in, so it may not be dropped or shortened although nothing here reads it.
struct QOR_PROCESS_HEAP_ENTRY {
    void* lpData;
    unsigned long cbData;
    unsigned char cbOverhead, iRegionIndex;
    unsigned short wFlags;
    unsigned long anRest[4];
};
struct QOR_MEMORY_BASIC_INFORMATION {
    void *BaseAddress, *AllocationBase;
    unsigned long AllocationProtect;
    size_t RegionSize;
    unsigned long State, Protect, Type;
};
__declspec(dllimport) int __stdcall CreatePipe(void** phRead, void** phWrite, QOR_SECURITY_ATTRIBUTES* pAttributes,
                                               unsigned long nSize);
__declspec(dllimport) int __stdcall SetHandleInformation(void* h, unsigned long nMask, unsigned long nFlags);
__declspec(dllimport) int __stdcall GetHandleInformation(void* h, unsigned long* pnFlags);
__declspec(dllimport) int __stdcall CreateProcessA(const char* pszApp, char* pszCommand, void*, void*, int bInherit,
                                                   unsigned long nFlags, void* pEnv, const char* pszDir,
                                                   QOR_STARTUPINFOA* pStartup, QOR_PROCESS_INFORMATION* pInfo);
__declspec(dllimport) int __stdcall ReadFile(void* h, void* pBuffer, unsigned long nSize, unsigned long* pnRead,
                                             void* pOverlapped);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long nWhich);
__declspec(dllimport) void* __stdcall CreateToolhelp32Snapshot(unsigned long nFlags, unsigned long nProcessId);
__declspec(dllimport) int __stdcall Thread32First(void* hSnapshot, QOR_THREADENTRY32* pEntry);
__declspec(dllimport) int __stdcall Thread32Next(void* hSnapshot, QOR_THREADENTRY32* pEntry);
__declspec(dllimport) unsigned long __stdcall GetCurrentProcessId();
__declspec(dllimport) unsigned long __stdcall TlsAlloc();
__declspec(dllimport) int __stdcall TlsFree(unsigned long nIndex);
__declspec(dllimport) unsigned long __stdcall GetProcessHeaps(unsigned long nMax, void** phHeaps);
__declspec(dllimport) void* __stdcall HeapCreate(unsigned long nOptions, size_t nInitial, size_t nMaximum);
__declspec(dllimport) int __stdcall HeapLock(void* hHeap);
__declspec(dllimport) int __stdcall HeapUnlock(void* hHeap);
__declspec(dllimport) int __stdcall HeapWalk(void* hHeap, QOR_PROCESS_HEAP_ENTRY* pEntry);
__declspec(dllimport) size_t __stdcall VirtualQuery(const void* p, QOR_MEMORY_BASIC_INFORMATION* pInfo, size_t n);
__declspec(dllimport) unsigned long __stdcall GetTickCount();
}

// ---- server programs ------------------------------------------------------------

ServerProgram::ServerProgram(const char* pszCommand) {
    QOR_SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, 1};
    void *hOutRead = nullptr, *hOutWrite = nullptr, *hInRead = nullptr;
    if (!CreatePipe(&hOutRead, &hOutWrite, &inherit, 0) || !CreatePipe(&hInRead, &m_hInput, &inherit, 0)) return;
    // Both pipes were made inheritable at both ends. The host's own ends are taken back here: a
    // child that inherited the write end of its own input would hold that pipe open itself and
    // never meet the end of its input.
    SetHandleInformation(hOutRead, 1 /* HANDLE_FLAG_INHERIT */, 0);
    SetHandleInformation(m_hInput, 1, 0);
    QOR_STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = 0x100;  // STARTF_USESTDHANDLES
    startup.hStdInput = hInRead;
    startup.hStdOutput = hOutWrite;
    startup.hStdError = GetStdHandle(static_cast<unsigned long>(-12));
    // CreateProcessA takes a writable command line, hence the copy. It holds 159 characters, and
    // _snprintf writes no terminator when it fills its limit.
    char szCommand[160];
    _snprintf(szCommand, sizeof szCommand - 1, "%s", pszCommand);
    szCommand[sizeof szCommand - 1] = '\0';
    QOR_PROCESS_INFORMATION info = {};
    if (CreateProcessA(nullptr, szCommand, nullptr, nullptr, 1, 0, nullptr, nullptr, &startup, &info)) {
        m_hProcess = info.hProcess;
        CloseHandle(info.hThread);
    }
    // The child has its own copies now. If this process kept the write end, ReadFile would never
    // report the end of the output, and both the loop below and ReadLines would hang once the
    // child was gone.
    CloseHandle(hOutWrite);
    CloseHandle(hInRead);
    // Its first line: "... listening on 127.0.0.1:PORT".
    char szLine[128];
    int n = 0;
    unsigned long nRead = 0;
    char ch = 0;
    // One byte per read, so that nothing after the first line is taken from the pipe: the rest
    // belongs to ReadLines. The constructor blocks here until the program has reported its port or
    // closed its output.
    while (n < static_cast<int>(sizeof szLine) - 1 && ReadFile(hOutRead, &ch, 1, &nRead, nullptr) && nRead == 1 &&
           ch != '\n')
        szLine[n++] = ch;
    szLine[n] = '\0';
    const char* pColon = strrchr(szLine, ':');
    if (pColon != nullptr) m_wPort = static_cast<unsigned short>(atoi(pColon + 1));
    // Set before the thread starts, because ReadLines reads from this handle straight away.
    m_hOutput = hOutRead;
    m_hReader = CreateThread(nullptr, 0, &ServerProgram::ReadLines, this, 0, nullptr);
}

// The order matters: closing the input tells the program to end, its end lets the reader finish,
// and only then may the handle the reader uses be closed. Each wait is limited to 10 s.
ServerProgram::~ServerProgram() {
    if (m_hInput != nullptr) CloseHandle(m_hInput);
    if (m_hProcess != nullptr) {
        WaitForSingleObject(m_hProcess, 10000);
        CloseHandle(m_hProcess);
    }
    // The program has ended, so its end of the pipe is closed and the
    // reader meets the end.
    if (m_hReader != nullptr) {
        WaitForSingleObject(m_hReader, 10000);
        CloseHandle(m_hReader);
    }
    if (m_hOutput != nullptr) CloseHandle(m_hOutput);
}

unsigned long __stdcall ServerProgram::ReadLines(void* pThis) {
    auto* p = static_cast<ServerProgram*>(pThis);
    char szLine[512];
    int n = 0;
    for (;;) {
        char ch = 0;
        unsigned long nRead = 0;
        if (!ReadFile(p->m_hOutput, &ch, 1, &nRead, nullptr) || nRead != 1) break;
        if (ch != '\n') {
            // Characters past the 511th are dropped; the line still counts, since only its
            // beginning is examined.
            if (n < static_cast<int>(sizeof szLine) - 1) szLine[n++] = ch;
            continue;
        }
        szLine[n] = '\0';
        n = 0;
        // "session 3: ..." / "session 3 ended: ..." (request alike).
        const char* pszNumber = strncmp(szLine, "session ", 8) == 0   ? szLine + 8
                                : strncmp(szLine, "request ", 8) == 0 ? szLine + 8
                                                                      : nullptr;
        if (pszNumber == nullptr || *pszNumber < '0' || *pszNumber > '9') continue;
        while (*pszNumber >= '0' && *pszNumber <= '9') ++pszNumber;
        QorMsvcLockGuard lock(p->m_lock);
        // What follows the number decides: "session 3: ..." stops at the colon and counts as
        // started, "session 3 ended: ..." stops at " ended:" and counts as ended. Any other
        // continuation changes neither count.
        if (*pszNumber == ':') ++p->m_nStarted;
        if (strncmp(pszNumber, " ended:", 7) == 0) ++p->m_nEnded;
    }
    return 0;
}

int ServerProgram::Started() const {
    QorMsvcLockGuard lock(m_lock);
    return m_nStarted;
}

int ServerProgram::Ended() const {
    QorMsvcLockGuard lock(m_lock);
    return m_nEnded;
}

// Polls every 10 ms. The counts are compared before the time, so a timeout of 0 still tests once,
// and with nothing started the answer is true immediately.
bool ServerProgram::WaitAllEnded(int nTimeoutMs) const {
    const unsigned long tStart = qormsvc::Milliseconds();
    for (;;) {
        if (Ended() >= Started()) return true;
        // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (qormsvc::Milliseconds() - tStart >= static_cast<unsigned long>(nTimeoutMs)) return false;
        Sleep(10);
    }
}

// ---- the process's figures ---------------------------------------------------------

namespace qormsvc {

int ThreadCount() {
    // A thread snapshot covers the whole system whatever process id is passed, so the loop filters
    // by owner.
    void* hSnapshot = CreateToolhelp32Snapshot(0x4 /* TH32CS_SNAPTHREAD */, 0);
    if (hSnapshot == reinterpret_cast<void*>(-1)) return -1;
    const unsigned long nProcess = GetCurrentProcessId();
    QOR_THREADENTRY32 entry = {};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    int n = 0;
    for (int bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry))
        if (entry.th32OwnerProcessID == nProcess) ++n;
    CloseHandle(hSnapshot);
    return n;
}

int HandleCount() {
    int n = 0;
    unsigned long nFlags = 0;
    // Handle values are multiples of 4, so this tries 16383 candidates, up to 0xFFFC; a handle
    // with a higher value would not be counted.
    for (uintptr_t h = 4; h < 0x10000; h += 4)
        if (GetHandleInformation(reinterpret_cast<void*>(h), &nFlags)) ++n;
    return n;
}

unsigned long NextFreeTlsIndex() {
    const unsigned long n = TlsAlloc();
    // 0xFFFFFFFF means that no index was free, so there is nothing to give back.
    if (n != 0xFFFFFFFFul) TlsFree(n);
    return n;
}

int FreeTlsIndexes() {
    static unsigned long s_anTaken[2048];
    int n = 0;
    // The indexes are held until none is left; freeing each one at once would yield the same index
    // again and again. The array is static, so two threads may not run this together.
    for (unsigned long i; n < 2048 && (i = TlsAlloc()) != 0xFFFFFFFFul;) s_anTaken[n++] = i;
    for (int k = 0; k < n; ++k) TlsFree(s_anTaken[k]);
    return n;
}

HeapFigures Heaps() {
    // Given too small a buffer the system writes no handle at all.
    static void* ahHeaps[4096];
    unsigned long nHeaps = GetProcessHeaps(4096, ahHeaps);
    // GetProcessHeaps returns the number of heaps even when they don't fit, so a larger result
    // means the array holds no usable handles; -1 marks that.
    if (nHeaps > 4096) return {-1, 0, 0};
    HeapFigures figures = {static_cast<int>(nHeaps), 0, 0};
    for (unsigned long i = 0; i < nHeaps; ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that can't
        // be locked still counts in nHeaps but adds no blocks.
        if (!HeapLock(ahHeaps[i])) continue;
        // A null lpData starts the walk at the first block; each later call continues from the
        // entry left by the one before, so the loop must not alter it.
        QOR_PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(ahHeaps[i], &entry))
            if (entry.wFlags & 0x4 /* PROCESS_HEAP_ENTRY_BUSY */) {
                ++figures.nBlocks;
                figures.nBytes += entry.cbData;
            }
        HeapUnlock(ahHeaps[i]);
    }
    return figures;
}

int MakeHeaps(int nHeaps) {
    // The handles are dropped on purpose, as nothing destroys these heaps. The result includes
    // those already there: 3 before and 200 made give 203.
    for (int i = 0; i < nHeaps; ++i) HeapCreate(0, 0, 0);
    return Heaps().nHeaps;
}

size_t CommittedPrivateBytes() {
    size_t nBytes = 0;
    QOR_MEMORY_BASIC_INFORMATION info = {};
    // Steps through the address space region by region from address 0, until VirtualQuery refuses
    // an address above the user range. Mapped files and module images are of other types and stay
    // out of the sum.
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;) {
        if (info.State == 0x1000 /* MEM_COMMIT */ && info.Type == 0x20000 /* MEM_PRIVATE */) nBytes += info.RegionSize;
        const char* pNext = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        // A region ending at the very top would wrap the next address round to a low one and
        // restart the walk without end.
        if (pNext <= p) break;
        p = pNext;
    }
    return nBytes;
}

// Counts from system start and wraps after about 49.7 days, so compare two readings by unsigned
// subtraction, not by size. It advances in steps of roughly 10 to 16 ms.
unsigned long Milliseconds() { return GetTickCount(); }

}  // namespace qormsvc

