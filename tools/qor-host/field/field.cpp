// The shared part of the field commands; see field.h.
#include "field/field.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "commands.h"
#include "field/sdk_calls.h"
#include "demo/demo.h"
#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "platform/platform.h"

namespace qorhost {

// Turns the command line into a DeviceTarget, fills the plug-in's records from it, reads the file
// list the recorder answers with, and follows a download to its end. Control runs from
// ReadDeviceTarget through FileRecord or LiveRecord to the plug-in call; FollowDownload collects
// the facts in a DownloadOutcome, and DownloadFailure puts them into words. The records hold
// pointers into the DeviceTarget, so it must outlive them. Helpers for paths and folders refuse,
// before any work starts, what the plug-in could not use.
const OptionDef kRecordersOption = {
    .pszName = "recorders",
    .pszValue = "FILE",
    .pszHelp = "the simulated SDK's recorders from FILE, - for standard input (see docs/sim-recorders.md; simulator "
               "only)",
    .bRequired = false,
    .file = FileUse::kReads};
const OptionDef kFieldPluginOption = {"plugin", "PATH", "plug-in binary to load (default: the one next to qor-host)",
                                      false};

// The flag changes the help text and whether the option may be repeated; ReadDeviceTarget reads a
// list in both cases and checks the same range, 0 to 65535.
std::vector<OptionDef> DeviceOptions(bool bChannelRepeatable) {
    return {
        {"device", "IP[:PORT]", "the recorder's address and port (port 8000 unless given)", true},
        {"user", "U", "the recorder's account", true},
        {.pszName = "password-file",
         .pszValue = "F",
         .pszHelp = "file whose first line is the password (- for standard input)",
         .bRequired = true,
         .file = FileUse::kReads},
        {"password-encoding", "E", "utf-8 (default; a byte-order mark is skipped) or gbk", false},
        {"channel", "N",
         bChannelRepeatable ? "a channel to check; give it again for more (default: 1)" : "the channel (default: 1)",
         false, bChannelRepeatable, 0, 65535},
    };
}

// All three are optional by themselves; ReadDeviceTarget enforces which of them may be combined.
std::vector<OptionDef> SpanOptions() {
    return {
        {"date", "YYYY-MM-DD", "the day whose recordings to list (default: today)", false},
        {"from", "Y-M-D-h-m-s", "start of the span instead of --date", false},
        {"to", "Y-M-D-h-m-s", "end of the span, with --from", false},
    };
}

std::string DeviceTarget::Describe() const { return strIP + ":" + std::to_string(nPort); }

// With a four-digit year the text is 19 characters long; RecorderRunInfo cuts the span text by
// that width.
std::string ListTimeText(const int anTime[6]) {
    return Fmt("%04d-%02d-%02d %02d:%02d:%02d", anTime[0], anTime[1], anTime[2], anTime[3], anTime[4], anTime[5]);
}

namespace {
// "Y-M-D-h-m-s" shown as "YYYY-MM-DD hh:mm:ss".
std::string ShowTime(const std::string& strText) {
    int v[6] = {0, 0, 0, 0, 0, 0};
    // The dashes are matched as separators, not signs: "2024-5-1-8-0-0" becomes "2024-05-01
    // 08:00:00". Text that does not yield six numbers is shown unchanged.
    if (std::sscanf(strText.c_str(), "%d-%d-%d-%d-%d-%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return strText;
    return ListTimeText(v);
}

// Reads the form the file list uses, "2024-05-01 08:30:00". Reading ends at the first mismatch,
// and the fields from there on keep the values the caller had in them.
void ReadListTime(const std::string& strText, int anTime[6]) {
    std::sscanf(strText.c_str(), "%d-%d-%d %d:%d:%d", &anTime[0], &anTime[1], &anTime[2], &anTime[3], &anTime[4],
                &anTime[5]);
}
}  // namespace

std::string DeviceTarget::SpanText() const { return ShowTime(strFrom) + " to " + ShowTime(strTo); }

// Throws UsageError for options that contradict each other. The strings for the plug-in are kept
// as host text, the span as "Y-M-D-h-m-s".
DeviceTarget ReadDeviceTarget(const Arguments& args) {
    DeviceTarget t;
    std::string device = args.Text("device");
    if (device.find(':') == std::string::npos) device += ":8000";
    Endpoint e = ParseEndpoint("--device", device, EndpointKind::kDevice);
    t.strIP = e.strHost;
    t.nPort = e.wPort;
    t.strUser = ToHostText("--user", args.Text("user"));
    // Order and repeats are kept as given; channel 1 is filled in when the option is absent.
    for (const std::string& c : args.All("channel")) t.channels.push_back(ParseInt("--channel", c, 0, 65535));
    if (t.channels.empty()) t.channels.push_back(1);
    if (args.Has("date") && (args.Has("from") || args.Has("to")))
        throw UsageError("--date and --from/--to exclude each other");
    if (args.Has("from") != args.Has("to")) throw UsageError("--from and --to go together");
    if (args.Has("from")) {
        TimeText from = ParseTimeText("--from", args.Text("from"));
        TimeText to = ParseTimeText("--to", args.Text("to"));
        // Equal times pass, since just an earlier end is refused.
        if (to < from) throw UsageError("--to " + args.Text("to") + " is before --from " + args.Text("from"));
        t.strFrom = from.strText;
        t.strTo = to.strText;
    } else {
        int y = 0, m = 0, d = 0;
        if (args.Has("date")) {
            char extra = 0;
            std::string date = args.Text("date");
            // The extra %c catches trailing text: "2024-05-01x" converts four items instead of
            // three and is refused. The widths stop "2024-123-1", where 12 is read as the month
            // and a dash is then missing.
            if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3)
                throw UsageError("--date: '" + date + "' is not YYYY-MM-DD");
            // Called for its exception; the parsed result is dropped.
            ParseTimeText("--date", Fmt("%d-%d-%d-0-0-0", y, m, d));  // a real calendar day
        } else {
            // Today comes from this machine's clock, not from the recorder's.
            qor::platform::LocalTime now = qor::platform::Now();
            y = now.nYear, m = now.nMonth, d = now.nDay;
        }
        t.strFrom = Fmt("%d-%d-%d-0-0-0", y, m, d);
        // The last second of the day closes the span, so both ends lie on the same date.
        t.strTo = Fmt("%d-%d-%d-23-59-59", y, m, d);
    }
    // Last: a password from standard input is asked for only when the rest is right.
    t.strPassword = ReadPassword(std::string("qor-host ") + args.Command().pszName, args.Text("password-file"),
                                 args.Text("password-encoding", "utf-8"));
    return t;
}

// The error code overload keeps a failed removal from throwing out of the destructor. An empty
// path means there is no temporary file to remove.
RecordersFile::~RecordersFile() {
    std::error_code ec;
    if (!m_temporary.empty()) std::filesystem::remove(m_temporary, ec);
}

// Puts the file's path into QOR_SIM_RECORDERS. The caller must keep the returned object for as
// long as the file is needed, because its destructor deletes the copy made of standard input.
RecordersFile ApplyRecordersOption(const Arguments& args) {
    if (!args.Has("recorders")) return RecordersFile();
    std::string path = args.NonEmptyText("recorders");
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path == "-") {
        const std::string text = ReadInputFile("--recorders", path);
        std::random_device random;
        // The random part keeps runs that share the temporary folder from writing to the same
        // file.
        fs::path temporary =
            TemporaryFolder("or give --recorders a file") / Fmt("qor-recorders-%08x.txt", static_cast<unsigned>(random()));
        std::ofstream out(temporary, std::ios::binary);
        // Each step runs only while the stream is good, so the one check at the end covers
        // opening, writing and flushing.
        if (out) out << text;
        if (out) out.flush();
        if (!out) throw RunError("cannot keep the recorders of standard input in " + Utf8FromPath(temporary));
        RecordersFile kept(temporary);
        qor::platform::SetEnvironmentValue("QOR_SIM_RECORDERS", temporary.string().c_str());
        return kept;
    }
    std::string why = InputFileProblem(path);
    // The hint depends on the exact wording InputFileProblem returns; if that text changes, this
    // comparison must change with it.
    if (!why.empty())
        throw UsageError("--recorders: cannot read '" + path + "': " + why +
                         (why == "it is a folder, not a file" ? "; name the recorders file itself, not its folder" : ""));
    // An absolute path still holds if the working directory changes later; if it cannot be formed,
    // the path goes in as given.
    std::string absolute = fs::absolute(PathFromUtf8(path), ec).string();
    qor::platform::SetEnvironmentValue("QOR_SIM_RECORDERS", ec ? path.c_str() : absolute.c_str());
    return RecordersFile();
}

DemoReport::RunInfo RecorderRunInfo(const std::string& strCommand, const PluginHost& host, const DemoReport& report,
                                    const DeviceTarget& t) {
    DemoReport::RunInfo info;
    info.strCommand = strCommand;
    info.strPlugin = host.Path();
    info.strSummary = report.SummaryLine("passed");
    DemoReport::AddLoadedModules(&info, host.Path());
    info.strRecorderAddress = t.strIP;
    info.nRecorderPort = t.nPort;
    // The target holds the account as host text, so it is converted back for the report.
    info.strUser = qor::platform::GbkToUtf8(t.strUser);
    info.channels = t.channels;
    // Cuts "2024-05-01 00:00:00 to 2024-05-01 23:59:59" by position: 19 characters of start, 4 of
    // " to ", and the end from 23 on. A change to SpanText or ListTimeText must be followed here.
    info.strSpanFrom = t.SpanText().substr(0, 19);
    info.strSpanTo = t.SpanText().substr(23);
    return info;
}

// Copies no text: the record points into t's strings, so t must stay alive and unchanged while the
// record is used. The channel is a parameter of its own because a target can list several.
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

// Borrows its strings from t as LiveRecord does, the two ends of the span included.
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

// A plain text search, not an XML parser: values are taken as written, with no entities decoded. A
// record without its closing tag ends the reading, and those before it are kept.
std::vector<ListedFile> ParseFileList(const std::string& strText) {
    std::vector<ListedFile> out;
    auto element = [](const std::string& block, const char* pszName) {
        std::string open = std::string("<") + pszName + ">", close = std::string("</") + pszName + ">";
        std::size_t a = block.find(open);
        std::size_t b = a == std::string::npos ? a : block.find(close, a);
        // In "<FileLen>512</FileLen>" a is 0, the opening tag 9 long and b 12, which leaves 3
        // characters from position 9. A missing tag gives empty text.
        return b == std::string::npos ? std::string() : block.substr(a + open.size(), b - a - open.size());
    };
    std::size_t at = 0;
    for (;;) {
        std::size_t a = strText.find("<Record>", at);
        if (a == std::string::npos) break;
        std::size_t b = strText.find("</Record>", a);
        if (b == std::string::npos) break;
        std::string block = strText.substr(a, b - a);
        ListedFile f;
        f.strNumber = element(block, "FilePath");
        f.strLength = element(block, "FileLen");
        f.strStart = element(block, "StartTime");
        f.strEnd = element(block, "EndTime");
        // Missing or non-numeric text gives 0, which SizeText words as "the list gives no length".
        f.nLength = std::strtoll(f.strLength.c_str(), nullptr, 10);
        ReadListTime(f.strStart, f.anStart);
        ReadListTime(f.strEnd, f.anEnd);
        out.push_back(std::move(f));
        // Continuing at the closing tag is enough, as "</Record>" does not match "<Record>".
        at = b;
    }
    return out;
}

// Without bJudge just the two sizes are given. With it, a file of 1200 bytes listed as 1000 reads
// "1200 of the listed 1000 bytes (200 more)".
std::string DownloadOutcome::SizeText(bool bJudge) const {
    const auto nBytes = static_cast<long long>(nFileBytes);
    const auto nList = static_cast<long long>(nListed);
    if (nListed <= 0) return Fmt("%lld bytes (the list gives no length)", nBytes);
    std::string text = Fmt("%lld of the listed %lld bytes", nBytes, nList);
    if (!bJudge || nBytes == nList) return text;
    if (nBytes > nList) return text + Fmt(" (%lld more)", nBytes - nList);
    const auto nRounding = static_cast<long long>(kListedLengthRounding);
    // bShort was set by FollowDownload with this same rounding, so the sentence and the verdict
    // agree.
    if (bShort) return text + Fmt(": %lld short, more than the list's rounding of %lld bytes", nList - nBytes, nRounding);
    return text + Fmt(" (%lld short, within the list's rounding of %lld bytes)", nList - nBytes, nRounding);
}

namespace {
// A file that is missing or cannot be asked counts as 0 bytes, so polling can begin before it
// exists.
std::uintmax_t FileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    std::uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}
}  // namespace

