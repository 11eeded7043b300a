// Argument checking for qor-host and the simulator programs; see cli.h.
#include "cli.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "output.h"
#include "host_platform/console.h"
#include "host_platform/host_platform.h"
#include "platform/platform.h"

#ifndef QOR_HOST_VERSION
// The fallback for a build that defines no version; ToolVersion returns this text.
#  define QOR_HOST_VERSION "unknown"
#endif

namespace qorhost {

namespace {

// The match is exact, with no abbreviations. The result points into the command's own option list,
// so it is good for as long as the command is; nullptr means the command has no such option.
const OptionDef* FindOption(const CommandDef& command, const std::string& strName) {
    for (const auto& opt : command.options)
        if (strName == opt.pszName) return &opt;
    return nullptr;
}

// "--name VALUE", as the usage line and the option list show it.
std::string OptionText(const OptionDef& opt) {
    return std::string("--") + opt.pszName + (opt.pszValue ? std::string(" ") + opt.pszValue : "");
}

// The usage line, broken before 80 columns between options (an option and
// its value stay together), later lines under the first option.
std::string Usage(const std::string& strProgram, const CommandDef& command) {
    std::vector<std::string> words;
    for (const auto& opt : command.options) words.push_back(opt.bRequired ? OptionText(opt) : "[" + OptionText(opt) + "]");
    if (command.pszOperands) words.push_back(command.pszOperands);
    std::string head = "usage: " + strProgram;
    std::size_t nIndent = TextColumns(head) + 1;
    // A program name that would push the options past column 40 leaves too little room beside it,
    // so later lines start at column 8 instead.
    if (nIndent > 40) nIndent = 8;
    std::string s = head;
    std::size_t nColumn = TextColumns(head);
    for (const std::string& w : words) {
        std::size_t n = TextColumns(w);
        // The second condition keeps a word that is too long by itself where it is when the line
        // holds nothing else yet; breaking there would gain no room.
        if (nColumn + 1 + n > kHelpWidth && nColumn > nIndent) {
            s += "\n" + std::string(nIndent, ' ') + w;
            nColumn = nIndent + n;
        } else {
            s += " " + w;
            nColumn += 1 + n;
        }
    }
    return s;
}

// What --help adds to a ranged option's text: its range.
std::string RangeText(const OptionDef& opt) {
    // An option limited only by the 32-bit type gets words, since its two limits would tell a
    // reader little.
    if (opt.nMin == kInt32Min && opt.nMax == kInt32Max) return "any 32-bit whole number";
    return std::to_string(opt.nMin) + " to " + std::to_string(opt.nMax);
}

// An argument where an option may stand that names one: "--name",
// "--name=VALUE", or -h.
bool LooksLikeOption(const std::string& arg) { return (arg.size() > 2 && arg.compare(0, 2, "--") == 0) || arg == "-h"; }

// One UTF-8 character at p (n bytes left): its code point and length, or
// length 0 when the bytes are no UTF-8.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t n, std::uint32_t* pCode) {
    // The first byte is read without a look at n, so the caller must have at least one byte left.
    if (p[0] < 0x80) {
        *pCode = p[0];
        return 1;
    }
    std::size_t len = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
    if (len == 0 || len > n) return 0;
    // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for a length of 2, 3
    // or 4. E4 B8 AD gives 4, then 0x138, then 0x4E2D.
    std::uint32_t code = p[0] & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses a character written in more bytes than it needs (E0 80 AF would be 0x2F, below
    // 0x800), surrogates, and codes past the end of Unicode.
    if (code < kSmallest[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    *pCode = code;
    return len;
}

// A stop has two sources: a signal sets the cause, and the program's own code sets the reason
// through RequestStop. Either one alone counts as a stop; where both are set, the cause decides
// the text and the exit status.
std::atomic<int> g_nStopCause{qor::platform::kStopNone};
std::atomic<const char*> g_pszStopReason{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the stop cause is set from a signal handler");

void OnStop(int nCause) {
    int nNone = qor::platform::kStopNone;
    // The first cause wins: the exchange succeeds only while the cause is still kStopNone, so a
    // SIGTERM after a Ctrl-C changes nothing. It may run inside a signal handler, so it must not
    // do more than this, such as print or allocate.
    g_nStopCause.compare_exchange_strong(nNone, nCause);
}

// Years divisible by 100 are leap years only when 400 divides them too: 2000 is one, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// ---- arguments -------------------------------------------------------------

Arguments::Arguments(const CommandDef& command, const std::vector<std::string>& argv) : m_command(command) {
    // Help first, even when the rest is wrong; an option's value is passed
    // over, so "--user -h" asks for none.
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            m_bHelp = true;
            return;
        }
        // "--name=VALUE" carries its value with it, so the argument after it is looked at as
        // usual. An unknown name skips nothing either, so "--nosuch -h" still shows the help.
        if (!LooksLikeOption(arg) || arg.find('=') != std::string::npos) continue;
        const OptionDef* opt = FindOption(command, arg.substr(2));
        if (opt != nullptr && opt->pszValue != nullptr) ++i;
    }
    bool bOptionsEnded = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (!bOptionsEnded && arg == "--") {
            bOptionsEnded = true;
            continue;
        }
        // After "--" each argument is an operand, even one that starts with hyphens. A lone "-" is
        // no option either and comes this way.
        if (bOptionsEnded || !LooksLikeOption(arg)) {
            if (command.pszOperands) {
                m_operands.push_back(arg);
                continue;
            }
            // A single hyphen before a name is a likely slip. With "-port=5" the name "port" is
            // cut out and looked up, and the message then proposes --port. A command that takes
            // operands has already kept such an argument as an operand above.
            if (!bOptionsEnded && arg.size() > 1 && arg[0] == '-') {
                const OptionDef* opt = FindOption(command, arg.substr(1, arg.find('=') - 1));
                throw UsageError("unknown option " + arg + " (options start with --" +
                                 (opt ? std::string(": --") + opt->pszName : std::string()) + ")");
            }
            throw UsageError("unexpected argument '" + arg + "'");
        }
        std::string name = arg.substr(2);
        std::string value;
        bool bInline = false;
        std::size_t eq = name.find('=');
        // The split is at the first '=', so the value may hold more of them: "--x=a=b" gives
        // "a=b". "--x=" gives an empty value, which differs from a missing one.
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            bInline = true;
        }
        const OptionDef* opt = FindOption(command, name);
        if (opt == nullptr) {
            // Reached when the command has no option of this name. The message leaves out the
            // value, so a password given by mistake is not repeated on the screen.
            if (name == "password")
                throw UsageError(
                    "passwords are not taken on the command line; use --password-file FILE (or - for standard input)");
            throw UsageError("unknown option --" + name);
        }
        if (m_values.count(name) && !opt->bRepeatable) throw UsageError("--" + name + " given twice");
        if (opt->pszValue == nullptr) {
            if (bInline) throw UsageError("--" + name + " takes no value");
        } else if (!bInline) {
            if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value (" + opt->pszValue + ")");
            // The next argument is taken whatever it looks like, even "--" or "-h". The help scan
            // above skips values in the same way, and the two must stay in step.
            value = argv[++i];
        }
        // The number is dropped here: the call is made for its check, so a bad value fails before
        // the command starts. Int and Ints parse the stored text again.
        if (opt->Ranged())
            ParseInt("--" + name, value, static_cast<int>(opt->nMin), static_cast<int>(opt->nMax));
        // For a repeated option this map keeps the last value, while m_repeated keeps each one in
        // the order given. An option without a value is stored with an empty text, so its presence
        // is what counts.
        m_values[name] = value;
        m_repeated[name].push_back(value);
    }
    for (const auto& opt : command.options)
        if (opt.bRequired && !m_values.count(opt.pszName))
            throw UsageError(std::string("missing --") + opt.pszName + " " + (opt.pszValue ? opt.pszValue : ""));
    // This comes last because it compares the files of different options and of the operands,
    // which have to be collected first.
    CheckFiles();
}

// Compares each pair of named files once and refuses those where one use would spoil the other. It
// works on names and file status before anything is opened for writing, so a refused command
// leaves the files as they were.
void Arguments::CheckFiles() const {
    struct Use {
        std::string strWho;  // "--json", or "the operand" for a file named as an operand
        std::string strFile;
        bool bWrites;
    };
    std::vector<Use> uses;
    for (const auto& opt : m_command.options) {
        if (opt.file == FileUse::kNone) continue;
        for (const std::string& v : All(opt.pszName))
            if (!v.empty()) uses.push_back({std::string("--") + opt.pszName, v, opt.file == FileUse::kWrites});
    }
    if (m_command.bOperandsRead)
        for (const std::string& v : m_operands) uses.push_back({"the operand", v, false});
    for (std::size_t i = 0; i < uses.size(); ++i) {
        const Use& b = uses[i];
        for (std::size_t k = 0; k < i; ++k) {
            const Use& a = uses[k];
            if (a.strFile == "-" || b.strFile == "-") {
                // Standard input and standard output are both written "-" but are different
                // streams, so one reader and one writer may each have it. Two readers or two
                // writers may not, and "-" beside a real file is no clash.
                if (a.strFile != b.strFile || a.bWrites != b.bWrites) continue;
                throw UsageError(b.bWrites ? b.strWho + " -: standard output takes the output of " + a.strWho +
                                                 " already; give one of them a file"
                                           : b.strWho + " -: standard input is read for " + a.strWho +
                                                 " already; give one of them a file");
            }
            if (!a.bWrites && !b.bWrites) continue;  // a file may be read twice
            if (!SameFile(a.strFile, b.strFile)) continue;
            if (a.bWrites && b.bWrites)
                throw UsageError(b.strWho + ": '" + b.strFile + "' is the file of " + a.strWho +
                                 " too, and would hold only one of them; give each its own file");
            // Exactly one of the two writes at this point, since both other cases are dealt with
            // above. The message therefore names the writer first, whichever option came first.
            const Use& writer = a.bWrites ? a : b;
            const Use& reader = a.bWrites ? b : a;
            throw UsageError(writer.strWho + ": '" + writer.strFile + "' is the file " +
                             (reader.strWho == "the operand" ? std::string("checked") : reader.strWho + " reads") +
                             ", and writing it would destroy it; give " + writer.strWho + " another file");
        }
    }
}

std::string Arguments::Text(const char* pszName, const std::string& strDefault) const {
    auto it = m_values.find(pszName);
    return it == m_values.end() ? strDefault : it->second;
}

// An option that was not given returns an empty text, while one given as empty is an error. A
// caller can thus take an empty result to mean that the option is absent.
std::string Arguments::NonEmptyText(const char* pszName) const {
    auto it = m_values.find(pszName);
    if (it == m_values.end()) return std::string();
    if (it->second.empty()) throw UsageError(std::string("--") + pszName + " is empty");
    return it->second;
}

std::vector<std::string> Arguments::All(const char* pszName) const {
    auto it = m_repeated.find(pszName);
    return it == m_repeated.end() ? std::vector<std::string>() : it->second;
}

// The default is returned without a range check, so it may lie outside nMin to nMax and stand for
// "not given".
int Arguments::Int(const char* pszName, int nMin, int nMax, int nDefault) const {
    auto it = m_values.find(pszName);
    if (it == m_values.end()) return nDefault;
    return ParseInt(std::string("--") + pszName, it->second, nMin, nMax);
}

int Arguments::Int(const char* pszName, int nDefault) const {
    const OptionDef* opt = FindOption(m_command, pszName);
    // Asking for an option that has no range is a mistake in the program, not in the arguments, so
    // it is a logic_error. RunCommand has no handler for that; RunProgram reports it and returns
    // kExitFailed.
    if (opt == nullptr || !opt->Ranged())
        throw std::logic_error(std::string("--") + pszName + " is no ranged option of " + m_command.pszName);
    return Int(pszName, static_cast<int>(opt->nMin), static_cast<int>(opt->nMax), nDefault);
}

std::vector<int> Arguments::Ints(const char* pszName) const {
    const OptionDef* opt = FindOption(m_command, pszName);
    if (opt == nullptr || !opt->Ranged())
        throw std::logic_error(std::string("--") + pszName + " is no ranged option of " + m_command.pszName);
    std::vector<int> out;
    for (const std::string& v : All(pszName))
        out.push_back(ParseInt(std::string("--") + pszName, v, static_cast<int>(opt->nMin), static_cast<int>(opt->nMax)));
    return out;
}

// ---- running a command -------------------------------------------------------

int RunCommand(const std::string& strProgram, const CommandDef& command, const std::vector<std::string>& args) {
    try {
        // The arguments are checked inside the try block, so their errors are reported like those
        // of the command itself. When help was asked for, the constructor has returned before
        // storing any option, so the command must not run with them.
        Arguments checked(command, args);
        if (checked.HelpAsked()) {
            PrintCommandHelp(strProgram, command);
            return kExitOk;
        }
        return command.pfnRun(checked);
    } catch (const UsageError& e) {
        // Standard output may be buffered; flushing it first puts what the command printed ahead
        // of the error when both go to the same place. The other handlers do the same.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s (see '%s --help')\n", strProgram.c_str(), e.what(), strProgram.c_str());
        return kExitUsage;
    } catch (const Stopped& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", strProgram.c_str(), StopReason().c_str(), e.what());
        // A command that lets Stopped through ends with a status that depends on what stopped it.
        // One that returns normally after a stop, as the simulators do, keeps its own status.
        return StopExitStatus();
    } catch (const PluginError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", strProgram.c_str(), e.what());
        return kExitNoPlugin;
    } catch (const RunError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", strProgram.c_str(), e.what());
        return kExitFailed;
    }
}

int RunProgram(const char* pszProgram, const CommandDef& command, int argc, char** argv) {
    qor::platform::PrepareConsoleOutput();
    std::vector<std::string> args = qor::platform::ProgramArguments(argc, argv);
    // The first entry is the program's own name. The list can be empty, and erasing from an empty
    // vector is undefined.
    if (!args.empty()) args.erase(args.begin());
    // It counts only as the sole argument. Beside others, "--version" goes to the command's own
    // parser and is unknown there unless the command lists it.
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("%s %s\n", pszProgram, ToolVersion());
        return kExitOk;
    }
    // Catches what RunCommand has no handler for, so that such an exception becomes a message and
    // kExitFailed and does not end the process abruptly.
    try {
        return RunCommand(pszProgram, command, args);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", pszProgram, e.what());
    }
    return kExitFailed;
}

