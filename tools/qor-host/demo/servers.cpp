// The demo's server roads, against the server simulators running in this
// process on 127.0.0.1: the stream media server's live relay (the command
// document it received, a few seconds of relayed video with its figures and
// the stream's integrity, the stop), and the storage server's file list and
// relayed playback of a stored recording.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "extras.h"
#include "host_platform/console.h"
#include "sim_servers.h"

namespace qorhost {

namespace {

constexpr const char* kDeviceIP = "192.0.2.30";
constexpr int kDevicePort = 8000;
constexpr const char* kUser = "relay";
constexpr const char* kPassword = "relay&demo<5>";  // never printed; sent escaped inside the command
constexpr int kLiveLink = 5;
constexpr int kStorePort = 6;
constexpr std::uint64_t kLiveBitRate = 4000000;  // an ordinary main stream
constexpr std::uint64_t kStoredBytes = 512 * 1024;

SIM_PLAY_PORT_STATS PortStats(int nPort) {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(nPort, &s);
    return s;
}

std::uint64_t WindowFrames(QOR_HWND hWnd) {
    SIM_WINDOW_STATS s{};
    SimWindow_GetStats(hWnd, &s);
    return s.nFrames;
}

// Also false at once when a stop is asked (Ctrl-C, SIGTERM): the step
// then ends as cut short.
bool WaitUntil(const std::function<bool()>& done, int nTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline || StopRequested()) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Watches a relayed stream for up to nSeconds, one line per second (or
// until the port's stream is closed by the link's teardown); the lines go
// under the step.
std::vector<std::string> WatchRelay(int nPort, QOR_HWND hWnd, int nSeconds, StepResult& r) {
    std::vector<std::string> lines;
    std::uint64_t nLastBytes = 0, nLastFrames = 0;
    auto started = std::chrono::steady_clock::now();
    for (int second = 1; second <= nSeconds; ++second) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + std::chrono::seconds(second) -
                                                                          std::chrono::steady_clock::now());
        bool bClosed = WaitUntil([&] { return !PortStats(nPort).bStreamOpen; },
                                 static_cast<int>(std::max<std::int64_t>(0, left.count())));
        SIM_PLAY_PORT_STATS s = PortStats(nPort);
        std::uint64_t nFrames = WindowFrames(hWnd);
        std::string line =
            Fmt("%d s  %8llu bytes/s  %4llu frames/s   in all %llu bytes, %llu frames", second,
                static_cast<unsigned long long>(s.nBytesAccepted - nLastBytes),
                static_cast<unsigned long long>(nFrames - nLastFrames),
                static_cast<unsigned long long>(s.nBytesAccepted), static_cast<unsigned long long>(nFrames));
        if (bClosed) line += "  (the stream has ended)";
        ShowProgress(line);
        lines.push_back(line);
        r.Check(s.bIntegrityOk != 0, std::string("the decoder found a framing fault: ") + s.szFault);
        nLastBytes = s.nBytesAccepted;
        nLastFrames = nFrames;
        if (StopRequested()) r.bCutShort = true;
        if (bClosed || r.bCutShort) break;
    }
    return lines;
}

// The command as the media server received it, for showing: CR LF line
// ends dropped, the password's value left out.
std::vector<std::string> ShownDocument(const std::string& strDocument) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < strDocument.size()) {
        std::size_t end = strDocument.find("\r\n", at);
        if (end == std::string::npos) end = strDocument.size();
        std::string line = strDocument.substr(at, end - at);
        if (line.rfind("<DvrPassWord>", 0) == 0) line = "<DvrPassWord>(not shown)</DvrPassWord>";
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

std::string Value(const std::map<std::string, std::string>& values, const char* pszName) {
    auto it = values.find(pszName);
    return it == values.end() ? std::string("(missing)") : it->second;
}

}  // namespace

