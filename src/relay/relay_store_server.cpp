// The storage server: file lists (a CommandType 3000 request answered by a
// length-prefixed text that the host gets unchanged) and relayed playback of
// a stored recording (the record's file text as the whole request, then the
// recording's stream on the same connection).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/host_time.h"
#include "base/little_endian.h"
#include "base/log.h"
#include "records/records.h"
#include "relay/relay.h"
#include "relay/relay_internal.h"
#include "sdk/playsdk_api.h"

namespace platform = qor::platform;

namespace {

// "设备连接存储服务器获取文件列表错误，错误码为：%d" (connecting to the storage
// server for the file list failed; -1 when the request could not be sent whole)
constexpr const char* kTextFileListFailed =
    "\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xB4\xE6\xB4\xA2\xB7\xFE\xCE\xF1\xC6\xF7\xBB\xF1\xC8\xA1"
    "\xCE\xC4\xBC\xFE\xC1\xD0\xB1\xED\xB4\xED\xCE\xF3\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB\xCE\xAA\xA3\xBA%d";

// The request's first four lines: 79 bytes.
constexpr const char* kListRequestHead =
    "<?xml version=\"1.0\"?>\r\n<Command>\r\n<CommandType>3000</CommandType>\r\n<FileInfo>\r\n";

// Largest list text accepted; a longer announcement is treated like none.
constexpr std::int64_t kMaxListText = 64 * 1024 * 1024;

std::atomic<int> g_nStoreListLimitMs{kStoreListLimitMs};

// "Y-M-D-h-m-s" as "Y-M-D h:m:s", no padding; numbers the text lacks are 0.
std::string SpanText(const char* pszTime) {
    const qor::base::HOST_TIME t = qor::base::ParseHostTime(pszTime);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond);
    return buf;
}

std::string Line(const char* pszFormat, const char* pszValue) {
    std::vector<char> buf(std::strlen(pszFormat) + std::strlen(pszValue) + 1);
    std::snprintf(buf.data(), buf.size(), pszFormat, pszValue);
    return buf.data();
}

std::string Line(const char* pszFormat, long long n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, pszFormat, n);
    return buf;
}

// Receives n bytes, at most a block at a time, unless the connection ends
// or the deadline passes first; the count got.
int ReceiveUpTo(CRelaySocket& sock, char* p, int n, const platform::Deadline& deadline) {
    int nGot = 0;
    while (nGot < n) {
        int nWant = n - nGot < RELAY_BLOCK_SIZE ? n - nGot : RELAY_BLOCK_SIZE;
        int r = sock.Recv(p + nGot, nWant, deadline.Left());
        if (r <= 0) break;
        nGot += r;
    }
    return nGot;
}

}  // namespace

int QOR_StoreListLimitMs() { return g_nStoreListLimitMs.load(); }
void QOR_SetStoreListLimitMs(int nLimitMs) { g_nStoreListLimitMs = nLimitMs; }

std::string QOR_BuildFileListRequest(const QOR_FILEPLAY* p) {
    std::string s = kListRequestHead;
    s += Line("<DvrIP>%s</DvrIP>\r\n", p->strDvrIP.GetString());
    s += Line("<DvrPort>%lld</DvrPort>\r\n", static_cast<long long>(p->nDvrPort));
    s += Line("<DvrChannel>%lld</DvrChannel>\r\n", static_cast<long long>(p->nDvrChannel));
    s += Line("<StartTime>%s</StartTime>\r\n", SpanText(p->szStartTime).c_str());
    s += Line("<EndTime>%s</EndTime>\r\n", SpanText(p->szEndTime).c_str());
    s += "</FileInfo>\r\n</Command>\r\n";
    return s;
}

