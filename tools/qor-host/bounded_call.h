// Calls into the plug-in that a stop or a time limit must not wait out.
//
// A slot that blocks (a start in a connect or send, an SDK call that never
// returns) runs on the calls' thread (one thread for all of them, as a
// host's) while the command's thread waits for it to return, for its time
// limit, or for a stop (Ctrl-C, SIGTERM, a closed output). On a stop the slot that ends such a call is called from
// the waiting thread (the plug-in's stop ends a blocked start at once), and
// the call gets a second to return (a call that nothing ends, 0.2 s). A call that still has not returned is
// given up: its thread goes on with the records it was handed (which
// therefore come from KeptRecord and are never freed), the plug-in is not
// unloaded under it, and the process ends at once after its reports are
// written (EndProcess), since unloading or running the library's exit code
// under a call in progress could hang or crash.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qorhost {

enum class CallEnd {
    kReturned,  // in time
    kTimedOut,  // the limit passed first; the call was given up
    kStopped,   // a stop came; it returned after its cancel, or was given up
};

struct CallOutcome {
    CallEnd end = CallEnd::kReturned;
    bool bReturned = true;  // false: given up, its thread still inside the plug-in
    double fSeconds = 0;    // how long the caller waited
};

// Runs fn as described above. nLimitMs <= 0: no limit but a stop. On a
// terminal a status line says what it waits for after the first second
// ("waiting for QOR_RealPlayLogin (the SDK's NETSDK_Login): 3 s of 30 s").
// cancel, when given, runs on a stop (on this thread, while fn still runs).
CallOutcome CallBounded(const std::string& strWaitingFor, int nLimitMs, const std::function<void()>& fn,
                        const std::function<void()>& cancel = {});

// How many calls were given up so far.
int AbandonedCalls();
// "" for a call that returned; for one given up, what that means, for the
// end of the command's last line.
std::string GivenUpText(const CallOutcome& outcome);

// A copy of a record that a call given up may still write into: kept until
// the process ends.
template <typename T>
T* KeptRecord(const T& value) {
    static std::mutex lock;
    static auto* kept = new std::deque<std::unique_ptr<T>>;  // never freed, on purpose
    std::lock_guard<std::mutex> guard(lock);
    kept->push_back(std::make_unique<T>(value));
    return kept->back().get();
}

// A text a record points at (a file's name, a path), kept as KeptRecord
// keeps the record: a call given up may still read it.
inline const char* KeptText(const std::string& strText) { return KeptRecord(strText)->c_str(); }

// The end of qor-host's main: with a call given up, the process ends at
// once with the status (output flushed first, no library's exit code run);
// otherwise it returns the status.
int EndProcess(int nStatus);

}  // namespace qorhost

namespace qorhost {

// CallBounded for a call with a result: the value is kept apart from the
// caller's frame (a call given up may still set it), and read only when
// the call returned.
template <typename R>
struct BoundedResult {
    CallOutcome outcome;
    R value{};
};
template <typename R, typename F>
BoundedResult<R> CallBoundedFor(const std::string& strWaitingFor, int nLimitMs, F fn,
                                const std::function<void()>& cancel = {}) {
    auto value = std::make_shared<R>();
    CallOutcome outcome = CallBounded(strWaitingFor, nLimitMs, [value, fn]() mutable { *value = fn(); }, cancel);
    BoundedResult<R> out;
    out.outcome = outcome;
    if (outcome.bReturned) out.value = *value;
    return out;
}

}  // namespace qorhost