void DemoMediaServerRelay(DemoContext& ctx) {
    CQOR_INetClient* c = ctx.pClient;
    DemoReport& report = ctx.report;
    qor::sim::CMediaServerSim server;
    qor::sim::SIM_STREAM_OPTIONS options;
    options.nBitRate = kLiveBitRate;
    server.SetStreamOptions(options);
    report.Section(Fmt("Live relay by the stream media server  (simulator on 127.0.0.1:%u, %llu Mbit/s; link %d)",
                       server.Port(), static_cast<unsigned long long>(kLiveBitRate / 1000000), kLiveLink),
                   {TextValue("server", "127.0.0.1"), NumberValue("server_port", server.Port()),
                    NumberValue("bit_rate_bit_per_s", static_cast<long long>(kLiveBitRate)),
                    NumberValue("link", kLiveLink)});

    QOR_HWND hWnd = DemoWindow(ctx, "relay");
    QOR_REALPLAY rec{};
    rec.strDvrIP = kDeviceIP;
    rec.nDvrPort = kDevicePort;
    rec.strDvrUserName = kUser;
    rec.strDvrPassWord = kPassword;
    rec.nDvrChannel = 2;
    rec.szMediaServerIP = "127.0.0.1";
    rec.wMediaServerPort = server.Port();
    rec.hWnd = hWnd;
    rec.nLinkIndex = kLiveLink;
    rec.nMode = 1;

    report.Step("login (server road)", [&](StepResult& r) {
        int nLogins = SimNet_CountCalls("NETSDK_Login");
        if (!r.Check(c->QOR_RealPlayLogin(&rec) == 1, "QOR_RealPlayLogin gave 0")) return;
        r.Check(SimNet_CountCalls("NETSDK_Login") == nLogins, "a device was asked to log in");
        r.Detail("1 at once; the relay road logs in to no device");
    });
    report.Step("start the relay", [&](StepResult& r) {
        if (!r.Check(server.Listening(), "the media server simulator is not listening")) return;
        if (!r.Check(c->QOR_RealPlayStart(&rec, nullptr) == 1, "QOR_RealPlayStart gave 0")) return;
        if (!r.Check(WaitUnlessStopped([&](int nMs) { return server.WaitSessions(1, std::chrono::milliseconds(nMs)); },
                                       3000),
                     "the media server received no command"))
            return;
        qor::sim::CMediaServerSim::Session s = server.Sessions().at(0);
        r.Check(s.bValid, "the media server refused the command: " + s.strError);
        r.Check(Value(s.values, "CommandType") == "1000" && Value(s.values, "DvrIP") == kDeviceIP &&
                    Value(s.values, "DvrChannel") == "2" && Value(s.values, "DvrPort") == "8000" &&
                    Value(s.values, "DvrUserName") == kUser,
                "the command names another device or channel");
        r.Check(Value(s.values, "DvrPassWord") == kPassword, "the password arrived changed");
        r.Check(Value(s.values, "ClientPort") == std::to_string(s.wPeerPort),
                "ClientPort " + Value(s.values, "ClientPort") + " is not the connection's port " +
                    std::to_string(s.wPeerPort));
        r.Detail(Fmt("one CommandType 1000 document, %zu bytes, as the server received it:", s.strDocument.size()));
        if (r.bOk) r.extraLines = ShownDocument(s.strDocument);
    });
    report.Step("relayed video, 2 seconds", [&](StepResult& r) {
        if (!r.Check(WaitUntil([&] { return PortStats(kLiveLink).bPlaying != 0; }, 3000),
                     "the receive thread did not start playing"))
            return;
        r.extraLines = WatchRelay(kLiveLink, hWnd, 2, r);
        SIM_PLAY_PORT_STATS s = PortStats(kLiveLink);
        r.Check(s.bStreamOpen != 0, "the stream ended early");
        r.Check(s.nFramesDecoded > 0 && WindowFrames(hWnd) > 0, "nothing was drawn");
        // About the server's bit rate: the receive loop keeps up with it.
        r.Check(s.nBytesAccepted * 8 >= kLiveBitRate,
                Fmt("only %llu bytes in 2 s at %llu bit/s", static_cast<unsigned long long>(s.nBytesAccepted),
                    static_cast<unsigned long long>(kLiveBitRate)));
        r.Detail(Fmt("%llu frames drawn; stream integrity: every frame whole and in sequence",
                     static_cast<unsigned long long>(WindowFrames(hWnd))));
    });
    report.Step("stop the relay", [&](StepResult& r) {
        // The port counts as closed once its decoder has ended: from then on
        // nothing may be drawn.
        auto started = std::chrono::steady_clock::now();
        if (!r.Check(c->QOR_RealPlayStop(&rec) == 1, "QOR_RealPlayStop gave 0")) return;
        double fStopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        r.Check(WaitUntil([&] { return !PortStats(kLiveLink).bStreamOpen; }, 3000),
                "the receive thread did not close its play port");
        r.Check(WaitUnlessStopped([&](int nMs) { return server.WaitAllEnded(std::chrono::milliseconds(nMs)); }, 3000),
                "the media server's connection stays open");
        std::uint64_t nFrames = WindowFrames(hWnd);
        r.Check(SimWindow_WaitFrames(hWnd, nFrames + 1, 100) == 0, "the window is still drawn");
        qor::sim::CMediaServerSim::Session s = server.Sessions().at(0);
        r.Check(s.nBytesAfterDocument == 0, "the plug-in sent more than the command");
        r.Check(server.Sessions().size() == 1, "the plug-in connected more than once");
        r.Detail(Fmt("returned in %.1f ms; port closed, connection ended, nothing sent but the command", fStopMs));
    });
    report.Step("start against a closed port", [&](StepResult& r) {
        // A port nobody listens on: a server made and gone again.
        std::uint16_t wClosed;
        {
            qor::sim::CMediaServerSim gone;
            wClosed = gone.Port();
        }
        QOR_REALPLAY unreachable = rec;
        unreachable.wMediaServerPort = wClosed;
        unreachable.nLinkIndex = kLiveLink + 1;
        r.expectedLogs = {{1011, "设备播放连接流媒体服务器错误，错误码为：%d"}};
        r.Check(c->QOR_RealPlayStart(&unreachable, nullptr) == 0, "QOR_RealPlayStart gave 1");
        r.values.push_back(NumberValue("closed_port", wClosed));
        r.Detail(Fmt("127.0.0.1:%u refused both connection attempts: 0 and log 1011", wClosed));
    });
    report.Step("logout (server road)", [&](StepResult& r) {
        r.Check(c->QOR_RealPlayLogout(&rec) == 1, "QOR_RealPlayLogout gave 0");
        r.Detail("1 at once");
    });
    CloseDemoWindow(ctx, hWnd);
}

