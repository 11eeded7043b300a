// The demo's step runner and report lines.
#include "report/demo_report.h"

#include <exception>

#include "output.h"

#include "cli.h"
#include "host_platform/console.h"

namespace qorhost {

bool StepResult::Check(bool bCondition, const std::string& strWhatFailed) {
    if (!bCondition && bOk) {
        bOk = false;
        strDetail = strWhatFailed;
    }
    return bCondition;
}

namespace {
// An expected text may end in "%d": any decimal number (a system error code).
bool LogTextMatches(const std::string& strExpected, const std::string& strActual) {
    const std::string kNumber = "%d";
    if (strExpected.size() < kNumber.size() ||
        strExpected.compare(strExpected.size() - kNumber.size(), kNumber.size(), kNumber) != 0)
        return strExpected == strActual;
    std::size_t nPrefix = strExpected.size() - kNumber.size();
    if (strActual.compare(0, nPrefix, strExpected, 0, nPrefix) != 0) return false;
    std::size_t at = nPrefix;
    if (at < strActual.size() && strActual[at] == '-') ++at;
    if (at >= strActual.size()) return false;
    for (; at < strActual.size(); ++at)
        if (strActual[at] < '0' || strActual[at] > '9') return false;
    return true;
}
}  // namespace

DemoReport::DemoReport(LogSink& sink) : m_sink(sink), m_tStart(std::chrono::steady_clock::now()) {}

DemoReport::~DemoReport() = default;

void DemoReport::StartFigures() { m_pFigures = std::make_unique<DemoFigures>(m_tStart); }

void DemoReport::Watch(QOR_HWND hWnd, const std::string& strName) {
    if (m_pFigures) m_pFigures->Watch(hWnd, strName);
}

void DemoReport::Unwatch(QOR_HWND hWnd) {
    if (m_pFigures) m_pFigures->Unwatch(hWnd);
}

void DemoReport::FinishFigures() {
    m_fFinishedSeconds = Elapsed();
    if (!m_pFigures) return;
    m_figures = m_pFigures->Take();
    m_pFigures.reset();
}

double DemoReport::Elapsed() const {
    if (m_fFinishedSeconds >= 0) return m_fFinishedSeconds;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tStart).count();
}

std::string DemoReport::SummaryLine() const {
    std::string failed = m_nFailed ? Fmt("; %d failed (marked FAIL above)", m_nFailed) : "";
    return Fmt("summary: %d of %d steps behaved as specified in %.1f s%s (%d passed, %d failed)",
               m_nSteps - m_nFailed, m_nSteps, Elapsed(), failed.c_str(), m_nSteps - m_nFailed, m_nFailed);
}

void DemoReport::Section(const std::string& strTitle) {
    m_strSection = strTitle;
    Print("\n%s\n", strTitle.c_str());
}

void DemoReport::Note(const std::string& strLine) { Print("        %s\n", strLine.c_str()); }

void DemoReport::Step(const std::string& strName, const std::function<void(StepResult&)>& body) {
    // A stop asked for (Ctrl-C, SIGTERM, a closed output) ends the demo
    // here, between steps; unwinding removes its temporary folder.
    if (StopRequested())
        throw RunError(StopReason() + " before the step \"" + strName + "\"; the demo's files are removed unless --out was given");
    StepResult r;
    auto started = std::chrono::steady_clock::now();
    m_sink.Take();  // entries of earlier steps are theirs
    try {
        body(r);
    } catch (const std::exception& e) {
        r.Check(false, std::string("stopped by an exception: ") + e.what());
    }
    ClearStatusLine();
    std::vector<LogEntry> logs = m_sink.Take();

    // The entries must be exactly the expected ones, in order.
    std::string strLogFault;
    for (std::size_t i = 0; i < logs.size() || i < r.expectedLogs.size(); ++i) {
        if (i >= r.expectedLogs.size()) {
            strLogFault = "unexpected " + LogSink::Describe(logs[i]);
            break;
        }
        if (i >= logs.size()) {
            strLogFault = "missing log " + std::to_string(r.expectedLogs[i].first) + "  " + r.expectedLogs[i].second;
            break;
        }
        if (logs[i].nCode != r.expectedLogs[i].first ||
            !LogTextMatches(r.expectedLogs[i].second, qor::platform::GbkToUtf8(logs[i].strText))) {
            strLogFault = "log " + std::to_string(r.expectedLogs[i].first) + "  " + r.expectedLogs[i].second +
                          " expected, got " + LogSink::Describe(logs[i]);
            break;
        }
    }
    if (!strLogFault.empty()) r.Check(false, strLogFault);

    ++m_nSteps;
    if (!r.bOk) ++m_nFailed;
    StepRecord record;
    record.strSection = m_strSection;
    record.strName = strName;
    record.bOk = r.bOk;
    record.strDetail = r.strDetail;
    record.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    record.lines = r.extraLines;
    for (const LogEntry& e : logs) record.logs.emplace_back(e.nCode, qor::platform::GbkToUtf8(e.strText));
    m_records.push_back(std::move(record));
    PrintAlways("  %-5s %-34s %s\n", r.bOk ? "ok" : "FAIL", strName.c_str(), r.strDetail.c_str());
    for (const LogEntry& e : logs) Print("          %s\n", LogSink::Describe(e).c_str());
    for (const std::string& line : r.extraLines) Print("          %s\n", line.c_str());
}

}  // namespace qorhost
