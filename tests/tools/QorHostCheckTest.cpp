// qor-host's field commands run as an integrator runs them, against the
// simulated recorders: `check` passes every step out of the box with the
// demo's recorders; each fault an integrator meets (unreachable recorder,
// refused password, a locked account, a code outside the plug-in's table, a
// channel the recorder lacks, a refused query, an empty span, an unwritable
// --out, a download the recorder stops or refuses, a refused playback, an
// SDK call that fails) gives its FAIL line with cause, the SDK's own code
// and advice, and status 1, both with our simulators and the host library's
// log sink and in a folder with SDKs and a host library that export none of
// our extras (no log sink, as at a site); with the simulators also no file
// left in --out and the recorder's logins back to zero; `files` and
// `download` on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "host_platform/process.h"
#include "qor_host_run.h"

namespace {

namespace fs = std::filesystem;
using namespace qortest;

// The line of a step: "  ok      0.31 s  NAME..." (any time); empty when none.
std::string StepLine(const std::string& out, const std::string& strStatus, const std::string& strName) {
    // The name is escaped character by character, so "sound on and off, channel 1" or a name with
    // a dot or bracket matches literally; in the replacement "$&" is the character found and the
    // backslash goes before it. The status is put in as it stands, so callers must pass text
    // without regex characters. The name has to begin right after the time's two blanks, which
    // keeps "login " from matching the line of "second login, shared".
    std::regex line("^  " + strStatus + " +[0-9]+\\.[0-9]{2} s  " + std::regex_replace(strName, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ".*$",
                    std::regex::multiline);
    // The match holds iterators into out, so the text is copied out with str() before returning.
    // Without a match the empty string lets callers tell a missing line from a wrong one.
    std::smatch m;
    return std::regex_search(out, m, line) ? m.str() : std::string();
}

// The first list is taken by value and extended, so the caller's own lists stay as they were and
// can be used for several runs. The order is kept: command words first, then the shared options.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Binary mode keeps the bytes as they are on disk, without line-end translation on Windows. A file
// that cannot be opened gives an empty string, not an error, so a caller has to prove separately
// that there was something to read.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// No --recorders is given here: the run has to find the demo's recorders by itself. The three
// extras of --with account for the total: 15 steps run without them, as in the foreign SDK test
// below, and ptz, talk and picture make 18.
TEST(QorHostCheck, PassesEveryStepAgainstTheDemosRecordersOutOfTheBox) {
    TempFolder tmp("qor-check-test-");
    std::string pw = tmp.Write("pw", "files-demo-3\n");
    fs::path out = tmp.Path() / "out";
    Result r = RunHost({"check", "--device", "192.0.2.20:8000", "--user", "archive", "--channel", "1", "--date",
                        "2024-05-01", "--password-file", pw, "--seconds", "1", "--out", out.string(), "--with",
                        "ptz,talk,picture"});
    // A fatal check, because the lines tested below describe a run that passed; after a failed run
    // they would only bury the first cause under further messages.
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    EXPECT_FALSE(Contains(r.strOut, "FAIL")) << r.strOut;
    EXPECT_TRUE(Contains(r.strOut, "\nsummary: 18 of 18 steps passed")) << r.strOut;
    // The list has 18 names, as many as the summary counts. A step added to check, renamed or
    // dropped needs a change both here and in the summary line above.
    for (const char* step :
         {"start-up of the device SDK", "login ", "second login, shared", "live view, channel 1",
          "sound on and off, channel 1", "pan-tilt-zoom, channel 1", "talk, channel 1",
          "picture parameters, channel 1", "stop the live view, channel 1", "file list",
          "playback for 1 s", "pause and resume", "speed: faster, then normal",
          "seek to the middle", "stop the playback", "download into --out", "logouts",
          "clean-up of the device SDK"})
        EXPECT_FALSE(StepLine(r.strOut, "ok   ", step).empty()) << "no step " << step << "\n" << r.strOut;
    EXPECT_TRUE(Contains(r.strOut, "record-101.dat, 60976 of the listed 60976 bytes in ")) << r.strOut;
    // One login still held after the logouts is expected, not a leak. The later line with 0 logins
    // shows that the SDK's clean-up ended it too, so the two expectations belong together.
    EXPECT_TRUE(Contains(r.strOut, "the recorded-file login is kept until the SDK's clean-up (the plug-in's design): "
                                   "the recorder holds that 1 login"))
        << r.strOut;
    EXPECT_TRUE(Contains(r.strOut, "3 recordings; first from 2024-05-01 08:00:00, last to 2024-05-01 08:30:00"));
    EXPECT_TRUE(Contains(r.strOut, "frames/s")) << "the simulated window's figures";
    EXPECT_TRUE(Contains(r.strOut, "the recorder holds 0 logins, nothing runs"));
    // The download is the recording, and nothing else is left in --out.
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{"record-101.dat"});
    // file_size throws when the file is missing, which ends the test here as a failure. That also
    // makes sure the password search below reads real content and not the empty string of an
    // unreadable file.
    EXPECT_GT(fs::file_size(out / "record-101.dat"), 60000u);
    // No password anywhere: not in the output, not in --out.
    EXPECT_FALSE(Contains(r.strOut, "files-demo-3"));
    EXPECT_FALSE(Contains(ReadAll(out / "record-101.dat"), "files-demo-3"));
}

// An expected line: '*' stands for any text (paths, handles, times).
bool LineMatches(const std::string& strPattern, const std::string& strLine) {
    // The pattern is split at its first star: the part before it must open the line, the part
    // after it may match at any later position. Since '*' is always the wildcard, a literal star
    // in the output cannot be demanded.
    std::size_t star = strPattern.find('*');
    if (star == std::string::npos) return strPattern == strLine;
    // A line shorter than the fixed part compares unequal and returns here, so the loop below
    // starts at a position inside the line or at its end, and substr cannot throw.
    if (strLine.compare(0, star, strPattern, 0, star) != 0) return false;
    std::string rest = strPattern.substr(star + 1);
    // Tries each possible length for the star, shortest first. For "a*c" and "abc" the rest "c"
    // fails against "bc" and then matches at position 2. The bound includes the line's size so
    // that a star at the end can also stand for nothing. Each further star adds a nested search,
    // which is fine for the few stars of an expected line.
    for (std::size_t at = star; at <= strLine.size(); ++at)
        if (LineMatches(rest, strLine.substr(at))) return true;
    return false;
}

// A folder as an integrator's: qor-host and the plug-in next to SDKs and a
// host library that export none of our extras.
class ForeignFolder : public IntegratorFolder {
public:
    ForeignFolder() : IntegratorFolder("vendor-like", QOR_HOST_LIBRARY_FOLDER_NAME) {}
};

// One recorder for the faults: channel 0 only; recording 7 whose download
// the recorder stops half way, recording 8 whose playback it refuses.
const char kFaultRecorders[] =
    "recorder 192.0.2.30:8000 channels=1\n"
    "account op secret-1\n"
    "recording channel=0 file=7 from=2024-06-01T10:00:00 to=2024-06-01T10:05:00 frames=200 frame-bytes=1000 "
    "download-stops-at=100000\n"
    "recording channel=0 file=8 from=2024-06-02T10:00:00 to=2024-06-02T10:05:00 refuse-play\n"
    "recording channel=0 file=9 from=2024-06-03T10:00:00 to=2024-06-03T10:05:00\n";

// One row of the fault table. The recorders file, the password files and --out exist only once a
// run has its temporary folder, so a row holds just what differs and the loop builds the full
// command line around it.
struct FaultCase {
    const char* pszName;
    // May name its own --channel, which then replaces the default of 0. A --password-file here
    // means the wrong password, whatever value follows it.
    std::vector<std::string> args;  // after the common ones
    // Has to carry its own line end, because it is put directly behind the last line of
    // kFaultRecorders.
    const char* pszExtraLine;       // appended to the recorders file ("" for none)
    const char* pszStep;            // the step that fails
    const char* pszCause;           // in its FAIL line
    const char* pszSdkWord;         // the SDK's own code in it, asked by qor-host ("" for none)
    const char* pszLog;             // the plug-in's entry under it with a log sink ("" for none)
    // When true, --out is a path below a regular file in place of the run's own out folder.
    bool bUnwritableOut;
};

// Each fault as a site meets it, twice: with our simulators and the host
// library's log sink, and as at a site, next to SDKs and a host library
// that export none of our extras (no log sink: the line must name the fault
// from the SDK's own word alone).
TEST(QorHostCheck, EachFaultGivesItsFailLineWithTheSdksCodeWithAndWithoutALogSink) {
    const FaultCase cases[] = {
        {"unreachable recorder", {"--device", "192.0.2.99", "--date", "2024-06-03"}, "", "login ",
         "the recorder cannot be reached (", "SDK error 0x8000006B: 连接主机失败",
         "log 1005  Dvr Login error[NETSDK_Login()]:连接主机失败", false},
        {"refused password", {"--device", "192.0.2.30", "--date", "2024-06-03", "--password-file", "WRONG"}, "",
         "login ", "the recorder refused the password (", "SDK error 0x80000064: 密码不正确",
         "log 1005  Dvr Login error[NETSDK_Login()]:密码不正确", false},
        {"locked account", {"--device", "192.0.2.30", "--date", "2024-06-03"},
         "fail NETSDK_Login error=0x80000068\n", "login ", "the account is locked on the recorder (",
         "SDK error 0x80000068: 帐号已被锁定", "log 1005  Dvr Login error[NETSDK_Login()]:帐号已被锁定", false},
        {"a code outside the plug-in's table", {"--device", "192.0.2.30", "--date", "2024-06-03"},
         "fail NETSDK_Login error=0x80001234\n", "login ", "the recorder refused the login, handle 0 (",
         "SDK error 0x80001234: not in the plug-in's table", "log 1005  Dvr Login error[NETSDK_Login()]:", false},
        {"channel the recorder lacks", {"--device", "192.0.2.30", "--date", "2024-06-03", "--channel", "5"}, "",
         "live view, channel 5", "the recorder cannot open this channel (", "SDK error 0x80000005: 打开通道失败",
         "log 1010  call NETSDK_RealPlay error[QOR_RealPlayStartByDvr()]:打开通道失败", false},
        {"refused query", {"--device", "192.0.2.30", "--date", "2024-06-03"},
         "fail NETSDK_QueryRecordFile error=0x80000007\n", "file list",
         "the SDK refused the query (the channel or the span) (", "SDK error 0x80000007: 用户参数不合法", "", false},
        {"span without recordings", {"--device", "192.0.2.30", "--date", "2024-07-01"}, "", "file list",
         "no recordings in the span; try: another --date", "", "", false},
        {"unwritable --out", {"--device", "192.0.2.30", "--date", "2024-06-03"}, "", "download into --out",
         "give --out a folder you can write", "", "", true},
        {"download refused", {"--device", "192.0.2.30", "--date", "2024-06-03"},
         "fail NETSDK_DownloadByRecordFile error=0x80000013\n", "download into --out",
         "the SDK cannot open the file to write (", "SDK error 0x80000013: 打开文件出错",
         "log 1005  Dvr File DownLoad error[QOR_FileDownLoadStartByDvr()]:打开文件出错", false},
        {"download stopped half way", {"--device", "192.0.2.30", "--date", "2024-06-01"}, "",
         "download into --out", "the recorder stopped sending at 49%, with 100000 of the listed 203216 bytes;",
         "", "", false},
        {"refused playback", {"--device", "192.0.2.30", "--date", "2024-06-02"}, "", "playback for 1 s",
         "the recorder has no such recording any more (", "SDK error 0x80000018: 查询不到录象",
         "log 1014  File play error[NETSDK_PlayBackByRecordFile()]", false},
        {"SDK call failing (scripted)", {"--device", "192.0.2.30", "--date", "2024-06-03"},
         "fail NETSDK_StopRealPlay error=0x80000004\n", "stop the live view, channel 0",
         "the SDK refused the stop of the live view; a second stop ended it (", "SDK error 0x80000004: 句柄无效",
         "log 1012  Stop NETSDK_StopRealPlay error[QOR_RealPlayStopByDvr()]", false},
    };
    // Built once and shared by the foreign runs; what must not carry over from one run to the next
    // lies in the temporary folder made inside the loop. With 12 rows and one skipped in the
    // second round this test starts qor-host 23 times.
    ForeignFolder foreign;
    for (bool bForeign : {false, true}) {
        for (const FaultCase& fc : cases) {
            // The row's name is also compared as text in the skip below, so renaming the stopped
            // download here means renaming it there; otherwise its 10 s wait is spent twice.
            SCOPED_TRACE(std::string(fc.pszName) + (bForeign ? ", foreign SDKs, no log sink" : ", simulators"));
            // The stopped download waits 10 s for its progress: once is enough.
            if (bForeign && std::string(fc.pszName) == "download stopped half way") continue;
            // A new folder for each run, so that a recording downloaded by one row cannot be taken
            // for a leftover of the next.
            TempFolder tmp("qor-check-test-");
            std::string recorders = tmp.Write("recorders.txt", std::string(kFaultRecorders) + fc.pszExtraLine);
            std::string pw = tmp.Write("pw", "secret-1\n");
            // The content is a distinctive word because the end of the loop searches the output
            // for it, as it does for the right password.
            std::string wrong = tmp.Write("wrong", "not-it\n");
            fs::path out = tmp.Path() / "out";
            std::string outArg = out.string();
            // A folder cannot be made below a regular file, whatever rights the user running the
            // tests has, so this fails for an administrator as well, where a read-only folder
            // might not. The variable out keeps the path that was not handed to the run.
            if (fc.bUnwritableOut) outArg = tmp.Write("a-file", "x") + "/below";
            // The options that are the same for all rows. Password and channel are left out on
            // purpose: they are added below, once it is known whether the row brings its own.
            std::vector<std::string> args = {"check", "--recorders", recorders, "--user", "op", "--seconds", "1",
                                             "--out", outArg};
            bool bPassword = false;
            for (std::size_t i = 0; i < fc.args.size(); ++i) {
                // The path of the wrong password file is not known when the table is written, so
                // the table holds a placeholder: "--password-file", "WRONG" becomes
                // "--password-file" and the path in the variable wrong. The extra step of the
                // index drops the placeholder, and continue keeps the option from being added a
                // second time.
                if (fc.args[i] == "--password-file") {
                    args.insert(args.end(), {"--password-file", wrong});
                    bPassword = true;
                    ++i;
                    continue;
                }
                args.push_back(fc.args[i]);
            }
            if (!bPassword) args.insert(args.end(), {"--password-file", pw});
            // Channel 0 is the one channel of the simulated recorder. The default is added only
            // when the row has none, so that the row with channel 5 does not pass the option
            // twice.
            if (std::find(fc.args.begin(), fc.args.end(), "--channel") == fc.args.end())
                args.insert(args.end(), {"--channel", "0"});
            Result r = bForeign ? foreign.Run(args) : RunHost(args);
            // Not fatal, like the checks that follow: one bad row is reported with its trace and
            // the remaining rows still run.
            EXPECT_EQ(r.nExit, 1) << r.strOut << r.strErr;
            std::string line = StepLine(r.strOut, "FAIL", fc.pszStep);
            if (line.empty()) {
                // ADD_FAILURE with continue instead of an assertion, which would leave the whole
                // test and hide the results of the rows after this one.
                ADD_FAILURE() << "no FAIL line of " << fc.pszStep << "\n" << r.strOut;
                continue;
            }
            EXPECT_TRUE(Contains(line, fc.pszCause)) << line;
            EXPECT_TRUE(Contains(line, fc.pszSdkWord)) << line;
            EXPECT_TRUE(Contains(line, "; try: ")) << line;
            // The log entry is searched from the FAIL line onwards, so an equal entry printed
            // earlier, under another step, does not count.
            std::size_t at = r.strOut.find(line);
            if (*fc.pszLog && !bForeign) {
                EXPECT_NE(r.strOut.find(fc.pszLog, at), std::string::npos)
                    << "no " << fc.pszLog << " under the step\n" << r.strOut;
            }
            // Log entries are printed on lines of their own, indented by ten blanks. Finding one
            // here would mean that the run had a log sink after all and that the foreign folder
            // does not test what it should.
            if (bForeign) {
                EXPECT_FALSE(Contains(r.strOut, "\n          log ")) << "a log entry without a log sink";
            }
            EXPECT_TRUE(Contains(r.strOut, " failed, the first \"")) << r.strOut;
            // Even when the login fails at the start, check must go on to the SDK's clean-up and
            // pass it; a fault may not end the run half way.
            EXPECT_FALSE(StepLine(r.strOut, "ok   ", "clean-up of the device SDK").empty()) << r.strOut;
            // The count of logins comes from the simulated recorder. In a foreign run the clean-up
            // line ends with "plug-in unloaded" and has no count to look at.
            if (!bForeign) {
                // The logins the check made are given back and nothing runs.
                EXPECT_TRUE(Contains(r.strOut, "the recorder holds 0 logins, nothing runs")) << r.strOut;
            }
            // No part of a download is left (a download that passed leaves
            // its recording); no password anywhere.
            for (const std::string& name : FilesIn(out))
                EXPECT_FALSE(StepLine(r.strOut, "ok   ", "download into --out").empty()) << name << " left in --out";
            // Neither password may show up, whichever of the two the row used. An error message
            // that quoted its input would be caught here.
            EXPECT_FALSE(Contains(r.strOut, "secret-1"));
            EXPECT_FALSE(Contains(r.strOut, "not-it"));
        }
    }
}

// The faults of a plug-in that check exists to find, each made by a plug-in
// that passes every slot on to the real one but for that fault
// (misbehaving_plugin.cpp), against the simulated recorders.
TEST(QorHostCheck, EachFaultOfThePlugInGivesItsFailLine) {
    struct PluginFault {
        const char* pszFault;
        const char* pszStep;
        const char* pszText;
    };
    // The recorders file below is fitted to these texts. It has 2 channels, so that the wrong
    // channel 1 opens and is found by what it shows and not by a refused live view. The date lists
    // recordings 101 to 103, and the dropped entry is 103, which leaves 2 of 3. A second login
    // that is not shared makes 2 logins where 1 is expected.
    const PluginFault cases[] = {
        {"relogin", "second login, shared", "the simulated recorder holds 2 logins, not 1; try: "},
        {"wrong-channel", "live view, channel 0", "the simulated recorder shows channel 1 in this live view, not 0"},
        {"drop-entry", "file list", "the plug-in listed 2 of the 3 recordings the SDK answered for the span (not "
                                    "listed: 103)"},
        {"short-download", "download into --out", "100 % was reported with "},
    };
    TempFolder tmp("qor-check-test-");
    std::string pw = tmp.Write("pw", "files-demo-3\n");
    // Recording 101 is large enough for its download to be seen under way.
    std::string recorders = tmp.Write(
        "recorders.txt",
        "recorder 192.0.2.20:8000 channels=2\n"
        "account archive files-demo-3\n"
        "recording channel=0 file=101 from=2024-05-01T08:00:00 to=2024-05-01T08:10:00 frames=2000 frame-bytes=1000\n"
        "recording channel=0 file=102 from=2024-05-01T08:10:00 to=2024-05-01T08:20:00\n"
        "recording channel=0 file=103 from=2024-05-01T08:20:00 to=2024-05-01T08:30:00\n");
    const fs::path bin = qor::platform::ExecutableDir();
    const std::string ext = qor::platform::ModuleExtension();
    // The misbehaving plug-in reads from the environment which plug-in to pass calls on to, so the
    // real one, next to the test's executable, has to be named before the first run. The child
    // process inherits the value.
    qor::platform::SetEnvironmentValue("QOR_TEST_INNER_PLUGIN", (bin / ("QOR_RIVurAzivuz" + ext)).string().c_str());
    for (const PluginFault& f : cases) {
        SCOPED_TRACE(f.pszFault);
        // Has to be set before RunHost, since the child takes over the environment as it is at its
        // start. Each round overwrites the fault of the one before.
        qor::platform::SetEnvironmentValue("QOR_TEST_PLUGIN_FAULT", f.pszFault);
        Result r = RunHost({"check", "--plugin", (bin / ("misbehaving_plugin" + ext)).string(), "--recorders", recorders,
                            "--device", "192.0.2.20", "--user", "archive", "--password-file", pw, "--channel", "0",
                            "--date", "2024-05-01", "--seconds", "1"});
        EXPECT_EQ(r.nExit, 1) << r.strOut << r.strErr;
        // One check covers two failures: without a FAIL line for the step StepLine gives an empty
        // string, which cannot contain the text.
        EXPECT_TRUE(Contains(StepLine(r.strOut, "FAIL", f.pszStep), f.pszText)) << r.strOut;
    }
    // Without a fault it is the plug-in itself: every step passes.
    qor::platform::SetEnvironmentValue("QOR_TEST_PLUGIN_FAULT", "none");
    // The same command line as in the loop, so the FAIL lines above come from the faults and not
    // from the recorders file, the options or the plug-in in between.
    Result r = RunHost({"check", "--plugin", (bin / ("misbehaving_plugin" + ext)).string(), "--recorders", recorders,
                        "--device", "192.0.2.20", "--user", "archive", "--password-file", pw, "--channel", "0", "--date",
                        "2024-05-01", "--seconds", "1"});
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
}

// An --out that the system's 8-bit file names cannot carry (a Chinese name
// in a code page other than 936) is refused before the first step, by check
// and by download; one that they can carry is taken.
TEST(QorHostCheck, RefusesAnOutFolderThePlugInCannotTakeBeforeTheFirstStep) {
    TempFolder tmp("qor-check-test-");
    std::string pw = tmp.Write("pw", "secret-1\n");
    std::string recorders = tmp.Write("recorders.txt", kFaultRecorders);
    // Written as UTF-8 bytes, so the folder's name does not depend on the encoding in which the
    // compiler reads this source. The part before it is converted to UTF-8 too, which keeps the
    // whole argument in one encoding.
    const std::string out = Utf8(tmp.Path()) + "/\xE4\xB8\x8B\xE8\xBD\xBD";  // 下载
    std::string narrow;
    // The test asks the platform the same question about the same path and then expects one of two
    // outcomes, so it holds under any code page. The converted path itself is not used, only
    // whether there is one.
    const bool bCarried = qor::platform::NarrowPath(out, &narrow);
    const std::vector<std::string> device = {"--recorders", recorders, "--device", "192.0.2.30", "--user", "op",
                                             "--password-file", pw, "--channel", "0", "--date", "2024-06-03",
                                             "--out", out};
    // The two runs share the --out folder. Where the path can be carried, check already leaves
    // record-9.dat there, the one recording of that date, so the download after it also shows that
    // an existing file of that name does not stop it.
    Result check = RunHost(With({"check", "--seconds", "1"}, device));
    Result download = RunHost(With({"download", "--file", "9"}, device));
    if (bCarried) {
        EXPECT_EQ(check.nExit, 0) << check.strOut << check.strErr;
        EXPECT_EQ(download.nExit, 0) << download.strOut << download.strErr;
        EXPECT_TRUE(Contains(download.strOut, "done: record-9.dat, 4368 of the listed 4368 bytes")) << download.strOut;
    } else {
        for (const Result* r : {&check, &download}) {
            // Status 2 stands for a command that could not begin, as in the demo test below, while
            // a step that ran and failed gives 1. The empty standard output confirms it: the
            // report's first lines were not printed either.
            EXPECT_EQ(r->nExit, 2) << r->strOut << r->strErr;
            EXPECT_TRUE(r->strOut.empty()) << "a step ran:\n" << r->strOut;
            EXPECT_TRUE(Contains(r->strErr, "has characters that this system's 8-bit file names (its ANSI code page) "
                                            "cannot carry, and the plug-in takes 8-bit paths"))
                << r->strErr;
        }
    }
}

// docs/integration.md shows what check prints for an unreachable recorder:
// the same lines, but for the step's time.
TEST(QorHostCheck, PrintsTheIntegrationGuidesExampleLineForLine) {
    std::string doc = ReadAll(fs::path(QOR_SOURCE_DIR) / "docs" / "integration.md");
    // The example is found by this sentence and the blank line after it, so rewording the guide
    // there makes the assertion below fail until both agree again.
    const std::string intro = "against a recorder that cannot be reached:\n\n";
    std::size_t at = doc.find(intro);
    ASSERT_NE(at, std::string::npos) << "the guide has no such example";
    std::vector<std::string> example;
    // The example is the block indented by four blanks, and the indent is cut off before
    // comparing. The first line without it ends the block, and so does an empty line, so the
    // example in the guide has to be one unbroken block.
    for (const std::string& line : Lines(doc.substr(at + intro.size()))) {
        if (line.rfind("    ", 0) != 0) break;
        example.push_back(line.substr(4));
    }
    // Guards against a pass that proves nothing: if the block were cut short, the comparison below
    // would have few lines or none to look at.
    ASSERT_GE(example.size(), 3u);
    TempFolder tmp("qor-check-test-");
    std::string pw = tmp.Write("pw", "secret-1\n");
    std::string recorders = tmp.Write("recorders.txt", kFaultRecorders);
    Result r = RunHost({"check", "--recorders", recorders, "--device", "192.0.2.99", "--user", "op", "--password-file",
                        pw, "--channel", "0", "--date", "2024-06-03"});
    EXPECT_EQ(r.nExit, 1);
    // Replaces the seconds of a step, so " 0.31 s  " and " 0.02 s  " both become " T s  ". Further
    // blanks before the number stay in place and are compared.
    const std::regex time(" [0-9]+\\.[0-9]{2} s  ");
    std::vector<std::string> lines = Lines(r.strOut);
    // The start is looked up by exact equality, before times are replaced, so the example has to
    // open with a line that carries no time. Lines printed before it do not matter.
    auto first = std::find(lines.begin(), lines.end(), example.front());
    ASSERT_NE(first, lines.end()) << "no line \"" << example.front() << "\" in\n" << r.strOut;
    for (std::size_t i = 1; i < example.size(); ++i) {
        // Fatal, because the next statement reads that line through the iterator: with output
        // shorter than the example it would go past the end of the vector.
        ASSERT_LT(static_cast<std::size_t>(first - lines.begin()) + i, lines.size()) << r.strOut;
        EXPECT_EQ(std::regex_replace(first[static_cast<std::ptrdiff_t>(i)], time, " T s  "),
                  std::regex_replace(example[i], time, " T s  "))
            << "line " << i + 1 << " of the example";
    }
}

TEST(QorHostCheck, FilesAndDownloadRunOnTheirOwn) {
    TempFolder tmp("qor-check-test-");
    std::string pw = tmp.Write("pw", "files-demo-3\n");
    const std::vector<std::string> device = {"--device", "192.0.2.20", "--user", "archive", "--password-file", pw,
                                             "--channel", "1", "--date", "2024-05-01"};
    // Puts the shared options between the command word and the options of the single call, so
    // {"files"} and {"--xml"} become files, the device options, then --xml. Both lists are copied
    // in, and device stays unchanged for the next call.
    auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), device.begin(), device.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    Result list = RunHost(with({"files"}, {}));
    ASSERT_EQ(list.nExit, 0) << list.strOut << list.strErr;
    EXPECT_TRUE(Contains(list.strOut, "3 recordings of 192.0.2.20:8000 channel 1")) << list.strOut;
    // The whole row is compared, columns and blanks included, so a change to the table's layout
    // shows up here.
    EXPECT_TRUE(Contains(list.strOut, "  102        2024-05-01 08:10:00  2024-05-01 08:20:00  60976")) << list.strOut;

