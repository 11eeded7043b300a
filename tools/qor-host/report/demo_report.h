// The report of a command that walks steps (demo, check): roads as sections,
// each step one line with its result and what was checked, the plug-in's
// log entries under the step that caused them, and one summary line. A
// step states the log entries it expects; any other entry makes it fail.
//
// Every section and step has an id that is the same in every run of the
// same command and options (the section's title up to its details, the
// step's name, made lower case with hyphens): what differs between runs (a
// simulator's port, a listed file's number) is in the details and values,
// never in an id. A stop (Ctrl-C, SIGTERM, a closed output) ends the step
// that runs as interrupted (whatever its checks said: its waits were cut
// short); every step after it is recorded as not run, so
// the report files stay whole and list the same steps as a run to the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qor/QOR_Types.h>

#include "cli.h"
#include "report/demo_figures.h"
#include "plugin_host.h"

namespace qorhost {

// A value of a section or step that may differ between runs, kept apart
// from the ids: its key and its value already written as JSON.
struct ReportValue {
    std::string strKey;
    std::string strJson;
};
ReportValue NumberValue(const std::string& strKey, long long nValue);
ReportValue TextValue(const std::string& strKey, const std::string& strText);
// A text as a JSON string, quoted and escaped.
std::string JsonText(const std::string& s);
// "Live view, channel 1" -> "live-view-channel-1": lower case ASCII
// letters and digits, every other run of characters one hyphen.
std::string ReportId(const std::string& strText);

// The device SDK's last error after a failed call of the plug-in, as
// qor-host asked the SDK for it (the field commands).
struct SdkError {
    std::string strCall;      // the plug-in's slot that failed ("QOR_RealPlayLogin")
    std::uint32_t nCode = 0;  // the SDK's last-error code
    std::string strText;      // the plug-in's text for the code (UTF-8); empty when its table has none
    // "SDK error 0x80000064: 密码不正确", or ": not in the plug-in's table".
    std::string Describe() const;
};

// A call of the plug-in that reached the device SDK, and the longest it
// kept the caller in the step (the field commands).
struct TimedCall {
    std::string strCall;  // "NETSDK_Login (QOR_RealPlayLogin)"
    double fSeconds = 0;  // the longest of its calls
    double fLimit = 0;    // longer than this froze a host's thread
    int nCalls = 0;       // how often the step made it
};

// What a step found. Texts are UTF-8; expected log texts are compared with
// the plug-in's GBK text converted to UTF-8, so the source stays readable
// and the bytes are proven by an independent conversion.
struct StepResult {
    bool bOk = true;
    std::vector<std::string> extraLines;  // shown under it (a file list, figures)
    // Code and UTF-8 text of each log entry the step must cause, in order; a
    // text ending in "%d" takes any number there (a system error code).
    std::vector<std::pair<unsigned, std::string>> expectedLogs;
    std::vector<ReportValue> values;      // run-dependent figures for the files
    // A wait of the step gave up because a stop was asked (a step during
    // which a stop came ends as interrupted in any case).
    bool bCutShort = false;
    // An SDK call of the step was given up (bounded_call.h): what it was.
    // Every later step is then recorded as not run, with this reason.
    std::string strGivenUp;

