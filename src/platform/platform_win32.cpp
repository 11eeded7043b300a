// The Windows implementation of the platform layer: Winsock (started once,
// lazily, on the first socket), the local clock, and module threads that
// hold a reference to the module while they run.
#include <ctime>
#include <mutex>

#include "platform/platform.h"
#include "platform/socket_api.h"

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

}  // namespace detail

SocketNumber TcpSocket() {
    detail::StartSockets();
    if (int err = detail::InjectedFault("socket")) {
        detail::SetLastSocketErrorTo(err);
        return kInvalidSocket;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketNumber>(s);
}

int Connect(SocketNumber s, std::uint32_t nAddress, std::uint16_t nPort) {
    if (int err = detail::ConnectHookAnswer(nAddress, nPort)) return err;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = nAddress;
    if (::connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
    int err = LastSocketError();
    return err != 0 ? err : -1;
}

int Send(SocketNumber s, const void* p, int n) {
    if (int err = detail::InjectedFault("send")) {
        detail::SetLastSocketErrorTo(err);
        return -1;
    }
    return ::send(static_cast<SOCKET>(s), static_cast<const char*>(p), n, 0);
}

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

LocalTime Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &t);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// ---- threads of the module -------------------------------------------------------

struct ModuleThread::State {
    Proc proc = nullptr;
    void* pArg = nullptr;
    int nResult = -1;
    std::atomic<bool> bFinished{false};
    HANDLE hThread = nullptr;
    DWORD nThreadId = 0;
    HMODULE hModule = nullptr;
};

namespace {
// The thread's first frame. The reference to the module taken by Start()
// keeps the code mapped until FreeLibraryAndExitThread, which lives in the
// system's code and never returns here.
DWORD WINAPI ModuleThreadEntry(LPVOID pParam) {
    auto* st = static_cast<ModuleThread::State*>(pParam);
    st->nResult = st->proc(st->pArg);
    HMODULE hModule = st->hModule;
    st->bFinished.store(true);  // from here on the state may be freed
    ::FreeLibraryAndExitThread(hModule, 0);
    return 0;
}
}  // namespace

int ModuleThread::Start(Proc proc, void* pArg) {
    if (m_p != nullptr) return InvalidArgumentError();
    if (int err = detail::InjectedFault("thread")) return err;
    auto* st = new State;
    st->proc = proc;
    st->pArg = pArg;
    HMODULE hModule = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ModuleThreadEntry), &hModule)) {
        int err = static_cast<int>(::GetLastError());
        delete st;
        return err != 0 ? err : -1;
    }
    st->hModule = hModule;
    st->hThread = ::CreateThread(nullptr, 0, &ModuleThreadEntry, st, 0, &st->nThreadId);
    if (st->hThread == nullptr) {
        int err = static_cast<int>(::GetLastError());
        ::FreeLibrary(hModule);
        delete st;
        return err != 0 ? err : -1;
    }
    m_p = st;
    return 0;
}

bool ModuleThread::Finished() const { return m_p != nullptr && m_p->bFinished.load(); }

int ModuleThread::Join() {
    State* st = m_p;
    if (st == nullptr) return -1;
    m_p = nullptr;
    // A thread that has finished touches nothing of ours any more; one that
    // has not is waited for, unless it is this very thread.
    if (!st->bFinished.load() && st->nThreadId != ::GetCurrentThreadId())
        ::WaitForSingleObject(st->hThread, INFINITE);
    ::CloseHandle(st->hThread);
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