    Result xml = RunHost(with({"files"}, {"--xml"}));
    ASSERT_EQ(xml.nExit, 0) << xml.strErr;
    // rfind with position 0 tests the beginning of the text only. The declaration must match byte
    // for byte, with its two blanks before encoding and CR LF line ends, and nothing may be
    // printed ahead of it.
    EXPECT_EQ(xml.strOut.rfind("<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n", 0), 0u) << xml.strOut;
    EXPECT_TRUE(Contains(xml.strOut, "<FilePath>103</FilePath>"));

    fs::path out = tmp.Path() / "out";
    Result byNumber = RunHost(with({"download"}, {"--file", "102", "--out", out.string()}));
    ASSERT_EQ(byNumber.nExit, 0) << byNumber.strOut << byNumber.strErr;
    EXPECT_TRUE(Contains(byNumber.strOut, "done: record-102.dat, 60976 of the listed 60976 bytes in ")) << byNumber.strOut;
    // The size on disk is checked on its own, because the line above it is only what the program
    // says about itself.
    EXPECT_EQ(fs::file_size(out / "record-102.dat"), 60976u);

    // The time is given without leading zeros. 08:25:00 lies within recording 103, which runs from
    // 08:20 to 08:30, and so the number is found without being named.
    Result byTime = RunHost(with({"download"}, {"--at", "2024-5-1-8-25-0", "--out", out.string()}));
    ASSERT_EQ(byTime.nExit, 0) << byTime.strOut << byTime.strErr;
    EXPECT_TRUE(Contains(byTime.strOut, "downloading recording 103")) << byTime.strOut;

