// What the MSVC-ABI test host's parts share: the server simulators started
// as child processes, and the process's own figures (threads, handles, TLS
// indexes, heap blocks) as Windows reports them. No C++ standard library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "msvc_runtime.h"

// A server simulator program (qor-media-server-sim.exe, qor-store-server-sim.exe)
// started as a child process with its standard input and output on pipes;
// it runs until its standard input is closed. Its report lines are read as
// they come, and the exchanges it has started and ended are counted from
// them ("session N: ...", "session N ended: ..."; "request N ..." alike).
class ServerProgram {
public:
    explicit ServerProgram(const char* pszCommand);
    ~ServerProgram();
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    unsigned short Port() const { return m_wPort; }
    int Started() const;
    int Ended() const;
    // Waits until every exchange started so far has ended, at most nTimeoutMs.
    bool WaitAllEnded(int nTimeoutMs) const;

private:
    static unsigned long __stdcall ReadLines(void* pThis);

    void* m_hProcess = nullptr;
    void* m_hInput = nullptr;
    void* m_hOutput = nullptr;
    void* m_hReader = nullptr;
    unsigned short m_wPort = 0;
    mutable QorMsvcLock m_lock;
    int m_nStarted = 0;
    int m_nEnded = 0;
};

namespace qormsvc {

// Threads of this process (a Toolhelp snapshot).
int ThreadCount();
// Open handles of this process: every handle value that the system
// recognises, counted by asking for its flags.
int HandleCount();
// The TLS index the next TlsAlloc would return, and how many are free (all
// of them taken and given back at once: call while nothing else allocates).
unsigned long NextFreeTlsIndex();
int FreeTlsIndexes();

// The busy blocks of every heap of the process (HeapWalk), and their bytes.
struct HeapFigures {
    int nHeaps;
    int nBlocks;
    size_t nBytes;
};
HeapFigures Heaps();
// Makes nHeaps heaps that stay for the rest of the process; the number of
// the process's heaps afterwards.
int MakeHeaps(int nHeaps);

// Bytes of committed private memory of the process.
size_t CommittedPrivateBytes();

unsigned long Milliseconds();  // a steady clock

}  // namespace qormsvc