// A server past the time limit, at any step, is treated like one that sends
// no length: null, no log entry, the previous list kept.
char* QOR_GetFileListByStoreServer(QOR_FILEPLAY* p) {
    const platform::Deadline deadline(QOR_StoreListLimitMs());
    int nError = 0;
    std::shared_ptr<CRelaySocket> sock = QOR_NewRelaySocket(&nError);
    CRelaySocketGuard closeOnFailure(sock);
    if (!sock) {
        QOR_LogFormat(qor::log::kCreateFailed, kTextSocketFailed, nError);
        return nullptr;
    }
    nError = QOR_ConnectRelay(&sock, p->szStoreServerIP, p->wStoreServerPort, 2, platform::kNoLimit, deadline);
    if (nError != 0) {
        sock->Close();
        if (!deadline.Passed()) QOR_LogFormat(qor::log::kStoreServerFailed, kTextFileListFailed, nError);
        return nullptr;
    }

    const std::string strRequest = QOR_BuildFileListRequest(p);
    if (sock->SendAll(strRequest.data(), strRequest.size(), deadline.Left()) != 0) {
        sock->Close();
        if (!deadline.Passed()) QOR_LogFormat(qor::log::kStoreServerFailed, kTextFileListFailed, -1);
        return nullptr;
    }

    // The length: 4 bytes, little-endian, completed if it comes in pieces.
    // A missing, negative or oversized length leaves the previous list.
    unsigned char head[4] = {0, 0, 0, 0};
    if (ReceiveUpTo(*sock, reinterpret_cast<char*>(head), 4, deadline) < 4) {
        sock->Close();
        return nullptr;
    }
    const std::int32_t nAnnounced = qor::base::ReadLe32(head);
    if (nAnnounced < 0 || nAnnounced > kMaxListText) {
        sock->Close();
        return nullptr;
    }

    // The text is received straight into the N + 1 zero-filled bytes that
    // become the list, so a large list is held once. Never more than the
    // bytes still due are asked for: nothing after the text is read. A
    // connection that ends early leaves what came; the limit leaves nothing.
    std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(nAnnounced) + 1]());
    const int nGot = ReceiveUpTo(*sock, text.get(), nAnnounced, deadline);
    if (nGot < nAnnounced && deadline.Passed()) {
        sock->Close();
        return nullptr;
    }
    sock->ShutdownAndClose();
    return QOR_AdoptFileListText(text.release());
}

int QOR_FilePlayStartByStoreServer(QOR_FILEPLAY* p) {
    const int n = p->nPlayPort;
    if (!QOR_IsRelaySlot(n)) return 0;
    RELAY_LINK& link = g_arrRelayLinks[n];
    QOR_WaitForEndingThreads(link);

    int nError = 0;
    std::shared_ptr<CRelaySocket> sock = QOR_NewRelaySocket(&nError);
    CRelaySocketGuard closeOnFailure(sock);
    {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        link.sockFile = sock;
    }
    if (!sock) return 0;
    // The connect and the send each have a time limit; a stop of the file
    // relay meanwhile closes the socket in the link and ends them at once.
    if (QOR_ConnectRelay(&sock, p->szStoreServerIP, p->wStoreServerPort, 1, QOR_RelayConnectLimitMs()) != 0) {
        sock->Close();
        return 0;
    }
    // The file text is the whole request, sent whole however long it is;
    // an empty one sends nothing and counts as sent.
    const char* pszFile = p->szFileName ? p->szFileName : "";
    if (sock->SendAll(pszFile, std::strlen(pszFile), QOR_RelaySendLimitMs()) != 0) {
        sock->Close();
        return 0;
    }
    link.bRunning = true;

    auto pThread = std::make_shared<CRelayThread>();
    pThread->eKind = CRelayThread::kFile;
    pThread->nPort = n;
    pThread->hWnd = p->hWnd;
    pThread->sock = sock;
    QOR_StartRelayThread(link, pThread);  // whether it started is not looked at
    closeOnFailure.Keep();
    return 1;
}

int QOR_FilePlayStopByStoreServer(QOR_FILEPLAY* p) {
    const int n = p->nPlayPort;
    if (!QOR_IsRelaySlot(n)) return 0;
    RELAY_LINK& link = g_arrRelayLinks[n];
    // The stream is reset and closed before the thread is told to end, so
    // its teardown closes the port once more after this, never before.
    PLAYSDK_ResetSourceBuffer(n);
    PLAYSDK_CloseStream(n);
    std::shared_ptr<CRelaySocket> sock;
    {
        std::lock_guard<qor::platform::Lock> lock(link.csLink);
        for (auto& t : link.lstThreads)
            if (t->eKind == CRelayThread::kFile) t->bStop = true;
        sock = link.sockFile;
    }
    if (sock) sock->ShutdownAndClose();
    return 1;
}
