// Fault torture of the demo's roads. A road is run once to count its fault
// points (every device-SDK call and play-SDK call from the simulators'
// journals, every socket creation, connection attempt, send and receive and
// every thread start from the platform layer's seams); then, for each point,
// the road runs again from a fresh state with exactly that call failing, and
// what the slots answered and logged is held against the outcome the road
// declares for that operation. Afterwards the same plug-in object runs the
// road normally, and the state it leaves must equal that of two clean runs.
#pragma once

#include <qor/QOR_NetClient.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace torture {

// Every slot call of the roads runs through Slot, so that the allocation
// torture can tell the plug-in's allocations from the roads' own checks.
class SlotScope {
   public:
    SlotScope();
    ~SlotScope();
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;
    // Called on entering and leaving a slot (null: nothing), on that thread.
    static void SetHooks(void (*pfnEnter)(), void (*pfnLeave)());
};
template <typename F>
auto Slot(F&& f) -> decltype(f()) {
    SlotScope scope;
    return f();
}
// A step that is one slot call.
template <typename F>
std::function<int()> InSlot(F f) {
    return [f] { return Slot(f); };
}

// The errors a failing call leaves: the device SDK's own code (its text is
// what the log entries end in), and the system's socket and thread codes
// (given by the build for each system).
constexpr std::uint32_t kSdkError = 0x80000002;
int SocketCreateError();
int ConnectError();
int SendError();
int ReceiveError();
int ThreadError();

// The GBK text of kSdkError ("网络错误，可能是因为网络超时").
std::string SdkErrorText();
// GBK bytes of a UTF-8 text, from the system's converter.
std::string Gbk(const char* pszUtf8);
// printf of one integer into a text.
std::string WithCode(const std::string& strFormat, int nCode);

// The nCall-th call (from 1) of one operation during a road; sticky: that
// call and every later one of the operation fail.
struct FaultPoint {
    std::string strOperation;  // "NETSDK_Login", "PLAYSDK_OpenStream", "socket", "connect", "send", "recv", "thread"
    int nCall = 0;
    bool bSticky = false;
    std::string Name() const;  // "NETSDK_Login#1", "connect#1+"
};

// A log entry: one the plug-in wrote, or one a road expects.
struct ExpectedLog {
    unsigned int nCode;
    std::string strText;  // GBK
    bool operator==(const ExpectedLog&) const = default;
};

// What a failing call must do to the step that meets it.
struct Outcome {
    enum Effect { kFails, kUnaffected, kEither } eEffect = kFails;
    std::vector<ExpectedLog> logs;  // exactly these, in order, over the whole run
    // Met on a receive thread: it shows at the step that declares it, not at
    // the step that happened to be running when the thread made the call.
    bool bAsync = false;
    // The failing step's result when it is not the step's failure result.
    int nResult = INT_MIN;
};
Outcome Fails(std::vector<ExpectedLog> logs = {});
Outcome Unaffected();
Outcome Either(std::vector<ExpectedLog> logs = {});
Outcome Async(Outcome o);
Outcome WithResult(Outcome o, int nResult);

// Outcomes by operation; an operation may be given more than once with a
// call number (FaultPoint::nCall) for calls that differ.
struct Declared {
    std::string strOperation;
    Outcome outcome;
    int nCall = 0;         // 0: every call
    bool bSticky = false;  // for the sticky points of the operation
};
using Expect = std::vector<Declared>;

struct StepRecord {
    std::string strName;
    bool bFinally = false;
    bool bRan = false;
    int nNormal = 1, nFailure = 0, nResult = 0;
    int nRetryResult = INT_MIN;  // of the one retry of a refused final step
    bool bHit = false;           // the armed fault struck while it ran
    Expect expect;
};

// One run of a road: its steps in order. After a step fails, the further
// steps are not run (they are only recorded with their declarations); the
// final steps (stops, logouts) registered by steps that succeeded run at the
// end in reverse order, as a host tidies up after a failure.
class RoadRun {
   public:
    explicit RoadRun(std::function<int()> faultsTaken) : m_faultsTaken(std::move(faultsTaken)) {}

    // A slot call or an observation; its result is compared with nNormal.
    // True when it ran and gave its normal result.
    bool Step(const char* pszName, const std::function<int()>& action, int nNormal = 1, Expect expect = {},
              int nFailure = 0);
    // A step run at the end whatever happened; bRetry: a refused one is
    // tried once more (a stop the host repeats).
    void Finally(const char* pszName, std::function<int()> action, int nNormal = 1, Expect expect = {},
                 bool bRetry = false);
    // Every road calls this last, while the locals its final steps use
    // still live.
    void RunFinals();
    bool FinalsPending() const { return !m_finals.empty(); }

    const std::vector<StepRecord>& Steps() const { return m_steps; }

   private:
    struct Final {
        std::string strName;
        std::function<int()> action;
        int nNormal;
        Expect expect;
        bool bRetry;
    };
    int Execute(StepRecord& rec, const std::function<int()>& action);

