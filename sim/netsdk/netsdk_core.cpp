// Simulated device network SDK: devices, accounts, logins, the journal of
// calls, scripted faults and the per-thread last error. Live view, talk and
// pan-tilt-zoom live in netsdk_live.cpp; recordings in netsdk_records.cpp
// (shared state), netsdk_query.cpp, netsdk_playback.cpp and netsdk_download.cpp.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "netsdk_config_internal.h"
#include "netsdk_control.h"
#include "netsdk_internal.h"
#include "scripted_faults.h"
#include "sdk/netsdk_api.h"

namespace netsim {
namespace {

// Keeps the simulated recorders, their logins, the journal and the scripted faults in one
// process-wide State, which the SDK operations and the SimNet_ controls both work on. Apart from
// NETSDK_GetLastError, an operation here first journals itself, then lets a scripted fault end it,
// and then takes Lock() to do its work. That order matters: Journal takes Lock() itself, and the
// mutex is not recursive. Held calls have a mutex of their own, so a test can go on using the
// controls while a call waits. The last error belongs to the calling thread.
struct State {
    // Held by pointer because Login::pDevice points at the Device, which must stay in place when
    // the vector grows.
    std::vector<std::unique_ptr<Device>> devices;
    std::map<std::int32_t, Login> logins;
    std::vector<std::string> journal;
    struct Fault {
        std::uint32_t nError;
        std::int32_t nResult;  // what a login returns when it fails
    };
    qor::sim::CScriptedFaults<Fault> faults;  // guarded by its own lock
    // Starts at 1, since 0 is the answer of a refused login or play. SimNet_Reset does not set it
    // back, so a handle from before a reset cannot match one given out after it.
    std::int32_t nNextHandle = 1;
    int nTotalLogins = 0;
    int nTotalLogouts = 0;
};

State& S() {
    static State* s = new State;  // outlives every SDK thread
    return *s;
}

// A failure can be read only on the thread that made the failing call.
thread_local std::uint32_t t_nLastError = 0;

}  // namespace

std::mutex& Lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Formats before it takes the lock. A line longer than 1023 characters is cut, since vsnprintf
// stays within the buffer and ends it with a zero.
void Journal(const char* pszFormat, ...) {
    char buf[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(Lock());
    S().journal.emplace_back(buf);
}

// Needs no Lock(), as the faults have their own. Without a fault neither the last error nor
// *pnResult is touched, so the caller's initial value stands.
bool TakeFault(const char* pszOperation, std::int32_t* pnResult) {
    State::Fault fault{};
    if (!S().faults.Take(pszOperation, &fault)) return false;
    t_nLastError = fault.nError;
    if (pnResult != nullptr) *pnResult = fault.nResult;
    return true;
}

void SetLastError(std::uint32_t nError) { t_nLastError = nError; }

namespace {

// Held calls, by operation: armed by SimNet_HoldNext, taken by the next call.
struct Hold {
    // The next call of the operation is to wait.
    bool bArmed = false;
    // A call is inside and waiting; clearing this lets it go on.
    bool bWaiting = false;
};
struct Holds {
    std::mutex m;
    std::condition_variable cv;
    // Entries are never erased: a waiting call keeps an iterator and SimNet_WaitHeld a reference
    // into the map, and both stay valid while other operations are added.
    std::map<std::string, Hold> ops;
};
Holds& H() {
    static Holds* h = new Holds;  // outlives every SDK thread
    return *h;
}

// Clears the flags but leaves the entries, because woken calls still read theirs.
void ReleaseAllHeld() {
    std::lock_guard<std::mutex> lock(H().m);
    for (auto& op : H().ops) op.second.bArmed = op.second.bWaiting = false;
    H().cv.notify_all();
}

}  // namespace

void HoldIfAsked(const char* pszOperation) {
    std::unique_lock<std::mutex> lock(H().m);
    auto it = H().ops.find(pszOperation);
    if (it == H().ops.end() || !it->second.bArmed) return;
    // Disarmed before the wait, so one SimNet_HoldNext catches one call and the next call of the
    // operation passes straight through.
    it->second.bArmed = false;
    it->second.bWaiting = true;
    // Wakes a SimNet_WaitHeld that came before this call.
    H().cv.notify_all();
    // The wait gives up the mutex, so that a release can get in, and the condition sends a
    // spurious wake-up back to sleep.
    H().cv.wait(lock, [&] { return !it->second.bWaiting; });
}

Device* FindDevice(const std::string& strIP, std::int32_t nPort) {
    for (auto& d : S().devices)
        if (d->strIP == strIP && d->nPort == nPort) return d.get();
    return nullptr;
}

// The pointer is good while Lock() is held; a logout, clean-up or reset on another thread erases
// the entry.
Login* FindLogin(std::int32_t lHandle) {
    auto it = S().logins.find(lHandle);
    return it == S().logins.end() ? nullptr : &it->second;
}

Login* FindLoginOrFail(std::int32_t lHandle) {
    Login* login = FindLogin(lHandle);
    if (login == nullptr) SetLastError(kErrInvalidHandle);
    return login;
}

// Valid channels run from 0 to nChannels - 1: with 4 channels, 3 passes and 4 is refused. The
// caller picks the error for a bad channel, while a bad login always gives "invalid handle".
Login* FindChannelLoginOrFail(std::int32_t lHandle, std::int32_t nChannel, std::uint32_t nBadChannel) {
    Login* login = FindLoginOrFail(lHandle);
    if (login != nullptr && (nChannel < 0 || nChannel >= login->pDevice->nChannels)) {
        SetLastError(nBadChannel);
        return nullptr;
    }
    return login;
}

std::int32_t NewHandle() { return S().nNextHandle++; }

}  // namespace netsim

using namespace netsim;


extern "C" void SimNet_HoldNext(const char* pszOperation) {
    std::lock_guard<std::mutex> lock(H().m);
    H().ops[Str(pszOperation)].bArmed = true;
}

// May be called before the operation is armed or has arrived, as looking it up creates the entry.
// When the call is already waiting it answers 1 at once.
extern "C" int SimNet_WaitHeld(const char* pszOperation, int nTimeoutMs) {
    std::unique_lock<std::mutex> lock(H().m);
    Hold& hold = H().ops[Str(pszOperation)];
    return H().cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return hold.bWaiting; }) ? 1 : 0;
}

