// The relay-link table, the shared connection object, the bookkeeping of
// receive threads, and the end of every link at unload.
#include <new>
#include <vector>

#include "relay/relay.h"
#include "relay/relay_internal.h"

namespace platform = qor::platform;

namespace {

alignas(RELAY_LINK) unsigned char g_linkStorage[sizeof(RELAY_LINK) * RELAY_LINK_COUNT];

RELAY_LINK* ConstructLinks() {
    auto* p = reinterpret_cast<RELAY_LINK*>(g_linkStorage);
    for (int i = 0; i < RELAY_LINK_COUNT; ++i) new (p + i) RELAY_LINK();
    return p;
}

std::atomic<int> g_nStartsWaiting{0};
std::atomic<int> g_nConnectLimitMs{kRelayConnectLimitMs};
std::atomic<int> g_nSendLimitMs{kRelaySendLimitMs};
std::atomic<std::uint64_t> g_nNextThreadId{1};

void JoinAndRecord(RELAY_LINK& link, const std::shared_ptr<CRelayThread>& t) {
    int nCode = t->thread.Join();
    std::lock_guard<qor::platform::Lock> lock(link.csLink);
    link.nLastExitCode[t->eKind] = nCode;
}

}  // namespace

RELAY_LINK* const g_arrRelayLinks = ConstructLinks();

int QOR_RelayConnectLimitMs() { return g_nConnectLimitMs.load(); }
int QOR_RelaySendLimitMs() { return g_nSendLimitMs.load(); }

// ---- the shared connection ------------------------------------------------------

// A call counts itself in before it looks at the flag: once it is in, the
// socket stays open until it leaves; once the flag is set, no call gets in.
bool CRelaySocket::Enter(platform::SocketNumber* ps) {
    if (m_nState.fetch_add(kCall) & kClosing) {
        Leave();
        return false;
    }
    *ps = m_sock.Get();
    if (*ps == platform::kInvalidSocket) {
        Leave();
        return false;
    }
    return true;
}

void CRelaySocket::Leave(std::uint32_t nUnit) {
    if (m_nState.fetch_sub(nUnit) - nUnit == kClosing) m_sock.Close();  // a second close does nothing
}

int CRelaySocket::Connect(std::uint32_t nAddress, std::uint16_t wPort, int nLimitMs) {
    platform::SocketNumber s;
    if (!Enter(&s)) return platform::InterruptedError();
    int nError = m_waiter.Connect(s, nAddress, wPort, nLimitMs);
    Leave();
    return nError;
}

int CRelaySocket::SendAll(const void* p, std::size_t n, int nLimitMs) {
    platform::SocketNumber s;
    if (!Enter(&s)) return platform::InterruptedError();
    int nError = m_waiter.SendAll(s, p, n, nLimitMs);
    Leave();
    return nError;
}

int CRelaySocket::Recv(void* p, int n, int nLimitMs) {
    if (platform::AskFaultHook("recv") != 0) return -1;
    platform::SocketNumber s;
    if (!Enter(&s)) return -1;
    int r = m_waiter.Recv(s, p, n, nLimitMs);
    Leave();
    return r;
}

// Counted in while it wakes the calls inside, so the socket it shuts down is
// still open; the first of several closing calls does it.
void CRelaySocket::Finish(bool bShutdown) {
    m_nState.fetch_add(kWaking);
    if (!(m_nState.fetch_or(kClosing) & kClosing) && bShutdown) m_waiter.Wake(m_sock.Get());
    Leave(kWaking);
}

std::shared_ptr<CRelaySocket> QOR_NewRelaySocket(int* pnError) {
    platform::SocketNumber s = platform::TcpSocket();
    if (s == platform::kInvalidSocket) {
        *pnError = platform::LastSocketError();
        return nullptr;
    }
    *pnError = 0;
    try {
        return std::make_shared<CRelaySocket>(s);
    } catch (...) {
        platform::CloseSocket(s);  // exhausted memory: the number would be lost
        throw;
    }
}

