// Shared state of the simulated device network SDK. One lock guards all of
// it; the SDK's own threads (live views, playbacks, downloads) take it too.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace netsim {

struct Account {
    std::string strUser;
    std::string strPassword;
};

struct Device {
    std::string strIP;
    std::int32_t nPort = 0;
    std::vector<Account> accounts;
    std::int32_t nChannels = 0;
    int nActiveLogins = 0;
    int nMaxActiveLogins = 0;
};

struct Login {
    std::int32_t lHandle = 0;
    Device* pDevice = nullptr;
    std::string strUser;
};

std::mutex& Lock();

// Journal a call; takes the lock itself.
void Journal(const char* pszFormat, ...);

// If a fault is scheduled for `pszOperation`, consumes it, sets the thread's
// last error and returns true; *pnResult (when given) receives the result
// the failing call returns (0 unless the test chose another).
bool TakeFault(const char* pszOperation, std::int32_t* pnResult = nullptr);

void SetLastError(std::uint32_t nError);

// Where an operation that supports holding has done its work: if a test
// asked to hold its next call (SimNet_HoldNext), waits here until released.
// Called without Lock().
void HoldIfAsked(const char* pszOperation);

// With Lock() held.
Device* FindDevice(const std::string& strIP, std::int32_t nPort);
Login* FindLogin(std::int32_t lHandle);
// FindLogin that leaves "invalid handle" as the last error when there is none;
// with a channel, also refuses one the device does not have (error nBadChannel).
Login* FindLoginOrFail(std::int32_t lHandle);
Login* FindChannelLoginOrFail(std::int32_t lHandle, std::int32_t nChannel, std::uint32_t nBadChannel);
std::int32_t NewHandle();

// Hooks the areas use to forget their state on SimNet_Reset (Lock() held).
void ResetLive();
void ResetRecords();

// Playbacks share the live view's sound, volume and save-stream operations
// (netsdk_live.cpp), which know live views only unless the records area
// registers this hook. Called without Lock() held: with a null path it
// answers whether the handle is a running playback (1) or not (0); with a
// path it starts saving that playback's stream there (1, or 0 with the
// thread's last error set).
using PlaybackStreamHook = int (*)(std::int32_t lPlayHandle, const char* pszSavePath);
void SetPlaybackStreamHook(PlaybackStreamHook hook);
// With Lock() held: a live view or playback has stopped; its volume goes
// with it.
void ForgetStream(std::int32_t lHandle);

constexpr std::uint32_t kErrInvalidHandle = 0x80000004;
constexpr std::uint32_t kErrOpenChannel = 0x80000005;
constexpr std::uint32_t kErrParameter = 0x80000007;
constexpr std::uint32_t kErrOpenFile = 0x80000013;
constexpr std::uint32_t kErrNoRecord = 0x80000018;
constexpr std::uint32_t kErrPassword = 0x80000064;
constexpr std::uint32_t kErrNoAccount = 0x80000065;
constexpr std::uint32_t kErrConnect = 0x8000006B;

// A text argument as the journal and the lookups take it.
inline const char* Str(const char* p) { return p ? p : "(null)"; }

}  // namespace netsim
