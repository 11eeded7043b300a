// Server simulators: a stream media server and a storage server speaking the
// relay protocols on 127.0.0.1, for the tests (in process), the demo host and
// integrators without the real servers. Each listens on an ephemeral port
// (or the one given), serves every connection on a thread of its own, checks
// what it receives against the protocol, records it, and can misbehave on
// request. Both are bounded (connections, request sizes) and stop by
// themselves, closing every connection, when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_platform/host_platform.h"

namespace qor::sim {

// Listener and connection threads shared by both simulators.
class CLoopbackServer {
public:
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    bool Listening() const { return m_listener != platform::kInvalidSocket; }
    // Why it does not listen: the sockets layer's error number (0 when it does).
    int ListenError() const { return m_nListenError; }
    std::uint16_t Port() const { return m_wPort; }
    // Connections accepted so far / not yet over (served and closed).
    std::size_t Accepted() const { return m_nAccepted.load(); }
    std::size_t Active() const { return m_nActive.load(); }

    // Helpers for serving a connection.
    bool Stopping() const { return m_bStop.load(); }
    // Receives up to n bytes, giving up when the server stops; <= 0 at the
    // end of the connection or on error.
    int Receive(platform::SocketNumber s, void* p, int n);
    // Sends all bytes, in pieces of nPiece bytes (0: one piece) with a pause
    // of nGapMs between them; false when the peer is gone.
    bool SendPieces(platform::SocketNumber s, const void* p, std::size_t n, std::size_t nPiece, int nGapMs);
    // Waits until time t unless the server stops first; false when it stops.
    bool WaitUntil(std::chrono::steady_clock::time_point t);

protected:
    explicit CLoopbackServer(std::uint16_t wPort);
    virtual ~CLoopbackServer();
    // Starts accepting; called by the derived constructor once it is ready.
    void Start();
    // Ends accepting and every connection; called by the derived destructor.
    void Stop();
    // Serves one connection; the socket is closed afterwards.
    virtual void Serve(platform::SocketNumber s) = 0;

private:
    void AcceptLoop();

    struct Connection {
        std::thread thread;
        platform::SocketNumber s;
        std::atomic<bool> bDone{false};
    };

    platform::SocketNumber m_listener = platform::kInvalidSocket;
    std::uint16_t m_wPort = 0;
    int m_nListenError = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<std::size_t> m_nAccepted{0};
    std::atomic<std::size_t> m_nActive{0};
    std::thread m_acceptThread;
    std::mutex m_csConnections;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::mutex m_csWait;
    std::condition_variable m_cvWait;
};

// Stream options of one connection: framed video (sim/stream/frame.h) at a
// bit rate, optionally cut short or sent in pieces.
struct SIM_STREAM_OPTIONS {
    std::uint64_t nBitRate = 8000000;     // bits per second; 0 = as fast as the connection takes
    std::uint32_t nFramePayload = 4080;   // payload bytes per frame (frames of 4,096 bytes)
    std::uint64_t nTotalBytes = 0;        // end of the stream (close) after this many bytes; 0 = endless
    bool bKeepOpen = false;               // after nTotalBytes, wait for the client's close instead
    std::size_t nPieceSize = 0;           // send each frame in pieces of this size; 0 = whole
    int nPieceGapMs = 0;                  // pause between pieces
};

// Called before a frame is sent: channel (or recording seed), sequence number.
using FrameSentHook = std::function<void(std::uint32_t nStream, std::uint32_t nSequence)>;

// The stream media server: reads one CommandType 1000 document, checks it
// line by line and streams the requested channel (the frame generator's
// seed is the channel number) until the connection closes.
class CMediaServerSim : public CLoopbackServer {
public:
    struct Session {
        std::string strDocument;                    // the bytes of the document as received
        bool bValid = false;                        // header, elements in order, CR LF everywhere
        std::string strError;                       // why not, when not
        std::map<std::string, std::string> values;  // element values, entities resolved
        std::vector<std::string> order;             // element names in the order received
        std::uint16_t wPeerPort = 0;                // the client's port as the server sees it
        std::uint64_t nBytesAfterDocument = 0;      // anything the client sent later (must stay 0)
        std::uint64_t nBytesSent = 0;               // stream bytes sent
        bool bEnded = false;                        // the connection is over
    };

    explicit CMediaServerSim(std::uint16_t wPort = 0);
    ~CMediaServerSim() override;

    // For connections accepted from now on.
    void SetStreamOptions(const SIM_STREAM_OPTIONS& options);
    void SetFrameSentHook(FrameSentHook hook);

