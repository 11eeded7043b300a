// Listener and connection threads of the server simulators, and the framed
// stream both of them send. A connection's socket is shut down when its
// serving ends (the peer sees the close at once) and closed only after its
// thread has been joined, so no shutdown can reach a reused number.
#include <algorithm>

#include "frame.h"
#include "sim_servers.h"

namespace qor::sim {

namespace {
// Counts finished connections too until the accept loop has reaped them; with 128 in the list the
// next client is accepted and closed at once.
constexpr std::size_t kMaxConnections = 128;
// Bounds how long a thread waiting on a socket takes to notice m_bStop.
constexpr int kPollMs = 20;
}  // namespace

CLoopbackServer::CLoopbackServer(std::uint16_t wPort) {
    m_listener = platform::ListenLoopback(wPort, &m_wPort);
    // A failed listen does not throw; the error is kept here instead.
    if (m_listener == platform::kInvalidSocket) m_nListenError = platform::LastSocketError();
}

CLoopbackServer::~CLoopbackServer() { Stop(); }

void CLoopbackServer::Start() {
    if (Listening()) m_acceptThread = std::thread(&CLoopbackServer::AcceptLoop, this);
}

// A repeated call finds no joinable thread, an empty list and an invalid listener, so it does
// nothing more.
void CLoopbackServer::Stop() {
    {
        // Setting the flag under m_csWait keeps WaitUntil from testing it just before the change
        // and then sleeping through the notification.
        std::lock_guard<std::mutex> lock(m_csWait);
        m_bStop = true;
    }
    m_cvWait.notify_all();
    // Joined before m_csConnections is taken, because the accept loop takes that lock itself;
    // afterwards no connection can be added.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::lock_guard<std::mutex> lock(m_csConnections);
    // Every socket is shut down before the first join, so the connections wind down together
    // rather than one after another.
    for (auto& c : m_connections) platform::ShutdownBoth(c->s);
    for (auto& c : m_connections) {
        if (c->thread.joinable()) c->thread.join();
        platform::CloseSocket(c->s);
        --m_nActive;
    }
    m_connections.clear();
    if (m_listener != platform::kInvalidSocket) {
        platform::CloseSocket(m_listener);
        m_listener = platform::kInvalidSocket;
    }
}

void CLoopbackServer::AcceptLoop() {
    while (!m_bStop.load()) {
        {
            // Reap finished connections: join, then close.
            std::lock_guard<std::mutex> lock(m_csConnections);
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                if ((*it)->bDone.load()) {
                    (*it)->thread.join();
                    platform::CloseSocket((*it)->s);
                    --m_nActive;
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // The timeout brings the loop round to the stop flag and the reaping even when no client
        // connects.
        if (!platform::WaitReadable(m_listener, kPollMs)) continue;
        platform::SocketNumber s = platform::Accept(m_listener);
        if (s == platform::kInvalidSocket) continue;
        std::lock_guard<std::mutex> lock(m_csConnections);
        if (m_connections.size() >= kMaxConnections || m_bStop.load()) {
            platform::CloseSocket(s);
            continue;
        }
        ++m_nAccepted;
        ++m_nActive;
        platform::SetNoDelay(s);
        auto c = std::make_unique<Connection>();
        c->s = s;
        // The raw pointer outlives the move into the list: only the unique_ptr moves, and the
        // Connection is destroyed only after its thread is joined.
        Connection* pc = c.get();
        c->thread = std::thread([this, pc] {
            Serve(pc->s);
            platform::ShutdownBoth(pc->s);
            // Must stay the thread's last access to pc, since the reaper closes the socket and
            // frees the object once it has seen this.
            pc->bDone = true;
        });
        m_connections.push_back(std::move(c));
    }
}

// Returns whatever one Recv gives, possibly fewer than n bytes, or -1 once the server is stopping.
int CLoopbackServer::Receive(platform::SocketNumber s, void* p, int n) {
    while (!m_bStop.load()) {
        if (platform::WaitReadable(s, kPollMs)) return platform::Recv(s, p, n);
    }
    return -1;
}

bool CLoopbackServer::SendPieces(platform::SocketNumber s, const void* p, std::size_t n, std::size_t nPiece,
                                 int nGapMs) {
    const auto* at = static_cast<const std::uint8_t*>(p);
    // Zero means one piece. With n = 10 and nPiece = 4 the pieces are 4, 4 and 2 bytes, with a gap
    // after the first two only.
    if (nPiece == 0) nPiece = n;
    while (n > 0) {
        std::size_t k = std::min(n, nPiece);
        if (!platform::SendAll(s, at, k)) return false;
        at += k;
        n -= k;
        if (n > 0 && nGapMs > 0 &&
            !WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(nGapMs)))
            return false;
    }
    return true;
}

bool CLoopbackServer::WaitUntil(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> lock(m_csWait);
    // True when the time was reached, false when the server is stopping, even if t has already
    // passed.
    return !m_cvWait.wait_until(lock, t, [&] { return m_bStop.load(); });
}

// True only when the requested total was sent and the connection need not stay open; a closed
// peer, a failed send or a stop gives false.
bool SimStreamFrames(CLoopbackServer& server, platform::SocketNumber s, std::uint32_t nSeed,
                     const SIM_STREAM_OPTIONS& options, const FrameSentHook& hook,
                     const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    FrameGenerator gen(nSeed, options.nFramePayload);
    std::vector<std::uint8_t> frame;
    std::uint8_t peek[4096];
    std::uint64_t nSent = 0;
    std::uint64_t nPeer = 0;
    const auto tStart = std::chrono::steady_clock::now();
    while (!server.Stopping()) {
        // Whatever the client sends meanwhile is counted; its close ends the stream.
        while (platform::WaitReadable(s, 0)) {
            int r = platform::Recv(s, peek, sizeof peek);
            if (r <= 0) return false;
            nPeer += static_cast<std::uint64_t>(r);
            progress(nSent, nPeer);
        }
        if (options.nTotalBytes != 0 && nSent >= options.nTotalBytes) {
            if (!options.bKeepOpen) return true;
            // The 20 ms wait keeps this idle phase from spinning while still noticing the client's
            // close and a stop.
            if (platform::WaitReadable(s, 20)) {
                int r = platform::Recv(s, peek, sizeof peek);
                if (r <= 0) return false;
                nPeer += static_cast<std::uint64_t>(r);
                progress(nSent, nPeer);
            }
            continue;
        }
        frame.clear();
        std::size_t n = gen.Next(frame);
        // The last frame is cut to hit the total exactly: with 300-byte frames and a total of
        // 1000, the fourth sends 100 bytes.
        if (options.nTotalBytes != 0 && nSent + n > options.nTotalBytes)
            n = static_cast<std::size_t>(options.nTotalBytes - nSent);
        if (options.nBitRate != 0) {
            // Due times count from the start, so delays don't add up and a late sender catches up
            // without waiting. At 1,000,000 bits per second, the frame after 125,000 bytes is due
            // at 1 s.
            auto due = tStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(nSent) * 8.0 /
                                                                  static_cast<double>(options.nBitRate)));
            if (due > std::chrono::steady_clock::now() && !server.WaitUntil(due)) return false;
        }
        // Called before the send, so the hook also sees a frame that is then cut short or fails to
        // go out.
        if (hook) hook(nSeed, gen.Sequence() - 1);
        if (!server.SendPieces(s, frame.data(), n, options.nPieceSize, options.nPieceGapMs)) return false;
        nSent += n;
        progress(nSent, nPeer);
    }
    return false;
}

}  // namespace qor::sim
