// Simulated play and decode SDK: journal, scripted refusals, drawing setup,
// sound, and the dispatch of Play and Stop to the port's mode.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "playsdk_control.h"
#include "playsdk_internal.h"
#include "sdk/playsdk_api.h"

namespace playsim {
namespace {
std::mutex& JournalLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::string>& JournalLines() {
    static auto* v = new std::vector<std::string>;
    return *v;
}
std::map<std::string, int>& Faults() {
    static auto* f = new std::map<std::string, int>;
    return *f;
}
// Refusals still to come, summed over all operations (a counted one of
// SimPlay_FailCall counts once): the data path asks on every block, and with
// none scripted it need not take the journal's lock.
std::atomic<int> g_nFaultsArmed{0};
// SimPlay_FailCall: calls of the operation still to let pass.
std::map<std::string, int>& CountedFaults() {
    static auto* f = new std::map<std::string, int>;
    return *f;
}
int g_nCountedFaultsTaken = 0;
}  // namespace

void Journal(const char* pszFormat, ...) {
    char buf[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(JournalLock());
    JournalLines().emplace_back(buf);
}

bool TakeFault(const char* pszOperation) {
    if (g_nFaultsArmed.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(JournalLock());
    auto counted = CountedFaults().find(pszOperation);
    if (counted != CountedFaults().end() && --counted->second == 0) {
        CountedFaults().erase(counted);
        ++g_nCountedFaultsTaken;
        --g_nFaultsArmed;
        return true;
    }
    auto it = Faults().find(pszOperation);
    if (it == Faults().end() || it->second == 0) return false;
    --it->second;
    --g_nFaultsArmed;
    return true;
}

bool ValidPort(std::int32_t nPort) { return nPort >= 0 && nPort < SIMPLAY_PORTS; }

}  // namespace playsim

using namespace playsim;

extern "C" void SimPlay_Reset() {
    ResetFiles();
    ResetStreams();
    std::lock_guard<std::mutex> lock(JournalLock());
    JournalLines().clear();
    Faults().clear();
    g_nFaultsArmed = 0;
    CountedFaults().clear();
    g_nCountedFaultsTaken = 0;
}

extern "C" void SimPlay_FailNext(const char* pszOperation) {
    std::lock_guard<std::mutex> lock(JournalLock());
    ++Faults()[pszOperation ? pszOperation : ""];
    ++g_nFaultsArmed;
}

extern "C" void SimPlay_FailCall(const char* pszOperation, int nCall) {
    std::lock_guard<std::mutex> lock(JournalLock());
    const std::string strOperation = pszOperation ? pszOperation : "";
    const bool bWasArmed = CountedFaults().erase(strOperation) != 0;
    if (nCall > 0) CountedFaults()[strOperation] = nCall;
    g_nFaultsArmed += (nCall > 0 ? 1 : 0) - (bWasArmed ? 1 : 0);
}

extern "C" int SimPlay_CountedFaultsTaken() {
    std::lock_guard<std::mutex> lock(JournalLock());
    return g_nCountedFaultsTaken;
}

extern "C" int SimPlay_JournalCount() {
    std::lock_guard<std::mutex> lock(JournalLock());
    return static_cast<int>(JournalLines().size());
}

extern "C" int SimPlay_JournalLine(int nIndex, char* pszBuffer, int nSize) {
    std::lock_guard<std::mutex> lock(JournalLock());
    if (nIndex < 0 || nIndex >= static_cast<int>(JournalLines().size()) || !pszBuffer || nSize <= 0) return 0;
    std::snprintf(pszBuffer, static_cast<std::size_t>(nSize), "%s",
                  JournalLines()[static_cast<std::size_t>(nIndex)].c_str());
    return 1;
}

extern "C" void SimPlay_ClearJournal() {
    std::lock_guard<std::mutex> lock(JournalLock());
    JournalLines().clear();
}

extern "C" int SimPlay_CountCalls(const char* pszOperation) {
    std::lock_guard<std::mutex> lock(JournalLock());
    std::string prefix = std::string(pszOperation ? pszOperation : "") + "(";
    int n = 0;
    for (const auto& line : JournalLines())
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

extern "C" int SimPlay_GetPortStats(std::int32_t nPort, SIM_PLAY_PORT_STATS* pStats) {
    if (!ValidPort(nPort) || pStats == nullptr) return 0;
    std::memset(pStats, 0, sizeof *pStats);
    StreamStats(nPort, pStats);
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_InitDDraw(QOR_HWND hWnd) {
    Journal("PLAYSDK_InitDDraw(%p)", hWnd);
    return TakeFault("PLAYSDK_InitDDraw") ? 0 : 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_ReleaseDDraw() {
    Journal("PLAYSDK_ReleaseDDraw()");
    return TakeFault("PLAYSDK_ReleaseDDraw") ? 0 : 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetDisplayType(std::int32_t nPort, std::int32_t nType) {
    Journal("PLAYSDK_SetDisplayType(%d,%d)", nPort, nType);
    if (TakeFault("PLAYSDK_SetDisplayType") || !ValidPort(nPort)) return 0;
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Play(std::int32_t nPort, QOR_HWND hWnd) {
    Journal("PLAYSDK_Play(%d,%p)", nPort, hWnd);
    if (TakeFault("PLAYSDK_Play") || !ValidPort(nPort)) return 0;
    return FileIsOpen(nPort) ? FilePlay(nPort, hWnd) : StreamPlay(nPort, hWnd);
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Stop(std::int32_t nPort) {
    Journal("PLAYSDK_Stop(%d)", nPort);
    if (TakeFault("PLAYSDK_Stop") || !ValidPort(nPort)) return 0;
    return FileIsOpen(nPort) ? FileStop(nPort) : StreamStop(nPort);
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetVolume(std::int32_t nPort, std::uint16_t wVolume) {
    Journal("PLAYSDK_SetVolume(%d,%u)", nPort, static_cast<unsigned>(wVolume));
    if (TakeFault("PLAYSDK_SetVolume") || !ValidPort(nPort)) return 0;
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_PlaySound(std::int32_t nPort) {
    Journal("PLAYSDK_PlaySound(%d)", nPort);
    if (TakeFault("PLAYSDK_PlaySound") || !ValidPort(nPort)) return 0;
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_StopSound() {
    Journal("PLAYSDK_StopSound()");
    return TakeFault("PLAYSDK_StopSound") ? 0 : 1;
}
