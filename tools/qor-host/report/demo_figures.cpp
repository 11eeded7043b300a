// The demo's per-second figures; see demo_figures.h.
#include "report/demo_figures.h"

#include "extras.h"

namespace qorhost {

namespace {
constexpr int kSampleMs = 100;
constexpr int kPorts = 36;  // the play SDK's ports, which are the relay slots
}  // namespace

DemoFigures::DemoFigures(std::chrono::steady_clock::time_point tStart) : m_tStart(tStart) {
    m_thread = std::thread(&DemoFigures::Loop, this);
}

DemoFigures::~DemoFigures() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

int DemoFigures::SecondNow() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_tStart).count() /
        1000);
}

void DemoFigures::Watch(QOR_HWND hWnd, const std::string& strName) {
    std::lock_guard<std::mutex> lock(m_lock);
    Track t;
    t.strName = strName;
    t.nFirst = SecondNow();
    SIM_WINDOW_STATS s{};
    SimWindow_GetStats(hWnd, &s);
    t.lastInSecond[t.nFirst - 1] = s.nFrames;  // what it had drawn before (nothing, for a new window)
    m_windows[hWnd] = t;
}

void DemoFigures::Unwatch(QOR_HWND hWnd) {
    std::lock_guard<std::mutex> lock(m_lock);
    SampleLocked();
    auto it = m_windows.find(hWnd);
    if (it == m_windows.end()) return;
    m_closed.push_back(it->second);
    m_windows.erase(it);
}

void DemoFigures::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bStop) {
        SampleLocked();
        m_cv.wait_for(lock, std::chrono::milliseconds(kSampleMs), [this] { return m_bStop; });
    }
}

// With m_lock held. Windows are only asked while watched: the demo unwatches
// a window before it destroys it.
void DemoFigures::SampleLocked() {
    int nSecond = SecondNow();
    if (nSecond > m_nLastSecond) m_nLastSecond = nSecond;
    for (auto& [hWnd, t] : m_windows) {
        SIM_WINDOW_STATS s{};
        SimWindow_GetStats(hWnd, &s);
        t.lastInSecond[nSecond] = s.nFrames;
    }
    for (int nPort = 0; nPort < kPorts; ++nPort) {
        SIM_PLAY_PORT_STATS s{};
        SimPlay_GetPortStats(nPort, &s);
        auto it = m_ports.find(nPort);
        if (it == m_ports.end()) {
            if (s.nBytesAccepted == 0) continue;
            Track t;
            t.strName = "link " + std::to_string(nPort);
            t.nFirst = 0;
            t.lastInSecond[-1] = 0;
            it = m_ports.emplace(nPort, t).first;
        }
        it->second.lastInSecond[nSecond] = s.nBytesAccepted;
    }
}

// Each second's increase of the running total; a total that fell (a port
// opened again) counts from zero.
FigureSeries DemoFigures::PerSecond(const Track& t, int nSeconds) {
    FigureSeries series;
    series.strName = t.strName;
    series.values.assign(static_cast<std::size_t>(nSeconds), 0);
    bool bHavePrevious = false;
    std::uint64_t nPrevious = 0;
    for (const auto& [nSecond, nTotal] : t.lastInSecond) {
        if (nSecond >= 0 && nSecond < nSeconds && bHavePrevious)
            series.values[static_cast<std::size_t>(nSecond)] = nTotal >= nPrevious ? nTotal - nPrevious : nTotal;
        nPrevious = nTotal;
        bHavePrevious = true;
    }
    return series;
}

FigureSet DemoFigures::Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    SampleLocked();
    FigureSet set;
    set.nSeconds = m_nLastSecond + 1;
    for (const Track& t : m_closed) set.windows.push_back(PerSecond(t, set.nSeconds));
    for (const auto& [hWnd, t] : m_windows) set.windows.push_back(PerSecond(t, set.nSeconds));
    for (const auto& [nPort, t] : m_ports) set.links.push_back(PerSecond(t, set.nSeconds));
    return set;
}

}  // namespace qorhost
