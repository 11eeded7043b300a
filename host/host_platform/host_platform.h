// The platform layer's parts that only the host program, the simulators and
// the tests use: server sockets, loading modules at run time, and process
// counters for leak checks. Built into qor_host_platform, which the plug-in
// does not link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qor::platform {

// ---- paths and files ---------------------------------------------------------

// Every path in the host tools is UTF-8. This is the one door through which
// such a path reaches the system, for files and modules alike: on Windows
// as UTF-16 for the wide functions (CreateFileW, LoadLibraryW and
// std::filesystem's), so a folder named in Chinese or Latin-1 works
// whatever the ANSI code page; elsewhere the bytes as they stand.
std::filesystem::path SystemPath(const std::string& strUtf8);
// A path the system gave back, as UTF-8.
std::string Utf8Path(const std::filesystem::path& path);
// Reads a whole file. False with "cannot open PATH: <the system's
// reason>" (or "cannot read ...") in *pstrError.
bool ReadWholeFile(const std::string& strPathUtf8, std::vector<unsigned char>* pBytes, std::string* pstrError);
// Whether a regular file is there (never throws).
bool IsRegularFile(const std::string& strPathUtf8);

// ---- modules ---------------------------------------------------------------

// Module paths and names are UTF-8 both ways (SystemPath).

// Looks a plain name up among the loaded modules (the host library's
// optional extensions); null when no module exports it.
void* FindLoadedSymbol(const char* pszModule, const char* pszName);
// A module that is loaded already (by its file name, as a dependency names
// it), with one more reference on it, so it stays mapped until FreeModule
// even when the module that brought it in is unloaded; null when no module
// of that name is loaded. Never loads anything.
void* HoldLoadedModule(const char* pszModule);
// The file a loaded module was mapped from; empty when unknown.
std::string ModuleFilePath(void* hModule);

// Loads a module (DLL / shared object) by path, as a host loads a plug-in;
// null on failure, with the system's reason in *pstrError when given.
void* LoadModule(const char* pszPath, std::string* pstrError);
void* FindSymbol(void* hModule, const char* pszName);
// An operation of a library that a contract numbers: by its ordinal on
// Windows (where the device SDK exports its operations by number alone), by
// its name elsewhere (where there are no ordinals).
void* FindOperation(void* hModule, std::uint16_t nOrdinal, const char* pszName);
void FreeModule(void* hModule);
// Whether the module file at pszPath is mapped into this process now (after
// the last FreeModule of a module that really unloads, it is not).
bool ModuleIsMapped(const char* pszPath);
// Sets a variable of this process's environment, for the modules it loads
// afterwards (the simulated SDK reads its recorders file from one).
bool SetEnvironmentValue(const char* pszName, const char* pszValue);
// A variable of this process's environment as UTF-8; "" when it is not set.
std::string EnvironmentValue(const char* pszName);
// The file name extension of loadable modules: ".dll" or ".so".
const char* ModuleExtension();
// For explaining a failed load: the file the system's loader takes for a
// library that a module names as a dependency by file name, when it is one
// the loader finds without the module's own search rules: a module of that
// name loaded already, and on Windows also a file found the way a plain
// LoadLibrary from this program searches (its folder, the current folder,
// the system folders, PATH). On Linux the search by the module's RUNPATH,
// LD_LIBRARY_PATH and the system's folders is the caller's. Empty when not
// found. Never loads anything.
std::string LocateDependency(const std::string& strName);

// ---- server side, for the simulated servers and the benchmarks -------------

// A listening IPv4 stream socket on 127.0.0.1 at nPort (0: an ephemeral
// port); the port it got in *pnBoundPort. kInvalidSocket on failure. The
// backlog of pending connections is the system's largest unless given.
SocketNumber ListenLoopback(std::uint16_t nPort, std::uint16_t* pnBoundPort, int nBacklog = 0);
// Takes the next pending connection; kInvalidSocket on failure.
SocketNumber Accept(SocketNumber listener);
// Waits up to nTimeoutMs for data, the end of the stream or a pending
// connection; true when one is there.
bool WaitReadable(SocketNumber s, int nTimeoutMs);
// Sends small pieces at once instead of gathering them.
void SetNoDelay(SocketNumber s);
// Remote port (host order) of a connected socket; 0 when unknown.
std::uint16_t PeerPort(SocketNumber s);
// Ends the sending direction only (the peer reads the end of the stream).
void ShutdownSending(SocketNumber s);
// Whether a socket can be bound to the dotted IPv4 address, which holds only
// for an address of this machine.
bool CanBindTo(const char* pszDottedAddress);

// ---- process counters, for leak checks in tests -----------------------------

// Open file descriptors / handles of the process; -1 when unknown.
int OpenHandleCount();
// Threads of the process; -1 when unknown.
int ThreadCount();
// Memory the process holds for itself, in bytes: its private bytes on
// Windows (the committed private memory, summed over its regions, which
// Wine reports too), its anonymous resident memory on Linux (heap and
// stacks, without the mapped files); -1 when unknown.
long long MemoryInUse();
// The process's handles as the system's handle table lists them on Windows
// (under Wine, GetProcessHandleCount and so OpenHandleCount answer 0); the
// descriptors on Linux, as OpenHandleCount. -1 when unknown.
int ListedHandleCount();

// Bytes of the process's address space in use: every mapping (POSIX), every
// committed region (Windows).
std::uint64_t MappedBytes();

}  // namespace qor::platform