// Blocks until the download completes, stalls or is stopped, then stops it and waits for the file
// to settle. The same rec serves the start, position and stop calls. A refused start, or a
// position call that was given up, returns early without the stop call, leaving the file's size
// unread.
DownloadOutcome FollowDownload(CQOR_INetClient* c, QOR_FILEPLAY* rec, const std::filesystem::path& target,
                               std::int64_t nListedLength, int nStallSeconds, StepResult& r) {
    DownloadOutcome out;
    out.nListed = nListedLength;
    auto started = std::chrono::steady_clock::now();
    out.bStarted = SdkCall(r, "QOR_FilePlayDownLoadStart", "NETSDK_DownloadByRecordFile",
                           [c, rec] { return c->QOR_FilePlayDownLoadStart(rec); }) == 1;
    if (!out.bStarted) return out;
    auto lastMove = std::chrono::steady_clock::now();
    for (;;) {
        // Reset each round, so a call that delivers nothing counts as -1 and not as the previous
        // value.
        short nPercent = -1;
        // The plug-in answers 1 also when the SDK gave no progress: no failure to ask about.
        SdkCallWithOutputs(r, "QOR_FilePlayDownLoadPos", "NETSDK_GetDownloadPos", kFreezeSeconds, &nPercent,
                           [c, rec](short& nOut) { return c->QOR_FilePlayDownLoadPos(rec, &nOut); },
                           [](int) { return false; });
        if (!r.strGivenUp.empty()) return out;  // the step says which call; nothing more is asked
        auto now = std::chrono::steady_clock::now();
        // Any change restarts the stall time, a step backwards included.
        if (nPercent != out.nPercent) {
            out.nPercent = nPercent;
            lastMove = now;
            if (nPercent >= 0) {
                // One mark per 5 percent: 37 gives 7 marks and 13 dots. The cap at 20 keeps 20 - n
                // from going negative, which the conversion to size_t would turn into a huge
                // length.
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
        // Leaving here sets neither bComplete nor bStalled, and DownloadFailure takes that as a
        // stop from outside.
        if (!SleepUnlessStopped(50)) break;
    }
    // As a host does: the plug-in keeps the handle until it is stopped,
    // finished or not.
    out.bStopped = SdkCall(r, "QOR_FilePlayDownLoadStop", "NETSDK_StopDownload",
                           [c, rec] { return c->QOR_FilePlayDownLoadStop(rec); }) == 1;
    // The SDK may still be writing its last bytes on its own thread: the
    // file counts once its size holds still for half a second (3 s at most).
    auto lastGrowth = std::chrono::steady_clock::now();
    out.nFileBytes = FileBytes(target);
    // 60 rounds of 50 ms make the 3 s limit; each change in size starts the half second anew.
    for (int i = 0; i < 60; ++i) {
        auto now = std::chrono::steady_clock::now();
        if (now - lastGrowth >= std::chrono::milliseconds(500)) break;
        if (!SleepUnlessStopped(50)) break;
        std::uintmax_t n = FileBytes(target);
        if (n != out.nFileBytes) {
            out.nFileBytes = n;
            lastGrowth = std::chrono::steady_clock::now();
        }
    }
    // Counts up to the last change in size, not to the end of the wait: growth last seen at 10.2 s
    // gives 10.2, although the loop ends near 10.7.
    out.fSeconds = std::chrono::duration<double>(lastGrowth - started).count();
    // Compared as signed numbers, because a listed length below the rounding makes the right side
    // negative; such a file is never called short.
    out.bShort = out.nListed > 0 && static_cast<std::int64_t>(out.nFileBytes) < out.nListed - kListedLengthRounding;
    return out;
}

// Empty text means success. The order matters: each check relies on those before it having ruled
// out the earlier endings, so the size is judged last.
std::string DownloadFailure(const DownloadOutcome& d, const StepResult& r) {
    if (!d.bStarted)
        return FailureText(r.sdkError, SdkRoad::kDownload,
                           {"the recorder refused the download", "list the files again, then download"});
    if (!d.bComplete && !d.bStalled) return StopReason() + " with " + d.SizeText();
    // Needs a listed length; without one, a stall is reported as the recorder having stopped
    // sending.
    const bool bWhole = d.nListed > 0 && !d.bShort;
    if (d.bStalled && bWhole)
        return Fmt("the SDK's progress stopped at %d%% although the file has %s: a host waits for 100 %% in vain; "
                   "try: send this output to the SDK's maker",
                   d.nPercent, d.SizeText().c_str());
    if (d.bStalled)
        return Fmt("the recorder stopped sending at %d%%, with %s; try: again, and if it stops at the same place, "
                   "check the recording at the recorder",
                   d.nPercent, d.SizeText().c_str());
    if (d.bShort)
        return "100 % was reported with " + d.SizeText(true) +
               "; try: again; if it ends short again, the SDK reports 100 % before the file is whole, and a host "
               "that stops the download at 100 % keeps a short file";
    if (!d.bStopped) return "the download's stop was refused; try: send this output to support";
    // Still needed after the bShort check, which cannot catch an empty file when the list gives no
    // length or one within the rounding.
    if (d.nFileBytes == 0) return "the downloaded file is empty; try: check the recording at the recorder";
    return "";
}

// Asks just whether the path converts; the narrow text itself is dropped. strWhat starts the error
// sentence and strInstead supplies the way out.
void CheckNarrowForm(const std::filesystem::path& dir, const std::string& strWhat, const std::string& strInstead) {
    std::string narrow;
    if (qor::platform::NarrowPath(Utf8FromPath(dir), &narrow)) return;
    throw UsageError(strWhat +
                     " has characters that this system's 8-bit file names (its ANSI code page) cannot carry, and the "
                     "plug-in takes 8-bit paths; " +
                     strInstead + ", or use a system whose code page is 936, as the host's machines are");
}

// Creates the folder and its missing parents as a side effect, and they stay. *pstrWhy is written
// on failure alone.
bool FolderWritable(const std::filesystem::path& dir, std::string* pstrWhy) {
    namespace fs = std::filesystem;
    std::error_code ec, ecMade;
    // The return value is not used, as it is false for a folder that already exists; is_directory
    // decides. ecMade is separate so that the later call does not overwrite the cause.
    fs::create_directories(dir, ecMade);
    if (!fs::is_directory(dir, ec)) {
        *pstrWhy = "it is no folder and cannot be made" + (ecMade ? " (" + ecMade.message() + ")" : std::string());
        return false;
    }
    fs::path probe = dir / ".qor-host-write-test";
    {
        // The inner block closes the stream before the removal below, since Windows normally
        // refuses to delete a file that is still open.
        std::ofstream out(probe, std::ios::binary);
        out << "x";
        if (!out) {
            *pstrWhy = "a file cannot be written there";
            return false;
        }
    }
    // A failed removal is ignored: the folder has already proved to take a file.
    fs::remove(probe, ec);
    return true;
}

}  // namespace qorhost
