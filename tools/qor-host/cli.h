// Command-line handling of qor-host: each command declares its options in a
// table; the parser checks the arguments against it and turns every mistake
// into one clear line. Values are checked here (addresses, numbers, times),
// so a command's body works only with what it was promised.
#pragma once

#include <cstdint>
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

// The plug-in cannot be loaded or is no device plug-in: exit status 3.
class PluginError : public RunError {
public:
    using RunError::RunError;
};

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoPlugin = 3 };

struct OptionDef {
    const char* pszName;   // without the leading "--"
    const char* pszValue;  // what the value looks like ("HOST:PORT"); null for a flag
    const char* pszHelp;
    bool bRequired;
};

class Arguments;

struct CommandDef {
    const char* pszName;
    const char* pszSummary;  // one line for the command list
    const char* pszDetails;  // paragraph after the options in --help
    std::vector<OptionDef> options;
    int (*pfnRun)(const Arguments& args);
};

// The checked arguments of one command.
class Arguments {
public:
    Arguments(const CommandDef& command, const std::vector<std::string>& argv);

    const CommandDef& Command() const { return m_command; }
    bool HelpAsked() const { return m_bHelp; }
    bool Has(const char* pszName) const { return m_values.count(pszName) != 0; }
    std::string Text(const char* pszName, const std::string& strDefault = std::string()) const;
    // An integer within [nMin, nMax]; the default when the option is absent.
    int Int(const char* pszName, int nMin, int nMax, int nDefault) const;

private:
    const CommandDef& m_command;
    std::map<std::string, std::string> m_values;
    bool m_bHelp = false;
};

struct Endpoint {
    std::string strHost;  // dotted IPv4
    std::uint16_t wPort;
};
// "A.B.C.D:PORT" with a dotted IPv4 address and a port of 1 to 65535.
Endpoint ParseEndpoint(const std::string& strOption, const std::string& strText);
// An integer in [nMin, nMax], decimal with an optional sign, nothing else.
int ParseInt(const std::string& strOption, const std::string& strText, int nMin, int nMax);
// "Y-M-D-h-m-s": six decimal numbers joined by hyphens, as the plug-in reads
// the records' time texts.
std::string ParseTimeText(const std::string& strOption, const std::string& strText);
// A text from the terminal or a file (UTF-8) as the host's GBK.
std::string ToHostText(const std::string& strOption, const std::string& strUtf8);
// The first line of a file, or of standard input when the name is "-"
// (without echo on a terminal). Only the line end is removed.
std::string ReadPassword(const std::string& strFile);

// Prints a command's --help.
void PrintCommandHelp(const CommandDef& command);

}  // namespace qorhost
