// Console and text helpers for the host tools (qor-host and its tests): the
// host's GBK texts shown on a UTF-8 terminal, and the terminal itself. The
// plug-in never uses these.
#pragma once

#include <string>
#include <vector>

namespace qor::platform {

// Code page 936 (GBK) bytes as UTF-8. A byte sequence that is no GBK
// character comes out as U+FFFD, so a damaged text still prints.
std::string GbkToUtf8(const std::string& strGbk);
// UTF-8 as code page 936; false (and *pstrGbk untouched) when the text is
// no valid UTF-8 or holds a character that GBK cannot write.
bool Utf8ToGbk(const std::string& strUtf8, std::string* pstrGbk);

// Makes standard output take bytes unchanged (no CR added before LF on
// Windows) and, on a Windows console, shows them as UTF-8.
void PrepareConsoleOutput();
// Whether standard output / standard error / standard input is an
// interactive terminal.
bool IsOutputTerminal();
bool IsErrorTerminal();
bool IsInputTerminal();
// Whether standard output (or error) can show colours: a terminal whose
// TERM is not "dumb", or a Windows console; not a pipe or a file.
bool EnableTerminalColours(bool bStandardError);
// Writes text that may hold the escape sequences of a colour
// ("\x1b[32m", "\x1b[1;31m", "\x1b[33m", back with "\x1b[0m") and of
// clearing the rest of the line ("\x1b[K") to standard output (or error)
// and flushes it; false when the write fails. A terminal takes them as
// they are; on a Windows console they become the console's own colours
// and clearing, which every console has (Wine's too, and the consoles
// before Windows 10, which show the sequences as text).
bool WriteTerminalText(bool bStandardError, const std::string& strText);
// Switches the terminal's echo of typed characters (for reading a
// password from it); false when standard input is no terminal.
bool SetInputEcho(bool bOn);

// The program's arguments as UTF-8. On Windows they are read as UTF-16 from
// the process's command line, so a name or a path in any script arrives
// whole whatever the ANSI code page; elsewhere they are taken as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A UTF-8 path as the system's 8-bit file functions take it (fopen,
// CreateFileA): on Windows in the ANSI code page (936 on the host's
// machines), elsewhere unchanged. False when the code page cannot write
// every character of it.
bool NarrowPath(const std::string& strUtf8, std::string* pstrNarrow);

// The system's own text for an error number of its file, module and
// sockets functions (errno: strerror; GetLastError and the Winsock codes:
// FormatMessage), as UTF-8, without the closing full stop; empty when it
// has none.
std::string SystemErrorText(int nCode);
// The same for a sockets-layer error number.
std::string SocketErrorText(int nCode);
// What to check next for a socket error a user can act on ("is the server
// running on that port?"); empty when no hint helps.
std::string SocketErrorHint(int nCode);

// The whole of standard input, its bytes as they come (no line ends
// changed), read with the system's own calls; false when a read fails.
bool ReadAllInput(std::string* pstrBytes);

// Blocks until standard input ends (or fails), reading it with the
// system's own calls: a C-runtime read would hold the stream's lock while it
// waits, which the runtime's own output and exit may need.
void WaitForEndOfInput();

// Ends the process with the status at once: no exit handlers, no static
// destructors, no library's exit code (a thread may still be inside one).
[[noreturn]] void EndProcessAtOnce(int nStatus);

// What ends a program that runs until it is stopped.
enum StopCause { kStopNone = 0, kStopInterrupt = 1, kStopTerminate = 2, kStopConsoleClosed = 3, kStopBreak = 4 };
// Calls pfnStop on Ctrl-C (SIGINT; on Windows also the console's Ctrl-C),
// the console's Ctrl-Break (kStopBreak: what a parent sends to stop a child
// that it started in a process group of its own, which Ctrl-C cannot
// reach), SIGTERM and the console window closing. pfnStop runs in a
// signal handler or on the console's control thread: it may only set an
// atomic flag. SIGPIPE is ignored, so a closed output shows as a failed
// write (EPIPE) that the writer handles, instead of ending the process
// before it can clean up.
void InstallStopSignals(void (*pfnStop)(int nCause));

}  // namespace qor::platform