const char* ToolVersion() { return QOR_HOST_VERSION; }

// ---- values ------------------------------------------------------------------

int ParseInt(const std::string& strOption, const std::string& strText, int nMin, int nMax) {
    const char* p = strText.c_str();
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    // strtoll alone would accept leading spaces and ignore text after the number, so the
    // characters are checked first: one optional sign, then digits to the end. "", "-", " 5" and
    // "5x" are refused, "+5" is 5.
    bool bAllDigits = *digits != '\0';
    for (const char* q = digits; *q; ++q)
        if (*q < '0' || *q > '9') bAllDigits = false;
    errno = 0;
    long long v = bAllDigits ? std::strtoll(p, nullptr, 10) : 0;
    // The comparison is made in long long before the result is narrowed, so 4294967297 is refused
    // and does not turn into 1. ERANGE covers numbers too long even for that type.
    if (!bAllDigits || errno == ERANGE || v < nMin || v > nMax)
        throw UsageError(strOption + ": '" + strText + "' is not a whole number from " + std::to_string(nMin) + " to " +
                         std::to_string(nMax));
    return static_cast<int>(v);
}

Endpoint ParseEndpoint(const std::string& strOption, const std::string& strText, EndpointKind kind) {
    std::size_t colon = strText.rfind(':');
    std::uint32_t nAddress = 0;
    std::string host = colon == std::string::npos ? strText : strText.substr(0, colon);
    std::string lower;
    for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "localhost") host = "127.0.0.1";
    if (colon == std::string::npos || !qor::platform::ParseIPv4(host.c_str(), &nAddress)) {
        // The hint about host names is added only when the host part has something other than
        // digits and dots. "10.0.0:80" is a mistyped address and gets the plain message.
        bool bName = !host.empty() && host.find_first_not_of("0123456789.") != std::string::npos;
        throw UsageError(strOption + ": '" + strText + "' is not A.B.C.D:PORT (a dotted IPv4 address and a port" +
                         (bName ? "; host names other than localhost are not looked up: give the server's address"
                                : "") +
                         ")");
    }
    if (kind == EndpointKind::kServer) {
        // Reading the bytes in memory order gives the first part of the address on any machine,
        // whatever its byte order. From 224 up lie the multicast and reserved ranges.
        const auto* b = reinterpret_cast<const unsigned char*>(&nAddress);  // network order: first part first
        if (nAddress == 0 || nAddress == 0xFFFFFFFFu || b[0] >= 224)
            throw UsageError(strOption + ": " + host +
                             " is no address a server can be reached at (not 0.0.0.0, not 224.0.0.0 and above)");
    }
    int nPort = ParseInt(strOption + " port", strText.substr(colon + 1), 1, 65535);
    return {host, static_cast<std::uint16_t>(nPort)};
}