    // Records a check; the first failed check's text becomes the detail.
    bool Check(bool bCondition, const std::string& strWhatFailed);
    // What the step shows when every check held.
    void Detail(const std::string& strText) {
        if (bOk) strDetail = strText;
    }
    std::string strDetail;  // shown after the step's name: what was found, or what failed
    std::optional<SdkError> sdkError;  // the SDK's word on the step's first failed call
    std::vector<TimedCall> calls;      // the step's calls that reached the SDK, in order
};

enum class StepStatus { kPassed, kFailed, kSkipped, kInterrupted, kNotRun };
// "passed", "failed", "skipped", "interrupted", "not_run": the JSON's words.
const char* StepStatusName(StepStatus status);

struct SectionRecord {
    std::string strId;       // "live-relay-by-the-stream-media-server"
    std::string strTitle;    // "Live relay by the stream media server"
    std::string strDetails;  // "simulator on 127.0.0.1:41869, 4 Mbit/s; link 5" (may differ between runs)
    std::vector<ReportValue> values;
    std::string Heading() const { return strDetails.empty() ? strTitle : strTitle + "  (" + strDetails + ")"; }
};

// One step as it ended, for the files a machine reads (JSON, JUnit) and
// the page a person reads (report.html). Texts are UTF-8.
struct StepRecord {
    std::string strId;       // "<section id>/<step id>"
    std::size_t nSection = 0;  // index into Sections()
    std::string strName;
    StepStatus status = StepStatus::kPassed;
    std::string strDetail;   // what was found, what failed, or why it was skipped or not run
    double fStartSeconds = 0;  // since the run began
    double fSeconds = 0;       // how long the step took
    std::vector<std::string> lines;                        // shown under it
    std::vector<std::pair<unsigned, std::string>> logs;    // the plug-in's entries, code and UTF-8 text
    std::vector<ReportValue> values;
    bool Ok() const { return status == StepStatus::kPassed; }
    std::optional<SdkError> sdkError;
    std::vector<TimedCall> calls;
};

// A module the run had loaded, for the report's context.
struct ModuleRecord {
    std::string strRole;         // "netsdk", "playsdk", "windows", "host library"
    std::string strPath;         // "" when it was not loaded
    std::string strFileVersion;  // of a Windows module's version resource; "" when it has none
    bool bSimulator = false;     // one of our simulators (or our stand-in host library)
};

class DemoReport {
public:
    explicit DemoReport(LogSink& sink);
    ~DemoReport();

    // A section: its title, and after two spaces and in parentheses its
    // details ("Storage server  (simulator on 127.0.0.1:32925; play port 6)").
    // Its id comes from the title before the details unless one is given.
    void Section(const std::string& strHeading, std::vector<ReportValue> values = {});
    void Section(const std::string& strId, const std::string& strHeading, std::vector<ReportValue> values);
    // Runs one step: its body fills the result; exceptions count as failure.
    // Its id comes from its name unless a key is given (for a name that
    // carries a run's figures).
    void Step(const std::string& strName, const std::function<void(StepResult&)>& body);
    void Step(const std::string& strKey, const std::string& strName, const std::function<void(StepResult&)>& body);
    // A step that cannot run (what it needs failed before): listed as
    // skipped, with the reason, in its place.
    void Skip(const std::string& strName, const std::string& strReason);
    void Skip(const std::string& strKey, const std::string& strName, const std::string& strReason);
    // A step whose body prints progress lines of its own while it runs.
    void Note(const std::string& strLine);
    // Each step line shows how long the step took, after its result
    // ("ok      0.31 s  login ..."); the demo's lines do not.
    void ShowTimes(bool bShow) { m_bShowTimes = bShow; }
    // Sections and steps are recorded for the report files but not shown
    // (files and download show their results in their own form).
    void RecordOnly(bool bRecordOnly) { m_bRecordOnly = bRecordOnly; }

    int Steps() const { return static_cast<int>(m_records.size()); }
    int Count(StepStatus status) const;
    int Failed() const { return Count(StepStatus::kFailed); }
    int Passed() const { return Count(StepStatus::kPassed); }
    // Every step that ran passed (skipped ones allowed), and none was stopped.
    bool AllOk() const;
    // A stop ended the run: the step it cut short, if any, and the reason.
    bool Interrupted() const { return !m_strStopReason.empty(); }
    const std::string& StopReasonText() const { return m_strStopReason; }
    // Whether a step would still run: no stop, no call given up.
    bool StepsRun() const { return !Interrupted() && !StopRequested() && m_strNotRun.empty(); }
    const std::vector<StepRecord>& Records() const { return m_records; }
    const std::vector<SectionRecord>& Sections() const { return m_sections; }
    // Seconds since the report was made.
    double Elapsed() const;
    // The wall-clock time the run began: "2024-05-01T08:00:00.123+08:00".
    const std::string& StartedAt() const { return m_strStartedAt; }

