// The Windows implementation of the host-side platform layer: LoadLibrary,
// loopback listeners, select, and the process's handles and threads.
#include "host_platform/host_platform.h"

#include "platform/platform_detail.h"

#include <cstdlib>

#include <windows.h>
#include <tlhelp32.h>
// windows.h defines FreeModule as a macro for FreeLibrary; ours is a function.
#undef FreeModule

namespace qor::platform {

// ---- modules ---------------------------------------------------------------

void* FindLoadedSymbol(const char* pszModule, const char* pszName) {
    HMODULE h = ::GetModuleHandleA(pszModule);
    if (h == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(h, pszName));
}

void* HoldLoadedModule(const char* pszModule) {
    HMODULE h = nullptr;
    if (!::GetModuleHandleExA(0, pszModule, &h)) return nullptr;
    return reinterpret_cast<void*>(h);
}

std::string ModuleFilePath(void* hModule) {
    char path[MAX_PATH * 2];
    DWORD n = hModule ? ::GetModuleFileNameA(static_cast<HMODULE>(hModule), path, sizeof path) : 0;
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string LocateDependency(const std::string& strName) {
    if (HMODULE h = ::GetModuleHandleA(strName.c_str())) return ModuleFilePath(h);
    char buf[MAX_PATH * 2];
    DWORD n = ::SearchPathA(nullptr, strName.c_str(), nullptr, sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

void* LoadModule(const char* pszPath, std::string* pstrError) {
    HMODULE h = ::LoadLibraryA(pszPath);
    if (h == nullptr && pstrError) *pstrError = "LoadLibrary failed, error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* hModule, const char* pszName) {
    if (hModule == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hModule), pszName));
}

void FreeModule(void* hModule) {
    if (hModule == nullptr) return;
    ::FreeLibrary(static_cast<HMODULE>(hModule));
}

bool ModuleIsMapped(const char* pszPath) { return ::GetModuleHandleA(pszPath) != nullptr; }

// Both the C runtime's copy (what getenv reads) and the system's.
bool SetEnvironmentValue(const char* pszName, const char* pszValue) {
    return ::_putenv_s(pszName, pszValue) == 0 && ::SetEnvironmentVariableA(pszName, pszValue) != 0;
}

const char* ModuleExtension() { return ".dll"; }

// ---- server side -------------------------------------------------------------

SocketNumber ListenLoopback(std::uint16_t nPort, std::uint16_t* pnBoundPort, int nBacklog) {
    detail::StartSockets();
    SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (raw == INVALID_SOCKET) return kInvalidSocket;
    SocketNumber s = static_cast<SocketNumber>(raw);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(raw, nBacklog > 0 ? nBacklog : SOMAXCONN) == 0;
    if (!ok) {
        // The reason stays the caller's to ask (LastSocketError).
        int nError = ::WSAGetLastError();
        CloseSocket(s);
        ::WSASetLastError(nError);
        return kInvalidSocket;
    }
    if (pnBoundPort) *pnBoundPort = LocalPort(s);
    return s;
}

SocketNumber Accept(SocketNumber listener) {
    SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return c == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketNumber>(c);
}

bool WaitReadable(SocketNumber s, int nTimeoutMs) {
    if (s == kInvalidSocket) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(s), &set);
    timeval tv{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

// ---- process counters ----------------------------------------------------------

int OpenHandleCount() {
    DWORD n = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}

int ThreadCount() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    int n = 0;
    DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snap, &te); more; more = ::Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == self) ++n;
    ::CloseHandle(snap);
    return n;
}

}  // namespace qor::platform