bool TimeText::operator<(const TimeText& other) const {
    // The fields run from year to second, so the first one that differs decides. strText takes no
    // part: as text, "2024-10" would sort before "2024-9".
    for (int i = 0; i < 6; ++i)
        if (anField[i] != other.anField[i]) return anField[i] < other.anField[i];
    return false;
}

TimeText ParseTimeText(const std::string& strOption, const std::string& strText) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Empty parts are kept, so a doubled, leading or trailing hyphen gives an empty part and is
    // refused below. A minus sign meets the same end.
    for (;;) {
        std::size_t dash = strText.find('-', at);
        parts.push_back(strText.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
        if (dash == std::string::npos) break;
        at = dash + 1;
    }
    bool bDigits = parts.size() == 6;
    for (const std::string& part : parts)
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            bDigits = false;
    if (!bDigits)
        throw UsageError(strOption + ": '" + strText + "' is not Y-M-D-h-m-s (six numbers joined by hyphens)");
    TimeText t{};
    // More than nine digits is out of every field's range (and of an int's).
    for (int i = 0; i < 6; ++i) {
        const std::string& part = parts[static_cast<std::size_t>(i)];
        t.anField[i] = part.size() > 9 ? 1000000000 : std::atoi(part.c_str());
    }
    static const char* const kNames[] = {"year", "month", "day", "hour", "minute", "second"};
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int nMonth = t.anField[1];
    // The year only matters for February. An impossible month gets 31 days here so that the table
    // is not read outside its bounds; the loop below reaches the month before the day and reports
    // it first.
    int nDays = nMonth >= 1 && nMonth <= 12 ? kDaysInMonth[nMonth - 1] + (nMonth == 2 && IsLeapYear(t.anField[0])) : 31;
    const int anMin[] = {1, 1, 1, 0, 0, 0};
    const int anMax[] = {9999, 12, nDays, 23, 59, 59};
    for (int i = 0; i < 6; ++i)
        if (t.anField[i] < anMin[i] || t.anField[i] > anMax[i]) {
            // A day that exists in other months gets the more helpful message: 2023-2-29-0-0-0
            // gives "month 2 of 2023 has 28 days". A day of 0 or 32 gets the plain range.
            std::string why = i == 2 && t.anField[i] <= 31 && t.anField[i] >= 1
                                  ? Fmt("month %d of %d has %d days", nMonth, t.anField[0], nDays)
                                  : Fmt("the %s is %d to %d", kNames[i], anMin[i], anMax[i]);
            throw UsageError(strOption + ": '" + strText + "' is no real date and time (" + why + ")");
        }
    // The text is rebuilt from the numbers, so leading zeros go: 2024-02-09-08-00-00 becomes
    // 2024-2-9-8-0-0.
    t.strText = Fmt("%d-%d-%d-%d-%d-%d", t.anField[0], t.anField[1], t.anField[2], t.anField[3], t.anField[4],
                    t.anField[5]);
    return t;
}

