// Command-line handling of qor-host and of the simulator programs: each
// command declares its options in a table; the parser checks the arguments
// against it and turns every mistake into one clear line. Values are checked
// here (addresses, numbers, dates, texts the host can carry), so a command's
// body works only with what it was promised. Arguments arrive as UTF-8 on
// every system (on Windows read as UTF-16 from the command line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorhost {

// A mistake in the arguments: one line, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// An operation that could not be done (server unreachable, plug-in refused):
// one line, exit status 1.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stop (Ctrl-C, SIGTERM, a closed output) ended the command before it
// did its work: one line after the stop's reason, the stop's exit status.
class Stopped : public RunError {
public:
    using RunError::RunError;
};

// The plug-in cannot be loaded or is no device plug-in: exit status 3.
class PluginError : public RunError {
public:
    using RunError::RunError;
};

// A run ended by a stop exits as shells report a program ended by that
// signal, 128 and its number: 130 after Ctrl-C (SIGINT; on Windows also the
// console's Ctrl-C and Ctrl-Break), 143 after SIGTERM, 129 when the terminal
// or console was closed (SIGHUP; the console's close, log-off, shutdown),
// 141 when standard output was closed (SIGPIPE's number).
enum ExitStatus {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNoPlugin = 3,
    kExitHangUp = 129,
    kExitInterrupted = 130,
    kExitOutputClosed = 141,
    kExitTerminated = 143,
};

// The range of an option that takes any 32-bit whole number.
inline constexpr long long kInt32Min = -2147483647LL - 1, kInt32Max = 2147483647LL;

// What an option's value names, for the checks made before a command
// starts: a file it reads ("-": standard input) or writes ("-": standard
// output). No file is written for two options, none written that is also
// read, and standard input and output serve one option each.
enum class FileUse { kNone, kReads, kWrites };

struct OptionDef {
    const char* pszName;   // without the leading "--"
    const char* pszValue;  // what the value looks like ("HOST:PORT"); null for a flag
    const char* pszHelp;
    bool bRequired;
    bool bRepeatable = false;  // may be given more than once (Arguments::All)
    // A whole number from nMin to nMax, checked as the arguments are read
    // and shown in --help; nMin > nMax: a value of another kind.
    long long nMin = 1, nMax = 0;
    FileUse file = FileUse::kNone;
    bool Ranged() const { return nMin <= nMax; }
};

class Arguments;

struct CommandDef {
    const char* pszName;
    const char* pszSummary;  // one line for the command list
    const char* pszDetails;  // paragraph after the options in --help
    std::vector<OptionDef> options;
    int (*pfnRun)(const Arguments& args);
    // Arguments other than options ("PLUGIN LIBRARY..."), for commands that
    // take them; null: none.
    const char* pszOperands = nullptr;
    // The operands are files the command reads (check-imports).
    bool bOperandsRead = false;
};

// The checked arguments of one command. Options are "--name VALUE" or
// "--name=VALUE"; the value of an option that takes one is the next
// argument whatever it looks like ("--user -h" is the user "-h"); "--"
// ends the options (what follows are operands, "-" among them); --help or
// -h where an option may stand asks for the command's help.
class Arguments {
public:
    Arguments(const CommandDef& command, const std::vector<std::string>& argv);

    const CommandDef& Command() const { return m_command; }
    bool HelpAsked() const { return m_bHelp; }
    bool Has(const char* pszName) const { return m_values.count(pszName) != 0; }
    std::string Text(const char* pszName, const std::string& strDefault = std::string()) const;
    // A text that, when given, must not be empty (a file or folder name).
    std::string NonEmptyText(const char* pszName) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> All(const char* pszName) const;
    // An integer within [nMin, nMax]; the default when the option is absent.
    int Int(const char* pszName, int nMin, int nMax, int nDefault) const;
    // The number of a ranged option (its range is the table's, checked when
    // the arguments were read); the default when the option is absent.
    int Int(const char* pszName, int nDefault) const;
    // Every value of a repeatable ranged option, in the order given.
    std::vector<int> Ints(const char* pszName) const;
    const std::vector<std::string>& Operands() const { return m_operands; }

private:
    // The files of the options marked as read or written (FileUse).
    void CheckFiles() const;

    const CommandDef& m_command;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_operands;
    std::map<std::string, std::vector<std::string>> m_repeated;
    bool m_bHelp = false;
};

// Runs one command of a program: checks its arguments (or prints its
// --help) and turns the errors into one line on standard error and the exit
// status. strProgram is what a user types before the options ("qor-host
// demo", "qor-media-server-sim").
int RunCommand(const std::string& strProgram, const CommandDef& command, const std::vector<std::string>& args);
// main() of a program that is one command (the simulator programs).
int RunProgram(const char* pszProgram, const CommandDef& command, int argc, char** argv);
// qor-host's version text, as --version shows it first.
const char* ToolVersion();

