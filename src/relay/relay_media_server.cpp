// Live relay through the stream media server: connect, send one CommandType
// 1000 document naming the device, channel and credentials, and start the
// receive thread that decodes what the server relays on the same connection.
//
// The device password travels in clear inside the document, as the server
// needs it; it is never logged.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "relay/relay.h"
#include "relay/relay_internal.h"
#include "xml/xml_document.h"

namespace platform = qor::platform;

namespace {


// "设备播放连接流媒体服务器错误，错误码为：%d"
constexpr const char* kTextConnectFailed =
    "\xC9\xE8\xB1\xB8\xB2\xA5\xB7\xC5\xC1\xAC\xBD\xD3\xC1\xF7\xC3\xBD\xCC\xE5\xB7\xFE\xCE\xF1"
    "\xC6\xF7\xB4\xED\xCE\xF3\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB\xCE\xAA\xA3\xBA%d";
// "设备向流媒体服务器发送数据错误，错误码，%d"
constexpr const char* kTextSendFailed =
    "\xC9\xE8\xB1\xB8\xCF\xF2\xC1\xF7\xC3\xBD\xCC\xE5\xB7\xFE\xCE\xF1\xC6\xF7\xB7\xA2\xCB\xCD"
    "\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB\xA3\xAC%d";
// "设备播放创建线程出现错误，错误码为：%d"
constexpr const char* kTextThreadFailed =
    "\xC9\xE8\xB1\xB8\xB2\xA5\xB7\xC5\xB4\xB4\xBD\xA8\xCF\xDF\xB3\xCC\xB3\xF6\xCF\xD6\xB4\xED"
    "\xCE\xF3\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB\xCE\xAA\xA3\xBA%d";

// Two blanks before "encoding", CR LF at the end.
constexpr const char* kCommandHeader = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n";

std::string Decimal(long long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", n);
    return buf;
}

std::string CommandTimeText(const platform::LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%d-%d %02d:%02d:%02d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
                  t.nSecond);
    return buf;
}

}  // namespace

const char* QOR_GetLocalIP() {
    // In the sockets layer's own buffer of this thread, valid until the next
    // address conversion on it; the caller copies it. Not a thread-local of
    // the module's own: the mingw build emulates those through the threads
    // library, which takes a TLS index that no unload gives back.
    const std::string strAddress = platform::LocalIPv4();
    std::uint32_t nAddress = 0;
    if (strAddress.empty() || !platform::ParseIPv4(strAddress.c_str(), &nAddress)) return nullptr;
    return platform::AddressText(nAddress);
}

std::string QOR_BuildMediaServerCommand(const QOR_REALPLAY* p, std::uint16_t wClientPort, const char* pszClientIP,
                                        const platform::LocalTime& now) {
    CXmlDocument doc;
    doc.SetText(kCommandHeader);  // no root element yet: false, and building goes on
    doc.AddElement("Command", nullptr);
    doc.AddChildElement("CommandType", "1000");
    doc.AddChildElement("CommandInfo", nullptr);
    doc.EnterElement();
    doc.AddChildElement("ClientIP", pszClientIP);
    doc.AddChildElement("ClientPort", Decimal(wClientPort).c_str());
    doc.AddChildElement("DvrIP", p->strDvrIP.GetString());
    doc.AddChildElement("DvrChannel", Decimal(p->nDvrChannel).c_str());
    doc.AddChildElement("DvrPort", Decimal(p->nDvrPort).c_str());
    doc.AddChildElement("ChannelType", Decimal(p->nChannelType).c_str());
    doc.AddChildElement("SendMode", Decimal(p->nSendMode).c_str());
    doc.AddChildElement("DvrUserName", p->strDvrUserName.GetString());
    doc.AddChildElement("DvrPassWord", p->strDvrPassWord.GetString());
    doc.AddChildElement("DevSmallType", "1");
    doc.AddChildElement("ChannelTypeName", "ZAROZOroZadere");
    doc.LeaveElement();
    doc.AddChildElement("CommandTime", CommandTimeText(now).c_str());
    return doc.GetText();
}

