// The field commands' calls of the plug-in that reach the device SDK, and
// the SDK's own word on those that fail. Every such call goes through
// SdkCall: it is timed (a host makes these calls on its own threads, so one
// that keeps the caller longer than a host's thread may freeze is a fault
// of its own), and when it failed, qor-host asks the SDK's last-error
// operation itself (the contract's ordinal 90) at once, on the same thread,
// before anything else calls the SDK there. So the code is known whether or
// not the host library passes the plug-in's log entries on, and also on the
// roads where the plug-in logs nothing (the recorded-file login, the query).
// The cause and what to try follow from the code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <atomic>
#include <memory>
#include <type_traits>

#include "bounded_call.h"
#include "cli.h"
#include "report/demo_report.h"

namespace qorhost {

// Longer than this, a call on a host's thread freezes the host's window
// noticeably; the record query is given 5 s by the plug-in itself.
inline constexpr double kFreezeSeconds = 2.0;
// The file list: the plug-in tells the query to wait 5 s; an SDK that
// returns just after it is not slower than the plug-in asked.
inline constexpr double kListLimitSeconds = 5.5;

// The loaded SDK's last error of this thread, with the plug-in's text for
// it; none when the SDK has no last-error operation. strCall stays empty.
std::optional<SdkError> AskSdkLastError();

// What a step or command failed on: which of the SDK's answers it is
// (several codes mean something else for a query than for a login).
enum class SdkRoad { kLogin, kLive, kQuery, kPlayback, kDownload, kOther };

struct Advice {
    std::string strCause;
    std::string strTry;
};
// The cause and what to try that the code names on that road; the fallback
// when it names none or there is no code.
Advice AdviceFor(const std::optional<SdkError>& error, SdkRoad road, const Advice& fallback);
// The FAIL text: "<cause> (SDK error 0x...: <text>); try: <what to try>",
// the cause and advice from the code where it names them.
std::string FailureText(const std::optional<SdkError>& error, SdkRoad road, const Advice& fallback);

// Into r.calls: a call made again keeps its longest time and its count.
void NoteCallTime(StepResult& r, const std::string& strCall, double fSeconds, double fLimit);

// How long one call may keep its step: --step-limit S (default 30 s).
extern const OptionDef kStepLimitOption;
void ApplyStepLimitOption(const Arguments& args);
int SdkCallLimitSeconds();

// A call that did not return within the limit, or while a stop waited for
// it, is given up (bounded_call.h): its step fails (or, after a stop, is
// interrupted) naming the call and the wait, no further call reaches the
// plug-in (each returns at once as failed, with the same text), and the
// report lists the steps after it as not run.
bool SdkCallsGivenUp();
// Puts the given-up call's text into the step (used by SdkCall).
void NoteGivenUp(StepResult& r);
void GiveUp(StepResult& r, const std::string& strCall, const CallOutcome& outcome);
// For the commands that report no steps (files, download): a call given up
// ends the process at once with its text on standard error (and the stop's
// status after a stop, 1 otherwise), unwinding nothing the call may use.
void EndIfGivenUp(const StepResult& r, const char* pszProgram);

// One call of the plug-in for a step: `call` is made, timed into r.calls
// under "SDKNAME (SLOT)" (a call made again counts once, with its longest
// time), and when `failed(result)` holds, the SDK's last error is asked
// right after it and kept as the step's first (r.sdkError). The call runs
// on the calls' thread (bounded_call.h), bounded by --step-limit and by a
// stop; the last error is asked on that same thread, since the SDK keeps it
// per thread. Both functions are copied to that thread (a call given up
// keeps them), so they capture by value: a call given up may return much
// later, after the caller's frame is gone.
//
// A slot's outputs (the picture parameters, a download's position) are
// the calls' thread's too: `call(Out&)` writes into an Out that the call's
// closure owns, a copy of *pOut, which is copied back into *pOut only when
// the call returned in time. A call given up leaves *pOut as it was.
template <typename Out, typename Call, typename Failed>
auto SdkCallWithOutputs(StepResult& r, const char* pszSlot, const char* pszSdk, double fLimit, Out* pOut, Call&& call,
                        Failed&& failed) -> decltype(call(*pOut)) {
    using Result = decltype(call(*pOut));
    if (SdkCallsGivenUp()) {
        NoteGivenUp(r);
        return Result{};
    }
    struct Outcome {
        Result result{};
        Out out{};
        std::optional<SdkError> error;
    };
    const std::string strCall = std::string(pszSdk) + " (" + pszSlot + ")";
    // Once given up, the call's thread asks nothing more when it returns:
    // the step that waited for it is gone.
    auto given = std::make_shared<std::atomic<bool>>(false);
    std::decay_t<Call> callCopy(call);
    std::decay_t<Failed> failedCopy(failed);
    auto bounded = CallBoundedFor<Outcome>(
        strCall, SdkCallLimitSeconds() * 1000, [callCopy, failedCopy, given, initial = *pOut]() mutable {
            Outcome o;
            o.out = initial;
            o.result = callCopy(o.out);
            if (!given->load() && failedCopy(o.result)) o.error = AskSdkLastError();
            return o;
        });
    if (!bounded.outcome.bReturned) {
        given->store(true);
        GiveUp(r, strCall, bounded.outcome);
        return Result{};
    }
    Outcome& o = bounded.value;
    *pOut = o.out;
    if (o.error && !r.sdkError) {
        o.error->strCall = pszSlot;
        r.sdkError = std::move(o.error);
    }
    NoteCallTime(r, strCall, bounded.outcome.fSeconds, fLimit);
    return o.result;
}
// A slot without outputs of its own (what it writes goes into its record,
// which the commands keep: KeptRecord).
template <typename Call, typename Failed>
auto SdkCall(StepResult& r, const char* pszSlot, const char* pszSdk, double fLimit, Call&& call, Failed&& failed)
    -> decltype(call()) {
    struct NoOutputs {};
    NoOutputs none;
    return SdkCallWithOutputs(r, pszSlot, pszSdk, fLimit, &none,
                              [callCopy = std::decay_t<Call>(call)](NoOutputs&) mutable { return callCopy(); },
                              std::forward<Failed>(failed));
}
// The common form: a slot that answers 1 for success.
template <typename Call>
int SdkCall(StepResult& r, const char* pszSlot, const char* pszSdk, Call&& call) {
    return SdkCall(r, pszSlot, pszSdk, kFreezeSeconds, std::forward<Call>(call), [](int n) { return n != 1; });
}

// The step's calls that kept the caller longer than their limit, one text
// each joined: "NETSDK_Login (QOR_RealPlayLogin) kept the caller 3.1 s
// (over 2 s: a host's thread would freeze that long)"; empty when none.
std::string SlowCalls(const StepResult& r);
// Makes a step with slow calls fail (or adds them to its FAIL text).
void FlagSlowCalls(StepResult& r);

}  // namespace qorhost
