// Stand-in for the host's configuration library. It remembers the last
// configuration it was given and answers with a result a test can set.
#include <qor/QOR_DevConfig.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_lock;
int g_nResult = 1;
bool g_bCalled = false;
std::string g_strIP, g_strUser, g_strPassword;
int g_nPort = 0;

void CopyOut(const std::string& s, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}
}  // namespace

extern "C" int QOR_SetDevConfig(char* pszServerIP, int nServerPort, char* pszUser, char* pszPassword) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_bCalled = true;
    g_strIP = pszServerIP ? pszServerIP : "";
    g_nPort = nServerPort;
    g_strUser = pszUser ? pszUser : "";
    g_strPassword = pszPassword ? pszPassword : "";
    return g_nResult;
}

extern "C" void QOR_DevConfig_SetResult(int nResult) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_nResult = nResult;
}

extern "C" int QOR_DevConfig_LastCall(char* pszIP, int nIPSize, int* pnPort, char* pszUser, int nUserSize,
                                      char* pszPassword, int nPasswordSize) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_bCalled) return 0;
    CopyOut(g_strIP, pszIP, nIPSize);
    if (pnPort) *pnPort = g_nPort;
    CopyOut(g_strUser, pszUser, nUserSize);
    CopyOut(g_strPassword, pszPassword, nPasswordSize);
    return 1;
}
