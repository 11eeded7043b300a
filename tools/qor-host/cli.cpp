// Argument checking for qor-host; see cli.h.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "platform/console.h"
#include "platform/platform.h"

namespace qorhost {

namespace {

const OptionDef* FindOption(const CommandDef& command, const std::string& strName) {
    for (const auto& opt : command.options)
        if (strName == opt.pszName) return &opt;
    return nullptr;
}

std::string Usage(const CommandDef& command) {
    std::string s = std::string("qor-host ") + command.pszName;
    for (const auto& opt : command.options) {
        std::string one = std::string("--") + opt.pszName + (opt.pszValue ? std::string(" ") + opt.pszValue : "");
        s += opt.bRequired ? " " + one : " [" + one + "]";
    }
    return s;
}

}  // namespace

Arguments::Arguments(const CommandDef& command, const std::vector<std::string>& argv) : m_command(command) {
    for (const auto& a : argv)
        if (a == "--help" || a == "-h") {
            m_bHelp = true;
            return;
        }
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) throw UsageError("unexpected argument '" + arg + "'");
        std::string name = arg.substr(2);
        std::string value;
        bool bInline = false;
        std::size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            bInline = true;
        }
        const OptionDef* opt = FindOption(command, name);
        if (opt == nullptr) {
            if (name == "password")
                throw UsageError(
                    "passwords are not taken on the command line; use --password-file FILE (or - for standard input)");
            throw UsageError("unknown option --" + name);
        }
        if (m_values.count(name)) throw UsageError("--" + name + " given twice");
        if (opt->pszValue == nullptr) {
            if (bInline) throw UsageError("--" + name + " takes no value");
        } else if (!bInline) {
            if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value (" + opt->pszValue + ")");
            value = argv[++i];
        }
        m_values[name] = value;
    }
    for (const auto& opt : command.options)
        if (opt.bRequired && !m_values.count(opt.pszName))
            throw UsageError(std::string("missing --") + opt.pszName + " " + (opt.pszValue ? opt.pszValue : ""));
}

std::string Arguments::Text(const char* pszName, const std::string& strDefault) const {
    auto it = m_values.find(pszName);
    return it == m_values.end() ? strDefault : it->second;
}

int Arguments::Int(const char* pszName, int nMin, int nMax, int nDefault) const {
    auto it = m_values.find(pszName);
    if (it == m_values.end()) return nDefault;
    return ParseInt(std::string("--") + pszName, it->second, nMin, nMax);
}

int ParseInt(const std::string& strOption, const std::string& strText, int nMin, int nMax) {
    const char* p = strText.c_str();
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    bool bAllDigits = *digits != '\0';
    for (const char* q = digits; *q; ++q)
        if (*q < '0' || *q > '9') bAllDigits = false;
    errno = 0;
    long long v = bAllDigits ? std::strtoll(p, nullptr, 10) : 0;
    if (!bAllDigits || errno == ERANGE || v < nMin || v > nMax)
        throw UsageError(strOption + ": '" + strText + "' is not a whole number from " + std::to_string(nMin) + " to " +
                         std::to_string(nMax));
    return static_cast<int>(v);
}

Endpoint ParseEndpoint(const std::string& strOption, const std::string& strText) {
    std::size_t colon = strText.rfind(':');
    std::uint32_t nAddress = 0;
    std::string host = colon == std::string::npos ? strText : strText.substr(0, colon);
    if (colon == std::string::npos || !qor::platform::ParseIPv4(host.c_str(), &nAddress))
        throw UsageError(strOption + ": '" + strText + "' is not A.B.C.D:PORT (a dotted IPv4 address and a port)");
    int nPort = ParseInt(strOption + " port", strText.substr(colon + 1), 1, 65535);
    return {host, static_cast<std::uint16_t>(nPort)};
}

std::string ParseTimeText(const std::string& strOption, const std::string& strText) {
    int nNumbers = 0;
    bool bDigitSeen = false;
    for (char c : strText) {
        if (c >= '0' && c <= '9') {
            bDigitSeen = true;
        } else if (c == '-' && bDigitSeen) {
            ++nNumbers;
            bDigitSeen = false;
        } else {
            nNumbers = -100;
            break;
        }
    }
    if (bDigitSeen) ++nNumbers;
    if (nNumbers != 6 || !bDigitSeen)
        throw UsageError(strOption + ": '" + strText + "' is not Y-M-D-h-m-s (six numbers joined by hyphens)");
    return strText;
}

std::string ToHostText(const std::string& strOption, const std::string& strUtf8) {
    std::string gbk;
    if (!qor::platform::Utf8ToGbk(strUtf8, &gbk))
        throw UsageError(strOption + ": the text is no UTF-8 that code page 936 can write");
    return gbk;
}

std::string ReadPassword(const std::string& strFile) {
    std::string line;
    if (strFile == "-") {
        bool bEchoOff = qor::platform::IsInputTerminal() && qor::platform::SetInputEcho(false);
        if (bEchoOff) std::fprintf(stderr, "password: ");
        std::getline(std::cin, line);
        if (bEchoOff) {
            qor::platform::SetInputEcho(true);
            std::fprintf(stderr, "\n");
        }
        if (std::cin.bad()) throw UsageError("--password-file -: cannot read standard input");
    } else {
        std::ifstream in(strFile, std::ios::binary);
        if (!in) throw UsageError("--password-file: cannot open '" + strFile + "'");
        std::getline(in, line);
        if (in.bad()) throw UsageError("--password-file: cannot read '" + strFile + "'");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ToHostText("--password-file", line);
}

void PrintCommandHelp(const CommandDef& command) {
    std::printf("usage: %s\n\n%s\n\noptions:\n", Usage(command).c_str(), command.pszSummary);
    for (const auto& opt : command.options) {
        std::string left = std::string("--") + opt.pszName + (opt.pszValue ? std::string(" ") + opt.pszValue : "");
        std::printf("  %-26s %s%s\n", left.c_str(), opt.pszHelp, opt.bRequired ? "" : "");
    }
    std::printf("  %-26s %s\n", "--help", "show this help");
    if (command.pszDetails && *command.pszDetails) std::printf("\n%s\n", command.pszDetails);
}

}  // namespace qorhost
