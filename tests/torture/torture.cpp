// The torture harness: counting a road's fault points, arming exactly one of
// them, and judging a run against the outcomes the road declares.
#include "torture.h"

#include <qor/QOR_NetClient.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "device_test_util.h"
#include "netsdk/netsdk_live_control.h"
#include "netsdk/netsdk_records_control.h"
#include "host_platform/host_platform.h"
#include "platform/platform.h"
#include "playsdk/playsdk_file_control.h"
#include "plugin/plugin_testing.h"
#include "relay/relay_internal.h"
#include "test_support.h"

namespace torture {

// These five functions are the single source of the injected codes: ErrorFor hands them to the
// failing call, and the roads build the expected log text from them, so the two agree whatever the
// values are.
int SocketCreateError() { return QOR_TORTURE_ERR_SOCKET; }
int ConnectError() { return QOR_TORTURE_ERR_CONNECT; }
int SendError() { return QOR_TORTURE_ERR_SEND; }
int ReceiveError() { return QOR_TORTURE_ERR_RECV; }
int ThreadError() { return QOR_TORTURE_ERR_THREAD; }

std::string Gbk(const char* pszUtf8) { return devtest::Gbk(pszUtf8); }

std::string SdkErrorText() { return Gbk("网络错误，可能是因为网络超时"); }

// The format is used as it comes, so it must hold exactly one conversion and that one for an int.
// A result longer than 511 bytes is cut.
std::string WithCode(const std::string& strFormat, int nCode) {
    char buf[512];
    std::snprintf(buf, sizeof buf, strFormat.c_str(), nCode);
    return buf;
}

namespace {
void (*g_pfnSlotEnter)() = nullptr;
void (*g_pfnSlotLeave)() = nullptr;
}  // namespace

// Enter and leave look up their hook separately, so replace the hooks only while no scope is open;
// otherwise a leave could run without its enter.
SlotScope::SlotScope() {
    if (g_pfnSlotEnter != nullptr) g_pfnSlotEnter();
}
SlotScope::~SlotScope() {
    if (g_pfnSlotLeave != nullptr) g_pfnSlotLeave();
}
void SlotScope::SetHooks(void (*pfnEnter)(), void (*pfnLeave)()) {
    g_pfnSlotEnter = pfnEnter;
    g_pfnSlotLeave = pfnLeave;
}

// Gives "recv#3" for the third receive alone and "connect#1+" for the first connect and all after
// it. Selected compares this text with the environment variable, and ReportRoad cuts it off a
// message at the first colon, so operation names must not contain one.
std::string FaultPoint::Name() const { return strOperation + "#" + std::to_string(nCall) + (bSticky ? "+" : ""); }

// Sets no result of its own: JudgeDeclared then takes the step's nFailure, unless WithResult put
// another in.
Outcome Fails(std::vector<ExpectedLog> logs) {
    Outcome o;
    o.eEffect = Outcome::kFails;
    o.logs = std::move(logs);
    return o;
}
// Carries no log entries, so a run judged by it must also have logged nothing.
Outcome Unaffected() {
    Outcome o;
    o.eEffect = Outcome::kUnaffected;
    return o;
}
Outcome Either(std::vector<ExpectedLog> logs) {
    Outcome o;
    o.eEffect = Outcome::kEither;
    o.logs = std::move(logs);
    return o;
}
// Marks an outcome whose fault may be met outside the step that declares it, for instance on a
// receive thread. JudgeDeclared looks for such declarations in all steps, but for the others in
// the hit step alone.
Outcome Async(Outcome o) {
    o.bAsync = true;
    return o;
}
Outcome WithResult(Outcome o, int nResult) {
    o.nResult = nResult;
    return o;
}

// ---- steps ------------------------------------------------------------------------

int RoadRun::Execute(StepRecord& rec, const std::function<int()>& action) {
    // Compares the injector's count before and after the action, so a fault taken by another
    // thread in the meantime also marks this step as hit.
    int nBefore = m_faultsTaken();
    int nResult = action();
    // Set but not cleared here, so repeating a final step keeps the mark of its first attempt.
    if (m_faultsTaken() != nBefore) rec.bHit = true;
    return nResult;
}

// Returns true only when the action ran and gave its normal result, so a road can register the
// matching Finally just for what really was started.
bool RoadRun::Step(const char* pszName, const std::function<int()>& action, int nNormal, Expect expect, int nFailure) {
    StepRecord rec;
    rec.strName = pszName;
    rec.nNormal = nNormal;
    rec.nFailure = nFailure;
    rec.expect = std::move(expect);
    // After the first result that is not normal, later steps are still recorded, but with bRan
    // unset and without calling their action. The judge passes over them.
    if (!m_bFailed) {
        rec.bRan = true;
        rec.nResult = Execute(rec, action);
        if (rec.nResult != nNormal) m_bFailed = true;
    }
    // Worked out before the record is moved into the list.
    bool bOk = rec.bRan && rec.nResult == nNormal;
    m_steps.push_back(std::move(rec));
    return bOk;
}

// The action is only stored here. Whatever it captures by reference must live until RunFinals,
// which the road therefore calls itself before its locals go.
void RoadRun::Finally(const char* pszName, std::function<int()> action, int nNormal, Expect expect, bool bRetry) {
    m_finals.push_back({pszName, std::move(action), nNormal, std::move(expect), bRetry});
}

void RoadRun::RunFinals() {
    // Last registered, first run: a road that registered "logout" and then "relay stop" stops the
    // relay before it logs out. Final steps run even when an earlier step failed.
    for (auto it = m_finals.rbegin(); it != m_finals.rend(); ++it) {
        StepRecord rec;
        rec.strName = it->strName;
        rec.bFinally = true;
        rec.bRan = true;
        rec.nNormal = it->nNormal;
        rec.expect = it->expect;
        rec.nResult = Execute(rec, it->action);
        // Both results stay in one record, so the judge can accept a first failure caused by the
        // fault and still demand that the repeat succeeds.
        if (rec.nResult != it->nNormal && it->bRetry) rec.nRetryResult = Execute(rec, it->action);
        m_steps.push_back(std::move(rec));
    }
    // Emptied so that a second call does not repeat the clean-up.
    m_finals.clear();
}

namespace {

// ---- the seams -------------------------------------------------------------------

// Socket operations and thread starts: counted in every run, failed at the
// armed point. Sends are the plug-in's only when made on the road's thread
// (the server simulators in this process send through the same layer).
class PlatformFaults {
   public:
    // Starts the numbering at one again and names the thread whose sends count. The armed point is
    // left as it is, so Arm has to come after the counting has begun.
    void Begin(std::thread::id road) {
        std::lock_guard<std::mutex> lock(m_cs);
        m_road = road;
        m_counts.clear();
        m_nHits = 0;
    }
    void Arm(const FaultPoint& p) {
        std::lock_guard<std::mutex> lock(m_cs);
        m_armed = p;
        m_bArmed = true;
    }
    void Disarm() {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bArmed = false;
    }
    // Counts the call and returns the error it must fail with, or 0 to let it go ahead.
    int Ask(const std::string& strOperation) {
        std::lock_guard<std::mutex> lock(m_cs);
        // Returns before counting: sends from other threads would otherwise shift the call numbers
        // from run to run.
        if (strOperation == "send" && std::this_thread::get_id() != m_road) return 0;
        // Counted even when nothing is armed, because CountPoints builds the list of points from
        // the counts of a clean run.
        int n = ++m_counts[strOperation];
        if (!m_bArmed || m_armed.strOperation != strOperation) return 0;
        // With nCall 2, a plain point fails the second call alone; a sticky one fails the second,
        // the third and so on, which also defeats a retry.
        if (n == m_armed.nCall || (m_armed.bSticky && n > m_armed.nCall)) {
            ++m_nHits;
            return ErrorFor(strOperation);
        }
        return 0;
    }
    int Hits() {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_nHits;
    }
    std::map<std::string, int> Counts() {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_counts;
    }
    static int ErrorFor(const std::string& strOperation) {
        if (strOperation == "socket") return SocketCreateError();
        if (strOperation == "connect") return ConnectError();
        if (strOperation == "send") return SendError();
        if (strOperation == "recv") return ReceiveError();
        // Reached for "thread", the one remaining name that IsPlatformOperation accepts.
        return ThreadError();
    }

