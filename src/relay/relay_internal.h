// Internals of the server relay shared by its own files (and by its tests):
// the relay-link table, the shared connection object and the receive-thread
// record.
//
// Rules the relay keeps:
// - A link's socket is closed exactly once, and never while a receive on
//   another thread is using its number: the stop ends the receive (a
//   shutdown on POSIX, a wake-up event on Windows, where a shutdown does not
//   wake a receive blocked in another thread) and the close follows as soon
//   as that receive returns.
// - A receive thread copies the port, the window and its connection when it
//   is started and never reads the host's record.
// - Every receive thread ends when its link is stopped, also while the play
//   SDK keeps refusing data, and is joined before the module goes away.
// - A start on a slot first waits for the slot's threads that are ending, so
//   an old teardown never stops the port of the new link.
// - A start's connect attempts and its request's send have time limits, and
//   the link shows the socket of each attempt, so a stop ends them at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <qor/QOR_NetClient.h>

#include "platform/platform.h"

// "设备播放创建套接字出现错误，错误码为：%d" (device playback: error while
// creating the socket, error code: %d); shared by the live relay and the
// storage-server list.
inline constexpr const char* kTextSocketFailed =
    "\xC9\xE8\xB1\xB8\xB2\xA5\xB7\xC5\xB4\xB4\xBD\xA8\xCC\xD7\xBD\xD3\xD7\xD6\xB3\xF6\xCF\xD6"
    "\xB4\xED\xCE\xF3\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB\xCE\xAA\xA3\xBA%d";

constexpr int RELAY_LINK_COUNT = 36;
constexpr int RELAY_BLOCK_SIZE = 4096;           // one receive, one hand-over
constexpr std::uint32_t RELAY_STREAM_POOL = 102400;  // play SDK's stream buffer

// One TCP connection of a relay, shared by the starting call, the link entry
// and the receive thread.
class CRelaySocket {
public:
    explicit CRelaySocket(qor::platform::SocketNumber s) { m_sock.Set(s); }
    ~CRelaySocket() { m_sock.Close(); }
    CRelaySocket(const CRelaySocket&) = delete;
    CRelaySocket& operator=(const CRelaySocket&) = delete;

    // The number for connecting and asking the local port; only the call
    // that made the socket uses it, before anyone else holds the object.
    qor::platform::SocketNumber Number() const { return m_sock.Get(); }

    // One connect attempt / sending all of it, within nLimitMs: 0, or the
    // error number (the timed-out error when the time ran out, the
    // interrupted-call error once the socket is closed or being closed).
    int Connect(std::uint32_t nAddressNetworkOrder, std::uint16_t wPort, int nLimitMs);
    int SendAll(const void* p, std::size_t n, int nLimitMs = qor::platform::kNoLimit);
    // One receive, within nLimitMs; -1 once the socket is closed or being
    // closed, or when the time ran out.
    int Recv(void* p, int n, int nLimitMs = qor::platform::kNoLimit);

    // Shuts the socket down, ends a connect, send or receive in progress and
    // closes it; a call that is still running closes it as it returns.
    void ShutdownAndClose() { Finish(true); }
    // Closes it without a shutdown (the owner is not receiving).
    void Close() { Finish(false); }

    // For tests: a connect, send or receive is in progress on it.
    bool InUse() const { return (m_nState.load() & kCallMask) != 0; }

private:
    bool Enter(qor::platform::SocketNumber* ps);
    void Leave(std::uint32_t nUnit = kCall);
    void Finish(bool bShutdown);

    // One word instead of a lock, since a receive thread enters and leaves
    // twice per block: the calls inside (connect, send, receive) in the low
    // bits, the closing calls that are waking them in the middle bits, and
    // the closing flag. The socket is closed by whoever brings the word to
    // "closing, no one inside".
    static constexpr std::uint32_t kCall = 1;
    static constexpr std::uint32_t kCallMask = 0xFFFF;
    static constexpr std::uint32_t kWaking = 0x10000;
    static constexpr std::uint32_t kClosing = 0x80000000u;
    std::atomic<std::uint32_t> m_nState{0};
    qor::platform::SharedSocket m_sock;
    qor::platform::SocketWaiter m_waiter;
};

// Closes a start's connection when the start leaves without handing it on:
// a failure, exhausted memory included (the explicit closes of the failure
// paths come first; a second close does nothing).
class CRelaySocketGuard {
public:
    explicit CRelaySocketGuard(const std::shared_ptr<CRelaySocket>& sock) : m_sock(sock) {}
    ~CRelaySocketGuard() {
        if (!m_bKept && m_sock) m_sock->Close();
    }
    CRelaySocketGuard(const CRelaySocketGuard&) = delete;
    CRelaySocketGuard& operator=(const CRelaySocketGuard&) = delete;
    void Keep() { m_bKept = true; }

private:
    const std::shared_ptr<CRelaySocket>& m_sock;  // the start's own, which a reconnect may replace
    bool m_bKept = false;
};

struct RELAY_LINK;

// One receive thread and what it copied when it was started.
struct CRelayThread {
    enum Kind { kLive = 0, kFile = 1 };

    Kind eKind = kLive;
    int nPort = 0;                        // play-SDK port = slot number
    QOR_HWND hWnd = nullptr;              // window, copied from the record
    std::shared_ptr<CRelaySocket> sock;   // its connection
    RELAY_LINK* pLink = nullptr;          // its slot's entry (run flag, port order)
    std::uint64_t nId = 0;                // distinguishes it from later threads of the slot
    std::uint64_t nLiveStopsBefore = 0;   // the slot's live stops before its start began (live threads)

