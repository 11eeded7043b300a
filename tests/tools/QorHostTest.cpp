// qor-host run as a separate program, the way an integrator runs it: the
// demo's exit status and report, the files it leaves, help and the one-line
// errors for bad arguments, a missing plug-in and unreachable servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "host_platform/process.h"
#include "qor_host_run.h"
#include "sim_servers.h"
#include "stream/recording_file.h"

namespace {

namespace fs = std::filesystem;
using qor::platform::ChildProcess;
using namespace qortest;

// The demo's summary line: "summary: A of B steps behaved as specified ...".
bool ParseSummary(const std::string& strOut, int* pnGood, int* pnAll) {
    // Both numbers must be read for a match, so "summary: 41 of 41 steps ..." gives 2, while a
    // stopped demo's "summary: interrupted (Ctrl-C); ..." gives 0 because %d meets a letter. The
    // first line that matches sets the two counts.
    for (const std::string& line : Lines(strOut))
        if (std::sscanf(line.c_str(), "summary: %d of %d steps behaved as specified", pnGood, pnAll) == 2) return true;
    return false;
}

// Checks one complete run of the demo with its own plug-in from the outside: exit status, both
// output streams, and what is left on the disk. The later demo tests change one condition each:
// the output folder, the plug-in, a stop or a closed output.
TEST(QorHostDemo, WalksEveryRoadEndsWithZeroAndLeavesNoFiles) {
    Result r = RunHost({"demo"});
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    int nGood = 0, nAll = 0;
    ASSERT_TRUE(ParseSummary(r.strOut, &nGood, &nAll)) << r.strOut;
    // Equal counts alone would also hold for "0 of 0", so the next check demands more than 30
    // steps. Together they mean that the demo really walked its steps and that none of them
    // failed.
    EXPECT_EQ(nGood, nAll);
    EXPECT_GT(nAll, 30);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with"; the tests below use the same form throughout. Taking back() is allowed because
    // ParseSummary has already found at least one line.
    EXPECT_EQ(Lines(r.strOut).back().rfind("summary: ", 0), 0u) << "the summary is the last line";
    EXPECT_FALSE(Contains(r.strOut, "FAIL"));
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    // The line break in front of each title makes it count only at the start of a line, so the
    // same words in the middle of a step's text do not pass for a section.
    for (const char* section : {"Plug-in", "Live view by device", "Recorded files by device", "Local file",
                                "Live relay by the stream media server", "Storage server"})
        EXPECT_TRUE(Contains(r.strOut, std::string("\n") + section)) << "no section " << section;
    // The log sink shows the plug-in's GBK text as UTF-8.
    EXPECT_TRUE(Contains(r.strOut, "log 1005  Dvr Login error[NETSDK_Login()]:密码不正确")) << r.strOut;
    // The device road's Records text is shown as the plug-in returned it.
    EXPECT_TRUE(Contains(r.strOut, "<?xml version=\"1.0\"  encoding=\"GB2312\"?>"));
    EXPECT_TRUE(Contains(r.strOut, "<FilePath>101</FilePath>"));
    // Passwords are never shown.
    for (const char* secret : {"live-demo-7", "files-demo-3", "relay&demo<5>", "relay&amp;demo&lt;5&gt;"})
        EXPECT_FALSE(Contains(r.strOut, secret)) << secret;
    // Its temporary folder is gone.
    std::string folder;
    // The folder's name is known only from the demo's own header. The label "folder   " is 9
    // characters long: in "  folder   /tmp/x (removed at the end)" it starts at 2, the path at 11
    // and the closing words at 17, so 17 - 2 - 9 = 6 characters are cut out, "/tmp/x".
    for (const std::string& line : Lines(r.strOut)) {
        std::size_t at = line.find("folder   ");
        std::size_t end = line.find(" (removed at the end)");
        if (at != std::string::npos && end != std::string::npos) folder = line.substr(at + 9, end - at - 9);
    }
    // This must be asserted before the existence check: an empty path does not exist either, so
    // without a name the next line would pass with nothing examined.
    ASSERT_FALSE(folder.empty()) << r.strOut;
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

// With --out the files outlive the run, so their names and the content of the recording can be
// examined after the process has ended. The test without --out can only see that the folder is
// gone.
TEST(QorHostDemo, KeepsItsFilesInTheOutFolder) {
    TempFolder out;
    Result r = RunHost({"demo", "--out", out.Path().string()});
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    // The downloaded recording is a whole recording file; the saved live
    // stream and the report page are there too. Nothing else is left behind
    // (the check that the folder can be written leaves no file).
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(out.Path())) files.push_back(entry.path().filename());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before
    // they are compared with a sorted list. Comparing the whole list also catches a file too many,
    // not just a missing one.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{"live-ch0.dat", "record-102.dat", "report.html"}));
    // Opened in binary mode because the parser has to see the bytes as they lie on the disk; text
    // mode on Windows would change line ends and stop at a 0x1A byte.
    std::ifstream in(out.Path() / "record-102.dat", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qor::sim::RecordingInfo info;
    ASSERT_TRUE(qor::sim::ParseRecording(bytes.data(), bytes.size(), &info));
    EXPECT_TRUE(info.bIntact);
    EXPECT_GT(info.frames.size(), 0u);
}

// The module can be loaded, so this is not the status 3 of a plug-in that cannot be loaded: the
// demo runs, finds each step failed and ends with 1. The total must still exceed 30, which shows
// that it goes on after the first failure instead of giving up there.
TEST(QorHostDemo, ReportsEveryStepAPluginGetsWrongAndEndsNonzero) {
    // A module with the three names whose object fails every slot.
    std::string inert =
        (fs::path(qor::platform::ExecutableDir()) / (std::string("inert_plugin") + qor::platform::ModuleExtension()))
            .string();
    Result r = RunHost({"demo", "--plugin", inert});
    EXPECT_EQ(r.nExit, 1) << r.strOut << r.strErr;
    // The counts start at -1 because 0 is the expected number of good steps here: a 0 can then
    // only come from the summary line itself.
    int nGood = -1, nAll = -1;
    ASSERT_TRUE(ParseSummary(r.strOut, &nGood, &nAll)) << r.strOut;
    EXPECT_EQ(nGood, 0) << r.strOut;
    EXPECT_GT(nAll, 30);
    EXPECT_TRUE(Contains(r.strOut, "FAIL  entry points and identity"));
    EXPECT_TRUE(Contains(r.strOut, "GetClassID gave \"CInertClient\""));
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
    // With no good step the number of failures equals the total, so the text is built from nAll: a
    // total of 41 must be followed by "; 41 failed, the first ...". The first failure is named
    // with its step and its section.
    EXPECT_TRUE(Contains(r.strOut, "; " + std::to_string(nAll) +
                                       " failed, the first \"entry points and identity\" (Plug-in)"))
        << r.strOut;
}

// The folder line of the demo's header: "  folder   /tmp/qor-demo-... (removed at the end)".
std::string TemporaryFolder(const std::string& strLine) {
    // Gives "" for any line that lacks one of the two marks, so a caller can feed it line after
    // line until the result is no longer empty. The 9 is the length of "folder   ", label and
    // blanks together.
    std::size_t at = strLine.find("folder   ");
    std::size_t end = strLine.find(" (removed at the end)");
    return at != std::string::npos && end != std::string::npos ? strLine.substr(at + 9, end - at - 9) : "";
}

// A stop midway: the demo ends within 2 s with the stop's status, its
// summary says so and counts the steps not run, and its folder is gone.
// (The report files of a stopped demo: report_check.py's interrupted runs.)
TEST(QorHostDemo, RemovesItsTemporaryFolderWhenStoppedMidway) {
    // The signals are sent by this test process, so the whole case depends on the platform letting
    // a parent do so. It is skipped, not passed, where that is impossible.
    if (!ChildProcess::CanSendStopSignals())
        GTEST_SKIP() << "a parent cannot send Ctrl-C or SIGTERM to a child without a console on Windows";
    // One row for each way to stop: the call that sends it, the start of the line expected on
    // standard error, and the exit status. The statuses follow the shell's convention of 128 plus
    // the signal's number: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for SIGTERM.
    struct Stop {
        const char* pszName;
        bool (ChildProcess::*pfnSend)();
        const char* pszSays;
        int nExit;
    } stops[] = {{"Ctrl-C", &ChildProcess::Interrupt, "qor-host demo: interrupted (Ctrl-C); ", 130},
                 {"SIGTERM", &ChildProcess::Terminate, "qor-host demo: stopped by SIGTERM; ", 143}};
    for (const Stop& stop : stops) {
        std::string why;
        auto child = ChildProcess::Start({BinPath("qor-host"), "demo"}, "", &why);
        ASSERT_TRUE(child) << why;
        // Its folder is made before the header names it; the stop comes once
        // the first steps are done.
        std::string line, folder;
        while (folder.empty() && child->ReadLine(&line, 30000)) folder = TemporaryFolder(line);
        // The loop above also ends when ReadLine gives up, after 30 s without a line or at the end
        // of the output. The name is then still empty, and the child's output and errors are shown
        // as the reason.
        ASSERT_FALSE(folder.empty()) << child->Output() << child->Errors();
        // Waiting for this step's line places the stop in the middle of the run: work has been
        // done and files may exist, but steps are still to come. A stop sent earlier would not
        // test the clean-up, and one sent too late would find nothing to interrupt.
        bool bStepsRun = false;
        while (!bStepsRun && child->ReadLine(&line, 30000)) bStepsRun = Contains(line, "ok    live view, channels 0 and 1");
        ASSERT_TRUE(bStepsRun) << child->Output();
        // The folder must be seen to exist before the stop; otherwise its absence afterwards would
        // not prove that the stop removed it.
        ASSERT_TRUE(fs::exists(folder));
        // The parentheses around the member-pointer expression are required, because a call binds
        // more tightly than ->*.
        ASSERT_TRUE((child.get()->*stop.pfnSend)());
        const auto sent = std::chrono::steady_clock::now();
        int nExit = -1;
        // The wait allows 30 s although the demo has only 2 s to end. A slow stop is thus reported
        // below with its real duration, and the checks of status, summary and folder still run.
        ASSERT_TRUE(child->Wait(30000, &nExit)) << stop.pszName;
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_LT(nMs, 2000) << stop.pszName;
        EXPECT_EQ(nExit, stop.nExit) << stop.pszName << child->Errors();
        EXPECT_TRUE(Contains(child->Errors(), stop.pszSays)) << child->Errors();
        std::string summary;
        // There is no early exit from the loop, so the last line that begins with "summary: " is
        // the one kept.
        for (const std::string& l : Lines(child->Output()))
            if (l.rfind("summary: ", 0) == 0) summary = l;
        // The words after "summary: " are chosen by the expected status, since pszSays starts with
        // the program's name and so cannot be reused here. Status 130 asks for "interrupted
        // (Ctrl-C); ", the other one for "stopped by SIGTERM; ".
        EXPECT_EQ(summary.rfind(std::string("summary: ") + (stop.nExit == 130 ? "interrupted (Ctrl-C); " : "stopped by SIGTERM; "), 0), 0u)
            << child->Output();
        // A count of steps not run proves that the stop came midway. A demo that had already
        // finished would have nothing to count, and this check fails rather than letting the test
        // pass for the wrong reason.
        EXPECT_TRUE(Contains(summary, " not run)")) << stop.pszName << ": it ran to the end: " << summary;
        EXPECT_FALSE(fs::exists(folder)) << stop.pszName << " left " << folder;
    }
}

TEST(QorHostDemo, RemovesItsTemporaryFolderWhenItsOutputIsClosed) {
    // The same question about signals serves here as the test for a POSIX system, since the case
    // needs /bin/sh and head.
    if (!ChildProcess::CanSendStopSignals()) GTEST_SKIP() << "needs a POSIX shell's pipe";
    // `qor-host demo | head -n 3`: head reads the header and goes, and the
    // demo's next lines meet a closed pipe.
    std::string why;
    // The single quotes keep a path with blanks in one piece. Only standard output goes into the
    // pipe; the demo's errors still reach the shell's own standard error, where they are read
    // below.
    auto shell = ChildProcess::Start({"/bin/sh", "-c", "'" + BinPath("qor-host") + "' demo | head -n 3"}, "", &why);
    ASSERT_TRUE(shell) << why;
    int nExit = -1;
    // The status of a pipeline is that of its last command, here head, so it says nothing about
    // the demo. The test judges by the error text and the folder instead.
    ASSERT_TRUE(shell->Wait(60000, &nExit));
    std::string folder;
    // What the shell prints is only what head let through, so the folder's line must be among the
    // first three lines of the demo. The first line that names a folder is kept.
    for (const std::string& line : Lines(shell->Output()))
        if (folder.empty()) folder = TemporaryFolder(line);
    ASSERT_FALSE(folder.empty()) << shell->Output();
    EXPECT_TRUE(Contains(shell->Errors(), "qor-host demo: standard output was closed; ")) << shell->Errors();
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST(QorHostDemo, RefusesAnOutFolderItCannotWriteIntoBeforeTheFirstStep) {
    TempFolder dir;
    const std::string file = (dir.Path() / "a-file").string();
    // The stream is a temporary object that is flushed and closed at the end of this statement, so
    // the file is complete on the disk before the first run starts.
    std::ofstream(file) << "x";
    // A folder whose name is taken by a file, and one inside that file.
    for (const std::string& out : {file, file + "/sub"}) {
        Result r = RunHost({"demo", "--out", out});
        EXPECT_EQ(r.nExit, 2) << r.strErr;
        // An empty standard output shows that the refusal came before the header and the first
        // step, not after part of the work had been done.
        EXPECT_TRUE(r.strOut.empty()) << r.strOut;
        EXPECT_TRUE(Contains(r.strErr, "qor-host demo: --out: cannot make the folder '" + out + "': ")) << r.strErr;
    }
    // A folder no file can be made in, even by root (Linux only).
    if (fs::is_directory("/proc/self")) {
        // The folder exists, so making it is no obstacle and the error is another one: "cannot
        // write into" instead of "cannot make the folder". The demo has to try a write to find
        // this out.
        Result r = RunHost({"demo", "--out", "/proc/self"});
        EXPECT_EQ(r.nExit, 2) << r.strErr;
        EXPECT_TRUE(r.strOut.empty()) << r.strOut;
        EXPECT_TRUE(Contains(r.strErr, "qor-host demo: --out: cannot write into '/proc/self': ")) << r.strErr;
    }
    // The two report options get the same early check. A path below an ordinary file can never be
    // opened for writing, so the case needs no special rights or platform.
    for (const char* option : {"--json", "--junit"}) {
        Result r = RunHost({"demo", option, file + "/report"});
        EXPECT_EQ(r.nExit, 2) << r.strErr;
        EXPECT_TRUE(r.strOut.empty()) << r.strOut;
        EXPECT_TRUE(Contains(r.strErr, std::string(option) + ": cannot write '" + file + "/report': ")) << r.strErr;
    }
}

TEST(QorHostDemo, KeepsItsFilesInAFolderWithAChineseName) {
    TempFolder dir;
    fs::path out = dir.Path() / PathFromUtf8("ux-视频");
    Result r = RunHost({"demo", "--out", Utf8(out), "--quiet"});
    // The plug-in takes 8-bit paths: on Windows they are in the ANSI code
    // page, which must be able to write the name (936, as on the host's
    // machines: the win32 suite runs this case again with Wine in a Chinese
    // locale, QOR_TEST_CODE_PAGE=936, where it must not be refused).
    const char* pszCodePage = std::getenv("QOR_TEST_CODE_PAGE");
    // The skip needs both the status 2 and the words "cannot carry"; any other failure falls
    // through to the assertion below. When QOR_TEST_CODE_PAGE is 936 the refusal itself falls
    // through as well and fails the test, because that code page can write the name.
    if (r.nExit == 2 && Contains(r.strErr, "cannot carry") && !(pszCodePage && std::string(pszCodePage) == "936"))
        GTEST_SKIP() << "this system's 8-bit file names cannot carry the name: " << r.strErr;
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    // The files are looked up under the Chinese name through the path library. A folder made under
    // a garbled name would therefore fail here even though the demo ended with 0.
    for (const char* name : {"live-ch0.dat", "record-102.dat", "report.html"})
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
}

// ---- help and errors -----------------------------------------------------

// Each mistake gives exactly one line on standard error, nothing on
// standard output, and its exit status.
struct BadCall {
    std::vector<std::string> args;
    // In the tables below, 2 stands for arguments that are refused, 3 for a plug-in that cannot be
    // loaded, and 1 for a run that was started properly and then failed.
    int nExit;
    // A part of the error line, not the whole of it: the check is for containment, so a row can
    // quote just the words that matter and leave out system-dependent text.
    std::string strSays;
};

// Returns void because ASSERT_ macros leave the function with a bare return. A failed assertion
// ends only this helper; the calling test goes on with its next case.
void ExpectOneLineError(const BadCall& call, const Result& r) {
    std::string shown;
    for (const auto& a : call.args) shown += a + " ";
    EXPECT_EQ(r.nExit, call.nExit) << shown << r.strErr;
    EXPECT_TRUE(r.strOut.empty()) << shown << r.strOut;
    // Must come before the next check. For an empty text size() - 1 wraps round to npos, which is
    // also what find returns when there is no line break, and the comparison would succeed.
    ASSERT_FALSE(r.strErr.empty()) << shown;
    // The first line break has to be the last character. This one comparison therefore demands
    // both that the line is ended and that no second line follows: "a\n" gives 1 == 1, "a\nb\n"
    // gives 1 against 3, and "a" gives npos against 0.
    EXPECT_EQ(r.strErr.find('\n'), r.strErr.size() - 1) << shown << "gave more than one line:\n" << r.strErr;
    EXPECT_TRUE(Contains(r.strErr, call.strSays)) << shown << r.strErr;
}


// A minimum, not the full list: the help test demands that these are listed and then walks
// everything the overview lists, so a new command is covered there without an entry here.
const char* const kCommands[] = {"demo",       "relay-live",       "store-list",
                                 "store-play", "media-server-sim", "store-server-sim"};

// Columns of a UTF-8 line (one a character: the help texts have no wide ones).
std::size_t Columns(const std::string& line) {
    std::size_t n = 0;
    // Counts each byte except UTF-8 continuation bytes, whose top two bits are 10. For "é", the
    // bytes 0xC3 0xA9, the first masks to 0xC0 and counts, the second to 0x80 and does not, which
    // makes one column.
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

void ExpectLinesWithin80Columns(const std::string& strWhat, const std::string& text) {
    for (const std::string& line : Lines(text)) EXPECT_LE(Columns(line), 80u) << strWhat << ":\n" << line;
}

// The commands the overview lists: "  name   summary" under "commands:".
std::vector<std::string> ListedCommands(const std::string& strOverview) {
    std::vector<std::string> names;
    bool bIn = false;
    for (const std::string& line : Lines(strOverview)) {
        // The heading switches the collection on and the next empty line switches it off. Inside
        // the block a name starts in column 2; a wrapped summary line has a blank there and is
        // skipped. For "  demo   text" the next blank is at 6, so 6 - 2 = 4 characters are taken.
        // A line with a name alone also works, because substr cuts an oversized length to the
        // rest.
        if (line == "commands:") bIn = true;
        else if (line.empty()) bIn = false;
        else if (bIn && line.size() > 2 && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

TEST(QorHostCommandLine, EveryCommandHasHelpWithinEightyColumns) {
    Result overview = RunHost({"--help"});
    EXPECT_EQ(overview.nExit, 0);
    ExpectLinesWithin80Columns("qor-host --help", overview.strOut);
    EXPECT_EQ(RunHost({"help"}).strOut, overview.strOut);
    const std::vector<std::string> listed = ListedCommands(overview.strOut);
    for (const char* command : kCommands)
        EXPECT_NE(std::find(listed.begin(), listed.end(), command), listed.end()) << command << overview.strOut;
    // The commands come from the program's own overview, so each one that is listed must have help
    // that exits with 0, begins with its usage line and stays within the width.
    for (const std::string& command : listed) {
        Result r = RunHost({command, "--help"});
        EXPECT_EQ(r.nExit, 0) << command;
        EXPECT_EQ(r.strOut.rfind("usage: qor-host " + command, 0), 0u) << r.strOut;
        EXPECT_TRUE(r.strErr.empty()) << r.strErr;
        ExpectLinesWithin80Columns("qor-host " + command + " --help", r.strOut);
        // "qor-host help COMMAND" is the command's own help, as is -h.
        Result h = RunHost({"help", command});
        EXPECT_EQ(h.nExit, 0) << command;
        EXPECT_EQ(h.strOut, r.strOut) << command;
        EXPECT_EQ(RunHost({command, "-h"}).strOut, r.strOut) << command;
    }
    for (const char* program : {"qor-media-server-sim", "qor-store-server-sim"}) {
        std::string why;
        auto child = ChildProcess::Start({BinPath(program), "--help"}, "", &why);
        ASSERT_TRUE(child) << why;
        int nExit = -1;
        ASSERT_TRUE(child->Wait(30000, &nExit));
        ExpectLinesWithin80Columns(program, child->Output());
    }
    // Asking for help on an unknown command is an error like running it: status 2 and one line on
    // standard error, not the general help.
    BadCall unknown{{"help", "play"}, 2, "qor-host: unknown command 'play'"};
    ExpectOneLineError(unknown, RunHost(unknown.args));
}

TEST(QorHostCommandLine, VersionNamesTheToolAndThePlugIn) {
    Result r = RunHost({"--version"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    std::vector<std::string> lines = Lines(r.strOut);
    // The labels of this report are padded to 14 characters, so a value starts at column 14. At
    // least four lines are asserted first because lines[0] and lines[1] are read directly; the
    // exact count is checked once it is known whether the plug-in is a DLL.
    ASSERT_GE(lines.size(), 4u) << r.strOut;
    EXPECT_EQ(lines[0], std::string("qor-host ") + QOR_VERSION);
    ASSERT_EQ(lines[1].rfind("plug-in       ", 0), 0u) << lines[1];
    std::string plugin = lines[1].substr(14);
    EXPECT_TRUE(fs::is_regular_file(plugin)) << plugin;
    // A Windows DLL carries the project's version in its version resource.
    bool bDll = plugin.size() > 4 && plugin.compare(plugin.size() - 4, 4, ".dll") == 0;
    if (bDll) {
        EXPECT_TRUE(Contains(r.strOut, std::string("\nfile version  ") + QOR_VERSION + ".0\n")) << r.strOut;
    }
    EXPECT_TRUE(Contains(r.strOut, "\nclass         CQOR_IRIVurAzivuz\nplug-in info  1 \"w211\"\n")) << r.strOut;
    // The modules the plug-in brought in, each a file that is there, ours.
    ASSERT_EQ(lines.size(), (bDll ? 5u : 4u) + 4u) << r.strOut;
    // These four are the last lines of the report, in this order. The count above them is 4, or 5
    // when a DLL adds its "file version" line.
    const char* roles[] = {"netsdk        ", "playsdk       ", "windows       ", "host library  "};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& line = lines[lines.size() - 4 + i];
        ASSERT_EQ(line.rfind(roles[i], 0), 0u) << r.strOut;
        std::size_t end = line.find("  (our ");
        ASSERT_NE(end, std::string::npos) << line;
        std::size_t comma = line.find(", file version ");
        // The path ends at whichever comes first, ", file version " or "  (our ". A module without
        // a file version gives npos for the comma; npos is the largest value of its type, so min
        // picks the other mark without a special case.
        std::string path = line.substr(14, std::min(end, comma) - 14);
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    // The version report needs the plug-in loaded, so a name that leads to no module ends with 3,
    // the same status as for the demo.
    EXPECT_EQ(RunHost({"version", "--plugin", "no-such-plugin"}).nExit, 3);
    for (const char* program : {"qor-media-server-sim", "qor-store-server-sim"}) {
        std::string why;
        auto child = ChildProcess::Start({BinPath(program), "--version"}, "", &why);
        ASSERT_TRUE(child) << why;
        int nExit = -1;
        ASSERT_TRUE(child->Wait(30000, &nExit));
        EXPECT_EQ(nExit, 0);
        // The whole output is compared, so these programs print exactly one line here, unlike
        // qor-host with its report on the plug-in and its modules.
        EXPECT_EQ(child->Output(), std::string(program) + " " + QOR_VERSION + "\n");
    }
}

TEST(QorHostCommandLine, WrongArgumentsGiveOneLineAndStatusTwo) {
    TempFolder dir;
    const std::string pw = (dir.Path() / "pw").string();
    // The cases that pass this file get a readable password, so that they can be refused only for
    // the value under test. Binary mode keeps the line end a single \n on Windows too.
    std::FILE* f = std::fopen(pw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("secret\n", f);
    std::fclose(f);
    const std::vector<std::string> relay = {"relay-live", "--media-server", "127.0.0.1:9000",
                                            "--device",   "192.0.2.1:8000", "--channel",
                                            "0",          "--user",         "u"};
    // Both lists are taken by value, so the shared base stays unchanged from one case to the next.
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // The expected texts include the allowed range wherever a number is refused, so widening an
    // option's range means changing its row here. The rows with status 3 come from the plug-in: a
    // missing file, a folder without the plug-in, and the folder that does hold it, which must be
    // said in the error.
    const BadCall calls[] = {
        {{}, 2, "no command given"},
        {{"play"}, 2, "unknown command 'play'"},
        {{"demo", "--fast"}, 2, "unknown option --fast"},
        {{"demo", "extra"}, 2, "unexpected argument 'extra'"},
        {{"demo", "--out"}, 2, "--out needs a value"},
        {{"media-server-sim", "--port", "abc"}, 2, "--port: 'abc' is not a whole number from 0 to 65535"},
        {{"media-server-sim", "--bitrate", "-5"}, 2, "--bitrate: '-5' is not a whole number from 0 to 1000000000"},
        {{"media-server-sim", "--port", "70000"}, 2, "--port: '70000' is not a whole number from 0 to 65535"},
        {with(relay, {"--password", "secret"}), 2, "passwords are not taken on the command line"},
        {relay, 2, "missing --password-file"},
        {with(relay, {"--password-file", (dir.Path() / "none").string()}), 2, "cannot open"},
        {{"relay-live", "--media-server", "media.example:9000", "--device", "192.0.2.1:8000", "--channel", "0",
          "--user", "u", "--password-file", pw},
         2,
         "--media-server: 'media.example:9000' is not A.B.C.D:PORT (a dotted IPv4 address and a port; host names "
         "other than localhost are not looked up"},
        {{"relay-live", "--media-server", "127.0.0.1", "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", pw},
         2,
         "is not A.B.C.D:PORT"},
        {with(relay, {"--password-file", pw, "--link", "36"}), 2, "--link: '36' is not a whole number from 0 to 35"},
        {with(relay, {"--password-file", pw, "--seconds", "ten"}), 2, "--seconds: 'ten'"},
        {{"store-list", "--store-server", "127.0.0.1:9001", "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1", "--to", "2024-5-2-0-0-0"},
         2,
         "--from: '2024-5-1' is not Y-M-D-h-m-s"},
        {{"store-play", "--store-server", "127.0.0.1:0", "--file", "x"}, 2, "port: '0' is not a whole number"},
        {{"demo", "--plugin", (dir.Path() / "missing.so").string()}, 3, "cannot load the plug-in"},
        // A folder for the plug-in: the file it should be, and whether it is there.
        {{"demo", "--plugin", Utf8(dir.Path())}, 3,
         "--plugin: " + Utf8(dir.Path()) + " is a folder, not the plug-in's file; try: --plugin " +
             Utf8(dir.Path() / (std::string("QOR_RIVurAzivuz") + qor::platform::ModuleExtension())) + ", the path of "},
        {{"demo", "--plugin", qor::platform::ExecutableDir()}, 3, " (the plug-in in it)"},
    };
    for (const BadCall& call : calls) ExpectOneLineError(call, RunHost(call.args));
}

TEST(QorHostCommandLine, UnreachableServersGiveOneLineAndStatusOne) {
    // Nothing listens on port 1 of the loopback address: every connection
    // attempt is refused at once.
    const BadCall calls[] = {
        {{"relay-live", "--media-server", "127.0.0.1:1", "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", "-", "--seconds", "1"},
         1,
         "log 1011  设备播放连接流媒体服务器错误，错误码为："},
        {{"store-list", "--store-server", "127.0.0.1:1", "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"},
         1,
         "log 1012  "},
        {{"store-play", "--store-server", "127.0.0.1:1", "--file", "anything", "--seconds", "1"},
         1,
         "the storage server 127.0.0.1:1 cannot be reached or did not take the request"},
    };
    for (const BadCall& call : calls) {
        // Each command gets the password on standard input, also those that do not ask for one, so
        // that the check for leaked text can be the same for all of them.
        Result r = RunHost(call.args, "pw-never-shown\n");
        ExpectOneLineError(call, r);
        EXPECT_FALSE(Contains(r.strErr, "pw-never-shown"));
    }
}

// ---- against the server simulators' executables ------------------------------

// A simulator program (its own executable or qor-host's command), running
// until it is stopped: by SIGTERM where a parent can send one, otherwise
// (Windows) at the end of its input, which it is told to watch.
class RunningServer {
public:
    // A constructor cannot use the ASSERT_ macros, which return from a void function, so failures
    // are recorded and the object is left unusable. A test must therefore ask Ok() before it uses
    // the endpoint.
    explicit RunningServer(std::vector<std::string> argv) {
        // The first element names the program and is replaced by its path, so the list must not be
        // empty. For {"qor-host", "media-server-sim", ...} only the program is replaced and the
        // command stays an ordinary argument.
        argv[0] = BinPath(argv[0]);
        std::string why;
        std::vector<std::string> args = argv;
        // Without stop signals the end of its input is the only way to tell the server to finish,
        // so the input has to stay open until Stop closes it.
        if (!ChildProcess::CanSendStopSignals()) args.push_back("--until-input-ends");
        m_child = ChildProcess::Start(args, "", &why, true);
        if (!m_child) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << why;
            return;
        }
        std::string line;
        // The first line carries the address the server listens on. Waiting for it gives the tests
        // the port before any client is started, with no fixed delay.
        if (!m_child->ReadLine(&line, 30000)) {
            ADD_FAILURE() << argv[0] << " printed no first line: " << m_child->Errors();
            return;
        }
        std::size_t at = line.find("127.0.0.1:");
        if (at != std::string::npos) m_nPort = std::atoi(line.c_str() + at + 10);
        EXPECT_GT(m_nPort, 0) << line;
    }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    int Port() const { return m_nPort; }
    bool Ok() const { return m_child && m_nPort > 0; }
    // Waits for a line that contains `part`; the lines read so far in *pShown.
    bool WaitForLine(const std::string& part, std::string* pShown, int nTimeoutMs = 10000) {
        std::string line;
        // The limit applies to each line, not to the wait as a whole. Lines read here are used up:
        // a later call sees only what follows, and *pShown grows without being cleared, so a
        // caller that reuses the string clears it first.
        while (m_child && m_child->ReadLine(&line, nTimeoutMs)) {
            *pShown += line + "\n";
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Stops it as an integrator would and returns its exit status and the
    // rest of its output.
    int Stop(std::string* pRest = nullptr) {
        if (!m_child) return -1;
        // Terminate is tried first; where it reports that no signal can be sent, closing the input
        // does the same job through the --until-input-ends that the constructor added.
        if (!m_child->Terminate()) m_child->CloseInput();
        int nExit = -1;
        if (!m_child->Wait(10000, &nExit)) {
            ADD_FAILURE() << "the simulator did not stop within 10 s";
            // A server that ignores the stop is killed after the failure is recorded, so that it
            // does not outlive the test and keep its port.
            m_child->Kill();
        }
        if (pRest) *pRest = m_child->Output();
        return nExit;
    }

private:
    std::unique_ptr<ChildProcess> m_child;
    int m_nPort = 0;
};

// "  2 s    503808 bytes/s   123 frames/s   in all ..." lines with data.
int SecondsWithData(const std::string& strOut) {
    int n = 0;
    for (const std::string& line : Lines(strOut)) {
        int nSecond = 0;
        unsigned long long nBytes = 0, nFrames = 0;
        // The number of the second must be the next one expected, so the count covers an unbroken
        // run from second 1. If second 2 shows 0 bytes, n stays 1, and the line of second 3 does
        // not match 1 + 1 either: the result is 1, not 2.
        if (std::sscanf(line.c_str(), " %d s %llu bytes/s %llu frames/s", &nSecond, &nBytes, &nFrames) == 3 &&
            nSecond == n + 1 && nBytes > 0 && nFrames > 0)
            ++n;
    }
    return n;
}

// Servers that do not answer, each named with what did not happen: a
// listener whose queue is full never completes a connection (the plug-in
// gives up at its connect limit); one that never accepts but has room in its
// queue completes connections and reads nothing, so a command larger than
// the buffers never leaves (the send's limit) and a file-list request gets
// no answer within the plug-in's wait of 30 s. All run at once.
TEST(QorHostCommandLine, ServersThatNeverAnswerAreNamedWithWhatDidNotHappen) {
    // The last argument is the length of the queue of connections waiting to be accepted: 1 for
    // the listener that is to be filled up, 16 for the one that is to complete connections while
    // nothing reads them.
    std::uint16_t wFull = 0, wSilent = 0;
    const qor::platform::SocketNumber full = qor::platform::ListenLoopback(0, &wFull, 1);
    const qor::platform::SocketNumber silent = qor::platform::ListenLoopback(0, &wSilent, 16);
    ASSERT_NE(full, qor::platform::kInvalidSocket);
    ASSERT_NE(silent, qor::platform::kInvalidSocket);
    std::uint32_t nLoopback = 0;
    qor::platform::ParseIPv4("127.0.0.1", &nLoopback);
    std::vector<qor::platform::SocketNumber> fillers;
    bool bStalled = false;
    for (int i = 0; i < 64 && !bStalled; ++i) {
        // Connections are opened until one attempt gets no answer within 200 ms, the sign that the
        // queue is full. How many that takes differs between systems, hence the loop with a cap of
        // 64. The sockets are kept in the list because the queue has to stay full while the
        // commands run.
        fillers.push_back(qor::platform::TcpSocket());
        bStalled = qor::platform::ConnectWithin(fillers.back(), nLoopback, wFull, 200) == qor::platform::TimedOutError();
    }
    // If no attempt stalled, the first listener would not behave as a silent server, and the two
    // cases against strFull would fail for a reason that lies in the system and not in qor-host.
    EXPECT_TRUE(bStalled) << "the system answered every connect to a listener that accepts nothing";
    const std::string strFull = "127.0.0.1:" + std::to_string(wFull), strSilent = "127.0.0.1:" + std::to_string(wSilent);
    TempFolder dir;
    // The password travels inside the command: 16 MiB of it outgrow every buffer.
    const std::string bigPassword = WriteFile(dir.Path() / "pw", std::string(16 * 1024 * 1024, 'p') + "\n");
    // The order of the rows matters: kNotSaid is matched to them by index, nSkipped names row 2
    // (the large password), and row 1 is examined once more after the loop. A row put in between
    // must move all three.
    const BadCall calls[] = {
        {{"relay-live", "--media-server", strFull, "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", "-", "--seconds", "1"},
         1,
         "the stream media server " + strFull + " did not answer: no connection was made in "},
        {{"store-play", "--store-server", strFull, "--file", "anything", "--seconds", "1"},
         1,
         "the storage server " + strFull + " did not take the request: the start gave up after "},
        {{"relay-live", "--media-server", strSilent, "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", bigPassword, "--seconds", "1"},
         1,
         "the stream media server " + strSilent + " took the connection but not the command: its send did not finish"},
        {{"store-list", "--store-server", strSilent, "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"},
         1,
         "no file list from the storage server " + strSilent + ": it did not answer within the plug-in's wait of 30 s"},
    };
    // What must not be said of each: a connect's hint for a send, a closed
    // connection for a wait.
    const char* const kNotSaid[] = {"took the connection", "closed", "firewall", "closed the connection"};
    // Under the thread sanitizer the plug-in takes minutes to put 16 MiB
    // into its command: that case runs in the other builds.
#if defined(__SANITIZE_THREAD__)
    const std::size_t nSkipped = 2;
#else
    // The largest value of the type equals no index, so nothing is skipped.
    const std::size_t nSkipped = static_cast<std::size_t>(-1);
#endif
    // All commands are started before the first is waited for, so the test lasts about as long as
    // its slowest case and not the sum of all limits.
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        if (i == nSkipped) {
            // The empty entry keeps children[i] in step with calls[i] and kNotSaid[i].
            children.push_back(nullptr);
            continue;
        }
        std::vector<std::string> argv = {BinPath("qor-host")};
        argv.insert(argv.end(), calls[i].args.begin(), calls[i].args.end());
        std::string why;
        children.push_back(ChildProcess::Start(argv, "pw\n", &why));
        ASSERT_TRUE(children.back()) << "cannot start qor-host: " << why;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!children[i]) continue;
        Result r;
        // 120 s leaves ample room above the plug-in's wait of 30 s for a file list, the longest
        // limit named in these rows. A command that is still running then was not bounded by a
        // limit of its own.
        EXPECT_TRUE(children[i]->Wait(120000, &r.nExit)) << "qor-host waited for the system's own limit";
        r.strOut = children[i]->Output();
        r.strErr = children[i]->Errors();
        ExpectOneLineError(calls[i], r);
        EXPECT_TRUE(Contains(r.strErr, "; try: ")) << r.strErr;
        EXPECT_FALSE(Contains(r.strErr, kNotSaid[i])) << r.strErr;
    }
    // This is the store-play call against the full queue. Here qor-host has to add the result of a
    // connection attempt it made itself, which tells a server that cannot be reached from one that
    // does not take the request.
    EXPECT_TRUE(Contains(children[1]->Errors(), "(a connection attempt of qor-host's own: no answer"))
        << children[1]->Errors();
    // Released only after every command has ended; closing any of these earlier would change what
    // the servers appear to do while they are being judged.
    for (auto s : fillers) qor::platform::CloseSocket(s);
    qor::platform::CloseSocket(full);
    qor::platform::CloseSocket(silent);
}

// A server that takes the connection, reads the request and closes at
// once: each command says so at once, not after its --seconds of nothing.
TEST(QorHostCommandLine, ServersThatCloseAtOnceAreNamedAtOnce) {
    std::uint16_t wPort = 0;
    const qor::platform::SocketNumber listener = qor::platform::ListenLoopback(0, &wPort, 16);
    ASSERT_NE(listener, qor::platform::kInvalidSocket);
    // Written by the test and read by the server's thread, hence atomic.
    std::atomic<bool> bStop{false};
    std::thread server([&] {
        while (!bStop.load()) {
            // The short wait lets the thread look at the flag about every 50 ms. A blocking Accept
            // would never return once the last client is gone, and join would hang.
            if (!qor::platform::WaitReadable(listener, 50)) continue;
            qor::platform::SocketNumber s = qor::platform::Accept(listener);
            if (s == qor::platform::kInvalidSocket) continue;
            char buf[4096];
            // One read of up to 4096 bytes, or none after 5 s, and then the close. Waiting for the
            // request first means that the client sees a server that took its command and then
            // hung up, not one that refused the connection.
            if (qor::platform::WaitReadable(s, 5000)) qor::platform::Recv(s, buf, sizeof buf);
            qor::platform::CloseSocket(s);
        }
    });
    const std::string strServer = "127.0.0.1:" + std::to_string(wPort);
    const BadCall calls[] = {
        {{"relay-live", "--media-server", strServer, "--device", "192.0.2.1:8000", "--channel", "3", "--user", "u",
          "--password-file", "-", "--seconds", "60"},
         1,
         "the stream media server " + strServer +
             " closed the connection at once after the command, before any stream data: it did not take the command "
             "for the device 192.0.2.1:8000 channel 3; try: "},
        {{"store-play", "--store-server", strServer, "--file", "cam9/none.rec", "--seconds", "60"},
         1,
         "the storage server " + strServer + " closed the connection at once after the request, before any stream "
                                             "data"},
        {{"store-list", "--store-server", strServer, "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"},
         1,
         "no file list from the storage server " + strServer + ": it closed the connection after "},
    };
    // Only EXPECT_ checks may stand between the start of the thread and its join. An ASSERT_ would
    // return from the test and destroy a thread that is still joinable, which ends the whole
    // program.
    for (const BadCall& call : calls) {
        const auto started = std::chrono::steady_clock::now();
        Result r = RunHost(call.args, "pw\n");
        const double fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The streams' lines go to standard output: none, not a second of zeroes.
        EXPECT_EQ(r.nExit, 1) << r.strErr;
        EXPECT_TRUE(Contains(r.strErr, call.strSays)) << r.strErr;
        EXPECT_FALSE(Contains(r.strOut, "  1 s ")) << r.strOut;
        // Half of the 60 s asked for: a command that notices the close ends far below the limit,
        // one that merely runs out its time lies far above it, and a slow machine still has room.
        EXPECT_LT(fSeconds, 30.0) << "waited out --seconds 60: " << r.strErr;
    }
    // The order is fixed: set the flag, wait for the thread to end, and only then close the
    // listener the thread is still polling.
    bStop = true;
    server.join();
    qor::platform::CloseSocket(listener);
}

TEST(QorHostServers, RelayLiveShowsTheMediaServersStreamSecondBySecond) {
    RunningServer server({"qor-media-server-sim", "--port", "0", "--bitrate", "2000000"});
    ASSERT_TRUE(server.Ok());
    Result r = RunHost({"relay-live", "--media-server", server.Endpoint(), "--device", "192.0.2.1:8000", "--channel",
                        "3", "--user", "viewer", "--password-file", "-", "--seconds", "2", "--link", "7"},
                       "pw-of-the-viewer\n");
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    std::vector<std::string> lines = Lines(r.strOut);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "relay-live: stream media server " + server.Endpoint() +
                                 ", device 192.0.2.1:8000 channel 3, link 7; 2 s or until Ctrl-C");
    // Two seconds were asked for, and each must have its own line with bytes and frames above
    // zero. The header and the last line are checked separately because the count ignores lines of
    // another form.
    EXPECT_EQ(SecondsWithData(r.strOut), 2) << r.strOut;
    EXPECT_EQ(lines.back().rfind("relay-live: ", 0), 0u);
    EXPECT_TRUE(Contains(lines.back(), "in 2 s; stream check: every frame whole and in order")) << lines.back();
    EXPECT_FALSE(Contains(r.strOut + r.strErr, "pw-of-the-viewer"));
}

TEST(QorHostServers, StoreListPrintsTheServersTextExactlyAsReceived) {
    TempFolder dir;
    std::string strList;
    // The list is turned into GBK with CR LF line ends so that any change would show: converting
    // it to UTF-8 or translating the line ends on the way would make the output differ from these
    // bytes.
    ASSERT_TRUE(qor::platform::Utf8ToGbk("<Files>\r\n<File>前门 08:00</File>\r\n</Files>\r\n", &strList));
    RunningServer server({"qor-store-server-sim", "--port", "0", "--list-file", WriteFile(dir.Path() / "list", strList)});
    ASSERT_TRUE(server.Ok());
    Result r = RunHost({"store-list", "--store-server", server.Endpoint(), "--device", "192.0.2.1:8000", "--channel",
                        "1", "--from", "2024-5-1-8-0-0", "--to", "2024-5-1-9-0-0"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strOut, strList);
    EXPECT_TRUE(r.strErr.empty()) << r.strErr;
}

TEST(QorHostServers, StorePlayShowsTheStoredStreamSecondBySecond) {
    RunningServer server({"qor-store-server-sim", "--port", "0"});
    ASSERT_TRUE(server.Ok());
    Result r = RunHost({"store-play", "--store-server", server.Endpoint(), "--file", "cam1/20240501-0800.rec",
                        "--seconds", "2", "--port", "9"});
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    std::vector<std::string> lines = Lines(r.strOut);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("store-play: storage server " + server.Endpoint() + ", port 9;", 0), 0u)
        << lines.front();
    EXPECT_EQ(SecondsWithData(r.strOut), 2) << r.strOut;
    EXPECT_TRUE(Contains(lines.back(), "stream check: every frame whole and in order")) << lines.back();
}

TEST(QorHostServers, QorHostRunsTheSimulatorsForAnIntegratorsHost) {
    TempFolder dir;
    RunningServer media({"qor-host", "media-server-sim", "--port", "0"});
    ASSERT_TRUE(media.Ok());
    Result live = RunHost({"relay-live", "--media-server", media.Endpoint(), "--device", "192.0.2.5:8000", "--channel",
                           "0", "--user", "u", "--password-file", "-", "--seconds", "1"},
                          "x\n");
    EXPECT_EQ(live.nExit, 0) << live.strOut << live.strErr;
    EXPECT_EQ(SecondsWithData(live.strOut), 1) << live.strOut;
    std::string shown;
    // The server's own log confirms from the other side that the device and the channel given to
    // relay-live arrived in the request.
    EXPECT_TRUE(media.WaitForLine("session 1: CommandType 1000 for device 192.0.2.5:8000 channel 0", &shown))
        << shown;
    // A simulator that is stopped ends with 0, since running until stopped is its normal course.
    // The demo gives 130 or 143 instead, because a stop cuts its work short.
    EXPECT_EQ(media.Stop(), 0);

    RunningServer store(
        {"qor-host", "store-server-sim", "--port", "0", "--list-file", WriteFile(dir.Path() / "list", "<Files/>\r\n")});
    ASSERT_TRUE(store.Ok());
    Result list = RunHost({"store-list", "--store-server", store.Endpoint(), "--device", "192.0.2.5:8000", "--channel",
                           "0", "--from", "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"});
    EXPECT_EQ(list.nExit, 0) << list.strErr;
    EXPECT_EQ(list.strOut, "<Files/>\r\n");
    // WaitForLine appends, so without this the lines of the first server would be shown as if the
    // second had printed them.
    shown.clear();
    EXPECT_TRUE(store.WaitForLine("request 1: file list for device 192.0.2.5, 2024-5-1 0:0:0 to 2024-5-2 0:0:0", &shown))
        << shown;
    EXPECT_EQ(store.Stop(), 0);
}

}  // namespace

// ---- checked inputs, and errors that say why -----------------------------------

namespace checks {

// A store-list call that lacks only its time span, which Span adds to a copy. The position of the
// server's address, index 2, is relied on by a later test that puts a running server's endpoint
// there.
const std::vector<std::string> kList = {"store-list", "--store-server", "127.0.0.1:9001", "--device",
                                        "192.0.2.1:8000", "--channel", "0"};
std::vector<std::string> Span(const std::string& from, const std::string& to) {
    std::vector<std::string> args = kList;
    args.insert(args.end(), {"--from", from, "--to", to});
    return args;
}

TEST(QorHostCommandLine, ValuesThePlugInWouldMisreadAreRefusedWithTheirCause) {
    TempFolder dir;
    const std::string pw = WriteFile(dir.Path() / "pw", "secret\n");
    // The byte 0xFC stands at offset 2, after "g" and "r", and starts no valid UTF-8 sequence. The
    // refusal below must name both the byte and the offset.
    const std::string notUtf8 = WriteFile(dir.Path() / "latin1", "gr\xFC\xDF\n");
    auto relay = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"relay-live", "--media-server", "127.0.0.1:9000", "--device", "192.0.2.1:8000",
                                         "--channel", "0", "--user", "u", "--password-file", pw};
        // Takes pairs of option and value. An option already in the call has its value replaced,
        // since giving it twice would be refused for that reason and hide the mistake under test:
        // {"--user", X} replaces "u", while {"--password-encoding", "latin1"} is appended.
        for (std::size_t i = 0; i + 1 < more.size(); i += 2) {
            auto it = std::find(args.begin(), args.end(), more[i]);
            if (it != args.end())
                *(it + 1) = more[i + 1];
            else
                args.insert(args.end(), {more[i], more[i + 1]});
        }
        return args;
    };
    // 2024 is a leap year and 2023 is not, hence 29 and 28 days for February. The 20-digit year
    // exceeds a signed 64-bit number and must be refused as out of range instead of wrapping round
    // to something acceptable. An hour of -1 breaks the form Y-M-D-h-m-s and gets that message,
    // not the one about the range. The bytes F0 9F 98 80 are the UTF-8 form of U+1F600.
    const BadCall calls[] = {
        // Calendar dates and times, each field in range, the end not before the start.
        {Span("2024-2-30-0-0-0", "2024-3-1-0-0-0"), 2, "--from: '2024-2-30-0-0-0' is no real date and time (month 2 of 2024 has 29 days)"},
        {Span("2023-2-29-0-0-0", "2023-3-1-0-0-0"), 2, "(month 2 of 2023 has 28 days)"},
        {Span("2024-13-1-0-0-0", "2024-5-1-0-0-0"), 2, "(the month is 1 to 12)"},
        {Span("2024-5-1-24-0-0", "2024-5-2-0-0-0"), 2, "(the hour is 0 to 23)"},
        {Span("2024-5-1-0-60-0", "2024-5-2-0-0-0"), 2, "(the minute is 0 to 59)"},
        {Span("2024-5-1-0-0-0", "2024-5-1-0-0-61"), 2, "--to: '2024-5-1-0-0-61' is no real date and time (the second is 0 to 59)"},
        {Span("2024-4-31-0-0-0", "2024-5-2-0-0-0"), 2, "(month 4 of 2024 has 30 days)"},
        {Span("12345678901234567890-1-1-0-0-0", "2024-5-2-0-0-0"), 2, "(the year is 1 to 9999)"},
        {Span("0-1-1-0-0-0", "2024-5-2-0-0-0"), 2, "(the year is 1 to 9999)"},
        {Span("2024-5-2-0-0-0", "2024-5-1-23-59-59"), 2, "--to 2024-5-1-23-59-59 is before --from 2024-5-2-0-0-0"},
        {Span("2024-5-1--1-0-0", "2024-5-2-0-0-0"), 2, "is not Y-M-D-h-m-s"},
        // Server addresses no connection can be made to.
        {relay({"--media-server", "255.255.255.255:9000"}), 2, "--media-server: 255.255.255.255 is no address a server can be reached at"},
        {relay({"--media-server", "0.0.0.0:9000"}), 2, "--media-server: 0.0.0.0 is no address a server can be reached at"},
        {relay({"--media-server", "224.0.0.1:9000"}), 2, "224.0.0.1 is no address a server can be reached at"},
        {{"store-play", "--store-server", "255.255.255.255:9001", "--file", "x"}, 2, "--store-server: 255.255.255.255 is no address"},
        // Texts the host's GBK cannot carry, named.
        {relay({"--user", "cam\xF0\x9F\x98\x80"}), 2, "--user: the character '\xF0\x9F\x98\x80' (U+1F600) has no GBK form"},
        {relay({"--password-file", notUtf8}), 2, "--password-file: the text is no UTF-8 (byte 0xFC at offset 2)"},
        {relay({"--password-encoding", "latin1"}), 2, "--password-encoding: 'latin1' is neither utf-8 nor gbk"},
        // Empty names.
        {relay({"--password-file", ""}), 2, "--password-file is empty"},
        {{"store-play", "--store-server", "127.0.0.1:9001", "--file", ""}, 2, "--file is empty"},
        {{"demo", "--out", ""}, 2, "--out is empty"},
        {{"store-server-sim", "--list-file", ""}, 2, "--list-file is empty"},
        {{"store-server-sim", "--list-file", (dir.Path() / "none").string()}, 2, "--list-file: cannot read '"},
    };
    for (const BadCall& call : calls) ExpectOneLineError(call, RunHost(call.args));
    // The reason of a file that cannot be opened is the system's.
    Result r = RunHost(relay({"--password-file", (dir.Path() / "none").string()}));
    EXPECT_TRUE(Contains(r.strErr, "cannot open '" + (dir.Path() / "none").string() + "': No such file or directory"))
        << r.strErr;
}

// Reads the bytes as they are. A file that cannot be opened gives "", so a file that was deleted
// or emptied fails a comparison with its old content just as a changed one does.
std::string ReadText(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a device command needs besides the file options of a case.
std::vector<std::string> DeviceCall(const char* pszCommand, std::vector<std::string> more) {
    // The password is left out on purpose: each case adds its own --password-file, because that
    // option takes part in the conflicts being tested.
    std::vector<std::string> args = {pszCommand, "--device", "192.0.2.20:8000", "--user", "archive"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string InertPlugin() {
    return (fs::path(qor::platform::ExecutableDir()) / (std::string("inert_plugin") + qor::platform::ModuleExtension()))
        .string();
}

// Two options that name one file, or one standard stream, would quietly destroy or split data.
// Each such call must be refused before anything is opened, with both options named in the error.
TEST(QorHostCommandLine, EachFileServesOneOptionAndTheStandardStreamsOneEach) {
    TempFolder dir;
    const std::string pw = WriteFile(dir.Path() / "pw", "files-demo-3\n");
    const std::string report = (dir.Path() / "report.json").string();
    // Joining paths does not simplify them, so this text keeps the "/./" and differs from report
    // while it names the same file. Comparing the texts alone would miss the conflict.
    const std::string sameReport = (dir.Path() / "." / "report.json").string();
    // Relative to the folder the test runs in (under Wine that may be on another drive: none).
    std::string relativeReport = fs::relative(dir.Path() / "report.json", fs::current_path()).string();
    // With no relative path to be had, the other spelling takes its place, so that the row still
    // tests two different texts for one file.
    if (relativeReport.empty()) relativeReport = sameReport;
    // A file of the test's own: a report over it would destroy it.
    const std::string plugin = WriteFile(dir.Path() / "QOR_RIVurAzivuz.dll", "MZ");
    const BadCall calls[] = {
        // Two reports into one file, however it is spelled.
        {{"demo", "--json", report, "--junit", sameReport}, 2,
         "--junit: '" + sameReport + "' is the file of --json too, and would hold only one of them"},
        {{"demo", "--json", relativeReport, "--junit", report}, 2,
         "--junit: '" + report + "' is the file of --json too, and would hold only one of them"},
        {{"demo", "--json", "-", "--junit", "-"}, 2, "--junit -: standard output takes the output of --json already"},
        {{"demo", "--out", Utf8(dir.Path()), "--junit", Utf8(dir.Path() / "report.html")}, 2,
         "is the report.html that --out writes"},
        // A report over a file the command reads.
        {DeviceCall("check", {"--password-file", pw, "--json", pw}), 2,
         "--json: '" + pw + "' is the file --password-file reads, and writing it would destroy it"},
        {{"check-imports", "--json", plugin, plugin, plugin}, 2, "is the file checked, and writing it would destroy it"},
        // Standard input for two files.
        {DeviceCall("files", {"--password-file", "-", "--recorders", "-"}), 2,
         "--recorders -: standard input is read for --password-file already"},
        {{"store-server-sim", "--list-file", "-", "--until-input-ends"}, 2,
         "--list-file - reads standard input to its end, which --until-input-ends waits for"},
    };
    for (const BadCall& call : calls) {
        ExpectOneLineError(call, RunHost(call.args, "files-demo-3\n"));
        // Checked after every call and not once at the end, so that a failure points to the call
        // that wrote over the file.
        EXPECT_EQ(ReadText(pw), "files-demo-3\n") << "the password file was written";
        EXPECT_EQ(ReadText(plugin), "MZ") << "the checked file was written";
    }
    // Neither report may have been created, not even empty: the conflict has to be found before
    // the first one is opened.
    EXPECT_FALSE(fs::exists(report)) << "a report was begun";
}

TEST(QorHostCommandLine, FilesThatCannotBeReadAreRefusedWithTheReason) {
    TempFolder dir;
    // A folder needs words of its own: some systems open it like a file and fail only when it is
    // read, so the plain result of opening would not tell the user what is wrong.
    const std::string folder = Utf8(dir.Path());
    const std::string pw = WriteFile(dir.Path() / "pw", "files-demo-3\n");
    const std::string none = Utf8(dir.Path() / "none");
    const BadCall calls[] = {
        {DeviceCall("files", {"--password-file", folder}), 2,
         "--password-file: cannot open '" + folder + "': it is a folder, not a file"},
        {DeviceCall("files", {"--password-file", pw, "--recorders", folder}), 2,
         "--recorders: cannot read '" + folder + "': it is a folder, not a file; name the recorders file itself"},
        {DeviceCall("check", {"--password-file", pw, "--recorders", none}), 2,
         "--recorders: cannot read '" + none + "': No such file or directory"},
        {{"store-server-sim", "--list-file", folder}, 2, "--list-file: cannot read '" + folder + "': it is a folder"},
        {{"relay-live", "--media-server", "127.0.0.1:9", "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", folder},
         2, "--password-file: cannot open '" + folder + "': it is a folder, not a file"},
    };
    for (const BadCall& call : calls) ExpectOneLineError(call, RunHost(call.args));
}

TEST(QorHostCommandLine, ADashIsStandardInputForAFileReadAndStandardOutputForAReport) {
    TempFolder dir;
    // The report on standard output, whole; the text on standard error.
    Result r = RunHost({"demo", "--plugin", InertPlugin(), "--json", "-", "--quiet"});
    EXPECT_EQ(r.nExit, 1) << r.strErr;
    ASSERT_FALSE(r.strOut.empty()) << r.strErr;
    EXPECT_EQ(r.strOut.front(), '{') << r.strOut.substr(0, 200);
    EXPECT_EQ(r.strOut.substr(r.strOut.size() - 2), "}\n");
    EXPECT_TRUE(Contains(r.strOut, "\"format\": \"qor-host report\"")) << r.strOut.substr(0, 200);
    EXPECT_FALSE(Contains(r.strOut, "FAIL  ")) << "the text went into the report";
    EXPECT_TRUE(Contains(r.strErr, "FAIL  entry points and identity")) << r.strErr;
    EXPECT_TRUE(Contains(r.strErr, "\nsummary: ")) << r.strErr;
    Result junit = RunHost({"demo", "--plugin", InertPlugin(), "--junit", "-", "--quiet"});
    EXPECT_EQ(junit.strOut.rfind("<?xml", 0), 0u) << junit.strOut.substr(0, 200);

    // The recorders from standard input reach the simulated SDK.
    const std::string pw = WriteFile(dir.Path() / "pw", "s3\n");
    // The password comes from a file because standard input is taken by the recorders text. That
    // text describes one recorder with its account and one recording; the account's password "s3"
    // must equal the content of the file. The device is given without a port and has to match the
    // recorder's port 8000.
    Result files = RunHost({"files", "--device", "192.0.2.41", "--user", "op", "--password-file", pw, "--channel", "1",
                            "--date", "2024-05-01", "--recorders", "-"},
                           "recorder 192.0.2.41:8000 channels=2\naccount op s3\n"
                           "recording channel=1 file=5 from=2024-05-01T08:00:00 to=2024-05-01T08:10:00\n");
    EXPECT_EQ(files.nExit, 0) << files.strOut << files.strErr;
    EXPECT_TRUE(Contains(files.strOut, "\n  5          2024-05-01 08:00:00  2024-05-01 08:10:00")) << files.strOut;

    // The storage server simulator's list from standard input.
    std::string why;
    auto store = ChildProcess::Start({BinPath("qor-store-server-sim"), "--port", "0", "--list-file", "-"},
                                     "<Files>from standard input</Files>", &why);
    ASSERT_TRUE(store) << why;
    std::string line;
    ASSERT_TRUE(store->ReadLine(&line, 30000)) << store->Errors();
    std::size_t at = line.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    // The endpoint reaches from the address to the next blank. If nothing follows it, the
    // oversized length is cut to the rest of the line.
    Result list = RunHost({"store-list", "--store-server", line.substr(at, line.find(' ', at) - at), "--device",
                           "192.0.2.5:8000", "--channel", "0", "--from", "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"});
    EXPECT_EQ(list.nExit, 0) << list.strErr;
    EXPECT_EQ(list.strOut, "<Files>from standard input</Files>");
    store->Kill();
}

// --quiet on every command that walks steps: check shows its step lines and
// summary; files its recordings; download the line of the file it wrote.
TEST(QorHostCommandLine, QuietShowsOnlyTheResults) {
    TempFolder dir;
    const std::string pw = WriteFile(dir.Path() / "pw", "files-demo-3\n");
    const std::vector<std::string> target = {"--device", "192.0.2.20:8000", "--user", "archive", "--channel", "1",
                                             "--date", "2024-05-01", "--password-file", pw, "--quiet"};
    auto run = [&](std::vector<std::string> args) {
        // The shared options go in directly behind the command's name, so a case lists only what
        // is special to it and args[0] remains the command.
        args.insert(args.begin() + 1, target.begin(), target.end());
        Result r = RunHost(args);
        EXPECT_EQ(r.nExit, 0) << args[0] << r.strOut << r.strErr;
        std::vector<std::string> lines;
        for (const std::string& line : Lines(r.strOut))
            if (!line.empty()) lines.push_back(line);
        return lines;
    };
    std::vector<std::string> check = run({"check", "--seconds", "1"});
    ASSERT_GT(check.size(), 5u);
    EXPECT_EQ(check.back().rfind("summary: ", 0), 0u) << check.back();
    // Runs over all lines but the last, which is the summary. Written as i + 1 < size() because
    // size() - 1 would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < check.size(); ++i)
        EXPECT_EQ(check[i].rfind("  ok    ", 0), 0u) << "check --quiet shows " << check[i];
    EXPECT_EQ(run({"files"}), (std::vector<std::string>{"  101        2024-05-01 08:00:00  2024-05-01 08:10:00  60976",
                                                        "  102        2024-05-01 08:10:00  2024-05-01 08:20:00  60976",
                                                        "  103        2024-05-01 08:20:00  2024-05-01 08:30:00  60976"}));
    std::vector<std::string> download = run({"download", "--file", "102", "--out", Utf8(dir.Path())});
    ASSERT_EQ(download.size(), 1u) << download.size();
    // 60976 is also the size that files lists for recording 102, so the download must agree with
    // the listing, and the single line left by --quiet must show both numbers.
    EXPECT_EQ(download[0].rfind("done: record-102.dat, 60976 of the listed 60976 bytes in ", 0), 0u) << download[0];
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / "record-102.dat"));
}

// A missing temporary folder is named with the variable that names it.
TEST(QorHostCommandLine, AMissingTemporaryFolderIsNamedWithItsVariable) {
#ifdef _WIN32
    const char* pszVariable = "TMP";
#else
    const char* pszVariable = "TMPDIR";
#endif
    TempFolder dir;
    const std::string missing = Utf8(dir.Path() / "gone");
    // The variable belongs to this test process and is inherited by the programs it starts, so the
    // old value is kept and put back right after the run, before any check can leave the test.
    // Otherwise the tests that follow would start with a temporary folder that does not exist.
    const std::string before = qor::platform::EnvironmentValue(pszVariable);
    ASSERT_TRUE(qor::platform::SetEnvironmentValue(pszVariable, missing.c_str()));
    Result r = RunHost({"demo"});
    // An empty old value is treated as "not set": the variable is then removed, not set to an
    // empty text.
    if (!before.empty()) {
        qor::platform::SetEnvironmentValue(pszVariable, before.c_str());
    } else {
#ifdef _WIN32
        ::_putenv_s(pszVariable, "");  // removes it, from the system's block too
#else
        ::unsetenv(pszVariable);
#endif
    }
    BadCall call{{"demo"}, 1,
                 "qor-host demo: the temporary folder '" + missing + "' that " + pszVariable +
                     " names does not exist; try: set " + pszVariable +
                     " to a folder that exists and can be written, or keep the demo's files in a folder of your own "
                     "with --out DIR"};
    ExpectOneLineError(call, r);
}

TEST(QorHostCommandLine, LocalhostIsTheLoopbackAddressAndAnEmptyPasswordIsWarnedOf) {
    TempFolder dir;
    // This server runs inside the test process, so the test can look at the values it received and
    // not only at what qor-host prints.
    qor::sim::CMediaServerSim media;
    ASSERT_TRUE(media.Listening());
    Result r = RunHost({"relay-live", "--media-server", "localhost:" + std::to_string(media.Port()), "--device",
                        "192.0.2.1:8000", "--channel", "0", "--user", "u", "--password-file", "-", "--seconds", "1"},
                       "\n");
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    // The whole of standard error is compared: one warning and nothing else, while the command
    // still runs and ends with 0. An empty password is allowed, just not passed over in silence.
    EXPECT_EQ(r.strErr, "qor-host relay-live: warning: the password is empty\n");
    // The session has to be complete before it is read; at(0) on an empty list would throw.
    ASSERT_TRUE(media.WaitSessions(1, std::chrono::seconds(5)));
    EXPECT_EQ(media.Sessions().at(0).values.at("DvrPassWord"), "");
}

TEST(QorHostCommandLine, ServerFaultsGiveTheSystemsTextAndWhatToCheck) {
    // A port that was just free: nothing listens there.
    std::uint16_t wClosed = 0;
    {
        // The simulator is given a free port by the system and releases it at the end of this
        // block. The number is then very likely unused, which gives a refused connection without a
        // fixed port.
        qor::sim::CMediaServerSim gone;
        wClosed = gone.Port();
    }
    const std::string closed = "127.0.0.1:" + std::to_string(wClosed);
    const BadCall calls[] = {
        {{"relay-live", "--media-server", closed, "--device", "192.0.2.1:8000", "--channel", "0", "--user", "u",
          "--password-file", "-", "--seconds", "1"},
         1,
         "is the server running on that port?)"},
        {{"store-list", "--store-server", closed, "--device", "192.0.2.1:8000", "--channel", "0", "--from",
          "2024-5-1-0-0-0", "--to", "2024-5-2-0-0-0"},
         1,
         "is the server running on that port?)"},
        {{"store-play", "--store-server", closed, "--file", "anything", "--seconds", "1"},
         1,
         "is the server running on that port?)"},
    };
    for (const BadCall& call : calls) ExpectOneLineError(call, RunHost(call.args, "pw\n"));

    // A port already taken: the simulators say so, and what to do.
    qor::sim::CStoreServerSim taken;
    ASSERT_TRUE(taken.Listening());
    const std::string port = std::to_string(taken.Port());
    for (const char* program : {"qor-media-server-sim", "qor-store-server-sim"}) {
        std::string why;
        auto child = ChildProcess::Start({BinPath(program), "--port", port}, "", &why);
        ASSERT_TRUE(child) << why;
        int nExit = -1;
        ASSERT_TRUE(child->Wait(30000, &nExit));
        // The port is a valid number, so this is not the status 2 of a wrong argument: the program
        // tried to listen and failed, which gives 1.
        EXPECT_EQ(nExit, 1) << program;
        EXPECT_TRUE(Contains(child->Errors(), std::string(program) + ": cannot listen on 127.0.0.1:" + port + ": "))
            << child->Errors();
        EXPECT_TRUE(Contains(child->Errors(), "another program listens on that port")) << child->Errors();
    }
}

// ---- Unicode: names and files as UTF-8, the host's texts as GBK ---------------------

TEST(QorHostUnicode, UserNameAndPasswordFilesReachTheServerAsGbk) {
    TempFolder dir;
    const std::string kAdminGbk = "\xB9\xDC\xC0\xED\xD4\xB1";  // 管理员
    const std::string kPasswordGbk = "\xC3\xDC\xC2\xEB";        // 密码
    // Each row gives the bytes of the password file, any extra options, and the bytes the server
    // must receive. The line end and a byte-order mark belong to the file and not to the password,
    // so neither appears in the expected value.
    struct Case {
        const char* pszName;
        std::string strFileBytes;
        std::vector<std::string> more;
        std::string strExpected;
    } cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" "密码\r\n", {}, kPasswordGbk},
        {"UTF-8 without one", "密码\n", {}, kPasswordGbk},
        {"GBK, said so", kPasswordGbk + "\r\n", {"--password-encoding", "gbk"}, kPasswordGbk},
        {"ASCII with a byte-order mark", "\xEF\xBB\xBF" "secret", {}, "secret"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new server for each case, so that session 0 is always the one this case made.
        qor::sim::CMediaServerSim media;
        ASSERT_TRUE(media.Listening());
        // A folder and a file named in Chinese, as a Windows user has them.
        fs::path folder = dir.Path() / PathFromUtf8("口令-" + std::to_string(++n));
        fs::create_directories(folder);
        std::string file = Utf8(folder / PathFromUtf8("密码.txt"));
        WriteFile(folder / PathFromUtf8("密码.txt"), c.strFileBytes);
        std::vector<std::string> args = {"relay-live", "--media-server", "127.0.0.1:" + std::to_string(media.Port()),
                                         "--device", "192.0.2.1:8000", "--channel", "0", "--user", "管理员",
                                         "--password-file", file, "--seconds", "1"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        Result r = RunHost(args);
        EXPECT_EQ(r.nExit, 0) << c.pszName << r.strOut << r.strErr;
        EXPECT_TRUE(r.strErr.empty()) << c.pszName << r.strErr;
        ASSERT_TRUE(media.WaitSessions(1, std::chrono::seconds(5))) << c.pszName;
        qor::sim::CMediaServerSim::Session s = media.Sessions().at(0);
        EXPECT_TRUE(s.bValid) << s.strError;
        // The user name was given on the command line in UTF-8 and must arrive as GBK in every
        // row. --password-encoding describes the password file alone: with "gbk" the file's bytes
        // pass unchanged and the name is still converted.
        EXPECT_EQ(s.values["DvrUserName"], kAdminGbk) << c.pszName;
        EXPECT_EQ(s.values["DvrPassWord"], c.strExpected) << c.pszName;
    }
}

}  // namespace checks

// ---- the simulator programs are qor-host's simulator commands -------------------

TEST(QorHostSimulators, ProgramsAndCommandsShareOptionsHelpAndChecks) {
    const std::pair<const char*, const char*> pairs[] = {{"qor-media-server-sim", "media-server-sim"},
                                                         {"qor-store-server-sim", "store-server-sim"}};
    auto run = [](std::vector<std::string> argv) {
        argv[0] = BinPath(argv[0]);
        std::string why;
        auto child = ChildProcess::Start(argv, "", &why);
        Result r;
        if (!child) {
            ADD_FAILURE() << why;
            return r;
        }
        if (!child->Wait(30000, &r.nExit)) child->Kill();
        r.strOut = child->Output();
        r.strErr = child->Errors();
        return r;
    };
    for (const auto& [program, command] : pairs) {
        Result own = run({program, "--help"});
        Result host = RunHost({command, "--help"});
        EXPECT_EQ(own.nExit, 0);
        std::string expected = host.strOut;
        std::string prefix = std::string("qor-host ") + command;
        ASSERT_EQ(expected.rfind("usage: " + prefix, 0), 0u);
        // The 7 is the length of "usage: ", and the assertion above makes sure that the prefix
        // follows it: "usage: qor-host media-server-sim ..." becomes "usage: qor-media-server-sim
        // ...".
        expected.replace(7, prefix.size(), program);
        // The same words; the usage lines break where the name's length has them break.
        auto words = [](const std::string& s) {
            std::string out;
            // Turns every run of blanks and line breaks into one blank and drops those at the
            // start, so "a\n    b" and "a b" compare as equal. Only the words and their order
            // count.
            for (char c : s)
                if (c != ' ' && c != '\n') out += c;
                else if (!out.empty() && out.back() != ' ') out += ' ';
            return out;
        };
        EXPECT_EQ(words(own.strOut), words(expected)) << program;
        for (const std::vector<std::string>& bad :
             {std::vector<std::string>{"--port", "abc"}, {"--port", "-1"}, {"--port", "65536"}, {"--bitrate", "x"},
              {"--frobnicate"}}) {
            std::vector<std::string> args = {program};
            args.insert(args.end(), bad.begin(), bad.end());
            Result r = run(args);
            std::vector<std::string> hostArgs = {command};
            hostArgs.insert(hostArgs.end(), bad.begin(), bad.end());
            Result h = RunHost(hostArgs);
            if (std::string(command) == "store-server-sim" && bad[0] == "--bitrate") {
                EXPECT_EQ(r.nExit, 2);
                continue;
            }
            EXPECT_EQ(r.nExit, 2) << program << " " << bad[0];
            std::string same = h.strErr;
            // Replaces each occurrence of the command's name by the program's. The loop comes to
            // an end because the program's name does not contain the text being searched for.
            for (std::size_t at; (at = same.find(prefix)) != std::string::npos;) same.replace(at, prefix.size(), program);
            EXPECT_EQ(r.strErr, same) << program << " " << bad[0];
        }
    }
}

TEST(QorHostSimulators, RunUntilStoppedNotUntilTheirInputEnds) {
    if (!ChildProcess::CanSendStopSignals())
        GTEST_SKIP() << "a parent cannot send Ctrl-C or SIGTERM to a child without a console on Windows";
    for (const char* program : {"qor-media-server-sim", "qor-store-server-sim"}) {
        for (bool bInterrupt : {false, true}) {
            std::string why;
            // Standard input ends at once, as under `&` or in CI.
            auto child = ChildProcess::Start({BinPath(program), "--port", "0"}, "", &why);
            ASSERT_TRUE(child) << why;
            std::string line;
            // The line comes once the server has its port, which --port 0 leaves to the system. By
            // then the empty standard input is already at its end, so the exchange below tests a
            // server that has outlived its input.
            ASSERT_TRUE(child->ReadLine(&line, 30000)) << child->Errors();
            std::size_t at = line.find("127.0.0.1:");
            ASSERT_NE(at, std::string::npos) << line;
            std::string endpoint = line.substr(at);
            endpoint = endpoint.substr(0, endpoint.find(' '));
            // Still serving after its input has ended: a whole exchange works.
            std::vector<std::string> exchange = checks::Span("2024-5-1-0-0-0", "2024-5-2-0-0-0");
            // Index 2 is the value of --store-server in the list that Span builds. For the media
            // server the whole call is replaced below, since that server does not answer file-list
            // requests.
            exchange[2] = endpoint;
            if (std::string(program) == "qor-media-server-sim")
                exchange = {"relay-live", "--media-server", endpoint, "--device", "192.0.2.1:8000", "--channel", "0",
                            "--user", "u", "--password-file", "-", "--seconds", "1"};
            Result r = RunHost(exchange, "pw\n");
            EXPECT_EQ(r.nExit, 0) << program << r.strOut << r.strErr;
            ASSERT_TRUE(bInterrupt ? child->Interrupt() : child->Terminate());
            int nExit = -1;
            ASSERT_TRUE(child->Wait(10000, &nExit));
            // Both ways to stop end the program with 0; the last line of its output tells which of
            // the two it was.
            EXPECT_EQ(nExit, 0) << program;
            EXPECT_TRUE(Contains(child->Output(), bInterrupt ? "stopped (interrupted (Ctrl-C))" : "stopped (stopped by SIGTERM)"))
                << child->Output();
        }
    }
}
