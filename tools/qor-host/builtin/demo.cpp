// `qor-host demo`: the plug-in loaded as the host application loads it,
// driven along every road against simulated devices (the netsdk and playsdk
// simulators) and, in this process on 127.0.0.1, the stream media server
// and storage server simulators. Every step checks what it should have
// caused; the exit status is 0 only when all of them did.
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "commands.h"
#include "demo/demo.h"
#include "extras.h"
#include "host_platform/console.h"
#include "platform/platform.h"
#include "plugin_host.h"

namespace qorhost {

QOR_HWND DemoWindow(DemoContext& ctx, const char* pszName) {
    QOR_HWND hWnd = SimWindow_Create(pszName);
    ctx.report.Watch(hWnd, pszName);
    return hWnd;
}

void CloseDemoWindow(DemoContext& ctx, QOR_HWND hWnd) {
    ctx.report.Unwatch(hWnd);
    SimWindow_Destroy(hWnd);
}

bool WaitUnlessStopped(const std::function<bool(int nSliceMs)>& wait, int nTimeoutMs) {
    constexpr int kSliceMs = 50;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        if (StopRequested()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return wait(0);
        if (wait(static_cast<int>(std::min<long long>(left.count(), kSliceMs)))) return true;
    }
}

int WaitFrames(QOR_HWND hWnd, std::uint64_t nFrames, int nTimeoutMs) {
    return WaitUnlessStopped([&](int nSliceMs) { return SimWindow_WaitFrames(hWnd, nFrames, nSliceMs) == 1; },
                             nTimeoutMs)
               ? 1
               : 0;
}

void ShowProgress(const std::string& strLine) {
    if (!qor::platform::IsOutputTerminal()) return;
    StatusLine("        %s", strLine.c_str());
    qor::platform::SleepMs(60);
}

std::string PathText(const std::filesystem::path& path) {
    std::string narrow;
    qor::platform::NarrowPath(Utf8FromPath(path), &narrow);  // the folder was checked: it has a narrow form
    return narrow;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// The folder the demo writes into: --out DIR (kept), or a fresh folder in
// the system's temporary folder (removed at the end).
class WorkFolder {
public:
    explicit WorkFolder(const std::string& strOut) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!strOut.empty()) {
            m_path = fs::absolute(PathFromUtf8(strOut), ec);
            if (!ec) fs::create_directories(m_path, ec);
            if (ec || !fs::is_directory(m_path))
                throw UsageError("--out: cannot make the folder '" + strOut + "': " +
                                 (ec ? ec.message() : std::string("a file of that name is in the way")));
            CheckWritable(strOut);
            CheckNarrowForm(strOut);
            m_bKeep = true;
            return;
        }
        fs::path base = TemporaryFolder("or keep the demo's files in a folder of your own with --out DIR");
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = base / Fmt("qor-demo-%08x", static_cast<unsigned>(random()));
            if (fs::create_directory(candidate, ec)) {
                m_path = candidate;
                return;
            }
        }
        throw RunError("cannot make a folder in " + Utf8FromPath(base) + ": " + ec.message());
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!m_bKeep) std::filesystem::remove_all(m_path, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    bool Kept() const { return m_bKeep; }

private:
    // Before the first step: a folder the demo cannot write into would make
    // every step that saves a file fail, each with a reason of its own.
    void CheckWritable(const std::string& strOut) const {
        std::filesystem::path probe = m_path / ".qor-host-write-check";
        errno = 0;
        bool bOk = false;
        {
            std::ofstream out(probe, std::ios::binary);
            bOk = out && (out << "ok").flush();
        }
        int nErrno = errno;
        std::error_code ec;
        std::filesystem::remove(probe, ec);
        if (!bOk) throw UsageError("--out: cannot write into '" + strOut + "': " + ErrnoText(nErrno));
    }

    // The plug-in and the SDKs take 8-bit paths, as the host gives them (in
    // the system's code page: 936 on the host's machines, UTF-8 on Linux).
    void CheckNarrowForm(const std::string& strOut) const {
        std::string narrow;
        if (!qor::platform::NarrowPath(Utf8FromPath(m_path), &narrow))
            throw UsageError("--out: '" + strOut +
                             "' has characters that this system's 8-bit file names (its ANSI code page) cannot "
                             "carry, and the plug-in takes 8-bit paths; choose another folder, or use a system whose "
                             "code page is 936, as the host's machines are");
    }

    std::filesystem::path m_path;
    bool m_bKeep = false;
};

void DemoPlugin(PluginHost& host, DemoReport& report) {
    report.Section("Plug-in  (loaded at run time: CreateInstance, GetClassID, GetPluginInfo)");
    report.Step("entry points and identity", [&](StepResult& r) {
        r.Check(host.ClassID() == "CQOR_IRIVurAzivuz", "GetClassID gave \"" + host.ClassID() + "\"");
        r.Check(host.InfoVersion() == 1 && host.InfoBuild() == "w211",
                Fmt("GetPluginInfo gave %d \"%s\"", host.InfoVersion(), host.InfoBuild().c_str()));
        r.Detail(Fmt("class %s, plug-in info %d \"%s\"", host.ClassID().c_str(), host.InfoVersion(),
                     host.InfoBuild().c_str()));
    });
    report.Step("start-up of the device SDK", [&](StepResult& r) {
        r.Check(host.StartupResult() == 1, Fmt("QOR_Startup gave %d", host.StartupResult()));
        unsigned long nVersion = host.Client()->QOR_GetSDKVersion();
        r.Check(nVersion == 0xFFFFFFFFul, Fmt("QOR_GetSDKVersion gave 0x%08lX", nVersion));
        r.Detail(Fmt("QOR_Startup 1; QOR_GetSDKVersion 0x%08lX", nVersion));
    });
}