int QOR_ConnectRelay(std::shared_ptr<CRelaySocket>* psock, const char* pszIP, std::uint16_t wPort, int nAttempts,
                     int nAttemptLimitMs, const platform::Deadline& deadline, const RelaySocketPublisher& publish) {
    std::uint32_t nAddress = 0;
    // Only a dotted address is taken, and never the all-ones address.
    if (!platform::ParseIPv4(pszIP, &nAddress) || nAddress == 0xFFFFFFFFu) return platform::InvalidArgumentError();
    int nFirstError = 0;
    for (int i = 0; i < nAttempts; ++i) {
        if (i > 0) {
            // Windows refuses a second connect on the socket of a failed one
            // (WSAECONNABORTED); POSIX leaves its state unspecified.
            if (deadline.Passed()) break;
            int nSocketError = 0;
            auto fresh = QOR_NewRelaySocket(&nSocketError);
            if (!fresh) break;
            (*psock)->Close();
            *psock = std::move(fresh);
        }
        // A stop looks for the socket in the link: the fresh one must be
        // there before its attempt, or a stop during the retry would miss it.
        if (publish && !publish(*psock)) return nFirstError != 0 ? nFirstError : platform::InterruptedError();
        int nLimitMs = deadline.Left();
        if (nAttemptLimitMs >= 0 && (nLimitMs < 0 || nAttemptLimitMs < nLimitMs)) nLimitMs = nAttemptLimitMs;
        int nError = (*psock)->Connect(nAddress, wPort, nLimitMs);
        if (nError == 0) return 0;
        if (nFirstError == 0) nFirstError = nError;
    }
    return nFirstError;
}

// ---- receive threads ---------------------------------------------------------------

bool CRelayThread::ShouldEnd() const { return bStop.load() || !pLink->bRunning.load(); }

