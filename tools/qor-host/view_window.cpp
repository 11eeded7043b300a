// Simulated or real windows for the SDKs; see view_window.h.
#include "view_window.h"

#include "extras.h"
#include "host_platform/video_window.h"

namespace qorhost {

ViewWindow::ViewWindow(const std::string& strTitle, bool bSimulatorDraws) {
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
    if (m_h == nullptr) return;
    if (m_bSimulated)
        SimWindow_Destroy(m_h);
    else
        qor::platform::DestroyVideoWindow(m_h);
}

bool ViewWindow::Drawn(std::uint64_t* pnFrames, std::uint64_t* pnBytes) const {
    if (!m_bSimulated) return false;
    SIM_WINDOW_STATS s{};
    if (SimWindow_GetStats(m_h, &s) != 1) return false;
    *pnFrames = s.nFrames;
    *pnBytes = s.nBytes;
    return true;
}

}  // namespace qorhost
