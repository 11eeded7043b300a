// qor-host: a command-line host that loads the plug-in at run time, exactly
// as the host application does, and drives its slots. `qor-host demo` walks
// every road against simulated devices and servers; the other commands
// point the plug-in at an integrator's own servers, or run the simulators
// for an integrator's own host.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bounded_call.h"
#include "commands.h"
#include "host_platform/console.h"
#include "output.h"

namespace qorhost {

namespace {

void PrintOverview() {
    std::string text =
        "usage: qor-host COMMAND [OPTIONS]\n\n" +
        WrapText("A host for the QOR_RIVurAzivuz device plug-in: it loads the plug-in at run time as the host "
                 "application does, prints every log entry, and drives its slots.",
                 kHelpWidth, 0) +
        "\n\ncommands:\n";
    // The summaries in a column, wrapped under themselves.
    constexpr std::size_t kSummaryColumn = 2 + 18 + 1;
    for (const CommandDef* c : AllCommands())
        text += Fmt("  %-18s %s\n", c->pszName, WrapText(c->pszSummary, kHelpWidth, kSummaryColumn).c_str());
    text += "\n" +
            WrapText("Every command takes --help ('qor-host help COMMAND' is the same); 'qor-host --version' shows "
                     "the versions of qor-host and the plug-in. Options are --name VALUE or --name=VALUE; an "
                     "option's value is the next argument whatever it starts with, and -- ends the options. A file "
                     "name - means standard input where a file is read (--password-file -) and standard output for "
                     "a report (--json -, the text then going to standard error). Arguments and files are UTF-8 (on "
                     "Windows the command line is read as Unicode); texts for the plug-in are converted to its GBK "
                     "(code page 936). Commands that load the plug-in take --plugin PATH (default: the plug-in next "
                     "to qor-host). Passwords are read from a file or from standard input, never from the command "
                     "line. On a terminal ok is green and FAIL red; NO_COLOR (set to anything) turns colours off.",
                     kHelpWidth, 0) +
            "\n\n" +
            WrapText("exit status: 0 done, 1 failed (a step, a server, the plug-in), 2 wrong arguments, 3 the "
                     "plug-in cannot be loaded; after a stop 128 and the signal's number: 130 Ctrl-C, 143 SIGTERM, "
                     "129 terminal or console closed, 141 output closed.",
                     kHelpWidth, 0) +
            "\n";
    std::fputs(text.c_str(), stdout);
}

int Run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "qor-host: no command given (try 'qor-host --help'; the demo is 'qor-host demo')\n");
        return kExitUsage;
    }
    std::string name = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (name == "--help" || name == "-h" || (name == "help" && rest.empty())) {
        PrintOverview();
        return kExitOk;
    }
    // "qor-host help COMMAND" is "qor-host COMMAND --help".
    if (name == "help") {
        if (rest.size() > 1) {
            std::fprintf(stderr, "qor-host help: one command at a time (try 'qor-host help %s')\n", rest[0].c_str());
            return kExitUsage;
        }
        name = rest[0];
        rest = {"--help"};
    }
    if (name == "--version") name = "version";
    const CommandDef* command = nullptr;
    for (const CommandDef* c : AllCommands())
        if (name == c->pszName) command = c;
    if (command == nullptr) {
        std::fprintf(stderr, "qor-host: unknown command '%s' (try 'qor-host --help')\n", name.c_str());
        return kExitUsage;
    }
    return RunCommand(std::string("qor-host ") + command->pszName, *command, rest);
}

}  // namespace

}  // namespace qorhost

int main(int argc, char** argv) {
    qor::platform::PrepareConsoleOutput();
    try {
        return qorhost::EndProcess(qorhost::Run(qor::platform::ProgramArguments(argc, argv)));
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host: %s\n", e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host: unexpected failure\n");
    }
    return qorhost::EndProcess(qorhost::kExitFailed);
}
