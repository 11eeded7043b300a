// qor-host run as a separate program, the way an integrator runs it: the
// demo's exit status and report, the files it leaves, help and the one-line
// errors for bad arguments, a missing plug-in and unreachable servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host_platform.h"
#include "platform/process.h"
#include "stream/recording_file.h"

namespace {

namespace fs = std::filesystem;
using qor::platform::ChildProcess;

struct Result {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

std::string BinPath(const std::string& name) {
    return (fs::path(qor::platform::ExecutableDir()) / (name + QOR_EXE_SUFFIX)).string();
}

Result RunHost(const std::vector<std::string>& args, const std::string& strInput = "", int nTimeoutMs = 120000) {
    std::vector<std::string> argv = {BinPath("qor-host")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    auto child = ChildProcess::Start(argv, strInput, &why);
    Result r;
    if (!child) {
        ADD_FAILURE() << "cannot start qor-host: " << why;
        return r;
    }
    if (!child->Wait(nTimeoutMs, &r.nExit)) {
        child->Kill();
        ADD_FAILURE() << "qor-host did not end within " << nTimeoutMs << " ms";
    }
    r.strOut = child->Output();
    r.strErr = child->Errors();
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        m_path = fs::temp_directory_path() / ("qor-host-test-" + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// The demo's summary line: "summary: A of B steps behaved as specified ...".
bool ParseSummary(const std::string& strOut, int* pnGood, int* pnAll) {
    for (const std::string& line : Lines(strOut))
        if (std::sscanf(line.c_str(), "summary: %d of %d steps behaved as specified", pnGood, pnAll) == 2) return true;
    return false;
}

TEST(QorHostDemo, WalksEveryRoadEndsWithZeroAndLeavesNoFiles) {
    Result r = RunHost({"demo"});
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    int nGood = 0, nAll = 0;
    ASSERT_TRUE(ParseSummary(r.strOut, &nGood, &nAll)) << r.strOut;
    EXPECT_EQ(nGood, nAll);
    EXPECT_GT(nAll, 30);
    EXPECT_EQ(Lines(r.strOut).back().rfind("summary: ", 0), 0u) << "the summary is the last line";
    EXPECT_FALSE(Contains(r.strOut, "FAIL"));
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    for (const char* section : {"Plug-in", "Live view by device", "Recorded files by device", "Local file",
                                "Live relay by the stream media server", "Storage server"})
        EXPECT_TRUE(Contains(r.strOut, std::string("\n") + section)) << "no section " << section;
    // The log sink shows the plug-in's GBK text as UTF-8.
    EXPECT_TRUE(Contains(r.strOut, "log 1005  Dvr Login error[NETSDK_Login()]:密码不正确")) << r.strOut;
    // The device road's Records text is shown as the plug-in returned it.
    EXPECT_TRUE(Contains(r.strOut, "<?xml version=\"1.0\"  encoding=\"GB2312\"?>"));
    EXPECT_TRUE(Contains(r.strOut, "<FilePath>101</FilePath>"));
    // Passwords are never shown.
    for (const char* secret : {"live-demo-7", "files-demo-3", "relay&demo<5>", "relay&amp;demo&lt;5&gt;"})
        EXPECT_FALSE(Contains(r.strOut, secret)) << secret;
    // Its temporary folder is gone.
    std::string folder;
    for (const std::string& line : Lines(r.strOut)) {
        std::size_t at = line.find("folder   ");
        std::size_t end = line.find(" (removed at the end)");
        if (at != std::string::npos && end != std::string::npos) folder = line.substr(at + 9, end - at - 9);
    }
    ASSERT_FALSE(folder.empty()) << r.strOut;
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST(QorHostDemo, KeepsItsFilesInTheOutFolder) {
    TempFolder out;
    Result r = RunHost({"demo", "--out", out.Path().string()});
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    // The downloaded recording is a whole recording file; the saved live
    // stream is there too. Nothing else is left behind.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(out.Path())) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{"live-ch0.dat", "record-102.dat"}));
    std::ifstream in(out.Path() / "record-102.dat", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qor::sim::RecordingInfo info;
    ASSERT_TRUE(qor::sim::ParseRecording(bytes.data(), bytes.size(), &info));
    EXPECT_TRUE(info.bIntact);
    EXPECT_GT(info.frames.size(), 0u);
}

TEST(QorHostDemo, ReportsEveryStepAPluginGetsWrongAndEndsNonzero) {
    // A module with the three names whose object fails every slot.
    std::string inert =
        (fs::path(qor::platform::ExecutableDir()) / (std::string("inert_plugin") + qor::platform::ModuleExtension()))
            .string();
    Result r = RunHost({"demo", "--plugin", inert});
    EXPECT_EQ(r.nExit, 1) << r.strOut << r.strErr;
    int nGood = -1, nAll = -1;
    ASSERT_TRUE(ParseSummary(r.strOut, &nGood, &nAll)) << r.strOut;
    EXPECT_EQ(nGood, 0) << r.strOut;
    EXPECT_GT(nAll, 30);
    EXPECT_TRUE(Contains(r.strOut, "FAIL  entry points and identity"));
    EXPECT_TRUE(Contains(r.strOut, "GetClassID gave \"CInertClient\""));
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    EXPECT_TRUE(Contains(r.strOut, "; " + std::to_string(nAll) + " failed (marked FAIL above)"));
}

// ---- help and errors -----------------------------------------------------

const char* const kCommands[] = {"demo",       "relay-live",       "store-list",
                                 "store-play", "media-server-sim", "store-server-sim"};

TEST(QorHostCommandLine, EveryCommandHasHelp) {
    Result overview = RunHost({"--help"});
    EXPECT_EQ(overview.nExit, 0);
    for (const char* command : kCommands) {
        EXPECT_TRUE(Contains(overview.strOut, std::string("\n  ") + command + " ")) << command;
        Result r = RunHost({command, "--help"});
        EXPECT_EQ(r.nExit, 0) << command;
        EXPECT_EQ(r.strOut.rfind(std::string("usage: qor-host ") + command, 0), 0u) << r.strOut;
        EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    }
}

// Each mistake gives exactly one line on standard error, nothing on
// standard output, and its exit status.
struct BadCall {
    std::vector<std::string> args;
    int nExit;
    const char* pszSays;
};

void ExpectOneLineError(const BadCall& call, const Result& r) {
    std::string shown;
    for (const auto& a : call.args) shown += a + " ";
    EXPECT_EQ(r.nExit, call.nExit) << shown << r.strErr;
    EXPECT_TRUE(r.strOut.empty()) << shown << r.strOut;
    ASSERT_FALSE(r.strErr.empty()) << shown;
    EXPECT_EQ(r.strErr.find('\n'), r.strErr.size() - 1) << shown << "gave more than one line:\n" << r.strErr;
    EXPECT_TRUE(Contains(r.strErr, call.pszSays)) << shown << r.strErr;
}

TEST(QorHostCommandLine, WrongArgumentsGiveOneLineAndStatusTwo) {
    TempFolder dir;
    const std::string pw = (dir.Path() / "pw").string();
    std::FILE* f = std::fopen(pw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("secret\n", f);
    std::fclose(f);
    const std::vector<std::string> relay = {"relay-live", "--media-server", "127.0.0.1:9000",
                                            "--device",   "192.0.2.1:8000", "--channel",
                                            "0",          "--user",         "u"};
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const BadCall calls[] = {
        {{}, 2, "no command given"},
        {{"play"}, 2, "unknown command 'play'"},
        {{"demo", "--fast"}, 2, "unknown option --fast"},
        {{"demo", "extra"}, 2, "unexpected argument 'extra'"},
        {{"demo", "--out"}, 2, "--out needs a value"},
        {{"media-server-sim"}, 2, "missing --port"},
        {{"media-server-sim", "--port", "70000"}, 2, "--port: '70000' is not a whole number from 0 to 65535"},
        {with(relay, {"--password", "secret"}), 2, "passwords are not taken on the command line"},
        {relay, 2, "missing --password-file"},
        {with(relay, {"--password-file", (dir.Path() / "none").string()}), 2, "cannot open"},
        {{"relay-live", "--media-server", "localhost:9000", "--device", "192.0.2.1:8000", "--channel", "0", "--user",
          "u", "--password-file", pw},
         2,
         "--media-server: 'localhost:9000' is not A.B.C.D:PORT"},
        {{"relay-live", "--media-server", "127.0.0.1", "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", pw},
         2,
         "is not A.B.C.D:PORT"},
        {with(relay, {"--password-file", pw, "--link", "36"}), 2, "--link: '36' is not a whole number from 0 to 35"},
        {with(relay, {"--password-file", pw, "--seconds", "ten"}), 2, "--seconds: 'ten'"},
        {{"store-list", "--store-server", "127.0.0.1:9001", "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1", "--to", "2024-5-2-0-0-0"},
         2,
         "--from: '2024-5-1' is not Y-M-D-h-m-s"},
        {{"store-play", "--store-server", "127.0.0.1:0", "--file", "x"}, 2, "port: '0' is not a whole number"},
        {{"demo", "--plugin", (dir.Path() / "missing.so").string()}, 3, "cannot load the plug-in"},
    };
    for (const BadCall& call : calls) ExpectOneLineError(call, RunHost(call.args));
}

TEST(QorHostCommandLine, UnreachableServersGiveOneLineAndStatusOne) {
    // Nothing listens on port 1 of the loopback address: every connection
    // attempt is refused at once.
    const BadCall calls[] = {
        {{"relay-live", "--media-server", "127.0.0.1:1", "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", "-", "--seconds", "1"},
         1,
         "log 1011  设备播放连接流媒体服务器错误，错误码为："},
        {{"store-list", "--store-server", "127.0.0.1:1", "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"},
         1,
         "log 1012  "},
        {{"store-play", "--store-server", "127.0.0.1:1", "--file", "anything", "--seconds", "1"},
         1,
         "the storage server 127.0.0.1:1 cannot be reached or did not take the request"},
    };
    for (const BadCall& call : calls) {
        Result r = RunHost(call.args, "pw-never-shown\n");
        ExpectOneLineError(call, r);
        EXPECT_FALSE(Contains(r.strErr, "pw-never-shown"));
    }
}

// ---- against the server simulators' executables ------------------------------

// A simulator program, running until its standard input ends (the relay
// simulators' executables) or until it is killed (qor-host's commands).
class RunningServer {
public:
    explicit RunningServer(std::vector<std::string> argv) {
        argv[0] = BinPath(argv[0]);
        std::string why;
        m_child = ChildProcess::Start(argv, "", &why, true);
        if (!m_child) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << why;
            return;
        }
        std::string line;
        if (!m_child->ReadLine(&line, 30000)) {
            ADD_FAILURE() << argv[0] << " printed no first line: " << m_child->Errors();
            return;
        }
        std::size_t at = line.find("127.0.0.1:");
        if (at != std::string::npos) m_nPort = std::atoi(line.c_str() + at + 10);
        EXPECT_GT(m_nPort, 0) << line;
    }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    bool Ok() const { return m_child && m_nPort > 0; }
    // Ends it (input closed, then killed if it runs on) and returns what it printed.
    std::string Finish() {
        if (!m_child) return "";
        m_child->CloseInput();
        int nExit = 0;
        if (!m_child->Wait(5000, &nExit)) m_child->Kill();
        return m_child->Output();
    }

private:
    std::unique_ptr<ChildProcess> m_child;
    int m_nPort = 0;
};

std::string WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path.string();
}

// "  2 s    503808 bytes/s   123 frames/s   in all ..." lines with data.
int SecondsWithData(const std::string& strOut) {
    int n = 0;
    for (const std::string& line : Lines(strOut)) {
        int nSecond = 0;
        unsigned long long nBytes = 0, nFrames = 0;
        if (std::sscanf(line.c_str(), " %d s %llu bytes/s %llu frames/s", &nSecond, &nBytes, &nFrames) == 3 &&
            nSecond == n + 1 && nBytes > 0 && nFrames > 0)
            ++n;
    }
    return n;
}

TEST(QorHostServers, RelayLiveShowsTheMediaServersStreamSecondBySecond) {
    RunningServer server({"qor-media-server-sim", "--port", "0", "--bitrate", "2000000"});
    ASSERT_TRUE(server.Ok());
    Result r = RunHost({"relay-live", "--media-server", server.Endpoint(), "--device", "192.0.2.1:8000", "--channel",
                        "3", "--user", "viewer", "--password-file", "-", "--seconds", "2", "--link", "7"},
                       "pw-of-the-viewer\n");
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    std::vector<std::string> lines = Lines(r.strOut);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "relay-live: stream media server " + server.Endpoint() +
                                 ", device 192.0.2.1:8000 channel 3, link 7; 2 s or until Ctrl-C");
    EXPECT_EQ(SecondsWithData(r.strOut), 2) << r.strOut;
    EXPECT_EQ(lines.back().rfind("relay-live: ", 0), 0u);
    EXPECT_TRUE(Contains(lines.back(), "in 2 s; stream check: every frame whole and in order")) << lines.back();
    EXPECT_FALSE(Contains(r.strOut + r.strErr, "pw-of-the-viewer"));
}

TEST(QorHostServers, StoreListPrintsTheServersTextExactlyAsReceived) {
    TempFolder dir;
    std::string strList;
    ASSERT_TRUE(qor::platform::Utf8ToGbk("<Files>\r\n<File>前门 08:00</File>\r\n</Files>\r\n", &strList));
    RunningServer server({"qor-store-server-sim", "--port", "0", "--list", WriteFile(dir.Path() / "list", strList)});
    ASSERT_TRUE(server.Ok());
    Result r = RunHost({"store-list", "--store-server", server.Endpoint(), "--device", "192.0.2.1:8000", "--channel",
                        "1", "--from", "2024-5-1-8-0-0", "--to", "2024-5-1-9-0-0"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strOut, strList);
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
}

TEST(QorHostServers, StorePlayShowsTheStoredStreamSecondBySecond) {
    RunningServer server({"qor-store-server-sim", "--port", "0"});
    ASSERT_TRUE(server.Ok());
    Result r = RunHost({"store-play", "--store-server", server.Endpoint(), "--file", "cam1/20240501-0800.rec",
                        "--seconds", "2", "--port", "9"});
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    std::vector<std::string> lines = Lines(r.strOut);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("store-play: storage server " + server.Endpoint() + ", port 9;", 0), 0u)
        << lines.front();
    EXPECT_EQ(SecondsWithData(r.strOut), 2) << r.strOut;
    EXPECT_TRUE(Contains(lines.back(), "stream check: every frame whole and in order")) << lines.back();
}

TEST(QorHostServers, QorHostRunsTheSimulatorsForAnIntegratorsHost) {
    TempFolder dir;
    RunningServer media({"qor-host", "media-server-sim", "--port", "0"});
    ASSERT_TRUE(media.Ok());
    Result live = RunHost({"relay-live", "--media-server", media.Endpoint(), "--device", "192.0.2.5:8000", "--channel",
                           "0", "--user", "u", "--password-file", "-", "--seconds", "1"},
                          "x\n");
    EXPECT_EQ(live.nExit, 0) << live.strOut << live.strErr;
    EXPECT_EQ(SecondsWithData(live.strOut), 1) << live.strOut;
    std::string shown = media.Finish();
    EXPECT_TRUE(Contains(shown, "session 1: CommandType 1000 for device 192.0.2.5:8000 channel 0")) << shown;

    RunningServer store(
        {"qor-host", "store-server-sim", "--port", "0", "--list-file", WriteFile(dir.Path() / "list", "<Files/>\r\n")});
    ASSERT_TRUE(store.Ok());
    Result list = RunHost({"store-list", "--store-server", store.Endpoint(), "--device", "192.0.2.5:8000", "--channel",
                           "0", "--from", "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"});
    EXPECT_EQ(list.nExit, 0) << list.strErr;
    EXPECT_EQ(list.strOut, "<Files/>\r\n");
    shown = store.Finish();
    EXPECT_TRUE(Contains(shown, "request 1: file list for device 192.0.2.5, 2024-5-1 0:0:0 to 2024-5-2 0:0:0"))
        << shown;
}

}  // namespace
