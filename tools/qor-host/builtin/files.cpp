// `qor-host files` and `qor-host download`: a recorder's file list of a
// channel and span (as a table, or the plug-in's Records XML as it is), and
// the download of one listed recording, named by its number or by a time
// it covers, with a progress display.
#include <cstdio>
#include <filesystem>

#include "bounded_call.h"
#include "commands.h"
#include "demo/demo.h"
#include "field/field.h"
#include "field/listing.h"
#include "field/sdk_calls.h"
#include "host_platform/console.h"
#include "errors.h"
#include "plugin_host.h"
#include "report/demo_report.h"

namespace qorhost {

namespace {

// The plug-in's log entries of a step (as the report recorded them), for
// the one error line.
std::string Reasons(const StepRecord& step) {
    std::string why;
    for (const auto& log : step.logs)
        why += (why.empty() ? " (" : "; ") + std::string("log ") + std::to_string(log.first) + "  " +
               ExplainLogText(log.first, log.second);
    return why.empty() ? why : why + ")";
}

void PrintLogs(const StepRecord& step) {
    for (const auto& log : step.logs)
        Print("  log %u  %s\n", log.first, ExplainLogText(log.first, log.second).c_str());
}

// A slow call as a note on standard error: the command did its work, but
// a host's thread would have frozen.
void NoteSlowCalls(const char* pszCommand, const StepResult& r) {
    std::string slow = SlowCalls(r);
    if (!slow.empty()) std::fprintf(stderr, "qor-host %s: note: %s\n", pszCommand, slow.c_str());
}

// "the cause (SDK error ...); try: ..." with the plug-in's entries put in
// before "; try:".
std::string WithReasons(const std::string& strFailure, const std::string& strReasons) {
    std::size_t at = strFailure.find("; try: ");
    if (at == std::string::npos || strReasons.empty()) return strFailure + strReasons;
    return strFailure.substr(0, at) + strReasons + strFailure.substr(at);
}

// The report files of files and download (--json, --junit): their steps in
// the format of check's reports. The steps are recorded, not shown: the
// commands show their results in their own form. The plug-in's entries are
// shown with the result, not judged (as check judges them).
class FieldReport {
public:
    FieldReport(const Arguments& args, LogSink& sink, const char* pszCommand)
        : m_report(sink), m_strCommand(pszCommand) {
        m_strJson = ReportFileOption(args, "json");
        m_strJUnit = ReportFileOption(args, "junit");
        m_report.RecordOnly(true);
    }
    DemoReport& Report() { return m_report; }
    const StepRecord& Last() const { return m_report.Records().back(); }
    // Takes the plug-in's entries so far as the step's own.
    static void AcceptLogs(LogSink& sink, StepResult& r) {
        for (const LogEntry& e : sink.Peek()) r.expectedLogs.emplace_back(e.nCode, qor::platform::GbkToUtf8(e.strText));
    }
    // Writes those asked for; on every way out, before the process may end.
    bool Write(const PluginHost& host, const DeviceTarget& t) {
        if (m_bWritten || (m_strJson.empty() && m_strJUnit.empty())) return true;
        m_bWritten = true;
        m_report.FinishFigures();
        DemoReport::RunInfo info = RecorderRunInfo(m_strCommand, host, m_report, t);
        info.options = {NumberValue("step_limit_s", SdkCallLimitSeconds())};
        return m_report.WriteFiles(m_strJson, m_strJUnit, std::string(), info);
    }

private:
    DemoReport m_report;
    std::string m_strCommand;
    std::string m_strJson, m_strJUnit;
    bool m_bWritten = false;
};

// The list of the span as one step of the report; the list and the calls.
ListOutcome ListStep(FieldReport& files, LogSink& sink, CQOR_INetClient* c, QOR_FILEPLAY* rec,
                     const DeviceTarget& t, StepResult* pCalls) {
    ListOutcome list;
    files.Report().Section(Fmt("Recorded files  (%s, channel %d, %s)", t.Describe().c_str(), t.channels.front(),
                               t.SpanText().c_str()));
    files.Report().Step("file list", [&](StepResult& r) {
        list = ListSpan(c, rec, t, r);
        FieldReport::AcceptLogs(sink, r);
        for (const ListedFile& f : list.files)
            r.extraLines.push_back(Fmt("%-10s %-19s  %-19s  %s", f.strNumber.c_str(), f.strStart.c_str(),
                                       f.strEnd.c_str(), f.strLength.c_str()));
        r.values.push_back(NumberValue("recordings", static_cast<long long>(list.files.size())));
        *pCalls = r;
        if (!r.Check(list.bOk && !list.files.empty(), list.strFailure)) return;
        r.Detail(list.strDetail);
    });
    return list;
}

int RunFiles(const Arguments& args) {
    DeviceTarget t = ReadDeviceTarget(args);
    const RecordersFile recorders = ApplyRecordersOption(args);
    SetQuiet(args.Has("quiet"));
    ApplyStepLimitOption(args);
    InstallStopHandler();
    LogSink sink;
    sink.SetPrinting(false);
    FieldReport report(args, sink, "qor-host files");
    PluginHost host;
    host.Load(args.Text("plugin"));
    // A call given up may still write into its record: it is kept.
    QOR_FILEPLAY& rec = *KeptRecord(FileRecord(t, t.channels.front(), nullptr));
    StepResult calls;
    ListOutcome list = ListStep(report, sink, host.Client(), &rec, t, &calls);
    const bool bWritten = report.Write(host, t);
    EndIfGivenUp(calls, "qor-host files");
    NoteSlowCalls("files", calls);
    if (list.files.empty()) throw RunError(WithReasons(list.strFailure, Reasons(report.Last())));
    if (args.Has("xml")) {
        PrintAlways("%s\n", qor::platform::GbkToUtf8(list.strText).c_str());
    } else {
        Print("%zu recordings of %s channel %d, %s%s\n", list.files.size(), t.Describe().c_str(), t.channels.front(),
              t.SpanText().c_str(), list.bNewestFirst ? " (newest first)" : "");
        Print("  %-10s %-19s  %-19s  %s\n", "number", "start", "end", "length");
        for (const std::string& line : report.Last().lines) PrintAlways("  %s\n", line.c_str());
    }
    PrintLogs(report.Last());
    // Listed, but not all of it: the host sees this list and no more.
    if (!list.bOk) throw RunError(list.strFailure);
    return bWritten ? kExitOk : kExitFailed;
}

// "Y-M-D-h-m-s" as the list shows times, "YYYY-MM-DD hh:mm:ss".
std::string ListTime(const std::string& strText) {
    int v[6];
    std::sscanf(strText.c_str(), "%d-%d-%d-%d-%d-%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    return Fmt("%04d-%02d-%02d %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4], v[5]);
}

int RunDownload(const Arguments& args) {
    if (args.Has("file") == args.Has("at")) throw UsageError("give --file NUMBER or --at Y-M-D-h-m-s (one of them)");
    std::string at = args.Has("at") ? ListTime(ParseTimeText("--at", args.Text("at")).strText) : std::string();
    DeviceTarget t = ReadDeviceTarget(args);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path out = fs::absolute(PathFromUtf8(args.NonEmptyText("out")), ec);
    CheckNarrowForm(out, "--out: '" + args.Text("out") + "'", "choose another folder");
    std::string why;
    if (!FolderWritable(out, &why))
        throw RunError("--out: cannot write into " + Utf8FromPath(out) + ": " + why + "; try: a folder you can write");
    const RecordersFile recorders = ApplyRecordersOption(args);
    SetQuiet(args.Has("quiet"));
    ApplyStepLimitOption(args);
    InstallStopHandler();
    LogSink sink;
    sink.SetPrinting(false);
    FieldReport report(args, sink, "qor-host download");
    PluginHost host;
    host.Load(args.Text("plugin"));
    CQOR_INetClient* c = host.Client();
    QOR_FILEPLAY& rec = *KeptRecord(FileRecord(t, t.channels.front(), nullptr));
    StepResult calls;
    ListOutcome list = ListStep(report, sink, c, &rec, t, &calls);
    auto wanted = [&](const ListedFile& f) {
        // The list's times are "YYYY-MM-DD hh:mm:ss": they compare as texts.
        return args.Has("file") ? f.strNumber == args.Text("file") : (f.strStart <= at && at < f.strEnd);
    };
    const ListedFile* chosen = nullptr;
    for (const ListedFile& f : list.files) {
        if (wanted(f)) {
            chosen = &f;
            break;
        }
    }
    // The download as the report's second step: skipped without a recording.
    const std::string what = args.Has("file") ? "recording " + args.Text("file") : "a recording that covers " + at;
    if (chosen == nullptr) {
        std::string failure;
        if (list.files.empty()) failure = WithReasons(list.strFailure, Reasons(report.Last()));
        // Past the SDK's first answer, which is all the plug-in lists.
        for (const ListedFile& f : list.more)
            if (failure.empty() && wanted(f))
                failure = Fmt("%s is not in the SDK's first answer, which is all that the plug-in lists: the SDK "
                              "answers in pages of %zu (%zu listed; asked again from %s, the SDK gave %zu more, %s "
                              "among them); try: a span that starts with it, --from %d-%d-%d-%d-%d-%d --to %s",
                              what.c_str(), list.files.size(), list.files.size(),
                              list.bNewestFirst ? "the span's start" : list.strRestFrom.c_str(), list.more.size(),
                              f.strNumber.c_str(), f.anStart[0], f.anStart[1], f.anStart[2], f.anStart[3],
                              f.anStart[4], f.anStart[5], t.strTo.c_str());
        if (failure.empty())
            failure = args.Has("file") ? what + " is not listed in the span; try: 'qor-host files' with the same "
                                                "span, and a number it lists"
                                       : "no listed recording covers " + at + "; try: 'qor-host files' for the span";
        // The download that cannot be made: skipped after a failed list, else failed with the reason.
        if (list.files.empty())
            report.Report().Skip("download", "the download needs a listed recording");
        else
            report.Report().Step("download", [&](StepResult& r) { r.Check(false, failure); });
        report.Write(host, t);
        EndIfGivenUp(calls, "qor-host download");
        NoteSlowCalls("download", calls);
        throw RunError(failure);
    }
    const fs::path target = out / ("record-" + chosen->strNumber + ".dat");
    const std::string targetText = PathText(target);
    rec.szDownLoadFileName = KeptText(chosen->strNumber);
    rec.szSaveFileName = KeptText(targetText);
    Print("downloading recording %s (%s to %s) of %s channel %d into %s\n", chosen->strNumber.c_str(),
          chosen->strStart.c_str(), chosen->strEnd.c_str(), t.Describe().c_str(), t.channels.front(),
          Utf8FromPath(target).c_str());
    DownloadOutcome d;
    std::string failure;
    report.Report().Step("download", [&](StepResult& r) {
        d = FollowDownload(c, &rec, target, chosen->nLength, 10, r);
        FieldReport::AcceptLogs(sink, r);
        ClearStatusLine();
        calls = r;
        failure = r.strGivenUp.empty() ? DownloadFailure(d, r) : r.strGivenUp;
        r.values.push_back(TextValue("recording", chosen->strNumber));
        r.values.push_back(NumberValue("file_bytes", static_cast<long long>(d.nFileBytes)));
        if (!r.Check(failure.empty(), failure)) return;
        r.Detail(Fmt("%s, %s in %.1f s", target.filename().string().c_str(), d.SizeText(true).c_str(), d.fSeconds));
    });
    if (!calls.strGivenUp.empty()) {
        std::error_code removed;
        fs::remove(target, removed);  // a part is no recording
        report.Write(host, t);
        EndIfGivenUp(calls, "qor-host download");
    }
    const bool bWritten = report.Write(host, t);
    NoteSlowCalls("download", calls);
    if (!failure.empty()) {
        if (d.bStarted) fs::remove(target, ec);  // a part is no recording
        throw RunError(
            WithReasons(WithReasons(failure, Reasons(report.Last())), d.bStarted ? "; the part was removed" : ""));
    }
    PrintAlways("done: %s, %s in %.1f s\n", target.filename().string().c_str(), d.SizeText(true).c_str(), d.fSeconds);
    PrintLogs(report.Last());
    return bWritten ? kExitOk : kExitFailed;
}

std::vector<OptionDef> FilesOptions() {
    std::vector<OptionDef> options = DeviceOptions(false);
    for (const OptionDef& o : SpanOptions()) options.push_back(o);
    options.push_back({"xml", nullptr, "print the plug-in's Records text as it is", false});
    options.push_back({"quiet", nullptr, "show only the recordings (or the Records text) and errors", false});
    for (const OptionDef& o : ReportFileOptions()) options.push_back(o);
    options.push_back(kRecordersOption);
    options.push_back(kStepLimitOption);
    options.push_back(kFieldPluginOption);
    return options;
}

std::vector<OptionDef> DownloadOptions() {
    std::vector<OptionDef> options = DeviceOptions(false);
    for (const OptionDef& o : SpanOptions()) options.push_back(o);
    options.push_back({"file", "NUMBER", "the listed recording's number (FilePath)", false});
    options.push_back({"at", "Y-M-D-h-m-s", "instead: the listed recording that covers this time", false});
    options.push_back({"out", "DIR", "folder the recording is written into", true});
    options.push_back({"quiet", nullptr, "show only the line of the downloaded file and errors (no progress)", false});
    for (const OptionDef& o : ReportFileOptions()) options.push_back(o);
    options.push_back(kRecordersOption);
    options.push_back(kStepLimitOption);
    options.push_back(kFieldPluginOption);
    return options;
}

}  // namespace

const CommandDef& FilesCommand() {
    static const CommandDef command = {
        "files",
        "a recorder's file list of a channel and span",
        "Logs in to the recorder through the plug-in and lists the recordings of the channel\n"
        "in the span: number, start, end and length, or with --xml the plug-in's Records text.",
        FilesOptions(),
        &RunFiles,
    };
    return command;
}

const CommandDef& DownloadCommand() {
    static const CommandDef command = {
        "download",
        "download one listed recording of a recorder, by number or by time",
        "Lists the span (--date, or --from/--to; default today), picks the recording --file\n"
        "names or the one that covers --at, and downloads it into --out as record-NUMBER.dat\n"
        "with a progress display. A download the recorder stops is reported and its part removed.",
        DownloadOptions(),
        &RunDownload,
    };
    return command;
}

}  // namespace qorhost
