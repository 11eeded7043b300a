// The server roads, against the server simulators of this process: the live
// relay of the stream media server, the storage server's file list, and its
// relayed playback. Each stream is short and the server then waits, so
// every byte can be counted; the stop ends each link.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "playsdk/playsdk_control.h"
#include "records/records.h"
#include "plugin/plugin_testing.h"
#include "relay/relay_internal.h"
#include "sim_servers.h"
#include "test_support.h"
#include "torture.h"

namespace torture {
namespace {

constexpr int kLiveSlot = 5;
constexpr int kStoreSlot = 6;
constexpr std::uint32_t kFramePayload = 4080;  // frames of 4,096 bytes
constexpr std::uint64_t kStreamFrames = 16;
constexpr std::uint64_t kStreamBytes = kStreamFrames * 4096;

qor::sim::SIM_STREAM_OPTIONS ShortStream() {
    qor::sim::SIM_STREAM_OPTIONS o;
    o.nBitRate = 0;
    o.nFramePayload = kFramePayload;
    o.nTotalBytes = kStreamBytes;
    o.bKeepOpen = true;
    return o;
}

SIM_PLAY_PORT_STATS PortStats(int nPort) {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(nPort, &s);
    return s;
}

// The relayed stream arrived whole: the decoder took every frame the
// server sent, in order. The server keeps the connection open afterwards, so
// the receive thread is still there unless a fault ended it; then, as when
// the port does not play, there is nothing more to wait for. Only an open
// stream counts: a closed port still shows the figures of the stream an
// earlier run of the road played on it, until this run's thread opens it
// again.
int StreamDelivered(int nSlot) {
    bool bEnded = false;
    const bool bDone = qortest::WaitFor(
        [&] {
            SIM_PLAY_PORT_STATS s = PortStats(nSlot);
            if (s.bStreamOpen && s.nBytesDecoded >= kStreamBytes) return true;
            // Every byte is in, but the port does not play: nothing will be decoded.
            if (s.nBytesAccepted == kStreamBytes && s.bStreamOpen && !s.bPlaying) return true;
            return bEnded = QOR_RelayJoinSlot(nSlot, 0);
        },
        std::chrono::seconds(20));
    SIM_PLAY_PORT_STATS s = PortStats(nSlot);
    if (s.nBytesDecoded == kStreamBytes && s.nFramesDecoded == kStreamFrames && s.bIntegrityOk) return 1;
    char buf[160];
    std::snprintf(buf, sizeof buf, "port %d: %s; accepted %llu, decoded %llu bytes, %llu frames%s%s", nSlot,
                  bEnded  ? "the link ended"
                  : bDone ? "done"
                          : "timed out",
                  static_cast<unsigned long long>(s.nBytesAccepted), static_cast<unsigned long long>(s.nBytesDecoded),
                  static_cast<unsigned long long>(s.nFramesDecoded), s.bIntegrityOk ? "" : ", framing fault",
                  s.bPlaying      ? ", playing"
                  : s.bStreamOpen ? ", open"
                                  : "");
    Note(buf);
    return 0;
}

ExpectedLog OpenStreamFailed() { return {1019, Gbk("设备打开数据流函数PLAYSDK_OpenStream调用失败!")}; }
ExpectedLog SocketFailed() {
    return {1019, WithCode(Gbk("设备播放创建套接字出现错误，错误码为：%d"), SocketCreateError())};
}

// The receive thread's play-SDK calls whose results it does not look at.
Expect ThreadPortCalls(Outcome play) {
    Expect e;
    for (const char* op :
         {"PLAYSDK_CloseStream", "PLAYSDK_ResetSourceBuffer", "PLAYSDK_InitDDraw", "PLAYSDK_SetDisplayType",
          "PLAYSDK_SetStreamOpenMode", "PLAYSDK_Stop", "PLAYSDK_ReleaseDDraw", "PLAYSDK_InputData"})
        e.push_back({op, Async(Unaffected())});
    e.push_back({"PLAYSDK_OpenStream", Async(Fails({OpenStreamFailed()}))});
    e.push_back({"PLAYSDK_Play", Async(play)});
    return e;
}

class RelayEnv : public RoadEnv {
   public:
    RelayEnv() { qor::platform::SetLocalIPOverride("192.0.2.20"); }
    ~RelayEnv() override { qor::platform::SetLocalIPOverride(nullptr); }
    qortest::TestWindow window{"torture relay"};
};

class MediaEnv : public RelayEnv {
   public:
    MediaEnv() {
        server.SetStreamOptions(ShortStream());
        relaySlots = {kLiveSlot};
        streamPorts = {kLiveSlot};
    }
    qor::sim::CMediaServerSim server;
    void ForgetEndedConnections() override { server.ForgetEnded(); }
};

void LiveRelayRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<MediaEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_REALPLAY rec = qortest::MakeRealPlay("192.0.2.30", 8000, "relay", "relay&pw<5>");
    rec.nDvrChannel = 2;
    rec.szMediaServerIP = "127.0.0.1";
    rec.wMediaServerPort = env.server.Port();
    rec.hWnd = env.window.Handle();
    rec.nLinkIndex = kLiveSlot;
    rec.nMode = 1;
    if (r.Step("login", InSlot([&] { return c->QOR_RealPlayLogin(&rec); })))
        r.Finally("logout", InSlot([c, &rec] { return c->QOR_RealPlayLogout(&rec); }));
    const std::string strConnect = Gbk("设备播放连接流媒体服务器错误，错误码为：%d");
    if (r.Step("relay start", InSlot([&] { return c->QOR_RealPlayStart(&rec, nullptr); }), 1,
               {{"socket", Fails({SocketFailed()})},
                {"connect", Unaffected()},  // the second attempt connects
                {"connect", Fails({{1011, WithCode(strConnect, ConnectError())}}), 0, true},
                {"send", Fails({{1011, WithCode(Gbk("设备向流媒体服务器发送数据错误，错误码，%d"), SendError())}})},
                {"thread", Fails({{1019, WithCode(Gbk("设备播放创建线程出现错误，错误码为：%d"), ThreadError())}})}}))
        r.Finally("relay stop", InSlot([c, &rec] { return c->QOR_RealPlayStop(&rec); }));
    // A failed receive ends a live link at once: whether all bytes were in
    // by then depends on which receive it was.
    Expect stream = ThreadPortCalls(Fails());
    stream.push_back({"recv", Async(Either())});
    r.Step(
        "stream delivered", [&] { return StreamDelivered(kLiveSlot); }, 1, stream);
    r.RunFinals();
}

class StoreEnv : public RelayEnv {
   public:
    StoreEnv() {
        qor::sim::CStoreServerSim::ListReply reply;
        for (int i = 0; i < 6; ++i)
            reply.strText +=
                "<File Name=\"cam2/20240501-08" + std::to_string(i) + "0.rec\">" + Gbk("前门 入口") + "</File>\r\n";
        reply.nPieceSize = 100;  // the reply comes in pieces: several receives
        reply.nPieceGapMs = 5;
        server.SetListReply(reply);
        strList = reply.strText;
        qor::sim::CStoreServerSim::Recording recording;
        recording.nSeed = 8;
        recording.stream = ShortStream();
        server.AddRecording(kRecording, recording);
        relaySlots = {kStoreSlot};
        streamPorts = {kStoreSlot};
    }
    QOR_FILEPLAY Record() const {
        QOR_FILEPLAY rec = qortest::MakeFilePlay("192.0.2.30", 8000);
        rec.nDvrChannel = 2;
        rec.szStoreServerIP = "127.0.0.1";
        rec.wStoreServerPort = server.Port();
        rec.szStartTime = "2024-5-1-8-0-0";
        rec.szEndTime = "2024-5-1-9-0-0";
        rec.szFileName = kRecording;
        rec.hWnd = window.Handle();
        rec.nPlayPort = kStoreSlot;
        rec.nMode = 2;
        rec.nSourceType = 0;
        return rec;
    }
    static constexpr const char* kRecording = "cam2/20240501-0800.rec";
    qor::sim::CStoreServerSim server;
    void ForgetEndedConnections() override { server.ForgetEnded(); }
    std::string strList;
};

void StoreListRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<StoreEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_FILEPLAY rec = env.Record();
    const std::string strFailed = Gbk("设备连接存储服务器获取文件列表错误，错误码为：%d");
    // 1: the server's text; 0: null with the previous list kept; 2: the
    // text cut short where the connection failed; -1: anything else.
    r.Step("file list",
           [&] {
               static const char kPrevious[] = "previous list";
               const char* pszPrevious = QOR_ReplaceFileListText(kPrevious, sizeof kPrevious - 1);
               const char* psz = Slot([&] { return c->QOR_GetFileList(&rec); });
               if (psz == nullptr)
                   return QOR_CurrentFileListText() == pszPrevious && std::strcmp(pszPrevious, kPrevious) == 0 ? 0 : -1;
               std::string s = psz;
               if (s == env.strList) return 1;
               return s.size() < env.strList.size() && env.strList.compare(0, s.size(), s) == 0 ? 2 : -1;
           },
           1,
           {{"socket", Fails({SocketFailed()})},
            {"connect", Unaffected()},
            {"connect", Fails({{1012, WithCode(strFailed, ConnectError())}}), 0, true},
            {"send", Fails({{1012, WithCode(strFailed, -1)}})},
            {"recv", Fails(), 1},                // the length: no list
            {"recv", WithResult(Fails(), 2)}});  // a piece of the text: what came so far
    r.RunFinals();
}

