// Internals of the server relay shared by its own files (and by its tests):
// the relay-link table, the shared connection object and the receive-thread
// record.
//
// Rules the relay keeps:
// - A link's socket is closed exactly once, and never while a receive on
//   another thread is using its number: the stop shuts it down (which ends
//   the receive) and the close follows as soon as that receive returns.
// - A receive thread copies the port, the window and its connection when it
//   is started and never reads the host's record.
// - Every receive thread ends when its link is stopped, also while the play
//   SDK keeps refusing data, and is joined before the module goes away.
// - A start on a slot first waits for the slot's threads that are ending, so
//   an old teardown never stops the port of the new link.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

    // One receive / sending all of it; -1 / false once the socket is closed.
    int Recv(void* p, int n);
    bool SendAll(const void* p, std::size_t n);

    // Shuts the socket down (ending a receive in progress) and closes it; a
    // receive that is still running closes it as it returns.
    void ShutdownAndClose() { Finish(true); }
    // Closes it without a shutdown (the owner is not receiving).
    void Close() { Finish(false); }

private:
    bool Enter(qor::platform::SocketNumber* ps);
    void Leave();
    void Finish(bool bShutdown);

    std::mutex m_cs;
    int m_nBusy = 0;
    bool m_bClosing = false;
    qor::platform::SharedSocket m_sock;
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

    std::mutex csLink;                        // guards the fields above except bRunning, and lstThreads
    std::list<std::shared_ptr<CRelayThread>> lstThreads;  // receive threads not yet joined
    int nLastExitCode[2] = {-1, -1};          // of the last joined live / file thread

    std::mutex csPort;                        // the threads' set-up and teardown of the play port
    std::uint64_t nPortOwner = 0;             // id of the thread whose stream is open on the port
};

// The table: 36 entries, no socket, flag false, no thread at load. Never
// destroyed (QOR_RelayShutdown empties it), so that unload may end the links
// whatever order the module's static objects are torn down in.
extern RELAY_LINK* const g_arrRelayLinks;

inline bool QOR_IsRelaySlot(int n) { return n >= 0 && n < RELAY_LINK_COUNT; }

// A new IPv4 stream socket, or null with the system's error in *pnError.
std::shared_ptr<CRelaySocket> QOR_NewRelaySocket(int* pnError);
// Connects to a dotted IPv4 address in at most nAttempts attempts (a text
// that is not a dotted address is refused before any attempt, with the
// invalid-argument error). Where the system leaves a socket unusable after a
// failed attempt, the next attempt takes a fresh socket, which replaces
// *psock. 0 on success, otherwise the error number of the last failure.
int QOR_ConnectRelay(std::shared_ptr<CRelaySocket>* psock, const char* pszIP, std::uint16_t wPort, int nAttempts);

// Waits for (and joins) the slot's receive threads that are ending; threads
// still running normally are left alone.
void QOR_WaitForEndingThreads(RELAY_LINK& link);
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

// For tests: starts now waiting for an ending thread; waits until every
// thread of slot n has finished and joins them (false at the deadline); the
// exit code of the slot's last joined live or file thread.
int QOR_RelayStartsWaiting();
bool QOR_RelayJoinSlot(int n, int nTimeoutMs);
int QOR_RelayLastExitCode(int n, CRelayThread::Kind eKind);