extern "C" void SimNet_ReleaseHeld(const char* pszOperation) {
    std::lock_guard<std::mutex> lock(H().m);
    Hold& hold = H().ops[Str(pszOperation)];
    // Clearing bArmed as well withdraws a hold that no call has reached yet.
    hold.bArmed = hold.bWaiting = false;
    H().cv.notify_all();
}

extern "C" void SimNet_Reset() {
    // Done before Lock() is taken, so a call still waiting in HoldIfAsked can return.
    ReleaseAllHeld();
    std::lock_guard<std::mutex> lock(Lock());
    ResetLive();
    ResetRecords();
    S().devices.clear();
    // These logins still point to the devices freed above. Both tables are emptied under one lock,
    // so no lookup meets such a pointer.
    S().logins.clear();
    S().journal.clear();
    S().faults.Clear();
    S().nTotalLogins = S().nTotalLogouts = 0;
    ForgetRecordingFaults();
    MarkConfigured();
}

// A second device at the same address and port is refused with 0 and the first stays as it was.
// The SDK counts as configured even then, as the mark is set before the check.
extern "C" int SimNet_AddDevice(const char* pszIP, std::int32_t nPort, const char* pszUser, const char* pszPassword,
                                std::int32_t nChannels) {
    MarkConfigured();
    std::lock_guard<std::mutex> lock(Lock());
    if (FindDevice(Str(pszIP), nPort) != nullptr) return 0;
    auto d = std::make_unique<Device>();
    d->strIP = Str(pszIP);
    d->nPort = nPort;
    d->accounts.push_back({Str(pszUser), Str(pszPassword)});
    d->nChannels = nChannels;
    S().devices.push_back(std::move(d));
    return 1;
}

