// The configuration file of the field doubles: what recorders the device
// SDK knows, how both SDKs behave, and which calls are slow, hang or fail.
// Both SDKs read the same file on their own (README.md beside this folder
// has the format); nothing configures them at run time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fd {

// Seconds since 1970-01-01 00:00:00 of a civil date and time, without any
// time zone (the recorder's clock is the only clock).
std::int64_t CivilSeconds(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
// The inverse: fields of a civil time.
void CivilFields(std::int64_t tSeconds, int* pnYear, int* pnMonth, int* pnDay, int* pnHour, int* pnMinute,
                 int* pnSecond);
// Whether the six fields name a real date and time.
bool CivilValid(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

struct Recording {
    int nChannel = 0;
    std::int64_t tFrom = 0, tTo = 0;   // civil seconds
    std::uint32_t nSize = 0;           // bytes: the listed length and what a download writes
    std::int32_t nNumber = 0;          // the file number the list shows
    std::int32_t nType = 1;            // the kind of recording the query's selector picks
    bool bRefusePlay = false;
    bool bRefuseDownload = false;
    std::uint32_t nShortBy = 0;        // a download reports 100 % this many bytes early and never writes them
    std::int64_t nStallAt = -1;        // a download stops writing here (-1: never)
};

enum class AccountState { Usable, Locked, Blacklisted };

struct Account {
    std::string strUser, strPassword;
    AccountState state = AccountState::Usable;
};

struct Recorder {
    std::string strAddress;
    int nPort = 0;
    std::vector<int> channels;          // sorted, distinct
    std::vector<Account> accounts;
    int nLoginDelayMs = 0;
    bool bUnreachable = false;
    int nPageSize = 0;                  // entries per answer; 0: as many as the buffer holds
    bool bNewestFirst = false;
    bool bRefuseEmptySpan = true;       // an empty span is refused (error no-recordings) rather than answered with 0
    int nAnswerDelayMs = 0;             // the query's answer takes this long (bounded by the caller's wait time)
    int nSeekDelayMs = 0;               // an accepted seek lands this much later
    std::uint32_t nDownloadRate = 4u << 20;  // bytes per second
    std::uint32_t nDownloadBlock = 65536;    // bytes written at a time
    std::uint32_t nByteRate = 4000;     // bytes per second of recording, for recordings without size=
    bool bPtz = true, bTalk = true;
    int nMaxLogins = 0;                 // 0: no limit
    std::map<std::string, std::uint32_t> errors;  // error.<situation> of this recorder
    std::vector<Recording> recordings;
};

enum class RuleKind { Slow, Hang, Fail };

// A switch on a named call: slow by nMs, hung, or failing with nCode; on
// every call, or only on the nCall-th (counted from the SDK's start-up).
struct CallRule {
    RuleKind kind = RuleKind::Fail;
    std::string strCall;
    int nMs = 0;
    std::uint32_t nCode = 0;
    bool bCodeGiven = false;
    int nCall = 0;                      // 0: every call
};

struct Config {
    std::string strPath;                // the file it came from
    // Device SDK, as a whole.
    int nConnectTimeoutMs = 1000;       // a login to a recorder that cannot be reached fails after this long
    int nPositionIntervalMs = 200;      // the playback position callback's timer
    int nProgressIntervalMs = 250;      // the download progress timer
    int nLiveFps = 25;
    bool bNetDraw = true;               // live view and playback draw into the window
    std::int32_t nFirstLoginHandle = 4097;
    std::map<std::string, std::uint32_t> errors;  // error.<situation>
    // Play SDK.
    bool bPlayDraw = true;
    int nPorts = 128;
    std::uint32_t nDecodeRate = 1u << 20;  // bytes per second a stream port takes from its buffer
    int nPlayFps = 25;
    std::uint32_t nFileByteRate = 4000; // bytes per second of a local file without our recording header
    // Switches on calls of either SDK.
    std::vector<CallRule> rules;
    std::string strReleaseFile;         // a hung call returns once this file exists
    std::string strHungFile;            // made (empty) when a call begins to hang
    std::vector<Recorder> recorders;
};

// The file to read: the one FIELDSDK_CONFIG names, else fieldsdk.conf in the
// SDK module's own folder; empty when there is neither.
std::string FindConfigFile();

// Reads and checks the file; false with "FILE:LINE: what is wrong" in
// *pstrError.
bool LoadConfig(const std::string& strPath, Config* pConfig, std::string* pstrError);

// The error code of a situation: the recorder's own error.<name>, else the
// SDK's, else the built-in default. Unknown names give 0xFFFFFFFF.
std::uint32_t ErrorCode(const Config& config, const Recorder* pRecorder, const std::string& strSituation);

// The situations and their built-in codes, for the README's table and the
// checks of error.<name> keys.
struct ErrorSituation {
    const char* pszName;
    std::uint32_t nCode;
};
const std::vector<ErrorSituation>& ErrorSituations();

}  // namespace fd
