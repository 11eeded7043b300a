// For the tests that load the built plug-in at run time, as a host does,
// instead of linking its code: where the module is, a deadline wait, and a
// live record on the stream media server's road.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <qor/QOR_NetClient.h>

#include "host_platform/host_platform.h"

namespace loadedplugin {

// The plug-in binary in the build's bin folder (QOR_BIN_DIR), else here.
inline std::string PluginPath() {
    const char* pszDir = std::getenv("QOR_BIN_DIR");
    const std::string dir = pszDir != nullptr ? pszDir : ".";
    return dir + "/QOR_RIVurAzivuz" + qor::platform::ModuleExtension();
}

// Polls `done` until it holds or the deadline passes; true when it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Channel and relay slot n of a device, relayed by the server at wServerPort.
inline QOR_REALPLAY MediaServerRecord(const char* pszDvrIP, std::uint16_t wServerPort, int n, QOR_HWND hWnd) {
    QOR_REALPLAY r{};
    r.strDvrIP = pszDvrIP;
    r.nDvrPort = 5000;
    r.strDvrUserName = "viewer";
    r.strDvrPassWord = "pw";
    r.nDvrChannel = n;
    r.szMediaServerIP = "127.0.0.1";
    r.wMediaServerPort = wServerPort;
    r.hWnd = hWnd;
    r.nLinkIndex = n;
    r.nMode = 1;
    return r;
}

}  // namespace loadedplugin