std::string ToHostText(const std::string& strOption, const std::string& strUtf8) {
    std::string gbk;
    if (qor::platform::Utf8ToGbk(strUtf8, &gbk)) return gbk;
    // Name the first character that stands in the way.
    const auto* p = reinterpret_cast<const unsigned char*>(strUtf8.data());
    // The conversion of the whole text has failed, so this walk exists for the message: it
    // converts one character at a time and stops at the first that is no UTF-8 or has no GBK form.
    for (std::size_t at = 0; at < strUtf8.size();) {
        std::uint32_t code = 0;
        std::size_t len = DecodeUtf8(p + at, strUtf8.size() - at, &code);
        if (len == 0)
            throw UsageError(strOption + ": the text is no UTF-8 (byte " + Fmt("0x%02X", p[at]) + " at offset " +
                             std::to_string(at) + ")");
        std::string one = strUtf8.substr(at, len), oneGbk;
        if (!qor::platform::Utf8ToGbk(one, &oneGbk))
            throw UsageError(strOption + ": the character '" + one + "' (" + Fmt("U+%04X", code) +
                             ") has no GBK form; the host's texts are GBK (code page 936)");
        at += len;
    }
    // Reached when each character converts alone although the whole text did not, so there is no
    // single one to name.
    throw UsageError(strOption + ": the text cannot be written in GBK (code page 936)");
}

