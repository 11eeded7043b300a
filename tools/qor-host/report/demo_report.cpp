// The step runner and its report lines; see demo_report.h.
#include "report/demo_report.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "output.h"

#include "cli.h"
#include "extras.h"
#include "host_platform/console.h"
#include "modules/pe_image.h"

namespace qorhost {

bool StepResult::Check(bool bCondition, const std::string& strWhatFailed) {
    if (!bCondition && bOk) {
        bOk = false;
        strDetail = strWhatFailed;
    }
    return bCondition;
}

const char* StepStatusName(StepStatus status) {
    switch (status) {
        case StepStatus::kPassed: return "passed";
        case StepStatus::kFailed: return "failed";
        case StepStatus::kSkipped: return "skipped";
        case StepStatus::kInterrupted: return "interrupted";
        case StepStatus::kNotRun: return "not_run";
    }
    return "failed";
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    out += Fmt("\\u%04x", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

ReportValue NumberValue(const std::string& strKey, long long nValue) { return {strKey, std::to_string(nValue)}; }
ReportValue TextValue(const std::string& strKey, const std::string& strText) { return {strKey, JsonText(strText)}; }

std::string ReportId(const std::string& strText) {
    std::string id;
    bool bHyphen = false;
    for (unsigned char c : strText) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (bHyphen && !id.empty()) id += '-';
            id += static_cast<char>(c);
            bHyphen = false;
        } else if (c >= 'A' && c <= 'Z') {
            if (bHyphen && !id.empty()) id += '-';
            id += static_cast<char>(c - 'A' + 'a');
            bHyphen = false;
        } else {
            bHyphen = true;
        }
    }
    return id.empty() ? "step" : id;
}

std::string SdkError::Describe() const {
    return Fmt("SDK error 0x%08X: ", static_cast<unsigned>(nCode)) +
           (strText.empty() ? std::string("not in the plug-in's table") : strText);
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

// The local time now with its offset from UTC, to the millisecond:
// "2024-05-01T08:00:00.123+08:00".
std::string LocalTimeNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int nMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{}, utc{};
#ifdef _WIN32
    localtime_s(&local, &t);
    gmtime_s(&utc, &t);
#else
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
#endif
    // The offset from the two broken-down times (days apart by one at most).
    int nDays = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) nDays = local.tm_year > utc.tm_year ? 1 : -1;
    int nOffsetMin = ((nDays * 24 + local.tm_hour - utc.tm_hour) * 60) + local.tm_min - utc.tm_min;
    char sign = nOffsetMin < 0 ? '-' : '+';
    if (nOffsetMin < 0) nOffsetMin = -nOffsetMin;
    return Fmt("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec, nMs, sign, nOffsetMin / 60, nOffsetMin % 60);
}
}  // namespace

DemoReport::DemoReport(LogSink& sink)
    : m_sink(sink), m_tStart(std::chrono::steady_clock::now()), m_strStartedAt(LocalTimeNow()) {}

DemoReport::~DemoReport() = default;

void DemoReport::StartFigures() {
    m_pFigures = std::make_unique<DemoFigures>(m_tStart);
    m_bFigures = true;
}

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

int DemoReport::Count(StepStatus status) const {
    int n = 0;
    for (const StepRecord& r : m_records) n += r.status == status ? 1 : 0;
    return n;
}

bool DemoReport::AllOk() const {
    return !Interrupted() && Failed() == 0 && Count(StepStatus::kInterrupted) == 0 && Passed() > 0;
}

int DemoReport::ExitStatus() const {
    if (Interrupted()) return StopExitStatus();
    return AllOk() ? kExitOk : kExitFailed;
}

