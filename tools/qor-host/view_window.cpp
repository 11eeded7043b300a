// Simulated or real windows for the SDKs; see view_window.h.
#include "view_window.h"

#include <vector>

#include "extras.h"
#include "host_platform/video_window.h"

namespace qorhost {

ViewWindow::ViewWindow(const std::string& strTitle, bool bSimulatorDraws, bool bWanted) {
    if (!bWanted) {
        m_strDescription = "no window (no step needs one)";
        return;
    }
    if (bSimulatorDraws && HasSimControl("SimWindow_Create")) {
        m_h = SimWindow_Create(strTitle.c_str());
        m_bSimulated = m_h != nullptr;
        m_strDescription = "simulated window \"" + strTitle + "\"";
        return;
    }
    std::string why;
    m_h = qor::platform::CreateVideoWindow(strTitle, &why);
    m_strDescription = m_h ? "window \"" + strTitle + "\"" : "no window (" + why + ")";
}

ViewWindow::~ViewWindow() {
    // A window that could not be made has nothing to destroy.
    if (m_h == nullptr) return;
    if (m_bSimulated)
        SimWindow_Destroy(m_h);
    else
        qor::platform::DestroyVideoWindow(m_h);
}

// On false the two outputs are left untouched, so callers must test the result first.
bool ViewWindow::Drawn(std::uint64_t* pnFrames, std::uint64_t* pnBytes) const {
    if (!m_bSimulated) return false;
    SIM_WINDOW_STATS s{};
    if (SimWindow_GetStats(m_h, &s) != 1) return false;
    *pnFrames = s.nFrames;
    *pnBytes = s.nBytes;
    return true;
}

bool ViewWindow::Look(std::uint64_t* pnPicture) const {
    if (m_h == nullptr || m_bSimulated) return false;
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    if (!qor::platform::CaptureVideoWindow(m_h, &pixels, &w, &h)) return false;
    std::uint64_t n = 14695981039346656037ull;  // FNV-1a over the colours (the unused top byte left out)
    for (std::uint32_t p : pixels) {
        for (int i = 0; i < 3; ++i) {
            n ^= (p >> (8 * i)) & 0xFF;
            n *= 1099511628211ull;
        }
    }
    *pnPicture = n;
    return true;
}

}  // namespace qorhost
