// The Windows implementation of the platform layer: Winsock (started once,
// lazily, on the first socket), the local clock, and module threads that
// hold a reference to the module while they run.
#include <ctime>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <windows.h>

namespace qor::platform {

namespace detail {

// Started once, on the first socket; never from the loader's callback.
void StartSockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void SetLastSocketErrorTo(int nError) { ::WSASetLastError(nError); }

SocketNumber OpenTcpSocket() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketNumber>(s);
}

int ConnectOnce(SocketNumber s, const sockaddr_in& addr) {
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    int err = LastSocketError();
    return err != 0 ? err : -1;
}

int SendOnce(SocketNumber s, const void* p, int n) {
    return ::send(static_cast<SOCKET>(s), static_cast<const char*>(p), n, 0);
}

std::tm LocalCalendar(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace detail

int Recv(SocketNumber s, void* p, int n) { return ::recv(static_cast<SOCKET>(s), static_cast<char*>(p), n, 0); }

void ShutdownBoth(SocketNumber s) {
    if (s == kInvalidSocket) return;
    ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

void CloseSocket(SocketNumber s) {
    if (s == kInvalidSocket) return;
    ::closesocket(static_cast<SOCKET>(s));
}

int LastSocketError() { return ::WSAGetLastError(); }

int InvalidArgumentError() { return WSAEINVAL; }

// Winsock allows a second connect on a socket whose attempt failed.
bool SocketReusableAfterFailedConnect() { return true; }

// ---- threads of the module -------------------------------------------------------

namespace {
// The thread's first frame. The reference to the module taken by Start()
// keeps the code mapped until FreeLibraryAndExitThread, which lives in the
// system's code and never returns here.
DWORD WINAPI ModuleThreadEntry(LPVOID pParam) {
    auto* st = static_cast<ModuleThread::State*>(pParam);
    st->nResult = st->proc(st->pArg);
    HMODULE hModule = st->sys.hModule;
    st->bFinished.store(true);  // from here on the state may be freed
    ::FreeLibraryAndExitThread(hModule, 0);
    return 0;
}
}  // namespace

namespace detail {

int StartThread(ModuleThread::State* st) {
    HMODULE hModule = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ModuleThreadEntry), &hModule)) {
        int err = static_cast<int>(::GetLastError());
        return err != 0 ? err : -1;
    }
    st->sys.hModule = hModule;
    st->sys.hThread = ::CreateThread(nullptr, 0, &ModuleThreadEntry, st, 0, &st->sys.nThreadId);
    if (st->sys.hThread == nullptr) {
        int err = static_cast<int>(::GetLastError());
        ::FreeLibrary(hModule);
        return err != 0 ? err : -1;
    }
    return 0;
}

}  // namespace detail

int ModuleThread::Join() {
    State* st = m_p;
    if (st == nullptr) return -1;
    m_p = nullptr;
    // A thread that has finished touches nothing of ours any more; one that
    // has not is waited for, unless it is this very thread.
    if (!st->bFinished.load() && st->sys.nThreadId != ::GetCurrentThreadId())
        ::WaitForSingleObject(st->sys.hThread, INFINITE);
    ::CloseHandle(st->sys.hThread);
    int nResult = st->nResult;
    delete st;
    return nResult;
}

bool ProcessIsExiting() {
    using PFN_SHUTDOWN = BOOLEAN(WINAPI*)();
    HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    auto pfn = hNtdll ? reinterpret_cast<PFN_SHUTDOWN>(
                            reinterpret_cast<void*>(::GetProcAddress(hNtdll, "RtlDllShutdownInProgress")))
                      : nullptr;
    return pfn != nullptr && pfn() != 0;
}

}  // namespace qor::platform
