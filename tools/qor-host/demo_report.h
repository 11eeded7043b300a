// The demo's report: roads as sections, each step one line with its result
// and what was checked, the plug-in's log entries under the step that
// caused them, and one summary line. A step states the log entries it
// expects; any other entry makes it fail.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

class DemoReport {
public:
    explicit DemoReport(LogSink& sink);

    void Section(const std::string& strTitle);
    // Runs one step: its body fills the result; exceptions count as failure.
    void Step(const std::string& strName, const std::function<void(StepResult&)>& body);
    // A step whose body prints progress lines of its own while it runs.
    void Note(const std::string& strLine);

    int Steps() const { return m_nSteps; }
    int Failed() const { return m_nFailed; }
    bool AllOk() const { return m_nFailed == 0 && m_nSteps > 0; }

private:
    LogSink& m_sink;
    int m_nSteps = 0;
    int m_nFailed = 0;
};

}  // namespace qorhost
