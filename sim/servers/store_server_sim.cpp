// Simulated storage server. A connection carries one request: either a
// CommandType 3000 file-list request (answered with a little-endian u32
// length and the list text, or with one of the scripted misbehaviours), or
// the name of a recording, which is answered with the recording's framed
// stream until it ends or the client closes.
//
// A recording request has no framing, so the server knows it is complete
// when it equals the name of a recording it has (and no longer name begins
// with it), or, in play-any mode, when no byte has come for a moment.
#include <cstring>

#include "frame.h"
#include "sim_servers.h"

namespace qor::sim {

namespace {

// Works out from the bytes alone which kind of request a connection carries, records it, then
// answers it. Serve runs on each connection's thread and polls until it can decide, then hands
// over to ServeList or ServeRecording under the number the record was given. Settings and records
// are shared with the controlling threads and guarded by m_cs, while waiters sleep on m_cv.
constexpr std::size_t kMaxRequest = 1024 * 1024;
constexpr int kQuietMs = 150;
constexpr const char* kListHead =
    "<?xml version=\"1.0\"?>\r\n<Command>\r\n<CommandType>3000</CommandType>\r\n<FileInfo>\r\n";
constexpr const char* kListEnd = "</Command>\r\n";

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Takes the five elements in this fixed order, one per line, and returns the first fault or an
// empty string. Values read before a fault stay in pValues, and entities are kept as received.
std::string CheckListRequest(const std::string& req, std::map<std::string, std::string>* pValues) {
    if (!StartsWith(req, kListHead)) return "the request does not begin with the 79-byte head";
    std::size_t at = std::strlen(kListHead);
    const char* const names[] = {"DvrIP", "DvrPort", "DvrChannel", "StartTime", "EndTime"};
    for (const char* name : names) {
        std::size_t crlf = req.find("\r\n", at);
        if (crlf == std::string::npos) return std::string("no line for ") + name;
        std::string line = req.substr(at, crlf - at);
        std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
        // The length test comes first so that the subtraction below cannot wrap: "<DvrIP>" alone
        // has 7 characters, fewer than the 15 of both tags. An empty value passes.
        if (!StartsWith(line, open) || line.size() < open.size() + close.size() ||
            line.compare(line.size() - close.size(), close.size(), close) != 0)
            return std::string("the line for ") + name + " is malformed";
        (*pValues)[name] = line.substr(open.size(), line.size() - open.size() - close.size());
        at = crlf + 2;
    }
    // Compares everything that is left, so surplus bytes read along with the request make it
    // invalid.
    if (req.compare(at, std::string::npos, "</FileInfo>\r\n</Command>\r\n") != 0) return "the request's end is malformed";
    return std::string();
}

// Lowest byte first: 258 is appended as 02 01 00 00.
void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

const char* CStoreServerSim::ListHead() { return kListHead; }

// Start belongs here and not in the base constructor, because accepted connections call the
// virtual Serve and use this class's members.
CStoreServerSim::CStoreServerSim(std::uint16_t wPort) : CLoopbackServer(wPort) { Start(); }

// Stop must run before the mutex, the records and the other members that Serve uses are destroyed.
CStoreServerSim::~CStoreServerSim() { Stop(); }

void CStoreServerSim::SetListReply(const ListReply& reply) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_listReply = reply;
}

void CStoreServerSim::AddRecording(const std::string& strName, const Recording& recording) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_recordings[strName] = recording;
}

void CStoreServerSim::SetPlayAnyRequest(bool bAny) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_bPlayAny = bAny;
}

void CStoreServerSim::SetFrameSentHook(FrameSentHook hook) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_hook = std::move(hook);
}

// Returns a copy, so the caller can walk it while connections go on changing the records.
std::vector<CStoreServerSim::Request> CStoreServerSim::Requests() const {
    std::lock_guard<std::mutex> lock(m_cs);
    return std::vector<Request>(m_requests.begin(), m_requests.end());
}

bool CStoreServerSim::WaitRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, timeout, [&] { return m_nForgotten + m_requests.size() >= n; });
}

void CStoreServerSim::ForgetEnded() {
    std::lock_guard<std::mutex> lock(m_cs);
    // Removes from the front only, since At finds a record by subtracting m_nForgotten; a gap in
    // the middle would shift the later ones.
    while (!m_requests.empty() && m_requests.front().bEnded) {
        m_requests.pop_front();
        ++m_nForgotten;
    }
}

// Also true when nothing is recorded. A connection whose request is still being read has no record
// yet and is not waited for.
bool CStoreServerSim::WaitAllEnded(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, timeout, [&] {
        for (const auto& r : m_requests)
            if (!r.bEnded) return false;
        return true;
    });
}

// The change runs with m_cs held, so it must not call a method that locks m_cs again.
void CStoreServerSim::Update(std::size_t nIndex, const std::function<void(Request&)>& change) {
    {
        std::lock_guard<std::mutex> lock(m_cs);
        change(At(nIndex));
    }
    m_cv.notify_all();
}