    // The sessions recorded (all of them, unless ForgetEnded dropped some).
    std::vector<Session> Sessions() const;
    // Waits until at least n sessions have their document (or ended),
    // forgotten ones included.
    bool WaitSessions(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until every session so far has ended.
    bool WaitAllEnded(std::chrono::milliseconds timeout) const;
    // Drops the records of the sessions that have ended, oldest first up to
    // the first one still running (for a long run, whose records would
    // otherwise grow without end).
    void ForgetEnded();

    // Checks a document; empty when valid, else the first fault. Fills the
    // element values and their order.
    static std::string CheckDocument(const std::string& strDocument, std::map<std::string, std::string>* pValues,
                                     std::vector<std::string>* pOrder);

protected:
    void Serve(platform::SocketNumber s) override;

private:
    mutable std::mutex m_cs;
    mutable std::condition_variable m_cv;
    SIM_STREAM_OPTIONS m_options;
    FrameSentHook m_hook;
    std::deque<Session> m_sessions;   // from session number m_nForgotten on
    std::size_t m_nForgotten = 0;
    Session& At(std::size_t nIndex) { return m_sessions[nIndex - m_nForgotten]; }
};

// The storage server: a CommandType 3000 request gets a length-prefixed list
// text (u32 little-endian length, then the text); any other request is the
// name of a recording and gets that recording's framed stream.
class CStoreServerSim : public CLoopbackServer {
public:
    // How the next list requests are answered.
    struct ListReply {
        std::string strText;              // the list text
        bool bSendLength = true;          // false: close before the length
        bool bOverrideLength = false;     // announce nAnnounced instead of the text's size
        std::int64_t nAnnounced = 0;      // (negative and huge values included)
        std::size_t nTextBytes = std::string::npos;  // send only this much of the text, then close
        std::string strSurplus;           // bytes sent after the text
        std::size_t nPieceSize = 0;       // send the reply in pieces of this size; 0 = whole
        int nPieceGapMs = 20;             // pause between pieces
    };
    struct Recording {
        std::uint32_t nSeed = 0;
        SIM_STREAM_OPTIONS stream;        // nTotalBytes: the recording's length (0 = endless)
    };
    struct Request {
        std::string strBytes;             // the request exactly as received
        bool bList = false;               // a CommandType 3000 request
        bool bValid = false;              // a list request in the expected form / a known recording
        std::string strError;
        std::map<std::string, std::string> values;  // DvrIP, DvrPort, DvrChannel, StartTime, EndTime
        std::uint64_t nBytesAfterRequest = 0;
        std::uint64_t nBytesSent = 0;
        bool bEnded = false;
    };

    explicit CStoreServerSim(std::uint16_t wPort = 0);
    ~CStoreServerSim() override;

    void SetListReply(const ListReply& reply);
    // A request equal to strName plays this recording.
    void AddRecording(const std::string& strName, const Recording& recording);
    // Plays any other text too (once no byte has come for a moment), seeded
    // from the text; for the stand-alone server.
    void SetPlayAnyRequest(bool bAny);
    void SetFrameSentHook(FrameSentHook hook);

    // The requests recorded (all of them, unless ForgetEnded dropped some).
    std::vector<Request> Requests() const;
    // Waits until at least n requests came, forgotten ones included.
    bool WaitRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    bool WaitAllEnded(std::chrono::milliseconds timeout) const;
    // As CMediaServerSim::ForgetEnded, for the requests.
    void ForgetEnded();

    // The 79-byte head of a list request.
    static const char* ListHead();

protected:
    void Serve(platform::SocketNumber s) override;

private:
    void ServeList(platform::SocketNumber s, std::size_t nIndex, const ListReply& reply);
    void ServeRecording(platform::SocketNumber s, std::size_t nIndex, const Recording& rec);
    void Update(std::size_t nIndex, const std::function<void(Request&)>& change);

    mutable std::mutex m_cs;
    mutable std::condition_variable m_cv;
    ListReply m_listReply;
    std::map<std::string, Recording> m_recordings;
    bool m_bPlayAny = false;
    FrameSentHook m_hook;
    std::deque<Request> m_requests;  // from request number m_nForgotten on
    std::size_t m_nForgotten = 0;
    Request& At(std::size_t nIndex) { return m_requests[nIndex - m_nForgotten]; }
};

// Streams framed video on s until the peer closes, the stream's total is
// reached or the server stops. Counts bytes the peer sends meanwhile.
// Used by both simulators; nSent and nPeerBytes are updated as it goes.
bool SimStreamFrames(CLoopbackServer& server, platform::SocketNumber s, std::uint32_t nSeed,
                     const SIM_STREAM_OPTIONS& options, const FrameSentHook& hook,
                     const std::function<void(std::uint64_t nSent, std::uint64_t nPeerBytes)>& progress);

}  // namespace qor::sim
