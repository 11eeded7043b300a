// `qor-host check`: the plug-in's device roads against one recorder,
// through whatever SDKs lie next to it (the vendor's, or our simulators):
// SDK start-up, a login and a second one that shares it, live view of each
// channel with sound on and off, the file list of a span, playback of a
// listed recording with its controls, its download, the logouts and the
// SDK's clean-up. Read-only unless --with names the roads that move a
// camera (ptz), send sound to the site (talk) or write picture settings
// back (picture). Each step prints ok or FAIL with its time, what it
// measured, the cause and what to try (after a failed SDK call, from the
// SDK's own last error, which qor-host asks itself), and the plug-in's log
// entries under it. Calls that keep the caller longer than a host's thread
// may freeze fail their step.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "bounded_call.h"
#include "commands.h"
#include "demo/demo.h"
#include "report/demo_report.h"
#include "extras.h"
#include "field/field.h"
#include "field/listing.h"
#include "field/sdk_calls.h"
#include "host_platform/console.h"
#include "plugin_host.h"
#include "view_window.h"

namespace qorhost {

namespace {

namespace fs = std::filesystem;

// The folder a download goes to: --out DIR (kept), or a fresh temporary
// folder removed at the end.
class OutFolder {
public:
    // With --out the path is made absolute, so a later change of the working folder does not move
    // it. Nothing is created here: the constructor settles the path and whether the folder stays,
    // and Remove acts on that choice.
    explicit OutFolder(const std::string& strOut) {
        std::error_code ec;
        if (!strOut.empty()) {
            m_path = fs::absolute(PathFromUtf8(strOut), ec);
            m_bKeep = true;
            return;
        }
        std::random_device random;
        fs::path base = TemporaryFolder("or give the download a folder with --out DIR");
        // Eight hex digits of a random number keep two runs at the same time apart: the value
        // 0x1a2b gives qor-check-00001a2b.
        m_path = base / Fmt("qor-check-%08x", static_cast<unsigned>(random()));
    }
    // Remove may have run already when RunCheck called it by hand; a second remove_all on a path
    // that is gone does nothing.
    ~OutFolder() { Remove(); }
    // The temporary folder goes (--out stays).
    void Remove() const {
        // The overload with an error code does not throw for a file system error, which matters
        // because the destructor calls this. A folder that cannot be removed is left behind
        // without a word.
        std::error_code ec;
        if (!m_bKeep) fs::remove_all(m_path, ec);
    }
    // A copy would remove the folder in its own destructor while the first object still uses it.
    OutFolder(const OutFolder&) = delete;
    OutFolder& operator=(const OutFolder&) = delete;
    const fs::path& Path() const { return m_path; }
    bool Kept() const { return m_bKeep; }
    // Refused before the first step when the plug-in cannot take it.
    void CheckNarrowForm() const {
        // The qualifier is needed: inside the class the member of the same name hides the free
        // function. The two branches differ in the advice, since a user who gave no --out has no
        // folder to rename.
        if (m_bKeep)
            qorhost::CheckNarrowForm(m_path, "--out: '" + Utf8FromPath(m_path) + "'", "choose another folder");
        else
            qorhost::CheckNarrowForm(m_path, "the temporary folder '" + Utf8FromPath(m_path) + "'",
                                     "give --out a folder without them");
    }

private:
    fs::path m_path;
    bool m_bKeep = false;
};

// The roads that change something at the site. All start false, so a run without --with stays
// read-only.
struct Roads {
    bool bPtz = false, bTalk = false, bPicture = false;
};

// Splits --with at commas. Empty items are passed over, so "ptz,,talk" sets two flags and an empty
// text none; the comparison is exact, so " ptz" with a leading blank is refused with a UsageError.
Roads ReadRoads(const Arguments& args) {
    Roads roads;
    std::stringstream list(args.Text("with"));
    for (std::string item; std::getline(list, item, ',');) {
        if (item == "ptz")
            roads.bPtz = true;
        else if (item == "talk")
            roads.bTalk = true;
        else if (item == "picture")
            roads.bPicture = true;
        else if (!item.empty())
            throw UsageError("--with: '" + item + "' is not ptz, talk or picture");
    }
    return roads;
}

// A FAIL detail: the cause, then what to try.
std::string Cause(const std::string& strCause, const std::string& strTry) { return strCause + "; try: " + strTry; }

// One run against one recorder. Run drives the sections in order, LiveChannel and Files add
// records and logins as they go, and the End section gives back what m_logins holds. A step's body
// reports through its StepResult, while facts that later steps need (logged in, running, playing)
// go into variables outside the body, because a skipped body sets nothing.
class Check {
public:
    // The sink, host, report, target and folder are kept by reference and must outlive the check;
    // args is read here and not kept.
    Check(const Arguments& args, LogSink& sink, PluginHost& host, DemoReport& report, const DeviceTarget& target,
          const OutFolder& out)
        : m_sink(sink), m_host(host), m_report(report), m_t(target), m_out(out) {
        m_nSeconds = args.Int("seconds", 1, 3600, 5);
        m_roads = ReadRoads(args);
    }

