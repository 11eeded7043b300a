// The POSIX implementation of the host-side platform layer: dlopen, loopback
// listeners, poll, and the process's descriptors and threads as /proc lists
// them.
#include "host_platform/host_platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <unistd.h>

#include "host_platform/console.h"
#include "platform/platform_detail.h"

namespace qor::platform {

// ---- files -----------------------------------------------------------------

bool ReadWholeFile(const std::string& strPathUtf8, std::vector<unsigned char>* pBytes, std::string* pstrError) {
    int fd = ::open(strPathUtf8.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *pstrError = "cannot open " + strPathUtf8 + ": " + SystemErrorText(errno);
        return false;
    }
    pBytes->clear();
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *pstrError = "cannot read " + strPathUtf8 + ": " + SystemErrorText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        pBytes->insert(pBytes->end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

// ---- modules ---------------------------------------------------------------

void* FindLoadedSymbol(const char* pszModule, const char* pszName) {
    void* h = ::dlopen(pszModule, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return ::dlsym(RTLD_DEFAULT, pszName);
    void* sym = ::dlsym(h, pszName);
    ::dlclose(h);
    return sym;
}

void* HoldLoadedModule(const char* pszModule) { return ::dlopen(pszModule, RTLD_NOW | RTLD_NOLOAD); }

std::string ModuleFilePath(void* hModule) {
    link_map* map = nullptr;
    if (hModule == nullptr || ::dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return std::string();
    return map->l_name;
}

std::string LocateDependency(const std::string& strName) {
    void* h = ::dlopen(strName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr) return std::string();
    std::string path = ModuleFilePath(h);
    ::dlclose(h);
    return path.empty() ? strName : path;
}

void* LoadModule(const char* pszPath, std::string* pstrError) {
    void* h = ::dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr && pstrError) {
        const char* why = ::dlerror();
        *pstrError = why ? why : "dlopen failed";
    }
    return h;
}

void* FindSymbol(void* hModule, const char* pszName) {
    if (hModule == nullptr) return nullptr;
    return ::dlsym(hModule, pszName);
}

void* FindOperation(void* hModule, std::uint16_t, const char* pszName) { return FindSymbol(hModule, pszName); }

void FreeModule(void* hModule) {
    if (hModule == nullptr) return;
    ::dlclose(hModule);
}

bool ModuleIsMapped(const char* pszPath) {
    // The system's own list of what is mapped, by the file's canonical path.
    char szReal[PATH_MAX];
    if (::realpath(pszPath, szReal) == nullptr) return false;
    const std::size_t nReal = std::strlen(szReal);
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return false;
    bool bMapped = false;
    char line[PATH_MAX + 256];
    while (!bMapped && std::fgets(line, sizeof line, f) != nullptr) {
        std::size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        bMapped = n >= nReal && std::strcmp(line + n - nReal, szReal) == 0 && (n == nReal || line[n - nReal - 1] == ' ');
    }
    std::fclose(f);
    return bMapped;
}

bool SetEnvironmentValue(const char* pszName, const char* pszValue) { return ::setenv(pszName, pszValue, 1) == 0; }

std::string EnvironmentValue(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz ? psz : "";
}

const char* ModuleExtension() { return ".so"; }

// ---- server side -------------------------------------------------------------

SocketNumber ListenLoopback(std::uint16_t nPort, std::uint16_t* pnBoundPort, int nBacklog) {
    int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (raw < 0) return kInvalidSocket;
    SocketNumber s = static_cast<SocketNumber>(raw);
    int one = 1;
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(raw, nBacklog > 0 ? nBacklog : 128) == 0;
    if (!ok) {
        // The reason stays the caller's to ask (LastSocketError).
        int nError = errno;
        CloseSocket(s);
        errno = nError;
        return kInvalidSocket;
    }
    if (pnBoundPort) *pnBoundPort = LocalPort(s);
    return s;
}

SocketNumber Accept(SocketNumber listener) {
    int c;
    do {
        c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    return c < 0 ? kInvalidSocket : static_cast<SocketNumber>(c);
}

bool WaitReadable(SocketNumber s, int nTimeoutMs) {
    if (s == kInvalidSocket) return false;
    pollfd pfd{static_cast<int>(s), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, nTimeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// ---- process counters ----------------------------------------------------------

namespace {
int CountEntries(const char* pszDir) {
    DIR* d = ::opendir(pszDir);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - (std::strcmp(pszDir, "/proc/self/fd") == 0 ? 1 : 0);  // the directory's own descriptor
}
}  // namespace

int OpenHandleCount() { return CountEntries("/proc/self/fd"); }

int ThreadCount() { return CountEntries("/proc/self/task"); }

int ListedHandleCount() { return OpenHandleCount(); }

long long MemoryInUse() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    long long nKb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "RssAnon: %lld kB", &nKb) == 1) break;
    std::fclose(f);
    return nKb < 0 ? -1 : nKb * 1024;
}

std::uint64_t MappedBytes() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return 0;
    std::uint64_t nBytes = 0;
    unsigned long long nBegin = 0, nEnd = 0;
    char szLine[512];
    while (std::fgets(szLine, sizeof szLine, f) != nullptr)
        if (std::sscanf(szLine, "%llx-%llx", &nBegin, &nEnd) == 2) nBytes += nEnd - nBegin;
    std::fclose(f);
    return nBytes;
}

}  // namespace qor::platform
