// Window registry of the simulators. A handle is the address of an entry
// that lives until SimWindow_Destroy; drawing into an unknown handle is a no-op.
#include "sim_window.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

// Each window counts under a lock of its own, so decoders drawing into
// different windows never wait for one another; the registry's lock is held
// shared for a look-up and exclusively only to add or remove a window.
struct Window {
    std::string strName;
    std::mutex cs;
    std::condition_variable cvDrawn;
    SIM_WINDOW_STATS stats{};
    int nWaiters = 0;         // threads in SimWindow_WaitFrames on it
    bool bDestroyed = false;  // removed from the registry
};

std::shared_mutex g_registry;
std::map<void*, std::shared_ptr<Window>>& Windows() {
    static auto* windows = new std::map<void*, std::shared_ptr<Window>>;
    return *windows;
}

// The window of a handle (the caller holds g_registry); null when unknown.
Window* Find(QOR_HWND hWnd) {
    auto it = Windows().find(hWnd);
    return it == Windows().end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" QOR_HWND SimWindow_Create(const char* pszName) {
    auto w = std::make_shared<Window>();
    w->strName = pszName ? pszName : "";
    std::unique_lock<std::shared_mutex> lock(g_registry);
    Windows()[w.get()] = w;
    return w.get();
}

extern "C" void SimWindow_Destroy(QOR_HWND hWnd) {
    std::shared_ptr<Window> w;
    {
        std::unique_lock<std::shared_mutex> lock(g_registry);
        auto it = Windows().find(hWnd);
        if (it == Windows().end()) return;
        w = std::move(it->second);
        Windows().erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(w->cs);
        w->bDestroyed = true;
    }
    w->cvDrawn.notify_all();  // a waiter keeps its own reference
}

extern "C" void SimWindow_Draw(QOR_HWND hWnd, const char* pszSource, std::uint32_t nSequence, std::uint32_t nBytes) {
    std::shared_lock<std::shared_mutex> registry(g_registry);
    Window* w = Find(hWnd);
    if (w == nullptr) return;
    bool bWaited;
    {
        std::lock_guard<std::mutex> lock(w->cs);
        SIM_WINDOW_STATS& s = w->stats;
        ++s.nFrames;
        s.nBytes += nBytes;
        s.nLastSequence = nSequence;
        std::strncpy(s.szLastSource, pszSource ? pszSource : "", sizeof(s.szLastSource) - 1);
        bWaited = w->nWaiters > 0;
    }
    if (bWaited) w->cvDrawn.notify_all();
}

extern "C" int SimWindow_GetStats(QOR_HWND hWnd, SIM_WINDOW_STATS* pStats) {
    std::shared_lock<std::shared_mutex> registry(g_registry);
    Window* w = Find(hWnd);
    if (w == nullptr || pStats == nullptr) return 0;
    std::lock_guard<std::mutex> lock(w->cs);
    *pStats = w->stats;
    return 1;
}

extern "C" int SimWindow_WaitFrames(QOR_HWND hWnd, std::uint64_t nFrames, int nTimeoutMs) {
    std::shared_ptr<Window> w;
    {
        std::shared_lock<std::shared_mutex> registry(g_registry);
        auto it = Windows().find(hWnd);
        if (it == Windows().end()) return 0;
        w = it->second;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    std::unique_lock<std::mutex> lock(w->cs);
    ++w->nWaiters;
    bool bDrawn = w->cvDrawn.wait_until(lock, deadline, [&] { return w->bDestroyed || w->stats.nFrames >= nFrames; });
    --w->nWaiters;
    return bDrawn && !w->bDestroyed ? 1 : 0;
}
