// The state of a child process shared by process.cpp (the portable part:
// output gathering and waiting for lines) and the per-system files that
// start, wait for and end the child.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "host_platform/process.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/types.h>
#endif

namespace qor::platform {

#if defined(_WIN32)
struct ChildProcessSystem {
    HANDLE hProcess = nullptr;
    HANDLE hInput = nullptr;  // write end of the child's standard input, while kept open
};
#else
struct ChildProcessSystem {
    pid_t pid = -1;
    int fdInput = -1;
};
#endif

struct ChildProcess::Impl {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::string strOut;
    std::string strErr;
    int nOpenPipes = 2;
    std::thread outReader;
    std::thread errReader;
    bool bEnded = false;
    int nExitCode = -1;
    ChildProcessSystem sys;  // the system's handles of the child

    void Append(bool bErr, const char* p, std::size_t n) {
        std::lock_guard<std::mutex> guard(lock);
        (bErr ? strErr : strOut).append(p, n);
        changed.notify_all();
    }
    void PipeEnded() {
        std::lock_guard<std::mutex> guard(lock);
        --nOpenPipes;
        changed.notify_all();
    }
    void JoinReaders() {
        if (outReader.joinable()) outReader.join();
        if (errReader.joinable()) errReader.join();
    }
};

}  // namespace qor::platform