    std::function<int()> m_faultsTaken;
    std::vector<StepRecord> m_steps;
    std::vector<Final> m_finals;
    bool m_bFailed = false;
};

// The fresh state of one road run: devices, recordings, servers, windows.
class RoadEnv {
   public:
    virtual ~RoadEnv() = default;
    CQOR_INetClient* pClient = nullptr;
    // Relay slots and play ports the road uses (checked afterwards).
    std::vector<int> relaySlots;
    std::vector<int> streamPorts;
    std::vector<int> filePorts;
    // The simulated device the road logs in to, if any.
    std::string strDeviceIP;
    int nDevicePort = 0;
    // Drops what the state's own servers recorded of connections that have
    // ended (for a soak, whose records would otherwise grow without end).
    virtual void ForgetEndedConnections() {}
};

struct RoadDef {
    const char* pszName;  // gtest name and report name
    std::function<std::unique_ptr<RoadEnv>()> makeEnv;
    std::function<void(RoadEnv&, RoadRun&)> run;
    // Operations whose calls repeat in a loop a number of times that varies
    // from run to run (receives, hand-overs): their points are tried as far
    // as a run reaches them.
    std::vector<std::string> loopOperations;
    // Operations tried also as sticky points (every attempt from the call on).
    std::vector<std::string> stickyOperations;
};

std::vector<RoadDef> DeviceRoads();
std::vector<RoadDef> RecordRoads();
std::vector<RoadDef> RelayRoads();
// All of them, device roads first.
std::vector<RoadDef> AllRoads();
// Names a road in gtest's messages.
void PrintTo(const RoadDef& road, std::ostream* os);

// The outcome of torturing one road.
struct RoadReport {
    std::string strRoad;
    int nPoints = 0;
    std::vector<std::string> notReached;   // points a run did not reach
    std::vector<std::string> misbehaving;  // "point: what went wrong"
    std::vector<std::string> transient;    // a normal run failed once and passed when repeated
    std::vector<std::string> points;       // every point tried
};

// What one run of a road gave.
using LoggedEntry = ExpectedLog;
struct RunResult {
    std::vector<StepRecord> steps;
    std::vector<LoggedEntry> logs;
    bool bSettled = true;  // every relay thread of the road ended
    bool bFinalsRun = true;  // the road ran its final steps itself
    std::string strNotes;  // what the observations noted (see Note)
};

// An observation's account of what it saw when it did not see what it
// waited for; shown with a run that misbehaved.
void Note(const std::string& strText);

// How the faults of one kind are counted, armed and judged.
class Injector {
   public:
    virtual ~Injector() = default;
    // Before every run: counting starts from nothing.
    virtual void Begin() = 0;
    // After a clean run: the points it reached.
    virtual std::vector<FaultPoint> Points(const RoadDef& road, const RoadEnv& env) = 0;
    virtual void Arm(const FaultPoint& p) = 0;
    virtual void Disarm(const FaultPoint& p) = 0;
    // Faults that struck since Begin().
    virtual int Taken() = 0;
    // Empty when the faulted run behaved; bHit: the fault struck.
    virtual std::string Judge(const FaultPoint& p, const RunResult& r, bool bHit) = 0;
    // Checks of the state right after the faulted run; empty when whole.
    virtual std::string CheckAfterFault(const RoadEnv&) { return ""; }
    // Points a run may not reach (the count varies from run to run).
    virtual bool MayBeUnreached(const RoadDef& road, const FaultPoint& p) = 0;
};

// Runs the whole torture of a road with the SDK-call, socket and thread
// faults (or, with QOR_TORTURE_POINT=<road>:<point>, that one point).
RoadReport TortureRoad(const RoadDef& road);
// The same with another kind of fault.
RoadReport TortureRoadWith(const RoadDef& road, Injector& injector);
// One run of a road on its state, without faults, as a soak repeats it:
// empty when every step gave its normal result, nothing was logged, the
// road ran its final steps and its relay threads ended; otherwise what went
// wrong.
std::string RunRoadNormally(const RoadDef& road, RoadEnv& env);
// Prints the report's line ("[<pszTag>] <road> <n> <pszPoints> tried, ...")
// and its transient points, and fails the running test once for each
// misbehaving point, with the command that reruns it alone.
void ReportRoad(const RoadReport& report, const char* pszTag, const char* pszPoints, const char* pszPoint);

// Judging helpers shared by the injectors: empty when every step of a run
// gave its normal result and nothing was logged; the steps' results as text.
std::string CheckNormal(const RunResult& r);
std::string StepsText(const std::vector<StepRecord>& steps);

// The log sink's work is no slot's: it runs between these hooks (set by the
// allocation torture) while it stores an entry.
void SetLogSinkHooks(void (*pfnEnter)(), void (*pfnLeave)());

}  // namespace torture
