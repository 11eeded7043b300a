// qor-host: a command-line host that loads the plug-in at run time, exactly
// as the host application does, and drives its slots. `qor-host demo` walks
// every road against simulated devices and servers; the other commands
// point the plug-in at an integrator's own servers, or run the simulators
// for an integrator's own host.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "platform/console.h"

namespace qorhost {

namespace {

std::atomic<bool> g_bStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void OnStopSignal(int) { g_bStop.store(true); }

const std::vector<const CommandDef*>& Commands() {
    static const std::vector<const CommandDef*> commands = {
        &DemoCommand(),      &RelayLiveCommand(),      &StoreListCommand(),
        &StorePlayCommand(), &MediaServerSimCommand(), &StoreServerSimCommand(),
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
        "\nEvery command takes --help. Commands that load the plug-in take --plugin PATH\n"
        "(default: the plug-in next to qor-host). Passwords are read from a file or from\n"
        "standard input (--password-file -), never from the command line.\n\n"
        "exit status: 0 done, 1 failed (a step, a server, the plug-in), 2 wrong arguments,\n"
        "3 the plug-in cannot be loaded.\n");
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "qor-host: no command given (try 'qor-host --help'; the demo is 'qor-host demo')\n");
        return kExitUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintOverview();
        return kExitOk;
    }
    const CommandDef* command = nullptr;
    for (const CommandDef* c : Commands())
        if (name == c->pszName) command = c;
    if (command == nullptr) {
        std::fprintf(stderr, "qor-host: unknown command '%s' (try 'qor-host --help')\n", name.c_str());
        return kExitUsage;
    }
    try {
        Arguments args(*command, std::vector<std::string>(argv + 2, argv + argc));
        if (args.HelpAsked()) {
            PrintCommandHelp(*command);
            return kExitOk;
        }
        return command->pfnRun(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qor-host %s: %s (see 'qor-host %s --help')\n", command->pszName, e.what(),
                     command->pszName);
        return kExitUsage;
    } catch (const PluginError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host %s: %s\n", command->pszName, e.what());
        return kExitNoPlugin;
    } catch (const RunError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host %s: %s\n", command->pszName, e.what());
        return kExitFailed;
    }
}

}  // namespace

void InstallStopHandler() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() { return g_bStop.load(); }

bool SleepUnlessStopped(int nMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!g_bStop.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
        std::this_thread::sleep_for(step);
    }
    return false;
}

}  // namespace qorhost

int main(int argc, char** argv) {
    qor::platform::PrepareConsoleOutput();
    try {
        return qorhost::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host: %s\n", e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "qor-host: unexpected failure\n");
    }
    return qorhost::kExitFailed;
}