    // A number that is not in the list is a failed request, not a wrong command line, hence status
    // 1 and a message on the error output.
    Result missing = RunHost(with({"download"}, {"--file", "555", "--out", out.string()}));
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_TRUE(Contains(missing.strErr, "recording 555 is not listed in the span; try: ")) << missing.strErr;
    EXPECT_FALSE(Contains(list.strOut + xml.strOut + byNumber.strOut + byTime.strOut, "files-demo-3"));
}

TEST(QorHostForeignSdks, CheckPassesNextToSdksAndAHostLibraryWithoutOurExtras) {
    ForeignFolder folder;
    // The control-less SDK knows only what the file tells it.
    std::string recorders = folder.Tmp().Write(
        "recorders.txt",
        "recorder 192.0.2.40:8000 channels=2\n"
        "account field pw-40\n"
        "recording channel=1 file=5 from=2024-05-02T09:00:00 to=2024-05-02T09:10:00 frames=60 frame-bytes=1000\n"
        "recording channel=1 file=6 from=2024-05-02T09:10:00 to=2024-05-02T09:20:00\n");
    std::string pw = folder.Tmp().Write("pw", "pw-40\n");
    fs::path out = folder.Tmp().Path() / "out";
    Result r = folder.Run({"check", "--device", "192.0.2.40", "--user", "field", "--password-file", pw, "--channel",
                           "1", "--date", "2024-05-02", "--seconds", "1", "--out", out.string(), "--recorders",
                           recorders});
    // Fatal, since a run with a failed step prints other lines and the comparison below would
    // report nearly all of them.
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    // The full report, line by line. Stars stand for what changes between runs or machines: paths,
    // handles, times and window names. Fixed numbers follow from the recorders file: recording 5
    // runs from 09:00 to 09:10, hence 600 s, and the list ends at 09:20 with recording 6. Without
    // --with there are 15 steps. The "* s" after "ok" also takes in the padding before the time.
    const std::vector<std::string> expected = {
        "note: the host library * takes no log sink: the plug-in's log entries go to the host library, "
        "not to this report",
        "qor-host check",
        "  plug-in   *QOR_RIVurAzivuz*",
        "  netsdk    *netsdk*",
        "  playsdk   *playsdk*",
        "  host      *  (no log sink: the plug-in's log entries go to the host library)",
        "  recorder  192.0.2.40:8000, user \"field\", channel 1",
        "  span      2024-05-02 00:00:00 to 2024-05-02 23:59:59; 1 s of live view and of playback",
        "  out       *out",
        "",
        "SDK",
        "  ok    * s  start-up of the device SDK         QOR_Startup 1",
        "",
        "Logins  (192.0.2.40:8000)",
        "  ok    * s  login                              login handle *",
        "  ok    * s  second login, shared               shares handle *",
        "",
        "Live view  (channel 1)",
        "  ok    * s  live view, channel 1               1 s in *window* (this SDK reports no figures*)",
        "  ok    * s  sound on and off, channel 1        QOR_RealPlayAudioStart 1, QOR_RealPlayAudioStop 1",
        "  ok    * s  stop the live view, channel 1      QOR_RealPlayStop 1",
        "",
        "Recorded files  (channel 1, 2024-05-02 00:00:00 to 2024-05-02 23:59:59)",
        "  ok    * s  file list                          2 recordings; first from 2024-05-02 09:00:00, last to 2024-05-02 "
        "09:20:00",
        "  ok    * s  playback for 1 s                   recording 5 in *window*; position 0.*, played * s of 600 s",
        "            1 s  position *, played * s of 600 s",
        "  ok    * s  pause and resume                   held at * for 1 s while paused, resumed",
        "  ok    * s  speed: faster, then normal         QOR_FilePlaySetRate 1, then 0",
        "  ok    * s  seek to the middle                 read back position 0.5*, played * s of 600 s",
        "  ok    * s  stop the playback                  QOR_FilePlayStop 1; the playback's login share given back",
        "  ok    * s  download into --out                record-5.dat, 60976 of the listed 60976 bytes in * s",
        "          [####################] 100%",
        "",
        "End",
        "  ok    * s  logouts                            3 shares given back; the live login ended (handle -1); the "
        "recorded-file login is kept until the SDK's clean-up (the plug-in's design)",
        "  ok    * s  clean-up of the device SDK         QOR_Cleanup, Release, plug-in unloaded",
        "",
        "summary: 15 of 15 steps passed in * s (15 passed, 0 failed)",
    };
    std::vector<std::string> lines = Lines(r.strOut);
    // The counts must agree before the lines are paired by index. This also catches an extra line,
    // for which the loop would have no expected text.
    ASSERT_EQ(lines.size(), expected.size()) << r.strOut;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(LineMatches(expected[i], lines[i])) << "line " << i + 1 << ": \"" << lines[i] << "\"\nexpected \""
                                                        << expected[i] << "\"";
    // The progress and the sizes in the report are the program's own word; this looks into the
    // folder and finds the finished recording and nothing beside it.
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{"record-5.dat"});
    EXPECT_FALSE(Contains(r.strOut, "pw-40"));
}