    // Per-second figures (frames drawn in each window, bytes relayed on each
    // link), sampled from StartFigures to FinishFigures, which fixes them
    // for the files. A window is watched from its creation until Unwatch,
    // before it is destroyed; the play ports throughout.
    void StartFigures();
    void Watch(QOR_HWND hWnd, const std::string& strName);
    void Unwatch(QOR_HWND hWnd);
    void FinishFigures();
    const FigureSet& Figures() const { return m_figures; }
    bool HasFigures() const { return m_bFigures; }

    // The summary line: "summary: A of B steps <verb> in S s (A passed, F
    // failed)", with the first failed step named when some failed, the
    // skipped steps when some were, and the stop when one ended the run.
    std::string SummaryLine(const std::string& strVerb = "behaved as specified") const;
    // The exit status the run ends with: 0, 1 (a step failed), or the
    // stop's (130 after Ctrl-C, ...; see ExitStatusForStop).
    int ExitStatus() const;

    // What the run was, for the files (the command, the plug-in and such).
    struct RunInfo {
        std::string strCommand;  // "qor-host demo"
        std::string strPlugin;
        std::string strFolder;   // the folder the files went to; "" for none
        bool bFolderKept = false;
        std::string strSummary;  // the summary line as shown
        std::string strPluginFileVersion;
        std::vector<ModuleRecord> modules;
        // The recorder of check, files and download ("" address: none).
        std::string strRecorderAddress;
        int nRecorderPort = 0;
        std::string strUser;  // UTF-8; the password never
        std::vector<int> channels;
        std::string strSpanFrom, strSpanTo;  // "2024-05-01 00:00:00"
        std::vector<ReportValue> options;    // the command's settings (seconds, limits)
    };
    // The plug-in's file version and the modules it brought in, from what
    // PluginHost::Load found.
    static void AddLoadedModules(RunInfo* pInfo, const std::string& strPluginPath);
    // Writes the report as JSON / JUnit XML / a self-contained HTML page;
    // throws RunError naming the file and the reason when it cannot.
    void WriteJson(const std::string& strPathUtf8, const RunInfo& info) const;
    void WriteJUnit(const std::string& strPathUtf8, const RunInfo& info) const;
    void WriteHtml(const std::string& strPathUtf8, const RunInfo& info) const;
    // Writes those of the three that were asked for (an empty path: not),
    // each even when another cannot be written; the reasons of the ones
    // that failed, one line each, on standard error; false when any failed.
    bool WriteFiles(const std::string& strJson, const std::string& strJUnit, const std::string& strHtml,
                    const RunInfo& info) const;

private:
    void Record(const std::string& strKey, const std::string& strName, StepStatus status, const std::string& strDetail);
    std::string UniqueStepId(const std::string& strKey);
    void PrintStep(const StepRecord& record) const;

    LogSink& m_sink;
    std::vector<SectionRecord> m_sections;
    bool m_bShowTimes = false;
    bool m_bRecordOnly = false;
    std::vector<StepRecord> m_records;
    std::chrono::steady_clock::time_point m_tStart;
    std::string m_strStartedAt;
    double m_fFinishedSeconds = -1;  // the run's length once FinishFigures fixed it
    std::unique_ptr<DemoFigures> m_pFigures;
    FigureSet m_figures;
    bool m_bFigures = false;
    std::string m_strStopReason;  // set once a stop was seen
    std::string m_strNotRun;      // set once a call was given up: no later step runs
};

// --json FILE and --junit FILE, for the commands that report steps (demo,
// check), and the file an option names, checked before the first step
// (made empty, so a file that cannot be written is found at once).
std::vector<OptionDef> ReportFileOptions();
std::string ReportFileOption(const Arguments& args, const char* pszName);

}  // namespace qorhost
