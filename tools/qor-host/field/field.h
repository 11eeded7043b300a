// What `check`, `files` and `download` share: the recorder an integrator
// names on the command line, the host's records filled for it, the file
// list read back from the plug-in's Records text, and a download followed
// to its end and held against the listed length.
#pragma once

#include <qor/QOR_NetClient.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "plugin_host.h"
#include "report/demo_report.h"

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
// before the plug-in (and with it the SDK) is loaded. A file that cannot be
// read is refused with the reason. With "-" standard input is kept in a
// temporary file for the SDK to read, which goes when the result does.
class RecordersFile {
public:
    RecordersFile() = default;
    explicit RecordersFile(std::filesystem::path temporary) : m_temporary(std::move(temporary)) {}
    RecordersFile(RecordersFile&& other) noexcept : m_temporary(std::move(other.m_temporary)) { other.m_temporary.clear(); }
    RecordersFile(const RecordersFile&) = delete;
    RecordersFile& operator=(const RecordersFile&) = delete;
    ~RecordersFile();

private:
    std::filesystem::path m_temporary;
};
[[nodiscard]] RecordersFile ApplyRecordersOption(const Arguments& args);

// The report's run information for a command walked against the recorder t:
// the command, the plug-in and the modules it brought in, the summary, the
// recorder, user, channels and span. The caller adds its options.
DemoReport::RunInfo RecorderRunInfo(const std::string& strCommand, const PluginHost& host, const DemoReport& report,
                                    const DeviceTarget& t);

QOR_REALPLAY LiveRecord(const DeviceTarget& t, int nChannel, QOR_HWND hWnd);
QOR_FILEPLAY FileRecord(const DeviceTarget& t, int nChannel, QOR_HWND hWnd);

struct ListedFile {
    std::string strNumber;  // FilePath: the number the host hands back
    std::string strLength, strStart, strEnd;  // as listed; times "YYYY-MM-DD hh:mm:ss"
    std::int64_t nLength = 0;
    int anStart[6] = {0, 0, 0, 0, 0, 0};  // year, month, day, hour, minute, second
    int anEnd[6] = {0, 0, 0, 0, 0, 0};
};
// The Records text's entries; empty when it holds none.
std::vector<ListedFile> ParseFileList(const std::string& strText);
// Six time fields as the list shows them: "YYYY-MM-DD hh:mm:ss".
std::string ListTimeText(const int anTime[6]);

// A download followed as a host follows it: the progress asked until it
// reaches 100 %, stalls or nStallSeconds pass without a move, then the
// stop. The file is then held against the length the list gave: a download
// may end short of it by no more than the list's rounding. Every call is
// timed into r, a failed start's SDK error kept there. The progress is
// redrawn on a terminal.
struct DownloadOutcome {
    bool bStarted = false;
    bool bComplete = false;  // the plug-in reported 100 %
    bool bStalled = false;   // the percentage stopped moving
    int nPercent = -1;       // last one the plug-in reported (-1: none)
    bool bStopped = false;   // QOR_FilePlayDownLoadStop answered 1
    std::uintmax_t nFileBytes = 0;
    double fSeconds = 0;     // from the start to the file's last byte
    std::int64_t nListed = 0;
    bool bShort = false;     // short of the listed length by more than the rounding
    // "60976 of the listed 60976 bytes"; with bJudge also how far it is off
    // against the list's rounding: "(976 short, within the list's rounding
    // of 1024 bytes)", ": 64993 short, more than ...".
    std::string SizeText(bool bJudge = false) const;
};
// How much shorter than its listed length a downloaded recording may be:
// recorders list a file's length rounded to a block of their own.
inline constexpr std::int64_t kListedLengthRounding = 1024;
// The record's szSaveFileName is the target's 8-bit form.
DownloadOutcome FollowDownload(CQOR_INetClient* c, QOR_FILEPLAY* rec, const std::filesystem::path& target,
                               std::int64_t nListedLength, int nStallSeconds, StepResult& r);

// The FAIL text of a download that went wrong, with the cause and what to
// try; empty when it went right (the SDK's word on a refused start is in r).
std::string DownloadFailure(const DownloadOutcome& d, const StepResult& r);

// The plug-in and the SDK take a download's path as 8-bit text (the ANSI
// code page on Windows): a folder without such a form is refused before the
// first step, as the demo refuses it. Throws UsageError "WHAT has
// characters ...; INSTEAD, or ...".
void CheckNarrowForm(const std::filesystem::path& dir, const std::string& strWhat, const std::string& strInstead);

// A file in DIR can be written (made and removed again); the reason when not.
bool FolderWritable(const std::filesystem::path& dir, std::string* pstrWhy);

}  // namespace qorhost