int QOR_RealPlayStartByMediaServer(QOR_REALPLAY* p) {
    const int n = p->nLinkIndex;
    if (!QOR_IsRelaySlot(n)) return 0;
    RELAY_LINK& link = g_arrRelayLinks[n];
    QOR_WaitForEndingThreads(link);
    // A live stop from here on, even one that comes before the thread has
    // set the run flag, ends this link.
    const std::uint64_t nLiveStopsBefore = QOR_LiveStopsSoFar(link);

    int nError = 0;
    std::shared_ptr<CRelaySocket> sock = QOR_NewRelaySocket(&nError);
    CRelaySocketGuard closeOnFailure(sock);
    {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        link.sockLive = sock;
    }
    if (!sock) {
        QOR_LogFormat(qor::log::kCreateFailed, kTextSocketFailed, nError);
        return 0;
    }

    // Each socket is in the link before its attempt, and the stop count is
    // read under the same lock: a stop either sees the socket (and ends its
    // connect at once) or is seen here.
    auto publish = [&](const std::shared_ptr<CRelaySocket>& s) {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        link.sockLive = s;
        return link.nLiveStops == nLiveStopsBefore;
    };
    nError = QOR_ConnectRelay(&sock, p->szMediaServerIP, p->wMediaServerPort, 2, QOR_RelayConnectLimitMs(),
                              platform::Deadline(platform::kNoLimit), publish);
    if (nError != 0) {
        sock->Close();
        // A stop of the slot during the connect is the host's own doing,
        // not a server's failure: nothing to report.
        if (QOR_LiveStoppedSince(link, nLiveStopsBefore)) return 0;
        QOR_LogFormat(qor::log::kMediaServerFailed, kTextConnectFailed, nError);
        return 0;
    }
    // A stop that came as the connect completed ends the start before the
    // command is built: a large one takes a while to build.
    if (QOR_LiveStoppedSince(link, nLiveStopsBefore)) {
        sock->Close();
        return 0;
    }

    const std::uint16_t wClientPort = platform::LocalPort(sock->Number());
    const platform::LocalTime now = platform::Now();
    const char* pszClientIP = QOR_GetLocalIP();
    const std::string strClientIP = pszClientIP ? pszClientIP : "";
    const std::string strCommand =
        QOR_BuildMediaServerCommand(p, wClientPort, pszClientIP ? strClientIP.c_str() : nullptr, now);

    nError = sock->SendAll(strCommand.data(), strCommand.size(), QOR_RelaySendLimitMs());
    // A stop during the send, or before it, ends the start here: no thread.
    const bool bStopped = QOR_LiveStoppedSince(link, nLiveStopsBefore);
    if (nError != 0 || bStopped) {
        sock->Close();
        if (!bStopped) QOR_LogFormat(qor::log::kMediaServerFailed, kTextSendFailed, nError);
        return 0;
    }

    auto pThread = std::make_shared<CRelayThread>();
    pThread->eKind = CRelayThread::kLive;
    pThread->nPort = n;
    pThread->hWnd = p->hWnd;
    pThread->sock = sock;
    pThread->nLiveStopsBefore = nLiveStopsBefore;
    nError = QOR_StartRelayThread(link, pThread);
    if (nError != 0) {
        sock->Close();
        QOR_LogFormat(qor::log::kCreateFailed, kTextThreadFailed, nError);
        return 0;
    }
    closeOnFailure.Keep();
    return 1;
}

int QOR_RealPlayStopByMediaServer(QOR_REALPLAY* p) {
    const int n = p->nLinkIndex;
    if (!QOR_IsRelaySlot(n)) return 0;
    RELAY_LINK& link = g_arrRelayLinks[n];
    std::shared_ptr<CRelaySocket> sock;
    {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        ++link.nLiveStops;
        link.bRunning = false;
        for (auto& t : link.lstThreads)
            if (t->eKind == CRelayThread::kLive) t->bStop = true;
        sock = link.sockLive;
    }
    if (sock) sock->ShutdownAndClose();
    return 1;
}
