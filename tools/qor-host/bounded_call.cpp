// Calls bounded by a time limit and by a stop; see bounded_call.h.
#include "bounded_call.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

#include "cli.h"
#include "host_platform/console.h"
#include "output.h"

namespace qorhost {

namespace {

std::atomic<int> g_nAbandoned{0};

// What the calling thread and the call's thread share; the call's thread
// holds it too, so it outlives a call given up.
struct CallState {
    std::mutex lock;
    std::condition_variable done;
    bool bReturned = false;
    std::function<void()> fn;
};

// The one thread that makes the calls, one after another, as a host's own
// thread would: an SDK sees every call from the same thread (its last error,
// its windows and whatever else it keeps per thread), and no thread starts
// and ends around each call. A call given up keeps its thread: the next call
// gets a thread of its own. Never freed (a thread may be stuck in it).
class CallThread {
public:
    CallThread() { std::thread([this] { Loop(); }).detach(); }
    void Post(const std::shared_ptr<CallState>& job) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_jobs.push_back(job);
        }
        m_wake.notify_one();
    }

private:
    void Loop() {
        for (;;) {
            std::shared_ptr<CallState> job;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait(guard, [this] { return !m_jobs.empty(); });
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            job->fn();
            std::lock_guard<std::mutex> guard(job->lock);
            job->bReturned = true;
            job->done.notify_all();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<CallState>> m_jobs;
};

std::mutex g_threadLock;
CallThread* g_pThread = nullptr;  // the thread for the next call

CallThread& CurrentCallThread() {
    std::lock_guard<std::mutex> guard(g_threadLock);
    if (g_pThread == nullptr) g_pThread = new CallThread;
    return *g_pThread;
}

// After a call was given up its thread is stuck in it: the next call gets
// another.
void LeaveCallThread() {
    std::lock_guard<std::mutex> guard(g_threadLock);
    g_pThread = nullptr;
}

constexpr int kCancelGraceMs = 1000;  // after a stop's cancel, for the call to return
constexpr int kStopGraceMs = 200;     // after a stop, for a call that nothing ends to return anyway
constexpr int kPollMs = 20;           // how often the wait looks for a stop
constexpr int kStatusAfterMs = 1000;  // a wait shorter than this shows nothing

}  // namespace

CallOutcome CallBounded(const std::string& strWaitingFor, int nLimitMs, const std::function<void()>& fn,
                        const std::function<void()>& cancel) {
    auto state = std::make_shared<CallState>();
    state->fn = fn;
    const auto started = std::chrono::steady_clock::now();
    CurrentCallThread().Post(state);

    CallOutcome out;
    bool bStatusShown = false;
    bool bCancelled = false;
    auto cancelledAt = started;
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        if (state->done.wait_for(guard, std::chrono::milliseconds(kPollMs), [&] { return state->bReturned; })) break;
        const auto now = std::chrono::steady_clock::now();
        const auto nWaitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
        if (StopRequested()) {
            if (!bCancelled) {
                bCancelled = true;
                cancelledAt = now;
                out.end = CallEnd::kStopped;
                if (cancel) {
                    guard.unlock();
                    cancel();
                    guard.lock();
                }
                continue;
            }
            if (now - cancelledAt >= std::chrono::milliseconds(cancel ? kCancelGraceMs : kStopGraceMs)) {
                out.bReturned = false;
                break;
            }
            continue;
        }
        if (nLimitMs > 0 && nWaitedMs >= nLimitMs) {
            out.end = CallEnd::kTimedOut;
            out.bReturned = false;
            break;
        }
        if (nWaitedMs >= kStatusAfterMs) {
            guard.unlock();
            if (nLimitMs > 0)
                StatusLine("        waiting for %s: %lld s of %d s", strWaitingFor.c_str(),
                           static_cast<long long>(nWaitedMs / 1000), nLimitMs / 1000);
            else
                StatusLine("        waiting for %s: %lld s", strWaitingFor.c_str(),
                           static_cast<long long>(nWaitedMs / 1000));
            bStatusShown = true;
            guard.lock();
        }
    }
    guard.unlock();
    if (bStatusShown) ClearStatusLine();
    if (!out.bReturned) {
        ++g_nAbandoned;
        LeaveCallThread();
    }
    out.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

int AbandonedCalls() { return g_nAbandoned.load(); }

std::string GivenUpText(const CallOutcome& outcome) {
    if (outcome.bReturned) return std::string();
    return outcome.end == CallEnd::kStopped
               ? "; the call did not return after the stop, so qor-host ends without waiting for it (the "
                 "plug-in is not unloaded)"
               : "; the call did not return, so qor-host ends without waiting for it (the plug-in is not unloaded)";
}

int EndProcess(int nStatus) {
    if (AbandonedCalls() == 0) return nStatus;
    std::fflush(stdout);
    std::fflush(stderr);
    qor::platform::EndProcessAtOnce(nStatus);
}

}  // namespace qorhost