std::string DemoReport::SummaryLine(const std::string& strVerb) const {
    const int nPassed = Passed(), nFailed = Failed(), nSkipped = Count(StepStatus::kSkipped),
              nInterrupted = Count(StepStatus::kInterrupted), nNotRun = Count(StepStatus::kNotRun);
    std::string head = Interrupted() ? m_strStopReason + "; " : std::string();
    std::string line = Fmt("summary: %s%d of %d steps %s in %.1f s", head.c_str(), nPassed, Steps(), strVerb.c_str(),
                           Elapsed());
    for (const StepRecord& r : m_records)
        if (r.status == StepStatus::kFailed) {
            line += Fmt("; %d failed, the first \"%s\" (%s)", nFailed, r.strName.c_str(),
                        m_sections[r.nSection].strTitle.c_str());
            break;
        }
    for (const StepRecord& r : m_records)
        if (r.status == StepStatus::kInterrupted) line += Fmt("; \"%s\" cut short", r.strName.c_str());
    line += Fmt(" (%d passed, %d failed", nPassed, nFailed);
    if (nSkipped) line += Fmt(", %d skipped", nSkipped);
    if (nInterrupted) line += Fmt(", %d interrupted", nInterrupted);
    if (nNotRun) line += Fmt(", %d not run", nNotRun);
    return line + ")";
}

void DemoReport::Section(const std::string& strHeading, std::vector<ReportValue> values) {
    Section(std::string(), strHeading, std::move(values));
}

void DemoReport::Section(const std::string& strId, const std::string& strHeading, std::vector<ReportValue> values) {
    SectionRecord s;
    std::size_t at = strHeading.find("  (");
    s.strTitle = strHeading.substr(0, at);
    if (at != std::string::npos && strHeading.back() == ')')
        s.strDetails = strHeading.substr(at + 3, strHeading.size() - at - 4);
    else if (at != std::string::npos)
        s.strTitle = strHeading;
    std::string id = strId.empty() ? ReportId(s.strTitle) : strId;
    // A title repeated (one section per channel) keeps its ids apart in order.
    std::string unique = id;
    for (int n = 2;; ++n) {
        bool bTaken = false;
        for (const SectionRecord& other : m_sections) bTaken = bTaken || other.strId == unique;
        if (!bTaken) break;
        unique = id + "-" + std::to_string(n);
    }
    s.strId = unique;
    s.values = std::move(values);
    m_sections.push_back(std::move(s));
    if (!Interrupted() && m_strNotRun.empty() && !m_bRecordOnly) Print("\n%s\n", strHeading.c_str());
}

void DemoReport::Note(const std::string& strLine) {
    if (!Interrupted() && m_strNotRun.empty()) Print("        %s\n", strLine.c_str());
}

std::string DemoReport::UniqueStepId(const std::string& strKey) {
    if (m_sections.empty()) Section("Steps");
    std::string id = m_sections.back().strId + "/" + ReportId(strKey);
    std::string unique = id;
    for (int n = 2;; ++n) {
        bool bTaken = false;
        for (const StepRecord& r : m_records) bTaken = bTaken || r.strId == unique;
        if (!bTaken) break;
        unique = id + "-" + std::to_string(n);
    }
    return unique;
}

void DemoReport::Record(const std::string& strKey, const std::string& strName, StepStatus status,
                        const std::string& strDetail) {
    StepRecord record;
    record.strId = UniqueStepId(strKey);
    record.nSection = m_sections.size() - 1;
    record.strName = strName;
    record.status = status;
    record.strDetail = strDetail;
    record.fStartSeconds = Elapsed();
    m_records.push_back(std::move(record));
}

void DemoReport::PrintStep(const StepRecord& record) const {
    if (m_bRecordOnly) return;
    const char* pszMark = "ok";
    Colour colour = Colour::kGreen;
    switch (record.status) {
        case StepStatus::kPassed: break;
        case StepStatus::kFailed: pszMark = "FAIL", colour = Colour::kRed; break;
        case StepStatus::kSkipped: pszMark = "skip", colour = Colour::kYellow; break;
        case StepStatus::kInterrupted: pszMark = "STOP", colour = Colour::kYellow; break;
        case StepStatus::kNotRun: return;  // after a stop nothing more is shown
    }
    // The mark in its colour on a terminal, padded to its column outside the colour.
    const std::string mark = Coloured(pszMark, colour) + std::string(5 - std::strlen(pszMark), ' ');
    if (!m_bShowTimes)
        PrintAlways("  %s %-34s %s\n", mark.c_str(), record.strName.c_str(), record.strDetail.c_str());
    else if (record.status == StepStatus::kSkipped)
        PrintAlways("  %s %8s  %-34s %s\n", mark.c_str(), "", record.strName.c_str(), record.strDetail.c_str());
    else
        PrintAlways("  %s %6.2f s  %-34s %s\n", mark.c_str(), record.fSeconds, record.strName.c_str(),
                    record.strDetail.c_str());
}