std::string InputFileProblem(const std::string& strFile) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = PathFromUtf8(strFile);
    fs::file_status status = fs::status(path, ec);
    // Asked before opening, because on some systems a folder can be opened like a file and would
    // fail only when read.
    if (fs::is_directory(status)) return "it is a folder, not a file";
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    // The stream may fail without setting errno, which was cleared above; ErrnoText then says that
    // no reason was given, not one left over from an earlier call.
    if (!in) return ErrnoText(errno);
    return "";
}

std::string ReadInputFile(const std::string& strOption, const std::string& strFile) {
    if (strFile.empty()) throw UsageError(strOption + " is empty (a file name, or - for standard input)");
    if (strFile == "-") {
        std::string bytes;
        if (!qor::platform::ReadAllInput(&bytes))
            throw UsageError(strOption + " -: cannot read standard input: " + ErrnoText(errno));
        // Standard input is read to its end, so it can serve one option only. CheckFiles refuses a
        // command line that names it for two readers.
        return bytes;
    }
    std::string why = InputFileProblem(strFile);
    std::vector<unsigned char> bytes;
    std::string error;
    if (why.empty() && !qor::platform::ReadWholeFile(strFile, &bytes, &error)) why = error;
    // The folder case is recognised by its exact text, so a change to the wording in
    // InputFileProblem must be made here as well.
    if (!why.empty())
        throw UsageError(strOption + ": cannot read '" + strFile + "': " + why +
                         (why == "it is a folder, not a file" ? "; name the file itself, not its folder" : ""));
    return std::string(bytes.begin(), bytes.end());
}

