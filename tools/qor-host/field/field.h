// What `check`, `files` and `download` share: the recorder an integrator
// names on the command line, the host's records filled for it, the file
// list read back from the plug-in's Records text, a download followed to
// its end, and advice for a failure drawn from the plug-in's log entries.
#pragma once

#include <qor/QOR_NetClient.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "plugin_host.h"

namespace qorhost {

// The options every device command takes, for its option table.
std::vector<OptionDef> DeviceOptions(bool bChannelRepeatable);
std::vector<OptionDef> SpanOptions();
extern const OptionDef kRecordersOption;
extern const OptionDef kFieldPluginOption;

struct DeviceTarget {
    std::string strIP;
    int nPort = 8000;
    std::string strUser;      // GBK, as the host passes it
    std::string strPassword;  // GBK; never printed
    std::vector<int> channels;
    std::string strFrom, strTo;  // the plug-in's Y-M-D-h-m-s texts
    std::string Describe() const;  // "192.0.2.20:8000"
    std::string SpanText() const;  // "2024-05-01 00:00:00 to 2024-05-01 23:59:59"
};
// Reads and checks --device, --user, --password-file, --channel, --date or
// --from/--to (default: today). Throws UsageError.
DeviceTarget ReadDeviceTarget(const Arguments& args);
// --recorders FILE: the simulated SDK's recorders, named in the environment
// before the plug-in (and with it the SDK) is loaded.
void ApplyRecordersOption(const Arguments& args);

QOR_REALPLAY LiveRecord(const DeviceTarget& t, int nChannel, QOR_HWND hWnd);
QOR_FILEPLAY FileRecord(const DeviceTarget& t, int nChannel, QOR_HWND hWnd);

struct ListedFile {
    std::string strNumber;  // FilePath: the number the host hands back
    std::string strLength, strStart, strEnd;
};
// The Records text's entries; empty when it holds none.
std::vector<ListedFile> ParseFileList(const std::string& strText);

// Advice for a failure, from the plug-in's log entries (the SDK's error
// text) or the default given.
std::string WhatToTry(const std::vector<LogEntry>& entries, const std::string& strDefault);

// A download followed until it is complete, stalls or nSeconds pass. The
// progress is redrawn on a terminal; the figures are in the result.
struct DownloadOutcome {
    bool bStarted = false;
    bool bComplete = false;
    bool bStalled = false;  // the percentage stopped moving
    int nPercent = -1;      // last one the plug-in reported (-1: none)
    bool bStopped = false;  // QOR_FilePlayDownLoadStop answered 1
    std::uintmax_t nFileBytes = 0;
    double fSeconds = 0;
};
DownloadOutcome FollowDownload(CQOR_INetClient* c, QOR_FILEPLAY* rec, int nStallSeconds);

// A file in DIR can be written (made and removed again); the reason when not.
bool FolderWritable(const std::filesystem::path& dir, std::string* pstrWhy);

}  // namespace qorhost