extern "C" int SimNet_AddAccount(const char* pszIP, std::int32_t nPort, const char* pszUser,
                                 const char* pszPassword) {
    std::lock_guard<std::mutex> lock(Lock());
    Device* d = FindDevice(Str(pszIP), nPort);
    if (d == nullptr) return 0;
    // Appended without looking for the same user. NETSDK_Login takes the last match, so adding a
    // user again changes the password that works.
    d->accounts.push_back({Str(pszUser), Str(pszPassword)});
    return 1;
}

extern "C" void SimNet_FailNext(const char* pszOperation, std::uint32_t nError) {
    S().faults.FailNext(Str(pszOperation), {nError, 0});
}

extern "C" void SimNet_FailNextLogin(std::int32_t lResult, std::uint32_t nError) {
    S().faults.FailNext("NETSDK_Login", {nError, lResult});
}

// A counted login failure returns 0, as any refused login.
extern "C" void SimNet_FailCall(const char* pszOperation, int nCall, std::uint32_t nError) {
    S().faults.FailCall(Str(pszOperation), nCall, {nError, 0});
}

extern "C" int SimNet_CountedFaultsTaken() { return S().faults.CountedTaken(); }

extern "C" int SimNet_JournalCount() {
    std::lock_guard<std::mutex> lock(Lock());
    return static_cast<int>(S().journal.size());
}

// Answers 0 for an index outside the journal, a null buffer or a size below 1. A longer line is
// cut to fit: with nSize 8, "NETSDK_Cleanup()" arrives as "NETSDK_".
extern "C" int SimNet_JournalLine(int nIndex, char* pszBuffer, int nSize) {
    std::lock_guard<std::mutex> lock(Lock());
    if (nIndex < 0 || nIndex >= static_cast<int>(S().journal.size()) || pszBuffer == nullptr || nSize <= 0) return 0;
    std::snprintf(pszBuffer, static_cast<std::size_t>(nSize), "%s", S().journal[static_cast<std::size_t>(nIndex)].c_str());
    return 1;
}

extern "C" void SimNet_ClearJournal() {
    std::lock_guard<std::mutex> lock(Lock());
    S().journal.clear();
}

