// What the MSVC-ABI stand-ins (host libraries and test host) use instead of
// a C++ standard library: a lock, the few kernel32 functions they call
// (declared here, since Wine's windows.h does not compile as C++ for the
// MSVC target). The C runtime is Wine's msvcrt.
#pragma once

#include <stddef.h>

extern "C" {
typedef struct { void* Ptr; } QOR_SRWLOCK;
__declspec(dllimport) void __stdcall AcquireSRWLockExclusive(QOR_SRWLOCK* pLock);
__declspec(dllimport) void __stdcall ReleaseSRWLockExclusive(QOR_SRWLOCK* pLock);
__declspec(dllimport) void __stdcall AcquireSRWLockShared(QOR_SRWLOCK* pLock);
__declspec(dllimport) void __stdcall ReleaseSRWLockShared(QOR_SRWLOCK* pLock);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* pszName);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* pszName);
__declspec(dllimport) void* __stdcall GetProcAddress(void* hModule, const char* pszName);
__declspec(dllimport) int __stdcall FreeLibrary(void* hModule);
__declspec(dllimport) unsigned long __stdcall GetLastError();
__declspec(dllimport) void __stdcall Sleep(unsigned long nMilliseconds);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int nCode);
__declspec(dllimport) void* __stdcall CreateThread(void* pAttributes, size_t nStack,
                                                   unsigned long(__stdcall* pfnStart)(void*), void* pArg,
                                                   unsigned long nFlags, unsigned long* pnThreadId);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* hHandle, unsigned long nMilliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* hHandle);
}

// A lock that needs no initialisation at load (an SRW lock starts zeroed).
class QorMsvcLock {
public:
    void Lock() { AcquireSRWLockExclusive(&m_lock); }
    void Unlock() { ReleaseSRWLockExclusive(&m_lock); }
    // Shared with other holders in shared mode; excludes Lock().
    void LockShared() { AcquireSRWLockShared(&m_lock); }
    void UnlockShared() { ReleaseSRWLockShared(&m_lock); }

private:
    QOR_SRWLOCK m_lock = {nullptr};
};

class QorMsvcSharedLockGuard {
public:
    explicit QorMsvcSharedLockGuard(QorMsvcLock& lock) : m_lock(lock) { m_lock.LockShared(); }
    ~QorMsvcSharedLockGuard() { m_lock.UnlockShared(); }
    QorMsvcSharedLockGuard(const QorMsvcSharedLockGuard&) = delete;
    QorMsvcSharedLockGuard& operator=(const QorMsvcSharedLockGuard&) = delete;

private:
    QorMsvcLock& m_lock;
};

class QorMsvcLockGuard {
public:
    explicit QorMsvcLockGuard(QorMsvcLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~QorMsvcLockGuard() { m_lock.Unlock(); }
    QorMsvcLockGuard(const QorMsvcLockGuard&) = delete;
    QorMsvcLockGuard& operator=(const QorMsvcLockGuard&) = delete;

private:
    QorMsvcLock& m_lock;
};
