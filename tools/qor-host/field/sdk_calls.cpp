// The SDK's word on a failed call and the times of the calls; see sdk_calls.h.
#include "field/sdk_calls.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "cli.h"
#include "extras.h"
#include "host_platform/console.h"
#include "output.h"
#include "sdk/netsdk_api.h"
#include "sdk/netsdk_error_texts.h"

namespace qorhost {

std::optional<SdkError> AskSdkLastError() {
    // The type is the contract's; decltype makes the linker look for nothing.
    auto pfn = reinterpret_cast<decltype(&::NETSDK_GetLastError)>(NetSdkOperation(90));
    if (pfn == nullptr) return std::nullopt;
    SdkError e;
    e.nCode = pfn();
    e.strText = qor::platform::GbkToUtf8(qor::sdk::DvrErrorTextOf(e.nCode));
    return e;
}

namespace {

struct CodeAdvice {
    std::uint32_t nCode;
    SdkRoad road;  // kOther: on every road
    const char* pszCause;
    const char* pszTry;
};

// First match wins: a row for the road before the row for every road.
const CodeAdvice kCodeAdvice[] = {
    {0x80000064, SdkRoad::kOther, "the recorder refused the password",
     "put the account's password alone on the first line of --password-file"},
    {0x80000065, SdkRoad::kOther, "the recorder has no such account", "check --user"},
    {0x80000066, SdkRoad::kOther, "the recorder did not answer the login in time",
     "check the network to the recorder, then try again"},
    {0x80000067, SdkRoad::kOther, "the account is logged in elsewhere and the recorder takes one login of it",
     "log it out there, or use another account"},
    {0x80000068, SdkRoad::kOther, "the account is locked on the recorder", "unlock it there, or use another"},
    {0x80000069, SdkRoad::kOther, "the recorder has blocked this account or address",
     "ask the recorder's administrator"},
    {0x8000006A, SdkRoad::kOther, "the recorder is busy (not enough resources)",
     "close other viewers, then try again"},
    {0x8000006B, SdkRoad::kOther, "the recorder cannot be reached",
     "check --device (address and port), the network, and that the recorder is on"},
    {0x8000006C, SdkRoad::kOther, "the network connection to the recorder failed",
     "check --device, the network and firewalls"},
    {0x80000002, SdkRoad::kLogin, "the recorder did not answer the login (network error or time-out)",
     "check --device (address and port), the network, and that the recorder is on"},
    {0x80000002, SdkRoad::kQuery, "the recorder's answer to the query did not come within the wait",
     "a shorter span (--from/--to), or check the network to the recorder and its load"},
    {0x80000002, SdkRoad::kOther, "the network timed out", "check the network to the recorder, then try again"},
    {0x80000003, SdkRoad::kOther, "the recorder speaks another protocol than this SDK",
     "use the SDK version that the recorder's maker gives for it"},
    {0x80000005, SdkRoad::kOther, "the recorder cannot open this channel",
     "check --channel against the recorder's channels (some recorders number them from 33)"},
    {0x80000007, SdkRoad::kLive, "the SDK refused the channel",
     "check --channel against the recorder's channels (some recorders number them from 33)"},
    {0x80000007, SdkRoad::kQuery, "the SDK refused the query (the channel or the span)",
     "check --channel against the recorder's channels (some recorders number them from 33), and the span"},
    {0x80000018, SdkRoad::kQuery, "no recordings in the span",
     "another --date, --from/--to or --channel, or check the recorder's recording plan"},
    {0x80000018, SdkRoad::kOther, "the recorder has no such recording any more", "list the files again"},
    {0x80000013, SdkRoad::kDownload, "the SDK cannot open the file to write", "check --out"},
    {0x80000013, SdkRoad::kOther, "the SDK cannot open the file", "check the path"},
    {0x80000016, SdkRoad::kQuery, "the SDK's buffer is too small for the answer", "a shorter span (--from/--to)"},
    {0x80000017, SdkRoad::kOther, "this SDK does not support the operation",
     "ask the SDK's maker for a version that does"},
    {0x80000008, SdkRoad::kOther, "the SDK did not start", "put the vendor's netsdk and its companion files next to "
                                                           "the plug-in"},
    {0x8000001D, SdkRoad::kOther, "the SDK is not initialised",
     "put the vendor's netsdk and its companion files next to the plug-in"},
    {0x8000001E, SdkRoad::kDownload, "the SDK says the download has ended", "download it again"},
};

}  // namespace

Advice AdviceFor(const std::optional<SdkError>& error, SdkRoad road, const Advice& fallback) {
    if (!error) return fallback;
    for (const CodeAdvice& a : kCodeAdvice)
        if (a.nCode == error->nCode && (a.road == road || a.road == SdkRoad::kOther)) return {a.pszCause, a.pszTry};
    return fallback;
}

std::string FailureText(const std::optional<SdkError>& error, SdkRoad road, const Advice& fallback) {
    Advice a = AdviceFor(error, road, fallback);
    return a.strCause + (error ? " (" + error->Describe() + ")" : std::string()) + "; try: " + a.strTry;
}

const OptionDef kStepLimitOption = {
    "step-limit", "S",
    "seconds one SDK call may take before its step fails and the rest is not run (default 30)", false};

namespace {
int g_nLimitSeconds = 30;
std::mutex g_givenUpLock;
std::string g_strGivenUp;  // the first call given up: what the later steps say
}  // namespace

void ApplyStepLimitOption(const Arguments& args) { g_nLimitSeconds = args.Int("step-limit", 1, 86400, 30); }

int SdkCallLimitSeconds() { return g_nLimitSeconds; }

bool SdkCallsGivenUp() {
    std::lock_guard<std::mutex> lock(g_givenUpLock);
    return !g_strGivenUp.empty();
}

void NoteGivenUp(StepResult& r) {
    std::lock_guard<std::mutex> lock(g_givenUpLock);
    if (StopRequested()) r.bCutShort = true;
    r.Check(false, g_strGivenUp + "; no further call was made");
    r.strGivenUp = g_strGivenUp;
}

void GiveUp(StepResult& r, const std::string& strCall, const CallOutcome& outcome) {
    std::string text;
    if (outcome.end == CallEnd::kStopped) {
        text = Fmt("%s had not returned %.1f s after it was made, when the stop came", strCall.c_str(),
                   outcome.fSeconds);
        r.bCutShort = true;
        r.Check(false, text);
    } else {
        text = Fmt("%s did not return within %d s", strCall.c_str(), g_nLimitSeconds);
        r.Check(false, text + "; try: check the recorder and the network, then again (a host's thread would hang "
                              "there as long); --step-limit gives a call longer; the check ends here, without the "
                              "SDK's clean-up");
    }
    {
        std::lock_guard<std::mutex> lock(g_givenUpLock);
        if (g_strGivenUp.empty()) g_strGivenUp = text;
    }
    r.strGivenUp = text;
}

void EndIfGivenUp(const StepResult& r, const char* pszProgram) {
    if (r.strGivenUp.empty()) return;
    // Nothing the call may still use is freed under it: no unwinding.
    std::fflush(stdout);
    if (StopRequested()) {
        std::fprintf(stderr, "%s: %s: %s%s\n", pszProgram, StopReason().c_str(), r.strGivenUp.c_str(),
                     GivenUpText(CallOutcome{CallEnd::kStopped, false, 0}).c_str());
        EndProcess(StopExitStatus());
    }
    std::fprintf(stderr,
                 "%s: %s; try: check the recorder and the network, then again (a host's thread would hang there as "
                 "long); --step-limit gives a call longer\n",
                 pszProgram, r.strGivenUp.c_str());
    EndProcess(kExitFailed);
}

void NoteCallTime(StepResult& r, const std::string& strCall, double fSeconds, double fLimit) {
    for (TimedCall& c : r.calls) {
        if (c.strCall != strCall) continue;
        c.fSeconds = std::max(c.fSeconds, fSeconds);
        ++c.nCalls;
        return;
    }
    r.calls.push_back({strCall, fSeconds, fLimit, 1});
}

std::string SlowCalls(const StepResult& r) {
    std::string text;
    for (const TimedCall& c : r.calls) {
        if (c.fSeconds <= c.fLimit) continue;
        if (!text.empty()) text += "; ";
        text += Fmt("%s kept the caller %.1f s (over %s: a host's thread would freeze that long)", c.strCall.c_str(),
                    c.fSeconds, c.fLimit == kListLimitSeconds ? "the query's 5 s wait" : Fmt("%.0f s", c.fLimit).c_str());
    }
    return text;
}

void FlagSlowCalls(StepResult& r) {
    std::string slow = SlowCalls(r);
    if (slow.empty()) return;
    if (r.bOk)
        r.Check(false, slow + "; try: check the network to the recorder and its load; a host makes this call on "
                              "its own thread");
    else
        r.strDetail += "; " + slow;
}

}  // namespace qorhost