struct Endpoint {
    std::string strHost;  // dotted IPv4
    std::uint16_t wPort;
};
// "A.B.C.D:PORT" with a dotted IPv4 address ("localhost" is 127.0.0.1) and a
// port of 1 to 65535. The address of a server must be one a connection can
// be made to: 0.0.0.0, 255.255.255.255 and multicast or reserved addresses
// (224.0.0.0 and up) are refused here, where the plug-in would only fail.
enum class EndpointKind { kServer, kDevice };
Endpoint ParseEndpoint(const std::string& strOption, const std::string& strText,
                       EndpointKind kind = EndpointKind::kServer);
// An integer in [nMin, nMax], decimal with an optional sign, nothing else.
int ParseInt(const std::string& strOption, const std::string& strText, int nMin, int nMax);
// "Y-M-D-h-m-s", six decimal numbers joined by hyphens, as the plug-in reads
// the records' time texts: a real calendar date (year 1 to 9999) and time.
struct TimeText {
    int anField[6];    // year, month, day, hour, minute, second
    std::string strText;  // as the plug-in gets it: "%d-%d-%d-%d-%d-%d"
    bool operator<(const TimeText& other) const;
};
TimeText ParseTimeText(const std::string& strOption, const std::string& strText);
// A text from the command line or a file (UTF-8) as the host's GBK. A
// character GBK cannot write is named in the error.
std::string ToHostText(const std::string& strOption, const std::string& strUtf8);
// The whole of a file a command reads, or of standard input when the name
// is "-"; a folder, a missing file or one that cannot be read is refused
// (UsageError) with the reason and the option's name.
std::string ReadInputFile(const std::string& strOption, const std::string& strFile);
// The reason a file cannot be read as one ("it is a folder", the system's
// text), or "" when it can be opened.
std::string InputFileProblem(const std::string& strFile);
// Whether two names are the same file (the same existing file, or the same
// path once made absolute; on Windows without regard to case).
bool SameFile(const std::string& strA, const std::string& strB);

// The first line of a file, or of standard input when the name is "-"
// (without echo on a terminal), as the host's GBK. Only the line end is
// removed. A UTF-8 file may start with a byte-order mark (as Notepad saves
// it); strEncoding "gbk" takes the bytes as GBK. An empty password is taken
// with a warning on standard error.
std::string ReadPassword(const std::string& strProgram, const std::string& strFile,
                         const std::string& strEncoding = "utf-8");

// The system's temporary folder. When it is missing, RunError names it, the
// variable that named it (TMPDIR, TMP, TEMP) and, after "; try: set it to a
// folder that exists and can be written", strAlternative ("or give --out").
std::filesystem::path TemporaryFolder(const std::string& strAlternative);

// Paths are UTF-8 in qor-host; these keep them so on Windows too, where a
// std::string path would be read in the ANSI code page (the host platform
// layer's SystemPath and Utf8Path, the one door for paths to the system).
std::filesystem::path PathFromUtf8(const std::string& strUtf8);
std::string Utf8FromPath(const std::filesystem::path& path);
// The C library's text for errno, for the reason of a "cannot ...".
std::string ErrnoText(int nErrno);

// Prints a command's --help, every line at most kHelpWidth columns.
void PrintCommandHelp(const std::string& strProgram, const CommandDef& command);
inline constexpr std::size_t kHelpWidth = 80;
// The text broken into lines of at most nWidth columns at spaces (a word
// longer than a line stands alone), for a place nIndent columns in: lines
// after the first start with nIndent spaces. The text's own line breaks
// are kept.
std::string WrapText(const std::string& strText, std::size_t nWidth, std::size_t nIndent);
// Columns a UTF-8 text takes on a terminal (a character each; the wide
// characters of East Asian scripts two).
std::size_t TextColumns(const std::string& strUtf8);

// Ctrl-C, SIGTERM and (on Windows) the console's Ctrl-C or its closing ask
// the running command to stop cleanly; so does a closed standard output.
void InstallStopHandler();
bool StopRequested();
// What asked for the stop, for the last line ("interrupted (Ctrl-C)").
std::string StopReason();
// Asks for a stop from inside (standard output closed).
void RequestStop(const char* pszReason);
inline constexpr const char kOutputClosedReason[] = "standard output was closed";
// The exit status for the stop asked (see ExitStatus); kExitFailed when none was.
int StopExitStatus();
// Sleeps in short steps until nMs have passed or a stop is asked; true
// when the time ran out, false when stopped.
bool SleepUnlessStopped(int nMs);

}  // namespace qorhost
