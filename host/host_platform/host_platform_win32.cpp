// The Windows implementation of the host-side platform layer: LoadLibrary,
// loopback listeners, select, and the process's handles and threads.
#include "host_platform/host_platform.h"

#include "host_platform/console.h"
#include "platform/platform_detail.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>
// windows.h defines FreeModule as a macro for FreeLibrary; ours is a function.
#undef FreeModule

namespace qor::platform {

// ---- files ------------------------------------------------------------------

namespace {

std::string ErrorWithReason(const char* pszWhat, const std::string& strPath, DWORD nError) {
    std::string reason = SystemErrorText(static_cast<int>(nError));
    return std::string(pszWhat) + " " + strPath + ": " + (reason.empty() ? "error " + std::to_string(nError) : reason);
}

}  // namespace

bool ReadWholeFile(const std::string& strPathUtf8, std::vector<unsigned char>* pBytes, std::string* pstrError) {
    HANDLE h = ::CreateFileW(SystemPath(strPathUtf8).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *pstrError = ErrorWithReason("cannot open", strPathUtf8, ::GetLastError());
        return false;
    }
    pBytes->clear();
    unsigned char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            *pstrError = ErrorWithReason("cannot read", strPathUtf8, ::GetLastError());
            ::CloseHandle(h);
            return false;
        }
        if (n == 0) break;
        pBytes->insert(pBytes->end(), buf, buf + n);
    }
    ::CloseHandle(h);
    return true;
}

// ---- modules ---------------------------------------------------------------

void* FindLoadedSymbol(const char* pszModule, const char* pszName) {
    HMODULE h = ::GetModuleHandleW(SystemPath(pszModule).c_str());
    if (h == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(h, pszName));
}

void* HoldLoadedModule(const char* pszModule) {
    HMODULE h = nullptr;
    if (!::GetModuleHandleExW(0, SystemPath(pszModule).c_str(), &h)) return nullptr;
    return reinterpret_cast<void*>(h);
}

std::string ModuleFilePath(void* hModule) {
    wchar_t path[32768];
    DWORD n = hModule ? ::GetModuleFileNameW(static_cast<HMODULE>(hModule), path, 32768) : 0;
    return n > 0 && n < 32768 ? Utf8Path(std::filesystem::path(std::wstring(path, n))) : std::string();
}

std::string LocateDependency(const std::string& strName) {
    std::filesystem::path name = SystemPath(strName);
    if (HMODULE h = ::GetModuleHandleW(name.c_str())) return ModuleFilePath(h);
    wchar_t buf[32768];
    DWORD n = ::SearchPathW(nullptr, name.c_str(), nullptr, 32768, buf, nullptr);
    return n > 0 && n < 32768 ? Utf8Path(std::filesystem::path(std::wstring(buf, n))) : std::string();
}

void* LoadModule(const char* pszPath, std::string* pstrError) {
    HMODULE h = ::LoadLibraryW(SystemPath(pszPath).c_str());
    if (h == nullptr && pstrError) *pstrError = "LoadLibrary failed, error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* hModule, const char* pszName) {
    if (hModule == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hModule), pszName));
}

void* FindOperation(void* hModule, std::uint16_t nOrdinal, const char*) {
    if (hModule == nullptr) return nullptr;
    return reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(hModule), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(nOrdinal))));
}

void FreeModule(void* hModule) {
    if (hModule == nullptr) return;
    ::FreeLibrary(static_cast<HMODULE>(hModule));
}

bool ModuleIsMapped(const char* pszPath) { return ::GetModuleHandleW(SystemPath(pszPath).c_str()) != nullptr; }

// Both the C runtime's copy (what getenv reads) and the system's.
bool SetEnvironmentValue(const char* pszName, const char* pszValue) {
    return ::_putenv_s(pszName, pszValue) == 0 && ::SetEnvironmentVariableA(pszName, pszValue) != 0;
}

std::string EnvironmentValue(const char* pszName) {
    std::wstring name(pszName, pszName + std::strlen(pszName));  // the names are ASCII
    DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return std::string();
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(name.c_str(), value.data(), n);
    value.resize(n);
    return Utf8Path(std::filesystem::path(value));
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

long long MemoryInUse() {
    long long nBytes = 0;
    MEMORY_BASIC_INFORMATION m;
    for (const char* p = nullptr; ::VirtualQuery(p, &m, sizeof m) == sizeof m;) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) nBytes += static_cast<long long>(m.RegionSize);
        const char* pNext = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
        if (pNext <= p) break;
        p = pNext;
    }
    return nBytes;
}

std::uint64_t MappedBytes() {
    std::uint64_t nBytes = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; ::VirtualQuery(p, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT) nBytes += info.RegionSize;
        const char* pNext = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (pNext <= p) break;
        p = pNext;
    }
    return nBytes;
}

int ListedHandleCount() {
    // SystemExtendedHandleInformation: every handle of the system, with its
    // owner's process id.
    struct Entry {
        void* pObject;
        ULONG_PTR nProcessId;
        ULONG_PTR nHandle;
        ULONG nAccess;
        USHORT nBackTrace;
        USHORT nType;
        ULONG nAttributes;
        ULONG nReserved;
    };
    struct Table {
        ULONG_PTR nHandles;
        ULONG_PTR nReserved;
        Entry entries[1];
    };
    using PFN_QUERY = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    auto pfn = hNtdll ? reinterpret_cast<PFN_QUERY>(
                            reinterpret_cast<void*>(::GetProcAddress(hNtdll, "NtQuerySystemInformation")))
                      : nullptr;
    if (pfn == nullptr) return -1;
    constexpr ULONG kExtendedHandles = 64;
    constexpr LONG kTooSmall = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        ULONG nNeeded = 0;
        LONG status = pfn(kExtendedHandles, buf.data(), static_cast<ULONG>(buf.size()), &nNeeded);
        if (status == kTooSmall && buf.size() < (1u << 28)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (status != 0) return -1;
        break;
    }
    const auto* table = reinterpret_cast<const Table*>(buf.data());
    const ULONG_PTR nSelf = ::GetCurrentProcessId();
    int n = 0;
    for (ULONG_PTR i = 0; i < table->nHandles; ++i)
        if (table->entries[i].nProcessId == nSelf) ++n;
    return n;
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