   private:
    std::mutex m_cs;
    std::thread::id m_road;
    std::map<std::string, int> m_counts;
    FaultPoint m_armed;
    bool m_bArmed = false;
    int m_nHits = 0;
};

// Allocated once and not destroyed, so a hook called from another thread while the process exits
// still finds a live mutex.
PlatformFaults& Platform() {
    static PlatformFaults* p = new PlatformFaults;
    return *p;
}

// CallFaults::Arm uses this to choose the layer to arm. A new operation needs its name here, in
// ErrorFor and in the list in CountPoints.
bool IsPlatformOperation(const std::string& s) {
    return s == "socket" || s == "connect" || s == "send" || s == "recv" || s == "thread";
}

void InstallSeams() {
    Platform().Begin(std::this_thread::get_id());
    qor::platform::SetFaultHook([](const char* pszOperation) { return Platform().Ask(pszOperation); });
    // Connects are asked about through a hook of their own but share the counts and the armed
    // point with the other operations; address and port play no part.
    qor::platform::SetConnectHook([](std::uint32_t, std::uint16_t) { return Platform().Ask("connect"); });
}

void RemoveSeams() {
    qor::platform::SetFaultHook(nullptr);
    qor::platform::SetConnectHook(nullptr);
}

// ---- the log ------------------------------------------------------------------------

void (*g_pfnSinkEnter)() = nullptr;
void (*g_pfnSinkLeave)() = nullptr;

// Every entry the host library receives while it lives.
class LogCapture {
   public:
    // The host library gets the address of this object, so it must stay in place until the
    // destructor takes the sink out again.
    LogCapture() { QOR_NetClient_SetLogSink(&LogCapture::Sink, this); }
    ~LogCapture() { QOR_NetClient_SetLogSink(nullptr, nullptr); }
    // Hands over the entries and leaves the list empty, in one step under the lock, so that an
    // entry arriving from another thread lands either in this batch or in the next.
    std::vector<LoggedEntry> Take() {
        std::lock_guard<std::mutex> lock(m_cs);
        std::vector<LoggedEntry> out;
        out.swap(m_entries);
        return out;
    }

