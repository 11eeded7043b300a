// `qor-host check-imports PLUGIN LIBRARY...`: before the plug-in goes into a
// host, checks its import table against the host's and the vendor's real
// libraries (import_check.h). It reads the files and loads none of them, so
// it runs on Windows and Linux alike and needs no other tool.
#include <cstdio>

#include "commands.h"
#include "modules/import_check.h"

namespace qorhost {

namespace {

int RunCheckImports(const Arguments& args) {
    const std::vector<std::string>& files = args.Operands();
    if (files.size() < 2) throw UsageError("needs the plug-in and at least one library");
    std::string report;
    int rc = CheckImports(files[0], std::vector<std::string>(files.begin() + 1, files.end()), &report);
    if (rc == kExitUsage) {
        std::fprintf(stderr, "qor-host %s", report.c_str());
        return rc;
    }
    std::fputs(report.c_str(), stdout);
    return rc;
}

}  // namespace

const CommandDef& CheckImportsCommand() {
    static const CommandDef command = {
        "check-imports",
        "checks the plug-in's imports against the host's and the vendor's libraries",
        "PLUGIN is QOR_RIVurAzivuz.dll; each LIBRARY a DLL by path (QOR_NetClient.dll,\n"
        "QOR_DevConfig.dll, netsdk.dll, playsdk.dll), matched to the plug-in's imports\n"
        "by file name without regard to case, as Windows matches them. For each, every\n"
        "name the plug-in imports is listed as ok or missing (Microsoft's decorated\n"
        "names with their readable form), and every ordinal it imports from netsdk.dll\n"
        "with the SDK operation it stands for. For the host library it also tells the\n"
        "C-runtime set-up and how the plug-in puts its object on the heap the host\n"
        "frees into. When the host's classes or library have other names, it\n"
        "names the build setting (QOR_HOST_STRING_CLASS, QOR_HOST_CLIENT_CLASS,\n"
        "QOR_HOST_LIBRARY) that fits them.\n\n"
        "exit status: 0 everything is there, 1 something is missing, 2 wrong\n"
        "arguments or a file that is no Windows module.",
        {},
        &RunCheckImports,
        "PLUGIN LIBRARY...",
    };
    return command;
}

}  // namespace qorhost