    std::atomic<bool> bStop{false};       // its link's stop (or unload) asked it to end
    std::atomic<bool> bEnding{false};     // it has left its receive loop
    qor::platform::ModuleThread thread;

    // A stop reached this thread: its own stop, the slot's cleared run flag,
    // or unload. Checked at the top of each pass and between the retries of
    // a refused hand-over.
    bool ShouldEnd() const;
};

// One slot of the relay-link table. The first four fields are the design's;
// the rest make stopping, restarting and unloading safe.
struct RELAY_LINK {
    std::shared_ptr<CRelaySocket> sockLive;   // live relay's connection; empty = none
    std::atomic<bool> bRunning{false};        // run flag shared by the slot's live and file relay
    std::shared_ptr<CRelaySocket> sockFile;   // file relay's connection; empty = none
    std::shared_ptr<CRelayThread> hLiveThread;  // the latest live receive thread

    qor::platform::Lock csLink;                        // guards the fields above except bRunning, and those below
    std::list<std::shared_ptr<CRelayThread>> lstThreads;  // receive threads not yet joined
    std::uint64_t nLiveStops = 0;             // live stops so far: a live thread started before one of them
                                              // never sets bRunning
    int nLastExitCode[2] = {-1, -1};          // of the last joined live / file thread

    qor::platform::Lock csPort;                        // the threads' set-up and teardown of the play port
    std::uint64_t nPortOwner = 0;             // id of the thread whose stream is open on the port
};

// The table: 36 entries, no socket, flag false, no thread at load. Never
// destroyed (QOR_RelayShutdown empties it), so that unload may end the links
// whatever order the module's static objects are torn down in.
extern RELAY_LINK* const g_arrRelayLinks;

inline bool QOR_IsRelaySlot(int n) { return n >= 0 && n < RELAY_LINK_COUNT; }

// A new IPv4 stream socket, or null with the system's error in *pnError.
std::shared_ptr<CRelaySocket> QOR_NewRelaySocket(int* pnError);
// Hands the socket of the next connect attempt to the link that shows it to
// its stop; false when the start was stopped meanwhile (no attempt is made).
using RelaySocketPublisher = std::function<bool(const std::shared_ptr<CRelaySocket>&)>;
// Connects to a dotted IPv4 address in at most nAttempts attempts, each
// within nAttemptLimitMs and all of them before the deadline (a text that is
// not a dotted address is refused before any attempt, with the
// invalid-argument error). Each attempt after a failed one takes a fresh
// socket, which replaces *psock: a socket whose connect failed cannot be
// connected again on every system. Before each attempt its socket is handed
// to publish, when given. 0 on success, otherwise the error number of the
// first failure (the interrupted-call error when publish refused).
int QOR_ConnectRelay(std::shared_ptr<CRelaySocket>* psock, const char* pszIP, std::uint16_t wPort, int nAttempts,
                     int nAttemptLimitMs,
                     const qor::platform::Deadline& deadline = qor::platform::Deadline(qor::platform::kNoLimit),
                     const RelaySocketPublisher& publish = nullptr);

// Waits for (and joins) the slot's receive threads that are ending; threads
// still running normally are left alone.
void QOR_WaitForEndingThreads(RELAY_LINK& link);
// The slot's live stops so far, for a live start to hand to its thread.
std::uint64_t QOR_LiveStopsSoFar(RELAY_LINK& link);
// Whether a live stop of the slot came after the count nLiveStopsBefore.
bool QOR_LiveStoppedSince(RELAY_LINK& link, std::uint64_t nLiveStopsBefore);
// A live thread whose port is playing sets the slot's run flag, unless a
// live stop of the slot came after its start began: then the stop wins and
// the thread is told to end. True when the flag was set.
bool QOR_SetRunningUnlessStopped(CRelayThread& t);
// Starts a receive thread for the link and keeps it in the slot's list;
// 0 or the system's error number.
int QOR_StartRelayThread(RELAY_LINK& link, const std::shared_ptr<CRelayThread>& pThread);

// The receive threads (relay_stream.cpp); the argument is a CRelayThread.
int RealPlayStreamThread(void* pThread);
int FilePlayStreamThread(void* pThread);

// The CommandType 1000 document for a live relay (null client address: an
// empty ClientIP element).
std::string QOR_BuildMediaServerCommand(const QOR_REALPLAY* p, std::uint16_t wClientPort, const char* pszClientIP,
                                        const qor::platform::LocalTime& now);
// The CommandType 3000 file-list request.
std::string QOR_BuildFileListRequest(const QOR_FILEPLAY* p);

// The time limit of a whole file-list exchange with the storage server
// (connect, request, length and text): 30 seconds. Tests shorten it.
inline constexpr int kStoreListLimitMs = 30000;
int QOR_StoreListLimitMs();

// The time limit of each connect attempt of a live relay or a relayed
// playback start, and of the send of its request: 5 seconds each. A working
// server answers a connect within one round trip, and TCP resends a lost
// opening segment after 1 s (Linux) or 3 s (Windows), so 5 s still covers one
// loss on either system; a server that has not answered by then is down,
// overloaded or filtered, and the host's thread, which the start holds, must
// not wait for the system's own limit (about 21 s on Windows, over two
// minutes on Linux). Tests shorten them.
inline constexpr int kRelayConnectLimitMs = 5000;
inline constexpr int kRelaySendLimitMs = 5000;
int QOR_RelayConnectLimitMs();
int QOR_RelaySendLimitMs();
