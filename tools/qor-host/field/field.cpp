// The shared part of the field commands; see field.h.
#include "field/field.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "commands.h"
#include "demo/demo.h"
#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "platform/platform.h"

namespace qorhost {

const OptionDef kRecordersOption = {
    "recorders", "FILE", "the simulated SDK's recorders from FILE (see docs/sim-recorders.md; simulator only)", false};
const OptionDef kFieldPluginOption = {"plugin", "PATH", "plug-in binary to load (default: the one next to qor-host)",
                                      false};

std::vector<OptionDef> DeviceOptions(bool bChannelRepeatable) {
    return {
        {"device", "IP[:PORT]", "the recorder's address and port (port 8000 unless given)", true},
        {"user", "U", "the recorder's account", true},
        {"password-file", "F", "file whose first line is the password (- for standard input)", true},
        {"password-encoding", "E", "utf-8 (default; a byte-order mark is skipped) or gbk", false},
        {"channel", "N",
         bChannelRepeatable ? "a channel to check; give it again for more (default: 1)" : "the channel (default: 1)",
         false, bChannelRepeatable},
    };
}

std::vector<OptionDef> SpanOptions() {
    return {
        {"date", "YYYY-MM-DD", "the day whose recordings to list (default: today)", false},
        {"from", "Y-M-D-h-m-s", "start of the span instead of --date", false},
        {"to", "Y-M-D-h-m-s", "end of the span, with --from", false},
    };
}

std::string DeviceTarget::Describe() const { return strIP + ":" + std::to_string(nPort); }

namespace {
// "Y-M-D-h-m-s" shown as "YYYY-MM-DD hh:mm:ss".
std::string ShowTime(const std::string& strText) {
    int v[6] = {0, 0, 0, 0, 0, 0};
    if (std::sscanf(strText.c_str(), "%d-%d-%d-%d-%d-%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return strText;
    return Fmt("%04d-%02d-%02d %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4], v[5]);
}
}  // namespace

std::string DeviceTarget::SpanText() const { return ShowTime(strFrom) + " to " + ShowTime(strTo); }

DeviceTarget ReadDeviceTarget(const Arguments& args) {
    DeviceTarget t;
    std::string device = args.Text("device");
    if (device.find(':') == std::string::npos) device += ":8000";
    Endpoint e = ParseEndpoint("--device", device, EndpointKind::kDevice);
    t.strIP = e.strHost;
    t.nPort = e.wPort;
    t.strUser = ToHostText("--user", args.Text("user"));
    for (const std::string& c : args.All("channel")) t.channels.push_back(ParseInt("--channel", c, 0, 65535));
    if (t.channels.empty()) t.channels.push_back(1);
    if (args.Has("date") && (args.Has("from") || args.Has("to")))
        throw UsageError("--date and --from/--to exclude each other");
    if (args.Has("from") != args.Has("to")) throw UsageError("--from and --to go together");
    if (args.Has("from")) {
        TimeText from = ParseTimeText("--from", args.Text("from"));
        TimeText to = ParseTimeText("--to", args.Text("to"));
        if (to < from) throw UsageError("--to " + args.Text("to") + " is before --from " + args.Text("from"));
        t.strFrom = from.strText;
        t.strTo = to.strText;
    } else {
        int y = 0, m = 0, d = 0;
        if (args.Has("date")) {
            char extra = 0;
            std::string date = args.Text("date");
            if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3)
                throw UsageError("--date: '" + date + "' is not YYYY-MM-DD");
            ParseTimeText("--date", Fmt("%d-%d-%d-0-0-0", y, m, d));  // a real calendar day
        } else {
            qor::platform::LocalTime now = qor::platform::Now();
            y = now.nYear, m = now.nMonth, d = now.nDay;
        }
        t.strFrom = Fmt("%d-%d-%d-0-0-0", y, m, d);
        t.strTo = Fmt("%d-%d-%d-23-59-59", y, m, d);
    }
    // Last: a password from standard input is asked for only when the rest is right.
    t.strPassword = ReadPassword(std::string("qor-host ") + args.Command().pszName, args.Text("password-file"),
                                 args.Text("password-encoding", "utf-8"));
    return t;
}

void ApplyRecordersOption(const Arguments& args) {
    if (!args.Has("recorders")) return;
    std::string path = args.NonEmptyText("recorders");
    std::ifstream probe(PathFromUtf8(path), std::ios::binary);
    if (!probe) throw UsageError("--recorders: cannot open '" + path + "'");
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(PathFromUtf8(path), ec).string();
    qor::platform::SetEnvironmentValue("QOR_SIM_RECORDERS", ec ? path.c_str() : absolute.c_str());
}

QOR_REALPLAY LiveRecord(const DeviceTarget& t, int nChannel, QOR_HWND hWnd) {
    QOR_REALPLAY rec{};
    rec.strDvrIP = t.strIP.c_str();
    rec.nDvrPort = t.nPort;
    rec.strDvrUserName = t.strUser.c_str();
    rec.strDvrPassWord = t.strPassword.c_str();
    rec.nDvrChannel = nChannel;
    rec.hWnd = hWnd;
    rec.nMode = 0;
    rec.nPtzMode = 0;
    return rec;
}

QOR_FILEPLAY FileRecord(const DeviceTarget& t, int nChannel, QOR_HWND hWnd) {
    QOR_FILEPLAY rec{};
    rec.strDvrIP = t.strIP.c_str();
    rec.nDvrPort = t.nPort;
    rec.strDvrUserName = t.strUser.c_str();
    rec.strDvrPassWord = t.strPassword.c_str();
    rec.nDvrChannel = nChannel;
    rec.nQueryType = 0;
    rec.hWnd = hWnd;
    rec.nMode = 0;
    rec.nSourceType = 0;
    rec.szStartTime = t.strFrom.c_str();
    rec.szEndTime = t.strTo.c_str();
    return rec;
}

std::vector<ListedFile> ParseFileList(const std::string& strText) {
    std::vector<ListedFile> out;
    auto element = [](const std::string& block, const char* pszName) {
        std::string open = std::string("<") + pszName + ">", close = std::string("</") + pszName + ">";
        std::size_t a = block.find(open);
        std::size_t b = a == std::string::npos ? a : block.find(close, a);
        return b == std::string::npos ? std::string() : block.substr(a + open.size(), b - a - open.size());
    };
    std::size_t at = 0;
    for (;;) {
        std::size_t a = strText.find("<Record>", at);
        if (a == std::string::npos) break;
        std::size_t b = strText.find("</Record>", a);
        if (b == std::string::npos) break;
        std::string block = strText.substr(a, b - a);
        out.push_back({element(block, "FilePath"), element(block, "FileLen"), element(block, "StartTime"),
                       element(block, "EndTime")});
        at = b;
    }
    return out;
}

std::string WhatToTry(const std::vector<LogEntry>& entries, const std::string& strDefault) {
    struct Hint {
        const char* pszText;  // a part of the SDK's error text (UTF-8)
        const char* pszAdvice;
    };
    static const Hint kHints[] = {
        {"密码不正确", "the recorder refused the password: put the account's password alone on the first line of "
                       "--password-file"},
        {"帐户不存在", "the recorder has no such account: check --user"},
        {"帐号已被锁定", "the account is locked on the recorder: unlock it there, or use another"},
        {"帐号已被列为黑名单", "the recorder has blocked this account or address: ask its administrator"},
        {"连接主机失败", "the recorder cannot be reached: check --device (address and port), the network, and that the "
                       "recorder is on"},
        {"网络连接失败", "the recorder cannot be reached: check --device, the network and firewalls"},
        {"网络错误", "the network timed out: check the network to the recorder, then try again"},
        {"等待登录返回超时", "the recorder did not answer the login in time: check the network, then try again"},
        {"打开通道失败", "the recorder cannot open this channel: check --channel against the recorder's channels"},
        {"资源不足", "the recorder is busy: close other viewers, then try again"},
        {"查询不到录象", "the recorder has no such recording any more: list the files again"},
        {"打开文件出错", "the file cannot be written: check --out"},
        {"当前SDK未支持该功能", "this SDK does not support the operation"},
    };
    for (const LogEntry& e : entries) {
        std::string text = qor::platform::GbkToUtf8(e.strText);
        for (const Hint& h : kHints)
            if (text.find(h.pszText) != std::string::npos) return h.pszAdvice;
    }
    return strDefault;
}

DownloadOutcome FollowDownload(CQOR_INetClient* c, QOR_FILEPLAY* rec, int nStallSeconds) {
    DownloadOutcome out;
    auto started = std::chrono::steady_clock::now();
    out.bStarted = c->QOR_FilePlayDownLoadStart(rec) == 1;
    if (!out.bStarted) return out;
    auto lastMove = std::chrono::steady_clock::now();
    for (;;) {
        short nPercent = -1;
        c->QOR_FilePlayDownLoadPos(rec, &nPercent);
        auto now = std::chrono::steady_clock::now();
        if (nPercent != out.nPercent) {
            out.nPercent = nPercent;
            lastMove = now;
            if (nPercent >= 0) {
                int n = nPercent > 100 ? 20 : nPercent / 5;
                StatusLine("        [%s%s] %3d%%", std::string(static_cast<std::size_t>(n), '#').c_str(),
                           std::string(static_cast<std::size_t>(20 - n), '.').c_str(), nPercent);
            }
        }
        if (out.nPercent >= 100) {
            out.bComplete = true;
            break;
        }
        if (now - lastMove > std::chrono::seconds(nStallSeconds)) {
            out.bStalled = true;
            break;
        }
        if (!SleepUnlessStopped(50)) break;
    }
    out.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The plug-in keeps the handle until stopped, finished or not.
    out.bStopped = c->QOR_FilePlayDownLoadStop(rec) == 1;
    std::error_code ec;
    out.nFileBytes = rec->szSaveFileName ? std::filesystem::file_size(rec->szSaveFileName, ec) : 0;
    if (ec) out.nFileBytes = 0;
    return out;
}

bool FolderWritable(const std::filesystem::path& dir, std::string* pstrWhy) {
    namespace fs = std::filesystem;
    std::error_code ec, ecMade;
    fs::create_directories(dir, ecMade);
    if (!fs::is_directory(dir, ec)) {
        *pstrWhy = "it is no folder and cannot be made" + (ecMade ? " (" + ecMade.message() + ")" : std::string());
        return false;
    }
    fs::path probe = dir / ".qor-host-write-test";
    {
        std::ofstream out(probe, std::ios::binary);
        out << "x";
        if (!out) {
            *pstrWhy = "a file cannot be written there";
            return false;
        }
    }
    fs::remove(probe, ec);
    return true;
}

}  // namespace qorhost