    void Run();

private:
    // The body may look at the plug-in's entries so far (m_sink.Peek) to
    // name the cause; the report shows them under the step, and a step that
    // passed its own checks fails when the plug-in logged anything.
    // A step under a failure that it needs (SkipUnless) is listed as
    // skipped with the reason, so a failing run lists the same steps as one
    // that passes.
    template <typename Body>
    void Step(const std::string& strName, Body&& body) {
        // The outermost reason is shown, as it is the root cause: when the login failed and
        // therefore no live view runs either, the sound step names the login and not the live
        // view.
        if (!m_skipReasons.empty())
            m_report.Skip(strName, m_skipReasons.front());
        else
            m_report.Step(strName, [&](StepResult& r) {
                body(r);
                // Comes after the body because it judges the call times that the body's calls have
                // left in the result.
                FlagSlowCalls(r);
            });
    }
    // A slot of the plug-in that answers 1, called for the step (see SdkCall).
    template <typename Call>
    bool Sdk(StepResult& r, const char* pszSlot, const char* pszSdk, Call&& call) {
        // Any answer other than 1 is a failure, also other values that are not zero.
        return SdkCall(r, pszSlot, pszSdk, std::forward<Call>(call)) == 1;
    }
    // The same for a slot with outputs (see SdkCallWithOutputs).
    template <typename Out, typename Call>
    bool Sdk(StepResult& r, const char* pszSlot, const char* pszSdk, Out* pOut, Call&& call) {
        // The last argument tells which answers count as failed, here all but 1, in line with the
        // overload above.
        return SdkCallWithOutputs(r, pszSlot, pszSdk, kFreezeSeconds, pOut, std::forward<Call>(call),
                                  [](int n) { return n != 1; }) == 1;
    }
    // While it lives, the steps are skipped unless bCondition held.
    class SkipUnless {
    public:
        // The condition is judged once, here; a flag that changes later has no effect on this
        // guard. Guards live in nested scopes, so the reasons form a stack.
        SkipUnless(Check& check, bool bCondition, const std::string& strReason) : m_check(check), m_bPushed(!bCondition) {
            if (m_bPushed) m_check.m_skipReasons.push_back(strReason);
        }
        ~SkipUnless() {
            // Pops just what this guard pushed. A guard whose condition held must leave the stack
            // alone, or it would take away the reason of an outer one.
            if (m_bPushed) m_check.m_skipReasons.pop_back();
        }
        // A copy would pop the same reason a second time.
        SkipUnless(const SkipUnless&) = delete;
        SkipUnless& operator=(const SkipUnless&) = delete;

    private:
        Check& m_check;
        bool m_bPushed;
    };
    // Tells ahead of a step whether its body would run, for things that must be set up outside the
    // body, such as a window.
    bool WillRun() const { return m_skipReasons.empty() && m_report.StepsRun(); }
    bool Login(QOR_REALPLAY* rec, StepResult& r);
    void LiveChannel(int nChannel);
    void Files();
    template <typename Figures>
    void Seek(StepResult& r, QOR_FILEPLAY& rec, Figures& figures);
    void Download(const ListedFile& file);