void StorePlaybackRoad(RoadEnv& e, RoadRun& r) {
    auto& env = static_cast<StoreEnv&>(e);
    CQOR_INetClient* c = env.pClient;
    QOR_FILEPLAY rec = env.Record();
    if (r.Step("relay start", InSlot([&] { return c->QOR_FilePlayStart(&rec); }), 1,
               {{"socket", Fails()}, {"connect", Fails()}, {"send", Fails()}}))
        r.Finally("relay stop", InSlot([c, &rec] { return c->QOR_FilePlayStop(&rec); }), 1,
                  {{"PLAYSDK_ResetSourceBuffer", Unaffected()}, {"PLAYSDK_CloseStream", Unaffected()}});
    // A file link retries a failed receive; a thread that cannot start
    // leaves the start's answer alone (it is not looked at) but plays nothing.
    Expect stream = ThreadPortCalls(Fails());
    stream.push_back({"recv", Async(Unaffected())});
    stream.push_back({"thread", Async(Fails())});
    r.Step(
        "stream delivered", [&] { return StreamDelivered(kStoreSlot); }, 1, stream);
    r.RunFinals();
}

}  // namespace

std::vector<RoadDef> RelayRoads() {
    return {
        {"LiveRelay",
         [] { return std::unique_ptr<RoadEnv>(new MediaEnv); },
         LiveRelayRoad,
         {"recv", "PLAYSDK_InputData"},
         {"connect"}},
        {"StoreList", [] { return std::unique_ptr<RoadEnv>(new StoreEnv); }, StoreListRoad, {"recv"}, {"connect"}},
        {"StorePlayback",
         [] { return std::unique_ptr<RoadEnv>(new StoreEnv); },
         StorePlaybackRoad,
         {"recv", "PLAYSDK_InputData"},
         {}},
    };
}

}  // namespace torture