void QOR_WaitForEndingThreads(RELAY_LINK& link) {
    std::vector<std::shared_ptr<CRelayThread>> ending;
    {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        for (auto it = link.lstThreads.begin(); it != link.lstThreads.end();) {
            const auto& t = *it;
            if (t->bStop.load() || t->bEnding.load() || t->thread.Finished()) {
                ending.push_back(t);
                it = link.lstThreads.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (ending.empty()) return;
    ++g_nStartsWaiting;
    for (const auto& t : ending) JoinAndRecord(link, t);
    --g_nStartsWaiting;
}

std::uint64_t QOR_LiveStopsSoFar(RELAY_LINK& link) {
    std::lock_guard<qor::platform::Lock> lock(link.csLink);
    return link.nLiveStops;
}

bool QOR_LiveStoppedSince(RELAY_LINK& link, std::uint64_t nLiveStopsBefore) {
    std::lock_guard<qor::platform::Lock> lock(link.csLink);
    return link.nLiveStops != nLiveStopsBefore;
}

bool QOR_SetRunningUnlessStopped(CRelayThread& t) {
    RELAY_LINK& link = *t.pLink;
    // Under the lock the live stop takes to clear the flag and count itself,
    // so a stop is either seen here or clears the flag after it was set.
    std::lock_guard<qor::platform::Lock> lock(link.csLink);
    if (t.bStop.load() || link.nLiveStops != t.nLiveStopsBefore) {
        t.bStop = true;
        return false;
    }
    link.bRunning = true;
    return true;
}

int QOR_StartRelayThread(RELAY_LINK& link, const std::shared_ptr<CRelayThread>& pThread) {
    pThread->pLink = &link;
    pThread->nId = g_nNextThreadId++;
    auto proc = pThread->eKind == CRelayThread::kLive ? &RealPlayStreamThread : &FilePlayStreamThread;
    // The list keeps the record alive until the thread is joined. Its node
    // is made before the thread starts: once the thread runs, nothing can
    // fail before the list holds it (a record dropped with its thread still
    // running would wait for that thread to end, and it would not).
    std::list<std::shared_ptr<CRelayThread>> node{pThread};
    int nError = pThread->thread.Start(proc, pThread.get());
    if (nError != 0) return nError;
    std::lock_guard<qor::platform::Lock> lock(link.csLink);
    link.lstThreads.splice(link.lstThreads.end(), node);
    if (pThread->eKind == CRelayThread::kLive) link.hLiveThread = pThread;
    return 0;
}

// ---- the end of the plug-in's work, and unload ---------------------------------------

namespace {

// Ends every link of every slot as its stop does (a start under way included:
// the live stop count moves on and its socket is closed) and takes the
// threads out of the table; the caller joins them.
std::vector<std::shared_ptr<CRelayThread>> StopEveryLink() {
    std::vector<std::shared_ptr<CRelayThread>> threads;
    std::vector<std::shared_ptr<CRelaySocket>> sockets;
    for (int n = 0; n < RELAY_LINK_COUNT; ++n) {
        RELAY_LINK& link = g_arrRelayLinks[n];
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        ++link.nLiveStops;
        link.bRunning = false;
        for (auto& t : link.lstThreads) {
            t->bStop = true;
            threads.push_back(t);
        }
        link.lstThreads.clear();
        link.hLiveThread.reset();
        if (link.sockLive) sockets.push_back(std::move(link.sockLive));
        if (link.sockFile) sockets.push_back(std::move(link.sockFile));
        link.sockLive.reset();
        link.sockFile.reset();
    }
    for (auto& t : threads) t->sock->ShutdownAndClose();
    for (auto& s : sockets) s->ShutdownAndClose();
    return threads;
}

}  // namespace

// All links are told first and joined afterwards, so they end side by side.
void QOR_EndRelays() {
    for (auto& t : StopEveryLink()) {
        const int nCode = t->thread.JoinUntilGone();
        std::lock_guard<qor::platform::Lock> lock(t->pLink->csLink);
        t->pLink->nLastExitCode[t->eKind] = nCode;
    }
}

void QOR_RelayShutdown() {
    // When the process is ending, the system has already ended every other
    // thread, possibly inside a lock; there is nothing left to end.
    if (platform::ProcessIsExiting()) return;
    for (auto& t : StopEveryLink()) t->thread.Join();
}

// ---- for tests -------------------------------------------------------------------------

int QOR_RelayStartsWaiting() { return g_nStartsWaiting.load(); }

void QOR_SetRelayLimitsMs(int nConnectLimitMs, int nSendLimitMs) {
    g_nConnectLimitMs = nConnectLimitMs;
    g_nSendLimitMs = nSendLimitMs;
}

bool QOR_RelayJoinSlot(int n, int nTimeoutMs) {
    if (!QOR_IsRelaySlot(n)) return false;
    RELAY_LINK& link = g_arrRelayLinks[n];
    const platform::Deadline deadline(nTimeoutMs);
    for (;;) {
        std::vector<std::shared_ptr<CRelayThread>> finished;
        bool bAllDone;
        {
            std::lock_guard<qor::platform::Lock> lock(link.csLink);
            for (auto it = link.lstThreads.begin(); it != link.lstThreads.end();) {
                // Gone from the system too, so that a test counting the
                // process's threads afterwards does not count it.
                if ((*it)->thread.Exited()) {
                    finished.push_back(*it);
                    it = link.lstThreads.erase(it);
                } else {
                    ++it;
                }
            }
            bAllDone = link.lstThreads.empty();
        }
        for (const auto& t : finished) JoinAndRecord(link, t);
        if (bAllDone) return true;
        if (deadline.Passed()) return false;
        platform::SleepMs(2);
    }
}

int QOR_RelayLastExitCode(int n, CRelayThread::Kind eKind) {
    if (!QOR_IsRelaySlot(n)) return -1;
    std::lock_guard<qor::platform::Lock> lock(g_arrRelayLinks[n].csLink);
    return g_arrRelayLinks[n].nLastExitCode[eKind];
}