std::filesystem::path TemporaryFolder(const std::string& strAlternative) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (!ec && fs::is_directory(base, ec)) return base;
    // From here on there is no usable folder and each path throws. ec is empty when the lookup
    // worked but its result was not a folder.
    const std::string why = ec ? ec.message() : "it is no folder";
    // The variables the system reads, in its order.
#ifdef _WIN32
    const char* const kVariables[] = {"TMP", "TEMP", "USERPROFILE"};
#else
    const char* const kVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
#endif
    for (const char* pszVariable : kVariables) {
        std::string value = qor::platform::EnvironmentValue(pszVariable);
        // The first variable with a value is the one blamed, since the system stops at it too.
        // Those after it would not have been used.
        if (value.empty()) continue;
        fs::file_status status = fs::status(PathFromUtf8(value), ec);
        std::string what = !fs::exists(status) ? "does not exist" : "is no folder";
        throw RunError("the temporary folder '" + value + "' that " + pszVariable + " names " + what + "; try: set " +
                       pszVariable + " to a folder that exists and can be written" +
                       (strAlternative.empty() ? "" : ", " + strAlternative));
    }
    throw RunError("no temporary folder (" + why + "); try: set " + kVariables[0] +
                   " to a folder that exists and can be written" +
                   (strAlternative.empty() ? "" : ", " + strAlternative));
}

bool SameFile(const std::string& strA, const std::string& strB) {
    namespace fs = std::filesystem;
    const fs::path a = PathFromUtf8(strA), b = PathFromUtf8(strB);
    std::error_code ecA, ecB, ec;
    fs::file_status sa = fs::status(a, ecA), sb = fs::status(b, ecB);
    // Devices such as /dev/null or NUL take any number of writers.
    if (fs::is_character_file(sa) || fs::is_character_file(sb)) return false;
    // Comparing the files themselves sees through links and different spellings, but it needs both
    // to exist. If the comparison fails, the names are compared instead.
    if (fs::exists(sa) && fs::exists(sb)) {
        bool bSame = fs::equivalent(a, b, ec);
        if (!ec) return bSame;
    }
    // An output file often does not exist yet. Both names are made absolute and their existing
    // part is resolved, so "a.json" and "./a.json" match before either is written.
    fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec), cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
#ifdef _WIN32
    // File names on Windows normally ignore case, so both are lowered before they are compared.
    std::wstring wa = ca.native(), wb = cb.native();
    for (auto* w : {&wa, &wb})
        for (wchar_t& c : *w) c = static_cast<wchar_t>(std::towlower(c));
    return wa == wb;
#else
    return ca.lexically_normal() == cb.lexically_normal();
#endif
}