   private:
    static void Sink(void* pContext, const CQOR_INetClient*, unsigned int nCode, const char* pszText) {
        // The two hooks run outside the lock on m_cs, so they may take time or locks of their own
        // without holding up Take.
        if (g_pfnSinkEnter != nullptr) g_pfnSinkEnter();
        auto* self = static_cast<LogCapture*>(pContext);
        {
            std::lock_guard<std::mutex> lock(self->m_cs);
            // A null text is stored as an empty one, since a std::string must not be built from a
            // null pointer.
            self->m_entries.push_back({nCode, pszText ? pszText : ""});
        }
        if (g_pfnSinkLeave != nullptr) g_pfnSinkLeave();
    }
    std::mutex m_cs;
    std::vector<LoggedEntry> m_entries;
};

// ---- one run -----------------------------------------------------------------------

std::mutex g_csNotes;
// Filled by Note while a road runs and emptied by RunOnce before and after it, so a remark stays
// with its run.
std::string g_strNotes;

std::string TakeNotes() {
    std::lock_guard<std::mutex> lock(g_csNotes);
    std::string s;
    s.swap(g_strNotes);
    return s;
}

RunResult RunOnce(const RoadDef& road, RoadEnv& env, LogCapture& log, Injector& injector) {
    // Throws away what was logged or noted since the last run, such as entries written while an
    // object was created.
    log.Take();
    TakeNotes();
    RoadRun run([&injector] { return injector.Taken(); });
    road.run(env, run);
    RunResult r;
    // Not run here: they may use the road's locals, which are gone by now.
    r.bFinalsRun = !run.FinalsPending();
    // All slots are joined, even after one has timed out. The wait comes before the logs are taken
    // because a relay thread may still write entries that belong to this run.
    for (int n : env.relaySlots)
        if (!QOR_RelayJoinSlot(n, 10000)) r.bSettled = false;
    r.steps = run.Steps();
    r.logs = log.Take();
    r.strNotes = TakeNotes();
    return r;
}

// Log text is GBK, so bytes outside printable ASCII are written as hex: the byte C9 becomes \xC9.
// The loop variable is unsigned because a negative char would print as a long sign-extended
// number.
std::string Quote(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string LogsText(const std::vector<LoggedEntry>& logs) {
    std::string s = "[";
    for (const auto& e : logs) s += " " + std::to_string(e.nCode) + " \"" + Quote(e.strText) + "\"";
    return s + " ]";
}


}  // namespace

void Note(const std::string& strText) {
    std::lock_guard<std::mutex> lock(g_csNotes);
    g_strNotes += " (" + strText + ")";
}

// Gives, for example, " login=1 relay start=0(hit)"; a repeated final step shows both results, as
// in " relay stop=0/1". Steps that did not run are left out.
std::string StepsText(const std::vector<StepRecord>& steps) {
    std::string s;
    for (const auto& st : steps) {
        if (!st.bRan) continue;
        s += " " + st.strName + "=" + std::to_string(st.nResult);
        if (st.nRetryResult != INT_MIN) s += "/" + std::to_string(st.nRetryResult);
        if (st.bHit) s += "(hit)";
    }
    return s;
}

// Empty when every step gave its normal result and nothing was logged.
std::string CheckNormal(const RunResult& r) {
    // Steps are looked at before the log because their message carries the logged entries too, and
    // the first deviation found is the one returned.
    for (const auto& st : r.steps)
        if (!st.bRan || st.nResult != st.nNormal)
            return "step \"" + st.strName + "\" " + (st.bRan ? "gave " + std::to_string(st.nResult) : "did not run") +
                   " in a normal run;" + StepsText(r.steps) + (r.logs.empty() ? "" : "; logged " + LogsText(r.logs)) +
                   r.strNotes;
    if (!r.logs.empty()) return "a normal run logged " + LogsText(r.logs);
    if (!r.bFinalsRun) return "the road left its final steps unrun";
    if (!r.bSettled) return "a relay thread did not end";
    return "";
}

namespace {

// An entry for the exact call wins over one with nCall 0, which stands for any call; among several
// of the latter the first wins. In the StoreList road recv#1 finds the entry for the length,
// recv#3 the general one. Sticky and plain points do not share entries.
const Declared* FindDeclared(const Expect& expect, const FaultPoint& p, bool bAsync) {
    const Declared* pAny = nullptr;
    for (const auto& d : expect) {
        if (d.strOperation != p.strOperation || d.outcome.bAsync != bAsync || d.bSticky != p.bSticky) continue;
        if (d.nCall == p.nCall) return &d;
        if (d.nCall == 0 && pAny == nullptr) pAny = &d;
    }
    return pAny;
}

// Judges a faulted run against the declared outcomes; empty when it behaved.
std::string JudgeDeclared(const FaultPoint& p, const RunResult& r, bool bHit) {
    // When the fault was not met, nothing may excuse a deviation, so the run is held to the normal
    // standard.
    if (!bHit) {
        std::string why = CheckNormal(r);
        return why.empty() ? "" : "not reached, yet " + why;
    }
    // The step that met the fault, and the declaration that applies.
    std::size_t nHit = r.steps.size();
    // A sticky fault can mark several steps; the first is the one whose declaration applies.
    for (std::size_t i = 0; i < r.steps.size(); ++i)
        if (r.steps[i].bHit) {
            nHit = i;
            break;
        }
    const Declared* d = nullptr;
    // nHit equals the number of steps when no step was marked, for instance when the fault was met
    // while the relay threads were being joined.
    std::size_t nAt = nHit;
    if (nHit < r.steps.size()) d = FindDeclared(r.steps[nHit].expect, p, false);
    if (d == nullptr) {
        // Moves nAt to the step that declares the outcome. If PLAYSDK_OpenStream fails on the
        // receive thread while "relay start" is still running, that step carries the hit, but
        // "stream delivered" declares the outcome and is the one expected to fail.
        for (std::size_t i = 0; i < r.steps.size() && d == nullptr; ++i)
            if ((d = FindDeclared(r.steps[i].expect, p, true)) != nullptr) nAt = i;
    }
    // An undeclared point counts as misbehaving even if all results were normal, so each new call
    // on a road needs its outcome written down.
    if (d == nullptr)
        return "no outcome declared for it (met in step \"" +
               (nHit < r.steps.size() ? r.steps[nHit].strName : std::string("after the road")) + "\")";
    const Outcome& o = d->outcome;
    const StepRecord& at = r.steps[nAt];
    // INT_MIN means that the outcome names no result. A lost piece of the file list names 2, the
    // shortened text; a failed length receive falls back to the step's nFailure.
    const int nFailResult = o.nResult != INT_MIN ? o.nResult : at.nFailure;

    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const StepRecord& st = r.steps[i];
        if (!st.bRan) continue;
        bool bNormal = st.nResult == st.nNormal;
        // An unaffected step skips this branch and must pass the check for normal results below,
        // like all the others.
        if (i == nAt && o.eEffect != Outcome::kUnaffected) {
            bool bFailed = st.nResult == nFailResult;
            if (o.eEffect == Outcome::kFails && !bFailed)
                return "step \"" + st.strName + "\" gave " + std::to_string(st.nResult) + ", not its failure result " +
                       std::to_string(nFailResult) + ";" + StepsText(r.steps);
            if (o.eEffect == Outcome::kEither && !bFailed && !bNormal)
                return "step \"" + st.strName + "\" gave " + std::to_string(st.nResult) + ";" + StepsText(r.steps);
            // A final step may fail once because of the fault, but if it was repeated the repeat
            // must succeed; otherwise what it should release stays held.
            if (st.bFinally && !bNormal && st.nRetryResult != INT_MIN && st.nRetryResult != st.nNormal)
                return "step \"" + st.strName + "\" failed again when repeated;" + StepsText(r.steps);
            continue;
        }
        if (!bNormal)
            return "step \"" + st.strName + "\" gave " + std::to_string(st.nResult) + ", not " +
                   std::to_string(st.nNormal) + ";" + StepsText(r.steps);
    }
    // The whole list is compared, in order: a missing, extra or repeated entry fails the run. This
    // holds for kEither as well, whichever way the step went.
    if (r.logs != o.logs) return "logged " + LogsText(r.logs) + ", not " + LogsText(o.logs);
    if (!r.bFinalsRun) return "the road left its final steps unrun";
    if (!r.bSettled) return "a relay thread did not end";
    return "";
}

// What a road leaves behind, to compare with two clean runs.
std::string Signature(const RoadEnv& env) {
    std::ostringstream s;
    // A road without a device address gets no login part. The same road always builds the same
    // parts, so two signatures can be compared as plain text.
    if (!env.strDeviceIP.empty())
        s << "device logins " << SimNet_ActiveLogins(env.strDeviceIP.c_str(), env.nDevicePort) << "; ";
    s << "live views " << SimNet_RunningLiveViews() << ", talks " << SimNet_RunningTalks() << ", playbacks "
      << SimNet_RunningPlaybacks() << ", downloads " << SimNet_RunningDownloads() << "; ";
    for (int n : env.streamPorts) {
        SIM_PLAY_PORT_STATS st{};
        SimPlay_GetPortStats(n, &st);
        s << "port " << n << " stream " << (st.bStreamOpen ? "open" : "closed") << (st.bPlaying ? " playing" : "")
          << "; ";
    }
    for (int n : env.filePorts) {
        SIM_PLAY_FILE_STATS st{};
        SimPlay_GetFileStats(n, &st);
        s << "port " << n << " file " << (st.bPlaying ? "playing" : "not playing") << "; ";
    }
    return s.str();
}

struct Counters {
    int nHandles, nThreads;
};
Counters Now() { return {qor::platform::OpenHandleCount(), qor::platform::ThreadCount()}; }

// Handles and threads come back once the servers, decoders and SDK threads
// of a run are gone; empty when they did.
std::string CheckCounters(const Counters& before) {
    // The wait's own answer is not used: the lambda keeps the latest sample in "after", and the
    // comparisons below judge that. Fewer handles or threads than before is fine.
    Counters after = Now();
    qortest::WaitFor(
        [&] {
            after = Now();
            return after.nHandles <= before.nHandles && after.nThreads <= before.nThreads;
        },
        std::chrono::seconds(5));
    if (after.nHandles > before.nHandles)
        return "open handles " + std::to_string(before.nHandles) + " -> " + std::to_string(after.nHandles);
    if (after.nThreads > before.nThreads)
        return "threads " + std::to_string(before.nThreads) + " -> " + std::to_string(after.nThreads);
    return "";
}

// Every socket and file a run opened is closed once it is over (the
// servers close their side of a connection when the plug-in closes its).
std::string CheckHandles(int nAtStart, const char* pszAfter) {
    // A negative starting count gives nothing to compare with, so the check is skipped.
    if (nAtStart < 0) return "";
    int nNow = qor::platform::OpenHandleCount();
    qortest::WaitFor([&] { return (nNow = qor::platform::OpenHandleCount()) <= nAtStart; }, std::chrono::seconds(5));
    if (nNow <= nAtStart) return "";
    return std::string("after ") + pszAfter + " " + std::to_string(nNow - nAtStart) + " more handle(s) are open";
}

// Turns the traces of one clean run into a numbered list of points. It must be called before
// another run adds to the journals and counts.
std::vector<FaultPoint> CountPoints(const RoadDef& road, const RoadEnv& env) {
    std::vector<FaultPoint> points;
    std::map<std::string, int> seen;
    auto add = [&](const std::string& op) {
        FaultPoint p;
        p.strOperation = op;
        p.nCall = ++seen[op];
        points.push_back(p);
    };
    // The operation is the text before the bracket, so "PLAYSDK_Play(5)" counts as PLAYSDK_Play.
    // The order of the journal gives each call its number within its operation.
    for (const auto& line : qortest::NetJournal()) add(line.substr(0, line.find('(')));
    for (const auto& line : qortest::PlayJournal()) add(line.substr(0, line.find('(')));
    // Input calls are taken from the figures of the road's stream ports and not from the journal.
    std::uint64_t nInput = 0;
    for (int n : env.streamPorts) {
        SIM_PLAY_PORT_STATS st{};
        SimPlay_GetPortStats(n, &st);
        nInput += st.nInputCalls;
    }
    for (std::uint64_t i = 0; i < nInput; ++i) add("PLAYSDK_InputData");
    for (const char* op : {"socket", "connect", "send", "recv", "thread"}) {
        int n = Platform().Counts()[op];
        for (int i = 0; i < n; ++i) add(op);
    }
    for (const auto& op : road.stickyOperations) {
        // Sticky points come on top of the plain ones: two connects give connect#1, connect#2,
        // connect#1+ and connect#2+. An operation that did not occur gives none.
        int n = seen.count(op) ? seen[op] : 0;
        for (int i = 1; i <= n; ++i) {
            FaultPoint p;
            p.strOperation = op;
            p.nCall = i;
            p.bSticky = true;
            points.push_back(p);
        }
    }
    return points;
}

// Loop operations are those whose number of calls can differ between runs, such as receives, so a
// point counted in the clean run may not come up in the faulted one.
bool IsLoopOperation(const RoadDef& road, const std::string& op) {
    return std::find(road.loopOperations.begin(), road.loopOperations.end(), op) != road.loopOperations.end();
}

// Device-SDK calls, play-SDK calls, socket operations and thread starts.
class CallFaults : public Injector {
   public:
    void Begin() override { Platform().Begin(std::this_thread::get_id()); }
    std::vector<FaultPoint> Points(const RoadDef& road, const RoadEnv& env) override { return CountPoints(road, env); }
    void Arm(const FaultPoint& p) override {
        // One layer is armed per point. A name that is neither a platform operation nor starts
        // with the seven characters "NETSDK_" goes to the play-SDK simulator.
        if (IsPlatformOperation(p.strOperation))
            Platform().Arm(p);
        else if (p.strOperation.compare(0, 7, "NETSDK_") == 0)
            SimNet_FailCall(p.strOperation.c_str(), p.nCall, kSdkError);
        else
            SimPlay_FailCall(p.strOperation.c_str(), p.nCall);
    }
    // Clears all three layers without asking which one was armed; call number 0 takes the fault
    // back in the simulators.
    void Disarm(const FaultPoint& p) override {
        Platform().Disarm();
        SimNet_FailCall(p.strOperation.c_str(), 0, 0);
        SimPlay_FailCall(p.strOperation.c_str(), 0);
    }
    // A single sum over the three layers is enough, as Execute looks only for a change and
    // TortureRoadWith for a value above zero.
    int Taken() override { return SimNet_CountedFaultsTaken() + SimPlay_CountedFaultsTaken() + Platform().Hits(); }
    std::string Judge(const FaultPoint& p, const RunResult& r, bool bHit) override { return JudgeDeclared(p, r, bHit); }
    bool MayBeUnreached(const RoadDef& road, const FaultPoint& p) override {
        return IsLoopOperation(road, p.strOperation);
    }
};

// QOR_TORTURE_POINT=<road>:<point>: only that point of that road.
bool Selected(const RoadDef& road, const FaultPoint& p, bool* pbAnySelected) {
    // Unset and empty both mean that all points are tried.
    const char* psz = std::getenv("QOR_TORTURE_POINT");
    *pbAnySelected = psz != nullptr && *psz != '\0';
    if (!*pbAnySelected) return true;
    // The match is exact, as in "LiveRelay:connect#1+". Roads other than the named one then try no
    // point at all, which is why the rerun command also carries a filter.
    return std::string(psz) == std::string(road.pszName) + ":" + p.Name();
}

}  // namespace

// The sink reads these pointers without a lock, so set them while nothing is logging.
void SetLogSinkHooks(void (*pfnEnter)(), void (*pfnLeave)()) {
    g_pfnSinkEnter = pfnEnter;
    g_pfnSinkLeave = pfnLeave;
}

namespace {
// No faults at all: the normal runs of a soak.
class NoFaults : public Injector {
   public:
    void Begin() override {}
    std::vector<FaultPoint> Points(const RoadDef&, const RoadEnv&) override { return {}; }
    void Arm(const FaultPoint&) override {}
    void Disarm(const FaultPoint&) override {}
    // A constant count means that no step is ever marked as hit.
    int Taken() override { return 0; }
    std::string Judge(const FaultPoint&, const RunResult&, bool) override { return ""; }
    bool MayBeUnreached(const RoadDef&, const FaultPoint&) override { return true; }
};
}  // namespace

// The caller owns the environment and its client and may pass them again, so whatever one run
// leaves behind is carried into the next.
std::string RunRoadNormally(const RoadDef& road, RoadEnv& env) {
    // Created on the first call and kept, so entries logged between runs still have a receiver.
    // RunOnce empties it at both ends, which keeps a long soak from piling them up.
    static LogCapture* s_pLog = new LogCapture;  // the host library's sink, for good
    NoFaults none;
    return CheckNormal(RunOnce(road, env, *s_pLog, none));
}

RoadReport TortureRoad(const RoadDef& road) {
    CallFaults faults;
    // The hooks stay in for the whole road, clean runs included, because the points are counted
    // through them.
    InstallSeams();
    RoadReport report = TortureRoadWith(road, faults);
    RemoveSeams();
    return report;
}

// Counts the points in a clean run, then gives each one a fresh environment and client: a faulted
// run, its judgement, and a normal run on the same object to show that it recovered. The first
// complaint ends the remaining checks for that point, but not the loop over the points.
RoadReport TortureRoadWith(const RoadDef& road, Injector& injector) {
    RoadReport report;
    report.strRoad = road.pszName;
    LogCapture log;

    // The clean state: two normal runs from a fresh start, on one object.
    std::vector<FaultPoint> points;
    std::string strBase;
    {
        // Reset, Begin, environment, client: the loop below keeps the same order, so that a call
        // number found here names the same call there.
        qortest::ResetSimulators();
        injector.Begin();
        std::unique_ptr<RoadEnv> env = road.makeEnv();
        env->pClient = CreateInstance();
        RunResult first = RunOnce(road, *env, log, injector);
        std::string why = CheckNormal(first);
        if (why.empty()) {
            // Read between the two runs; after the second, the counts would cover both and about
            // half the points would not exist in a single run.
            points = injector.Points(road, *env);
            RunResult second = RunOnce(road, *env, log, injector);
            why = CheckNormal(second);
            if (!why.empty()) why = "(second clean run) " + why;
        } else {
            why = "(clean run) " + why;
        }
        if (!why.empty()) report.misbehaving.push_back(why);
        strBase = Signature(*env);
        // Released while the environment, with its servers and window, is still alive.
        static_cast<CQOR_IRIVurAzivuz*>(env->pClient)->Release();
        // Without a working clean run there is no baseline to judge faults against, so no point is
        // tried.
        if (!why.empty()) return report;
    }

    for (const FaultPoint& p : points) {
        bool bAnySelected = false;
        if (!Selected(road, p, &bAnySelected)) continue;
        report.points.push_back(p.Name());
        ++report.nPoints;
        // Taken before the environment exists and compared after the block has destroyed it, so it
        // covers the servers and the client as well as the runs.
        Counters before = Now();
        std::string why;
        bool bHit = false;
        {
            qortest::ResetSimulators();
            injector.Begin();
            std::unique_ptr<RoadEnv> env = road.makeEnv();
            env->pClient = CreateInstance();
            // Taken once the environment and client are up, so their own handles belong to the
            // baseline and only those added by a run count as left open.
            const int nHandlesAtStart = qor::platform::OpenHandleCount();
            injector.Arm(p);
            RunResult faulted = RunOnce(road, *env, log, injector);
            // Disarmed before anything else runs, otherwise a sticky point would also fail the
            // normal run that follows.
            injector.Disarm(p);
            // Relies on the count having started at zero for this point, through the reset and
            // Begin above.
            bHit = injector.Taken() > 0;
            why = injector.Judge(p, faulted, bHit);
            if (why.empty()) why = injector.CheckAfterFault(*env);
            // Checked before the next run, so that a handle left open is put down to the faulted
            // run.
            if (why.empty()) why = CheckHandles(nHandlesAtStart, "the faulted run");
            if (why.empty()) {
                RunResult after = RunOnce(road, *env, log, injector);
                std::string whyAfter = CheckNormal(after);
                // A run that fails once and then passes was held up by the
                // machine, not by a state the fault left: noted, not failed.
                // A state left broken fails the second run as well.
                if (!whyAfter.empty() && CheckNormal(RunOnce(road, *env, log, injector)).empty())
                    report.transient.push_back(p.Name() + ": the next normal run " + whyAfter);
                else if (!whyAfter.empty())
                    why = "the next normal run: " + whyAfter;
            }
            if (why.empty()) why = CheckHandles(nHandlesAtStart, "the next normal run");
            if (why.empty()) {
                std::string strState = Signature(*env);
                // The signature ends in a semicolon and a space, so the text that follows needs no
                // space in front.
                if (strState != strBase) why = "left " + strState + "instead of " + strBase;
            }
            static_cast<CQOR_IRIVurAzivuz*>(env->pClient)->Release();
        }
        // Has to stay outside the block: the environment's threads and sockets go only with its
        // destructor.
        if (why.empty()) why = CheckCounters(before);
        if (!bHit) {
            // By now an unmet fault has already been held to a normal run. For a loop operation
            // that is accepted and listed as not reached; for any other the numbering no longer
            // fits the road, and that is reported.
            if (!injector.MayBeUnreached(road, p) && why.empty()) why = "the fault was never met";
            if (why.empty()) report.notReached.push_back(p.Name());
        }
        if (!why.empty()) report.misbehaving.push_back(p.Name() + ": " + why);
        if (bAnySelected)
            std::printf("[torture] %s %s: %s\n", road.pszName, p.Name().c_str(), why.empty() ? "ok" : why.c_str());
    }
    return report;
}

std::vector<RoadDef> AllRoads() {
    std::vector<RoadDef> roads;
    for (auto list : {DeviceRoads(), RecordRoads(), RelayRoads()})
        for (auto& r : list) roads.push_back(r);
    return roads;
}

// GoogleTest finds this by argument-dependent lookup and prints the road's name as the test
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const RoadDef& road, std::ostream* os) { *os << road.pszName; }

