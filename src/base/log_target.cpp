// Registration of the log target, and the one path by which an entry reaches
// it: the host's QOR_WriteLogInfo on the registered object.
//
// No lock of ours is held while the host's log runs: a host whose log is
// slow, or waits for another thread that is itself logging, must stall no
// one else. Instead every entry on its way is recorded, for as long as the
// host's call lasts, in a list of calls in progress; a withdrawal (the object
// is being destroyed) takes the object out of the registration and then
// waits until no other thread's entry is still on its way to it, so nothing
// is ever written on a destroyed object. An entry of the withdrawing thread
// itself (a host that releases the object from inside its own log call) is
// not waited for.
#include "base/log_target.h"

#include <mutex>

#include "platform/platform.h"

std::atomic<CQOR_INetClient*> g_pCurrentClient{nullptr};

namespace {

// One entry inside the host's log call, on the stack of the thread making
// it; linked into g_pLogCalls while the call lasts.
struct LOG_CALL {
    const CQOR_INetClient* pClient;
    qor::platform::ThreadId idThread;
    LOG_CALL* pPrev;
    LOG_CALL* pNext;
};

// Guards changes of g_pCurrentClient and the list of calls in progress, for
// those steps only.
qor::platform::Lock g_csLogTarget;
qor::platform::Condition g_cvLogCallEnded;
LOG_CALL* g_pLogCalls = nullptr;

bool OtherThreadLogsOn(const CQOR_INetClient* pClient) {
    const qor::platform::ThreadId self = qor::platform::CurrentThreadId();
    for (const LOG_CALL* p = g_pLogCalls; p != nullptr; p = p->pNext)
        if (p->pClient == pClient && p->idThread != self) return true;
    return false;
}

// Links a call in when made and out when the host's call is over, however
// it ends.
class CLogCallInProgress {
public:
    explicit CLogCallInProgress(CQOR_INetClient*& pClient) {
        std::lock_guard<qor::platform::Lock> lock(g_csLogTarget);
        pClient = g_pCurrentClient.load();
        if (pClient == nullptr) return;
        m_call = {pClient, qor::platform::CurrentThreadId(), nullptr, g_pLogCalls};
        if (g_pLogCalls != nullptr) g_pLogCalls->pPrev = &m_call;
        g_pLogCalls = &m_call;
        m_bLinked = true;
    }
    ~CLogCallInProgress() {
        if (!m_bLinked) return;
        {
            std::lock_guard<qor::platform::Lock> lock(g_csLogTarget);
            if (m_call.pPrev != nullptr)
                m_call.pPrev->pNext = m_call.pNext;
            else
                g_pLogCalls = m_call.pNext;
            if (m_call.pNext != nullptr) m_call.pNext->pPrev = m_call.pPrev;
        }
        g_cvLogCallEnded.NotifyAll();
    }
    CLogCallInProgress(const CLogCallInProgress&) = delete;
    CLogCallInProgress& operator=(const CLogCallInProgress&) = delete;

private:
    LOG_CALL m_call{};
    bool m_bLinked = false;
};

}  // namespace

void QOR_RegisterLogTarget(CQOR_INetClient* pClient) {
    std::lock_guard<qor::platform::Lock> lock(g_csLogTarget);
    g_pCurrentClient.store(pClient);
}

// Called on the way to destruction, by the destructor and by slot 0. An
// older object, no longer registered, may still have entries on their way
// too: they are waited for all the same.
void QOR_WithdrawLogTarget(const CQOR_INetClient* pClient) {
    std::lock_guard<qor::platform::Lock> lock(g_csLogTarget);
    const void* pCurrent = g_pCurrentClient.load();
    if (pCurrent != nullptr && pCurrent == static_cast<const void*>(pClient)) g_pCurrentClient.store(nullptr);
    g_cvLogCallEnded.Wait(g_csLogTarget, [pClient] { return !OtherThreadLogsOn(pClient); });
}

void QOR_SendLog(unsigned int nCode, const CQorString& strText) {
    CQOR_INetClient* pClient = nullptr;
    CLogCallInProgress call(pClient);
    if (pClient != nullptr) pClient->QOR_WriteLogInfo(nCode, strText);
}
