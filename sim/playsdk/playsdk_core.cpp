// Simulated play and decode SDK: journal, scripted refusals, drawing setup,
// sound, and the dispatch of Play and Stop to the port's mode.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "playsdk_control.h"
#include "playsdk_internal.h"
#include "scripted_faults.h"
#include "sdk/playsdk_api.h"

namespace playsim {
namespace {
// Records calls as text lines, lets a test make a chosen call fail, and routes Play and Stop by
// what the port holds. The SDK operations here journal themselves first and consult TakeFault
// next, so a refused call still leaves its line. One process-wide lock guards the journal and is
// held just while the list is used. Port state lives elsewhere and is reached through the File and
// Stream functions.
std::mutex& JournalLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::string>& JournalLines() {
    static auto* v = new std::vector<std::string>;
    return *v;
}
// Scripted refusals (SimPlay_FailNext, SimPlay_FailCall); the data path asks
// on every block.
qor::sim::CScriptedFaults<>& Faults() {
    static auto* f = new qor::sim::CScriptedFaults<>;  // outlives every decoder
    return *f;
}
}  // namespace

// Formats into a local buffer before taking the lock; a line longer than 511 characters is cut.
void Journal(const char* pszFormat, ...) {
    char buf[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(JournalLock());
    JournalLines().emplace_back(buf);
}

bool TakeFault(const char* pszOperation) { return Faults().Take(pszOperation); }

bool ValidPort(std::int32_t nPort) { return nPort >= 0 && nPort < SIMPLAY_PORTS; }

}  // namespace playsim

using namespace playsim;

extern "C" void SimPlay_Reset() {
    // ResetFiles waits for ticker threads to end, so it runs before the journal lock is taken and
    // does not hold up other callers of Journal.
    ResetFiles();
    ResetStreams();
    std::lock_guard<std::mutex> lock(JournalLock());
    JournalLines().clear();
    Faults().Clear();
}

extern "C" void SimPlay_FailNext(const char* pszOperation) { Faults().FailNext(pszOperation ? pszOperation : ""); }

extern "C" void SimPlay_FailCall(const char* pszOperation, int nCall) {
    Faults().FailCall(pszOperation ? pszOperation : "", nCall);
}

extern "C" int SimPlay_CountedFaultsTaken() { return Faults().CountedTaken(); }

extern "C" int SimPlay_JournalCount() {
    std::lock_guard<std::mutex> lock(JournalLock());
    return static_cast<int>(JournalLines().size());
}

extern "C" int SimPlay_JournalLine(int nIndex, char* pszBuffer, int nSize) {
    std::lock_guard<std::mutex> lock(JournalLock());
    if (nIndex < 0 || nIndex >= static_cast<int>(JournalLines().size()) || !pszBuffer || nSize <= 0) return 0;
    // A line that does not fit is cut to nSize - 1 characters and zero-terminated; the answer is
    // still 1.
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
    // The bracket closes the name, so counting PLAYSDK_Play leaves out lines such as
    // "PLAYSDK_PlaySound(3)".
    std::string prefix = std::string(pszOperation ? pszOperation : "") + "(";
    int n = 0;
    for (const auto& line : JournalLines())
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

extern "C" int SimPlay_GetPortStats(std::int32_t nPort, SIM_PLAY_PORT_STATS* pStats) {
    if (!ValidPort(nPort) || pStats == nullptr) return 0;
    // Cleared first, so a field that StreamStats does not set reads as 0.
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
    // TakeFault stands first in the condition, so a call with an invalid port also counts towards
    // a scripted fault.
    if (TakeFault("PLAYSDK_SetDisplayType") || !ValidPort(nPort)) return 0;
    return 1;
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Play(std::int32_t nPort, QOR_HWND hWnd) {
    Journal("PLAYSDK_Play(%d,%p)", nPort, hWnd);
    if (TakeFault("PLAYSDK_Play") || !ValidPort(nPort)) return 0;
    // An open file takes precedence over a stream. FileIsOpen releases its lock before FilePlay
    // takes it again, which is why FilePlay checks bOpen once more and answers 0 if the file was
    // closed in between.
    return FileIsOpen(nPort) ? FilePlay(nPort, hWnd) : StreamPlay(nPort, hWnd);
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_Stop(std::int32_t nPort) {
    Journal("PLAYSDK_Stop(%d)", nPort);
    if (TakeFault("PLAYSDK_Stop") || !ValidPort(nPort)) return 0;
    // FileStop closes the file too, so a second Stop on the same port goes to StreamStop.
    return FileIsOpen(nPort) ? FileStop(nPort) : StreamStop(nPort);
}

extern "C" QOR_BOOL PLAYSDK_CALL PLAYSDK_SetVolume(std::int32_t nPort, std::uint16_t wVolume) {
    Journal("PLAYSDK_SetVolume(%d,%u)", nPort, static_cast<unsigned>(wVolume));
    // The volume is kept nowhere but in the journal line.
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
