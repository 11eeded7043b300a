// The field doubles next to the real plug-in: the plug-in is loaded from the
// doubles' folder as a host loads it, so that it binds them as its SDKs (on
// Windows by ordinal), and each behaviour a configuration switches on shows
// through the plug-in's slots and log, through the SDK's own last error,
// and through the doubles called directly where the plug-in cannot see
// (callback threads, the progress timer, the play SDK's buffer). Last,
// qor-host check runs in the folder against the ready configurations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <netsdk_api.h>
#include <playsdk_api.h>
#include <qor/QOR_NetClient.h>

#include "fd_config.h"
#include "fd_content.h"
#include "fd_platform.h"
#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "host_platform/process.h"
#include "host_platform/video_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    // The cast cuts to whole milliseconds, so 299.9 ms reads as 299 and a lower bound of 300 is
    // not met early. The steady clock keeps the measure unaffected by changes to the system time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls `done` until it holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The deadline is looked at between calls of the predicate, so a predicate that blocks
    // prolongs the wait. It runs on the caller's thread, possibly many times, and may have side
    // effects: Download collects its percentages in one.
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        // One last call after the deadline catches a condition that came true during the final
        // sleep.
        if (Clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Paths start from the executable's folder rather than the working directory, so the tests find
// the doubles and the configurations wherever they are started from.
std::string Folder() { return qor::platform::ExecutableDir(); }
std::string InFolder(const std::string& name) { return (fs::path(Folder()) / name).string(); }
std::string Module(const std::string& stem) { return InFolder(stem + qor::platform::ModuleExtension()); }

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        // The random number keeps runs side by side apart. Creating the directory would not
        // complain about one that exists already, so the name alone provides the separation.
        m_path = fs::temp_directory_path() / ("qor-field-doubles-" + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        // With an error code the removal does not throw, which matters in a destructor: a file
        // still held open leaves the folder behind instead of ending the test process.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned. Binary mode keeps each newline one
        // byte on Windows too.
        std::ofstream(m_path / name, std::ios::binary) << text;
        return File(name);
    }

private:
    fs::path m_path;
};

// FIELDSDK_CONFIG names the file while the object lives.
class ConfigFile {
public:
    // The file is written before the variable names it. Whoever needs the configuration must be
    // loaded after this constructor, which is why the classes below hold a ConfigFile as their
    // first member.
    explicit ConfigFile(const std::string& strText) {
        m_strPath = m_tmp.Write("fieldsdk.conf", strText);
        qor::platform::SetEnvironmentValue("FIELDSDK_CONFIG", m_strPath.c_str());
    }
    // The variable belongs to the whole process and is emptied here, not put back to an earlier
    // value. Two of these objects must therefore not overlap: the later one would win, and the
    // first to go would clear it for both.
    ~ConfigFile() { qor::platform::SetEnvironmentValue("FIELDSDK_CONFIG", ""); }
    const TempFolder& Tmp() const { return m_tmp; }
    const std::string& Path() const { return m_strPath; }

private:
    TempFolder m_tmp;
    std::string m_strPath;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Copies raw bytes, zeros included. A file that cannot be opened gives an empty string, the
    // same as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ShippedConfig(const std::string& name) { return ReadFile(InFolder("configs/" + name)); }

// ---- the device SDK's last error, as a tool next to the plug-in asks it --------

typedef std::uint32_t(NETSDK_CALL* PFN_LASTERROR)();

void* NetSdkSymbol(void* hModule, const char* pszName, std::uint16_t nOrdinal) {
    // Windows takes an ordinal in place of a name when the pointer's value is the small number
    // itself. The name is then ignored, so an ordinal that does not belong to the name would fetch
    // another function without any error here.
    if (FD_NETSDK_BY_ORDINAL) return qor::platform::FindSymbol(hModule, reinterpret_cast<const char*>(std::uintptr_t{nOrdinal}));
    return qor::platform::FindSymbol(hModule, pszName);
}

// ---- the plug-in, loaded from the doubles' folder -------------------------------

struct LogEntry {
    unsigned int nCode;
    std::string strText;
};

// Owns one loaded plug-in with its configuration, its instance and the log it writes. The
// configuration is the first member, so it is in place before the module loads and goes only after
// the module is freed.
class FieldPlugin {
public:
    // A constructor cannot use the ASSERT macros, so failures are recorded with ADD_FAILURE and
    // the object stays half built. Tests must check Loaded() before they use the arrow operator or
    // LastError().
    explicit FieldPlugin(const std::string& strConfig) : m_config(strConfig) {
        std::string why;
        m_hPlugin = qor::platform::LoadModule(Module("QOR_RIVurAzivuz").c_str(), &why);
        if (m_hPlugin == nullptr) {
            ADD_FAILURE() << "cannot load the plug-in from " << Folder() << ": " << why;
            return;
        }
        auto pfnCreate = reinterpret_cast<CQOR_INetClient* (*)()>(qor::platform::FindSymbol(m_hPlugin, "CreateInstance"));
        // Asked for by bare file name once the plug-in is in, to reach the netsdk that came with
        // it. A second copy would keep last errors of its own, and LastError() would then report
        // nothing about the plug-in's calls.
        m_hNetSdk = qor::platform::HoldLoadedModule((std::string("netsdk") + qor::platform::ModuleExtension()).c_str());
        if (pfnCreate == nullptr || m_hNetSdk == nullptr) {
            ADD_FAILURE() << "no CreateInstance, or no netsdk loaded with the plug-in";
            return;
        }
        m_pfnLastError = reinterpret_cast<PFN_LASTERROR>(NetSdkSymbol(m_hNetSdk, "NETSDK_GetLastError", 90));
        // Set before the instance is made, so that messages from creation and start-up are kept as
        // well. The sink holds this object's address, so the object must stay where it is until
        // the destructor takes the sink away.
        QOR_NetClient_SetLogSink(&FieldPlugin::Sink, this);
        m_p = pfnCreate();
        m_nStartup = m_p->QOR_Startup(0, nullptr);
    }
    ~FieldPlugin() {
        // The instance is cleaned up and released while the sink and both modules are still there,
        // since either call may log or run module code. The handles are checked one by one because
        // the constructor can stop early.
        if (m_p != nullptr) {
            m_p->QOR_Cleanup();
            m_p->QOR_Release();
        }
        QOR_NetClient_SetLogSink(nullptr, nullptr);
        if (m_hNetSdk != nullptr) qor::platform::FreeModule(m_hNetSdk);
        if (m_hPlugin != nullptr) qor::platform::FreeModule(m_hPlugin);
    }
    // Both pointers are needed: the instance can exist although the symbol for the last error was
    // not found.
    bool Loaded() const { return m_p != nullptr && m_pfnLastError != nullptr; }
    CQOR_INetClient* operator->() const { return m_p; }
    int Startup() const { return m_nStartup; }
    std::string NetSdkPath() const { return qor::platform::ModuleFilePath(m_hNetSdk); }
    // The SDK keeps its last error per thread, and a call that succeeds clears it. Ask on the
    // thread that made the failing call, before that thread makes another SDK call.
    std::uint32_t LastError() const { return m_pfnLastError(); }
    const ConfigFile& Config() const { return m_config; }

    std::vector<LogEntry> Log() const {
        // Returns a copy made under the lock, so a caller can loop over it while the plug-in goes
        // on logging.
        std::lock_guard<std::mutex> lock(m_cs);
        return m_log;
    }
    // The text of the only entry with this code, as UTF-8; "(none)" or
    // "(several)".
    std::string LogOf(unsigned int nCode) const {
        // The counter makes the second match and those after it answer "(several)". A test that
        // expects two messages with one code has to call ClearLog() between them. The text is
        // converted from GBK here, so it compares with the UTF-8 literals of this file.
        std::string found = "(none)";
        int n = 0;
        for (const LogEntry& e : Log())
            if (e.nCode == nCode) found = ++n == 1 ? qor::platform::GbkToUtf8(e.strText) : "(several)";
        return found;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(m_cs);
        m_log.clear();
    }

private:
    static void Sink(void* pContext, const CQOR_INetClient*, unsigned int nCode, const char* pszText) {
        // The sink is a plain function, so the object arrives through the context pointer given at
        // registration. Entries are added under the lock because a message may come from a thread
        // other than the test's, and a null text is kept as an empty one.
        FieldPlugin* self = static_cast<FieldPlugin*>(pContext);
        std::lock_guard<std::mutex> lock(self->m_cs);
        self->m_log.push_back({nCode, pszText != nullptr ? pszText : ""});
    }