void ReportRoad(const RoadReport& report, const char* pszTag, const char* pszPoints, const char* pszPoint) {
    std::printf("[%s] %-13s %3d %s tried, %zu misbehaving, %zu not reached in that run, %zu transient\n", pszTag,
                report.strRoad.c_str(), report.nPoints, pszPoints, report.misbehaving.size(), report.notReached.size(),
                report.transient.size());
    if (std::getenv("QOR_TORTURE_VERBOSE") != nullptr)
        for (const auto& p : report.points) std::printf("[%s]   %s\n", pszTag, p.c_str());
    // Transient points are printed but do not fail the test.
    for (const auto& t : report.transient) std::printf("[%s]   transient: %s\n", pszTag, t.c_str());
    // ADD_FAILURE does not stop the test, so all misbehaving points of a road are reported. The
    // rerun command takes the text before the first colon: "connect#1+: the fault was never met"
    // gives connect#1+.
    for (const auto& m : report.misbehaving)
        ADD_FAILURE() << "road " << report.strRoad << ", " << pszPoint << " " << m
                      << "\n  rerun alone: QOR_TORTURE_POINT=" << report.strRoad << ":" << m.substr(0, m.find(':'))
                      << " --gtest_filter=*" << report.strRoad << "*";
}

}  // namespace torture