void DemoStorageServer(DemoContext& ctx) {
    CQOR_INetClient* c = ctx.pClient;
    DemoReport& report = ctx.report;
    qor::sim::CStoreServerSim server;
    // The storage server's list is its own text, GBK like every host text;
    // the plug-in hands it over unchanged.
    std::string strList;
    qor::platform::Utf8ToGbk(
        "<FileList>\r\n"
        "<File Name=\"cam2/20240501-0800.rec\" Start=\"2024-05-01 08:00:00\" End=\"2024-05-01 08:30:00\">"
        "前门 入口</File>\r\n"
        "<File Name=\"cam2/20240501-0830.rec\" Start=\"2024-05-01 08:30:00\" End=\"2024-05-01 09:00:00\">"
        "前门 入口</File>\r\n"
        "</FileList>\r\n",
        &strList);
    qor::sim::CStoreServerSim::ListReply reply;
    reply.strText = strList;
    reply.nPieceSize = 96;  // the reply comes in pieces, as over a slow link
    reply.nPieceGapMs = 10;
    server.SetListReply(reply);
    qor::sim::CStoreServerSim::Recording recording;
    recording.nSeed = 8;
    recording.stream.nBitRate = 8000000;
    recording.stream.nTotalBytes = kStoredBytes;
    const std::string strName = "cam2/20240501-0800.rec";
    server.AddRecording(strName, recording);
    report.Section(Fmt("Storage server  (simulator on 127.0.0.1:%u; play port %d)", server.Port(), kStorePort),
                   {TextValue("server", "127.0.0.1"), NumberValue("server_port", server.Port()),
                    NumberValue("play_port", kStorePort)});

    QOR_HWND hWnd = DemoWindow(ctx, "stored");
    QOR_FILEPLAY rec{};
    rec.strDvrIP = kDeviceIP;
    rec.nDvrPort = kDevicePort;
    rec.nDvrChannel = 2;
    rec.szStoreServerIP = "127.0.0.1";
    rec.wStoreServerPort = server.Port();
    rec.szStartTime = "2024-5-1-8-0-0";
    rec.szEndTime = "2024-5-1-9-0-0";
    rec.hWnd = hWnd;
    rec.nPlayPort = kStorePort;
    rec.nMode = 2;
    rec.nSourceType = 0;

    report.Step("file list from the storage server", [&](StepResult& r) {
        if (!r.Check(server.Listening(), "the storage server simulator is not listening")) return;
        const char* pszList = c->QOR_GetFileList(&rec);
        if (!r.Check(pszList != nullptr, "QOR_GetFileList gave no text")) return;
        r.Check(pszList == strList, "the text differs from what the server sent");
        std::vector<qor::sim::CStoreServerSim::Request> requests = server.Requests();
        if (!r.Check(requests.size() == 1 && requests[0].bList, "the server received no list request")) return;
        r.Check(requests[0].bValid, "the server refused the request: " + requests[0].strError);
        r.Check(Value(requests[0].values, "StartTime") == "2024-5-1 8:0:0" &&
                    Value(requests[0].values, "EndTime") == "2024-5-1 9:0:0",
                "the span arrived as " + Value(requests[0].values, "StartTime") + " to " +
                    Value(requests[0].values, "EndTime"));
        r.Detail(
            Fmt("%zu bytes in pieces of %zu, exactly as sent (shown in UTF-8):", strList.size(), reply.nPieceSize));
        if (!r.bOk) return;
        std::string text = qor::platform::GbkToUtf8(strList);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            r.extraLines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
    });
    report.Step("relayed playback", [&](StepResult& r) {
        rec.szFileName = strName.c_str();
        if (!r.Check(c->QOR_FilePlayStart(&rec) == 1, "QOR_FilePlayStart gave 0")) return;
        if (!r.Check(WaitUnlessStopped([&](int nMs) { return server.WaitRequests(2, std::chrono::milliseconds(nMs)); },
                                       3000),
                     "the server received no playback request"))
            return;
        qor::sim::CStoreServerSim::Request request = server.Requests().at(1);
        r.Check(request.strBytes == strName, "the request was not exactly the file text");
        if (!r.Check(WaitUntil([&] { return PortStats(kStorePort).nBytesAccepted > 0; }, 3000),
                     "no stream reached the play SDK"))
            return;
        r.extraLines = WatchRelay(kStorePort, hWnd, 3, r);
        SIM_PLAY_PORT_STATS s = PortStats(kStorePort);
        request = server.Requests().at(1);
        r.Check(!s.bStreamOpen, "the stream did not end with the recording");
        // Every byte the server sent reached the decoder, once and in order.
        r.Check(request.nBytesSent == kStoredBytes && s.nBytesAccepted == kStoredBytes,
                Fmt("the server sent %llu bytes, the play SDK took %llu",
                    static_cast<unsigned long long>(request.nBytesSent),
                    static_cast<unsigned long long>(s.nBytesAccepted)));
        r.Detail(Fmt("all of %s: %llu bytes, %llu frames drawn, every frame whole and in sequence", strName.c_str(),
                     static_cast<unsigned long long>(s.nBytesAccepted),
                     static_cast<unsigned long long>(WindowFrames(hWnd))));
    });
    report.Step("stop the playback", [&](StepResult& r) {
        r.Check(c->QOR_FilePlayStop(&rec) == 1, "QOR_FilePlayStop gave 0");
        r.Check(WaitUnlessStopped([&](int nMs) { return server.WaitAllEnded(std::chrono::milliseconds(nMs)); }, 3000),
                "the storage server's connection stays open");
        r.Detail("1; port and connection closed");
    });
    CloseDemoWindow(ctx, hWnd);
}

}  // namespace qorhost