    LogSink& m_sink;
    PluginHost& m_host;
    DemoReport& m_report;
    const DeviceTarget& m_t;
    const OutFolder& m_out;
    int m_nSeconds = 5;
    Roads m_roads;
    // The records sit behind pointers so that their addresses stay the same when the vector grows:
    // the plug-in is handed those addresses. The first entry is the first login, which the sharing
    // check and the logouts step rely on.
    std::vector<std::unique_ptr<QOR_REALPLAY>> m_logins;  // live records logged in, for the logouts
    bool m_bLoggedIn = false;
    // A stack filled by SkipUnless; empty means that steps run.
    std::vector<std::string> m_skipReasons;  // the first is shown
    bool m_bFileLogin = false;  // the file list logged in (kept by the plug-in until the clean-up)
};

// Logs the record in and, when that fails, has already failed the step, so callers just return.
// Success needs both the answer 1 and a handle above 0: an answer of 1 with handle 0 counts as
// refused.
bool Check::Login(QOR_REALPLAY* rec, StepResult& r) {
    CQOR_INetClient* c = m_host.Client();
    // The lambda copies the two pointers instead of referring to this frame, since a call that is
    // given up goes on after this function has returned. The record itself must live as long,
    // which is why callers keep it on the heap.
    int n = SdkCall(r, "QOR_RealPlayLogin", "NETSDK_Login", kFreezeSeconds, [c, rec] { return c->QOR_RealPlayLogin(rec); },
                    [rec](int nResult) { return nResult != 1 || rec->lLoginHandle <= 0; });
    if (n == 1 && rec->lLoginHandle > 0) return true;
    r.Check(false, FailureText(r.sdkError, SdkRoad::kLogin,
                               {Fmt("the recorder refused the login, handle %d", static_cast<int>(rec->lLoginHandle)),
                                "check --device, --user and the password file"}));
    return false;
}

// The order matters: the second login needs the first to share with, the channels and files need a
// login, the logouts need the records gathered on the way, and the clean-up unloads the plug-in
// and so has to be last.
void Check::Run() {
    CQOR_INetClient* c = m_host.Client();
    const ExtrasFound& f = Found();
    auto what = [](const std::string& strFile, bool bSim) {
        return strFile.empty() ? std::string("(not loaded)") : strFile + (bSim ? "  (our simulator)" : "");
    };
    Print("qor-host check\n");
    Print("  plug-in   %s\n", m_host.Path().c_str());
    Print("  netsdk    %s\n", what(f.strNetSdk, f.bNetSim).c_str());
    Print("  playsdk   %s\n", what(f.strPlaySdk, f.bPlaySim).c_str());
    Print("  host      %s%s\n", f.strHostLibrary.c_str(),
          f.bLogSink ? "" : "  (no log sink: the plug-in's log entries go to the host library)");
    std::string channels;
    // Joins the channel numbers with a comma before each but the first: 1, 2 and 3 become "1, 2,
    // 3".
    for (int n : m_t.channels) channels += (channels.empty() ? "" : ", ") + std::to_string(n);
    // The user name is held in GBK, as the plug-in takes it, and is converted to UTF-8 for the
    // output.
    Print("  recorder  %s, user \"%s\", channel%s %s\n", m_t.Describe().c_str(),
          qor::platform::GbkToUtf8(m_t.strUser).c_str(), m_t.channels.size() > 1 ? "s" : "", channels.c_str());
    Print("  span      %s; %d s of live view and of playback\n", m_t.SpanText().c_str(), m_nSeconds);
    Print("  out       %s%s\n", Utf8FromPath(m_out.Path()).c_str(), m_out.Kept() ? "" : " (removed at the end)");

    m_report.Section("SDK");
    // Starts nothing itself: it reports the result and the time that the host kept from loading.
    Step("start-up of the device SDK", [&](StepResult& r) {
        // Made when the plug-in was loaded; nothing has called the SDK since.
        if (m_host.StartupResult() != 1) r.sdkError = AskSdkLastError();
        // Names the slot the error belongs to, since the error was asked for here and not by a
        // wrapped call.
        if (r.sdkError) r.sdkError->strCall = "QOR_Startup";
        // The start did not go through SdkCall, so its time is entered by hand for the check on
        // slow calls.
        NoteCallTime(r, "NETSDK_Init (QOR_Startup)", m_host.StartupSeconds(), kFreezeSeconds);
        r.Check(m_host.StartupResult() == 1,
                FailureText(r.sdkError, SdkRoad::kOther,
                            {Fmt("QOR_Startup gave %d: the device SDK did not start", m_host.StartupResult()),
                             "put the vendor's netsdk and its companion files next to the plug-in"}));
        r.Detail("QOR_Startup 1");
    });

    m_report.Section("Logins  (" + m_t.Describe() + ")");
    // The record lives outside the step and on the heap, so that it can outlast a login call that
    // was given up. It has no window, as this login is never used to show a picture.
    auto first = std::make_unique<QOR_REALPLAY>(LiveRecord(m_t, m_t.channels.front(), nullptr));
    Step("login", [&](StepResult& r) {
        if (!Login(first.get(), r)) return;
        m_bLoggedIn = true;
        r.Detail(Fmt("login handle %d", static_cast<int>(first->lLoginHandle)));
    });
    // A record whose call was given up stays with the check (kept to the end).
    if (m_bLoggedIn || SdkCallsGivenUp()) m_logins.push_back(std::move(first));
    {
        // Covers the second login, all channels and the files; the End section lies outside and is
        // not held back by this reason.
        SkipUnless skip(*this, m_bLoggedIn, "every further road needs the login");
        // Declared outside the step for the same reason as the first: when its login call is given
        // up, the body returns without moving it and the line after the step keeps it.
        auto second = std::make_unique<QOR_REALPLAY>(LiveRecord(m_t, m_t.channels.front(), nullptr));
        Step("second login, shared", [&](StepResult& r) {
            // The first record is certain to be there: this body runs only when the first login
            // succeeded, and then its record was put into m_logins.
            std::int32_t lShared = m_logins.front()->lLoginHandle;
            if (!Login(second.get(), r)) return;
            // Moved before the handles are compared, so that a login that was not shared is still
            // logged out at the end. From here on the pointer second is empty.
            m_logins.push_back(std::move(second));
            r.Check(m_logins.back()->lLoginHandle == lShared,
                    Cause(Fmt("it got handle %d, not the shared %d", static_cast<int>(m_logins.back()->lLoginHandle),
                              static_cast<int>(lShared)),
                          "send this output to support: the plug-in did not share the login"));
            std::string held;
            // Equal handles show sharing on the plug-in's side; the simulator's count shows it on
            // the recorder's. A vendor's SDK has no such control, and then the step rests on the
            // handles alone.
            if (HasSimControl("SimNet_ActiveLogins")) {
                int n = SimNet_ActiveLogins(m_t.strIP.c_str(), m_t.nPort);
                r.Check(n == 1, Cause(Fmt("the simulated recorder holds %d logins, not 1", n),
                                      "send this output to support: the plug-in logged in again instead of sharing "
                                      "the login"));
                held = "; the recorder holds 1 login";
            }
            r.Detail(Fmt("shares handle %d%s", static_cast<int>(lShared), held.c_str()));
        });

        // The pointer is still set when the login did not succeed. A plain refusal lets the record
        // go with this scope; after a call given up it has to stay.
        if (second && SdkCallsGivenUp()) m_logins.push_back(std::move(second));
        for (int nChannel : m_t.channels) LiveChannel(nChannel);
        Files();
    }

    m_report.Section("End");
    {
        SkipUnless skip(*this, !m_logins.empty(), "no live login to give back");
        Step("logouts", [&](StepResult& r) {
            int nGiven = 0;
            // Goes backwards so that the first login is given back last, and its record is the one
            // looked at after the loop. With one channel and every login accepted there are three
            // shares: the first login, the second and the channel's own.
            for (auto it = m_logins.rbegin(); it != m_logins.rend(); ++it) {
                if (Sdk(r, "QOR_RealPlayLogout", "NETSDK_Logout", [c, pRec = it->get()] { return c->QOR_RealPlayLogout(pRec); })) {
                    ++nGiven;
                } else {
                    // A refusal fails the step but the loop goes on, so the other shares are still
                    // given back.
                    r.Check(false, FailureText(r.sdkError, SdkRoad::kOther,
                                               {"the recorder refused the logout",
                                                "nothing to do for the check; a recorder that keeps the session "
                                                "frees it after its own time-out"}));
                }
            }
            // The handle goes to -1 when the last share is returned, not before, so this is the
            // proof that the plug-in counted its shares down to nothing.
            r.Check(m_logins.front()->lLoginHandle == -1,
                    "the last logout did not log the recorder out (handle " +
                        std::to_string(m_logins.front()->lLoginHandle) + ")");
            // The plug-in keeps its recorded-file login until the SDK's
            // clean-up: nothing gives back what a list or a download took.
            std::string kept;
            if (m_bFileLogin) {
                kept = "; the recorded-file login is kept until the SDK's clean-up (the plug-in's design)";
                if (HasSimControl("SimNet_ActiveLogins")) {
                    int n = SimNet_ActiveLogins(m_t.strIP.c_str(), m_t.nPort);
                    // One login is the expected rest here. A count of 2 would mean that the live
                    // login is still held next to the recorded-file one.
                    r.Check(n == 1, Fmt("the simulated recorder holds %d logins after the live logouts, not 1 (the "
                                        "recorded-file one)",
                                        n));
                    kept += ": the recorder holds that 1 login";
                }
            }
            r.Detail(Fmt("%d shares given back; the live login ended (handle -1)%s", nGiven, kept.c_str()));
        });
        if (!SdkCallsGivenUp()) m_logins.clear();  // a call given up may still use one
    }
    // Stands outside every SkipUnless, so the plug-in is cleaned up and unloaded after a failed
    // login too.
    Step("clean-up of the device SDK", [&](StepResult& r) {
        // Bounded like every SDK call: a clean-up that hangs is given up.
        const char* pszCall = "NETSDK_Cleanup (QOR_Cleanup, Release, unload)";
        PluginHost* pHost = &m_host;
        // The step limit is in seconds and CallBounded takes milliseconds. Should the unload be
        // given up, the host must not be destroyed under it; RunCheck then ends the process before
        // its locals are destroyed.
        CallOutcome unload = CallBounded(pszCall, SdkCallLimitSeconds() * 1000, [pHost] { pHost->Unload(); });
        if (!unload.bReturned) {
            GiveUp(r, pszCall, unload);
            return;
        }
        NoteCallTime(r, pszCall, unload.fSeconds, kFreezeSeconds);
        // AbandonedCalls counts over the whole run, so a call given up many steps ago fails this
        // step as well, although the unload call itself came back in time.
        if (!r.Check(AbandonedCalls() == 0, "the plug-in was not unloaded: a call given up may still run in it"))
            return;
        std::string detail = "QOR_Cleanup, Release, plug-in unloaded";
        if (HasSimControl("SimNet_ActiveLogins")) {
            // Asked after the unload, when nothing may be left. Unlike in the logouts step the
            // count must now be 0, since the clean-up also ends the recorded-file login.
            int nLogins = SimNet_ActiveLogins(m_t.strIP.c_str(), m_t.nPort);
            int nViews = SimNet_RunningLiveViews(), nPlays = SimNet_RunningPlaybacks(),
                nDownloads = SimNet_RunningDownloads();
            r.Check(nLogins == 0, Fmt("the simulated recorder still holds %d logins", nLogins));
            r.Check(nViews + nPlays + nDownloads == 0,
                    Fmt("still running: %d live views, %d playbacks, %d downloads", nViews, nPlays, nDownloads));
            detail += "; the recorder holds 0 logins, nothing runs";
        }
        r.Detail(detail);
    });
}

// A refused call's FAIL text from the SDK's word; the condition passed on.
bool Refused(StepResult& r, bool bOk, SdkRoad road, const Advice& fallback) {
    // True means that the call was accepted, so callers write "if (!Refused(...)) return;". The
    // call stands in the argument list and is therefore finished, with its error in the result,
    // before this line reads the error.
    if (!bOk) r.Check(false, FailureText(r.sdkError, road, fallback));
    return bOk;
}

// Uses a record and login share of its own for the channel. The share is not given back here but
// in the logouts step, so the recorder stays logged in from one channel to the next.
void Check::LiveChannel(int nChannel) {
    CQOR_INetClient* c = m_host.Client();
    m_report.Section(Fmt("Live view  (channel %d)", nChannel));
    // No window for steps that will not run (a real one would start Wine's
    // desktop, which holds the output open after the end).
    ViewWindow window(m_t.Describe() + " channel " + std::to_string(nChannel), Found().bNetSim, WillRun());
    auto rec = std::make_unique<QOR_REALPLAY>(LiveRecord(m_t, nChannel, window.Handle()));
    // Kept outside the steps because the later ones depend on them. They are separate because a
    // view that was refused leaves a login that still has to be given back.
    bool bLoggedIn = false, bRunning = false;
    Step(Fmt("live view, channel %d", nChannel), [&](StepResult& r) {
        if (!Login(rec.get(), r)) return;
        bLoggedIn = true;
        if (!Refused(r, Sdk(r, "QOR_RealPlayStart", "NETSDK_RealPlay", [c, pRec = rec.get()] { return c->QOR_RealPlayStart(pRec, nullptr); }),
                     SdkRoad::kLive,
                     {Fmt("the recorder refused the live view of channel %d", nChannel),
                      "check --channel against the recorder's channels"}))
            return;
        // Set as soon as the start was accepted and ahead of every check, so that a step that
        // fails further down still gets its view stopped by the stop step.
        bRunning = true;
        // The simulated SDK tells which channel the view shows.
        SIMNET_LIVE_VIEW view{};
        // Read from left to right: without the simulator, or when it knows no such view, the
        // channel is not checked at all; a wrong channel fails the step and ends it.
        if (HasSimControl("SimNet_GetLiveView") && SimNet_GetLiveView(rec->lPlayHandle, &view) == 1 &&
            !r.Check(view.nChannel == nChannel,
                     Cause(Fmt("the simulated recorder shows channel %d in this live view, not %d",
                               static_cast<int>(view.nChannel), nChannel),
                           "send this output to support: the plug-in started the wrong channel")))
            return;
        std::uint64_t nFrames0 = 0, nBytes0 = 0, nFrames = 0, nBytes = 0;
        // The counters may not start at zero, so their first values are the base for all later
        // ones. With a base of 10 and readings of 35 and 60, the totals are 25 and 50 and each
        // second shows 25 frames.
        bool bCounted = window.Drawn(&nFrames0, &nBytes0);
        // A vendor's play SDK counts nothing: qor-host looks at the pixels
        // of its own window instead, from the start on, once a second.
        std::uint64_t nPicture0 = 0, nLastPicture = 0;
        // The pixels are looked at only when the window gives no counts; the first look is the
        // picture before anything was drawn.
        bool bLooked = !bCounted && window.Look(&nPicture0);
        nLastPicture = nPicture0;
        int nDrawnSeconds = 0, nChangedSeconds = 0;
        for (int second = 1; second <= m_nSeconds; ++second) {
            std::uint64_t nF = 0, nB = 0;
            // The totals so far, kept before they are overwritten; the difference gives the
            // figures of this one second.
            std::uint64_t nLastF = nFrames, nLastB = nBytes;
            if (!SleepUnlessStopped(1000)) {
                r.Check(false, "stopped (Ctrl-C)");
                return;
            }
            if (bCounted && window.Drawn(&nF, &nB)) {
                nFrames = nF - nFrames0;
                nBytes = nB - nBytes0;
                r.extraLines.push_back(Fmt("%3d s  %6llu frames/s  %9llu bytes/s", second,
                                           static_cast<unsigned long long>(nFrames - nLastF),
                                           static_cast<unsigned long long>(nBytes - nLastB)));
                StatusLine("        %s", r.extraLines.back().c_str());
            }
            std::uint64_t nPicture = 0;
            if (bLooked && window.Look(&nPicture)) {
                // Compares with the first picture to see whether anything was drawn, and on the
                // next line with the last one to see whether it moves. A start value of 7 followed
                // by 9, 9 and 8 gives 3 drawn seconds and 2 changed ones.
                nDrawnSeconds += nPicture != nPicture0 ? 1 : 0;
                nChangedSeconds += nPicture != nLastPicture ? 1 : 0;
                nLastPicture = nPicture;
            }
        }
        if (bCounted) {
            r.Check(nFrames > 0, Cause(Fmt("nothing was drawn in %d s", m_nSeconds),
                                       "check that the channel has a camera and the recorder sends video"));
            // The average over the whole time: 125 frames in 5 s print as 25 frames/s. The divisor
            // cannot be 0, as --seconds starts at 1.
            r.Detail(Fmt("%d s in %s: %.0f frames/s, %.0f bytes/s", m_nSeconds, window.Describe().c_str(),
                         static_cast<double>(nFrames) / m_nSeconds, static_cast<double>(nBytes) / m_nSeconds));
        } else if (bLooked) {
            // Judged by the drawn seconds, not the changed ones: a camera on a scene where nothing
            // moves may well give the same picture every second.
            r.Check(nDrawnSeconds > 0,
                    Cause(Fmt("nothing was drawn in %d s into %s: its client area stayed as it was", m_nSeconds,
                              window.Describe().c_str()),
                          "check that the channel has a camera and the recorder sends video; the SDK draws into the "
                          "window it is given"));
            r.Detail(Fmt("%d s in %s (this SDK reports no figures): the picture changed in %d of %d s", m_nSeconds,
                         window.Describe().c_str(), nChangedSeconds, m_nSeconds));
        } else {
            // Neither counts nor pixels could be had, so the step rests on the accepted start and
            // says so instead of claiming a picture.
            r.Detail(Fmt("%d s in %s (this SDK reports no figures; what it drew was not looked at)", m_nSeconds,
                         window.Describe().c_str()));
        }
    });
    {
        // Holds for all steps down to the stop, which has nothing to stop when the view never
        // started.
        SkipUnless skip(*this, bRunning, Fmt("the live view of channel %d did not start", nChannel));
        Step(Fmt("sound on and off, channel %d", nChannel), [&](StepResult& r) {
            if (!Refused(r, Sdk(r, "QOR_RealPlayAudioStart", "NETSDK_OpenSound", [c, pRec = rec.get()] { return c->QOR_RealPlayAudioStart(pRec); }),
                         SdkRoad::kOther, {"the SDK refused to open the sound", "check that the channel records sound"}))
                return;
            Refused(r, Sdk(r, "QOR_RealPlayAudioStop", "NETSDK_CloseSound", [c, pRec = rec.get()] { return c->QOR_RealPlayAudioStop(pRec); }),
                    SdkRoad::kOther, {"the SDK refused to close the sound", "try again"});
            r.Detail("QOR_RealPlayAudioStart 1, QOR_RealPlayAudioStop 1");
        });
        // A road that was not asked for gets no step at all, not a skipped one, so it does not
        // appear in the list.
        if (m_roads.bPtz)
            Step(Fmt("pan-tilt-zoom, channel %d: a small move and its stop", nChannel), [&](StepResult& r) {
                // Host command 22 (tilt up) at speed 1; start value 0 stops it.
                if (!Refused(r, Sdk(r, "QOR_PTZControl", "NETSDK_PTZControl", [c, pRec = rec.get()] { return c->QOR_PTZControl(pRec, 0, 22, 1, 1, 0, 0); }),
                             SdkRoad::kOther, {"the recorder refused the move", "check that the channel has a pan-tilt head"}))
                    return;
                // The result is not looked at: whether the wait ran its 0.3 s or was cut short,
                // the code goes on to the stop command, so that the camera is not left moving.
                SleepUnlessStopped(300);
                Refused(r, Sdk(r, "QOR_PTZControl", "NETSDK_PTZControl", [c, pRec = rec.get()] { return c->QOR_PTZControl(pRec, 0, 22, 0, 1, 0, 0); }),
                        SdkRoad::kOther, {"the recorder refused the stop", "stop the camera at the recorder"});
                r.Detail("tilt up at speed 1 for 0.3 s, then stopped");
            });
        if (m_roads.bTalk)
            Step(Fmt("talk, channel %d: volume 50, stop", nChannel), [&](StepResult& r) {
                if (!Refused(r, Sdk(r, "QOR_RealPlayVoiceComStart", "NETSDK_StartTalk", [c, pRec = rec.get()] { return c->QOR_RealPlayVoiceComStart(pRec); }),
                             SdkRoad::kOther, {"the recorder refused the talk", "check the recorder's talk input and microphone"}))
                    return;
                // No return on a refusal here: the talk is already open and has to be stopped in
                // any case.
                Refused(r, Sdk(r, "QOR_SetRealPlayVoiceComVolume", "NETSDK_SetTalkVolume", [c, pRec = rec.get()] { return c->QOR_SetRealPlayVoiceComVolume(pRec, 50); }),
                        SdkRoad::kOther, {"the talk volume was refused", "try again"});
                Refused(r, Sdk(r, "QOR_RealPlayVoiceComStop", "NETSDK_StopTalk", [c, pRec = rec.get()] { return c->QOR_RealPlayVoiceComStop(pRec); }),
                        SdkRoad::kOther, {"the talk did not stop", "stop it at the recorder"});
                r.Detail("talk started, volume 50, stopped");
            });
        if (m_roads.bPicture)
            Step(Fmt("picture parameters, channel %d: read, written back", nChannel), [&](StepResult& r) {
                struct Picture {
                    // Starting at -1 makes a value that the slot did not fill in show up as such
                    // in the output.
                    int a = -1, b = -1, c = -1, d = -1;
                };
                // Takes the target as an argument, so the same lambda serves the first read and
                // the one after writing back.
                auto get = [c, pRec = rec.get()](Picture& p) {
                    return c->QOR_GetVideoPara(pRec, &p.a, &p.b, &p.c, &p.d);
                };
                Picture p;
                if (!Refused(r, Sdk(r, "QOR_GetVideoPara", "NETSDK_GetVideoEffect", &p, get), SdkRoad::kOther,
                             {"the SDK did not give the picture parameters", "try again"}))
                    return;
                // Captures p by value, so what is written is exactly the four values that were
                // read.
                Refused(r, Sdk(r, "QOR_SetVideoPara", "NETSDK_SetVideoEffect", [c, pRec = rec.get(), p] { return c->QOR_SetVideoPara(pRec, p.a, p.b, p.c, p.d); }),
                        SdkRoad::kOther, {"writing them back unchanged was refused", "try again"});
                // A fresh set of -1 values, not a copy of p: otherwise a read that filled in
                // nothing would look like a perfect match.
                Picture p2;
                bool bRead = Sdk(r, "QOR_GetVideoPara", "NETSDK_GetVideoEffect", &p2, get);
                r.Check(bRead && p2.a == p.a && p2.b == p.b && p2.c == p.c && p2.d == p.d,
                        Fmt("read back as %d %d %d %d, not %d %d %d %d", p2.a, p2.b, p2.c, p2.d, p.a, p.b, p.c, p.d));
                r.Detail(Fmt("%d %d %d %d, written back and read again unchanged", p.a, p.b, p.c, p.d));
            });
        Step(Fmt("stop the live view, channel %d", nChannel), [&](StepResult& r) {
            if (Sdk(r, "QOR_RealPlayStop", "NETSDK_StopRealPlay", [c, pRec = rec.get()] { return c->QOR_RealPlayStop(pRec); })) {
                r.Detail("QOR_RealPlayStop 1");
                return;
            }
            // A live view left running would hold the recorder's stream: once more.
            bool bSecond = Sdk(r, "QOR_RealPlayStop", "NETSDK_StopRealPlay", [c, pRec = rec.get()] { return c->QOR_RealPlayStop(pRec); });
            Advice what = {bSecond ? "the SDK refused the stop of the live view; a second stop ended it"
                                   : "the SDK refused the stop of the live view twice: it may still run",
                           "send this output to support"};
            // The SDK's word is on the first refusal; the cause stays the stop's.
            r.Check(false, what.strCause + (r.sdkError ? " (" + r.sdkError->Describe() + ")" : std::string()) +
                               "; try: " + what.strTry);
        });
    }
    // The login is kept for the logouts step. A record whose login was plainly refused has nothing
    // to give back and goes with this function.
    if (bLoggedIn || SdkCallsGivenUp()) m_logins.push_back(std::move(rec));
}

// Lists the span, plays the first file found and downloads it. One record serves the list and the
// playback, the download gets another. Only the first channel is used, however many were given.
void Check::Files() {
    CQOR_INetClient* c = m_host.Client();
    const int nChannel = m_t.channels.front();
    m_report.Section(Fmt("Recorded files  (channel %d, %s)", nChannel, m_t.SpanText().c_str()));
    ViewWindow window(m_t.Describe() + " playback channel " + std::to_string(nChannel), Found().bNetSim, WillRun());
    // Kept to the end: a call given up may still write into it.
    QOR_FILEPLAY& rec = *KeptRecord(FileRecord(m_t, nChannel, window.Handle()));
    rec.nPlayPort = 0;
    std::vector<ListedFile> files;
    Step("file list", [&](StepResult& r) {
        ListOutcome list = ListSpan(c, &rec, m_t, r);
        // The order of the two tests matters: after a call given up its thread may still be
        // writing the record, so the handle is not read then.
        m_bFileLogin = r.strGivenUp.empty() && rec.lLoginHandle > 0;
        // Taken before the outcome is checked: entries that came with a failed list still let the
        // playback and the download be tried.
        files = list.files;
        if (!r.Check(list.bOk, list.strFailure)) return;
        r.Detail(list.strDetail);
    });
    // Lives to the end of the function and so covers the download as well. The guard further down
    // adds its own reason for the controls, but this one is shown first.
    SkipUnless needsFile(*this, !files.empty(), "playback and download need a listed recording");
    // With an empty list this is a blank entry. Its steps are skipped, yet the lines between them
    // still run and need something to read.
    const ListedFile file = files.empty() ? ListedFile{} : files.front();
    // The record holds a bare pointer, so the text must outlive both this function and a call that
    // was given up.
    rec.szFileName = KeptText(file.strNumber);
    bool bPlaying = false;
    // The position (or -1 when the SDK has reported none yet) and the line
    // of figures the host would read (from the plug-in's own tables: no SDK
    // call).
    auto figures = [&]() {
        float fPos = -1;
        short nPlayed = -1, nTotal = -1;
        bool bPos = c->QOR_FilePlayGetCurPos(&rec, &fPos) == 1;
        c->QOR_FilePlayPlayCurTime(&rec, &nPlayed);
        c->QOR_FilePlayPlayTotalTime(&rec, &nTotal);
        // The number is for the checks, the text for the report. The inner Fmt result is a
        // temporary that lives until the whole expression is done, so its c_str() is valid while
        // the outer one reads it.
        return std::make_pair(bPos ? fPos : -1.0f,
                              Fmt("position %s, played %d s of %d s", bPos ? Fmt("%.3f", fPos).c_str() : "not reported",
                                  nPlayed, nTotal));
    };
    Step(Fmt("playback for %d s", m_nSeconds), [&](StepResult& r) {
        if (!Refused(r, Sdk(r, "QOR_FilePlayStart", "NETSDK_PlayBackByRecordFile", [c, pRec = &rec] { return c->QOR_FilePlayStart(pRec); }),
                     SdkRoad::kPlayback,
                     {"the recorder refused to play the recording",
                      "list the files again; the recording may be in use or damaged"}))
            return;
        // Set ahead of the watching, so the controls and the stop also run when the position check
        // below fails.
        bPlaying = true;
        for (int second = 1; second <= m_nSeconds; ++second) {
            // Leaves the loop instead of the step, so a stopped run still reports the position it
            // reached.
            if (!SleepUnlessStopped(1000)) break;
            r.extraLines.push_back(Fmt("%3d s  %s", second, figures().second.c_str()));
            StatusLine("        %s", r.extraLines.back().c_str());
        }
        float fPos = figures().first;
        // Both 0 and the -1 for "not reported" fail here, so a playback that started but never
        // gave a position does not pass.
        r.Check(fPos > 0, Cause("the position did not move", "check the recording at the recorder"));
        r.Detail(Fmt("recording %s in %s; %s", file.strNumber.c_str(), window.Describe().c_str(),
                     figures().second.c_str()));
    });
    {
        SkipUnless skip(*this, bPlaying, "the controls need a running playback");
        Step("pause and resume", [&](StepResult& r) {
            if (!Refused(r, Sdk(r, "QOR_FilePlayPause", "NETSDK_PausePlayBack", [c, pRec = &rec] { return c->QOR_FilePlayPause(pRec, 1); }),
                         SdkRoad::kPlayback, {"the pause was refused", "try again"}))
                return;
            // Lets a position report that was already on its way arrive before the first reading;
            // the second one is taken a full second later.
            SleepUnlessStopped(300);
            float f1 = figures().first;
            SleepUnlessStopped(1000);
            float f2 = figures().first;
            // An exact comparison is meant: nothing is computed between the readings, so a held
            // position gives the same number again. A position that moved fails the step, but the
            // resume below is still sent.
            r.Check(f1 == f2, Fmt("the position moved while paused (%.4f to %.4f)", f1, f2));
            Refused(r, Sdk(r, "QOR_FilePlayPause", "NETSDK_PausePlayBack", [c, pRec = &rec] { return c->QOR_FilePlayPause(pRec, 0); }),
                    SdkRoad::kPlayback, {"the resume was refused", "try again"});
            r.Detail(Fmt("held at %.3f for 1 s while paused, resumed", f1));
        });
        Step("speed: faster, then normal", [&](StepResult& r) {
            if (!Refused(r, Sdk(r, "QOR_FilePlaySetRate", "NETSDK_FastPlayBack", [c, pRec = &rec] { return c->QOR_FilePlaySetRate(pRec, 1); }),
                         SdkRoad::kPlayback, {"faster was refused", "try again"}))
                return;
            // Lets the faster speed run for half a second before it is taken back.
            SleepUnlessStopped(500);
            Refused(r, Sdk(r, "QOR_FilePlaySetRate", "NETSDK_NormalPlayBack", [c, pRec = &rec] { return c->QOR_FilePlaySetRate(pRec, 0); }),
                    SdkRoad::kPlayback, {"normal speed was refused", "try again"});
            r.Detail("QOR_FilePlaySetRate 1, then 0");
        });
        // Runs after the resume and at normal speed, since the steps before it have undone their
        // own changes.
        Step("seek to the middle", [&](StepResult& r) { Seek(r, rec, figures); });
        Step("stop the playback", [&](StepResult& r) {
            Refused(r, Sdk(r, "QOR_FilePlayStop", "NETSDK_StopPlayBack", [c, pRec = &rec] { return c->QOR_FilePlayStop(pRec); }),
                    SdkRoad::kPlayback, {"the stop was refused", "send this output to support"});
            r.Detail("QOR_FilePlayStop 1; the playback's login share given back");
        });
    }
    // Comes when the playback has been stopped, and outside the guard for the controls: a
    // recording that would not play is still downloaded.
    Download(file);
}

// Seeks to 0.5 and reads the position every 50 ms until it arrives, turns out to be elsewhere, or
// the time is over. Arrival within 3 s passes; a later one, none at all and a wrong place each
// fail with a cause of their own. It is a template because the figures come from a lambda, whose
// type has no name.
template <typename Figures>
void Check::Seek(StepResult& r, QOR_FILEPLAY& rec, Figures& figures) {
    CQOR_INetClient* c = m_host.Client();
    // Read before the seek, as it is what later tells "has not moved" from "went somewhere else".
    const float fBefore = figures().first;
    if (!Refused(r, Sdk(r, "QOR_FilePlaySetCurPos", "NETSDK_SeekPlayBack", [c, pRec = &rec] { return c->QOR_FilePlaySetCurPos(pRec, 0.5f); }),
                 SdkRoad::kPlayback, {"the seek was refused", "try again"}))
        return;
    // The SDK reports the new position with its next callback: 3 s for it.
    // One that gets there later is watched 10 s longer, to say when.
    auto started = std::chrono::steady_clock::now();
    // Half a tenth either way: 0.46 counts as 0.5, 0.56 does not. Some play is needed because the
    // playback runs on while it is watched.
    auto near = [](float f, float g) { return std::fabs(f - g) < 0.05f; };
    float fPos = fBefore;
    // Stays -1 when the target was never reached; the branches below rely on that sign.
    double fArrived = -1;
    while (SleepUnlessStopped(50)) {
        fPos = figures().first;
        double fWaited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (near(fPos, 0.5f)) {
            fArrived = fWaited;
            break;
        }
        // Elsewhere than before and than the target: no use waiting.
        if (fWaited >= 3.0 && !near(fPos, fBefore)) break;
        // The 3 s allowed and the 10 s of further watching.
        if (fWaited >= 13.0) break;
    }
    if (fArrived >= 0 && fArrived <= 3.0) {
        r.Detail(Fmt("read back %s", figures().second.c_str()));
        return;
    }
    // Arrived, but late: at 7.2 s, for example, the step fails and names that time, although the
    // seek itself worked.
    if (fArrived >= 0) {
        r.Check(false, Cause(Fmt("the SDK accepted the seek, but its position reached about 0.5 only after %.1f s "
                                 "(a host reads the old position until then)",
                                 fArrived),
                             "nothing wrong with the recording: the SDK seeks late, or reports its position on a "
                             "slow timer; send this output to the SDK's maker"));
    } else if (near(fPos, fBefore)) {
        r.Check(false, Cause(Fmt("the SDK accepted the seek, but its position has not moved towards 0.5 in 13 s "
                                 "(%.3f before, %.3f now)",
                                 fBefore, fPos),
                             "the SDK did not carry the seek out; send this output to the SDK's maker"));
    } else {
        r.Check(false, Cause(Fmt("the position read back is %.3f, not about 0.5", fPos), "check the recording's length"));
    }
}

// Uses a kept record without a window. Its two names are kept texts, because the record only
// points at them and a download given up may still read them.
void Check::Download(const ListedFile& file) {
    CQOR_INetClient* c = m_host.Client();
    // The recording's own number goes into the name: number 12 is saved as record-12.dat.
    const fs::path target = m_out.Path() / ("record-" + file.strNumber + ".dat");
    const std::string targetText = PathText(target);
    QOR_FILEPLAY& rec = *KeptRecord(FileRecord(m_t, m_t.channels.front(), nullptr));
    rec.szDownLoadFileName = KeptText(file.strNumber);
    rec.szSaveFileName = KeptText(targetText);
    Step("download into --out", [&](StepResult& r) {
        std::string why;
        // Tried before the recorder is asked for anything, so that a folder problem is reported as
        // such and not as a failed download.
        if (!r.Check(FolderWritable(m_out.Path(), &why),
                     Cause("cannot write into " + Utf8FromPath(m_out.Path()) + ": " + why, "give --out a folder you can write")))
            return;
        DownloadOutcome d = FollowDownload(c, &rec, target, file.nLength, 10, r);
        // An empty text means success; otherwise it is the complete cause for the FAIL line.
        std::string failure = DownloadFailure(d, r);
        if (!failure.empty()) {
            // Takes up an error of the removal and drops it: the step fails with the download's
            // cause, not with that of the tidying up.
            std::error_code ec;
            fs::remove(target, ec);  // a part is no recording
            r.Check(false, failure);
            return;
        }
        r.extraLines.push_back("[####################] 100%");
        r.Detail(Fmt("%s, %s in %.1f s", target.filename().string().c_str(), d.SizeText(true).c_str(), d.fSeconds));
    });
}

// Every option is read and checked before the plug-in is loaded, so a mistake on the command line
// ends the run before the recorder is touched. The locals are destroyed in reverse order, which
// the order of their declarations makes use of.
int RunCheck(const Arguments& args) {
    DeviceTarget target = ReadDeviceTarget(args);
    // The result is dropped here and on the next line: the calls are made for their errors. The
    // constructor of Check reads both options again, when the plug-in is already loaded.
    ReadRoads(args);
    args.Int("seconds", 1, 3600, 5);
    const RecordersFile recorders = ApplyRecordersOption(args);
    SetQuiet(args.Has("quiet"));
    const std::string strJson = ReportFileOption(args, "json");
    const std::string strJUnit = ReportFileOption(args, "junit");
    ApplyStepLimitOption(args);
    // Declared before the host, so the plug-in's host is destroyed first and the folder is removed
    // after it.
    const OutFolder out(args.Text("out"));  // removed at the end, also after a call given up
    out.CheckNarrowForm();
    InstallStopHandler();
    LogSink sink;
    // The report shows the entries under the step they belong to; printing them as they arrive
    // would show them twice or between the steps.
    sink.SetPrinting(false);
    PluginHost host;
    // Also runs QOR_Startup, whose result and time the first step reports.
    host.Load(args.Text("plugin"));
    DemoReport report(sink);
    report.ShowTimes(true);
    {
        // On the heap so that it can be let go without being destroyed, which a local object does
        // not allow.
        auto check = std::make_unique<Check>(args, sink, host, report, target, out);
        check->Run();
        // A call given up may still write into the records the check holds:
        // they stay until the process ends (EndProcess).
        if (AbandonedCalls() > 0) check.release();
    }
    report.FinishFigures();
    DemoReport::RunInfo info = RecorderRunInfo("qor-host check", host, report, target);
    info.options = {NumberValue("seconds", args.Int("seconds", 1, 3600, 5)), TextValue("with", args.Text("with")),
                    NumberValue("step_limit_s", SdkCallLimitSeconds())};
    // Written after the check is done, so the clean-up step is in the reports too.
    bool bWritten = report.WriteFiles(strJson, strJUnit, std::string(), info);
    PrintAlways("\n%s\n", info.strSummary.c_str());
    if (report.Interrupted()) {
        // Standard output is flushed first, so that the summary stands above this line when both
        // go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host check: %s%s\n", report.StopReasonText().c_str(),
                     strJson.empty() && strJUnit.empty() ? ""
                                                         : "; the reports hold the steps done, the one cut short and "
                                                           "those not run");
    }
    // Reports that could not be written turn a passing run into a failed one. A status that is
    // already something else is kept, as it tells more.
    const int nStatus = !bWritten && report.ExitStatus() == kExitOk ? kExitFailed : report.ExitStatus();
    // After a call given up nothing that it may still use is freed under
    // it: the process ends here (its temporary folder removed first).
    if (AbandonedCalls() > 0) {
        // Called by hand because EndProcess does not come back here after a call given up, so the
        // destructor of out would never run.
        out.Remove();
        return EndProcess(nStatus);
    }
    return nStatus;
}

// The device and span options come first, then those of this command, in the order they are listed
// here.
std::vector<OptionDef> CheckOptions() {
    std::vector<OptionDef> options = DeviceOptions(true);
    for (const OptionDef& o : SpanOptions()) options.push_back(o);
    // The same range and default stand in the args.Int calls of RunCheck and of the constructor of
    // Check; change them together.
    options.push_back({"seconds", "S", "seconds of live view and of playback (default 5)", false, false, 1, 3600});
    options.push_back({"out", "DIR", "where the download goes (default: a temporary folder, removed)", false});
    options.push_back({"with", "LIST", "also ptz, talk, picture (comma-separated): roads that change the site", false});
    options.push_back(kRecordersOption);
    for (const OptionDef& o : ReportFileOptions()) options.push_back(o);
    options.push_back({"quiet", nullptr, "show only the step lines and the summary", false});
    options.push_back(kStepLimitOption);
    options.push_back(kFieldPluginOption);
    return options;
}

}  // namespace

const CommandDef& CheckCommand() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid and the option list is put together once.
    static const CommandDef command = {
        "check",
        "every device road of the plug-in against one recorder, step by step",
        "Loads the plug-in with the SDKs next to it and walks the device roads against the\n"
        "recorder: SDK start-up; login, and a second login that shares it; live view of each\n"
        "--channel for S seconds (frames and bytes per second where the SDK reports them);\n"
        "sound on and off; the file list of the span; playback of the first listed recording\n"
        "with pause, resume, a speed change and a seek; its download into --out; logouts; the\n"
        "SDK's clean-up. Nothing on the recorder is changed unless --with names ptz (a small\n"
        "move and its stop), talk (sound sent to the site) or picture (parameters written back\n"
        "unchanged). Each step prints ok or FAIL with the cause and what to try, and the\n"
        "plug-in's log entries under it. Exit status 0 only when every step passed.",
        CheckOptions(),
        &RunCheck,
    };
    return command;
}

}  // namespace qorhost
