// Windows of qor-host's own for a vendor's SDK to draw video into: one
// top-level window per call, titled as asked, each with a thread of its own
// that pumps its messages, so it stays responsive while the command waits.
// Where the system has no such windows (POSIX) none is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::platform {

// A visible window titled with the UTF-8 text; null when none can be made,
// with the reason in *pstrError.
void* CreateVideoWindow(const std::string& strTitleUtf8, std::string* pstrError);
// Closes it and ends its thread; null is ignored.
void DestroyVideoWindow(void* hWnd);
// A copy of what the window's client area shows now (what an SDK drew into
// it), as 32-bit pixels row by row; false when it cannot be read (no such
// window, an empty client area, or a system without these windows).
bool CaptureVideoWindow(void* hWnd, std::vector<std::uint32_t>* pPixels, int* pnWidth, int* pnHeight);

}  // namespace qor::platform
