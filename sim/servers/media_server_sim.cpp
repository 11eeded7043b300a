// Simulated stream media server. A connection carries one CommandType 1000
// document, sent right after connecting with nothing before or after it; the
// server reads up to the document's closing line, checks every line against
// the expected form, records the values, and then streams the channel named
// in the document until the client closes the connection.
#include <cstdlib>
#include <cstring>

#include "sim_servers.h"

namespace qor::sim {

namespace {

// Tested before each receive, not after, so the collected text can pass this limit by almost one
// 4096-byte read.
constexpr std::size_t kMaxDocument = 64 * 1024;
constexpr const char* kDocumentEnd = "</Command>\r\n";

// The order is part of the check: CheckDocument expects these elements one per line in exactly
// this sequence.
const char* const kInfoElements[] = {"ClientIP",    "ClientPort",  "DvrIP",        "DvrChannel",
                                     "DvrPort",     "ChannelType", "SendMode",     "DvrUserName",
                                     "DvrPassWord", "DevSmallType", "ChannelTypeName"};

// Works in one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". An
// ampersand that starts none of the three entities is copied as it stands.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 4, "&lt;") == 0) {
            out += '<';
            i += 4;
        } else if (s.compare(i, 4, "&gt;") == 0) {
            out += '>';
            i += 4;
        } else if (s.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 5;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// "<Name>value</Name>" or "<Name/>"; the raw value in *pValue.
bool ParseValueLine(const std::string& line, const std::string& name, std::string* pValue) {
    if (line == "<" + name + "/>") {
        pValue->clear();
        return true;
    }
    std::string open = "<" + name + ">", close = "</" + name + ">";
    // The length test comes first because the subtractions after it would wrap below zero on a
    // short line. For DvrIP the tags take 7 and 8 characters, so a line under 15 is turned down
    // here.
    if (line.size() < open.size() + close.size() || line.compare(0, open.size(), open) != 0 ||
        line.compare(line.size() - close.size(), close.size(), close) != 0)
        return false;
    *pValue = line.substr(open.size(), line.size() - open.size() - close.size());
    // A raw angle bracket fails the line, though *pValue has been written by then. An escaped one
    // passes, since the caller unescapes only afterwards.
    return pValue->find('<') == std::string::npos && pValue->find('>') == std::string::npos;
}

}  // namespace

// Returns an empty string for a good document, otherwise the first mismatch found. Values read
// before the mismatch stay in the two outputs, so a rejected session can still show some of them.
std::string CMediaServerSim::CheckDocument(const std::string& doc, std::map<std::string, std::string>* pValues,
                                           std::vector<std::string>* pOrder) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < doc.size()) {
        std::size_t crlf = doc.find("\r\n", at);
        if (crlf == std::string::npos) return "the document does not end in CR LF";
        std::string line = doc.substr(at, crlf - at);
        // The line was cut at the first CR LF pair, so a CR or LF left inside it stands alone:
        // "a\r\r\n" gives "a\r" and fails.
        if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos)
            return "a line holds a bare CR or LF";
        lines.push_back(line);
        at = crlf + 2;
    }
    struct Expected {
        const char* pszFixed;  // a fixed line, or null for a value element
        const char* pszName;
    };
    std::vector<Expected> expected = {{"<?xml version=\"1.0\"  encoding=\"GB2312\"?>", nullptr},
                                      {"<Command>", nullptr},
                                      {"<CommandType>1000</CommandType>", "CommandType"},
                                      {"<CommandInfo>", nullptr}};
    for (const char* name : kInfoElements) expected.push_back({nullptr, name});
    expected.push_back({"</CommandInfo>", nullptr});
    expected.push_back({nullptr, "CommandTime"});
    expected.push_back({"</Command>", nullptr});
    // 4 opening lines, 11 info elements and 3 closing lines make 18. Equal counts let the loop
    // below index both lists with one i.
    if (lines.size() != expected.size())
        return "expected " + std::to_string(expected.size()) + " lines, got " + std::to_string(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Expected& e = expected[i];
        if (e.pszFixed != nullptr) {
            if (lines[i] != e.pszFixed) return "line " + std::to_string(i + 1) + " is not " + e.pszFixed;
            // The command type is a fixed line that also counts as a value, so it is recorded like
            // the parsed elements.
            if (e.pszName != nullptr) {
                (*pValues)[e.pszName] = "1000";
                pOrder->push_back(e.pszName);
            }
            continue;
        }
        std::string value;
        if (!ParseValueLine(lines[i], e.pszName, &value))
            return "line " + std::to_string(i + 1) + " is not the element " + e.pszName;
        (*pValues)[e.pszName] = Unescape(value);
        pOrder->push_back(e.pszName);
    }
    return std::string();
}

