// The window a command gives an SDK to draw a channel into. With our
// simulators it is a simulated window, which counts what was drawn; with a
// vendor's SDK on Windows it is a real window of qor-host's own, titled
// with the device and channel, whose pixels qor-host can look at; elsewhere
// a vendor's SDK gets none.
#pragma once

#include <qor/QOR_Types.h>

#include <cstdint>
#include <string>

namespace qorhost {

class ViewWindow {
public:
    // bSimulatorDraws: the SDK that will draw into it is our simulator.
    // bWanted false (no step will use it: skipped, not run): none is made.
    ViewWindow(const std::string& strTitle, bool bSimulatorDraws, bool bWanted = true);
    ~ViewWindow();
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    QOR_HWND Handle() const { return m_h; }
    bool Simulated() const { return m_bSimulated; }
    // "simulated window "..."", "window "..."" or why there is none.
    const std::string& Describe() const { return m_strDescription; }
    // Frames and payload bytes drawn so far; false when the window cannot
    // tell (only the simulated windows count).
    bool Drawn(std::uint64_t* pnFrames, std::uint64_t* pnBytes) const;
    // A fingerprint of what a real window shows now (a copy of its client
    // area): two that differ mean something was drawn in between. False
    // when it cannot be looked at (a simulated window, no window, a system
    // without such windows).
    bool Look(std::uint64_t* pnPicture) const;

private:
    QOR_HWND m_h = nullptr;
    bool m_bSimulated = false;
    std::string m_strDescription;
};

}  // namespace qorhost