void CStoreServerSim::Serve(platform::SocketNumber s) {
    enum { kUndecided, kList, kRecording, kBroken } kind = kUndecided;
    std::string req;
    Recording rec;
    std::string strError;
    auto tLast = std::chrono::steady_clock::now();
    char buf[4096];
    for (;;) {
        // What has come so far: a whole list request, a recording's name, or not yet.
        if (!req.empty() && (StartsWith(req, "<?xml") || StartsWith(std::string("<?xml"), req))) {
            if (req.find(kListEnd) != std::string::npos) kind = kList;
        } else {
            std::lock_guard<std::mutex> lock(m_cs);
            auto it = m_recordings.find(req);
            bool bLonger = false;
            // The map is sorted, so the names beginning with req follow each other from
            // lower_bound on. With "cam1" and "cam10" registered, "cam1" stays undecided because a
            // "0" may still come.
            for (auto jt = m_recordings.lower_bound(req); jt != m_recordings.end() && StartsWith(jt->first, req); ++jt)
                if (jt->first.size() > req.size()) bLonger = true;
            if (it != m_recordings.end() && !bLonger) {
                kind = kRecording;
                rec = it->second;
            } else if (m_bPlayAny &&
                       std::chrono::steady_clock::now() - tLast > std::chrono::milliseconds(kQuietMs)) {
                kind = kRecording;
                rec = Recording{};
                // Hashing the text gives the same request the same frames each time; the default
                // options make the stream endless.
                rec.nSeed = Fnv1a(reinterpret_cast<const std::uint8_t*>(req.data()), req.size());
            }
        }
        if (kind != kUndecided) break;
        // Tested before the next read, so req can pass the limit by up to 4,095 bytes.
        if (req.size() >= kMaxRequest) {
            kind = kBroken;
            strError = "the request is too long";
            break;
        }
        if (Stopping()) return;
        // The short wait lets the loop come back without new data to notice a stop, the end of the
        // quiet period or a newly added recording.
        if (!platform::WaitReadable(s, 20)) continue;
        int r = platform::Recv(s, buf, sizeof buf);
        if (r <= 0) {
            kind = kBroken;
            strError = "the connection ended before the request was complete";
            break;
        }
        req.append(buf, static_cast<std::size_t>(r));
        tLast = std::chrono::steady_clock::now();
    }

    Request request;
    request.strBytes = req;
    request.bList = kind == kList;
    // A malformed list request is only recorded as invalid; it still gets the scripted reply.
    if (kind == kList) strError = CheckListRequest(req, &request.values);
    request.strError = strError;
    request.bValid = strError.empty();
    request.bEnded = kind == kBroken;
    ListReply reply;
    std::size_t nIndex;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        reply = m_listReply;
        // Numbering and appending share one lock, so parallel connections get distinct numbers.
        // With 3 forgotten and 2 held, the new record is number 5, found at position 2.
        nIndex = m_nForgotten + m_requests.size();
        m_requests.push_back(request);
    }
    // Wakes waiters before the answer starts, as an endless recording would otherwise hold them
    // up.
    m_cv.notify_all();
    if (kind == kList)
        ServeList(s, nIndex, reply);
    else if (kind == kRecording)
        ServeRecording(s, nIndex, rec);
    Update(nIndex, [](Request& r) { r.bEnded = true; });
}

void CStoreServerSim::ServeList(platform::SocketNumber s, std::size_t nIndex, const ListReply& reply) {
    if (!reply.bSendLength) return;
    std::string out;
    std::int64_t nAnnounced = reply.bOverrideLength ? reply.nAnnounced : static_cast<std::int64_t>(reply.strText.size());
    // Keeps the low 32 bits: -1 goes out as FF FF FF FF, and 4294967296 as zero.
    PutLe32(out, static_cast<std::uint32_t>(nAnnounced));
    // The announced length is not adjusted to the cut: 10 bytes of text with nTextBytes 4 announce
    // 10 and send 4.
    out += reply.strText.substr(0, reply.nTextBytes);
    out += reply.strSurplus;
    SendPieces(s, out.data(), out.size(), reply.nPieceSize, reply.nPieceGapMs);
    Update(nIndex, [&](Request& r) { r.nBytesSent = out.size(); });
}

void CStoreServerSim::ServeRecording(platform::SocketNumber s, std::size_t nIndex, const Recording& rec) {
    FrameSentHook hook;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        // Copied so that the hook is called without m_cs held; a hook set later applies to later
        // recordings.
        hook = m_hook;
    }
    // Stores running totals, so Requests shows progress during the stream. No notify is needed, as
    // no wait looks at these counts.
    SimStreamFrames(*this, s, rec.nSeed, rec.stream, hook, [&](std::uint64_t nSent, std::uint64_t nPeer) {
        std::lock_guard<std::mutex> lock(m_cs);
        At(nIndex).nBytesSent = nSent;
        At(nIndex).nBytesAfterRequest = nPeer;
    });
}

}  // namespace qor::sim
