// No system windows here: the SDKs that run on this system draw into the
// simulators' windows, and any other gets no window.
#include "host_platform/video_window.h"

namespace qor::platform {

void* CreateVideoWindow(const std::string&, std::string* pstrError) {
    if (pstrError) *pstrError = "this system has no windows for a play SDK to draw into";
    return nullptr;
}

void DestroyVideoWindow(void*) {}

bool CaptureVideoWindow(void*, std::vector<std::uint32_t>*, int*, int*) { return false; }

}  // namespace qor::platform