CMediaServerSim::CMediaServerSim(std::uint16_t wPort) : CLoopbackServer(wPort) { Start(); }

// Stopped here and not left to the base class, whose destructor runs only after this class's own
// members are gone.
CMediaServerSim::~CMediaServerSim() { Stop(); }

// Serve copies the options when it registers a session, so a change reaches later sessions and not
// one already streaming.
void CMediaServerSim::SetStreamOptions(const SIM_STREAM_OPTIONS& options) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_options = options;
}

void CMediaServerSim::SetFrameSentHook(FrameSentHook hook) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_hook = std::move(hook);
}

std::vector<CMediaServerSim::Session> CMediaServerSim::Sessions() const {
    std::lock_guard<std::mutex> lock(m_cs);
    return std::vector<Session>(m_sessions.begin(), m_sessions.end());
}

// Forgotten sessions count too, so n is a total since the server was created. A session counts
// once its document has been judged, valid or not, rather than on connecting.
bool CMediaServerSim::WaitSessions(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, timeout, [&] { return m_nForgotten + m_sessions.size() >= n; });
}

// Removes from the front only, stopping at the first session still running. With ended, running,
// ended, just the first goes. Sessions thus keep their overall number, which is m_nForgotten plus
// their place in the list.
void CMediaServerSim::ForgetEnded() {
    std::lock_guard<std::mutex> lock(m_cs);
    while (!m_sessions.empty() && m_sessions.front().bEnded) {
        m_sessions.pop_front();
        ++m_nForgotten;
    }
}

// True at once when the list is empty. A connection still sending its document is not listed yet,
// so it is not waited for.
bool CMediaServerSim::WaitAllEnded(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, timeout, [&] {
        for (const auto& s : m_sessions)
            if (!s.bEnded) return false;
        return true;
    });
}

void CMediaServerSim::Serve(platform::SocketNumber s) {
    std::string doc;
    char buf[4096];
    bool bComplete = false;
    while (doc.size() < kMaxDocument) {
        int r = Receive(s, buf, sizeof buf);
        if (r <= 0) break;
        doc.append(buf, static_cast<std::size_t>(r));
        // Searches the whole text again each time, as the closing line may be split between two
        // receives.
        std::size_t end = doc.find(kDocumentEnd);
        if (end != std::string::npos) {
            bComplete = true;
            break;
        }
    }
    Session session;
    session.wPeerPort = platform::PeerPort(s);
    std::size_t end = doc.find(kDocumentEnd);
    std::string surplus;
    if (end != std::string::npos) {
        surplus = doc.substr(end + std::strlen(kDocumentEnd));
        doc.resize(end + std::strlen(kDocumentEnd));
    }
    session.strDocument = doc;
    session.nBytesAfterDocument = surplus.size();
    session.strError = bComplete ? CheckDocument(doc, &session.values, &session.order)
                                 : "the connection ended before the document did";
    session.bValid = session.strError.empty();
    SIM_STREAM_OPTIONS options;
    FrameSentHook hook;
    std::size_t nIndex;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        options = m_options;
        hook = m_hook;
        // Taken under the same lock as the push, so the number is unique: with 2 forgotten and 3
        // listed it is 5.
        nIndex = m_nForgotten + m_sessions.size();
        // A rejected document is never streamed, so its session is entered as already ended.
        session.bEnded = !session.bValid;
        // The list holds a copy; from here on, changes must go through At(nIndex) under the lock,
        // not through the local session.
        m_sessions.push_back(session);
    }
    m_cv.notify_all();
    if (!session.bValid) return;

    const std::uint64_t nBefore = session.nBytesAfterDocument;
    const auto nChannel = static_cast<std::uint32_t>(std::strtol(session.values["DvrChannel"].c_str(), nullptr, 10));
    // Both counts replace the stored ones, so they are taken as running totals. Bytes that arrived
    // along with the document are added back each time: 10 of those and 5 later ones give 15.
    SimStreamFrames(*this, s, nChannel, options, hook, [&](std::uint64_t nSent, std::uint64_t nPeer) {
        std::lock_guard<std::mutex> lock(m_cs);
        At(nIndex).nBytesSent = nSent;
        At(nIndex).nBytesAfterDocument = nBefore + nPeer;
    });
    {
        std::lock_guard<std::mutex> lock(m_cs);
        // Until this is set ForgetEnded cannot drop the session, which keeps nIndex usable
        // throughout the streaming.
        At(nIndex).bEnded = true;
    }
    m_cv.notify_all();
}

}  // namespace qor::sim
