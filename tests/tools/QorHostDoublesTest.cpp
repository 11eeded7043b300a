// `qor-host check` next to another vendor's SDKs, as a site runs it: the
// field doubles (tests/field_doubles/, written from the contract apart from
// the simulators: a 300 ms login, channels from 33, answers in pages, the
// download's progress on a timer of its own, callbacks on threads of their
// own, a real window drawn into on Windows) and a host library without a
// log sink. Each fault a site meets is a row of the table: the step that
// fails, the cause and the SDK's own code in its line, and the status; the
// same rows natively and under Wine. Under Wine with a window station that
// can draw (a display or Wine's null graphics driver: the CTest entry
// QorHostDoublesWindowTest) a live view that draws nothing fails; where no
// window can be made the line says it was not looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host_platform/host_platform.h"
#include "host_platform/video_window.h"
#include "qor_host_run.h"

namespace {

namespace fs = std::filesystem;
using namespace qortest;

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An integrator's folder: qor-host and the plug-in next to the doubles and
// a host library that takes no log sink.
class DoublesFolder : public IntegratorFolder {
public:
    DoublesFolder() : IntegratorFolder("field-doubles", QOR_HOST_LIBRARY_FOLDER_NAME) {}
    // qor-host check in the folder, with the doubles configured by one of
    // the shipped files (the child inherits FIELDSDK_CONFIG).
    Result Check(const std::string& strConfig, const std::vector<std::string>& args) const {
        return Run(strConfig, With({"check"}, args));
    }
    Result Run(const std::string& strConfig, const std::vector<std::string>& args) const {
        const fs::path config = fs::path(QOR_SOURCE_DIR) / "tests" / "field_doubles" / "configs" / strConfig;
        qor::platform::SetEnvironmentValue("FIELDSDK_CONFIG", config.string().c_str());
        return IntegratorFolder::Run(args);
    }
};

// The line of a step, whatever its time; empty when none.
std::string StepLine(const std::string& out, const std::string& strStatus, const std::string& strName) {
    for (const std::string& line : Lines(out)) {
        std::smatch m;
        static const std::regex step("^  (\\S+) +(?:[0-9]+\\.[0-9]{2} s)?  +(.*)$");
        if (!std::regex_match(line, m, step) || m[1] != strStatus) continue;
        if (m[2].str().rfind(strName, 0) == 0) return line;
    }
    return std::string();
}

struct DoublesCase {
    const char* pszName;
    const char* pszConfig;
    std::vector<std::string> args;  // device, channel, span, account
    const char* pszStep;            // the step whose line is looked at
    const char* pszStatus;          // "FAIL" or "ok"
    const char* pszText;            // in its line: the cause, the SDK's code
    int nExit;
};

const std::vector<std::string> kGood = {"--device", "192.0.2.50", "--user", "field", "--channel", "33"};

TEST(QorHostDoubles, EachFaultOfAnotherVendorsSdkIsNamedTrulyWithoutALogSink) {
    DoublesFolder folder;
    const std::string pw50 = folder.Tmp().Write("pw50", "field-pw-50\n");
    const std::string pw = folder.Tmp().Write("pw", "field-pw\n");
    const std::string wrong = folder.Tmp().Write("wrong", "not-it\n");
    auto recorder = [&](const char* pszAddress, const char* pszUser, const std::string& strPassword,
                        const char* pszChannel, std::vector<std::string> span) {
        return With({"--device", pszAddress, "--user", pszUser, "--password-file", strPassword, "--channel", pszChannel},
                    span);
    };
    const std::vector<std::string> day2 = {"--date", "2024-05-02"};
    const DoublesCase cases[] = {
        {"every step passes", "good.conf", With(kGood, {"--password-file", pw50, "--date", "2024-05-02"}),
         "download into --out", "ok", "record-5001.dat, 1200000 of the listed 1200000 bytes in ", 0},
        {"the 300 ms login passes", "good.conf", With(kGood, {"--password-file", pw50, "--date", "2024-05-02"}),
         "login", "ok", "login handle 4097", 0},
        {"answers in pages of 7", "good.conf", With(kGood, {"--password-file", pw50, "--date", "2024-05-03"}),
         "file list", "FAIL",
         "the SDK answers in pages of 7 and the host sees only the first answer: 7 listed; asked again from "
         "2024-05-03 08:35:00 to the span's end, the SDK gave 5 more;",
         1},
        {"newest first, in pages", "query-faults.conf", recorder("192.0.2.71", "field", pw, "33", {"--date", "2024-05-03"}),
         "file list", "FAIL",
         "the SDK answers in pages of 7 and the host sees only the first answer: 7 listed; asked again from the "
         "span's start to 2024-05-03 08:25:00, the SDK gave 5 more;",
         1},
        {"a refused query is no empty span", "query-faults.conf",
         recorder("192.0.2.70", "field", pw, "1", {"--date", "2024-05-03"}), "file list", "FAIL",
         "the recorder refused the query of channel 1 (SDK error 0x80000031: not in the plug-in's table)", 1},
        {"a channel the recorder lacks", "query-faults.conf",
         recorder("192.0.2.70", "field", pw, "1", {"--date", "2024-05-03"}), "live view, channel 1", "FAIL",
         "the recorder cannot open this channel (SDK error 0x80000005: 打开通道失败)", 1},
        {"an empty span, refused", "query-faults.conf", recorder("192.0.2.72", "field", pw, "33", {"--date", "2024-05-04"}),
         "file list", "FAIL", "no recordings in the span (SDK error 0x80000018: 查询不到录象); try: another --date", 1},
        {"an empty span, answered", "query-faults.conf",
         recorder("192.0.2.73", "field", pw, "33", {"--date", "2024-05-04"}), "file list", "FAIL",
         "no recordings in the span; try: another --date", 1},
        {"an answer after the wait", "query-faults.conf", recorder("192.0.2.74", "field", pw, "33", day2), "file list",
         "FAIL", "the recorder's answer to the query did not come within the wait (SDK error 0x80000002: ", 1},
        {"wrong password", "login-faults.conf", recorder("192.0.2.60", "field", wrong, "33", day2), "login", "FAIL",
         "the recorder refused the password (SDK error 0x80000064: 密码不正确)", 1},
        {"unknown user", "login-faults.conf", recorder("192.0.2.60", "nobody", pw, "33", day2), "login", "FAIL",
         "the recorder has no such account (SDK error 0x80000065: 帐户不存在)", 1},
        {"locked account", "login-faults.conf", recorder("192.0.2.60", "guard", pw, "33", day2), "login", "FAIL",
         "the account is locked on the recorder (SDK error 0x80000068: 帐号已被锁定)", 1},
        {"blacklisted account", "login-faults.conf", recorder("192.0.2.60", "banned", pw, "33", day2), "login", "FAIL",
         "the recorder has blocked this account or address (SDK error 0x80000069: 帐号已被列为黑名单)", 1},
        {"unreachable after 1 s", "login-faults.conf", recorder("192.0.2.61", "field", pw, "33", day2), "login", "FAIL",
         "the recorder did not answer the login (network error or time-out) (SDK error 0x80000002: ", 1},
        {"a code outside the plug-in's table", "login-faults.conf", recorder("192.0.2.62", "field", wrong, "33", day2),
         "login", "FAIL", "the recorder refused the login, handle -1 (SDK error 0x80000090: not in the plug-in's table)",
         1},
        {"busy: one login at a time", "login-faults.conf", recorder("192.0.2.63", "field", pw, "33", day2), "file list",
         "FAIL", "the recorder is busy (not enough resources) (SDK error 0x8000006A: ", 1},
        {"100 % before the last bytes", "download-faults.conf",
         recorder("192.0.2.80", "field", pw, "33", {"--from", "2024-5-2-8-0-0", "--to", "2024-5-2-8-4-0"}),
         "download into --out", "FAIL",
         "100 % was reported with 1835008 of the listed 1900001 bytes: 64993 short, more than the list's rounding "
         "of 1024 bytes",
         1},
        {"a download that stops", "download-faults.conf",
         recorder("192.0.2.80", "field", pw, "33", {"--from", "2024-5-2-8-6-0", "--to", "2024-5-2-8-9-0"}),
         "download into --out", "FAIL", "the recorder stopped sending at 25%, with 300000 of the listed 1200000 bytes", 1},
        {"a refused download", "download-faults.conf",
         recorder("192.0.2.80", "field", pw, "33", {"--from", "2024-5-2-8-11-0", "--to", "2024-5-2-8-14-0"}),
         "download into --out", "FAIL", "the recorder refused the download (SDK error 0x8000003A: not in the plug-in's table)",
         1},
        {"a refused playback", "playback-faults.conf", recorder("192.0.2.91", "field", pw, "33", day2),
         "playback for 1 s", "FAIL",
         "the recorder refused to play the recording (SDK error 0x8000003A: not in the plug-in's table)", 1},
        {"a seek that lands late", "playback-faults.conf", recorder("192.0.2.90", "field", pw, "33", day2),
         "seek to the middle", "FAIL", "the SDK accepted the seek, but its position reached about 0.5 only after 4.", 1},
        {"a slow login", "slow-calls.conf", With(kGood, {"--password-file", pw50, "--date", "2024-05-02"}), "login",
         "FAIL", "NETSDK_Login (QOR_RealPlayLogin) kept the caller 2.5 s (over 2 s: a host's thread would freeze", 1},
        {"a slow clean-up", "slow-calls.conf", With(kGood, {"--password-file", pw50, "--date", "2024-05-02"}),
         "clean-up of the device SDK", "FAIL", "NETSDK_Cleanup (QOR_Cleanup, Release, unload) kept the caller 2.5 s", 1},
    };
    // Rows that look at the same run share it.
    std::string strLastConfig;
    std::vector<std::string> lastArgs;
    Result r;
    for (const DoublesCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = With(c.args, {"--seconds", "1"});
        if (c.pszConfig != strLastConfig || args != lastArgs) {
            r = folder.Check(c.pszConfig, args);
            strLastConfig = c.pszConfig;
            lastArgs = args;
        }
        EXPECT_EQ(r.nExit, c.nExit) << r.strOut << r.strErr;
        std::string line = StepLine(r.strOut, c.pszStatus, c.pszStep);
        if (line.empty()) {
            ADD_FAILURE() << "no \"" << c.pszStatus << "\" line of " << c.pszStep << "\n" << r.strOut;
            continue;
        }
        EXPECT_TRUE(Contains(line, c.pszText)) << line;
        if (std::string(c.pszStatus) == "FAIL") {
            EXPECT_TRUE(Contains(line, "; try: ")) << line;
        }
        // The doubles were loaded, and the host library kept the entries.
        EXPECT_TRUE(Contains(r.strOut, "(no log sink: the plug-in's log entries go to the host library)"));
        EXPECT_FALSE(Contains(r.strOut, "\n          log ")) << r.strOut;
        EXPECT_FALSE(Contains(r.strOut, "(our simulator)")) << r.strOut;
        EXPECT_FALSE(Contains(r.strOut + r.strErr, "not-it"));
    }
}

// files and download with an SDK that answers in pages: the list the host
// sees is said to be the first page, and a recording past it is named with
// the span that lists it.
TEST(QorHostDoubles, FilesAndDownloadSayThatTheSdkAnswersInPages) {
    DoublesFolder folder;
    const std::string pw50 = folder.Tmp().Write("pw50", "field-pw-50\n");
    const std::vector<std::string> day3 = With(kGood, {"--password-file", pw50, "--date", "2024-05-03"});
    Result files = folder.Run("good.conf", With({"files"}, day3));
    EXPECT_EQ(files.nExit, 1) << files.strOut << files.strErr;
    EXPECT_TRUE(Contains(files.strOut, "7 recordings of 192.0.2.50:8000 channel 33")) << files.strOut;
    EXPECT_TRUE(Contains(files.strErr, "qor-host files: the SDK answers in pages of 7 and the host sees only the first "
                                       "answer: 7 listed; asked again from 2024-05-03 08:35:00 to the span's end, the "
                                       "SDK gave 5 more; try: "))
        << files.strErr;
    const std::string out = folder.Tmp().Write("a", "") + "-out";
    Result beyond = folder.Run("good.conf", With(With({"download"}, day3), {"--file", "5017", "--out", out}));
    EXPECT_EQ(beyond.nExit, 1) << beyond.strOut << beyond.strErr;
    EXPECT_TRUE(Contains(beyond.strErr, "recording 5017 is not in the SDK's first answer, which is all that the plug-in "
                                        "lists: the SDK answers in pages of 7 (7 listed; asked again from 2024-05-03 "
                                        "08:35:00, the SDK gave 5 more, 5017 among them); try: a span that starts "
                                        "with it, --from 2024-5-3-8-55-0 --to 2024-5-3-23-59-59"))
        << beyond.strErr;
    // That span lists it, and it downloads whole.
    Result within = folder.Run("good.conf", With(With({"download"}, kGood), {"--password-file", pw50, "--from",
                                                 "2024-5-3-8-55-0", "--to", "2024-5-3-23-59-59", "--file", "5017",
                                                 "--out", out}));
    EXPECT_EQ(within.nExit, 0) << within.strOut << within.strErr;
    EXPECT_TRUE(Contains(within.strOut, "done: record-5017.dat, 1200000 of the listed 1200000 bytes in ")) << within.strOut;
}

// A live view that draws nothing: with a window qor-host can look into,
// the step fails; without one, it says it did not look.
TEST(QorHostDoubles, ALiveViewThatDrawsNothingFailsWhereTheWindowCanBeLookedAt) {
    std::string why;
    void* hProbe = qor::platform::CreateVideoWindow("qor-host test probe", &why);
    const bool bWindows = hProbe != nullptr;
    qor::platform::DestroyVideoWindow(hProbe);
    DoublesFolder folder;
    const std::string pw50 = folder.Tmp().Write("pw50", "field-pw-50\n");
    for (const char* pszConfig : {"draw-nothing.conf", "good.conf"}) {
        SCOPED_TRACE(pszConfig);
        const bool bDraws = std::string(pszConfig) == "good.conf";
        Result r = folder.Check(pszConfig, With(kGood, {"--password-file", pw50, "--date", "2024-05-02", "--seconds", "2"}));
        if (!bWindows) {
            EXPECT_EQ(r.nExit, 0) << r.strOut;
            EXPECT_TRUE(Contains(StepLine(r.strOut, "ok", "live view, channel 33"),
                                 "(this SDK reports no figures; what it drew was not looked at)"))
                << r.strOut;
        } else if (bDraws) {
            EXPECT_EQ(r.nExit, 0) << r.strOut;
            EXPECT_TRUE(Contains(StepLine(r.strOut, "ok", "live view, channel 33"),
                                 "2 s in window \"192.0.2.50:8000 channel 33\" (this SDK reports no figures): the "
                                 "picture changed in 2 of 2 s"))
                << r.strOut;
        } else {
            EXPECT_EQ(r.nExit, 1) << r.strOut;
            EXPECT_TRUE(Contains(StepLine(r.strOut, "FAIL", "live view, channel 33"),
                                 "nothing was drawn in 2 s into window \"192.0.2.50:8000 channel 33\": its client area "
                                 "stayed as it was; try: "))
                << r.strOut;
        }
    }
    if (!bWindows) GTEST_SKIP() << "no window can be made here (" << why << "): only the headless line was checked";
}

}  // namespace
