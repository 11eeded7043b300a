// Registration of the log target, and the one path by which an entry reaches
// it: the host's QOR_WriteLogInfo on the registered object, under the lock
// that the withdrawal takes too, so an object is never logged on while it is
// being destroyed.
#include "base/log_target.h"

#include <mutex>

std::atomic<CQOR_INetClient*> g_pCurrentClient{nullptr};

namespace {

// Serialises log calls against the withdrawal of the registration.
std::recursive_mutex g_csCurrentClient;

}  // namespace

void QOR_RegisterLogTarget(CQOR_INetClient* pClient) {
    std::lock_guard<std::recursive_mutex> lock(g_csCurrentClient);
    g_pCurrentClient.store(pClient);
}

// Called on the way to destruction, by the destructor and by slot 0.
void QOR_WithdrawLogTarget(const CQOR_INetClient* pClient) {
    std::lock_guard<std::recursive_mutex> lock(g_csCurrentClient);
    const void* pCurrent = g_pCurrentClient.load();
    if (pCurrent != nullptr && pCurrent == static_cast<const void*>(pClient)) g_pCurrentClient.store(nullptr);
}

void QOR_SendLog(unsigned int nCode, const CQorString& strText) {
    std::lock_guard<std::recursive_mutex> lock(g_csCurrentClient);
    CQOR_INetClient* pClient = g_pCurrentClient.load();
    if (pClient != nullptr) pClient->QOR_WriteLogInfo(nCode, strText);
}