    ConfigFile m_config;
    void* m_hPlugin = nullptr;
    void* m_hNetSdk = nullptr;
    PFN_LASTERROR m_pfnLastError = nullptr;
    CQOR_INetClient* m_p = nullptr;
    int m_nStartup = 0;
    mutable std::mutex m_cs;
    std::vector<LogEntry> m_log;
};

QOR_REALPLAY LiveRecord(const char* pszIP, int nPort, const char* pszUser, const char* pszPassword, int nChannel) {
    // The braces zero the fields not set below, so the record starts without a window or handles.
    // Tests that draw set hWnd themselves before the start.
    QOR_REALPLAY r{};
    r.strDvrIP = pszIP;
    r.nDvrPort = nPort;
    r.strDvrUserName = pszUser;
    r.strDvrPassWord = pszPassword;
    r.nDvrChannel = nChannel;
    return r;
}

QOR_FILEPLAY FileRecord(const char* pszIP, int nPort, const char* pszUser, const char* pszPassword, int nChannel,
                        const char* pszFrom, const char* pszTo) {
    QOR_FILEPLAY r{};
    r.strDvrIP = pszIP;
    r.nDvrPort = nPort;
    r.strDvrUserName = pszUser;
    r.strDvrPassWord = pszPassword;
    r.nDvrChannel = nChannel;
    // The span is written with dashes and no padding, as in "2024-5-3-8-35-0", while the list
    // answers in the form "2024-05-03 08:35:00". A listed time has to be rewritten before it can
    // serve as the start of a new query.
    r.szStartTime = pszFrom;
    r.szEndTime = pszTo;
    return r;
}

struct Listed {
    // The number is taken from the FilePath tag and stays text, because the download and playback
    // slots are given it back in that form.
    std::string strNumber, strStart, strEnd;
    long long nLength = 0;
};

// The entries of a Records text, in order.
std::vector<Listed> Entries(const char* pszList) {
    std::vector<Listed> out;
    // A refused query returns null, from which no string may be built. It becomes an empty vector,
    // so a test's size check fails instead of the process.
    if (pszList == nullptr) return out;
    const std::string text = pszList;
    // Cuts out the text between a tag's opening and closing. In "<FileLen>5000</FileLen>" with a =
    // 0 the value starts at 7 + 2 = 9 and b is 13, so the length is 13 - 0 - 7 - 2 = 4. A missing
    // tag gives an empty string.
    auto field = [&](std::size_t from, const std::string& tag) {
        std::size_t a = text.find("<" + tag + ">", from);
        std::size_t b = text.find("</" + tag + ">", a);
        return a == std::string::npos || b == std::string::npos ? std::string()
                                                                : text.substr(a + tag.size() + 2, b - a - tag.size() - 2);
    };
    // Continuing at one past the current opening keeps the same record from being found twice. The
    // entries stay in the order of the text, on which the tests of paging and of newest-first
    // order depend.
    for (std::size_t at = text.find("<Record>"); at != std::string::npos; at = text.find("<Record>", at + 1)) {
        Listed e;
        e.strNumber = field(at, "FilePath");
        e.strStart = field(at, "StartTime");
        e.strEnd = field(at, "EndTime");
        // An absent or non-numeric length becomes 0.
        e.nLength = std::atoll(field(at, "FileLen").c_str());
        out.push_back(e);
    }
    return out;
}

// ---- the configuration file ---------------------------------------------------------

TEST(FieldDoublesConfig, ReadsRecordersChannelsSeriesAndSwitches) {
    TempFolder tmp;
    // One file with something of each kind: a full-line comment and a trailing one, decimal and
    // hexadecimal values, a channel range beside a single channel, and a series beside a single
    // recording.
    std::string path = tmp.Write("c.conf",
                                 "# comment\n"
                                 "[netsdk]\n"
                                 "connect-timeout-ms = 700   ; after a blank\n"
                                 "error.password = 0x80000090\n"
                                 "[faults]\n"
                                 "slow = NETSDK_Login 250 call=2\n"
                                 "hang = NETSDK_QueryRecordFile\n"
                                 "fail = PLAYSDK_OpenStream\n"
                                 "release-file = rel\n"
                                 "[recorder 192.0.2.9:8000]\n"
                                 "channels = 33-35, 40\n"
                                 "account = op pw locked\n"
                                 "first-file-number = 100\n"
                                 "download-short-by = 10\n"
                                 "series = 33 2024-05-02T23:50:00 3 600 size=5000\n"
                                 "recording = 40 2024-05-02T08:00:00 2024-05-02T08:00:10 number=7 short-by=3\n");
    fd::Config c;
    std::string why;
    ASSERT_TRUE(fd::LoadConfig(path, &c, &why)) << why;
    EXPECT_EQ(c.nConnectTimeoutMs, 700);
    EXPECT_EQ(fd::ErrorCode(c, nullptr, "password"), 0x80000090u);
    EXPECT_EQ(fd::ErrorCode(c, nullptr, "query-channel"), 0x80000031u) << "the built-in code";
    ASSERT_EQ(c.rules.size(), 3u);
    // Rules keep the order of the file: slow, hang, fail. The slow rule carries both its delay and
    // the turn it applies to.
    EXPECT_EQ(c.rules[0].nMs, 250);
    EXPECT_EQ(c.rules[0].nCall, 2);
    EXPECT_EQ(c.rules[1].kind, fd::RuleKind::Hang);
    // The rule gave no error code, and the flag records that, so "no code" stays distinct from a
    // code that was written down.
    EXPECT_FALSE(c.rules[2].bCodeGiven);
    EXPECT_EQ(c.strReleaseFile, tmp.File("rel")) << "taken beside the file";
    ASSERT_EQ(c.recorders.size(), 1u);
    const fd::Recorder& r = c.recorders[0];
    // A range includes both of its ends: 33-35 gives 33, 34 and 35, and 40 follows as written.
    EXPECT_EQ(r.channels, (std::vector<int>{33, 34, 35, 40}));
    // Three recordings come from the series and one from the recording line, in the order of those
    // lines.
    ASSERT_EQ(r.recordings.size(), 4u);
    // The series runs past midnight, numbered from 100; the explicit number
    // takes nothing from the numbering.
    EXPECT_EQ(r.recordings[2].nNumber, 102);
    // The third of the series starts 2 x 600 s after 23:50, which is 00:10 on the next day.
    EXPECT_EQ(r.recordings[2].tFrom, fd::CivilSeconds(2024, 5, 3, 0, 10, 0));
    EXPECT_EQ(r.recordings[3].nNumber, 7);
    EXPECT_EQ(r.recordings[0].nShortBy, 10u) << "the recorder's short-by";
    EXPECT_EQ(r.recordings[3].nShortBy, 3u) << "the recording's own";
    // The line names no size, so it follows from the length: 10 s at 4000 bytes a second is 40,000
    // bytes.
    EXPECT_EQ(r.recordings[3].nSize, 10u * 4000u) << "sized by the byte rate";
}

TEST(FieldDoublesConfig, EachMistakeNamesItsLineAndRefusesTheFile) {
    struct Case {
        const char* pszText;
        int nLine;
        const char* pszWhy;
    };
    // Each text holds one mistake, and lines count from 1. Two rows sit on a boundary: a short-by
    // of 100 on a size of 100 is refused because it must be less, and 30 February is refused as a
    // malformed line. A recorder without an account is reported at the last line of its section,
    // since only there is it known that none came.
    const Case cases[] = {
        {"channels = 1\n", 1, "before any [section]"},
        {"[recorder 1.2.3.4]\n", 1, "ADDRESS:PORT"},
        {"[recorder 1.2.3.4:80]\naccount = a b\n[recorder 1.2.3.4:80]\n", 3, "named twice"},
        {"[recorder 1.2.3.4:80]\nchannels = 33-36\naccount = a b\nrecording = 1 2024-05-02T08:00:00 2024-05-02T09:00:00\n",
         4, "not among the recorder's channels"},
        {"[recorder 1.2.3.4:80]\naccount = a b\nrecording = 1 2024-02-30T08:00:00 2024-05-02T09:00:00\n", 3,
         "recording = CHANNEL FROM TO"},
        {"[recorder 1.2.3.4:80]\naccount = a b\nrecording = 1 2024-05-02T09:00:00 2024-05-02T08:00:00\n", 3,
         "end after it starts"},
        {"[recorder 1.2.3.4:80]\naccount = a b\nrecording = 1 2024-05-02T08:00:00 2024-05-02T08:00:10 size=100 short-by=100\n",
         3, "less than the recording's size"},
        {"[recorder 1.2.3.4:80]\naccount = a b\npage-size = many\n", 3, "is not a setting of [recorder]"},
        {"[recorder 1.2.3.4:80]\naccount = a b frozen\n", 2, "no account state"},
        {"[faults]\nslow = Login 100\n", 2, "no call of either SDK"},
        {"[faults]\nslow = NETSDK_Login\n", 2, "slow = CALL MILLISECONDS"},
        {"[netsdk]\nerror.wrong = 1\n", 2, "no situation \"wrong\""},
        {"[recorder 1.2.3.4:80]\nchannels = 1\n", 2, "has no account"},
        {"[weather]\n", 1, "unknown section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        TempFolder tmp;
        std::string path = tmp.Write("bad.conf", c.pszText);
        fd::Config config;
        std::string why;
        ASSERT_FALSE(fd::LoadConfig(path, &config, &why));
        EXPECT_TRUE(Contains(why, path + ":" + std::to_string(c.nLine) + ": ")) << why;
        EXPECT_TRUE(Contains(why, c.pszWhy)) << why;
    }
}

TEST(FieldDoublesConfig, TheShippedConfigurationsAreRead) {
    for (const char* name : {"good.conf", "login-faults.conf", "query-faults.conf", "download-faults.conf",
                             "playback-faults.conf", "draw-nothing.conf", "slow-calls.conf", "hang-query.conf"}) {
        // A new Config for each file, so that no setting of one can hide what is missing from the
        // next. EXPECT lets the loop go on and report each file that fails.
        fd::Config c;
        std::string why;
        EXPECT_TRUE(fd::LoadConfig(InFolder(std::string("configs/") + name), &c, &why)) << name << ": " << why;
    }
}

// ---- through the plug-in's slots -------------------------------------------------------

TEST(FieldDoublesPlugin, LoadsBesideThePluginAndLogsInSlowlyOnceForTwoRecords) {
    FieldPlugin plugin(ShippedConfig("good.conf"));
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.Startup(), 1);
    // The loader could have found another netsdk on its search path. Comparing the folder shows
    // that the plug-in was bound to the double that lies beside it.
    EXPECT_EQ(fs::path(plugin.NetSdkPath()).parent_path(), fs::path(Folder())) << plugin.NetSdkPath();
    // The two records differ only in their channel, which is what lets the second use the first
    // one's login.
    QOR_REALPLAY a = LiveRecord("192.0.2.50", 8000, "field", "field-pw-50", 33);
    QOR_REALPLAY b = LiveRecord("192.0.2.50", 8000, "field", "field-pw-50", 34);
    auto t = Clock::now();
    ASSERT_EQ(plugin->QOR_RealPlayLogin(&a), 1);
    EXPECT_GE(MsSince(t), 300) << "the recorder's 300 ms login";
    EXPECT_GT(a.lLoginHandle, 0);
    t = Clock::now();
    ASSERT_EQ(plugin->QOR_RealPlayLogin(&b), 1);
    // A login of its own would have cost another 300 ms, so the short time shows that the recorder
    // was not asked again. The equal handle below shows the same from the plug-in's side.
    EXPECT_LT(MsSince(t), 300) << "the second record shares the login";
    EXPECT_EQ(b.lLoginHandle, a.lLoginHandle);
    EXPECT_EQ(plugin->QOR_RealPlayLogout(&b), 1);
    // The second logout is the last use of the shared login. The record's handle then reads -1, so
    // it cannot be taken for a live one.
    EXPECT_EQ(plugin->QOR_RealPlayLogout(&a), 1);
    EXPECT_EQ(a.lLoginHandle, -1);
    EXPECT_TRUE(plugin.Log().empty());
}

TEST(FieldDoublesPlugin, EachRefusedLoginHasItsOwnCode) {
    struct Case {
        const char* pszIP;
        const char* pszUser;
        const char* pszPassword;
        std::uint32_t nCode;
        const char* pszLog;  // after "Dvr Login error[NETSDK_Login()]:"
        int nAtLeastMs;
    };
    // The last column is a lower bound in milliseconds. A wrong account is answered after the
    // recorder's 300 ms, an address that does not answer after 1000 ms, and 0 claims nothing about
    // the time.
    const Case cases[] = {
        {"192.0.2.60", "field", "wrong", 0x80000064, "密码不正确", 300},
        {"192.0.2.60", "nobody", "field-pw", 0x80000065, "帐户不存在", 300},
        {"192.0.2.60", "guard", "field-pw", 0x80000068, "帐号已被锁定", 300},
        {"192.0.2.60", "banned", "field-pw", 0x80000069, "帐号已被列为黑名单", 300},
        {"192.0.2.61", "field", "field-pw", 0x80000002, "网络错误，可能是因为网络超时", 1000},
        {"192.0.2.99", "field", "field-pw", 0x80000002, "网络错误，可能是因为网络超时", 1000},
        // A code outside the plug-in's table: the log text ends at the colon.
        {"192.0.2.62", "field", "wrong", 0x80000090, "", 0},
    };
    FieldPlugin plugin(ShippedConfig("login-faults.conf"));
    ASSERT_TRUE(plugin.Loaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszIP) + " " + c.pszUser);
        // Each case logs under code 1005, so without clearing, LogOf would answer "(several)" from
        // the second case on.
        plugin.ClearLog();
        QOR_REALPLAY r = LiveRecord(c.pszIP, 8000, c.pszUser, c.pszPassword, 33);
        const auto t = Clock::now();
        EXPECT_EQ(plugin->QOR_RealPlayLogin(&r), 0);
        EXPECT_GE(MsSince(t), c.nAtLeastMs);
        // Accepts both 0 and -1, since either one marks a record without a login.
        EXPECT_LE(r.lLoginHandle, 0);
        EXPECT_EQ(plugin.LastError(), c.nCode) << "the SDK's code on this thread";
        EXPECT_EQ(plugin.LogOf(1005), std::string("Dvr Login error[NETSDK_Login()]:") + c.pszLog);
        // The same answer on the recorded-file road, which logs nothing.
        QOR_FILEPLAY f = FileRecord(c.pszIP, 8000, c.pszUser, c.pszPassword, 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
        // The file query makes a device login of its own, so the bad credentials are met again
        // here and the list comes back null.
        EXPECT_EQ(plugin->QOR_GetFileList(&f), nullptr);
        EXPECT_EQ(plugin.LastError(), c.nCode);
    }
    // One login at a time on .63: the second device login is refused as busy.
    QOR_REALPLAY live = LiveRecord("192.0.2.63", 8000, "field", "field-pw", 33);
    // This live login is held while the query below runs and takes up the recorder's one place.
    // Logging out first would free the place, and the query would no longer be refused as busy.
    ASSERT_EQ(plugin->QOR_RealPlayLogin(&live), 1);
    QOR_FILEPLAY files = FileRecord("192.0.2.63", 8000, "field", "field-pw", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    EXPECT_EQ(plugin->QOR_GetFileList(&files), nullptr);
    EXPECT_EQ(plugin.LastError(), 0x8000006Au);
    EXPECT_EQ(plugin->QOR_RealPlayLogout(&live), 1);
}

TEST(FieldDoublesPlugin, ChannelsAreTheRecordersOwnNumbers) {
    FieldPlugin plugin(ShippedConfig("query-faults.conf"));
    ASSERT_TRUE(plugin.Loaded());
    QOR_REALPLAY one = LiveRecord("192.0.2.70", 8000, "field", "field-pw", 1);
    // The login succeeds although the recorder has no channel 1: the channel number is not tested
    // until the view starts.
    ASSERT_EQ(plugin->QOR_RealPlayLogin(&one), 1);
    EXPECT_EQ(plugin->QOR_RealPlayStart(&one, nullptr), 0);
    EXPECT_EQ(plugin.LastError(), 0x80000005u);
    EXPECT_EQ(plugin.LogOf(1010), "call NETSDK_RealPlay error[QOR_RealPlayStartByDvr()]:打开通道失败");
    QOR_REALPLAY first = LiveRecord("192.0.2.70", 8000, "field", "field-pw", 33);
    ASSERT_EQ(plugin->QOR_RealPlayLogin(&first), 1);
    ASSERT_EQ(plugin->QOR_RealPlayStart(&first, nullptr), 1);
    EXPECT_NE(first.lPlayHandle, 0);
    EXPECT_EQ(plugin->QOR_RealPlayStop(&first), 1);
    // The query of a channel the recorder lacks is refused, with a code the
    // plug-in has no text for; the recorder's first channel is listed.
    QOR_FILEPLAY f1 = FileRecord("192.0.2.70", 8000, "field", "field-pw", 1, "2024-5-3-0-0-0", "2024-5-3-23-59-59");
    EXPECT_EQ(plugin->QOR_GetFileList(&f1), nullptr);
    EXPECT_EQ(plugin.LastError(), 0x80000031u);
    QOR_FILEPLAY f33 = FileRecord("192.0.2.70", 8000, "field", "field-pw", 33, "2024-5-3-0-0-0", "2024-5-3-23-59-59");
    // Seven is one page of the answer, not the whole day. The paging test below shows five more
    // recordings behind it.
    EXPECT_EQ(Entries(plugin->QOR_GetFileList(&f33)).size(), 7u);
    plugin->QOR_RealPlayLogout(&first);
    plugin->QOR_RealPlayLogout(&one);
}

TEST(FieldDoublesPlugin, TheListComesInPagesAndAsksAgainFromTheLastEnd) {
    FieldPlugin plugin(ShippedConfig("query-faults.conf"));
    ASSERT_TRUE(plugin.Loaded());
    QOR_FILEPLAY f = FileRecord("192.0.2.70", 8000, "field", "field-pw", 33, "2024-5-3-0-0-0", "2024-5-3-23-59-59");
    // The day holds twelve recordings of five minutes from 08:00 to 09:00. The first seven end at
    // 08:00 + 7 x 5 min = 08:35, which leaves five for the second page.
    std::vector<Listed> page1 = Entries(plugin->QOR_GetFileList(&f));
    ASSERT_EQ(page1.size(), 7u);
    EXPECT_EQ(page1.front().strNumber, "7001");
    EXPECT_EQ(page1.front().strStart, "2024-05-03 08:00:00");
    EXPECT_EQ(page1.back().strEnd, "2024-05-03 08:35:00");
    // Asked again from the end of the last listed recording: the rest.
    f.szStartTime = "2024-5-3-8-35-0";
    std::vector<Listed> page2 = Entries(plugin->QOR_GetFileList(&f));
    ASSERT_EQ(page2.size(), 5u);
    // Number 7007 ends exactly at the new start and is not listed again, so asking from the last
    // end neither repeats a recording nor skips one.
    EXPECT_EQ(page2.front().strNumber, "7008");
    EXPECT_EQ(page2.back().strEnd, "2024-05-03 09:00:00");
    // Newest first on .71: the first page holds the day's last seven.
    QOR_FILEPLAY n = FileRecord("192.0.2.71", 8000, "field", "field-pw", 33, "2024-5-3-0-0-0", "2024-5-3-23-59-59");
    std::vector<Listed> newest = Entries(plugin->QOR_GetFileList(&n));
    ASSERT_EQ(newest.size(), 7u);
    EXPECT_EQ(newest.front().strNumber, "7112");
    EXPECT_EQ(newest.front().strStart, "2024-05-03 08:55:00");
    // Counting down seven entries from 7112 ends at 7106, so the five oldest recordings are the
    // ones left off this page.
    EXPECT_EQ(newest.back().strNumber, "7106");
}

TEST(FieldDoublesPlugin, AnEmptySpanIsRefusedOrAnsweredEmptyAndASlowAnswerTimesOut) {
    FieldPlugin plugin(ShippedConfig("query-faults.conf"));
    ASSERT_TRUE(plugin.Loaded());
    // A refused span and an empty one both reach the caller as a null list. Only the SDK's last
    // error tells them apart: a code for the first, 0 for the second.
    QOR_FILEPLAY refused = FileRecord("192.0.2.72", 8000, "field", "field-pw", 33, "2024-5-3-0-0-0", "2024-5-3-23-59-59");
    EXPECT_EQ(plugin->QOR_GetFileList(&refused), nullptr);
    EXPECT_EQ(plugin.LastError(), 0x80000018u);
    QOR_FILEPLAY empty = FileRecord("192.0.2.73", 8000, "field", "field-pw", 33, "2024-5-3-0-0-0", "2024-5-3-23-59-59");
    EXPECT_EQ(plugin->QOR_GetFileList(&empty), nullptr);
    EXPECT_EQ(plugin.LastError(), 0u) << "an empty answer is a success";
    QOR_FILEPLAY slow = FileRecord("192.0.2.74", 8000, "field", "field-pw", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    const auto t = Clock::now();
    EXPECT_EQ(plugin->QOR_GetFileList(&slow), nullptr);
    // The two bounds show whose limit ended the call: after the plug-in's 5 s and before the
    // recorder would have answered at 7 s. The code is the one a login gets from a recorder that
    // does not answer.
    EXPECT_GE(MsSince(t), 5000) << "the plug-in's wait of 5 s";
    EXPECT_LT(MsSince(t), 7000) << "not the recorder's 7 s";
    EXPECT_EQ(plugin.LastError(), 0x80000002u);
}

// Downloads one listed recording into the folder; the percentages seen.
struct DownloadRun {
    std::string strPath;
    // The length the recorder's list claims, which may be more than the file receives. It stays 0
    // when the number is not in the list.
    long long nListed = 0;
    // Holds a percentage only when it differs from the one before, so polls of 0, 0, 25, 25 leave
    // 0, 25.
    std::vector<short> percents;
};

DownloadRun Download(FieldPlugin& plugin, const char* pszIP, const char* pszNumber, const TempFolder& tmp,
                     const std::function<bool(const DownloadRun&)>& until) {
    // Runs list, start, poll and stop for one recording. The caller's predicate sees the run after
    // each poll and decides when it is over, so the same steps serve a download that completes and
    // one that stalls.
    DownloadRun run;
    run.strPath = tmp.File(std::string("record-") + pszNumber + ".dat");
    QOR_FILEPLAY f = FileRecord(pszIP, 8000, "field", "field-pw", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    for (const Listed& e : Entries(plugin->QOR_GetFileList(&f)))
        if (e.strNumber == pszNumber) run.nListed = e.nLength;
    f.szDownLoadFileName = pszNumber;
    // The pointer refers to the string inside run, which must not be changed before the stop
    // below.
    f.szSaveFileName = run.strPath.c_str();
    if (plugin->QOR_FilePlayDownLoadStart(&f) != 1) {
        ADD_FAILURE() << "download of " << pszNumber << " refused";
        return run;
    }
    EXPECT_TRUE(WaitFor([&] {
        // Starting from -1 separates a poll that delivered nothing from a real 0 %, and the test
        // below drops it.
        short nPercent = -1;
        plugin->QOR_FilePlayDownLoadPos(&f, &nPercent);
        if (nPercent >= 0 && (run.percents.empty() || run.percents.back() != nPercent)) run.percents.push_back(nPercent);
        return until(run);
    })) << "last percent " << (run.percents.empty() ? -1 : run.percents.back());
    // Reached after a timeout as well, so a download that never satisfied its caller is still
    // stopped before the next one starts.
    EXPECT_EQ(plugin->QOR_FilePlayDownLoadStop(&f), 1);
    return run;
}

TEST(FieldDoublesPlugin, DownloadsWriteTheRecordingOrFallShortAsConfigured) {
    FieldPlugin plugin(ShippedConfig("download-faults.conf"));
    ASSERT_TRUE(plugin.Loaded());
    const TempFolder& tmp = plugin.Config().Tmp();
    // The check for an empty list must come first, because back() on an empty vector is undefined.
    auto complete = [](const DownloadRun& r) { return !r.percents.empty() && r.percents.back() == 100; };

    // Whole: every listed byte, as the recorder holds it.
    DownloadRun whole = Download(plugin, "192.0.2.80", "8004", tmp, complete);
    EXPECT_EQ(whole.nListed, 1200000);
    // The size has to be certain before the bytes are read below: offset 777777 lies within the
    // file only if all 1,200,000 bytes are there.
    ASSERT_EQ(static_cast<long long>(fs::file_size(whole.strPath)), whole.nListed);
    const std::string bytes = ReadFile(whole.strPath);
    ASSERT_TRUE(fd::IsContentHead(bytes.data(), bytes.size()));
    // The expected byte is computed from its offset and the recording's number, so a file of the
    // right length with another recording's content would not pass. The cast is needed because
    // char may be signed.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[777777]), fd::ContentByte(777777, 8004));

    // Short: 100 % reported, the last 64,993 bytes never written.
    DownloadRun shorter = Download(plugin, "192.0.2.80", "8001", tmp, complete);
    EXPECT_EQ(shorter.nListed, 1900001);
    // 1,900,001 listed less 64,993 withheld is 1,835,008. Progress still reaches 100 here, so a
    // percentage alone does not prove that a file is whole.
    EXPECT_EQ(fs::file_size(shorter.strPath), 1835008u);

    // Stalled: progress holds below 100 once the recorder stops sending.
    DownloadRun stalled = Download(plugin, "192.0.2.80", "8002", tmp, [&](const DownloadRun& r) {
        std::error_code ec;
        // Both conditions are needed because the progress is reported by a timer and may lag
        // behind the file. While the file does not exist, file_size returns its error value, which
        // does not equal 300000.
        return fs::file_size(r.strPath, ec) == 300000u && !r.percents.empty() && r.percents.back() == 25;
    });
    EXPECT_EQ(stalled.percents.back(), 25) << "300,000 of 1,200,000 bytes";

    // Refused: logged with a code outside the plug-in's table.
    plugin.ClearLog();
    QOR_FILEPLAY f = FileRecord("192.0.2.80", 8000, "field", "field-pw", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    ASSERT_EQ(Entries(plugin->QOR_GetFileList(&f)).size(), 4u);
    const std::string path = tmp.File("refused.dat");
    f.szDownLoadFileName = "8003";
    f.szSaveFileName = path.c_str();
    EXPECT_EQ(plugin->QOR_FilePlayDownLoadStart(&f), 0);
    // Code 1005 also marks failed logins, so the text has to be compared to tell a refused
    // download from a refused login.
    EXPECT_EQ(plugin.LogOf(1005), "Dvr File DownLoad error[QOR_FileDownLoadStartByDvr()]:");
    EXPECT_EQ(plugin.LastError(), 0x8000003Au);
}

TEST(FieldDoublesPlugin, PlaybackReportsItsPositionAndASeekLandsLate) {
    FieldPlugin plugin(ShippedConfig("playback-faults.conf"));
    ASSERT_TRUE(plugin.Loaded());
    QOR_FILEPLAY f = FileRecord("192.0.2.90", 8000, "field", "field-pw", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    ASSERT_EQ(Entries(plugin->QOR_GetFileList(&f)).size(), 3u);
    f.szFileName = "9001";
    f.nPlayPort = 7;
    ASSERT_EQ(plugin->QOR_FilePlayStart(&f), 1);
    // Starts below the valid range, so the wait cannot be satisfied before the slot has written a
    // position.
    float fPos = -1;
    ASSERT_TRUE(WaitFor([&] { return plugin->QOR_FilePlayGetCurPos(&f, &fPos) == 1 && fPos > 0.0f; }))
        << "the position callback moves";
    short nTotal = 0;
    EXPECT_EQ(plugin->QOR_FilePlayPlayTotalTime(&f, &nTotal), 1);
    // The total is given in seconds, ten minutes here.
    EXPECT_EQ(nTotal, 600);
    const auto t = Clock::now();
    ASSERT_EQ(plugin->QOR_FilePlaySetCurPos(&f, 0.5f), 1) << "accepted at once";
    ASSERT_EQ(plugin->QOR_FilePlayGetCurPos(&f, &fPos), 1);
    // A tenth of 600 s would be a minute into the recording, so a value below it means that the
    // seek to the middle has not taken effect.
    EXPECT_LT(fPos, 0.1f) << "not there yet";
    // Waiting for 0.49 instead of 0.5 leaves room for a landing slightly before the exact middle.
    ASSERT_TRUE(WaitFor([&] { return plugin->QOR_FilePlayGetCurPos(&f, &fPos) == 1 && fPos >= 0.49f; }));
    // The clock started before the seek was sent. The bound lies 100 ms under the 4 s to allow for
    // timer tolerance.
    EXPECT_GE(MsSince(t), 3900) << "landed after the recorder's 4 s";
    EXPECT_EQ(plugin->QOR_FilePlayStop(&f), 1);

    // A refused playback on .91; the next recording plays.
    plugin.ClearLog();
    QOR_FILEPLAY g = FileRecord("192.0.2.91", 8000, "field", "field-pw", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    ASSERT_EQ(Entries(plugin->QOR_GetFileList(&g)).size(), 2u);
    g.szFileName = "9101";
    g.nPlayPort = 8;
    EXPECT_EQ(plugin->QOR_FilePlayStart(&g), 0);
    EXPECT_EQ(plugin.LogOf(1014), "File play error[NETSDK_PlayBackByRecordFile()]");
    EXPECT_EQ(plugin.LastError(), 0x8000003Au);
    // The same record with only the recording changed, so the refusal above belongs to recording
    // 9101 and not to the recorder, the login or the play port.
    g.szFileName = "9102";
    EXPECT_EQ(plugin->QOR_FilePlayStart(&g), 1);
    EXPECT_EQ(plugin->QOR_FilePlayStop(&g), 1);
}

TEST(FieldDoublesPlugin, NamedCallsAreSlowFailOnTheirTurnOrHangUntilReleased) {
    // The fault section is added to the shipped text. The release and hung files have relative
    // names and so lie beside the configuration, in the folder that Config().Tmp() gives.
    FieldPlugin plugin(ShippedConfig("good.conf") +
                       "[faults]\n"
                       "slow = NETSDK_Logout 400\n"
                       "fail = NETSDK_StopRealPlay 0x80000004 call=1\n"
                       "hang = NETSDK_QueryRecordFile call=2\n"
                       "release-file = release\n"
                       "hung-file = hung\n");
    ASSERT_TRUE(plugin.Loaded());
    QOR_REALPLAY r = LiveRecord("192.0.2.50", 8000, "field", "field-pw-50", 33);
    ASSERT_EQ(plugin->QOR_RealPlayLogin(&r), 1);
    ASSERT_EQ(plugin->QOR_RealPlayStart(&r, nullptr), 1);
    // The rule fails call 1 only. The view survives the failed stop, which is why the same record
    // can be stopped again below.
    EXPECT_EQ(plugin->QOR_RealPlayStop(&r), 0) << "the first stop fails";
    EXPECT_EQ(plugin.LastError(), 0x80000004u);
    EXPECT_EQ(plugin->QOR_RealPlayStop(&r), 1) << "the second does not";
    auto t = Clock::now();
    EXPECT_EQ(plugin->QOR_RealPlayLogout(&r), 1);
    EXPECT_GE(MsSince(t), 400);

    // The first query answers; the second hangs until the release file is
    // there, while other calls go on.
    QOR_FILEPLAY f = FileRecord("192.0.2.50", 8000, "field", "field-pw-50", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
    ASSERT_EQ(Entries(plugin->QOR_GetFileList(&f)).size(), 5u);
    const fs::path hungFile = plugin.Config().Tmp().Path() / "hung";
    // This file is the signal waited for below, so it must not be there already after a query that
    // was answered.
    EXPECT_FALSE(fs::exists(hungFile)) << "made by a call that answered";
    std::atomic<bool> bReturned{false};
    // The thread builds its own record, so it shares none with the calls the test makes meanwhile.
    // Its answer is not checked: only the moment it returns matters here.
    std::thread hung([&] {
        QOR_FILEPLAY g = FileRecord("192.0.2.50", 8000, "field", "field-pw-50", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
        plugin->QOR_GetFileList(&g);
        bReturned = true;
    });
    // Once the file is there, the second query is known to be inside the SDK, so the login below
    // really runs beside it. EXPECT is used because leaving the test early would destroy a thread
    // not yet joined, which ends the process.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(hungFile); })) << "the hung call made no hung file";
    QOR_REALPLAY other = LiveRecord("192.0.2.50", 8000, "field", "field-pw-50", 34);
    t = Clock::now();
    EXPECT_EQ(plugin->QOR_RealPlayLogin(&other), 1) << "a login goes on beside the hung call";
    // The earlier record has logged out, so there is no login to share and the recorder's full 300
    // ms apply.
    EXPECT_GE(MsSince(t), 300);
    EXPECT_EQ(plugin->QOR_RealPlayLogout(&other), 1);
    EXPECT_FALSE(bReturned) << "still hung after a 300 ms login and a 400 ms logout";
    // An empty file is enough, since its presence is the signal. It is written whatever the checks
    // above found, because the hung call would otherwise keep the join below from returning.
    plugin.Config().Tmp().Write("release", "");
    EXPECT_TRUE(WaitFor([&] { return bReturned.load(); }));
    hung.join();
}

TEST(FieldDoublesPlugin, LiveViewAndPlaybackDrawIntoARealWindowUnlessSwitchedOff) {
    for (bool bDraw : {true, false}) {
        SCOPED_TRACE(bDraw ? "drawing" : "draw = no");
        std::string why;
        // The window comes before the plug-in is loaded, so a machine without windows skips the
        // test with nothing to undo.
        void* hLive = qor::platform::CreateVideoWindow("field doubles live", &why);
        if (hLive == nullptr) {
            // Where the run says windows exist (Wine with its null display),
            // none is a failure; elsewhere there is nothing to look at.
            if (!fd::EnvironmentValue("FD_REQUIRE_WINDOW").empty()) FAIL() << "no window: " << why;
            GTEST_SKIP() << "no window can be made here: " << why;
        }
        void* hPlay = qor::platform::CreateVideoWindow("field doubles playback", &why);
        FieldPlugin plugin(ShippedConfig(bDraw ? "good.conf" : "draw-nothing.conf"));
        ASSERT_TRUE(plugin.Loaded());
        QOR_REALPLAY r = LiveRecord("192.0.2.50", 8000, "field", "field-pw-50", 33);
        // The window has to be in the record before the view starts. Both kinds of picture are
        // tested together, each in its own window.
        r.hWnd = hLive;
        ASSERT_EQ(plugin->QOR_RealPlayLogin(&r), 1);
        ASSERT_EQ(plugin->QOR_RealPlayStart(&r, nullptr), 1);
        QOR_FILEPLAY f = FileRecord("192.0.2.50", 8000, "field", "field-pw-50", 33, "2024-5-2-0-0-0", "2024-5-2-23-59-59");
        ASSERT_EQ(Entries(plugin->QOR_GetFileList(&f)).size(), 5u);
        f.szFileName = "5001";
        f.hWnd = hPlay;
        f.nPlayPort = 1;
        ASSERT_EQ(plugin->QOR_FilePlayStart(&f), 1);
        if (bDraw) {
            // Polled rather than checked once, because the start returns before a first frame need
            // have been drawn.
            EXPECT_TRUE(WaitFor([&] { return fd::WindowHasPicture(hLive); })) << "the live view draws";
            EXPECT_TRUE(WaitFor([&] { return fd::WindowHasPicture(hPlay); })) << "the playback draws";
        } else {
            // The playback's position moving is the SDK's clock: several
            // frames' time has passed, and nothing is in either window.
            float fFirst = -1, fPos = -1;
            ASSERT_TRUE(WaitFor([&] { return plugin->QOR_FilePlayGetCurPos(&f, &fFirst) == 1 && fFirst > 0; }));
            // Waits until at least as much playing time has passed again as before the first
            // reading: a first position of 0.001 requires more than 0.002. An empty window checked
            // right after the start would prove nothing.
            ASSERT_TRUE(WaitFor([&] { return plugin->QOR_FilePlayGetCurPos(&f, &fPos) == 1 && fPos > 2 * fFirst; }));
            EXPECT_FALSE(fd::WindowHasPicture(hLive));
            EXPECT_FALSE(fd::WindowHasPicture(hPlay));
        }
        // Playback and live view are stopped before their windows are destroyed below, so the SDK
        // is not left drawing into a window that is gone.
        EXPECT_EQ(plugin->QOR_FilePlayStop(&f), 1);
        EXPECT_EQ(plugin->QOR_RealPlayStop(&r), 1);
        EXPECT_EQ(plugin->QOR_RealPlayLogout(&r), 1);
        qor::platform::DestroyVideoWindow(hPlay);
        qor::platform::DestroyVideoWindow(hLive);
    }
}

// ---- the doubles called directly ---------------------------------------------------------

// One of the doubles loaded from the folder by itself, with a configuration
// of its own; the device SDK's calls found as the plug-in finds them (by
// ordinal on Windows), the play SDK's by name.
class DirectSdk {
public:
    // The configuration is a member set up ahead of the load, and it goes after the destructor
    // body has freed the module. The double therefore has its file for its whole life.
    DirectSdk(const char* pszStem, const std::string& strConfig) : m_config(strConfig) {
        std::string why;
        m_h = qor::platform::LoadModule(Module(pszStem).c_str(), &why);
        if (m_h == nullptr) ADD_FAILURE() << why;
    }
    ~DirectSdk() {
        if (m_h != nullptr) qor::platform::FreeModule(m_h);
    }
    template <class F>
    F* Call(const char* pszName, std::uint16_t nOrdinal = 0) const {
        // Ordinal 0 stands for a search by name. F is a function type, so the result has the
        // signature and calling convention the SDK's header declares.
        void* p = m_h == nullptr ? nullptr
                  : nOrdinal != 0 ? NetSdkSymbol(m_h, pszName, nOrdinal)
                                  : qor::platform::FindSymbol(m_h, pszName);
        if (p == nullptr) ADD_FAILURE() << "no " << pszName;
        return reinterpret_cast<F*>(p);
    }
    const ConfigFile& Config() const { return m_config; }

private:
    ConfigFile m_config;
    void* m_h = nullptr;
};

struct DirectNetSdk : DirectSdk {
    explicit DirectNetSdk(const std::string& strConfig) : DirectSdk("netsdk", strConfig) {}
};
struct DirectPlaySdk : DirectSdk {
    explicit DirectPlaySdk(const std::string& strConfig) : DirectSdk("playsdk", strConfig) {}
};

// The function is named only inside decltype, which is not evaluated, so the test takes its type
// from the header without linking to the SDK. The pointer is removed because Call adds it again.
// Name and ordinal must belong together.
#define NET(sdk, name, ordinal) (sdk).Call<std::remove_pointer_t<decltype(&name)>>(#name, ordinal)

struct PositionLog {
    // True from the callback's entry to just before its return, which lets the test see whether a
    // stop came back too early. It and nHoldMs are atomic and read without the lock; cs guards the
    // other fields.
    std::atomic<bool> bInside{false};
    std::atomic<int> nHoldMs{0};  // a host whose callback takes its time
    std::mutex cs;
    std::set<std::thread::id> threads;
    std::vector<std::uint32_t> done;
    std::uint32_t dwTotal = 0, dwUser = 0;
    // Counts callbacks, not distinct positions, so it keeps rising while a paused playback repeats
    // the same one.
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(cs);
        return done.size();
    }
    std::uint32_t Last() {
        std::lock_guard<std::mutex> lock(cs);
        // Gives 0 before the first callback, the same as a callback at position 0. Count() tells
        // the two apart.
        return done.empty() ? 0 : done.back();
    }
};
// The SDK hands back only a 32-bit user value, too small for a pointer on a 64-bit system, so the
// log is reached through this global. It must be set before the playback starts and serves one
// test at a time.
PositionLog* g_pPositions = nullptr;

void NETSDK_CALL OnPosition(std::int32_t, std::uint32_t dwTotal, std::uint32_t dwDone, std::uint32_t dwUser) {
    g_pPositions->bInside = true;
    {
        // The lock ends with this block, ahead of the sleep below. Otherwise Count() and Last()
        // would block the test for as long as a slow callback holds.
        std::lock_guard<std::mutex> lock(g_pPositions->cs);
        g_pPositions->threads.insert(std::this_thread::get_id());
        g_pPositions->done.push_back(dwDone);
        g_pPositions->dwTotal = dwTotal;
        g_pPositions->dwUser = dwUser;
    }
    if (const int nMs = g_pPositions->nHoldMs) std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
    g_pPositions->bInside = false;
}

TEST(FieldDoublesDirect, CallbacksComeOnTheSdksOwnThreadsAndPauseHoldsThePosition) {
    // The extra section asks for a callback every 50 ms, so that the waits for several callbacks
    // below stay short.
    DirectNetSdk sdk(ShippedConfig("good.conf") + "[netsdk]\nposition-interval-ms = 50\n");
    PositionLog positions;
    g_pPositions = &positions;
    ASSERT_EQ(NET(sdk, NETSDK_Init, 1)(0, 0), 1);
    std::int32_t nError = -1;
    std::uint8_t info[NETSDK_DEVICEINFO_SIZE];
    const std::int32_t lLogin = NET(sdk, NETSDK_Login, 5)("192.0.2.50", 8000, "field", "field-pw-50", info, &nError);
    ASSERT_GT(lLogin, 0);
    EXPECT_EQ(nError, 0);
    // Four channels counted from 33 are 33 to 36, which is why the query below asks for channel 33
    // and not 1.
    EXPECT_EQ(info[52], 4) << "four channels";
    EXPECT_EQ(info[53], 33) << "from 33";
    // Room for ten rows although five come back: the size is passed in bytes and the count is
    // returned in rows.
    std::vector<std::uint8_t> entries(10 * NETSDK_RECORDFILE_SIZE);
    NETSDK_TIME from{2024, 5, 2, 0, 0, 0}, to{2024, 5, 2, 23, 59, 59};
    std::int32_t nCount = 0;
    ASSERT_EQ(NET(sdk, NETSDK_QueryRecordFile, 22)(lLogin, 33, 0, &from, &to, nullptr, entries.data(),
                                                   static_cast<std::int32_t>(entries.size()), &nCount, 5000, 0), 1);
    ASSERT_EQ(nCount, 5);
    // The first row goes back to the SDK exactly as the query wrote it. The 17 is an arbitrary
    // mark that the callback must bring back.
    const std::int32_t lPlay = NET(sdk, NETSDK_PlayBackByRecordFile, 23)(lLogin, entries.data(), nullptr, &OnPosition, 17);
    ASSERT_NE(lPlay, 0);
    ASSERT_TRUE(WaitFor([&] { return positions.Count() >= 3 && positions.Last() > 0; }));
    ASSERT_EQ(NET(sdk, NETSDK_PausePlayBack, 24)(lPlay, 1), 1);
    // With 10 callbacks counted at the pause, nAt is 11. The held position is read once 12 have
    // come, past one that may have started before the pause, and compared again at 15.
    std::size_t nAt = positions.Count() + 1;  // the callback that may be under way
    ASSERT_TRUE(WaitFor([&] { return positions.Count() >= nAt + 1; }));
    const std::uint32_t dwHeld = positions.Last();
    ASSERT_TRUE(WaitFor([&] { return positions.Count() >= nAt + 4; }));
    EXPECT_EQ(positions.Last(), dwHeld) << "paused: the position holds over three callbacks";
    ASSERT_EQ(NET(sdk, NETSDK_PausePlayBack, 24)(lPlay, 0), 1);
    EXPECT_TRUE(WaitFor([&] { return positions.Last() > dwHeld; })) << "resumed";
    // Stopped while a slow callback runs: the stop returns after it.
    positions.nHoldMs = 300;
    // The hold is stored before this count is taken, and a callback counts itself before it reads
    // the hold. One that raises the count above nBefore therefore sleeps the 300 ms, which gives
    // the stop a callback to wait for.
    const std::size_t nBefore = positions.Count();  // a callback counted later holds
    ASSERT_TRUE(WaitFor([&] { return positions.Count() > nBefore && positions.bInside; }));
    EXPECT_EQ(NET(sdk, NETSDK_StopPlayBack, 26)(lPlay), 1);
    EXPECT_FALSE(positions.bInside) << "the stop returned while the callback still ran";
    // Taken once the stop has returned. Logout and clean-up follow before the second count, so a
    // late callback from any of the three would show.
    const std::size_t nAfterStop = positions.Count();
    EXPECT_EQ(NET(sdk, NETSDK_Logout, 6)(lLogin), 1);
    EXPECT_EQ(NET(sdk, NETSDK_Cleanup, 2)(), 1);
    EXPECT_EQ(positions.Count(), nAfterStop) << "no callback after the stop";
    std::lock_guard<std::mutex> lock(positions.cs);
    EXPECT_EQ(positions.dwUser, 17u);
    EXPECT_EQ(positions.dwTotal, 1200000u) << "bytes of the recording";
    // The set holds one thread identity, so the callbacks shared a single thread, and the next
    // check shows it is not this one.
    EXPECT_EQ(positions.threads.size(), 1u);
    EXPECT_EQ(positions.threads.count(std::this_thread::get_id()), 0u) << "not on the caller's thread";
    g_pPositions = nullptr;
}

TEST(FieldDoublesDirect, TheLastErrorBelongsToTheCallingThread) {
    DirectNetSdk sdk(ShippedConfig("login-faults.conf"));
    auto pfnLogin = NET(sdk, NETSDK_Login, 5);
    auto pfnLastError = NET(sdk, NETSDK_GetLastError, 90);
    auto pfnStop = NET(sdk, NETSDK_StopRealPlay, 12);
    ASSERT_EQ(NET(sdk, NETSDK_Init, 1)(0, 0), 1);
    std::int32_t nError = 0;
    // Called directly, the SDK answers a failed login with -1, where the plug-in's slot answers 0.
    // The same code is returned through the last argument and as the last error.
    EXPECT_EQ(pfnLogin("192.0.2.60", 8000, "field", "wrong", nullptr, &nError), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(nError), 0x80000064u);
    // Another thread fails otherwise after this thread's failure, and before
    // this thread asks.
    std::uint32_t nOther = 0;
    std::thread other([&] {
        // The number is not a handle this test was given, so the stop fails with a code different
        // from the wrong password's. An error shared by the process would be overwritten by it,
        // and the check after the join would see the other code.
        EXPECT_EQ(pfnStop(12345), 0);
        nOther = pfnLastError();
    });
    other.join();
    EXPECT_EQ(pfnLastError(), 0x80000064u) << "this thread's wrong password";
    EXPECT_EQ(nOther, 0x80000004u) << "the other thread's invalid handle";
    const std::int32_t lLogin = pfnLogin("192.0.2.60", 8000, "field", "field-pw", nullptr, &nError);
    EXPECT_GT(lLogin, 0);
    EXPECT_EQ(pfnLastError(), 0u) << "a call that succeeds clears it";
    EXPECT_EQ(NET(sdk, NETSDK_Cleanup, 2)(), 1);
    // The credentials are those that worked a moment ago, so the failure can only come from the
    // clean-up.
    EXPECT_EQ(pfnLogin("192.0.2.60", 8000, "field", "field-pw", nullptr, &nError), -1);
    EXPECT_EQ(pfnLastError(), 0x8000001Du) << "not initialised after the clean-up";
}

TEST(FieldDoublesDirect, DownloadProgressComesFromItsOwnTimer) {
    // With 1500 ms between ticks, the file can be finished well before the progress is first told,
    // and that gap is what the test looks into.
    DirectNetSdk sdk(ShippedConfig("download-faults.conf") + "[netsdk]\nprogress-interval-ms = 1500\n");
    ASSERT_EQ(NET(sdk, NETSDK_Init, 1)(0, 0), 1);
    const std::int32_t lLogin = NET(sdk, NETSDK_Login, 5)("192.0.2.80", 8000, "field", "field-pw", nullptr, nullptr);
    ASSERT_GT(lLogin, 0);
    std::vector<std::uint8_t> entries(10 * NETSDK_RECORDFILE_SIZE);
    NETSDK_TIME from{2024, 5, 2, 0, 0, 0}, to{2024, 5, 2, 23, 59, 59};
    std::int32_t nCount = 0;
    ASSERT_EQ(NET(sdk, NETSDK_QueryRecordFile, 22)(lLogin, 33, 0, &from, &to, nullptr, entries.data(),
                                                   static_cast<std::int32_t>(entries.size()), &nCount, 5000, 0), 1);
    ASSERT_EQ(nCount, 4);
    // Rows follow one another without gaps, so the fourth starts three row sizes in.
    std::uint8_t* pWhole = entries.data() + 3 * NETSDK_RECORDFILE_SIZE;  // 8004
    const std::string path = sdk.Config().Tmp().File("whole.dat");
    // Taken before the download starts, so the time measured to the first tick cannot come out too
    // short.
    const auto t = Clock::now();
    const std::int32_t lDown = NET(sdk, NETSDK_DownloadByRecordFile, 32)(lLogin, pWhole, path.c_str(), nullptr, 0);
    ASSERT_NE(lDown, 0);
    auto pfnPos = NET(sdk, NETSDK_GetDownloadPos, 34);
    std::int32_t nTotal = -1, nDone = -1;
    ASSERT_TRUE(WaitFor([&] {
        std::error_code ec;
        return fs::file_size(path, ec) == 1200000u;
    }));
    ASSERT_EQ(pfnPos(lDown, &nTotal, &nDone), 1);
    // The time is read after the position, so less than 1400 ms here proves that the position was
    // asked before the first tick at 1500. On a machine too slow for that the two checks are left
    // out, as the tick may have come.
    if (MsSince(t) < 1400) {
        // Written whole, and the timer has not told anyone yet.
        EXPECT_EQ(nTotal, 0);
        EXPECT_EQ(nDone, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return pfnPos(lDown, &nTotal, &nDone) == 1 && nDone == 1200000; }));
    EXPECT_GE(MsSince(t), 1500) << "told by the first tick";
    EXPECT_EQ(nTotal, 1200000);
    EXPECT_EQ(NET(sdk, NETSDK_StopDownload, 33)(lDown), 1);
    // The first stop used the handle up. A second is refused rather than accepted without effect.
    EXPECT_EQ(NET(sdk, NETSDK_StopDownload, 33)(lDown), 0) << "gone after its stop";
    EXPECT_EQ(NET(sdk, NETSDK_Cleanup, 2)(), 1);
}

// Passes no ordinal, so these calls are found by name on both platforms.
#define PLAY(sdk, name) (sdk).Call<std::remove_pointer_t<decltype(&name)>>(#name)

TEST(FieldDoublesDirect, TheStreamBufferRefusesWhenFullUntilTheDecoderTakes) {
    DirectPlaySdk play("[playsdk]\ndecode-rate = 100000\n");
    auto pfnInput = PLAY(play, PLAYSDK_InputData);
    // The buffer of 8192 bytes holds exactly two of the 4096-byte blocks below, so even a single
    // byte more is refused.
    ASSERT_EQ(PLAY(play, PLAYSDK_OpenStream)(5, nullptr, 0, 8192), 1);
    EXPECT_EQ(PLAY(play, PLAYSDK_OpenStream)(5, nullptr, 0, 8192), 0) << "open already";
    std::uint8_t block[4096] = {};
    EXPECT_EQ(pfnInput(5, block, sizeof block), 1);
    EXPECT_EQ(pfnInput(5, block, sizeof block), 1);
    EXPECT_EQ(pfnInput(5, block, 1), 0) << "full: refused";
    EXPECT_EQ(PLAY(play, PLAYSDK_ResetSourceBuffer)(5), 1);
    EXPECT_EQ(pfnInput(5, block, sizeof block), 1) << "emptied by the reset";
    EXPECT_EQ(pfnInput(5, block, sizeof block), 1);
    EXPECT_EQ(pfnInput(5, block, sizeof block), 0);
    // Until this call nothing takes data out of the buffer, which is why the refusals above are
    // certain and do not depend on timing.
    ASSERT_EQ(PLAY(play, PLAYSDK_Play)(5, nullptr), 1);
    // The predicate itself feeds a block, and its success is the moment the decoder has made room
    // for all 4096 bytes.
    EXPECT_TRUE(WaitFor([&] { return pfnInput(5, block, sizeof block) == 1; })) << "taken by the decoder";
    EXPECT_EQ(PLAY(play, PLAYSDK_Stop)(5), 1);
    EXPECT_EQ(PLAY(play, PLAYSDK_CloseStream)(5), 1);
    EXPECT_EQ(pfnInput(5, block, sizeof block), 0) << "closed";
    EXPECT_EQ(PLAY(play, PLAYSDK_OpenStream)(9999, nullptr, 0, 8192), 0) << "no such port";
}

TEST(FieldDoublesDirect, AFileOfTheDeviceSdkPlaysForItsRecordedLength) {
    DirectPlaySdk play("");
    // A recording as the device double writes it: 600 s named in its head.
    const fd::ContentHead head = fd::MakeHead(600, 64 + fd::kContentHeadSize, 33, 1, 0);
    // The head is copied byte for byte from the structure and followed by 64 filler bytes, which
    // matches the size given to MakeHead.
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    bytes += std::string(64, 'x');
    const std::string path = play.Config().Tmp().Write("rec.dat", bytes);
    ASSERT_EQ(PLAY(play, PLAYSDK_OpenFile)(2, path.c_str()), 1);
    // The file is far too small for ten minutes of video, so the 600 s must come from the head and
    // not from the file's size.
    EXPECT_EQ(PLAY(play, PLAYSDK_GetFileTime)(2), 600u);
    ASSERT_EQ(PLAY(play, PLAYSDK_Play)(2, nullptr), 1);
    auto pfnPos = PLAY(play, PLAYSDK_GetPlayPos);
    EXPECT_TRUE(WaitFor([&] { return pfnPos(2) > 0.0f; }));
    ASSERT_EQ(PLAY(play, PLAYSDK_SetPlayPos)(2, 0.5f), 1);
    // Read straight after the seek without waiting: the play SDK moves at once, unlike the
    // recorder with the late seek above.
    EXPECT_GE(pfnPos(2), 0.5f);
    // Half of 600 s is 300 s. The comparison is not exact because playing goes on between the
    // calls.
    EXPECT_GE(PLAY(play, PLAYSDK_GetPlayedTime)(2), 300u);
    // Positions are fractions of the whole, so 1.5 lies past the end and is refused.
    EXPECT_EQ(PLAY(play, PLAYSDK_SetPlayPos)(2, 1.5f), 0);
    EXPECT_EQ(PLAY(play, PLAYSDK_Stop)(2), 1);
    EXPECT_EQ(PLAY(play, PLAYSDK_OpenFile)(3, play.Config().Tmp().File("none.dat").c_str()), 0);
}

// ---- qor-host check in the folder ----------------------------------------------------------

struct Result {
    // Stays -1 when the program could not be started, so such a run matches neither of the exit
    // codes expected below.
    int nExit = -1;
    std::string strOut, strErr;
};

Result RunHostInFolder(const std::vector<std::string>& args) {
    // The program is named by its full path in the doubles' folder, so it is the copy lying beside
    // them that runs.
    std::vector<std::string> argv = {InFolder(std::string("qor-host") + QOR_EXE_SUFFIX)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    auto child = qor::platform::ChildProcess::Start(argv, "", &why);
    Result r;
    if (!child) {
        ADD_FAILURE() << "cannot start qor-host: " << why;
        return r;
    }
    // The limit is three minutes. A child that overruns is killed, and its output is still
    // collected below, so that the failing test can show how far it got.
    if (!child->Wait(180000, &r.nExit)) {
        child->Kill();
        ADD_FAILURE() << "qor-host did not end";
    }
    r.strOut = child->Output();
    r.strErr = child->Errors();
    return r;
}

TEST(FieldDoublesQorHost, CheckPassesAgainstTheGoodRecorderAndFailsAWrongPassword) {
    ConfigFile config(ShippedConfig("good.conf"));  // the child inherits FIELDSDK_CONFIG
    // The file ends with a newline, as one made in an editor does, and the login must succeed all
    // the same. So the check also covers that the newline is not taken as part of the password.
    std::string pw = config.Tmp().Write("pw", "field-pw-50\n");
    std::string wrong = config.Tmp().Write("wrong", "not-it\n");
    const std::string out = config.Tmp().File("out");
    Result good = RunHostInFolder({"check", "--device", "192.0.2.50", "--user", "field", "--password-file", pw,
                                   "--channel", "33", "--date", "2024-05-02", "--seconds", "1", "--out", out});
    EXPECT_EQ(good.nExit, 0) << good.strOut << good.strErr;
    EXPECT_FALSE(Contains(good.strOut, "FAIL")) << good.strOut;
    const std::size_t at = good.strOut.find("\n  netsdk ");
    ASSERT_NE(at, std::string::npos) << good.strOut;
    // The search is limited to the netsdk line, so the folder's name elsewhere in the output, in a
    // path for example, does not count as proof.
    EXPECT_TRUE(Contains(good.strOut.substr(at, good.strOut.find('\n', at + 1) - at), "field-doubles"))
        << "the doubles were loaded\n" << good.strOut;
    // The download step must have saved the whole recording under its number, at the size the
    // recorder lists.
    EXPECT_EQ(fs::file_size(fs::path(out) / "record-5001.dat"), 1200000u);

    Result refused = RunHostInFolder({"check", "--device", "192.0.2.50", "--user", "field", "--password-file", wrong,
                                      "--channel", "33", "--date", "2024-05-02", "--seconds", "1"});
    EXPECT_EQ(refused.nExit, 1) << refused.strOut << refused.strErr;
    // The blanks after "login" are the padding of the report's first column, so a change to that
    // layout fails this check too.
    EXPECT_TRUE(Contains(refused.strOut, "login                              the recorder refused the password (SDK "
                                         "error 0x80000064: "))
        << refused.strOut;
    // The password must not be repeated on either stream. The text was written to its file only,
    // so finding it here means the program printed what it read.
    EXPECT_FALSE(Contains(refused.strOut + refused.strErr, "not-it"));
}

}  // namespace