TEST(QorHostForeignSdks, RelayLiveRunsWithAPlaySdkThatCountsNothing) {
    ForeignFolder folder;
    // The stream media server simulator, from the build.
    std::vector<std::string> argv = {
        (fs::path(qor::platform::ExecutableDir()) / (std::string("qor-media-server-sim") + QOR_EXE_SUFFIX)).string(),
        "--port", "0"};
    // Where the platform cannot send a stop signal, the server is told at its start to end when
    // its input closes. This has to fit the way it is stopped further down.
    if (!qor::platform::ChildProcess::CanSendStopSignals()) argv.push_back("--until-input-ends");
    std::string why;
    auto server = qor::platform::ChildProcess::Start(argv, "", &why, true);
    ASSERT_TRUE(server) << why;
    std::string line;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // server's first line names the port, and the relay cannot be started before it has been read.
    ASSERT_TRUE(server->ReadLine(&line, 30000)) << server->Errors();
    std::size_t at = line.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    std::string endpoint = "127.0.0.1:" + std::to_string(std::atoi(line.c_str() + at + 10));
    std::string pw = folder.Tmp().Write("pw", "relay-pw\n");
    Result r = folder.Run({"relay-live", "--media-server", endpoint, "--device", "192.0.2.40:8000", "--channel", "1",
                           "--user", "field", "--password-file", pw, "--seconds", "2"});
    // Stops the server before the relay's results are checked. If no signal could be sent, closing
    // its input ends it instead, which works through the option added above; without either, the
    // wait below would run out after 10 s.
    if (!server->Terminate()) server->CloseInput();
    int nServerExit = -1;
    EXPECT_TRUE(server->Wait(10000, &nServerExit));
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    // With --seconds 2 there is one progress line for each second. Each must say that figures are
    // lacking and not print zeros, which would read as a stream that stands still.
    EXPECT_TRUE(Contains(r.strOut, "    1 s  (this play SDK reports no figures)")) << r.strOut;
    EXPECT_TRUE(Contains(r.strOut, "    2 s  (this play SDK reports no figures)")) << r.strOut;
    EXPECT_TRUE(Contains(r.strOut, "relay-live: 2 s; this play SDK reports no figures (the video is in the window)"))
        << r.strOut;
    EXPECT_FALSE(Contains(r.strOut + r.strErr, "relay-pw"));
}

TEST(QorHostForeignSdks, TheDemoSaysItNeedsTheSimulatorsAndEndsWithTwo) {
    ForeignFolder folder;
    Result r = folder.Run({"demo"});
    // Status 2, because the demo is refused before it starts: without the simulators' controls it
    // has no recorders to show. The message must name what is lacking and point to the command for
    // a real recorder.
    EXPECT_EQ(r.nExit, 2) << r.strOut << r.strErr;
    EXPECT_TRUE(Contains(r.strErr, "qor-host demo: the demo needs the simulated SDKs, and these are not them (")) << r.strErr;
    EXPECT_TRUE(Contains(r.strErr, "exports no SimNet_ controls")) << r.strErr;
    EXPECT_TRUE(Contains(r.strErr, "against a real recorder run 'qor-host check'")) << r.strErr;
}

}  // namespace
