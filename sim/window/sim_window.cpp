// Window registry of the simulators. A handle is the address of an entry
// that lives until SimWindow_Destroy; drawing into an unknown handle is a no-op.
#include "sim_window.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Window {
    std::string strName;
    SIM_WINDOW_STATS stats{};
};

std::mutex g_lock;
std::condition_variable g_drawn;
std::map<void*, Window*>& Windows() {
    static auto* windows = new std::map<void*, Window*>;
    return *windows;
}

}  // namespace

extern "C" QOR_HWND SimWindow_Create(const char* pszName) {
    auto* w = new Window;
    w->strName = pszName ? pszName : "";
    std::lock_guard<std::mutex> lock(g_lock);
    Windows()[w] = w;
    return w;
}

extern "C" void SimWindow_Destroy(QOR_HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Windows().find(hWnd);
    if (it == Windows().end()) return;
    delete it->second;
    Windows().erase(it);
}

extern "C" void SimWindow_Draw(QOR_HWND hWnd, const char* pszSource, std::uint32_t nSequence, std::uint32_t nBytes) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = Windows().find(hWnd);
        if (it == Windows().end()) return;
        SIM_WINDOW_STATS& s = it->second->stats;
        ++s.nFrames;
        s.nBytes += nBytes;
        s.nLastSequence = nSequence;
        std::strncpy(s.szLastSource, pszSource ? pszSource : "", sizeof(s.szLastSource) - 1);
    }
    g_drawn.notify_all();
}

extern "C" int SimWindow_GetStats(QOR_HWND hWnd, SIM_WINDOW_STATS* pStats) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Windows().find(hWnd);
    if (it == Windows().end() || pStats == nullptr) return 0;
    *pStats = it->second->stats;
    return 1;
}

extern "C" int SimWindow_WaitFrames(QOR_HWND hWnd, std::uint64_t nFrames, int nTimeoutMs) {
    std::unique_lock<std::mutex> lock(g_lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        auto it = Windows().find(hWnd);
        if (it == Windows().end()) return 0;
        if (it->second->stats.nFrames >= nFrames) return 1;
        if (g_drawn.wait_until(lock, deadline) == std::cv_status::timeout) {
            it = Windows().find(hWnd);
            return (it != Windows().end() && it->second->stats.nFrames >= nFrames) ? 1 : 0;
        }
    }
}