std::string ReadPassword(const std::string& strProgram, const std::string& strFile, const std::string& strEncoding) {
    if (strEncoding != "utf-8" && strEncoding != "gbk")
        throw UsageError("--password-encoding: '" + strEncoding + "' is neither utf-8 nor gbk");
    if (strFile.empty()) throw UsageError("--password-file is empty (a file name, or - for standard input)");
    std::string line;
    if (strFile == "-") {
        // Echo is turned off only at a terminal, and the prompt depends on that succeeding; a
        // piped password gets neither. The prompt goes to standard error so that it does not mix
        // with output sent elsewhere.
        bool bEchoOff = qor::platform::IsInputTerminal() && qor::platform::SetInputEcho(false);
        if (bEchoOff) std::fprintf(stderr, "password: ");
        std::getline(std::cin, line);
        if (bEchoOff) {
            // Echo goes back on before the error check below can throw; otherwise the terminal
            // would stay silent after the program ends. The newline stands in for the Enter key
            // that was not shown.
            qor::platform::SetInputEcho(true);
            std::fprintf(stderr, "\n");
        }
        if (std::cin.bad()) throw UsageError("--password-file -: cannot read standard input: " + ErrnoText(errno));
    } else {
        std::string why = InputFileProblem(strFile);
        if (!why.empty()) throw UsageError("--password-file: cannot open '" + strFile + "': " + why);
        errno = 0;
        std::ifstream in(PathFromUtf8(strFile), std::ios::binary);
        if (!in) throw UsageError("--password-file: cannot open '" + strFile + "': " + ErrnoText(errno));
        std::getline(in, line);
        if (in.bad()) throw UsageError("--password-file: cannot read '" + strFile + "': " + ErrnoText(errno));
    }
    // getline takes off the line feed only, so a file with Windows line ends would otherwise leave
    // a carriage return as the last character of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string gbk;
    if (strEncoding == "gbk") {
        std::string back;
        // The bytes are converted to UTF-8 and back; if the result differs from the input, some
        // byte had no proper GBK meaning. The password is then passed on unchanged.
        if (!qor::platform::Utf8ToGbk(qor::platform::GbkToUtf8(line), &back) || back != line)
            throw UsageError("--password-file: the first line is no GBK text");
        gbk = line;
    } else {
        // Some editors put this mark at the start of a file. Left in place, it would become part
        // of the password or make the conversion fail.
        if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
        gbk = ToHostText("--password-file", line);
    }
    if (gbk.empty()) std::fprintf(stderr, "%s: warning: the password is empty\n", strProgram.c_str());
    return gbk;
}

std::filesystem::path PathFromUtf8(const std::string& strUtf8) { return qor::platform::SystemPath(strUtf8); }

std::string Utf8FromPath(const std::filesystem::path& path) { return qor::platform::Utf8Path(path); }

std::string ErrnoText(int nErrno) {
    if (nErrno == 0) return "no reason given by the system";
    const char* psz = std::strerror(nErrno);
    return psz ? psz : "error " + std::to_string(nErrno);
}

