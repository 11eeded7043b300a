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

namespace qorhost {

namespace {

const std::vector<const CommandDef*>& Commands() {
    static const std::vector<const CommandDef*> commands = {
        &DemoCommand(),      &CheckCommand(),          &FilesCommand(),          &DownloadCommand(),
        &RelayLiveCommand(), &StoreListCommand(),      &StorePlayCommand(),       &MediaServerSimCommand(),
        &StoreServerSimCommand(), &VersionCommand(),   &CheckImportsCommand(),
    };
    return commands;
}

void PrintOverview() {
    std::printf(
        "usage: qor-host COMMAND [OPTIONS]\n\n"
        "A host for the QOR_RIVurAzivuz device plug-in: it loads the plug-in at run time as\n"
        "the host application does, prints every log entry, and drives its slots.\n\ncommands:\n");
    for (const CommandDef* c : Commands()) std::printf("  %-18s %s\n", c->pszName, c->pszSummary);
    std::printf(
        "\nEvery command takes --help; 'qor-host --version' shows the versions of qor-host and\n"
        "the plug-in. Arguments and files are UTF-8 (on Windows the command line is read as\n"
        "Unicode); texts for the plug-in are converted to its GBK (code page 936).\n"
        "Commands that load the plug-in take --plugin PATH\n"
        "(default: the plug-in next to qor-host). Passwords are read from a file or from\n"
        "standard input (--password-file -), never from the command line.\n\n"
        "exit status: 0 done, 1 failed (a step, a server, the plug-in), 2 wrong arguments,\n"
        "3 the plug-in cannot be loaded; after a stop 128 and the signal's number: 130 Ctrl-C,\n"
        "143 SIGTERM, 129 terminal or console closed, 141 output closed.\n");
}

int Run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "qor-host: no command given (try 'qor-host --help'; the demo is 'qor-host demo')\n");
        return kExitUsage;
    }
    std::string name = args[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintOverview();
        return kExitOk;
    }
    if (name == "--version") name = "version";
    const CommandDef* command = nullptr;
    for (const CommandDef* c : Commands())
        if (name == c->pszName) command = c;
    if (command == nullptr) {
        std::fprintf(stderr, "qor-host: unknown command '%s' (try 'qor-host --help')\n", name.c_str());
        return kExitUsage;
    }
    return RunCommand(std::string("qor-host ") + command->pszName, *command,
                      std::vector<std::string>(args.begin() + 2, args.end()));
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