int RunDemo(const Arguments& args) {
    // Ctrl-C, SIGTERM or a closed output end the demo at the next step, and
    // the folder is removed on the way out.
    InstallStopHandler();
    SetQuiet(args.Has("quiet"));
    WorkFolder folder(args.NonEmptyText("out"));
    // report.html is --out's: no other report may take its name.
    if (folder.Kept())
        for (const char* pszReport : {"json", "junit"})
            if (args.Has(pszReport) && args.Text(pszReport) != "-" &&
                SameFile(args.Text(pszReport), Utf8FromPath(folder.Path() / "report.html")))
                throw UsageError(std::string("--") + pszReport + ": '" + args.Text(pszReport) +
                                 "' is the report.html that --out writes; give the report another file");
    const std::string strJson = ReportFileOption(args, "json");
    const std::string strJUnit = ReportFileOption(args, "junit");
    LogSink sink;
    sink.SetPrinting(false);
    PluginHost host;
    host.Load(args.Text("plugin"));
    // The demo configures the simulated devices itself: with other SDKs it
    // has nothing to drive.
    if (!SimulatorsFound()) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host demo: %s\n", SimulatorsMissingText("the demo").c_str());
        return kExitUsage;
    }
    SimNet_Reset();
    SimPlay_Reset();

    const std::string strFolder = Utf8FromPath(folder.Path());
    Print("qor-host demo\n  plug-in  %s\n  folder   %s%s\n", host.Path().c_str(), strFolder.c_str(),
          folder.Kept() ? "" : " (removed at the end)");
    DemoReport report(sink);
    report.StartFigures();
    DemoContext ctx{host.Client(), report, folder.Path()};
    // After a stop the roads go on without running a step, so the reports
    // list every step: those done, the one cut short, the rest not run.
    DemoPlugin(host, report);
    DemoLiveByDevice(ctx);
    DemoFilesByDevice(ctx);
    DemoMediaServerRelay(ctx);
    DemoStorageServer(ctx);
    report.FinishFigures();
    host.Unload();

    DemoReport::RunInfo info;
    info.strCommand = "qor-host demo";
    info.strPlugin = host.Path();
    info.strFolder = strFolder;
    info.bFolderKept = folder.Kept();
    info.strSummary = report.SummaryLine();
    DemoReport::AddLoadedModules(&info, host.Path());
    bool bWritten = report.WriteFiles(strJson, strJUnit,
                                      folder.Kept() ? Utf8FromPath(folder.Path() / "report.html") : std::string(), info);
    PrintAlways("\n%s\n", info.strSummary.c_str());
    if (report.Interrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host demo: %s; %s%s\n", report.StopReasonText().c_str(),
                     strJson.empty() && strJUnit.empty() && !folder.Kept()
                         ? "nothing was kept"
                         : "the reports hold the steps done, the one cut short and those not run",
                     folder.Kept() ? "" : "; the demo's temporary folder is removed");
    }
    if (!bWritten && report.ExitStatus() == kExitOk) return kExitFailed;
    return report.ExitStatus();
}

std::vector<OptionDef> DemoOptions() {
    std::vector<OptionDef> options = {
        {"out", "DIR", "keep the files the demo writes, and report.html, in DIR (default: a temporary folder)", false}};
    for (const OptionDef& o : ReportFileOptions()) options.push_back(o);
    options.push_back({"quiet", nullptr, "show only the step lines and the summary", false});
    options.push_back({"plugin", "PATH", "plug-in binary to load (default: the one next to qor-host)", false});
    return options;
}

}  // namespace

const CommandDef& DemoCommand() {
    static const CommandDef command = {
        "demo",
        "every road of the plug-in against simulated devices and servers, checked step by step",
        "Configures simulated DVRs, starts a stream media server and a storage server simulator\n"
        "on 127.0.0.1 in this process, and walks every road: live login shared by two records,\n"
        "live view, sound, talk, pan-tilt-zoom, picture parameters and saving; the file list,\n"
        "playback and its controls, download and local-file playback; the media server's live\n"
        "relay; the storage server's list and relayed playback. Each step checks its result.\n"
        "Exit status 0 only when every step behaved as specified. Files go to a temporary\n"
        "folder that is removed at the end (also on Ctrl-C, SIGTERM or a closed output), or\n"
        "to --out DIR, which is kept, with report.html: every step with its log entries and,\n"
        "per second, the frames drawn in each window and the bytes relayed on each link, in\n"
        "one page that needs nothing else. --json and --junit write the same steps for a\n"
        "machine and for a CI system.",
        DemoOptions(),
        &RunDemo,
    };
    return command;
}

}  // namespace qorhost