std::size_t TextColumns(const std::string& strUtf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(strUtf8.data());
    std::size_t nColumns = 0;
    for (std::size_t at = 0; at < strUtf8.size();) {
        std::uint32_t code = 0;
        std::size_t len = DecodeUtf8(p + at, strUtf8.size() - at, &code);
        // A byte that is no UTF-8 counts as one column and the walk goes on one byte further, so
        // any input is measured to its end and no error is raised.
        if (len == 0) {
            len = 1;
            code = '?';
        }
        // CJK, Hangul, full-width forms: two columns.
        bool bWide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                     (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                     (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                     (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        nColumns += bWide ? 2 : 1;
        at += len;
    }
    return nColumns;
}

std::string WrapText(const std::string& strText, std::size_t nWidth, std::size_t nIndent) {
    std::string out;
    // The caller must already have moved to column nIndent, since no indent is written for the
    // first line. That lets PrintCommandHelp put the text beside an option's name.
    std::size_t nColumn = nIndent;  // of the line being written (the first one starts there too)
    bool bLineStart = true;   // nothing but the indent on it yet
    std::size_t at = 0;
    while (at <= strText.size()) {
        std::size_t end = strText.find_first_of(" \n", at);
        if (end == std::string::npos) end = strText.size();
        std::string word = strText.substr(at, end - at);
        std::size_t n = TextColumns(word);
        if (!word.empty()) {
            // With a width of 10 and an indent of 2, "alpha beta" breaks: alpha ends at column 7,
            // and 7 + 1 + 4 is 12. A word wider than the line is left whole and runs over.
            if (!bLineStart && nColumn + 1 + n > nWidth) {
                out += "\n" + std::string(nIndent, ' ');
                nColumn = nIndent;
                bLineStart = true;
            }
            if (!bLineStart) {
                out += ' ';
                ++nColumn;
            }
            // The space is written just before a word that follows another on the line, so runs of
            // spaces shrink to one and no line ends in a space.
            out += word;
            nColumn += n;
            bLineStart = false;
        }
        if (end >= strText.size()) break;
        if (strText[end] == '\n') {
            out += "\n";
            // A blank line stays blank; the next text line is indented.
            bool bNextBlank = end + 1 < strText.size() && strText[end + 1] == '\n';
            // A line break at the very end of the text adds no indent, so the result does not end
            // in loose spaces.
            if (!bNextBlank && end + 1 < strText.size()) out += std::string(nIndent, ' ');
            nColumn = bNextBlank ? 0 : nIndent;
            bLineStart = true;
        }
        at = end + 1;
    }
    return out;
}

void PrintCommandHelp(const std::string& strProgram, const CommandDef& command) {
    std::string text = Usage(strProgram, command) + "\n\n" + WrapText(command.pszSummary, kHelpWidth, 0) + "\n\noptions:\n";
    // The option's name in a column of 26, its help beside it, wrapped
    // under itself; a name too long for the column has its help below.
    constexpr std::size_t kNameWidth = 26, kHelpColumn = 2 + kNameWidth + 1;
    auto option = [&](const std::string& strLeft, const std::string& strHelp) {
        std::string line = "  " + strLeft;
        // The help starts at column 29 in both cases. "--port P" takes 8 columns after the first
        // two, so 19 spaces follow; a name of 26 columns still gets one.
        if (TextColumns(strLeft) > kNameWidth)
            line += "\n" + std::string(kHelpColumn, ' ');
        else
            line += std::string(kHelpColumn - 2 - TextColumns(strLeft), ' ');
        text += line + WrapText(strHelp, kHelpWidth, kHelpColumn) + "\n";
    };
    for (const auto& opt : command.options) {
        // A range goes before the default: "how long to watch, 1 to 86400 (default 10)".
        std::string help = opt.pszHelp;
        if (opt.Ranged()) {
            std::size_t at = help.find(" (default");
            help.insert(at == std::string::npos ? help.size() : at, ", " + RangeText(opt));
        }
        option(OptionText(opt), help);
    }
    option("--help", "show this help");
    // The details are paragraphs: a line break within one is a space.
    if (command.pszDetails && *command.pszDetails) {
        std::string details = command.pszDetails;
        for (std::size_t at = 0; (at = details.find('\n', at)) != std::string::npos; ++at) {
            // A break beside another break belongs to a blank line and stays. Looking back works
            // while the text is being changed, because the breaks of a blank line are kept as they
            // are.
            bool bParagraph = (at + 1 < details.size() && details[at + 1] == '\n') || (at > 0 && details[at - 1] == '\n');
            if (!bParagraph) details[at] = ' ';
        }
        text += "\n" + WrapText(details, kHelpWidth, 0) + "\n";
    }
    std::fputs(text.c_str(), stdout);
}

// ---- stopping ------------------------------------------------------------------

void InstallStopHandler() { qor::platform::InstallStopSignals(&OnStop); }

bool StopRequested() { return g_nStopCause.load() != qor::platform::kStopNone || g_pszStopReason.load() != nullptr; }

std::string StopReason() {
    // The signal's cause is asked first, so it prevails over a reason given by RequestStop. With
    // neither set the result is an empty text.
    switch (g_nStopCause.load()) {
        case qor::platform::kStopInterrupt: return "interrupted (Ctrl-C)";
        case qor::platform::kStopBreak: return "interrupted (Ctrl-Break)";
        case qor::platform::kStopTerminate: return "stopped by SIGTERM";
        case qor::platform::kStopConsoleClosed: return "stopped: the terminal or console was closed";
        default: break;
    }
    const char* psz = g_pszStopReason.load();
    return psz ? psz : "";
}

int StopExitStatus() {
    switch (g_nStopCause.load()) {
        case qor::platform::kStopInterrupt:
        case qor::platform::kStopBreak: return kExitInterrupted;
        case qor::platform::kStopTerminate: return kExitTerminated;
        case qor::platform::kStopConsoleClosed: return kExitHangUp;
        default: break;
    }
    const char* psz = g_pszStopReason.load();
    // The reason is compared by its text, so it need not be the same pointer. A reason other than
    // the closed output, such as the end of standard input, gives kExitFailed.
    return psz != nullptr && std::strcmp(psz, kOutputClosedReason) == 0 ? kExitOutputClosed : kExitFailed;
}

void RequestStop(const char* pszReason) {
    const char* pszNone = nullptr;
    // The first reason stays and later ones are dropped. The pointer is stored, not the text, so
    // it must stay valid to the end of the program, as a string literal does.
    g_pszStopReason.compare_exchange_strong(pszNone, pszReason);
}

bool SleepUnlessStopped(int nMs) {
    // A steady clock is used so that a change of the system time neither shortens nor lengthens
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!StopRequested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        // Sleeping in steps of at most 20 ms means a stop is noticed about that soon, however long
        // the wait. A wait of 50 ms sleeps roughly 20, 20 and 10. With nMs at 0 it returns at
        // once, true unless a stop is already set.
        auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
        std::this_thread::sleep_for(step);
    }
    return false;
}

}  // namespace qorhost
