// Child processes and the running program's own folder, for the host tools
// and for the tests that run them as an integrator would. The plug-in never
// uses these.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qor::platform {

// Folder of the running executable, without a trailing separator, in
// UTF-8 (host_platform.h's SystemPath turns it into a path).
std::string ExecutableDir();

// A program started with its standard input fed from a text (then closed)
// and its standard output and error captured.
class ChildProcess {
public:
    // Starts args[0] (a path) with the other elements as its arguments.
    // Null with the system's reason in *pstrError when it cannot start.
    // The input (at most 64 KiB) is there before the child starts; then its
    // standard input ends, or with bKeepInputOpen stays open (a program that
    // runs until its input ends) until CloseInput or the end of the object.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const std::string& strInput,
                                               std::string* pstrError, bool bKeepInputOpen = false);
    ~ChildProcess();  // kills the process if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to nTimeoutMs for the next whole line of standard output and
    // takes it (without its line end); false at the end of output or time.
    bool ReadLine(std::string* pstrLine, int nTimeoutMs);
    // Waits up to nTimeoutMs for the process to end; true with its exit
    // status once it has ended and all its output has been read.
    bool Wait(int nTimeoutMs, int* pnExitCode);
    // Ends the child's standard input (when it was kept open).
    void CloseInput();
    // Ends the process at once.
    void Kill();
    // Asks it to stop as Ctrl-C (SIGINT) / SIGTERM would; false where a
    // parent cannot send that (Windows, for a child without a console).
    bool Interrupt();
    bool Terminate();
    // Whether Interrupt and Terminate can work on this system.
    static bool CanSendStopSignals();
    // Output captured so far (standard output after the lines ReadLine took).
    std::string Output() const;
    std::string Errors() const;

    struct Impl;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qor::platform