extern "C" int SimNet_CountCalls(const char* pszOperation) {
    std::lock_guard<std::mutex> lock(Lock());
    // The bracket ends the name, so an operation does not count others that merely begin alike:
    // "NETSDK_Stop" finds no line of NETSDK_StopTalk.
    std::string prefix = std::string(Str(pszOperation)) + "(";
    int n = 0;
    for (const auto& line : S().journal)
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// An unknown device also gives 0, the same as one without logins.
extern "C" int SimNet_ActiveLogins(const char* pszIP, std::int32_t nPort) {
    std::lock_guard<std::mutex> lock(Lock());
    Device* d = FindDevice(Str(pszIP), nPort);
    return d ? d->nActiveLogins : 0;
}

extern "C" int SimNet_MaxActiveLogins(const char* pszIP, std::int32_t nPort) {
    std::lock_guard<std::mutex> lock(Lock());
    Device* d = FindDevice(Str(pszIP), nPort);
    return d ? d->nMaxActiveLogins : 0;
}

extern "C" int SimNet_TotalLogins() {
    std::lock_guard<std::mutex> lock(Lock());
    return S().nTotalLogins;
}

extern "C" int SimNet_TotalLogouts() {
    std::lock_guard<std::mutex> lock(Lock());
    return S().nTotalLogouts;
}

// ---- SDK operations -------------------------------------------------------

extern "C" QOR_BOOL NETSDK_CALL NETSDK_Init(std::uint32_t dwParam1, std::uint32_t dwParam2) {
    ConfigureAtStartup();  // the recorders of the file, before the first journal line
    Journal("NETSDK_Init(%u,%u)", dwParam1, dwParam2);
    if (TakeFault("NETSDK_Init")) return 0;
    return 1;
}

// As the vendor's SDK does, the clean-up ends the logins still held: the
// recorders hold none of this process's afterwards.
extern "C" QOR_BOOL NETSDK_CALL NETSDK_Cleanup() {
    Journal("NETSDK_Cleanup()");
    if (TakeFault("NETSDK_Cleanup")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    // These do not count as logouts: nTotalLogouts rises in NETSDK_Logout alone. The devices'
    // highest login count stays too.
    for (auto& [lHandle, login] : S().logins) --login.pDevice->nActiveLogins;
    S().logins.clear();
    return 1;
}

extern "C" std::int32_t NETSDK_CALL NETSDK_Login(const char* pszIP, std::int32_t nPort, const char* pszUser,
                                                 const char* pszPassword, void* pDeviceInfo, std::int32_t* pnError) {
    Journal("NETSDK_Login(%s,%d,%s,%s)", Str(pszIP), nPort, Str(pszUser), Str(pszPassword));
    // The refusal may be negative, so a caller has to test for a handle above 0, not for nonzero.
    if (std::int32_t lRefused = 0; TakeFault("NETSDK_Login", &lRefused)) return lRefused;
    std::lock_guard<std::mutex> lock(Lock());
    Device* d = FindDevice(Str(pszIP), nPort);
    // Leaves the full code as the thread's last error and hands its low byte to pnError:
    // kErrPassword, 0x80000064, arrives there as 100.
    auto fail = [&](std::uint32_t err) {
        SetLastError(err);
        if (pnError) *pnError = static_cast<std::int32_t>(err & 0xFF);
        return 0;
    };
    if (d == nullptr) return fail(kErrConnect);
    const Account* account = nullptr;
    // Runs through all accounts without stopping, so the last one with this user name counts.
    for (const auto& a : d->accounts)
        if (a.strUser == Str(pszUser)) account = &a;
    if (account == nullptr) return fail(kErrNoAccount);
    if (account->strPassword != Str(pszPassword)) return fail(kErrPassword);
    // The caller's buffer must hold NETSDK_DEVICEINFO_SIZE bytes, all of which are cleared; the
    // first then carries the number of channels.
    if (pDeviceInfo) {
        std::memset(pDeviceInfo, 0, NETSDK_DEVICEINFO_SIZE);
        static_cast<unsigned char*>(pDeviceInfo)[0] = static_cast<unsigned char>(d->nChannels);
    }
    Login login;
    login.lHandle = NewHandle();
    login.pDevice = d;
    login.strUser = Str(pszUser);
    S().logins[login.lHandle] = login;
    ++d->nActiveLogins;
    // Follows the peak only upwards; logouts do not lower it.
    if (d->nActiveLogins > d->nMaxActiveLogins) d->nMaxActiveLogins = d->nActiveLogins;
    ++S().nTotalLogins;
    SetLastError(0);
    return login.lHandle;
}

extern "C" QOR_BOOL NETSDK_CALL NETSDK_Logout(std::int32_t lLoginHandle) {
    Journal("NETSDK_Logout(%d)", lLoginHandle);
    if (TakeFault("NETSDK_Logout")) return 0;
    std::lock_guard<std::mutex> lock(Lock());
    Login* login = FindLogin(lLoginHandle);
    if (login == nullptr) {
        SetLastError(kErrInvalidHandle);
        return 0;
    }
    // Comes before the erase below, which destroys the Login that this pointer leads to. A second
    // logout of the handle then finds nothing and fails.
    --login->pDevice->nActiveLogins;
    ++S().nTotalLogouts;
    S().logins.erase(lLoginHandle);
    SetLastError(0);
    return 1;
}

// Most operations set this to 0 when they succeed, but NETSDK_Init and NETSDK_Cleanup leave the
// old value.
extern "C" std::uint32_t NETSDK_CALL NETSDK_GetLastError() {
    // Not journalled: it is part of every failure path and says nothing new.
    return t_nLastError;
}
