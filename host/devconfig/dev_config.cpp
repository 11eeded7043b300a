// Stand-in for the host's configuration library. It remembers the last
// configuration it was given and answers with a result a test can set.
// Written without the C++ standard library, so it is built by g++ for Linux
// and in Microsoft's ABI for Windows.
#include <qor/QOR_DevConfig.h>

#include <string.h>

#if defined(QOR_MSVC_BINARY)
#  include "msvc_runtime.h"
using ConfigLock = QorMsvcLock;
using ConfigLockGuard = QorMsvcLockGuard;
#else
#  include <mutex>
using ConfigLock = std::mutex;
using ConfigLockGuard = std::lock_guard<std::mutex>;
#endif

namespace {

// Longer texts are cut to this many bytes; the tests' texts are short.
constexpr int kTextSize = 256;

ConfigLock g_lock;
int g_nResult = 1;
bool g_bCalled = false;
char g_szIP[kTextSize], g_szUser[kTextSize], g_szPassword[kTextSize];
int g_nPort = 0;

void CopyText(const char* psz, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    size_t n = psz != nullptr ? strlen(psz) : 0;
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    if (n > 0) memcpy(out, psz, n);
    out[n] = '\0';
}

}  // namespace

extern "C" int QOR_SetDevConfig(char* pszServerIP, int nServerPort, char* pszUser, char* pszPassword) {
    ConfigLockGuard lock(g_lock);
    g_bCalled = true;
    CopyText(pszServerIP, g_szIP, kTextSize);
    g_nPort = nServerPort;
    CopyText(pszUser, g_szUser, kTextSize);
    CopyText(pszPassword, g_szPassword, kTextSize);
    return g_nResult;
}

extern "C" void QOR_DevConfig_SetResult(int nResult) {
    ConfigLockGuard lock(g_lock);
    g_nResult = nResult;
}

extern "C" int QOR_DevConfig_LastCall(char* pszIP, int nIPSize, int* pnPort, char* pszUser, int nUserSize,
                                      char* pszPassword, int nPasswordSize) {
    ConfigLockGuard lock(g_lock);
    if (!g_bCalled) return 0;
    CopyText(g_szIP, pszIP, nIPSize);
    if (pnPort) *pnPort = g_nPort;
    CopyText(g_szUser, pszUser, nUserSize);
    CopyText(g_szPassword, pszPassword, nPasswordSize);
    return 1;
}