void DemoReport::Skip(const std::string& strName, const std::string& strReason) { Skip(strName, strName, strReason); }

void DemoReport::Skip(const std::string& strKey, const std::string& strName, const std::string& strReason) {
    if (!Interrupted() && StopRequested()) m_strStopReason = StopReason();
    if (Interrupted() || !m_strNotRun.empty()) {
        Record(strKey, strName, StepStatus::kNotRun, "not run: " + (Interrupted() ? m_strStopReason : m_strNotRun));
        return;
    }
    Record(strKey, strName, StepStatus::kSkipped, strReason);
    PrintStep(m_records.back());
}

void DemoReport::Step(const std::string& strName, const std::function<void(StepResult&)>& body) {
    Step(strName, strName, body);
}

void DemoReport::Step(const std::string& strKey, const std::string& strName,
                      const std::function<void(StepResult&)>& body) {
    // A stop asked for (Ctrl-C, SIGTERM, a closed output) before the step:
    // it and every step after it are listed as not run, none of them runs.
    if (!Interrupted() && StopRequested()) m_strStopReason = StopReason();
    if (Interrupted() || !m_strNotRun.empty()) {
        Record(strKey, strName, StepStatus::kNotRun, "not run: " + (Interrupted() ? m_strStopReason : m_strNotRun));
        return;
    }
    StepResult r;
    const double fStart = Elapsed();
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
    StepStatus status = r.bOk && strLogFault.empty() ? StepStatus::kPassed : StepStatus::kFailed;
    std::string strDetail = r.strDetail;
    if (!strLogFault.empty() && r.bOk) strDetail = strLogFault;
    // A stop that came while the step ran cut its waits short: whatever its
    // checks said, it is interrupted, not passed or failed; what it had
    // found stays in its detail and lines.
    if (StopRequested()) {
        m_strStopReason = StopReason();
        status = StepStatus::kInterrupted;
        strDetail = m_strStopReason + " while the step ran" + (r.strDetail.empty() ? "" : " (" + r.strDetail + ")");
    }
    if (!r.strGivenUp.empty() && m_strNotRun.empty()) m_strNotRun = r.strGivenUp;
    Record(strKey, strName, status, strDetail);
    StepRecord& record = m_records.back();
    record.fStartSeconds = fStart;
    record.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    record.lines = r.extraLines;
    record.values = r.values;
    for (const LogEntry& e : logs) record.logs.emplace_back(e.nCode, qor::platform::GbkToUtf8(e.strText));
    record.sdkError = r.sdkError;
    record.calls = r.calls;
    if (m_bRecordOnly) return;
    PrintStep(record);
    for (const LogEntry& e : logs) Print("          %s\n", LogSink::Describe(e).c_str());
    for (const std::string& line : r.extraLines) Print("          %s\n", line.c_str());
}

void DemoReport::AddLoadedModules(RunInfo* pInfo, const std::string& strPluginPath) {
    ReadModuleFileVersion(strPluginPath, &pInfo->strPluginFileVersion);
    const ExtrasFound& f = Found();
    struct {
        const char* pszRole;
        const std::string& strPath;
        bool bSimulator;
    } modules[] = {{"netsdk", f.strNetSdk, f.bNetSim},
                   {"playsdk", f.strPlaySdk, f.bPlaySim},
                   {"windows", f.strWindows, f.bWindowSim},
                   {"host library", f.strHostLibrary, f.bLogSink}};
    for (const auto& m : modules) {
        if (m.strPath.empty()) continue;
        ModuleRecord record;
        record.strRole = m.pszRole;
        record.strPath = m.strPath;
        record.bSimulator = m.bSimulator;
        ReadModuleFileVersion(m.strPath, &record.strFileVersion);
        pInfo->modules.push_back(std::move(record));
    }
}

}  // namespace qorhost
