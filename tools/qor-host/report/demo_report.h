// The demo's report: roads as sections, each step one line with its result
// and what was checked, the plug-in's log entries under the step that
// caused them, and one summary line. A step states the log entries it
// expects; any other entry makes it fail.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qor/QOR_Types.h>

#include "cli.h"
#include "report/demo_figures.h"
#include "plugin_host.h"

namespace qorhost {

// What a step found. Texts are UTF-8; expected log texts are compared with
// the plug-in's GBK text converted to UTF-8, so the source stays readable
// and the bytes are proven by an independent conversion.
struct StepResult {
    bool bOk = true;
    std::vector<std::string> extraLines;  // shown under it (a file list, figures)
    // Code and UTF-8 text of each log entry the step must cause, in order; a
    // text ending in "%d" takes any number there (a system error code).
    std::vector<std::pair<unsigned, std::string>> expectedLogs;

    // Records a check; the first failed check's text becomes the detail.
    bool Check(bool bCondition, const std::string& strWhatFailed);
    // What the step shows when every check held.
    void Detail(const std::string& strText) {
        if (bOk) strDetail = strText;
    }
    std::string strDetail;  // shown after the step's name: what was found, or what failed
};

// One step as it ended, for the files a machine reads (JSON, JUnit) and
// the page a person reads (report.html). Texts are UTF-8.
struct StepRecord {
    std::string strSection;
    std::string strName;
    bool bOk = true;
    std::string strDetail;
    double fSeconds = 0;                                   // how long the step took
    std::vector<std::string> lines;                        // shown under it
    std::vector<std::pair<unsigned, std::string>> logs;    // the plug-in's entries, code and UTF-8 text
};


class DemoReport {
public:
    explicit DemoReport(LogSink& sink);
    ~DemoReport();

    void Section(const std::string& strTitle);
    // Runs one step: its body fills the result; exceptions count as failure.
    void Step(const std::string& strName, const std::function<void(StepResult&)>& body);
    // A step whose body prints progress lines of its own while it runs.
    void Note(const std::string& strLine);

    int Steps() const { return m_nSteps; }
    int Failed() const { return m_nFailed; }
    bool AllOk() const { return m_nFailed == 0 && m_nSteps > 0; }
    const std::vector<StepRecord>& Records() const { return m_records; }
    // Seconds since the report was made.
    double Elapsed() const;

    // Per-second figures (frames drawn in each window, bytes relayed on each
    // link), sampled from StartFigures to FinishFigures, which fixes them
    // for the files. A window is watched from its creation until Unwatch,
    // before it is destroyed; the play ports throughout.
    void StartFigures();
    void Watch(QOR_HWND hWnd, const std::string& strName);
    void Unwatch(QOR_HWND hWnd);
    void FinishFigures();
    const FigureSet& Figures() const { return m_figures; }

    // The summary line: "summary: A of B steps behaved as specified in S s
    // (A passed, F failed)", and more when some failed.
    std::string SummaryLine() const;

    // What the run was, for the files (the command, the plug-in and such).
    struct RunInfo {
        std::string strCommand;  // "qor-host demo"
        std::string strPlugin;
        std::string strFolder;
        std::string strSummary;  // the summary line as shown, when not SummaryLine()
    };
    // Writes the report as JSON / JUnit XML / a self-contained HTML page;
    // throws RunError naming the file and the reason when it cannot.
    void WriteJson(const std::string& strPathUtf8, const RunInfo& info) const;
    void WriteJUnit(const std::string& strPathUtf8, const RunInfo& info) const;
    void WriteHtml(const std::string& strPathUtf8, const RunInfo& info) const;

private:
    LogSink& m_sink;
    int m_nSteps = 0;
    int m_nFailed = 0;
    std::string m_strSection;
    std::vector<StepRecord> m_records;
    std::chrono::steady_clock::time_point m_tStart;
    double m_fFinishedSeconds = -1;  // the run's length once FinishFigures fixed it
    std::unique_ptr<DemoFigures> m_pFigures;
    FigureSet m_figures;
};

// --json FILE and --junit FILE, for the commands that report steps (demo,
// check), and the file an option names, checked before the first step
// (made empty, so a file that cannot be written is found at once).
std::vector<OptionDef> ReportFileOptions();
std::string ReportFileOption(const Arguments& args, const char* pszName);

}  // namespace qorhost
