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

#include "report/demo_report.h"

namespace qorhost {

// Longer than this, a call on a host's thread freezes the host's window
// noticeably; the record query is given 5 s by the plug-in itself.
inline constexpr double kFreezeSeconds = 2.0;
inline constexpr double kQueryWaitSeconds = 5.0;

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

// One call of the plug-in for a step: `call` is made, timed into r.calls
// under "SDKNAME (SLOT)" (a call made again counts once, with its longest time), and when `failed(result)` holds, the SDK's last
// error is asked right after it and kept as the step's first (r.sdkError).
template <typename Call, typename Failed>
auto SdkCall(StepResult& r, const char* pszSlot, const char* pszSdk, double fLimit, Call&& call, Failed&& failed)
    -> decltype(call()) {
    auto started = std::chrono::steady_clock::now();
    auto result = call();
    double fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::optional<SdkError> error;
    if (failed(result)) error = AskSdkLastError();
    if (error && !r.sdkError) {
        error->strCall = pszSlot;
        r.sdkError = std::move(error);
    }
    NoteCallTime(r, std::string(pszSdk) + " (" + pszSlot + ")", fSeconds, fLimit);
    return result;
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
