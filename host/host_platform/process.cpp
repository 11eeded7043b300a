// The portable part of the child processes of process.h: output read by one
// thread per pipe is gathered here, so a child that writes much never blocks
// on a full pipe while its parent waits for it. Starting, waiting and ending
// are in process_posix.cpp / process_win32.cpp.
#include "host_platform/process.h"

#include <chrono>

#include "host_platform/process_impl.h"

namespace qor::platform {

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ChildProcess::~ChildProcess() {
    CloseInput();
    int nCode;
    if (!Wait(0, &nCode)) Kill();
}

bool ChildProcess::ReadLine(std::string* pstrLine, int nTimeoutMs) {
    std::unique_lock<std::mutex> guard(m_impl->lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        std::size_t nl = m_impl->strOut.find('\n');
        if (nl != std::string::npos) {
            std::size_t end = nl > 0 && m_impl->strOut[nl - 1] == '\r' ? nl - 1 : nl;
            *pstrLine = m_impl->strOut.substr(0, end);
            m_impl->strOut.erase(0, nl + 1);
            return true;
        }
        if (m_impl->nOpenPipes == 0) return false;
        if (m_impl->changed.wait_until(guard, deadline) == std::cv_status::timeout) return false;
    }
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->strOut;
}

std::string ChildProcess::Errors() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->strErr;
}

}  // namespace qor::platform
