// Per-second figures of a demo run, sampled on a thread of its own: the
// frames drawn in each watched window and the bytes each play port (a relay
// link) took, every 100 ms, kept as the last value seen in each second. The
// series are what the report page charts and the JSON carries.
#pragma once

#include <qor/QOR_Types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorhost {

struct FigureSeries {
    std::string strName;                 // "live ch0", "link 5"
    std::vector<std::uint64_t> values;   // one per second of the run, from the first
};

struct FigureSet {
    int nSeconds = 0;                    // whole or begun seconds of the run
    std::vector<FigureSeries> windows;   // frames drawn per second
    std::vector<FigureSeries> links;     // bytes taken per second
};

class DemoFigures {
public:
    explicit DemoFigures(std::chrono::steady_clock::time_point tStart);
    ~DemoFigures();
    DemoFigures(const DemoFigures&) = delete;
    DemoFigures& operator=(const DemoFigures&) = delete;

    void Watch(QOR_HWND hWnd, const std::string& strName);
    // Takes a last sample of the window; call before destroying it.
    void Unwatch(QOR_HWND hWnd);
    // The series so far (a last sample taken first).
    FigureSet Take();

private:
    struct Track {
        std::string strName;
        std::map<int, std::uint64_t> lastInSecond;  // second -> running total seen last in it
        int nFirst = 0;                            // second it was first seen
    };
    void Loop();
    void SampleLocked();
    int SecondNow() const;
    static FigureSeries PerSecond(const Track& t, int nSeconds);

    std::chrono::steady_clock::time_point m_tStart;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bStop = false;
    std::map<QOR_HWND, Track> m_windows;       // watched now
    std::vector<Track> m_closed;               // watched before
    std::map<int, Track> m_ports;              // play port -> bytes taken
    int m_nLastSecond = 0;
    std::thread m_thread;
};

}  // namespace qorhost
